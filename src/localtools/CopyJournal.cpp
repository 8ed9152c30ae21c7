#include "CopyJournal.h"

#include "FolderFiles.h"
#include "FolderHold.h"
#include "FolderRules.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace CopyJournal {

namespace {

using FolderFiles::Fd;

QString shown(const QString &gitDir, const QByteArray &name)
{
    return FolderRules::readablePath(QFile::encodeName(gitDir) + '/' + name);
}

QString notSettled(const QString &reason)
{
    return QStringLiteral("a copy into the folder that was cut short could not be finished or undone: ") + reason +
           QStringLiteral(" — nothing is published until it is; try again once that is fixed");
}

QString setAside(const QString &path)
{
    return QStringLiteral("the record of a copy into the folder that was cut short could not be read; it was set "
                          "aside as ") +
           path + QStringLiteral(" and nothing in the folder was changed — look at the folder, then deploy again");
}

} // namespace

QByteArray name()
{
    return QByteArrayLiteral("orrinvale-copy");
}

bool waits(const QString &folder)
{
    struct stat info;
    const QByteArray path = QFile::encodeName(FolderHold::gitDirectory(folder)) + '/' + name();
    return ::lstat(path.constData(), &info) == 0;
}

QCoro::Task<std::optional<QString>> settle(QString folder)
{
    QFuture<std::optional<QString>> settling = QtConcurrent::run(&settleHere, folder);
    co_return co_await settling;
}

std::optional<QString> settleHere(const QString &folder)
{
    const QString gitDir = FolderHold::gitDirectory(folder);
    const Fd journalFolder(::open(QFile::encodeName(gitDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // No git directory to keep a journal in: no copy was journaled there.
    if (!journalFolder.valid())
        return std::nullopt;
    struct stat info;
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
        const QByteArray aside = name() + ".unreadable-" +
                                 QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1();
        if (::renameat(journalFolder.get(), name().constData(), journalFolder.get(), aside.constData()) != 0)
            return notSettled(shown(gitDir, name()) + QStringLiteral(" could not be read, nor set aside: ") +
                              qt_error_string(errno));
        return setAside(shown(gitDir, aside));
    }
    case Outcome::failed:
        break;
    }
    const FolderFiles::Problem &problem = settled.problem;
    QString where;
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
