#include "CollabCheckpoint.h"

#include "Git.h"

#include <QCoro/QCoroFuture>
#include <QCryptographicHash>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace Texts {
QString notNoted(const QString &reason)
{
    return QStringLiteral("the folder’s state could not be noted before changing it: ") + reason;
}
QString unreadableNote(const QString &path)
{
    return QStringLiteral("the note of how the folder stood before a failed step is unreadable: ") + path;
}
QString unreadableHistory()
{
    return QStringLiteral("the folder’s history is unreadable");
}
} // namespace Texts

const QString noteName = QStringLiteral("orrinvale-checkpoint");
const QString indexCopyName = QStringLiteral("orrinvale-checkpoint-index");
// What git keeps of a merge in progress besides the index.
const QList<QByteArray> mergeFileNames{"MERGE_HEAD", "MERGE_MSG", "MERGE_MODE", "AUTO_MERGE"};
constexpr quint32 noteMagic = 0x6f76636b; // "ovck"

using Entry = CollabCheckpoint::Entry;
using Kind = CollabCheckpoint::Kind;

QString reasonOf(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString shown(const QByteArray &path, int error)
{
    return QString::fromUtf8(path) + QStringLiteral(": ") + reasonOf(error);
}

QByteArray joined(const QByteArray &root, const QByteArray &relative)
{
    return root + '/' + relative;
}

QList<QByteArray> foldersOn(const QByteArray &path)
{
    QList<QByteArray> folders;
    for (qsizetype slash = path.indexOf('/'); slash > 0; slash = path.indexOf('/', slash + 1))
        folders << path.left(slash);
    return folders;
}

qsizetype depthOf(const QByteArray &path)
{
    return path.count('/');
}

// What is at a path inside the folder, never looking through a link: below anything that is not a
// real folder the path is out of reach.
struct Current
{
    enum class Kind { unreachable, absent, folder, file, link, other } kind = Kind::absent;
    mode_t mode = 0;
};

Current currentAt(const QByteArray &root, const QByteArray &path)
{
    struct stat info;
    for (const QByteArray &folder : foldersOn(path)) {
        if (::lstat(joined(root, folder).constData(), &info) != 0)
            return {Current::Kind::absent};
        if (!S_ISDIR(info.st_mode))
            return {Current::Kind::unreachable};
    }
    if (::lstat(joined(root, path).constData(), &info) != 0)
        return {Current::Kind::absent};
    if (S_ISDIR(info.st_mode))
        return {Current::Kind::folder, info.st_mode};
    if (S_ISREG(info.st_mode))
        return {Current::Kind::file, info.st_mode};
    if (S_ISLNK(info.st_mode))
        return {Current::Kind::link, info.st_mode};
    return {Current::Kind::other, info.st_mode};
}

std::optional<QByteArray> readAll(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    QByteArray content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        content.append(buffer, n);
    }
    ::close(fd);
    return content;
}

QByteArray linkTarget(const QByteArray &path)
{
    QByteArray target(4096, '\0');
    const ssize_t n = ::readlink(path.constData(), target.data(), size_t(target.size()));
    return n < 0 ? QByteArray() : target.left(n);
}

// The id git gives a file's content, in the repository's hash (the length of a noted id tells).
QByteArray blobId(const QByteArray &content, qsizetype idLength)
{
    QCryptographicHash hash(idLength == 64 ? QCryptographicHash::Sha256 : QCryptographicHash::Sha1);
    hash.addData("blob " + QByteArray::number(content.size()) + '\0');
    hash.addData(content);
    return hash.result().toHex();
}

// ---- Noting (worker thread) ----

struct Survey
{
    QList<Entry> entries;
    QList<QByteArray> files; // the entries to give an object id, by path
    QHash<QByteArray, QByteArray> ids;
    std::optional<QString> error;
};

