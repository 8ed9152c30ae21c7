#include "CopyRecord.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FolderFiles {

namespace {

const QByteArray journalMagic = QByteArrayLiteral("orrinvale-staged-copy");
// 2 records what the copy wrote at each target; a journal of 1 is still read, and proves none of it.
const QByteArray journalVersion = QByteArrayLiteral("2");
const QByteArray journalVersionWithoutWrites = QByteArrayLiteral("1");
// Far above what a copy of any size writes: a bigger file is no journal of a copy.
constexpr qint64 journalLimit = qint64(256) << 20;

QByteArray journalTemporary(const QByteArray &name)
{
    return name + ".new";
}

// Everything the open file holds, up to the limit; nothing when it holds more or cannot be read.
std::optional<QByteArray> readAll(int fd)
{
    QByteArray data;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            return data;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (data.size() + n > journalLimit)
            return std::nullopt;
        data.append(buffer, n);
    }
}

std::optional<Journal> parseJournal(const QByteArray &text)
{
    if (!text.endsWith('\0'))
        return std::nullopt;
    const QList<QByteArray> fields = text.chopped(1).split('\0');
    if (fields.size() < 3 || fields.at(0) != journalMagic ||
        (fields.at(1) != journalVersion && fields.at(1) != journalVersionWithoutWrites))
        return std::nullopt;
    const qsizetype fileFields = fields.at(1) == journalVersion ? 5 : 4;
    Journal journal;
    journal.phase = fields.at(2);
    if (journal.phase != phaseStaging && journal.phase != phaseRenaming && journal.phase != phaseUndoing)
        return std::nullopt;
    for (qsizetype i = 3; i < fields.size();) {
        if (fields.at(i) == "d" && i + 1 < fields.size()) {
            if (!isPlainPath(fields.at(i + 1)))
                return std::nullopt;
            journal.made.append(fields.at(i + 1));
            i += 2;
        } else if (fields.at(i) == "f" && i + fileFields < fields.size()) {
            Journal::File file{fields.at(i + 1), fields.at(i + 2), fields.at(i + 3), fields.at(i + 4),
                               fileFields == 5 ? fields.at(i + 5) : QByteArray()};
            if (!isPlainPath(file.relative) || !isStagingName(file.staged) || !isStagingName(file.aside))
                return std::nullopt;
            journal.files.append(file);
            i += 1 + fileFields;
        } else {
            return std::nullopt;
        }
    }
    return journal;
}

} // namespace

QByteArray journalText(const QByteArray &phase, const QList<QByteArray> &made, const QList<Journal::File> &files)
{
    QByteArray text;
    for (const QByteArray &field : {journalMagic, journalVersion, phase})
        text += field + '\0';
    for (const QByteArray &folder : made)
        text += "d" + QByteArray(1, '\0') + folder + '\0';
    for (const Journal::File &file : files) {
        text += "f" + QByteArray(1, '\0');
        for (const QByteArray *field : {&file.relative, &file.staged, &file.aside, &file.before, &file.wrote})
            text += *field + '\0';
    }
    return text;
}

std::optional<Problem> storeJournal(int folder, const QByteArray &name, const QByteArray &text)
{
    const QByteArray temporary = journalTemporary(name);
    const auto failed = [&](int error) {
        ::unlinkat(folder, temporary.constData(), 0);
        return Problem{Stop::failed, name, error, true};
    };
    if (::unlinkat(folder, temporary.constData(), 0) != 0 && errno != ENOENT)
        return Problem{Stop::failed, name, errno, true};
    const int fd = ::openat(folder, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Problem{Stop::failed, name, errno, true};
    bool written = writeAll(fd, text) && ::fsync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written)
        return failed(error);
    if (::renameat(folder, temporary.constData(), folder, name.constData()) != 0)
        return failed(errno);
    if (::fsync(folder) != 0)
        return Problem{Stop::failed, name, errno, true};
    return std::nullopt;
}

std::optional<Problem> removeJournal(int folder, const QByteArray &name)
{
    ::unlinkat(folder, journalTemporary(name).constData(), 0);
    if (::unlinkat(folder, name.constData(), 0) != 0 && errno != ENOENT)
        return Problem{Stop::failed, name, errno, true};
    ::fsync(folder);
    return std::nullopt;
}

