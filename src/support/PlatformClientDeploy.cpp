#include "PlatformClient.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct ListedFile
{
    QByteArray sortKey; // UTF-8 of the NFC form: byte order is code-point order
    QString path;       // as spelled on disk, so the archiver finds it
};

class FdCloser
{
public:
    explicit FdCloser(int fd) : m_fd(fd) {}
    ~FdCloser()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FdCloser(const FdCloser &) = delete;
    FdCloser &operator=(const FdCloser &) = delete;

private:
    int m_fd;
};

} // namespace

std::expected<FolderScan, PlatformError> PlatformClient::scan(const QString &folder)
{
    const QByteArray root = QFile::encodeName(folder);
    const int rootFd = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        return std::unexpected(PlatformError::api(QStringLiteral("cannot read ") + folder));
    FdCloser rootCloser(rootFd);

    std::vector<ListedFile> listed;
    qint64 byteCount = 0;
    // Folders still to read, relative to the root ("" is the root). The order of the walk does not
    // matter: the list is sorted at the end.
    QList<QByteArray> pending{QByteArray()};
    while (!pending.isEmpty()) {
        const QByteArray folderPath = pending.takeLast();
        // O_NOFOLLOW: a folder swapped for a link after it was examined is not entered.
        const int fd = folderPath.isEmpty()
                           ? ::dup(rootFd)
                           : ::openat(rootFd, folderPath.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue; // an unreadable subfolder is passed over
        DIR *dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            continue;
        }
        while (const dirent *entry = ::readdir(dir)) {
            const char *name = entry->d_name;
            if (name[0] == '.')
                continue; // hidden entries, "." and ".." included
            const QByteArray path = folderPath.isEmpty() ? QByteArray(name) : folderPath + '/' + name;
            struct stat info;
            if (::fstatat(::dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                const int error = errno;
                ::closedir(dir);
                return std::unexpected(PlatformError::system(QFile::decodeName(root + '/' + path) +
                                                             QStringLiteral(": ") + qt_error_string(error)));
            }
            if (S_ISLNK(info.st_mode))
                continue; // never followed, never listed
            if (S_ISDIR(info.st_mode)) {
                if (qstrcmp(name, "node_modules") == 0 || path == "skills")
                    continue;
                pending.append(path);
                continue;
            }
            if (!S_ISREG(info.st_mode) || path == "CLAUDE.md")
                continue;
            const QString text = QFile::decodeName(path);
            listed.push_back({text.normalized(QString::NormalizationForm_C).toUtf8(), text});
            byteCount += info.st_size;
        }
        ::closedir(dir);
    }

    std::sort(listed.begin(), listed.end(), [](const ListedFile &a, const ListedFile &b) {
        if (a.sortKey != b.sortKey)
            return a.sortKey < b.sortKey;
        return a.path.toUtf8() < b.path.toUtf8(); // NFC twins: any fixed order
    });
    FolderScan result;
    result.byteCount = byteCount;
    result.files.reserve(qsizetype(listed.size()));
    for (const ListedFile &file : listed)
        result.files.append(file.path);
    result.fileCount = result.files.size();
    return result;
}

QCoro::Task<std::expected<FolderScan, PlatformError>> PlatformClient::scanInBackground(QString folder)
{
    // Named, not a temporary inside the co_await: g++ 12 destroys a capturing lambda temporary there twice.
    QFuture<std::expected<FolderScan, PlatformError>> walk = QtConcurrent::run(&PlatformClient::scan, folder);
    co_return co_await walk;
}

std::optional<double> PlatformClient::uploadFraction(qint64 sent, qint64 expected)
{
    if (expected < 1)
        return std::nullopt;
    return std::min(double(sent) / double(expected), 1.0);
}