void noteOne(const QByteArray &root, const QByteArray &path, bool deep, QSet<QByteArray> &seen, Survey &survey)
{
    if (seen.contains(path))
        return;
    seen.insert(path);
    const Current current = currentAt(root, path);
    Entry entry{path, Kind::absent, {}};
    switch (current.kind) {
    case Current::Kind::unreachable:
    case Current::Kind::absent:
        break;
    case Current::Kind::folder:
        entry.kind = Kind::folder;
        break;
    case Current::Kind::file:
        entry.kind = current.mode & S_IXUSR ? Kind::executable : Kind::file;
        survey.files << path;
        break;
    case Current::Kind::link:
        entry.kind = Kind::link;
        entry.value = linkTarget(joined(root, path));
        break;
    case Current::Kind::other:
        entry.kind = Kind::other;
        break;
    }
    survey.entries << entry;
    if (entry.kind != Kind::folder || !deep)
        return;
    // A folder the step may write over: everything in it, so that none of it can be lost.
    const QByteArray full = joined(root, path);
    const QList<QByteArray> names = [&] {
        QList<QByteArray> list;
        if (DIR *dir = ::opendir(full.constData())) {
            while (const dirent *item = ::readdir(dir)) {
                const QByteArray name(item->d_name);
                if (name != "." && name != "..")
                    list << name;
            }
            ::closedir(dir);
        }
        return list;
    }();
    for (const QByteArray &name : names)
        noteOne(root, path + '/' + name, true, seen, survey);
}

Survey survey(const QByteArray &root, const QList<QByteArray> &paths, QSet<QByteArray> seen, qsizetype idLength)
{
    Survey result;
    for (const QByteArray &path : paths) {
        for (const QByteArray &folder : foldersOn(path))
            noteOne(root, folder, false, seen, result);
        noteOne(root, path, true, seen, result);
    }
    for (const QByteArray &path : std::as_const(result.files)) {
        const std::optional<QByteArray> content = readAll(joined(root, path));
        if (!content) {
            result.error = shown(path, errno);
            return result;
        }
        result.ids.insert(path, blobId(*content, idLength));
    }
    return result;
}

// ---- Putting back (worker thread) ----

int removeEntry(const char *path, const struct stat *, int type, FTW *)
{
    return type == FTW_DP || type == FTW_D ? ::rmdir(path) : ::unlink(path);
}

bool removeAt(const QByteArray &path, Current::Kind kind)
{
    if (kind == Current::Kind::folder)
        return ::nftw(path.constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS) == 0;
    return ::unlink(path.constData()) == 0;
}

bool sameContent(const QByteArray &path, const QByteArray &id)
{
    const std::optional<QByteArray> content = readAll(path);
    return content && blobId(*content, id.size()) == id;
}

bool matches(const QByteArray &root, const Entry &entry, const Current &current)
{
    const QByteArray full = joined(root, entry.path);
    switch (entry.kind) {
    case Kind::absent:
        return current.kind == Current::Kind::absent || current.kind == Current::Kind::unreachable;
    case Kind::folder:
        return current.kind == Current::Kind::folder;
    case Kind::file:
    case Kind::executable:
        return current.kind == Current::Kind::file && sameContent(full, entry.value);
    case Kind::link:
        return current.kind == Current::Kind::link && linkTarget(full) == entry.value;
    case Kind::other:
        return true;
    }
    return true;
}

// The object ids whose content putting back needs: the noted files that changed.
QList<QByteArray> neededContent(const QByteArray &root, const QList<Entry> &entries)
{
    QList<QByteArray> ids;
    for (const Entry &entry : entries) {
        if ((entry.kind == Kind::file || entry.kind == Kind::executable) &&
            !matches(root, entry, currentAt(root, entry.path)) && !ids.contains(entry.value))
            ids << entry.value;
    }
    return ids;
}

std::optional<QString> writeNew(const QByteArray &path, const QByteArray &content, bool executable)
{
    const int fd =
        ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, executable ? 0777 : 0666);
    if (fd < 0)
        return reasonOf(errno);
    qsizetype done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.constData() + done, size_t(content.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            ::close(fd);
            ::unlink(path.constData());
            return reasonOf(error);
        }
        done += n;
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(path.constData());
        return reasonOf(error);
    }
    return std::nullopt;
}

