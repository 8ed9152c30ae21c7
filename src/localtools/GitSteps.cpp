/*
 * Wraps Git::run so that a run ended by a signal leaves no lock files of its own, and turns git's
 * failures over a lock into one message. run lists which of a fixed set of lock files exist before
 * the run, and removes only those that appeared since, only when a signal ended it. lockInTheWay
 * and indexLockInTheWay read the error bytes the run captured, for a lock git named or for the
 * index lock still on disk.
 */
#include "GitSteps.h"

#include "FolderRules.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// The lock files a git run may take in the folder's git directory.
const QStringList gitLocks{QStringLiteral("index.lock"),       QStringLiteral("HEAD.lock"),
                           QStringLiteral("ORIG_HEAD.lock"),   QStringLiteral("MERGE_HEAD.lock"),
                           QStringLiteral("refs/heads/main.lock"), QStringLiteral("refs/remotes/orrinvale/main.lock"),
                           QStringLiteral("packed-refs.lock"), QStringLiteral("config.lock")};

// Only the listed names are looked at; a lock on any other ref is neither seen nor removed.
QStringList presentLocks(const QString &gitDirectory)
{
    QStringList present;
    for (const QString &lock : gitLocks) {
        if (QFileInfo(gitDirectory + u'/' + lock).exists())
            present << lock;
    }
    return present;
}

} // namespace

namespace GitSteps {

QCoro::Task<Git::RunResult> run(QString folder, QStringList arguments, std::optional<PlatformConfig> config,
                                std::optional<Identity> identity, QByteArray input)
{
    const QString gitDirectory = FolderRules::gitDirectory(folder);
    // Locks already there belong to something else and are never removed.
    const QStringList before = presentLocks(gitDirectory);
    Git::RunResult result =
        co_await Git::run(std::move(arguments), folder, std::move(config), std::move(identity), std::move(input));
    // A run stopped at its time limit has signal 0, so its locks stay.
    if (result.signal != 0) {
        for (const QString &lock : presentLocks(gitDirectory)) {
            if (!before.contains(lock))
                QFile::remove(gitDirectory + u'/' + lock);
        }
    }
    co_return result;
}

QString lockedByOther(const QString &lock)
{
    return QStringLiteral("another git program may be working in the folder; if none is, delete ") +
           FolderRules::readablePath(lock.toUtf8()) + QStringLiteral(", then deploy again");
}

std::optional<QString> lockInTheWay(const Git::RunResult &result)
{
    // Captures the quoted path up to ".lock", with no quote or line break inside it.
    static const QRegularExpression lockExists(QStringLiteral("Unable to create '([^'\\n]+\\.lock)': File exists"));
    if (result.signal != 0)
        return std::nullopt;
    // The bytes are read rather than standardError, which is empty when the stream is not valid
    // UTF-8 as a whole or holds the time-limit text.
    const QRegularExpressionMatch lock = lockExists.match(QString::fromUtf8(result.standardErrorBytes));
    if (!lock.hasMatch())
        return std::nullopt;
    return lockedByOther(lock.captured(1));
}

std::optional<QString> indexLockInTheWay(const QString &folder, const Git::RunResult &result)
{
    if (const std::optional<QString> named = lockInTheWay(result))
        return named;
    if (result.signal != 0 ||
        !QString::fromUtf8(result.standardErrorBytes).contains(QStringLiteral("Unable to write index")))
        return std::nullopt;
    const QString lock = FolderRules::gitDirectory(folder) + QStringLiteral("/index.lock");
    // Without the lock still on disk, the failure is left to the caller's own message.
    if (!QFileInfo(lock).exists())
        return std::nullopt;
    return lockedByOther(lock);
}

} // namespace GitSteps
