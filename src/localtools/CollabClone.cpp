// The clone of a site into a folder: made whole aside, checked against what git wrote, and only then
// put in place, so that a clone cut short never leaves a half-made folder where the user asked for one.

#include "CollabEngine.h"

#include "CollabGitSupport.h"
#include "FolderRules.h"
#include "Git.h"
#include "SiteName.h"

#include <QCoro/QCoroFuture>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cerrno>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace CollabEngine {

using CollabGitSupport::entryExists;
using CollabGitSupport::errorText;
using CollabGitSupport::failed;
using CollabGitSupport::gitDir;
using CollabGitSupport::keepPrivateFilesOut;
using CollabGitSupport::mergeInProgress;
using CollabGitSupport::pathIn;
using CollabGitSupport::rawFields;
using CollabGitSupport::runIn;
namespace Texts = CollabGitSupport::Texts;

// ---- Clones, made whole aside ----

namespace {

namespace CloneTexts {
QString destinationTaken(const QString &dest)
{
    return QStringLiteral("the folder ") + readablePath(dest.toUtf8()) +
           QStringLiteral(" is there already and is not empty");
}
QString noRoomAside(const QString &parent, const QString &reason)
{
    return QStringLiteral("the site could not be copied into ") + readablePath(parent.toUtf8()) + QStringLiteral(": ") +
           reason;
}
QString notMoved(const QString &dest, const QString &reason)
{
    return QStringLiteral("the site’s files could not be moved to ") + readablePath(dest.toUtf8()) +
           QStringLiteral(": ") + reason;
}
QString notWritten(const QList<QByteArray> &paths)
{
    return QStringLiteral("git did not write the site’s files whole: ") + shownPaths(paths);
}
QString notWhole(const QString &folder, const QString &reason)
{
    return readablePath(folder.toUtf8()) + QStringLiteral(" is not a whole copy of the site (") + reason +
           QStringLiteral(") — nothing was changed; move that folder elsewhere, then open the link again");
}
QString noRepository()
{
    return QStringLiteral("its .git holds no repository");
}
QString noRoom(const QString &parent, const QString &reason, const QString &said)
{
    return Texts::noRoom(QStringLiteral("the site’s files"), parent, reason, said);
}
QString unfinishedWithChanges()
{
    return QStringLiteral("a copy that was never finished, with changes made since");
}
} // namespace CloneTexts

// Clones are made in hidden folders of this name beside their destination, on the same file system.
const QString asidePrefix = QStringLiteral(".orrinvale-clone-");
const QByteArray asideCheckout = "checkout";
const QByteArray asideReplaced = "replaced";

// Making a folder aside and locking it is one step for the removal of left-aside folders, which
// runs on a worker thread of the same process.
std::mutex &asideMutex()
{
    static std::mutex mutex;
    return mutex;
}

// A hidden folder beside a clone's destination, locked (flock on the folder) as long as its clone
// runs, so that the removal at the next start never takes a clone still under way for a leftover.
class CloneAside
{
public:
    CloneAside(QString folder, int fd) : m_folder(std::move(folder)), m_fd(fd) {}
    CloneAside(CloneAside &&other) noexcept
        : m_folder(std::exchange(other.m_folder, QString())), m_fd(std::exchange(other.m_fd, -1))
    {}
    CloneAside(const CloneAside &) = delete;
    CloneAside &operator=(const CloneAside &) = delete;
    CloneAside &operator=(CloneAside &&) = delete;
    ~CloneAside()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    const QString &folder() const { return m_folder; }
    QString checkout() const { return pathIn(m_folder, QString::fromLatin1(asideCheckout)); }

private:
    QString m_folder;
    int m_fd = -1;
};

std::variant<CloneAside, QString> makeAside(const QString &dest)
{
    const QString parent = QFileInfo(dest).path();
    QByteArray path = QFile::encodeName(pathIn(parent, asidePrefix + QStringLiteral("XXXXXX")));
    const std::lock_guard lock(asideMutex());
    if (!::mkdtemp(path.data()))
        return CloneTexts::noRoomAside(parent, qt_error_string(errno));
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        ::rmdir(path.constData());
        return CloneTexts::noRoomAside(parent, qt_error_string(error));
    }
    return CloneAside(QFile::decodeName(path), fd);
}

void removeTree(const QString &folder)
{
    QDir(folder).removeRecursively();
}

