#include "FolderHold.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const QString lockName = QStringLiteral("orrinvale-operation.lock");

// Holds are taken and released on the GUI thread only, where the engine's coroutines run.
QSet<QString> &heldKeys()
{
    static QSet<QString> keys;
    return keys;
}

// One folder has one key, however it was spelled.
QString keyOf(const QString &folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) : canonical;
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
    if (m_fd >= 0)
        ::close(m_fd); // releases the flock
    m_fd = -1;
    if (m_key.isEmpty())
        return;
    const QString key = std::exchange(m_key, QString());
    heldKeys().remove(key);
    emit FolderHolds::instance().heldChanged(key, false);
}

QString FolderHold::gitDirectory(const QString &folder)
{
    const QString dotGit = QDir(folder).filePath(QStringLiteral(".git"));
    const QFileInfo info(dotGit);
    if (!info.isFile() || info.isSymLink())
        return dotGit;
    // A ".git" file (a worktree, a submodule): "gitdir: <path>", relative to the folder.
    QFile file(dotGit);
    if (!file.open(QIODevice::ReadOnly))
        return dotGit;
    const QByteArray line = file.readLine(4096).trimmed();
    if (!line.startsWith("gitdir: "))
        return dotGit;
    const QString target = QFile::decodeName(line.mid(8));
    return QDir::cleanPath(QFileInfo(target).isAbsolute() ? target : QDir(folder).filePath(target));
}

QString FolderHold::commonDirectory(const QString &folder)
{
    const QString gitDir = gitDirectory(folder);
    QFile file(QDir(gitDir).filePath(QStringLiteral("commondir")));
    if (!file.open(QIODevice::ReadOnly))
        return gitDir;
    const QString target = QFile::decodeName(file.readLine(4096).trimmed());
    if (target.isEmpty())
        return gitDir;
    return QDir::cleanPath(QFileInfo(target).isAbsolute() ? target : QDir(gitDir).filePath(target));
}

std::optional<FolderHold> FolderHold::take(const QString &folder)
{
    const QString key = keyOf(folder);
    if (heldKeys().contains(key))
        return std::nullopt;
    // A folder without a git directory yet (a link or a clone under way) is held in this process only.
    int fd = -1;
    const QString gitDir = gitDirectory(folder);
    if (QFileInfo(gitDir).isDir()) {
        const QByteArray path = QFile::encodeName(QDir(gitDir).filePath(lockName));
        fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return std::nullopt;
        }
    }
    heldKeys().insert(key);
    emit FolderHolds::instance().heldChanged(key, true);
    return FolderHold(key, fd);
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
