#include "CollabCheckpoint.h"

#include "CheckpointNote.h"
#include "FolderRules.h"
#include "Git.h"
#include "GitSteps.h"
#include "ReleaseAside.h"

#include <QCoro/QCoroFuture>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace CheckpointNote;

namespace {

namespace Texts {
QString notNoted(const QString &reason)
{
    return QStringLiteral("the folder’s state could not be noted before changing it: ") + reason;
}
QString outsideFolder(const QByteArray &path)
{
    return QStringLiteral("git named ") + FolderRules::notInFolder(path) + QStringLiteral(" — nothing was changed");
}
QString setAside(const QString &path)
{
    return QStringLiteral("the note of how the folder stood before an earlier step failed could not be read; it was "
                          "set aside as ") +
           FolderRules::readablePath(QFile::encodeName(path)) +
           QStringLiteral(" and nothing was put back — look at the folder, then try again");
}
} // namespace Texts

std::function<bool(const QByteArray &, bool)> removingHook;
bool cutOffForTesting = false;
bool linkRefusedForTesting = false;

// The removals of discarded notes still under way, by git directory (as its canonical path): a
// checkpoint begun or settled in the same folder waits for them. On the event loop's thread only.
struct Removal
{
    quint64 number = 0;
    QFuture<void> done;
};
QHash<QString, Removal> &removals()
{
    static QHash<QString, Removal> pending;
    return pending;
}

QString removalKey(const QString &gitDir)
{
    const QString canonical = QFileInfo(gitDir).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(gitDir).absoluteFilePath()) : canonical;
}

// The commit a reset or merge would go back to, kept with the merge files under this name; a note
// without it (an older one) leaves it alone.
const QByteArray origHeadName = "ORIG_HEAD";
// What git keeps of a merge in progress besides the index.
const QList<QByteArray> mergeFileNames{"MERGE_HEAD", "MERGE_MSG", "MERGE_MODE", "AUTO_MERGE"};

using Entry = CollabCheckpoint::Entry;
using Kind = CollabCheckpoint::Kind;
using State = CollabCheckpoint::State;

qsizetype depthOf(const QByteArray &path)
{
    return path.count('/');
}

// The mode git gives a file it writes out: read and write for all, less the process's umask (read
// where the kernel says it, since setting it to learn it is not safe beside other threads).
mode_t checkoutMode(bool executable)
{
    static const mode_t mask = [] {
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : status.readAll().split('\n')) {
                if (line.startsWith("Umask:"))
                    return mode_t(line.mid(6).trimmed().toUInt(nullptr, 8) & 0777);
            }
        }
        return mode_t(022);
    }();
    return (executable ? 0777 : 0666) & ~mask;
}

// ---- Noting (worker thread) ----

struct Survey
{
    QList<Entry> entries;
    QList<QByteArray> files; // entries whose content must be among git's objects
    std::optional<QString> error;
    QByteArray outside; // a path that is not plainly inside the folder: nothing noted
    QByteArray unknownIds; // the noted contents not known to be among git's objects, one a line
};

void noteOne(const QByteArray &root, const QByteArray &path, const QList<State> &accepted, bool deep,
             QHash<QByteArray, qsizetype> &seen, Survey &survey, qsizetype idLength)
{
    if (const auto known = seen.constFind(path); known != seen.cend()) {
        // Noted before: what this step may leave there is accepted as well.
        QList<State> &states = survey.entries[*known].accepted;
        for (const State &state : accepted) {
            if (!states.contains(state))
                states << state;
        }
        return;
    }
    const Current current = currentAt(root, path);
    std::optional<QString> error;
    Entry entry{path, stateOf(root, path, current, idLength, &error), accepted};
    if (error) {
        survey.error = error;
        return;
    }
    seen.insert(path, survey.entries.size());
    survey.entries << entry;
    if (entry.noted.kind == Kind::file || entry.noted.kind == Kind::executable)
        survey.files << path;
    if (entry.noted.kind != Kind::folder || !deep)
        return;
    // A folder the step may put something else in place of: everything in it is noted, so that none
    // of it can be lost, and may be gone after the step.
    const bool replaced =
        std::any_of(accepted.begin(), accepted.end(), [](const State &state) { return state.kind != Kind::folder; });
    const QList<State> beneath = replaced ? QList<State>{State{Kind::absent, {}}} : QList<State>{};
    QList<QByteArray> names;
    if (DIR *dir = ::opendir(joined(root, path).constData())) {
        while (const dirent *item = ::readdir(dir)) {
            const QByteArray name(item->d_name);
            if (name != "." && name != "..")
                names << name;
        }
        ::closedir(dir);
    }
    for (const QByteArray &name : std::as_const(names)) {
        noteOne(root, path + '/' + name, beneath, true, seen, survey, idLength);
        if (survey.error)
            return;
    }
}

Survey survey(const QByteArray &root, const QList<QByteArray> &paths, const QHash<QByteArray, QList<State>> &accepted,
              QList<Entry> known, const QSet<QByteArray> &knownObjects, qsizetype idLength)
{
    observe("survey");
    Survey result;
    for (const QByteArray &path : paths) {
        if (!FolderRules::isInsideFolder(path)) {
            result.outside = path;
            return result;
        }
    }
    result.entries = std::move(known);
    QHash<QByteArray, qsizetype> seen;
    for (qsizetype i = 0; i < result.entries.size(); ++i)
        seen.insert(result.entries.at(i).path, i);
    const QList<State> folderMade{State{Kind::folder, {}}};
    for (const QByteArray &path : paths) {
        for (const QByteArray &folder : FolderRules::foldersOf(path)) {
            noteOne(root, folder, folderMade, false, seen, result, idLength);
            if (result.error)
                return result;
        }
        noteOne(root, path, accepted.value(path), true, seen, result, idLength);
        if (result.error)
            return result;
    }
    // Each asked once, in the order noted.
    QSet<QByteArray> asked;
    for (const QByteArray &path : std::as_const(result.files)) {
        const QByteArray &id = result.entries.at(seen.value(path)).noted.value;
        if (!knownObjects.contains(id) && !asked.contains(id)) {
            asked.insert(id);
            result.unknownIds += id + '\n';
        }
    }
    return result;
}

// The noted files whose content git's answers ("<id> missing" lines) say it does not hold, each
// content once: on a worker thread.
QList<Entry> missingContents(const QList<Entry> &entries, const QByteArray &answers)
{
    QSet<QByteArray> missing;
    for (const QByteArray &line : answers.split('\n')) {
        if (line.endsWith(" missing"))
            missing.insert(line.left(line.indexOf(' ')));
    }
    QList<Entry> found;
    if (missing.isEmpty())
        return found;
    for (const Entry &entry : entries) {
        if ((entry.noted.kind != Kind::file && entry.noted.kind != Kind::executable) ||
            !missing.contains(entry.noted.value))
            continue;
        missing.remove(entry.noted.value);
        found << entry;
    }
    return found;
}

// ---- Putting back (worker thread) ----

// Where the put-back moves a path aside to look at it: beside it, in the same folder, under a name
// of its own for that path, so that a put-back cut short finds it again.
QByteArray asideFor(const QByteArray &root, const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray() : path.left(slash + 1);
    return joined(root, folder + ".orrinvale-aside-" +
                            QCryptographicHash::hash(path, QCryptographicHash::Sha1).toHex().left(16));
}

// Where the put-back copies a file git unpacked when it cannot link it into the folder (a git
// directory on another file system): beside the path, under a name of its own for that path, so that
// a put-back cut short while copying leaves nothing half written at the path, and the next one finds
// and removes the copy.
QByteArray copyFor(const QByteArray &root, const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray() : path.left(slash + 1);
    return joined(root, folder + ".orrinvale-copy-" +
                            QCryptographicHash::hash(path, QCryptographicHash::Sha1).toHex().left(16));
}

// Whether what is at the path is what the step was seen to leave there: the same state, and for a
// file the same file, untouched since.
bool holdsAsSeen(const QByteArray &root, const Entry &entry, const Current &current, qsizetype idLength)
{
    const State &left = *entry.left;
    if (left.kind != Kind::file && left.kind != Kind::executable)
        return holds(root, entry.path, current, left, idLength);
    if (current.kind != Current::Kind::file || identityAt(joined(root, entry.path)) != entry.leftIdentity)
        return false;
    const std::optional<QByteArray> id = fileBlobId(joined(root, entry.path), idLength);
    return id && *id == left.value;
}

// Whether what is at the path is what the operation's steps left there: as the app saw it right
// after the step failed, where it did; else a version the step writes there whole, or, still as
// looked at (`mergeWritten`), a file the merge wrote with its conflict markers or one a step was
// writing when it was cut short. A path a put-back cut short had emptied is its own.
bool stepLeft(const QByteArray &root, const Entry &entry, const Current &current, qsizetype idLength,
              const QHash<QByteArray, QByteArray> &mergeWritten)
{
    if (entry.planned && (current.kind == Current::Kind::absent || current.kind == Current::Kind::unreachable))
        return true;
    if (entry.left)
        return holdsAsSeen(root, entry, current, idLength);
    return std::any_of(entry.accepted.begin(), entry.accepted.end(),
                       [&](const State &state) { return holds(root, entry.path, current, state, idLength); }) ||
           (mergeWritten.contains(entry.path) &&
            mergeWritten.value(entry.path) == identityAt(joined(root, entry.path)));
}