std::optional<QString> putBackFiles(const QByteArray &root, QList<Entry> entries,
                                    const QHash<QByteArray, QByteArray> &contents)
{
    // Deepest first: what a failed step put where nothing was goes before the folders it sits in.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry &a, const Entry &b) { return depthOf(a.path) > depthOf(b.path); });
    for (const Entry &entry : std::as_const(entries)) {
        const Current current = currentAt(root, entry.path);
        if (current.kind == Current::Kind::absent || current.kind == Current::Kind::unreachable)
            continue;
        if (entry.kind == Kind::folder && current.kind == Current::Kind::folder)
            continue;
        if (matches(root, entry, current))
            continue;
        if (!removeAt(joined(root, entry.path), current.kind))
            return shown(entry.path, errno);
    }
    // Then shallowest first: folders before what they hold.
    std::reverse(entries.begin(), entries.end());
    for (const Entry &entry : std::as_const(entries)) {
        if (entry.kind == Kind::absent || entry.kind == Kind::other)
            continue;
        const QByteArray full = joined(root, entry.path);
        const Current current = currentAt(root, entry.path);
        if (current.kind == Current::Kind::unreachable)
            return QString::fromUtf8(entry.path) + QStringLiteral(": a folder on its way is not a folder");
        switch (entry.kind) {
        case Kind::folder:
            if (current.kind != Current::Kind::folder && ::mkdir(full.constData(), 0777) != 0)
                return shown(entry.path, errno);
            break;
        case Kind::file:
        case Kind::executable: {
            const bool executable = entry.kind == Kind::executable;
            if (current.kind == Current::Kind::absent) {
                if (!contents.contains(entry.value))
                    return QString::fromUtf8(entry.path) + QStringLiteral(": its content is gone");
                if (const auto error = writeNew(full, contents.value(entry.value), executable))
                    return QString::fromUtf8(entry.path) + QStringLiteral(": ") + *error;
            } else if (bool(current.mode & S_IXUSR) != executable) {
                const mode_t mode = executable ? current.mode | ((current.mode & 0444) >> 2) : current.mode & ~0111;
                if (::chmod(full.constData(), mode & 07777) != 0)
                    return shown(entry.path, errno);
            }
            break;
        }
        case Kind::link:
            if (current.kind == Current::Kind::absent && ::symlink(entry.value.constData(), full.constData()) != 0)
                return shown(entry.path, errno);
            break;
        case Kind::absent:
        case Kind::other:
            break;
        }
    }
    return std::nullopt;
}

bool sameFile(const QByteArray &a, const QByteArray &b)
{
    struct stat first;
    struct stat second;
    if (::stat(a.constData(), &first) != 0 || ::stat(b.constData(), &second) != 0)
        return false;
    if (first.st_dev == second.st_dev && first.st_ino == second.st_ino)
        return true;
    if (first.st_size != second.st_size)
        return false;
    return readAll(a) == readAll(b);
}

// A copy of a file where nothing is yet: a hard link where one can be made, else the bytes.
std::optional<QString> copyOrLink(const QByteArray &from, const QByteArray &to)
{
    if (::link(from.constData(), to.constData()) == 0)
        return std::nullopt;
    if (errno == EEXIST)
        return shown(to, errno);
    const std::optional<QByteArray> content = readAll(from);
    if (!content)
        return shown(from, errno);
    if (const auto error = writeNew(to, *content, false))
        return QString::fromUtf8(to) + QStringLiteral(": ") + *error;
    return std::nullopt;
}

std::optional<QString> putBackIndex(const QByteArray &gitDir, bool hadIndex)
{
    const QByteArray index = gitDir + "/index";
    const QByteArray copy = gitDir + '/' + QFile::encodeName(indexCopyName);
    if (!hadIndex) {
        if (::unlink(index.constData()) != 0 && errno != ENOENT)
            return shown(index, errno);
        return std::nullopt;
    }
    if (sameFile(copy, index))
        return std::nullopt;
    // Taken the way git takes it: a lock held by another git run is left alone, and said.
    const QByteArray lock = index + ".lock";
    if (auto error = copyOrLink(copy, lock))
        return error;
    if (::rename(lock.constData(), index.constData()) != 0) {
        const int error = errno;
        ::unlink(lock.constData());
        return shown(index, error);
    }
    return std::nullopt;
}