// Moves the whole clone to its name; a folder an unfinished clone left there first goes aside with
// it. Blocks on the disk: runs on a worker thread.
std::optional<QString> putInPlace(const QString &aside, const QString &dest, bool replacing)
{
    const QByteArray folder = QFile::encodeName(aside);
    const QByteArray checkout = folder + '/' + asideCheckout;
    const QByteArray replaced = folder + '/' + asideReplaced;
    const QByteArray target = QFile::encodeName(dest);
    // Every file is on the disk before its folder takes the name: a power cut right after the move
    // finds them whole, never empty.
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::syncfs(fd) != 0) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        return CloneTexts::notMoved(dest, qt_error_string(error));
    }
    ::close(fd);
    if (replacing && ::rename(target.constData(), replaced.constData()) != 0)
        return CloneTexts::notMoved(dest, qt_error_string(errno));
    // A rename takes the place of an empty folder only, never of one that holds anything.
    if (::rename(checkout.constData(), target.constData()) != 0) {
        const int error = errno;
        if (replacing)
            ::rename(replaced.constData(), target.constData());
        if (error == ENOTEMPTY || error == EEXIST || error == ENOTDIR)
            return CloneTexts::destinationTaken(dest);
        return CloneTexts::notMoved(dest, qt_error_string(error));
    }
    const int parent =
        ::open(QFile::encodeName(QFileInfo(dest).path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent >= 0) {
        ::fsync(parent);
        ::close(parent);
    }
    return std::nullopt;
}

void removeLeftAside(const QString &parent)
{
    const QStringList names = QDir(parent).entryList({asidePrefix + u'*'}, QDir::Dirs | QDir::Hidden |
                                                                               QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QString folder = pathIn(parent, name);
        int fd = -1;
        {
            const std::lock_guard lock(asideMutex());
            fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0)
                continue;
            // Locked: a clone of this run, or of another app, is still under way there.
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                ::close(fd);
                continue;
            }
        }
        removeTree(folder);
        ::close(fd);
    }
}

// What a clone cut short can have written: every path one of the commit's, each file empty, its
// blob byte for byte, or to be compared with what git writes for it (path, object).
struct ClonedFiles
{
    bool onlyCommitPaths = true;
    QList<std::pair<QByteArray, QByteArray>> toCompare;
};

struct TreeEntry
{
    QByteArray mode;
    QByteArray object;
    qint64 size = -1;
};

// The entries of an "ls-tree -r -z" listing by path, with their sizes when it was made with "-l".
QHash<QByteArray, TreeEntry> treeEntries(const QByteArray &listing)
{
    QHash<QByteArray, TreeEntry> tree;
    for (const QByteArray &record : rawFields(listing)) {
        // "<mode> <type> <object>[ <size, padded, or ->]\t<path>"
        const qsizetype tab = record.indexOf('\t');
        if (tab < 0)
            continue;
        const QList<QByteArray> fields = record.left(tab).simplified().split(' ');
        if (fields.size() < 3)
            continue;
        bool number = false;
        const qint64 size = fields.value(3).toLongLong(&number);
        tree.insert(record.mid(tab + 1), TreeEntry{fields.at(0), fields.at(2), number ? size : -1});
    }
    return tree;
}

bool sameBlob(const QByteArray &path, const TreeEntry &entry)
{
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash hash(entry.object.size() == 64 ? QCryptographicHash::Sha256 : QCryptographicHash::Sha1);
    hash.addData("blob " + QByteArray::number(entry.size) + '\0');
    if (!hash.addData(&file))
        return false;
    return hash.result().toHex() == entry.object;
}

bool scanClonedFolder(const QByteArray &root, const QByteArray &relative, const QHash<QByteArray, TreeEntry> &tree,
                      ClonedFiles &found)
{
    const QByteArray here = relative.isEmpty() ? root : root + '/' + relative;
    DIR *dir = ::opendir(here.constData());
    if (!dir)
        return false;
    bool clean = true;
    while (clean) {
        const dirent *entry = ::readdir(dir);
        if (!entry)
            break;
        const QByteArray name(entry->d_name);
        if (name == "." || name == ".." || (relative.isEmpty() && name == ".git"))
            continue;
        const QByteArray path = relative.isEmpty() ? name : relative + '/' + name;
        const auto committed = tree.constFind(path);
        struct stat info;
        if (committed == tree.cend() || ::lstat((root + '/' + path).constData(), &info) != 0) {
            clean = false;
            break;
        }
        if (S_ISDIR(info.st_mode)) {
            clean = (committed->mode == "040000" || committed->mode == "160000") &&
                    scanClonedFolder(root, path, tree, found);
        } else if (S_ISLNK(info.st_mode)) {
            clean = committed->mode == "120000";
        } else if (S_ISREG(info.st_mode)) {
            clean = committed->mode == "100644" || committed->mode == "100755";
            // Git's attributes can have it write a file otherwise than committed (line endings,
            // filters), longer or shorter: one that is not its blob is compared with what git writes.
            if (clean && info.st_size > 0 &&
                !(info.st_size == committed->size && sameBlob(root + '/' + path, *committed)))
                found.toCompare << std::pair(path, committed->object);
        } else {
            clean = false;
        }
    }
    ::closedir(dir);
    return clean;
}