struct Plan
{
    QList<Entry> remove;    // what a step left where the note says something else was, deepest first
    QList<Entry> create;    // noted entries to make again, shallowest first
    QList<QByteArray> left; // changed since the step: the user's
    QHash<QByteArray, QByteArray> seen; // each file or link to remove: its identity when judged
    QList<QByteArray> files; // the noted files to make again, whose contents git unpacks, in order
    QByteArray ids;          // their contents' object ids, one a line, for git
};

// Where git unpacks the `i`th of the plan's files.
QByteArray unpackedFile(const QByteArray &unpackRoot, qsizetype i)
{
    return unpackRoot + '/' + QByteArray::number(i);
}

// Decides, changing nothing, what putting back removes and makes again. A path holding anything the
// operation's steps could not have left is the user's: it stays, and so does every folder on its way.
Plan planPutBack(const QString &folder, QList<Entry> entries, qsizetype idLength,
                 QHash<QByteArray, QByteArray> mergeWritten)
{
    const QByteArray root = QFile::encodeName(folder);
    Plan plan;
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry &a, const Entry &b) { return depthOf(a.path) > depthOf(b.path); });
    QSet<QByteArray> kept; // folders holding something of the user's
    for (const Entry &entry : std::as_const(entries)) {
        const Current current = currentAt(root, entry.path);
        if (holds(root, entry.path, current, entry.noted, idLength))
            continue;
        // Taken before judging: what is removed later must still be this.
        const QByteArray identity = identityAt(joined(root, entry.path));
        const bool steps = stepLeft(root, entry, current, idLength, mergeWritten);
        if (!steps || kept.contains(entry.path)) {
            if (!kept.contains(entry.path) || !steps)
                plan.left << entry.path;
            for (const QByteArray &on : FolderRules::foldersOf(entry.path))
                kept.insert(on);
            continue;
        }
        if (current.kind == Current::Kind::file || current.kind == Current::Kind::link ||
            current.kind == Current::Kind::other)
            plan.seen.insert(entry.path, identity);
        plan.remove << entry;
        if (entry.noted.kind != Kind::absent && entry.noted.kind != Kind::other)
            plan.create << entry;
    }
    std::reverse(plan.create.begin(), plan.create.end());
    for (const Entry &entry : std::as_const(plan.create)) {
        if (entry.noted.kind != Kind::file && entry.noted.kind != Kind::executable)
            continue;
        plan.files << entry.path;
        plan.ids += entry.noted.value + '\n';
    }
    std::sort(plan.left.begin(), plan.left.end());
    plan.left.erase(std::unique(plan.left.begin(), plan.left.end()), plan.left.end());
    return plan;
}

std::optional<QString> copyOrLink(const QByteArray &from, const QByteArray &to);

// Moves `from` to `to` only where nothing is at `to`.
bool moveNoReplace(const QByteArray &from, const QByteArray &to)
{
    return ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0;
}

// Makes a noted folder or link again, or moves a file git unpacked (`unpacked`) into its place.
// Something made at the path meanwhile is the user's: it stays (`taken`).
std::optional<QString> makeAgain(const QByteArray &root, const Entry &entry, const QByteArray &unpacked, bool *taken)
{
    const QByteArray full = joined(root, entry.path);
    const Current current = currentAt(root, entry.path);
    if (current.kind == Current::Kind::unreachable)
        return QString::fromUtf8(entry.path) + QStringLiteral(": a folder on its way is not a folder");
    switch (entry.noted.kind) {
    case Kind::folder:
        if (current.kind != Current::Kind::folder && ::mkdir(full.constData(), 0777) != 0)
            return shown(entry.path, errno);
        break;
    case Kind::link:
        if (::symlink(entry.noted.value.constData(), full.constData()) != 0) {
            if (errno != EEXIST)
                return shown(entry.path, errno);
            *taken = true;
        }
        break;
    case Kind::file:
    case Kind::executable: {
        // git unpacks for its own eyes only (0600); back in the folder the file has the mode git
        // gives every file it writes out.
        const mode_t mode = checkoutMode(entry.noted.kind == Kind::executable);
        if (::chmod(unpacked.constData(), mode) != 0)
            return shown(entry.path, errno);
        // Moved in only where nothing is: the path may have been taken meanwhile.
        int error = 0;
        if (linkRefusedForTesting)
            error = EXDEV;
        else if (::link(unpacked.constData(), full.constData()) != 0)
            error = errno;
        if (error == EXDEV || error == EPERM || error == EMLINK || error == EOPNOTSUPP) {
            // The git directory is on another file system (a worktree, a separate git directory), or
            // this one makes no links: a copy made beside the path is linked there instead.
            const QByteArray copy = copyFor(root, entry.path);
            ::unlink(copy.constData());
            if (auto copyError = copyOrLink(unpacked, copy))
                return copyError;
            error = ::chmod(copy.constData(), mode) != 0 || ::link(copy.constData(), full.constData()) != 0 ? errno : 0;
            ::unlink(copy.constData());
        }
        if (error != 0) {
            if (error != EEXIST)
                return shown(entry.path, error);
            *taken = true;
        }
        ::unlink(unpacked.constData());
        break;
    }
    case Kind::absent:
    case Kind::other:
        break;
    }
    return std::nullopt;
}

struct Carried
{
    std::optional<QString> error;
    QList<QByteArray> left; // held something else by the time they were to go, or taken meanwhile
    bool stopped = false;   // ended by a test as a kill would end it
};

// Removes a file or link the plan judged the step's, and only that one: it is moved aside first (a
// save renamed over the path meanwhile is what moves then), looked at there, and moved back when
// it is not what was judged. False when it is the user's and stays.
std::optional<QString> removeAsJudged(const QByteArray &root, const Entry &entry, const QByteArray &judged,
                                      bool *stays)
{
    const QByteArray full = joined(root, entry.path);
    const QByteArray aside = asideFor(root, entry.path);
    ::unlink(aside.constData());
    if (!moveNoReplace(full, aside)) {
        if (errno == ENOENT)
            return std::nullopt; // gone meanwhile: nothing to remove
        return shown(entry.path, errno);
    }
    // The file judged, untouched since it was taken before judging it: any write since shows in its
    // identity (its time, its size), a save through a new file in its inode.
    if (identityAt(aside) == judged) {
        ::unlink(aside.constData());
        return std::nullopt;
    }
    *stays = true;
    // Back where it was; a save made there meanwhile is newer and stays, this one beside it.
    if (!moveNoReplace(aside, full) && errno != EEXIST)
        return shown(entry.path, errno);
    return std::nullopt;
}

// Carries out a plan: what the steps left goes (deepest first; a folder only once empty), then the
// noted entries come back (shallowest first), files from what git unpacked for them.
Carried carryOut(const QString &folder, const QString &gitDir, const Plan &plan,
                 const QByteArray &unpackRoot)
{
    QHash<QByteArray, QByteArray> unpacked;
    for (qsizetype i = 0; i < plan.files.size(); ++i)
        unpacked.insert(plan.files.at(i), unpackedFile(unpackRoot, i));
    const QByteArray root = QFile::encodeName(folder);
    Carried carried;
    Progress progress(QFile::encodeName(gitDir));
    if (progress.error()) {
        carried.error = progress.error();
        return carried;
    }
    QSet<QByteArray> making;
    for (const Entry &entry : plan.create)
        making.insert(entry.path);
    QSet<QByteArray> notEmptied;
    for (const Entry &entry : plan.remove) {
        if (removingHook && removingHook(entry.path, false)) {
            carried.stopped = true;
            return carried;
        }
        const QByteArray full = joined(root, entry.path);
        const Current current = currentAt(root, entry.path);
        if (current.kind != Current::Kind::absent && current.kind != Current::Kind::unreachable &&
            !progress.begin(entry.path)) {
            carried.error = progress.error();
            return carried;
        }
        if (current.kind == Current::Kind::folder) {
            if (::rmdir(full.constData()) != 0) {
                if (errno != ENOTEMPTY && errno != EEXIST) {
                    carried.error = shown(entry.path, errno);
                    return carried;
                }
                carried.left << entry.path;
                notEmptied.insert(entry.path);
                progress.done(entry.path);
            }
        } else if (current.kind != Current::Kind::absent && current.kind != Current::Kind::unreachable) {
            bool stays = false;
            if (auto error = removeAsJudged(root, entry, plan.seen.value(entry.path), &stays)) {
                carried.error = error;
                return carried;
            }
            if (stays) {
                carried.left << entry.path;
                notEmptied.insert(entry.path);
                progress.done(entry.path);
                continue;
            }
        }
        if (!making.contains(entry.path))
            progress.done(entry.path);
        if (removingHook && removingHook(entry.path, true)) {
            carried.stopped = true;
            return carried;
        }
    }
    for (const Entry &entry : plan.create) {
        if (notEmptied.contains(entry.path))
            continue;
        bool taken = false;
        if (auto error = makeAgain(root, entry, unpacked.value(entry.path), &taken)) {
            carried.error = error;
            return carried;
        }
        if (taken)
            carried.left << entry.path;
        progress.done(entry.path);
    }
    return carried;
}