std::optional<QString> putBackMergeFiles(const QByteArray &gitDir, const QMap<QByteArray, QByteArray> &noted)
{
    for (const QByteArray &name : mergeFileNames) {
        const QByteArray path = gitDir + '/' + name;
        if (!noted.contains(name)) {
            if (::unlink(path.constData()) != 0 && errno != ENOENT)
                return shown(path, errno);
            continue;
        }
        if (readAll(path) == noted.value(name))
            continue;
        QSaveFile file(QFile::decodeName(path));
        const QByteArray content = noted.value(name);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
            return QFile::decodeName(path) + QStringLiteral(": ") + file.errorString();
    }
    return std::nullopt;
}

std::optional<QString> putBackAll(const QByteArray &root, const QByteArray &gitDir, const QList<Entry> &entries,
                                  const QHash<QByteArray, QByteArray> &contents, bool hadIndex,
                                  const QMap<QByteArray, QByteArray> &mergeFiles)
{
    // Each part as far as it goes, so that a lock on the index leaves no merge in progress behind.
    std::optional<QString> error = putBackFiles(root, entries, contents);
    if (auto indexError = putBackIndex(gitDir, hadIndex); !error)
        error = indexError;
    if (auto mergeError = putBackMergeFiles(gitDir, mergeFiles); !error)
        error = mergeError;
    return error;
}

// ---- The note on disk ----

QByteArray serialised(const QByteArray &head, bool index, const QMap<QByteArray, QByteArray> &mergeFiles,
                      const QList<Entry> &entries)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << noteMagic << head << index << mergeFiles << qint64(entries.size());
    for (const Entry &entry : entries)
        out << entry.path << qint32(entry.kind) << entry.value;
    return bytes;
}

std::optional<QString> writeNote(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return path + QStringLiteral(": ") + file.errorString();
    return std::nullopt;
}

struct Begun
{
    bool index = false;
    QMap<QByteArray, QByteArray> mergeFiles;
    std::optional<QString> error;
};

Begun noteIndexAndMerge(const QString &gitDir, const QByteArray &head)
{
    Begun begun;
    const QByteArray dir = QFile::encodeName(gitDir);
    const QByteArray index = dir + "/index";
    const QByteArray copy = dir + '/' + QFile::encodeName(indexCopyName);
    ::unlink(copy.constData());
    struct stat info;
    if (::lstat(index.constData(), &info) == 0) {
        // git never writes its index in place, so a hard link keeps this one as it is now.
        if (auto error = copyOrLink(index, copy)) {
            begun.error = error;
            return begun;
        }
        begun.index = true;
    }
    for (const QByteArray &name : mergeFileNames) {
        if (::lstat((dir + '/' + name).constData(), &info) != 0)
            continue;
        const std::optional<QByteArray> content = readAll(dir + '/' + name);
        if (!content) {
            begun.error = shown(dir + '/' + name, errno);
            return begun;
        }
        begun.mergeFiles.insert(name, *content);
    }
    if (const auto error = writeNote(gitDir + u'/' + noteName, serialised(head, begun.index, begun.mergeFiles, {})))
        begun.error = error;
    return begun;
}

void removeNote(const QString &gitDir)
{
    QFile::remove(gitDir + u'/' + noteName);
    QFile::remove(gitDir + u'/' + indexCopyName);
}

QCoro::Task<std::optional<QString>> gitDirOf(QString folder)
{
    const QString plain = folder + QStringLiteral("/.git");
    if (QFileInfo(plain).isDir() && !QFileInfo(plain).isSymLink())
        co_return plain;
    const QStringList args{QStringLiteral("rev-parse"), QStringLiteral("--absolute-git-dir")};
    const Git::RunResult where = co_await Git::run(args, folder);
    const QString path = where.standardOutput.trimmed();
    if (where.code != 0 || path.isEmpty())
        co_return std::nullopt;
    co_return path;
}

// Parses "cat-file --batch" output: each object's header line, its bytes, then a line feed.
std::optional<QHash<QByteArray, QByteArray>> batchContents(const QByteArray &output)
{
    QHash<QByteArray, QByteArray> contents;
    qsizetype at = 0;
    while (at < output.size()) {
        const qsizetype end = output.indexOf('\n', at);
        if (end < 0)
            return std::nullopt;
        const QList<QByteArray> header = output.mid(at, end - at).split(' ');
        if (header.size() != 3)
            return std::nullopt;
        bool ok = false;
        const qsizetype size = header.at(2).toLongLong(&ok);
        if (!ok || end + 1 + size > output.size())
            return std::nullopt;
        contents.insert(header.at(0), output.mid(end + 1, size));
        at = end + 1 + size + 1;
    }
    return contents;
}

} // namespace

