/*
 * Settles a deploy's copy that was cut short in a linked folder, using a journal kept in the
 * folder's git directory. settleHere opens that directory and looks for the journal or its ".new"
 * companion without following links; with neither there it returns nothing. Otherwise it opens the
 * linked folder and passes both descriptors to FolderFiles::settleStagedCopy, then turns the
 * outcome into a text: nothing when settled, a rename aside plus a list of leftover staging files
 * when the journal was refused, or a notSettled text naming where it failed. settle runs the same
 * work on the thread pool.
 */
#include "CopyJournal.h"

#include "CopyRecord.h"
#include "FolderFiles.h"
#include "FolderRules.h"
#include "Format.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace CopyJournal {

namespace {

using FolderFiles::Fd;

// The git directory is encoded and joined with a raw entry name, so the shown path stays exact
// even for names that are not valid in the local encoding.
QString shown(const QString &gitDir, const QByteArray &name)
{
    return FolderRules::readablePath(QFile::encodeName(gitDir) + '/' + name);
}

QString notSettled(const QString &reason)
{
    return QStringLiteral("a copy into the folder that was cut short could not be finished or undone: ") + reason +
           QStringLiteral(" — nothing is published until it is; try again once that is fixed");
}

// Files under names a copy writes under, found in a folder and below it (never in git's own folder,
// never through a link).
struct Leftovers
{
    QList<QByteArray> paths; // from the folder, sorted
    qint64 bytes = 0;
};

// The directory is read through a duplicate of `folder`, so closedir leaves the caller's
// descriptor open; if the duplicate fails, fdopendir gets -1 and the walk simply ends here.
void findLeftovers(int folder, const QByteArray &prefix, int depth, Leftovers &found)
{
    // Deeper than any folder a deploy writes: the walk ends rather than run out of descriptors.
    constexpr int deepest = 200;
    DIR *dir = ::fdopendir(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!dir)
        return;
    // Names are gathered and the listing closed before any recursion, so each level keeps only the
    // one descriptor of the subfolder it descends into.
    QList<QByteArray> names;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        // ".git" is skipped in any letter case and at every depth, not just at the top.
        if (name != "." && name != ".." && name.toLower() != ".git")
            names << name;
    }
    ::closedir(dir);
    for (const QByteArray &name : std::as_const(names)) {
        struct stat info;
        // Entries that vanished are skipped; with AT_SYMLINK_NOFOLLOW a link is neither a regular
        // file nor a folder, so it is never counted or entered.
        if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(info.st_mode) && FolderFiles::isStagingName(name)) {
            found.paths << prefix + name;
            found.bytes += info.st_size;
        } else if (S_ISDIR(info.st_mode) && depth < deepest) {
            // O_NOFOLLOW also refuses a folder swapped for a link between the stat and the open.
            const Fd inside(::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (inside.valid())
                findLeftovers(inside.get(), prefix + name + '/', depth + 1, found);
        }
    }
}

QString setAside(const QString &path, const QString &folder, const Leftovers &left)
{
    QString text = QStringLiteral("the record of a copy into the folder that was cut short could not be read; it was "
                                  "set aside as ") +
                   path + QStringLiteral(" and nothing in the folder was changed");
    // Hidden, and left out of git: nobody would come upon them otherwise.
    if (!left.paths.isEmpty())
        text += QStringLiteral(", so the hidden files that copy may have written are still in ") +
                FolderRules::readablePath(QFile::encodeName(folder)) + QStringLiteral(" (") +
                Format::fileSize(left.bytes) + QStringLiteral("): ") + FolderRules::shownPaths(left.paths);
    return text + QStringLiteral(" — look at the folder, then deploy again");
}

} // namespace

QByteArray name()
{
    return QByteArrayLiteral("orrinvale-copy");
}

bool waits(const QString &folder)
{
    struct stat info;
    // lstat, so even a dangling link under the journal's name counts as waiting; the ".new"
    // companion is not looked at here.
    const QByteArray path = QFile::encodeName(FolderRules::gitDirectory(folder)) + '/' + name();
    return ::lstat(path.constData(), &info) == 0;
}

QCoro::Task<std::optional<QString>> settle(QString folder, Unreadable unreadable)
{
    // The blocking work runs on a pool thread; the coroutine resumes with its result once it is
    // done.
    QFuture<std::optional<QString>> settling = QtConcurrent::run(&settleHere, folder, unreadable);
    co_return co_await settling;
}

std::optional<QString> settleHere(const QString &folder, Unreadable unreadable)
{
    const QString gitDir = FolderRules::gitDirectory(folder);
    const Fd journalFolder(::open(QFile::encodeName(gitDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // No git directory to keep a journal in: no copy was journaled there.
    if (!journalFolder.valid())
        return std::nullopt;
    struct stat info;
    // Only ENOENT counts as absent: any other stat error, or just one of the two names present,
    // goes on to settling.
    if (::fstatat(journalFolder.get(), name().constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT &&
        ::fstatat(journalFolder.get(), (name() + ".new").constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 &&
        errno == ENOENT)
        return std::nullopt;
    // The folder the user linked, a link to it included, as the copy opened it.
    const Fd top(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top.valid())
        return notSettled(FolderRules::readablePath(QFile::encodeName(folder)) + QStringLiteral(": ") +
                          qt_error_string(errno));
    const FolderFiles::Settled settled = FolderFiles::settleStagedCopy(top.get(), journalFolder.get(), name());
    using Outcome = FolderFiles::Settled::Outcome;
    switch (settled.outcome) {
    case Outcome::none:
    case Outcome::undone:
    case Outcome::finished:
        return std::nullopt;
    case Outcome::refused: {
        if (unreadable == Unreadable::leave)
            return std::nullopt;
        // The suffix is the current UTC time as yyyyMMddHHmmss, so each set-aside journal gets its
        // own name next to the original.
        const QByteArray aside = name() + ".unreadable-" +
                                 QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1();
        // If the rename fails, the journal stays under its own name and is reported again on the
        // next settle.
        if (::renameat(journalFolder.get(), name().constData(), journalFolder.get(), aside.constData()) != 0)
            return notSettled(shown(gitDir, name()) + QStringLiteral(" could not be read, nor set aside: ") +
                              qt_error_string(errno));
        Leftovers left;
        findLeftovers(top.get(), {}, 0, left);
        // Sorted so the listed leftovers come out in a stable order whatever readdir returned.
        std::sort(left.paths.begin(), left.paths.end());
        return setAside(shown(gitDir, aside), folder, left);
    }
    case Outcome::failed:
        break;
    }
    const FolderFiles::Problem &problem = settled.problem;
    QString where;
    // Journal entries are shown inside the git directory; other entries as given; an empty entry
    // leaves just the error text.
    if (problem.inJournal)
        where = shown(gitDir, problem.entry) + QStringLiteral(": ");
    else if (!problem.entry.isEmpty())
        where = FolderRules::readablePath(problem.entry) + QStringLiteral(": ");
    return notSettled(where + qt_error_string(problem.error));
}

QString waitingText()
{
    return QStringLiteral("a copy into this folder was cut short and is not finished or undone yet — deploy this "
                          "folder to settle it");
}

} // namespace CopyJournal