// Before a put-back looks at anything: what one cut short left goes back as it stood (a path it had
// moved aside, its unpacked files), and, when the app saw the step fail, what the step left at each
// path is noted with the file it is.
QList<Entry> prepareToPutBack(const QString &folder, const QString &gitDir, QList<Entry> entries, bool seeLeft,
                              qsizetype idLength)
{
    const QByteArray root = QFile::encodeName(folder);
    QDir(gitDir + QStringLiteral("/orrinvale-putback")).removeRecursively();
    for (Entry &entry : entries) {
        if (entry.planned) {
            const QByteArray aside = asideFor(root, entry.path);
            struct stat info;
            if (::lstat(aside.constData(), &info) == 0)
                moveNoReplace(aside, joined(root, entry.path));
        }
        // A copy a put-back cut short was making, never the user's.
        if (entry.noted.kind == Kind::file || entry.noted.kind == Kind::executable)
            ::unlink(copyFor(root, entry.path).constData());
        if (!seeLeft)
            continue;
        const Current current = currentAt(root, entry.path);
        entry.left = stateOf(root, entry.path, current, idLength, nullptr);
        entry.leftIdentity = current.kind == Current::Kind::file ? identityAt(joined(root, entry.path)) : QByteArray();
    }
    return entries;
}

// Files git may have written with conflict markers for a merge of `merging`: each path still
// holding neither what was noted nor a state a step may leave, with its content.
struct MergeCandidate
{
    QByteArray path;
    QByteArray identity;       // of the file read
    QByteArray content;
    QByteArray ours;           // what was noted there before the merge
    QList<QByteArray> theirs;  // the team's versions
};

QList<MergeCandidate> mergeCandidates(const QString &folder, const QList<Entry> &entries, const QByteArray &merging,
                                      qsizetype idLength)
{
    const QByteArray root = QFile::encodeName(folder);
    const QByteArray marker = ">>>>>>> " + merging;
    QList<MergeCandidate> found;
    for (const Entry &entry : entries) {
        if (entry.left || (entry.noted.kind != Kind::file && entry.noted.kind != Kind::executable))
            continue;
        const Current current = currentAt(root, entry.path);
        if (current.kind != Current::Kind::file || current.size > (16 << 20))
            continue;
        if (holds(root, entry.path, current, entry.noted, idLength) ||
            std::any_of(entry.accepted.begin(), entry.accepted.end(),
                        [&](const State &state) { return holds(root, entry.path, current, state, idLength); }))
            continue;
        MergeCandidate candidate{entry.path, identityAt(joined(root, entry.path)), {}, entry.noted.value, {}};
        const int fd = FolderRules::openRegularFile(joined(root, entry.path));
        if (fd < 0)
            continue;
        QFile file;
        if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
            candidate.content = file.read(16 << 20);
        if (!candidate.content.startsWith(marker) && !candidate.content.contains('\n' + marker))
            continue;
        for (const State &state : entry.accepted) {
            if (state.kind == Kind::file || state.kind == Kind::executable)
                candidate.theirs << state.value;
        }
        if (!candidate.theirs.isEmpty())
            found << candidate;
    }
    return found;
}

// The two sides of a file with conflict markers: the lines outside every conflict with those of one
// side. Nothing when the markers do not make whole conflicts.
std::optional<std::pair<QByteArray, QByteArray>> sidesOf(const QByteArray &content)
{
    enum { outside, ours, base, theirs } part = outside;
    QByteArray mine;
    QByteArray other;
    for (qsizetype at = 0; at < content.size();) {
        const qsizetype end = content.indexOf('\n', at);
        const QByteArray line = content.mid(at, end < 0 ? -1 : end + 1 - at);
        at = end < 0 ? content.size() : end + 1;
        // A line as git ends it, or as its filters end it (CRLF where the file's line endings are
        // converted).
        QByteArray bare = line.endsWith('\n') ? line.chopped(1) : line;
        if (bare.endsWith('\r'))
            bare.chop(1);
        if (part == outside && bare.startsWith("<<<<<<<")) {
            part = ours;
        } else if (part == ours && bare.startsWith("|||||||")) {
            part = base;
        } else if ((part == ours || part == base) && bare == "=======") {
            part = theirs;
        } else if (part == theirs && bare.startsWith(">>>>>>>")) {
            part = outside;
        } else {
            if (part == outside || part == ours)
                mine += line;
            if (part == outside || part == theirs)
                other += line;
        }
    }
    if (part != outside)
        return std::nullopt;
    return std::pair{mine, other};
}

// The candidates that are exactly what a merge of the noted sides writes: taking one side of every
// conflict gives what was noted, taking the other gives the team's version.
QHash<QByteArray, QByteArray> mergeWrittenOf(const QList<MergeCandidate> &candidates,
                                             const QHash<QByteArray, QByteArray> &blobs)
{
    QHash<QByteArray, QByteArray> written;
    for (const MergeCandidate &candidate : candidates) {
        const auto sides = sidesOf(candidate.content);
        if (!sides || !blobs.contains(candidate.ours) || sides->first != blobs.value(candidate.ours))
            continue;
        if (std::any_of(candidate.theirs.begin(), candidate.theirs.end(), [&](const QByteArray &id) {
                return blobs.contains(id) && blobs.value(id) == sides->second;
            }))
            written.insert(candidate.path, candidate.identity);
    }
    return written;
}

// Paths a step writes a file at, with nothing seen of what it left there (the app was cut off, or
// could not note it): what a write cut short leaves is the step's own, the path emptied, a file
// created empty, or written up to some point. Those missing or empty are found here (`own`, each with
// the identity it had when looked at, empty for none); a file holding something else is to be
// compared with the beginnings of the versions the step writes there (`toCompare`).
struct Unfinished
{
    QByteArray path;
    QByteArray identity;
    qint64 size = 0;
    QList<QByteArray> versions;
    QByteArray id;           // what it holds, byte for byte
    bool executable = false; // as its mode says
    QList<State> states;     // the versions with the mode each is written with
};
struct UnfinishedFound
{
    QHash<QByteArray, QByteArray> own;
    QList<Unfinished> toCompare;
};

UnfinishedFound unfinishedWrites(const QString &folder, const QList<Entry> &entries, qsizetype idLength)
{
    const QByteArray root = QFile::encodeName(folder);
    UnfinishedFound found;
    for (const Entry &entry : entries) {
        if (entry.left || entry.planned)
            continue;
        QList<QByteArray> versions;
        for (const State &state : entry.accepted) {
            if ((state.kind == Kind::file || state.kind == Kind::executable) && FolderRules::isObjectId(state.value))
                versions << state.value;
        }
        if (versions.isEmpty())
            continue;
        const Current current = currentAt(root, entry.path);
        if (current.kind == Current::Kind::absent || current.kind == Current::Kind::unreachable) {
            if (entry.noted.kind != Kind::absent)
                found.own.insert(entry.path, {});
            continue;
        }
        if (current.kind != Current::Kind::file)
            continue;
        const QByteArray identity = identityAt(joined(root, entry.path));
        // A file holds a file's state only: what it holds is read once and compared with each.
        const std::optional<QByteArray> id = fileBlobId(joined(root, entry.path), idLength);
        if (!id) {
            // Unreadable: only an empty one is known for a write cut short.
            if (current.size == 0)
                found.own.insert(entry.path, identity);
            continue;
        }
        const bool executable = current.mode & S_IXUSR;
        const auto heldHere = [&](const State &state) {
            return (state.kind == Kind::file || state.kind == Kind::executable) &&
                   (state.kind == Kind::executable) == executable && state.value == *id;
        };
        if (heldHere(entry.noted) || std::any_of(entry.accepted.begin(), entry.accepted.end(), heldHere))
            continue;
        if (current.size == 0) {
            found.own.insert(entry.path, identity);
            continue;
        }
        QList<State> states;
        for (const State &state : entry.accepted) {
            if ((state.kind == Kind::file || state.kind == Kind::executable) && FolderRules::isObjectId(state.value))
                states << state;
        }
        found.toCompare << Unfinished{entry.path, identity, current.size, versions, *id, executable, states};
    }
    return found;
}