// Reads the commit's tree ("ls-tree -r -t -l -z" output) and the folder's files: on a worker thread.
ClonedFiles clonedFiles(const QString &folder, const QByteArray &listing)
{
    const QHash<QByteArray, TreeEntry> tree = treeEntries(listing);
    ClonedFiles found;
    found.onlyCommitPaths = scanClonedFolder(QFile::encodeName(folder), QByteArray(), tree, found);
    return found;
}

// The files that do not hold the start of their blob byte for byte, from "cat-file --batch" output
// for their objects in the same order; nothing when that output cannot be read: on a worker thread.
std::optional<QList<std::pair<QByteArray, QByteArray>>>
notStartsOfBlobs(const QString &folder, const QList<std::pair<QByteArray, QByteArray>> &files, const QByteArray &batch)
{
    QList<std::pair<QByteArray, QByteArray>> others;
    qsizetype at = 0;
    for (const auto &[path, object] : files) {
        const qsizetype lineEnd = batch.indexOf('\n', at);
        if (lineEnd < 0)
            return std::nullopt;
        const QList<QByteArray> header = batch.mid(at, lineEnd - at).split(' ');
        bool number = false;
        const qint64 size = header.value(2).toLongLong(&number);
        if (header.size() != 3 || header.at(0) != object || header.at(1) != "blob" || !number ||
            lineEnd + 1 + size > batch.size())
            return std::nullopt;
        const QByteArray blob = batch.mid(lineEnd + 1, size);
        at = lineEnd + 1 + size + 1;
        QFile file(QFile::decodeName(QFile::encodeName(folder) + '/' + path));
        if (!file.open(QIODevice::ReadOnly) || !blob.startsWith(file.readAll()))
            others << std::pair(path, object);
    }
    return others;
}

// Whether the file at `path` holds `written`, or with `start` the beginning of it: on a worker thread.
bool holdsWritten(const QByteArray &path, const QByteArray &written, bool start)
{
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly) || (!start && file.size() != written.size()))
        return false;
    const QByteArray content = file.readAll();
    return start ? written.startsWith(content) : content == written;
}

// The files among `files` (path, object) that do not hold what git writes for their object at their
// path (with the line endings and filters of the attributes), or with `start` the beginning of it;
// an error text when git cannot say.
QCoro::Task<std::variant<QList<QByteArray>, QString>>
notAsGitWrites(QString folder, QList<std::pair<QByteArray, QByteArray>> files, bool start)
{
    QList<QByteArray> differing;
    for (const auto &[path, object] : files) {
        // A name that is not UTF-8 cannot be said on the argument vector.
        const QString name = QString::fromUtf8(path);
        if (name.toUtf8() != path) {
            differing << path;
            continue;
        }
        const QStringList writtenArgs{QStringLiteral("cat-file"), QStringLiteral("--filters"),
                                      QStringLiteral("--path=") + name, QString::fromLatin1(object)};
        const Git::RunResult written = co_await runIn(folder, writtenArgs);
        if (failed(written))
            co_return errorText(written);
        QFuture<bool> comparing = QtConcurrent::run(&holdsWritten, QFile::encodeName(folder) + '/' + path,
                                                    written.standardOutputBytes, start);
        if (!co_await comparing)
            differing << path;
    }
    co_return differing;
}