Settled settleStagedCopy(int top, int journalFolder, const QByteArray &journalName)
{
    Settled settled;
    const auto failed = [&settled](Problem problem) {
        settled.outcome = Settled::Outcome::failed;
        settled.problem = std::move(problem);
        return settled;
    };
    // Never a link to a journal elsewhere, never a pipe that would block the read.
    const Fd fd(::openat(journalFolder, journalName.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT) {
            // A journal cut short while it was first written: the copy had written nothing yet.
            ::unlinkat(journalFolder, journalTemporary(journalName).constData(), 0);
            return settled;
        }
        if (errno == ELOOP || errno == ENXIO) {
            settled.outcome = Settled::Outcome::refused;
            return settled;
        }
        return failed({Stop::failed, journalName, errno, true});
    }
    struct stat info;
    if (::fstat(fd.get(), &info) != 0)
        return failed({Stop::failed, journalName, errno, true});
    std::optional<Journal> journal;
    if (S_ISREG(info.st_mode) && info.st_size <= journalLimit) {
        if (const std::optional<QByteArray> text = readAll(fd.get()))
            journal = parseJournal(*text);
    }
    if (!journal) {
        settled.outcome = Settled::Outcome::refused;
        return settled;
    }

    if (journal->phase == phaseRenaming) {
        // Every file was written and on disk: each still beside its target goes in place, unless the
        // target changed since the renames began, which is then left as it is.
        for (const Journal::File &file : std::as_const(journal->files)) {
            const Walk walk = walkToFolderOf(top, file.relative);
            if (walk.stop == Stop::failed)
                return failed(problemOf(walk));
            if (walk.stop != Stop::none)
                continue; // not reached the way it was written: nothing there is the copy's to touch
            const int folder = walk.folder.get();
            const QByteArray name = fileName(file.relative);
            const bool staged = isRegularAt(folder, file.staged);
            const bool aside = isRegularAt(folder, file.aside);
            if (staged) {
                const QByteArray now = identityAt(folder, name);
                if (now.isEmpty())
                    return failed({Stop::failed, file.relative, errno});
                const bool untouched = aside ? now == "-" : now == file.before;
                if (untouched) {
                    if (::renameat(folder, file.staged.constData(), folder, name.constData()) != 0)
                        return failed({Stop::failed, file.relative, errno});
                } else {
                    settled.left.append(file.relative);
                    if (::unlinkat(folder, file.staged.constData(), 0) != 0 && errno != ENOENT)
                        return failed({Stop::failed, file.relative, errno});
                }
            }
            if (aside && ::unlinkat(folder, file.aside.constData(), 0) != 0 && errno != ENOENT)
                return failed({Stop::failed, file.relative, errno});
        }
        settled.outcome = Settled::Outcome::finished;
    } else {
        // The renames had not begun (or were being undone): the folder goes back as it was.
        const bool undoing = journal->phase == phaseUndoing;
        for (auto it = journal->files.crbegin(); it != journal->files.crend(); ++it) {
            const Walk walk = walkToFolderOf(top, it->relative);
            if (walk.stop == Stop::failed)
                return failed(problemOf(walk));
            if (walk.stop != Stop::none)
                continue;
            const int folder = walk.folder.get();
            const QByteArray name = fileName(it->relative);
            const bool staged = isRegularAt(folder, it->staged);
            if (staged && ::unlinkat(folder, it->staged.constData(), 0) != 0 && errno != ENOENT)
                return failed({Stop::failed, it->relative, errno});
            if (!undoing)
                continue;
            // Only the file the copy wrote is taken away: whatever else stands at the target now (the
            // user's, since) stays, and the file it had replaced, which is in the history, goes.
            const QByteArray now = identityAt(folder, name);
            if (now.isEmpty())
                return failed({Stop::failed, it->relative, errno});
            const bool copys = now != "-" && !it->wrote.isEmpty() && writtenIdentityAt(folder, name) == it->wrote;
            if (isRegularAt(folder, it->aside)) {
                if (now == "-" || copys) {
                    if (::renameat(folder, it->aside.constData(), folder, name.constData()) != 0)
                        return failed({Stop::failed, it->relative, errno});
                } else {
                    settled.left.append(it->relative);
                    if (::unlinkat(folder, it->aside.constData(), 0) != 0 && errno != ENOENT)
                        return failed({Stop::failed, it->relative, errno});
                }
            } else if (!staged && it->before == "-" && now != "-") {
                // A file new to the folder: gone only when it is the one the copy had put in place.
                if (!copys)
                    settled.left.append(it->relative);
                else if (::unlinkat(folder, name.constData(), 0) != 0 && errno != ENOENT)
                    return failed({Stop::failed, it->relative, errno});
            }
        }
        for (auto it = journal->made.crbegin(); it != journal->made.crend(); ++it) {
            const Walk walk = walkToFolderOf(top, *it);
            if (walk.stop == Stop::none)
                ::unlinkat(walk.folder.get(), fileName(*it).constData(), AT_REMOVEDIR); // only when empty
        }
        settled.outcome = Settled::Outcome::undone;
    }
    if (::syncfs(top) != 0)
        return failed({Stop::failed, {}, errno});
    if (const auto problem = removeJournal(journalFolder, journalName))
        return failed(*problem);
    return settled;
}

} // namespace FolderFiles
