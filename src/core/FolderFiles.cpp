#include "FolderFiles.h"

#include "CopyRecord.h"

#include <QRandomGenerator>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace FolderFiles {

void Fd::reset()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

namespace {

// A part of a path that would not name an entry under its folder.
bool leavesFolder(const QByteArray &part)
{
    return part.isEmpty() || part == "." || part == "..";
}

Walk stopped(Stop stop, const QByteArray &entry, int error)
{
    Walk walk;
    walk.stop = stop;
    walk.entry = entry;
    walk.error = error;
    return walk;
}

// Everything `in` holds, written to `out`; on failure errno says why.
bool copyBytes(int in, int out)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t written = ::write(out, buffer + done, size_t(n - done));
            if (written < 0 && errno != EINTR)
                return false;
            if (written > 0)
                done += written;
        }
    }
}

// Copies a regular file's bytes and permissions to `name` in the open folder, where nothing is; on
// failure errno says why and nothing is left there.
bool copyFile(const QByteArray &from, int folder, const QByteArray &name)
{
    const Fd in(::open(from.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!in.valid())
        return false;
    struct stat info;
    if (::fstat(in.get(), &info) != 0)
        return false;
    const int out = ::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0)
        return false;
    bool copied = copyBytes(in.get(), out) && ::fchmod(out, info.st_mode & 0777) == 0;
    int error = errno;
    if (::close(out) != 0 && copied) {
        copied = false;
        error = errno;
    }
    if (!copied)
        ::unlinkat(folder, name.constData(), 0);
    errno = error;
    return copied;
}

// A hidden name that nothing in the folder has yet. Hidden, so that one left by a crash is never
// deployed or published.
QByteArray freshName(int folder)
{
    for (;;) {
        const QByteArray name = ".ov-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        struct stat info;
        if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
            return name;
    }
}

} // namespace