// Whether the file at `path` is still the one looked at and holds a beginning of `version`.
bool beginsLike(const QByteArray &path, const QByteArray &identity, const QByteArray &version)
{
    qint64 size = 0;
    const int fd = FolderRules::openRegularFile(path, &size);
    if (fd < 0)
        return false;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    if (size <= 0 || size >= version.size())
        return false;
    const QByteArray content = file.read(size);
    return content.size() == size && version.startsWith(content) && identityAt(path) == identity;
}

QByteArray readSmall(const QByteArray &path)
{
    QFile file(QFile::decodeName(path));
    return file.open(QIODevice::ReadOnly) ? file.read(1 << 20) : QByteArray();
}

// The checksum git ends its index with: which index this is, without reading it all.
QByteArray indexChecksum(const QByteArray &path, qsizetype idLength)
{
    const qsizetype length = idLength == 64 ? 32 : 20;
    const int fd = FolderRules::openRegularFile(path);
    if (fd < 0)
        return {};
    QByteArray sum(length, '\0');
    const off_t end = ::lseek(fd, 0, SEEK_END);
    const bool read = end >= length && ::pread(fd, sum.data(), size_t(length), end - length) == length;
    ::close(fd);
    return read ? sum.toHex() : QByteArray();
}

// The index's checksum and what it records (see CheckpointNote::indexEntries): on a worker thread.
struct IndexSeen
{
    QByteArray sum;
    std::optional<QByteArray> entries;
};

IndexSeen seeIndex(const QByteArray &path, qsizetype idLength)
{
    return IndexSeen{indexChecksum(path, idLength), indexEntries(path, idLength)};
}

// A path as "hash-object --stdin-paths" reads it: a line of its own, quoted as git quotes names
// (C-style, in double quotes) where it holds a line break or begins with a quote.
QByteArray stdinPath(const QByteArray &path)
{
    if (!path.startsWith('"') && !path.contains('\n') && !path.contains('\r'))
        return path;
    QByteArray quoted = "\"";
    for (const char c : path) {
        const uchar u = uchar(c);
        if (c == '"' || c == '\\')
            quoted += '\\' + QByteArray(1, c);
        else if (u < 0x20 || u == 0x7f)
            quoted += '\\' + QByteArray::number(u, 8).rightJustified(3, '0');
        else
            quoted += c;
    }
    return quoted + '"';
}

// A copy of a file where nothing is yet: a hard link where one can be made, else the bytes.
std::optional<QString> copyOrLink(const QByteArray &from, const QByteArray &to)
{
    if (::link(from.constData(), to.constData()) == 0)
        return std::nullopt;
    if (errno == EEXIST)
        return shown(to, errno);
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        return shown(from, errno);
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return shown(to, error);
    }
    QByteArray buffer(chunk, Qt::Uninitialized);
    std::optional<QString> error;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), size_t(buffer.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n < 0)
                error = shown(from, errno);
            break;
        }
        for (ssize_t done = 0; done < n && !error;) {
            const ssize_t w = ::write(out, buffer.constData() + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                error = shown(to, w < 0 ? errno : ENOSPC);
            else
                done += w;
        }
        if (error)
            break;
    }
    ::close(in);
    if (::close(out) != 0 && !error)
        error = shown(to, errno);
    if (error)
        ::unlink(to.constData());
    return error;
}

// Takes the index's lock the way git takes it, writing the put-back's mark in it: a lock holding
// that mark is this put-back's, left by a run of it cut short, and taken over; any other lock is
// left alone, and said.
std::optional<QString> lockIndex(const QByteArray &gitDir, const QByteArray &mark)
{
    const QByteArray lock = gitDir + "/index.lock";
    const int fd = ::open(lock.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno != EEXIST)
            return shown(lock, errno);
        const int held = ::open(lock.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        QByteArray found(mark.size() + 1, '\0');
        const ssize_t n = held < 0 ? -1 : ::read(held, found.data(), size_t(found.size()));
        if (held >= 0)
            ::close(held);
        if (n == mark.size() && found.left(n) == mark)
            return std::nullopt;
        return GitSteps::lockedByOther(QFile::decodeName(lock));
    }
    const bool written = ::write(fd, mark.constData(), size_t(mark.size())) == mark.size();
    ::close(fd);
    if (!written) {
        ::unlink(lock.constData());
        return shown(lock, ENOSPC);
    }
    return std::nullopt;
}

void unlockIndex(const QByteArray &gitDir)
{
    ::unlink((gitDir + "/index.lock").constData());
}

// Puts the noted index in place through the lock taken before (and gives the lock up either way).
std::optional<QString> putBackIndex(const QByteArray &gitDir, bool hadIndex)
{
    const QByteArray index = gitDir + "/index";
    const QByteArray lock = index + ".lock";
    const QByteArray copy = gitDir + '/' + QFile::encodeName(indexCopyName);
    if (!hadIndex) {
        unlockIndex(gitDir);
        if (::unlink(index.constData()) != 0 && errno != ENOENT)
            return shown(index, errno);
        return std::nullopt;
    }
    // Still the noted index itself (a hard link to it): nothing to write. A rename between two links
    // to one file would leave the lock in place.
    struct stat noted;
    struct stat current;
    if (::stat(copy.constData(), &noted) == 0 && ::stat(index.constData(), &current) == 0 &&
        noted.st_dev == current.st_dev && noted.st_ino == current.st_ino) {
        unlockIndex(gitDir);
        return std::nullopt;
    }
    // Written beside the lock, which stays the put-back's until the index is in place.
    const QByteArray written = gitDir + "/orrinvale-putback-index";
    ::unlink(written.constData());
    if (auto error = copyOrLink(copy, written))
        return error;
    if (::rename(written.constData(), index.constData()) != 0) {
        const int error = errno;
        ::unlink(written.constData());
        return shown(index, error);
    }
    unlockIndex(gitDir);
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
        if (::access(path.constData(), F_OK) == 0 && readSmall(path) == noted.value(name))
            continue;
        QSaveFile file(QFile::decodeName(path));
        const QByteArray content = noted.value(name);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
            return QFile::decodeName(path) + QStringLiteral(": ") + file.errorString();
    }
    return std::nullopt;
}

// The commit a reset or merge would go back to, as noted: a step's merge or reset named its own.
std::optional<QString> putBackOrigHead(const QByteArray &gitDir, const QMap<QByteArray, QByteArray> &noted)
{
    if (!noted.contains(origHeadName))
        return std::nullopt;
    const QByteArray path = gitDir + '/' + origHeadName;
    const QByteArray content = noted.value(origHeadName);
    if (content.isEmpty()) {
        if (::unlink(path.constData()) != 0 && errno != ENOENT)
            return shown(path, errno);
        return std::nullopt;
    }
    struct stat info;
    if (::lstat(path.constData(), &info) == 0 && S_ISREG(info.st_mode) && readNoteFile(path) == content)
        return std::nullopt;
    QSaveFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        return QFile::decodeName(path) + QStringLiteral(": ") + file.errorString();
    return std::nullopt;
}

bool mergeFilesAsNoted(const QByteArray &gitDir, const QMap<QByteArray, QByteArray> &noted)
{
    for (const QByteArray &name : mergeFileNames) {
        const QByteArray path = gitDir + '/' + name;
        const bool present = ::access(path.constData(), F_OK) == 0;
        if (present != noted.contains(name) || (present && readSmall(path) != noted.value(name)))
            return false;
    }
    return true;
}

// Writes out the contents git's "cat-file --batch" streams, one file per object asked for (in the
// order asked), into a folder of the put-back's own: on the thread that watches git, a piece at a
// time, so that files of any size cost no more memory than one piece. A file is never written
// through a link, nor over anything already there.
class Unpacker
{
public:
    Unpacker(const QByteArray &folder, qsizetype count) : m_folder(folder), m_count(count) {}
    ~Unpacker() { closeFile(); }
    Unpacker(const Unpacker &) = delete;
    Unpacker &operator=(const Unpacker &) = delete;

    void take(const QByteArray &piece)
    {
        for (qsizetype at = 0; at < piece.size() && !m_failed;) {
            if (m_remaining < 0) {
                at = header(piece, at);
            } else if (m_remaining > 0) {
                const qsizetype n = qsizetype(std::min<qint64>(m_remaining, piece.size() - at));
                write(piece.constData() + at, n);
                m_remaining -= n;
                at += n;
            } else if (piece.at(at) == '\n') {
                // The line feed git ends each content with: this file is whole.
                ++at;
                closeFile();
                ++m_done;
                m_remaining = -1;
            } else {
                fail(QStringLiteral("git wrote something else than the contents asked for"));
            }
        }
    }
    // Every file asked for was written whole.
    bool whole() const { return !m_failed && m_done == m_count && m_remaining < 0; }
    qsizetype done() const { return m_done; }
    const std::optional<QString> &error() const { return m_error; }
    bool missing() const { return m_missing; }
    QByteArray fileFor(qsizetype i) const { return unpackedFile(m_folder, i); }

private:
    QByteArray m_folder;
    qsizetype m_count = 0;
    qsizetype m_done = 0;
    qint64 m_remaining = -1; // content still to come; -1 while a header is read
    QByteArray m_header;
    int m_fd = -1;
    bool m_failed = false;
    bool m_missing = false;
    std::optional<QString> m_error;

