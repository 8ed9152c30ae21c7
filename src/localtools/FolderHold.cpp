#include "FolderHold.h"

#include "ChildProcess.h"
#include "FolderRules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <utility>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

const QString lockName = QStringLiteral("orrinvale-operation.lock");

// Holds are taken and released on the GUI thread only, where the engine's coroutines run.
QSet<QString> &heldKeys()
{
    static QSet<QString> keys;
    return keys;
}

// For each folder whose hold this process let go of, the child starts begun by then: until those
// have become their programs, one of them may still share the lock. Gone once they have.
QHash<QString, quint64> &lettingGo()
{
    static QHash<QString, quint64> marks;
    return marks;
}

// How long a take waits, on the GUI thread, for such starts before it says the folder is busy.
constexpr std::chrono::milliseconds launchWait{500};

// One folder has one key, however it was spelled.
QString keyOf(const QString &folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) : canonical;
}

QString lockUnopenable(const QString &path, const QString &reason)
{
    return QStringLiteral("the folder’s lock file “") + path + QStringLiteral("” cannot be opened (") + reason +
           QStringLiteral(") — nothing was changed; remove what is there, then try again");
}

} // namespace

FolderHold::FolderHold(QString key, int fd) : m_key(std::move(key)), m_fd(fd) {}

FolderHold::FolderHold(FolderHold &&other) noexcept
    : m_key(std::exchange(other.m_key, QString())), m_fd(std::exchange(other.m_fd, -1))
{
}

FolderHold &FolderHold::operator=(FolderHold &&other) noexcept
{
    if (this != &other) {
        release();
        m_key = std::exchange(other.m_key, QString());
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

FolderHold::~FolderHold()
{
    release();
}

void FolderHold::release()
{
    const bool locked = m_fd >= 0;
    if (locked)
        ::close(m_fd); // releases the flock
    m_fd = -1;
    if (m_key.isEmpty())
        return;
    const QString key = std::exchange(m_key, QString());
    if (locked)
        lettingGo().insert(key, ChildProcess::launchMark());
    heldKeys().remove(key);
    emit FolderHolds::instance().heldChanged(key, false);
}

std::optional<FolderHold> FolderHold::take(const QString &folder)
{
    std::expected<FolderHold, QString> taken = takeOrSay(folder);
    if (!taken)
        return std::nullopt;
    return std::move(*taken);
}

std::expected<FolderHold, QString> FolderHold::takeOrSay(const QString &folder)
{
    const QString key = keyOf(folder);
    if (heldKeys().contains(key))
        return std::unexpected(busyText());
    // A folder without a git directory yet (a link or a clone under way) is held in this process only.
    int fd = -1;
    const QString gitDir = FolderRules::gitDirectory(folder);
    if (QFileInfo(gitDir).isDir()) {
        const QString lockPath = QDir(gitDir).filePath(lockName);
        const QByteArray path = QFile::encodeName(lockPath);
        // Never a hold in this process alone where the lock should be: another copy of the app would
        // not see it, and would work in the folder at the same time.
        fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd < 0) {
            // O_NOFOLLOW's refusal reads as "too many levels of symbolic links": say what it means.
            const int error = errno;
            return std::unexpected(lockUnopenable(lockPath, error == ELOOP
                                                                ? QStringLiteral("a link is in its place")
                                                                : QString::fromLocal8Bit(std::strerror(error))));
        }
        struct stat info;
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            return std::unexpected(
                lockUnopenable(lockPath, QStringLiteral("something other than a file is in its place")));
        }
        // A child started while this process last held the folder (an operation that just ended)
        // may still share that hold: once it has become its program, the lock is free again. Only
        // those starts are waited for, and not for long; a lock another process holds costs no wait.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const auto released = lettingGo().constFind(key);
            const bool waited =
                released != lettingGo().cend() && ChildProcess::waitForLaunchesBefore(*released, launchWait);
            if (waited)
                lettingGo().remove(key);
            if (!waited || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                ::close(fd);
                return std::unexpected(busyText());
            }
        }
    }
    heldKeys().insert(key);
    emit FolderHolds::instance().heldChanged(key, true);
    return FolderHold(key, fd);
}

QString FolderHold::busyText()
{
    return QStringLiteral("another operation on this folder is still under way — try again once it has ended");
}

bool FolderHold::isHeldAnywhere(const QString &folder)
{
    return FolderHolds::instance().isHeld(folder) || Locks::read().holds(folder);
}

FolderHold::Locks FolderHold::Locks::read()
{
    // The kernel lists every lock held, as "1: FLOCK  ADVISORY  WRITE 4242 fe:00:10953073 0 EOF" (a
    // waiter's line has "->" after the number). Read, not tested by taking the lock: a test would make
    // the other process's own take fail while it lasts.
    Locks seen;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return seen;
    const QList<QByteArray> lines = locks.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 5 && fields.at(1) == "FLOCK")
            seen.m_files.insert(fields.at(5));
    }
    return seen;
}

bool FolderHold::Locks::holds(const QString &folder) const
{
    const QByteArray path = QFile::encodeName(QDir(FolderRules::gitDirectory(folder)).filePath(lockName));
    struct stat info;
    if (::lstat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    const QByteArray file = QByteArray::number(major(info.st_dev), 16).rightJustified(2, '0') + ':' +
                            QByteArray::number(minor(info.st_dev), 16).rightJustified(2, '0') + ':' +
                            QByteArray::number(quint64(info.st_ino));
    return m_files.contains(file);
}

FolderHolds &FolderHolds::instance()
{
    static FolderHolds holds;
    return holds;
}

bool FolderHolds::isHeld(const QString &folder) const
{
    return heldKeys().contains(keyOf(folder));
}