Walk walkToFolderOf(int top, const QByteArray &relative, QList<QByteArray> *made)
{
    for (const QByteArray &part : relative.split('/')) {
        if (leavesFolder(part))
            return stopped(Stop::outside, relative, 0);
    }
    Walk walk;
    walk.folder = Fd(::fcntl(top, F_DUPFD_CLOEXEC, 0));
    if (!walk.folder.valid())
        return stopped(Stop::failed, {}, errno);
    for (qsizetype start = 0, slash; (slash = relative.indexOf('/', start)) >= 0; start = slash + 1) {
        const QByteArray name = relative.mid(start, slash - start);
        const QByteArray entry = relative.left(slash);
        const int parent = walk.folder.get();
        if (made) {
            if (::mkdirat(parent, name.constData(), 0777) == 0)
                made->append(entry);
            else if (errno != EEXIST)
                return stopped(Stop::failed, entry, errno);
        }
        struct stat info;
        if (::fstatat(parent, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return stopped(errno == ENOENT ? Stop::missing : Stop::failed, entry, errno);
        if (S_ISLNK(info.st_mode))
            return stopped(Stop::link, entry, 0);
        if (!S_ISDIR(info.st_mode))
            return stopped(Stop::notFolder, entry, 0);
        Fd next(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            // Changed since it was looked at: whatever is there now is not entered.
            const int error = errno;
            return stopped(error == ELOOP     ? Stop::link
                           : error == ENOTDIR ? Stop::notFolder
                                              : Stop::failed,
                           entry, error);
        }
        walk.folder = std::move(next);
    }
    return walk;
}

Problem problemOf(const Walk &walk)
{
    // A folder that was there, or was just made, and is gone by the next step: a failure to say.
    return {walk.stop == Stop::missing ? Stop::failed : walk.stop, walk.entry, walk.error};
}

QByteArray fileName(const QByteArray &relative)
{
    return relative.mid(relative.lastIndexOf('/') + 1);
}

bool isStagingName(const QByteArray &name)
{
    if (!name.startsWith(".ov-") || name.size() < 5 || name.size() > 4 + 16)
        return false;
    for (const char c : name.mid(4)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

bool sameBytes(int a, int b)
{
    char left[65536];
    char right[sizeof left];
    for (;;) {
        ssize_t n = ::read(a, left, sizeof left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        for (ssize_t got = 0; got < n;) {
            const ssize_t m = ::read(b, right + got, size_t(n - got));
            if (m < 0 && errno == EINTR)
                continue;
            if (m <= 0)
                return false;
            got += m;
        }
        if (n == 0) {
            char extra;
            ssize_t m;
            do
                m = ::read(b, &extra, 1);
            while (m < 0 && errno == EINTR);
            return m == 0;
        }
        if (std::memcmp(left, right, size_t(n)) != 0)
            return false;
    }
}

// What stands at `name` in the open folder, as far as an edit would change it: "-" for nothing.
QByteArray identityAt(int folder, const QByteArray &name)
{
    struct stat info;
    if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? QByteArrayLiteral("-") : QByteArray();
    return QByteArray::number(quint64(info.st_dev)) + ':' + QByteArray::number(quint64(info.st_ino)) + ':' +
           QByteArray::number(quint64(info.st_mode)) + ':' + QByteArray::number(qint64(info.st_size)) + ':' +
           QByteArray::number(qint64(info.st_mtim.tv_sec)) + '.' + QByteArray::number(qint64(info.st_mtim.tv_nsec)) +
           ':' + QByteArray::number(qint64(info.st_ctim.tv_sec)) + '.' +
           QByteArray::number(qint64(info.st_ctim.tv_nsec));
}

// What stands at `name`, as the copy wrote it and as long as nothing changes it: a rename into place
// keeps all of this (not the change time), while an edit or a file written over it does not.
QByteArray writtenIdentityAt(int folder, const QByteArray &name)
{
    struct stat info;
    if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
        return {};
    return QByteArray::number(quint64(info.st_dev)) + ':' + QByteArray::number(quint64(info.st_ino)) + ':' +
           QByteArray::number(quint64(info.st_mode)) + ':' + QByteArray::number(qint64(info.st_size)) + ':' +
           QByteArray::number(qint64(info.st_mtim.tv_sec)) + '.' + QByteArray::number(qint64(info.st_mtim.tv_nsec));
}

bool isRegularAt(int folder, const QByteArray &name)
{
    struct stat info;
    return ::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

// A path the copy may have written: plainly under the top, and nowhere git keeps for itself.
bool isPlainPath(const QByteArray &relative)
{
    if (relative.isEmpty())
        return false;
    for (const QByteArray &part : relative.split('/')) {
        if (leavesFolder(part) || part.toLower() == ".git")
            return false;
    }
    return true;
}

bool writeAll(int fd, const QByteArray &data)
{
    for (qsizetype done = 0; done < data.size();) {
        const ssize_t written = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (written < 0 && errno != EINTR)
            return false;
        if (written > 0)
            done += written;
    }
    return true;
}

namespace {

std::mutex cutShortLock;
StagedCopy::CutShort cutShortNext;

// Moves `from` to `to` in the open folder, never over something standing there.
bool renameFresh(int folder, const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(folder, from.constData(), folder, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system that cannot promise it: the name was free when it was chosen.
    struct stat info;
    if (::fstatat(folder, to.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(folder, from.constData(), folder, to.constData()) == 0;
}

// The folders on the way to `relative` that are not there yet, from the top down, each once.
std::optional<Problem> foldersToMake(int top, const QByteArray &relative, QList<QByteArray> &made,
                                     QSet<QByteArray> &noted)
{
    const Walk walk = walkToFolderOf(top, relative);
    if (walk.stop == Stop::none)
        return std::nullopt;
    if (walk.stop != Stop::missing)
        return problemOf(walk);
    for (qsizetype slash = walk.entry.size(); slash >= 0; slash = relative.indexOf('/', slash + 1)) {
        const QByteArray folder = relative.left(slash);
        if (!noted.contains(folder)) {
            noted.insert(folder);
            made.append(folder);
        }
    }
    return std::nullopt;
}

} // namespace

StagedCopy::StagedCopy(int top) : m_top(::fcntl(top, F_DUPFD_CLOEXEC, 0))
{}

StagedCopy::StagedCopy(int top, int journalFolder, const QByteArray &journalName)
    : m_top(::fcntl(top, F_DUPFD_CLOEXEC, 0)), m_journalFolder(::fcntl(journalFolder, F_DUPFD_CLOEXEC, 0)),
      m_journalName(journalName)
{}

StagedCopy::~StagedCopy()
{
    undo();
}

void StagedCopy::cutShortForTesting(CutShort where)
{
    const std::lock_guard lock(cutShortLock);
    cutShortNext = where;
}

std::optional<Problem> StagedCopy::begin(const QList<QByteArray> &relatives)
{
    if (!m_top.valid() || !m_journalFolder.valid() || !m_entries.isEmpty())
        return Problem{Stop::failed, {}, EBADF, !m_journalFolder.valid()};
    // Names chosen now, so that the journal knows each before anything is written under it. Hidden,
    // so that one left anyway is never deployed or published.
    QList<Journal::File> files;
    QSet<QByteArray> taken;
    const auto fresh = [&taken] {
        for (;;) {
            const QByteArray name = ".ov-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
            if (!taken.contains(name)) {
                taken.insert(name);
                return name;
            }
        }
    };
    QSet<QByteArray> noted;
    for (const QByteArray &relative : relatives) {
        if (const auto problem = foldersToMake(m_top.get(), relative, m_made, noted)) {
            m_made.clear();
            return problem;
        }
        Entry entry;
        entry.relative = relative;
        entry.staged = fresh();
        entry.aside = fresh();
        m_entries.append(entry);
        files.append({entry.relative, entry.staged, entry.aside, {}, {}});
    }
    if (const auto problem =
            storeJournal(m_journalFolder.get(), m_journalName, journalText(phaseStaging, m_made, files))) {
        m_entries.clear();
        m_made.clear();
        return problem;
    }
    m_journaled = true;
    return std::nullopt;
}

std::optional<Problem> StagedCopy::writeJournal(const QByteArray &phase)
{
    QList<Journal::File> files;
    files.reserve(m_entries.size());
    for (const Entry &entry : std::as_const(m_entries))
        files.append({entry.relative, entry.staged, entry.aside, entry.before, entry.wrote});
    return storeJournal(m_journalFolder.get(), m_journalName, journalText(phase, m_made, files));
}

void StagedCopy::dropJournal()
{
    if (!m_journaled)
        return;
    // What the folder holds now is on disk before the journal that could settle it goes.
    ::syncfs(m_top.get());
    // A journal that cannot be removed settles the folder again, to the same end, at the next start.
    removeJournal(m_journalFolder.get(), m_journalName);
    m_journaled = false;
}

std::optional<Problem> StagedCopy::stage(const QByteArray &from, const QByteArray &relative)
{
    if (!m_top.valid() || m_abandoned)
        return Problem{Stop::failed, relative, EBADF};
    const bool journal = m_journalFolder.valid();
    if (journal && (m_staged >= m_entries.size() || m_entries.at(m_staged).relative != relative))
        return Problem{Stop::failed, relative, EINVAL}; // not what the journal names
    // With a journal, the folders to make were noted when it began.
    QList<QByteArray> madeNow;
    const Walk walk = walkToFolderOf(m_top.get(), relative, journal ? &madeNow : &m_made);
    if (walk.stop != Stop::none)
        return problemOf(walk);
    const int folder = walk.folder.get();
    const QByteArray name = fileName(relative);
    struct stat existing;
    if (::fstatat(folder, name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(existing.st_mode))
            return Problem{Stop::link, relative, 0};
        // A folder in the way is never removed to make room.
        if (S_ISDIR(existing.st_mode))
            return Problem{Stop::folderInTheWay, relative, 0};
    } else if (errno != ENOENT) {
        return Problem{Stop::failed, relative, errno};
    }
    if (journal) {
        Entry &entry = m_entries[m_staged];
        bool cut = false;
        {
            const std::lock_guard lock(cutShortLock);
            if (cutShortNext.staged == m_staged) {
                cutShortNext = {};
                cut = true;
            }
        }
        if (cut) {
            // Killed while writing this one: half of it is there.
            const Fd in(::open(from.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
            const Fd out(::openat(folder, entry.staged.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            char buffer[4096];
            const ssize_t n = in.valid() ? ::read(in.get(), buffer, sizeof buffer) : 0;
            if (out.valid() && n > 1)
                writeAll(out.get(), QByteArray(buffer, n / 2));
            m_abandoned = true;
            return Problem{Stop::failed, relative, EINTR};
        }
        if (!copyFile(from, folder, entry.staged))
            return Problem{Stop::failed, relative, errno};
        entry.written = true;
        ++m_staged;
        return std::nullopt;
    }
    for (;;) {
        const QByteArray staged = freshName(folder);
        if (copyFile(from, folder, staged)) {
            Entry entry;
            entry.relative = relative;
            entry.staged = staged;
            entry.written = true;
            m_entries.append(entry);
            return std::nullopt;
        }
        if (errno != EEXIST) // else taken since it was looked at: another name
            return Problem{Stop::failed, relative, errno};
    }
}

std::optional<Problem> StagedCopy::failing(Problem problem)
{
    // A copy cut short from here on is undone, not finished.
    if (m_journaled)
        writeJournal(phaseUndoing);
    undo();
    return problem;
}

std::optional<Problem> StagedCopy::commit()
{
    if (m_abandoned)
        return Problem{Stop::failed, {}, EBADF};
    qsizetype cutAfter = -1;
    {
        const std::lock_guard lock(cutShortLock);
        if (m_journaled && cutShortNext.renamed >= 0) {
            cutAfter = cutShortNext.renamed;
            cutShortNext = {};
        }
    }
    if (m_journaled) {
        if (m_staged != m_entries.size())
            return failing({Stop::failed, {}, EINVAL});
        // Every file written is on disk before the journal says that the renames begin, and what
        // stands at each target then is noted: whatever changes it later is not the copy's.
        if (::syncfs(m_top.get()) != 0)
            return failing({Stop::failed, {}, errno});
        for (Entry &entry : m_entries) {
            const Walk walk = walkToFolderOf(m_top.get(), entry.relative);
            if (walk.stop != Stop::none)
                return failing(problemOf(walk));
            entry.before = identityAt(walk.folder.get(), fileName(entry.relative));
            if (entry.before.isEmpty())
                return failing({Stop::failed, entry.relative, errno});
            entry.wrote = writtenIdentityAt(walk.folder.get(), entry.staged);
            if (entry.wrote.isEmpty())
                return failing({Stop::failed, entry.relative, errno});
        }
        if (const auto problem = writeJournal(phaseRenaming))
            return failing(*problem);
    }
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        Entry &entry = m_entries[i];
        const Walk walk = walkToFolderOf(m_top.get(), entry.relative);
        if (walk.stop != Stop::none)
            return failing(problemOf(walk));
        const int folder = walk.folder.get();
        const QByteArray name = fileName(entry.relative);
        struct stat existing;
        if (::fstatat(folder, name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(existing.st_mode))
                return failing({Stop::link, entry.relative, 0});
            if (S_ISDIR(existing.st_mode))
                return failing({Stop::folderInTheWay, entry.relative, 0});
            if (entry.aside.isEmpty())
                entry.aside = freshName(folder);
            if (!renameFresh(folder, name, entry.aside))
                return failing({Stop::failed, entry.relative, errno});
            entry.movedAside = true;
        } else if (errno != ENOENT) {
            return failing({Stop::failed, entry.relative, errno});
        }
        if (i == cutAfter) {
            m_abandoned = true; // killed between this file's two renames
            return Problem{Stop::failed, entry.relative, EINTR};
        }
        if (::renameat(folder, entry.staged.constData(), folder, name.constData()) != 0)
            return failing({Stop::failed, entry.relative, errno});
        entry.inPlace = true;
    }
    if (cutAfter >= m_entries.size()) {
        m_abandoned = true; // killed once every file was in place
        return Problem{Stop::failed, {}, EINTR};
    }
    for (const Entry &entry : std::as_const(m_entries)) {
        if (!entry.movedAside)
            continue;
        const Walk walk = walkToFolderOf(m_top.get(), entry.relative);
        if (walk.stop == Stop::none)
            ::unlinkat(walk.folder.get(), entry.aside.constData(), 0);
    }
    m_entries.clear();
    m_made.clear();
    dropJournal();
    return std::nullopt;
}

void StagedCopy::undo()
{
    if (m_abandoned)
        return;
    // Last first: a file put back never stands in the way of one before it.
    for (auto it = m_entries.crbegin(); it != m_entries.crend(); ++it) {
        const Walk walk = walkToFolderOf(m_top.get(), it->relative);
        if (walk.stop != Stop::none)
            continue; // no longer reached the way it was written: nothing there is touched
        const int folder = walk.folder.get();
        const QByteArray name = fileName(it->relative);
        if (!it->inPlace)
            ::unlinkat(folder, it->staged.constData(), 0);
        else if (!it->movedAside)
            ::unlinkat(folder, name.constData(), 0);
        // Over the new file, or where it never arrived.
        if (it->movedAside)
            ::renameat(folder, it->aside.constData(), folder, name.constData());
    }
    m_entries.clear();
    m_staged = 0;
    for (auto it = m_made.crbegin(); it != m_made.crend(); ++it) {
        const Walk walk = walkToFolderOf(m_top.get(), *it);
        if (walk.stop == Stop::none)
            ::unlinkat(walk.folder.get(), fileName(*it).constData(), AT_REMOVEDIR);
    }
    m_made.clear();
    dropJournal();
}

} // namespace FolderFiles
