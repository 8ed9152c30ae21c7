#include "FolderFiles.h"

#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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

Problem problemOf(const Walk &walk)
{
    // A folder that was there, or was just made, and is gone by the next step: a failure to say.
    return {walk.stop == Stop::missing ? Stop::failed : walk.stop, walk.entry, walk.error};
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

QByteArray fileName(const QByteArray &relative)
{
    return relative.mid(relative.lastIndexOf('/') + 1);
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

StagedCopy::StagedCopy(int top) : m_top(::fcntl(top, F_DUPFD_CLOEXEC, 0))
{}

StagedCopy::~StagedCopy()
{
    undo();
}

std::optional<Problem> StagedCopy::stage(const QByteArray &from, const QByteArray &relative)
{
    if (!m_top.valid())
        return Problem{Stop::failed, {}, EBADF};
    const Walk walk = walkToFolderOf(m_top.get(), relative, &m_made);
    if (walk.stop != Stop::none)
        return problemOf(walk);
    const QByteArray name = fileName(relative);
    struct stat existing;
    if (::fstatat(walk.folder.get(), name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(existing.st_mode))
            return Problem{Stop::link, relative, 0};
        // A folder in the way is never removed to make room.
        if (S_ISDIR(existing.st_mode))
            return Problem{Stop::folderInTheWay, relative, 0};
    } else if (errno != ENOENT) {
        return Problem{Stop::failed, relative, errno};
    }
    for (;;) {
        const QByteArray staged = freshName(walk.folder.get());
        if (copyFile(from, walk.folder.get(), staged)) {
            m_entries.append({relative, staged, {}, false});
            return std::nullopt;
        }
        if (errno != EEXIST) // else taken since it was looked at: another name
            return Problem{Stop::failed, relative, errno};
    }
}

std::optional<Problem> StagedCopy::commit()
{
    const auto failing = [this](Problem problem) {
        undo();
        return problem;
    };
    for (Entry &entry : m_entries) {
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
            const QByteArray aside = freshName(folder);
            if (::renameat(folder, name.constData(), folder, aside.constData()) != 0)
                return failing({Stop::failed, entry.relative, errno});
            entry.replaced = aside;
        } else if (errno != ENOENT) {
            return failing({Stop::failed, entry.relative, errno});
        }
        if (::renameat(folder, entry.staged.constData(), folder, name.constData()) != 0)
            return failing({Stop::failed, entry.relative, errno});
        entry.inPlace = true;
    }
    for (const Entry &entry : std::as_const(m_entries)) {
        if (entry.replaced.isEmpty())
            continue;
        const Walk walk = walkToFolderOf(m_top.get(), entry.relative);
        if (walk.stop == Stop::none)
            ::unlinkat(walk.folder.get(), entry.replaced.constData(), 0);
    }
    m_entries.clear();
    m_made.clear();
    return std::nullopt;
}

void StagedCopy::undo()
{
    // Last first: a file put back never stands in the way of one before it.
    for (auto it = m_entries.crbegin(); it != m_entries.crend(); ++it) {
        const Walk walk = walkToFolderOf(m_top.get(), it->relative);
        if (walk.stop != Stop::none)
            continue; // no longer reached the way it was written: nothing there is touched
        const int folder = walk.folder.get();
        const QByteArray name = fileName(it->relative);
        if (!it->inPlace)
            ::unlinkat(folder, it->staged.constData(), 0);
        else if (it->replaced.isEmpty())
            ::unlinkat(folder, name.constData(), 0);
        // Over the new file, or where it never arrived.
        if (!it->replaced.isEmpty())
            ::renameat(folder, it->replaced.constData(), folder, name.constData());
    }
    m_entries.clear();
    for (auto it = m_made.crbegin(); it != m_made.crend(); ++it) {
        const Walk walk = walkToFolderOf(m_top.get(), *it);
        if (walk.stop == Stop::none)
            ::unlinkat(walk.folder.get(), fileName(*it).constData(), AT_REMOVEDIR);
    }
    m_made.clear();
}

} // namespace FolderFiles