// git's text for writing the files it could not, with the cause first when that is the disk: git
// names each file it could not write, never why.
QCoro::Task<QString> writingFailed(QString checkout, Git::RunResult written)
{
    const QString said = errorText(written);
    const QStringList sizesArgs{QStringLiteral("ls-tree"), QStringLiteral("-r"),          QStringLiteral("-l"),
                                QStringLiteral("-z"),      QStringLiteral("--full-tree"), QStringLiteral("HEAD")};
    const Git::RunResult sizes = co_await runIn(checkout, sizesArgs);
    if (failed(sizes))
        co_return said;
    qint64 largest = 0;
    for (const TreeEntry &entry : treeEntries(sizes.standardOutputBytes))
        largest = std::max(largest, entry.size);
    // The folder aside that holds the checkout, on the same file system.
    const QString aside = QFileInfo(checkout).path();
    QFuture<std::optional<QString>> probing = QtConcurrent::run(&CollabGitSupport::roomShortfall, aside, largest);
    const std::optional<QString> cause = co_await probing;
    if (!cause)
        co_return said;
    co_return CloneTexts::noRoom(QFileInfo(aside).path(), *cause, said.trimmed().section(u'\n', 0, 0).trimmed());
}

bool holdsOnlyGit(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot) ==
           QStringList{gitDir};
}

CollabEngine::Checkout checkout(CollabEngine::Checkout::Kind kind, QString message = {})
{
    return CollabEngine::Checkout{kind, std::move(message)};
}

// Whether the folder's git directory is a repository as git tells one: otherwise git would look for
// one in the folders above it, and answer for that.
bool isRepository(const QString &folder)
{
    const QString gitDirectory = FolderRules::gitDirectory(folder);
    const QString common = FolderRules::commonDirectory(folder);
    return QFileInfo(gitDirectory).isDir() && QFileInfo(gitDirectory + QStringLiteral("/HEAD")).isFile() &&
           QFileInfo(common + QStringLiteral("/objects")).isDir() &&
           QFileInfo(common + QStringLiteral("/refs")).isDir();
}

// What the folder's repository is, for a caller that holds the folder.
QCoro::Task<CollabEngine::Checkout> standingOf(QString folder)
{
    using Kind = CollabEngine::Checkout::Kind;
    const QString gitDirectory = FolderRules::gitDirectory(folder);
    if (!isRepository(folder))
        co_return checkout(Kind::notWhole, CloneTexts::notWhole(folder, CloneTexts::noRepository()));
    // A merge to settle or a failed step to put back: the app's own work in a linked folder, which
    // the user's next deploy takes up.
    if (mergeInProgress(folder) || QFileInfo::exists(gitDirectory + QStringLiteral("/orrinvale-checkpoint")))
        co_return checkout(Kind::whole);

    const QStringList headArgs{QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("--quiet"),
                               QStringLiteral("HEAD^{commit}")};
    const Git::RunResult head = co_await runIn(folder, headArgs);
    if (failed(head)) {
        const QStringList refsArgs{QStringLiteral("for-each-ref"), QStringLiteral("--count=1"),
                                   QStringLiteral("--format=%(refname)")};
        const Git::RunResult refs = co_await runIn(folder, refsArgs);
        if (failed(refs))
            co_return checkout(Kind::notWhole, CloneTexts::notWhole(folder, errorText(refs).trimmed()));
        if (!refs.standardOutputBytes.trimmed().isEmpty())
            co_return checkout(Kind::notWhole, CloneTexts::notWhole(folder, FolderRules::unreadableHistory()));
        // A clone of a site without a commit yet: files beside .git are the user's start on it.
        co_return checkout(holdsOnlyGit(folder) ? Kind::unfinishedClone : Kind::whole);
    }

    // An index that lists any file is git's record of a checkout it finished, whatever was staged
    // since; only a missing or empty one is a clone cut short before git wrote it. Asked of git,
    // which reads every kind of index (a split one keeps its entries in another file).
    if (QFileInfo::exists(gitDirectory + QStringLiteral("/index"))) {
        const QStringList compareArgs{QStringLiteral("diff-index"), QStringLiteral("--cached"),
                                      QStringLiteral("--quiet"), QStringLiteral("HEAD"), QStringLiteral("--")};
        const Git::RunResult compared = co_await runIn(folder, compareArgs);
        if (compared.code == 0)
            co_return checkout(Kind::whole);
        if (compared.code != 1 || compared.signal != 0)
            co_return checkout(Kind::notWhole, CloneTexts::notWhole(folder, errorText(compared).trimmed()));
        const QStringList indexArgs{QStringLiteral("ls-files"), QStringLiteral("--cached"), QStringLiteral("-z")};
        const Git::RunResult indexed = co_await runIn(folder, indexArgs);
        if (failed(indexed))
            co_return checkout(Kind::notWhole, CloneTexts::notWhole(folder, errorText(indexed).trimmed()));
        if (!indexed.standardOutputBytes.isEmpty())
            co_return checkout(Kind::whole);
    }

    // A commit and no index: git never finished writing the files. Only a folder holding nothing
    // but what it wrote of them is taken for a clone cut short, and only on the commit the clone
    // brought: a commit of the user's own would go with the folder.
    const QStringList cloneArgs{QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("--quiet"),
                                QStringLiteral("refs/remotes/") + remoteName() + u'/' + branchName() +
                                    QStringLiteral("^{commit}")};
    const Git::RunResult cloned = co_await runIn(folder, cloneArgs);
    const Checkout changed =
        checkout(Kind::notWhole, CloneTexts::notWhole(folder, CloneTexts::unfinishedWithChanges()));
    if (failed(cloned) || cloned.standardOutputBytes.trimmed() != head.standardOutputBytes.trimmed())
        co_return changed;
    const QStringList treeArgs{QStringLiteral("ls-tree"), QStringLiteral("-r"), QStringLiteral("-t"),
                               QStringLiteral("-l"),      QStringLiteral("-z"), QStringLiteral("--full-tree"),
                               QStringLiteral("HEAD")};
    const Git::RunResult tree = co_await runIn(folder, treeArgs);
    if (failed(tree))
        co_return checkout(Kind::notWhole, CloneTexts::notWhole(folder, errorText(tree).trimmed()));
    QFuture<ClonedFiles> scanning = QtConcurrent::run(&clonedFiles, folder, tree.standardOutputBytes);
    const ClonedFiles found = co_await scanning;
    if (!found.onlyCommitPaths)
        co_return changed;
    if (!found.toCompare.isEmpty()) {
        // Compared with the blobs first, all at once; those git writes otherwise one by one.
        QByteArray objects;
        for (const auto &file : found.toCompare)
            objects += file.second + '\n';
        const QStringList batchArgs{QStringLiteral("cat-file"), QStringLiteral("--batch")};
        const Git::RunResult batch = co_await runIn(folder, batchArgs, std::nullopt, std::nullopt, objects);
        if (failed(batch))
            co_return checkout(Kind::notWhole, CloneTexts::notWhole(folder, errorText(batch).trimmed()));
        QFuture<std::optional<QList<std::pair<QByteArray, QByteArray>>>> comparing =
            QtConcurrent::run(&notStartsOfBlobs, folder, found.toCompare, batch.standardOutputBytes);
        const std::optional<QList<std::pair<QByteArray, QByteArray>>> others = co_await comparing;
        if (!others)
            co_return changed;
        if (!others->isEmpty()) {
            const auto differing = co_await notAsGitWrites(folder, *others, true);
            if (const QString *error = std::get_if<QString>(&differing))
                co_return checkout(Kind::notWhole, CloneTexts::notWhole(folder, error->trimmed()));
            if (!std::get<QList<QByteArray>>(differing).isEmpty())
                co_return changed;
        }
    }
    co_return checkout(Kind::unfinishedClone);
}

