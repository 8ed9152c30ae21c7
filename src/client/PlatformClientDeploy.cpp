#include "PlatformClient.h"

#include "ChildProcess.h"
#include "ScanRules.h"
#include "TemporaryFolder.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QUuid>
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
    QString path;       // for display: a byte that is not UTF-8 reads as U+FFFD
    QByteArray native;  // the name's own bytes, so the archiver finds exactly this file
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
                           ? ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0)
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
            if (ScanRules::isPrivate(name))
                continue; // "." and ".." included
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
                if (ScanRules::isPackageFolder(name) || ScanRules::isAgentFolder(path))
                    continue;
                pending.append(path);
                continue;
            }
            if (!S_ISREG(info.st_mode) || ScanRules::isAgentFile(path))
                continue;
            const QString text = QString::fromUtf8(path);
            listed.push_back({text.normalized(QString::NormalizationForm_C).toUtf8(), text, path});
            byteCount += info.st_size;
        }
        ::closedir(dir);
    }

    std::sort(listed.begin(), listed.end(), [](const ListedFile &a, const ListedFile &b) {
        if (a.sortKey != b.sortKey)
            return a.sortKey < b.sortKey;
        return a.native < b.native; // NFC twins, or a raw name and its U+FFFD look-alike: any fixed order
    });
    FolderScan result;
    result.byteCount = byteCount;
    result.files.reserve(qsizetype(listed.size()));
    result.nativeFiles.reserve(qsizetype(listed.size()));
    for (ListedFile &file : listed) {
        result.files.append(std::move(file.path));
        result.nativeFiles.append(std::move(file.native));
    }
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

QCoro::Task<std::expected<DeployResponse, PlatformError>>
PlatformClient::deploy(QString folder, QString site, PlatformConfig config, StageHandler onStage, CancelToken cancel)
{
    const auto report = [&onStage](const DeployStage &stage) {
        if (onStage)
            onStage(stage);
    };
    report(DeployStage::packing());

    // The client may go away while the scan or tar runs (its owner ending); none of it is touched then.
    QPointer<PlatformClient> self(this);
    const QString archiver = m_archiver;
    const auto scanned = co_await scanInBackground(folder);
    if (!self)
        co_return std::unexpected(PlatformError::cancelled());
    if (!scanned)
        co_return std::unexpected(scanned.error());
    if (scanned->files.isEmpty())
        co_return std::unexpected(PlatformError::api(QStringLiteral("folder has no deployable files")));

    // Private to this user: a shared /tmp must not show the site's files to anyone else. A plain
    // mkdir of the leaf also refuses a folder or link someone placed there first.
    const QString base = QDir::tempPath();
    QDir().mkpath(base);
    const QString temporary =
        base + QStringLiteral("/ov-deploy-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (::mkdir(QFile::encodeName(temporary).constData(), 0700) != 0)
        co_return std::unexpected(PlatformError::system(temporary + QStringLiteral(": ") + qt_error_string(errno)));
    // Removed on every way out, also when the app quits while the deploy waits.
    const TemporaryFolder guard(temporary);

    const QString listPath = temporary + QStringLiteral("/files.txt");
    const QString archivePath = temporary + QStringLiteral("/site.tgz");
    // NUL-separated raw names: a name holding a line feed stays one name, and one that is not UTF-8
    // still names exactly its own file.
    QSaveFile list(listPath);
    if (!list.open(QIODevice::WriteOnly) || list.write(scanned->nativeFiles.join('\0')) < 0 || !list.commit())
        co_return std::unexpected(PlatformError::system(listPath + QStringLiteral(": ") + list.errorString()));

    // --verbatim-files-from: a listed name that starts with "-" is a name, never an option for tar.
    // --no-recursion: a listed file that became a folder after the scan is not walked into.
    const QStringList arguments{QStringLiteral("--format"),
                                QStringLiteral("ustar"),
                                QStringLiteral("--verbatim-files-from"),
                                QStringLiteral("--null"),
                                QStringLiteral("--no-recursion"),
                                QStringLiteral("-czf"),
                                archivePath,
                                QStringLiteral("-C"),
                                folder,
                                QStringLiteral("-T"),
                                listPath};
    const auto packed = co_await run(archiver, arguments);
    if (!self)
        co_return std::unexpected(PlatformError::cancelled());
    if (!packed)
        co_return std::unexpected(packed.error());
    if (cancel.isCancelled())
        co_return std::unexpected(PlatformError::cancelled());

    report(DeployStage::uploading(0.0));
    const UploadProgress progress = [onStage](qint64 sent, qint64 total) {
        if (const auto fraction = uploadFraction(sent, total); fraction && onStage)
            onStage(DeployStage::uploading(*fraction));
    };
    const QString path = QStringLiteral("/api/deploy?site=") + encodedSiteName(site);
    co_return co_await request<DeployResponse>(QStringLiteral("POST"), path, Body::file(archivePath),
                                               QStringLiteral("application/gzip"), std::move(config), progress,
                                               std::move(cancel));
}

QCoro::Task<std::expected<QString, PlatformError>> PlatformClient::run(QString tool, QStringList arguments)
{
    ChildProcessOptions options;
    options.program = tool;
    options.arguments = std::move(arguments);
    options.discardError = true;
    // tar runs its compressor as a child: a group of their own lets a quit end both.
    options.newProcessGroup = true;
    const ChildProcessResult result = co_await ChildProcess::run(std::move(options));
    if (!result.started)
        co_return std::unexpected(PlatformError::system(result.launchError));
    if (result.crashed || result.exitCode != 0) {
        // A child ended by a signal reports the signal's number, as its exit status would.
        const int status = result.crashed ? result.terminationSignal : result.exitCode;
        co_return std::unexpected(
            PlatformError::api(QStringLiteral("%1 exited with status %2").arg(QFileInfo(tool).fileName()).arg(status)));
    }
    co_return result.out();
}