    qsizetype header(const QByteArray &piece, qsizetype at)
    {
        const qsizetype end = piece.indexOf('\n', at);
        m_header += piece.mid(at, end < 0 ? -1 : end - at);
        if (m_header.size() > 256) {
            fail(QStringLiteral("git wrote something else than the contents asked for"));
            return piece.size();
        }
        if (end < 0)
            return piece.size();
        const QList<QByteArray> fields = m_header.split(' ');
        m_header.clear();
        bool number = false;
        const qint64 size = fields.size() == 3 ? fields.at(2).toLongLong(&number) : -1;
        if (m_done >= m_count || fields.size() != 3 || fields.at(1) != "blob" || !number || size < 0) {
            m_missing = fields.size() == 2 && fields.at(1) == "missing";
            fail(QStringLiteral("its content is gone"));
            return piece.size();
        }
        const QByteArray path = fileFor(m_done);
        m_fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd < 0)
            fail(reasonOf(errno));
        m_remaining = size;
        return end + 1;
    }

    void write(const char *data, qsizetype size)
    {
        for (qsizetype written = 0; written < size;) {
            const ssize_t n = ::write(m_fd, data + written, size_t(size - written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                fail(reasonOf(n < 0 ? errno : ENOSPC));
                return;
            }
            written += n;
        }
    }

    void closeFile()
    {
        if (m_fd >= 0 && ::close(m_fd) != 0 && !m_failed)
            fail(reasonOf(errno));
        m_fd = -1;
    }

    void fail(const QString &reason)
    {
        if (!m_failed)
            m_error = reason;
        m_failed = true;
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
};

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
    ::unlink((dir + '/' + QFile::encodeName(progressName)).constData());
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
        QFile file(QFile::decodeName(dir + '/' + name));
        if (!file.open(QIODevice::ReadOnly)) {
            begun.error = QFile::decodeName(dir + '/' + name) + QStringLiteral(": ") + file.errorString();
            return begun;
        }
        begun.mergeFiles.insert(name, file.read(1 << 20));
    }
    // Noted as a plain file or as none (the empty text); anything else is not git's and stays alone.
    const QByteArray origHead = dir + '/' + origHeadName;
    if (::lstat(origHead.constData(), &info) != 0)
        begun.mergeFiles.insert(origHeadName, QByteArray());
    else if (const std::optional<QByteArray> content = S_ISREG(info.st_mode) ? readNoteFile(origHead) : std::nullopt)
        begun.mergeFiles.insert(origHeadName, *content);
    if (const auto error = writeNote(gitDir, Content{head, begun.index, begun.mergeFiles, {}, {}, {}, {}}))
        begun.error = error;
    return begun;
}