QCoro::Task<CollabCheckpoint::Settled> CollabCheckpoint::settleEarlier(QString folder)
{
    const std::optional<QString> gitDir = co_await gitDirOf(folder);
    if (!gitDir || !QFileInfo::exists(*gitDir + u'/' + noteName))
        co_return Settled{};
    std::optional<CollabCheckpoint> earlier = load(folder, *gitDir);
    if (!earlier)
        co_return Settled{true, Texts::unreadableNote(*gitDir + u'/' + noteName)};
    // Named, not inside a braced list: g++ 12 gets a co_await there wrong.
    std::optional<QString> error = co_await earlier->restore();
    co_return Settled{true, error};
}

QCoro::Task<std::variant<CollabCheckpoint, QString>> CollabCheckpoint::begin(QString folder)
{
    CollabCheckpoint checkpoint;
    checkpoint.m_folder = folder;
    const std::optional<QString> gitDir = co_await gitDirOf(folder);
    if (!gitDir)
        co_return Texts::unreadableHistory();
    checkpoint.m_gitDir = *gitDir;
    const QStringList headArgs{QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("--quiet"),
                               QStringLiteral("HEAD")};
    const Git::RunResult head = co_await Git::run(headArgs, folder);
    checkpoint.m_head = head.standardOutputBytes.trimmed();
    if (head.code != 0 || (checkpoint.m_head.size() != 40 && checkpoint.m_head.size() != 64))
        co_return Texts::unreadableHistory();
    QFuture<Begun> noting = QtConcurrent::run(&noteIndexAndMerge, checkpoint.m_gitDir, checkpoint.m_head);
    const Begun begun = co_await noting;
    if (begun.error) {
        removeNote(checkpoint.m_gitDir);
        co_return Texts::notNoted(*begun.error);
    }
    checkpoint.m_index = begun.index;
    checkpoint.m_mergeFiles = begun.mergeFiles;
    co_return checkpoint;
}

QCoro::Task<std::optional<QString>> CollabCheckpoint::notePaths(QList<QByteArray> paths)
{
    QSet<QByteArray> seen;
    for (const Entry &entry : std::as_const(m_entries))
        seen.insert(entry.path);
    QFuture<Survey> surveying =
        QtConcurrent::run(&survey, QFile::encodeName(m_folder), paths, seen, qsizetype(m_head.size()));
    Survey found = co_await surveying;
    if (found.error)
        co_return Texts::notNoted(*found.error);
    if (found.entries.isEmpty())
        co_return std::nullopt;

    // Each noted file's content must be among git's objects, where putting back finds it even after
    // the app stopped; most already are (they are the last commit's).
    QByteArray ids;
    for (const QByteArray &path : std::as_const(found.files))
        ids += found.ids.value(path) + '\n';
    if (!ids.isEmpty()) {
        const QStringList checkArgs{QStringLiteral("cat-file"), QStringLiteral("--batch-check")};
        const Git::RunResult check = co_await Git::run(checkArgs, m_folder, std::nullopt, std::nullopt, ids);
        if (check.code != 0)
            co_return Texts::notNoted(check.standardError.trimmed());
        QSet<QByteArray> missing;
        for (const QByteArray &line : check.standardOutputBytes.split('\n')) {
            if (line.endsWith(" missing"))
                missing.insert(line.left(line.indexOf(' ')));
        }
        for (const QByteArray &path : std::as_const(found.files)) {
            const QByteArray id = found.ids.value(path);
            if (!missing.contains(id))
                continue;
            missing.remove(id);
            QFuture<std::optional<QByteArray>> reading =
                QtConcurrent::run(&readAll, joined(QFile::encodeName(m_folder), path));
            const std::optional<QByteArray> content = co_await reading;
            if (!content)
                co_return Texts::notNoted(QString::fromUtf8(path));
            const QStringList writeArgs{QStringLiteral("hash-object"), QStringLiteral("-w"), QStringLiteral("--stdin")};
            const Git::RunResult written = co_await Git::run(writeArgs, m_folder, std::nullopt, std::nullopt, *content);
            if (written.code != 0 || written.standardOutputBytes.trimmed() != id)
                co_return Texts::notNoted(written.code != 0 ? written.standardError.trimmed()
                                                            : QString::fromUtf8(path));
        }
    }
    for (Entry &entry : found.entries) {
        if (entry.kind == Kind::file || entry.kind == Kind::executable)
            entry.value = found.ids.value(entry.path);
    }
    m_entries += found.entries;
    co_return co_await save();
}