// Clones the site into `checkout`, a folder nobody takes for the site's, and makes sure it is whole.
QCoro::Task<std::optional<QString>> cloneWhole(QString site, QString checkout, PlatformConfig config)
{
    // "--" keeps an address that starts with "-" from reading as an option. The files are written
    // only once every path of the site's history is known to lie inside the folder.
    const QStringList cloneArgs{QStringLiteral("clone"),
                                QStringLiteral("--quiet"),
                                QStringLiteral("--no-checkout"),
                                QStringLiteral("--origin"),
                                remoteName(),
                                QStringLiteral("--"),
                                repositoryAddress(config, site),
                                checkout};
    const Git::RunResult result = co_await Git::run(cloneArgs, QString(), config);
    if (failed(result))
        co_return errorText(result);
    const QStringList treeArgs{QStringLiteral("ls-tree"), QStringLiteral("-r"), QStringLiteral("-z"),
                               QStringLiteral("--full-tree"), QStringLiteral("HEAD")};
    const Git::RunResult tree = co_await runIn(checkout, treeArgs);
    if (failed(tree)) {
        // Only a repository without a single ref is empty, with nothing to write; anything else is
        // the listing's failure.
        const QStringList refsArgs{QStringLiteral("for-each-ref"), QStringLiteral("--count=1"),
                                   QStringLiteral("--format=%(refname)")};
        const Git::RunResult refs = co_await runIn(checkout, refsArgs);
        if (failed(refs) || !refs.standardOutputBytes.trimmed().isEmpty())
            co_return errorText(tree);
        co_return co_await keepPrivateFilesOut(checkout);
    }
    const QHash<QByteArray, TreeEntry> entries = treeEntries(tree.standardOutputBytes);
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (!FolderRules::isInsideFolder(it.key()))
            co_return Texts::outsideFolder(it.key());
    }
    const QStringList checkoutArgs{QStringLiteral("read-tree"), QStringLiteral("--reset"), QStringLiteral("-u"),
                                   QStringLiteral("HEAD")};
    const Git::RunResult written = co_await runIn(checkout, checkoutArgs);
    if (failed(written))
        co_return co_await writingFailed(checkout, written);
    // The index matches the commit and every file is what git writes for it. A file git's attributes
    // have it write otherwise than committed can show as changed (line endings it would store
    // otherwise): those are compared with what git writes.
    const QStringList statusArgs{QStringLiteral("status"), QStringLiteral("--porcelain=v1"), QStringLiteral("-z"),
                                 QStringLiteral("--untracked-files=no"), QStringLiteral("--no-renames")};
    const Git::RunResult status = co_await runIn(checkout, statusArgs);
    if (failed(status))
        co_return errorText(status);
    if (!status.standardOutputBytes.isEmpty()) {
        QList<QByteArray> paths;
        QList<std::pair<QByteArray, QByteArray>> rewritten;
        for (const QByteArray &entry : rawFields(status.standardOutputBytes)) {
            const QByteArray path = entry.mid(3);
            const auto committed = entries.constFind(path);
            if (entry.startsWith(" M") && committed != entries.cend())
                rewritten << std::pair(path, committed->object);
            else
                paths << path;
        }
        const auto differing = co_await notAsGitWrites(checkout, rewritten, false);
        if (const QString *error = std::get_if<QString>(&differing))
            co_return *error;
        paths << std::get<QList<QByteArray>>(differing);
        if (!paths.isEmpty())
            co_return CloneTexts::notWritten(paths);
    }
    co_return co_await keepPrivateFilesOut(checkout);
}

} // namespace