// The folder's commit as git's own files say it: a detached id in HEAD, or the id in the loose file of
// the branch HEAD names. Nothing when they do not say it plainly (a packed or unborn branch): git is
// asked then. A few bytes read, no process started.
std::optional<QByteArray> headFromFiles(const QString &folder)
{
    QFile headFile(FolderRules::gitDirectory(folder) + QStringLiteral("/HEAD"));
    if (!headFile.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray head = headFile.read(512).trimmed();
    if (FolderRules::isObjectId(head))
        return head;
    if (!head.startsWith("ref: refs/heads/"))
        return std::nullopt;
    const QByteArray ref = head.mid(5);
    if (ref.contains("..") || ref.contains('\\'))
        return std::nullopt;
    QFile refFile(FolderRules::commonDirectory(folder) + u'/' + QString::fromUtf8(ref));
    if (!refFile.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray id = refFile.read(128).trimmed();
    return FolderRules::isObjectId(id) ? std::optional(id) : std::nullopt;
}

// The folder's commit; nothing when git cannot tell (an unborn branch reads as the empty id).
QCoro::Task<std::optional<QByteArray>> headOf(QString folder)
{
    if (std::optional<QByteArray> fromFiles = headFromFiles(folder))
        co_return fromFiles;
    const QStringList headArgs{QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("--quiet"),
                               QStringLiteral("HEAD")};
    const Git::RunResult head = co_await Git::run(headArgs, folder);
    if (head.code == 1 && head.signal == 0 && head.standardOutputBytes.isEmpty())
        co_return QByteArray();
    if (head.code != 0 || !FolderRules::isObjectId(head.standardOutputBytes.trimmed()))
        co_return std::nullopt;
    co_return head.standardOutputBytes.trimmed();
}

QString gitText(const Git::RunResult &result, const QString &otherwise)
{
    if (result.signal != 0)
        return Git::stoppedBySignalText(result.signal);
    const QString said = QString::fromUtf8(result.standardErrorBytes).trimmed();
    return said.isEmpty() ? otherwise : said;
}

// Removes the note's files on a worker, the caller waiting without holding up its thread.
QCoro::Task<> removeNoteOffThread(QString gitDir)
{
    QFuture<void> removing = QtConcurrent::run(&removeNote, gitDir);
    co_await removing;
}

// An object as git writes it out at a path, its filters applied (line endings converted, a filter
// of the user's); nothing when git cannot tell.
QCoro::Task<std::optional<QByteArray>> writtenOutAt(QString folder, QByteArray id, QByteArray path)
{
    const QString name = QString::fromUtf8(path);
    // A name that is not UTF-8 cannot be said on git's command line: its object as it is kept.
    const QStringList blobArgs =
        name.toUtf8() == path
            ? QStringList{QStringLiteral("cat-file"), QStringLiteral("--filters"), QStringLiteral("--path=") + name,
                          QString::fromLatin1(id)}
            : QStringList{QStringLiteral("cat-file"), QStringLiteral("blob"), QString::fromLatin1(id)};
    const Git::RunResult blob = co_await GitSteps::run(folder, blobArgs);
    if (blob.code != 0 || blob.signal != 0)
        co_return std::nullopt;
    co_return blob.standardOutputBytes;
}

} // namespace

void CollabCheckpoint::setBookkeepingObserverForTesting(std::function<void(const char *)> observer)
{
    bookkeepingObserver() = std::move(observer);
}

QString CollabCheckpoint::leftText(const QList<QByteArray> &left, bool commitLeft)
{
    if (commitLeft)
        return QStringLiteral("nothing was put back after a step failed: the folder’s commit or staged changes "
                              "changed since, so all of it is left as it is — look at it, then deploy again");
    const QString what = FolderRules::shownPaths(left);
    return QStringLiteral("the folder was put back as it was before a step failed, except what changed since, which "
                          "is left as it is: ") +
           what + QStringLiteral(" — look at it, then deploy again");
}

QCoro::Task<CollabCheckpoint::Settled> CollabCheckpoint::settleEarlier(QString folder)
{
    // A note discarded just before is gone first: it is never taken for one left behind.
    co_await removalsDone(folder);
    const QString gitDir = FolderRules::gitDirectory(folder);
    // Looked for, read and (when unreadable) set aside on a worker: whatever is at the note's name
    // (a FIFO, a link) never holds up the caller's thread.
    struct Found
    {
        std::optional<CollabCheckpoint> note;
        bool present = false;
        std::optional<Settled> setAside; // an unreadable note, and what became of it
    };
    QFuture<Found> reading = QtConcurrent::run([folder, gitDir] {
        Found found;
        const QByteArray notePath = QFile::encodeName(gitDir + u'/' + noteName);
        struct stat info;
        found.present = ::lstat(notePath.constData(), &info) == 0;
        if (!found.present)
            return found;
        found.note = load(folder, gitDir);
        if (found.note)
            return found;
        // Never replayed, never in the way for good: set aside, and said this once.
        if (const std::optional<QString> aside = setAsideUnreadable(gitDir))
            found.setAside = Settled{true, {}, Texts::setAside(*aside)};
        else
            found.setAside = Settled{
                true, Texts::setAside(QFile::decodeName(notePath)) + QStringLiteral(" (it could not be moved)"), {}};
        return found;
    });
    Found found = co_await reading;
    if (!found.present)
        co_return Settled{};
    if (found.setAside)
        co_return *found.setAside;
    std::optional<CollabCheckpoint> &earlier = found.note;
    const Restored restored = co_await earlier->restore();
    if (restored.error)
        co_return Settled{true, restored.error, {}};
    if (!restored.left.isEmpty() || restored.commitLeft)
        co_return Settled{true, {}, leftText(restored.left, restored.commitLeft)};
    co_return Settled{true, {}, {}};
}

QCoro::Task<std::variant<CollabCheckpoint, QString>> CollabCheckpoint::begin(QString folder)
{
    // A note discarded before in the folder is gone first: its remover never meets this one's files.
    co_await removalsDone(folder);
    CollabCheckpoint checkpoint;
    checkpoint.m_folder = folder;
    checkpoint.m_gitDir = FolderRules::gitDirectory(folder);
    if (!QFileInfo(checkpoint.m_gitDir).isDir())
        co_return FolderRules::unreadableHistory();
    if (std::optional<QByteArray> fromFiles = headFromFiles(folder)) {
        checkpoint.m_head = *fromFiles;
    } else {
        const QStringList headArgs{QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("--quiet"),
                                   QStringLiteral("HEAD")};
        const Git::RunResult head = co_await Git::run(headArgs, folder);
        checkpoint.m_head = head.standardOutputBytes.trimmed();
        if (head.code != 0 || !FolderRules::isObjectId(checkpoint.m_head))
            co_return gitText(head, FolderRules::unreadableHistory());
    }
    QFuture<Begun> noting = QtConcurrent::run(&noteIndexAndMerge, checkpoint.m_gitDir, checkpoint.m_head);
    const Begun begun = co_await noting;
    if (begun.error) {
        co_await removeNoteOffThread(checkpoint.m_gitDir);
        co_return Texts::notNoted(*begun.error);
    }
    checkpoint.m_index = begun.index;
    checkpoint.m_mergeFiles = begun.mergeFiles;
    co_return checkpoint;
}

QCoro::Task<std::optional<QString>> CollabCheckpoint::notePaths(QList<QByteArray> paths,
                                                               QHash<QByteArray, QList<State>> accepted,
                                                               QSet<QByteArray> knownObjects)
{
    // Every look at the paths (any number of them) is made on a worker, each path once.
    QFuture<Survey> surveying = QtConcurrent::run(&survey, QFile::encodeName(m_folder), std::move(paths),
                                                  std::move(accepted), m_entries, std::move(knownObjects),
                                                  qsizetype(m_head.size()));
    Survey found = co_await surveying;
    releaseAside(std::move(surveying));
    if (!found.outside.isEmpty())
        co_return Texts::outsideFolder(found.outside);
    if (found.error)
        co_return Texts::notNoted(*found.error);

    // Each noted file's content must be among git's objects, where putting back finds it even after
    // the app stopped; most already are (they are the last commit's, and the caller may know them).
    // git reads a missing one from the file itself.
    if (!found.unknownIds.isEmpty()) {
        const QStringList checkArgs{QStringLiteral("cat-file"), QStringLiteral("--batch-check")};
        const Git::RunResult check =
            co_await Git::run(checkArgs, m_folder, std::nullopt, std::nullopt, found.unknownIds);
        if (check.code != 0)
            co_return Texts::notNoted(gitText(check, QStringLiteral("git could not look up the noted files")));
        QFuture<QList<Entry>> reading = QtConcurrent::run(&missingContents, found.entries, check.standardOutputBytes);
        const QList<Entry> missing = co_await reading;
        for (const Entry &entry : missing) {
            const QString path = QString::fromUtf8(entry.path);
            if (path.toUtf8() != entry.path || path.startsWith(u'-'))
                co_return Texts::notNoted(FolderRules::readablePath(entry.path));
            const QStringList writeArgs{QStringLiteral("--literal-pathspecs"), QStringLiteral("hash-object"),
                                        QStringLiteral("-w"), QStringLiteral("--no-filters"), QStringLiteral("--"),
                                        path};
            const Git::RunResult written = co_await Git::run(writeArgs, m_folder);
            if (written.code != 0 || written.standardOutputBytes.trimmed() != entry.noted.value)
                co_return Texts::notNoted(written.code != 0 ? gitText(written, path)
                                                            : FolderRules::readablePath(entry.path) +
                                                                  QStringLiteral(" changed while it was noted"));
        }
    }
    m_entries = std::move(found.entries);
    // What the survey held besides, as many as the paths, is freed off this thread.
    releaseAside(std::move(found));
    co_return co_await save();
}

QCoro::Task<std::optional<QString>> CollabCheckpoint::noteOwnState()
{
    const std::optional<QByteArray> head = co_await headOf(m_folder);
    if (!head)
        co_return QStringLiteral("git could not tell the folder’s commit");
    if (!head->isEmpty() && *head != m_head && !m_ownHeads.contains(*head))
        m_ownHeads << *head;
    QFuture<IndexSeen> seeing = QtConcurrent::run(&seeIndex, QFile::encodeName(m_gitDir) + "/index", m_head.size());
    const IndexSeen now = co_await seeing;
    if (!now.sum.isEmpty() && !m_ownIndexes.contains(now.sum))
        m_ownIndexes << now.sum;
    if (now.entries && !m_ownEntries.contains(*now.entries))
        m_ownEntries << *now.entries;
    co_return co_await save();
}

QCoro::Task<std::optional<QString>> CollabCheckpoint::save() const
{
    QFuture<std::optional<QString>> writing =
        QtConcurrent::run(&writeNote, m_gitDir,
                          Content{m_head, m_index, m_mergeFiles, m_entries, m_ownHeads, m_ownIndexes, m_ownEntries, m_merging,
                                  m_putBackMark, !m_puttingBack});
    const std::optional<QString> error = co_await writing;
    if (error)
        co_return Texts::notNoted(*error);
    co_return std::nullopt;
}

void CollabCheckpoint::noteMergeOfFetched()
{
    QFile fetched(m_gitDir + QStringLiteral("/FETCH_HEAD"));
    if (!fetched.open(QIODevice::ReadOnly))
        return;
    const QByteArray line = fetched.read(256);
    const QByteArray id = line.left(line.indexOf('\t'));
    if (FolderRules::isObjectId(id))
        m_merging = id;
}

QCoro::Task<CollabCheckpoint::Restored> CollabCheckpoint::restore(bool adoptCurrent)
{
    Restored restored;
    m_puttingBack = true;
    if (adoptCurrent && cutOffForTesting) {
        restored.error = QStringLiteral("cut off for testing");
        co_return restored;
    }
    const QByteArray root = QFile::encodeName(m_folder);
    const QByteArray gitDir = QFile::encodeName(m_gitDir);
    const qsizetype idLength = m_head.size();
    for (const Entry &entry : std::as_const(m_entries)) {
        if (!FolderRules::isInsideFolder(entry.path)) {
            restored.error = Texts::outsideFolder(entry.path);
            co_return restored;
        }
    }

    // What a put-back cut short left goes back as it stood; right after the step failed, what it left
    // at each path is noted first, so that a put-back that cannot finish now knows it later.
    QFuture<QList<Entry>> preparing =
        QtConcurrent::run(&prepareToPutBack, m_folder, m_gitDir, m_entries, adoptCurrent, idLength);
    // The entries as noted before are many for a large merge: freed off this thread, as is what
    // the put-back reads of them below (see ReleaseAside).
    QList<Entry> prepared = co_await preparing;
    // A future keeps its own copy of what it returned: it goes with it.
    releaseAside(std::move(preparing));
    releaseAside(std::exchange(m_entries, std::move(prepared)));

    // The commit, the index and the merge files go back all together or not at all: only while
    // each is as the folder had it or as a step of the operation left it.
    const std::optional<QByteArray> head = co_await headOf(m_folder);
    if (!head) {
        restored.error = QStringLiteral("git could not tell the folder’s commit");
        co_return restored;
    }
    const QByteArray index = gitDir + "/index";
    QFuture<IndexSeen> seeing = QtConcurrent::run(&seeIndex, index, idLength);
    const IndexSeen now = co_await seeing;
    const QByteArray &sum = now.sum;
    const auto noteOwnIndex = [this, &now] {
        if (!now.sum.isEmpty() && !m_ownIndexes.contains(now.sum))
            m_ownIndexes << now.sum;
        if (now.entries && !m_ownEntries.contains(*now.entries))
            m_ownEntries << *now.entries;
    };
    if (adoptCurrent) {
        // Whatever the failed step did to the commit and the index is the operation's own: it
        // holds the folder.
        if (!head->isEmpty() && !m_ownHeads.contains(*head))
            m_ownHeads << *head;
        noteOwnIndex();
    }
    // A merge of the noted commit that the step committed before it was cut off (in a hook, say)
    // is the step's own too: its parents are the operation's commit and the commit merged.
    if (!m_merging.isEmpty() && !head->isEmpty() && *head != m_head && !m_ownHeads.contains(*head)) {
        bool own = *head == m_merging;
        if (!own) {
            const QStringList commitArgs{QStringLiteral("cat-file"), QStringLiteral("commit"),
                                         QString::fromLatin1(*head)};
            const Git::RunResult commit = co_await GitSteps::run(m_folder, commitArgs);
            QList<QByteArray> parents;
            for (const QByteArray &line : commit.standardOutputBytes.split('\n')) {
                if (line.isEmpty())
                    break; // the message begins
                if (line.startsWith("parent "))
                    parents << line.mid(7);
            }
            own = commit.code == 0 && parents.size() == 2 && parents.at(1) == m_merging &&
                  (parents.at(0) == m_head || m_ownHeads.contains(parents.at(0)));
        }
        if (own) {
            m_ownHeads << *head;
            // The index the merge wrote for it, when it holds just that commit.
            const QStringList sameArgs{QStringLiteral("diff-index"), QStringLiteral("--cached"),
                                       QStringLiteral("--quiet"), QString::fromLatin1(*head), QStringLiteral("--")};
            const Git::RunResult same = co_await GitSteps::run(m_folder, sameArgs);
            if (same.code == 0 && same.signal == 0)
                noteOwnIndex();
        }
    }
    if (adoptCurrent) {
        if (const auto error = co_await save()) {
            restored.error = error;
            co_return restored;
        }
    }
    // The index is judged by what it records: git rewrites it with the same entries (a merge before
    // its checkout, another program's status after a file was touched), and that changes nothing the
    // user could have staged. Its checksum tells it at once where it is the very index noted.
    // The noted copy is as large as the index: read on a worker too.
    QFuture<QByteArray> summing =
        QtConcurrent::run(&indexChecksum, gitDir + '/' + QFile::encodeName(indexCopyName), idLength);
    const QByteArray notedSum = co_await summing;
    bool indexAsNoted = m_index ? !sum.isEmpty() && sum == notedSum : sum.isEmpty();
    if (!indexAsNoted && now.entries) {
        std::optional<QByteArray> noted = entriesOfListing({});
        if (m_index) {
            QFuture<std::optional<QByteArray>> reading =
                QtConcurrent::run(&indexEntries, gitDir + '/' + QFile::encodeName(indexCopyName), idLength);
            noted = co_await reading;
        }
        indexAsNoted = noted && *noted == *now.entries;
    }
    const bool headOurs = *head == m_head || m_ownHeads.contains(*head);
    const bool indexOurs = indexAsNoted || (!sum.isEmpty() && m_ownIndexes.contains(sum)) ||
                           (now.entries && m_ownEntries.contains(*now.entries));
    // A folder whose commit or index changed since is the user's as it stands: nothing is put back,
    // files included, which that commit or index may hold.
    if (!headOurs || !indexOurs) {
        restored.commitLeft = true;
        co_await removeNoteOffThread(m_gitDir);
        co_return restored;
    }

    // Files the merge wrote with its conflict markers, told from the user's by both their sides.
    QHash<QByteArray, QByteArray> mergeWritten;
    QList<MergeCandidate> candidates;
    if (!m_merging.isEmpty()) {
        QFuture<QList<MergeCandidate>> finding =
            QtConcurrent::run(&mergeCandidates, m_folder, m_entries, m_merging, idLength);
        candidates = co_await finding;
        releaseAside(std::move(finding));
    }
    // Files a step was writing when it was cut short, where nothing was seen of what it left.
    QFuture<UnfinishedFound> looking = QtConcurrent::run(&unfinishedWrites, m_folder, m_entries, idLength);
    UnfinishedFound unfinished = co_await looking;
    releaseAside(std::move(looking));
    const auto unfinishedGone = qScopeGuard([&unfinished] { releaseAside(std::move(unfinished)); });

    // A file holding neither what was noted nor, byte for byte, a version a step writes there may
    // hold that version as git writes it out: with its line endings converted (a text attribute),
    // or through a filter of the user's. git says what it would stage of each such file, as it
    // would to commit it: where that is a version the step writes, the file is the step's whole.
    // A file git converts is told from a beginning of a version only by that version as git writes
    // it out, whatever its size.
    QSet<QByteArray> converted;
    if (!unfinished.toCompare.isEmpty()) {
        QByteArray paths;
        for (const Unfinished &file : unfinished.toCompare)
            paths += stdinPath(file.path) + '\n';
        // Never refused for line endings that would not come back the same: only compared.
        const QStringList hashArgs{QStringLiteral("-c"), QStringLiteral("core.safecrlf=false"),
                                   QStringLiteral("hash-object"), QStringLiteral("--stdin-paths")};
        const Git::RunResult hashed = co_await Git::run(hashArgs, m_folder, std::nullopt, std::nullopt, paths);
        const QList<QByteArray> ids = hashed.standardOutputBytes.split('\n');
        if (hashed.code == 0 && hashed.signal == 0 && ids.size() > unfinished.toCompare.size()) {
            for (qsizetype i = 0; i < unfinished.toCompare.size(); ++i) {
                const Unfinished &file = unfinished.toCompare.at(i);
                const QByteArray &staged = ids.at(i);
                if (staged == file.id)
                    continue;
                converted.insert(file.path);
                if (std::any_of(file.states.begin(), file.states.end(), [&](const State &state) {
                        return state.value == staged && (state.kind == Kind::executable) == file.executable;
                    }))
                    mergeWritten.insert(file.path, file.identity);
            }
        }
    }

    // What git writes out of an object for a path, its filters applied: each asked once.
    QHash<QByteArray, QByteArray> writtenOut; // "<id> <path>" → content

    if (!candidates.isEmpty()) {
        // What was noted is kept as it was read; the team's versions as git writes them out there.
        QHash<QByteArray, QByteArray> blobs;
        QList<MergeCandidate> asked;
        for (MergeCandidate candidate : std::as_const(candidates)) {
            if (mergeWritten.contains(candidate.path))
                continue;
            if (!blobs.contains(candidate.ours)) {
                const QStringList blobArgs{QStringLiteral("cat-file"), QStringLiteral("blob"),
                                           QString::fromLatin1(candidate.ours)};
                const Git::RunResult blob = co_await GitSteps::run(m_folder, blobArgs);
                if (blob.code == 0)
                    blobs.insert(candidate.ours, blob.standardOutputBytes);
            }
            for (QByteArray &id : candidate.theirs) {
                const QByteArray key = id + ' ' + candidate.path;
                if (!writtenOut.contains(key)) {
                    const std::optional<QByteArray> content = co_await writtenOutAt(m_folder, id, candidate.path);
                    if (content)
                        writtenOut.insert(key, *content);
                }
                if (writtenOut.contains(key)) {
                    blobs.insert(key, writtenOut.value(key));
                    id = key;
                }
            }
            asked << candidate;
        }
        if (!asked.isEmpty()) {
            QFuture<QHash<QByteArray, QByteArray>> comparing = QtConcurrent::run(&mergeWrittenOf, asked, blobs);
            const QHash<QByteArray, QByteArray> written = co_await comparing;
            for (auto it = written.cbegin(); it != written.cend(); ++it)
                mergeWritten.insert(it.key(), it.value());
        }
    }

    {
        for (auto it = unfinished.own.cbegin(); it != unfinished.own.cend(); ++it) {
            if (!mergeWritten.contains(it.key()))
                mergeWritten.insert(it.key(), it.value());
        }
        // Only versions longer than what is there can begin with it: git tells their sizes first,
        // as it keeps them, which is as it writes them out but for a file it converts.
        QByteArray asked;
        QSet<QByteArray> askedIds;
        for (const Unfinished &file : unfinished.toCompare) {
            if (mergeWritten.contains(file.path) || converted.contains(file.path))
                continue;
            for (const QByteArray &id : file.versions) {
                if (!askedIds.contains(id)) {
                    askedIds.insert(id);
                    asked += id + '\n';
                }
            }
        }
        QHash<QByteArray, qint64> sizes;
        if (!asked.isEmpty()) {
            const QStringList sizeArgs{QStringLiteral("cat-file"), QStringLiteral("--batch-check")};
            const Git::RunResult sized = co_await Git::run(sizeArgs, m_folder, std::nullopt, std::nullopt, asked);
            if (sized.code == 0) {
                for (const QByteArray &line : sized.standardOutputBytes.split('\n')) {
                    const QList<QByteArray> fields = line.split(' ');
                    if (fields.size() == 3 && fields.at(1) == "blob")
                        sizes.insert(fields.at(0), fields.at(2).toLongLong());
                }
            }
        }
        QHash<QByteArray, QByteArray> versions;
        for (const Unfinished &file : unfinished.toCompare) {
            const bool throughFilters = converted.contains(file.path);
            for (const QByteArray &id : file.versions) {
                if (mergeWritten.contains(file.path) || (!throughFilters && sizes.value(id) <= file.size))
                    continue;
                // A converted file is compared with what git writes out there; any other with the
                // object as kept, which is that.
                const QByteArray key = throughFilters ? id + ' ' + file.path : id;
                if (!versions.contains(key)) {
                    std::optional<QByteArray> content;
                    if (throughFilters) {
                        content = co_await writtenOutAt(m_folder, id, file.path);
                    } else {
                        const QStringList blobArgs{QStringLiteral("cat-file"), QStringLiteral("blob"),
                                                   QString::fromLatin1(id)};
                        const Git::RunResult blob = co_await GitSteps::run(m_folder, blobArgs);
                        if (blob.code == 0)
                            content = blob.standardOutputBytes;
                    }
                    if (!content)
                        continue;
                    versions.insert(key, *content);
                }
                QFuture<bool> comparing =
                    QtConcurrent::run(&beginsLike, joined(root, file.path), file.identity, versions.value(key));
                if (co_await comparing)
                    mergeWritten.insert(file.path, file.identity);
            }
        }
    }

    // The files: each only where it is still as a step left it. Decided and unpacked before anything
    // changes, so that a git that cannot read an object changes nothing.
    QFuture<Plan> planning = QtConcurrent::run(&planPutBack, m_folder, m_entries, idLength, mergeWritten);
    Plan plan = co_await planning;
    releaseAside(std::move(planning));
    const auto planGone = qScopeGuard([&plan] { releaseAside(std::move(plan)); });

    // Nothing to put back at all (the step failed before it changed anything): the note goes.
    if (plan.remove.isEmpty() && *head == m_head && (m_index ? sum == notedSum : sum.isEmpty())) {
        QFuture<bool> comparing = QtConcurrent::run([gitDir, noted = m_mergeFiles] {
            // A step that stopped before it changed anything may have named the commit it started from.
            return mergeFilesAsNoted(gitDir, noted) && !putBackOrigHead(gitDir, noted);
        });
        if (co_await comparing) {
            co_await removeNoteOffThread(m_gitDir);
            co_return restored;
        }
    }

    // From here on the put-back writes: the room kept for it is given up first, so that on a disk the
    // step filled, what it writes has that room.
    {
        QFuture<void> freeing = QtConcurrent::run(&giveUpRoom, m_gitDir);
        co_await freeing;
    }

    // git writes each noted file's content itself, a chunk at a time, into a folder of the put-back's
    // own beside the note, where nothing of it is ever taken for the user's.
    const QString unpackFolder = m_gitDir + QStringLiteral("/orrinvale-putback");
    const QByteArray unpackRoot = QFile::encodeName(unpackFolder);
    const QList<QByteArray> &files = plan.files;
    if (!files.isEmpty()) {
        // A folder of its own, made here and now (a put-back cut short left none: it was cleared).
        if (::mkdir(unpackRoot.constData(), 0700) != 0) {
            restored.error = unpackFolder + QStringLiteral(": ") + reasonOf(errno);
            co_return restored;
        }
        // All contents from one git run, as a checkout writes them; each path gets a file of its own,
        // a content noted at two paths included.
        const auto unpacker = std::make_shared<Unpacker>(unpackRoot, files.size());
        const QStringList unpackArgs{QStringLiteral("cat-file"), QStringLiteral("--batch")};
        // Named, not a temporary of the awaited call: g++ 12 destroys such temporaries twice.
        std::function<void(const QByteArray &)> receiver = [unpacker](const QByteArray &piece) {
            unpacker->take(piece);
        };
        const Git::RunResult unpack = co_await Git::runStreaming(unpackArgs, m_folder, plan.ids, std::move(receiver));
        if (unpack.code != 0 || unpack.signal != 0 || !unpacker->whole()) {
            QDir(unpackFolder).removeRecursively();
            const QString path = QString::fromUtf8(files.value(std::min(unpacker->done(), files.size() - 1)));
            restored.error = path + QStringLiteral(": ") +
                             (unpack.code != 0 || unpack.signal != 0
                                  ? gitText(unpack, QStringLiteral("its content is gone"))
                                  : unpacker->error().value_or(QStringLiteral("its content is gone")));
            co_return restored;
        }
    }

    // From here on the put-back changes the folder: the lock it takes carries its mark, and each path
    // it begins to change is recorded as it goes (see Progress), so that a run of it cut short is
    // finished by the next one, and a path it never got to stays as whoever changes it next leaves it.
    if (m_putBackMark.isEmpty())
        m_putBackMark = "orrinvale put-back " + QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + ' ' +
                        QByteArray::number(qint64(::getpid())) + '\n';
    if (const auto error = co_await save()) {
        QDir(unpackFolder).removeRecursively();
        restored.error = error;
        co_return restored;
    }

    // Whole or not at all: the index is taken and the branch moved back (git takes its own locks for
    // that, and a lock in the way stops it) before any file changes.
    QFuture<std::optional<QString>> locking = QtConcurrent::run(&lockIndex, gitDir, m_putBackMark);
    if (std::optional<QString> error = co_await locking) {
        QDir(unpackFolder).removeRecursively();
        restored.error = error;
        co_return restored;
    }
    if (*head != m_head) {
        // Moved back only from the commit a step made: one made meanwhile stays.
        const QStringList moveArgs{QStringLiteral("update-ref"),
                                   QStringLiteral("-m"),
                                   QStringLiteral("put back after a failed step"),
                                   QStringLiteral("HEAD"),
                                   QString::fromLatin1(m_head),
                                   QString::fromLatin1(*head)};
        const Git::RunResult move = co_await GitSteps::run(m_folder, moveArgs);
        if (move.code != 0) {
            unlockIndex(gitDir);
            QDir(unpackFolder).removeRecursively();
            restored.error = QStringLiteral("moving the branch back: ") +
                             GitSteps::lockInTheWay(move).value_or(
                                 gitText(move, QStringLiteral("git could not move the branch back")));
            co_return restored;
        }
    }
    QFuture<Carried> carrying = QtConcurrent::run(&carryOut, m_folder, m_gitDir, plan, unpackRoot);
    const Carried carried = co_await carrying;
    if (carried.stopped) {
        restored.error = QStringLiteral("stopped for testing");
        co_return restored;
    }
    if (carried.error) {
        unlockIndex(gitDir);
        QDir(unpackFolder).removeRecursively();
        restored.error = carried.error;
        co_return restored;
    }
    restored.left = plan.left + carried.left;
    std::sort(restored.left.begin(), restored.left.end());
    restored.left.erase(std::unique(restored.left.begin(), restored.left.end()), restored.left.end());

    QFuture<std::optional<QString>> indexing = QtConcurrent::run(&putBackIndex, gitDir, m_index);
    if (std::optional<QString> error = co_await indexing) {
        restored.error = error;
        co_return restored;
    }
    QFuture<std::optional<QString>> merging = QtConcurrent::run([gitDir, noted = m_mergeFiles] {
        std::optional<QString> error = putBackMergeFiles(gitDir, noted);
        return error ? error : putBackOrigHead(gitDir, noted);
    });
    if (std::optional<QString> error = co_await merging) {
        restored.error = error;
        co_return restored;
    }
    QDir(unpackFolder).removeRecursively();
    co_await removeNoteOffThread(m_gitDir);
    // The note is forgotten: nothing reads its entries again.
    releaseAside(std::move(m_entries));
    m_entries.clear();
    restored.putBack = true;
    co_return restored;
}

void CollabCheckpoint::setRemovingHookForTesting(std::function<bool(const QByteArray &, bool)> hook)
{
    removingHook = std::move(hook);
}

void CollabCheckpoint::setCutOffForTesting(bool cutOff)
{
    cutOffForTesting = cutOff;
}

QCoro::Task<> CollabCheckpoint::discard()
{
    // Nothing reads the entries after this; for a large merge they are many.
    releaseAside(std::move(m_entries));
    m_entries.clear();
    // Registered before it runs: whatever begins in the folder next waits for it, even when this
    // task is gone before it ends (the app quitting).
    static quint64 numbered = 0;
    const QString key = removalKey(m_gitDir);
    const quint64 number = ++numbered;
    QFuture<void> earlier = removals().value(key).done;
    QFuture<void> removing = QtConcurrent::run([gitDir = m_gitDir, earlier]() mutable {
        earlier.waitForFinished();
        removeNote(gitDir);
    });
    removals().insert(key, Removal{number, removing});
    co_await removalsDone(m_folder);
}

QCoro::Task<> CollabCheckpoint::removalsDone(QString folder)
{
    const QString key = removalKey(FolderRules::gitDirectory(folder));
    while (removals().contains(key)) {
        const Removal removal = removals().value(key);
        QFuture<void> done = removal.done;
        co_await done;
        if (removals().value(key).number == removal.number)
            removals().remove(key);
    }
}

void CollabCheckpoint::setLinkRefusedForTesting(bool refused)
{
    linkRefusedForTesting = refused;
}

std::optional<CollabCheckpoint> CollabCheckpoint::load(const QString &folder, const QString &gitDir)
{
    std::optional<Content> note = readNote(gitDir);
    if (!note)
        return std::nullopt;
    CollabCheckpoint checkpoint;
    checkpoint.m_folder = folder;
    checkpoint.m_gitDir = gitDir;
    checkpoint.m_head = note->head;
    checkpoint.m_index = note->index;
    checkpoint.m_mergeFiles = note->mergeFiles;
    checkpoint.m_entries = note->entries;
    checkpoint.m_ownHeads = note->ownHeads;
    checkpoint.m_ownIndexes = note->ownIndexes;
    checkpoint.m_ownEntries = note->ownEntries;
    checkpoint.m_merging = note->merging;
    checkpoint.m_putBackMark = note->putBackMark;
    return checkpoint;
}