QCoro::Task<std::optional<QString>> CollabCheckpoint::save() const
{
    QFuture<std::optional<QString>> writing =
        QtConcurrent::run(&writeNote, m_gitDir + u'/' + noteName, serialised(m_head, m_index, m_mergeFiles, m_entries));
    const std::optional<QString> error = co_await writing;
    if (error)
        co_return Texts::notNoted(*error);
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> CollabCheckpoint::restore()
{
    const QByteArray root = QFile::encodeName(m_folder);
    QFuture<QList<QByteArray>> finding = QtConcurrent::run(&neededContent, root, m_entries);
    const QList<QByteArray> needed = co_await finding;
    QHash<QByteArray, QByteArray> contents;
    if (!needed.isEmpty()) {
        const QStringList catArgs{QStringLiteral("cat-file"), QStringLiteral("--batch")};
        const Git::RunResult cat =
            co_await Git::run(catArgs, m_folder, std::nullopt, std::nullopt, needed.join('\n') + '\n');
        const auto parsed = batchContents(cat.standardOutputBytes);
        if (cat.code != 0 || !parsed)
            co_return cat.standardError.trimmed().isEmpty() ? QStringLiteral("git could not read the noted files")
                                                            : cat.standardError.trimmed();
        contents = *parsed;
    }
    QFuture<std::optional<QString>> putting =
        QtConcurrent::run(&putBackAll, root, QFile::encodeName(m_gitDir), m_entries, contents, m_index, m_mergeFiles);
    const std::optional<QString> error = co_await putting;

    const QStringList headArgs{QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("--quiet"),
                               QStringLiteral("HEAD")};
    const Git::RunResult head = co_await Git::run(headArgs, m_folder);
    if (head.code != 0 || head.standardOutputBytes.trimmed() != m_head) {
        const QStringList moveArgs{QStringLiteral("update-ref"), QStringLiteral("-m"),
                                   QStringLiteral("put back after a failed step"), QStringLiteral("HEAD"),
                                   QString::fromLatin1(m_head)};
        const Git::RunResult move = co_await Git::run(moveArgs, m_folder);
        if (move.code != 0 && !error)
            co_return move.standardError.trimmed().isEmpty() ? QStringLiteral("git could not move the branch back")
                                                             : move.standardError.trimmed();
    }
    if (error)
        co_return error;
    removeNote(m_gitDir);
    co_return std::nullopt;
}

void CollabCheckpoint::discard()
{
    removeNote(m_gitDir);
}

std::optional<CollabCheckpoint> CollabCheckpoint::load(const QString &folder, const QString &gitDir)
{
    QFile file(gitDir + u'/' + noteName);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QDataStream in(&file);
    in.setVersion(QDataStream::Qt_6_0);
    CollabCheckpoint checkpoint;
    checkpoint.m_folder = folder;
    checkpoint.m_gitDir = gitDir;
    quint32 magic = 0;
    qint64 count = 0;
    in >> magic >> checkpoint.m_head >> checkpoint.m_index >> checkpoint.m_mergeFiles >> count;
    if (magic != noteMagic || count < 0 || in.status() != QDataStream::Ok)
        return std::nullopt;
    for (qint64 i = 0; i < count; ++i) {
        Entry entry;
        qint32 kind = 0;
        in >> entry.path >> kind >> entry.value;
        if (in.status() != QDataStream::Ok || kind < 0 || kind > qint32(Kind::other))
            return std::nullopt;
        entry.kind = Kind(kind);
        checkpoint.m_entries << entry;
    }
    return checkpoint;
}