QCoro::Task<Checkout> checkoutOf(QString folder)
{
    auto hold = FolderHold::takeOrSay(folder);
    if (!hold)
        co_return Checkout{Checkout::Kind::notWhole, hold.error()};
    co_return co_await standingOf(folder);
}

QCoro::Task<> removeUnfinishedClones(QString parent)
{
    // Named, not a temporary inside the co_await (g++ 12).
    QFuture<void> removing = QtConcurrent::run(&removeLeftAside, parent);
    co_await removing;
}

QCoro::Task<std::optional<QString>> clone(QString site, QString dest, PlatformConfig config)
{
    if (!SiteName::isValid(site))
        co_return Texts::invalidSite();
    auto hold = FolderHold::takeOrSay(dest);
    if (!hold)
        co_return hold.error();
    // The destination is nothing yet, an empty folder, or what a clone cut short left there.
    bool replacing = false;
    const QFileInfo there(dest);
    if (there.exists() || there.isSymLink()) {
        if (there.isDir() && !there.isSymLink() && entryExists(dest, gitDir)) {
            const Checkout standing = co_await standingOf(dest);
            if (standing.kind == Checkout::Kind::notWhole)
                co_return standing.message;
            if (standing.kind == Checkout::Kind::whole)
                co_return CloneTexts::destinationTaken(dest);
            replacing = true;
        } else if (!there.isDir() || there.isSymLink() ||
                   !QDir(dest).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            co_return CloneTexts::destinationTaken(dest);
        }
    }

    // As git's own clone does, the folders on the way are made.
    QDir().mkpath(QFileInfo(dest).path());
    auto made = makeAside(dest);
    if (const QString *error = std::get_if<QString>(&made))
        co_return *error;
    const CloneAside aside = std::move(std::get<CloneAside>(made));
    std::optional<QString> error = co_await cloneWhole(site, aside.checkout(), config);
    if (!error && replacing) {
        // Looked at again right before it goes: a file saved there since is the user's.
        const Checkout standing = co_await standingOf(dest);
        if (standing.kind != Checkout::Kind::unfinishedClone)
            error = standing.kind == Checkout::Kind::notWhole ? standing.message : CloneTexts::destinationTaken(dest);
    }
    if (!error) {
        QFuture<std::optional<QString>> moving = QtConcurrent::run(&putInPlace, aside.folder(), dest, replacing);
        error = co_await moving;
    }
    // What is left aside goes, a clone that failed and a folder it took the place of alike.
    QFuture<void> removing = QtConcurrent::run(&removeTree, aside.folder());
    co_await removing;
    co_return error;
}

} // namespace CollabEngine
