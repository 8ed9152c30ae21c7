#include "AgentScaffold.h"
#include "AppState.h"
#include "CollabEngine.h"
#include "DeployFlow.h"
#include "PlatformClient.h"
#include "SiteName.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QDateTime now()
{
    return QDateTime::currentDateTimeUtc();
}

// Both paths name one folder, also through a symbolic link or a different spelling.
bool sameFolder(const QString &a, const QString &b)
{
    if (QDir::cleanPath(a) == QDir::cleanPath(b))
        return true;
    const QString canonicalA = QFileInfo(a).canonicalFilePath();
    return !canonicalA.isEmpty() && canonicalA == QFileInfo(b).canonicalFilePath();
}

// The paths below are raw bytes: a name that is not UTF-8 has no exact text form, and its text
// form may even name another file.

// Makes every missing folder of the path; one that is there already, through a link too, is fine.
bool makeFolders(const QByteArray &path)
{
    for (qsizetype slash = path.indexOf('/', 1);; slash = path.indexOf('/', slash + 1)) {
        const QByteArray prefix = slash < 0 ? path : path.left(slash);
        struct stat info;
        if (::mkdir(prefix.constData(), 0777) != 0 &&
            (::stat(prefix.constData(), &info) != 0 || !S_ISDIR(info.st_mode)))
            return false;
        if (slash < 0)
            return true;
    }
}

// The path with every link resolved, empty when it cannot be.
QByteArray resolved(const QByteArray &path)
{
    char *real = ::realpath(path.constData(), nullptr);
    const QByteArray result(real);
    std::free(real);
    return result;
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

// Copies a regular file's bytes and permissions to a path where nothing is; on failure errno says
// why and nothing is left at `to`.
bool copyFile(const QByteArray &from, const QByteArray &to)
{
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        return false;
    struct stat info;
    const int out = ::fstat(in, &info) == 0
                        ? ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)
                        : -1;
    bool copied = out >= 0 && copyBytes(in, out) && ::fchmod(out, info.st_mode & 0777) == 0;
    int error = errno;
    ::close(in);
    if (out >= 0) {
        if (::close(out) != 0 && copied) {
            copied = false;
            error = errno;
        }
        if (!copied)
            ::unlink(to.constData());
    }
    errno = error;
    return copied;
}

} // namespace

// ---- Derived values ----

bool AppState::isDeploying() const
{
    return m_deployFlow && m_deployFlow->isDeploying();
}

std::optional<QString> AppState::deployingSiteName() const
{
    if (!isDeploying())
        return std::nullopt;
    return m_deployFlow->siteName();
}

void AppState::followDeployFlow()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_followedFlow))
        disconnect(connection);
    m_followedFlow.clear();
    if (DeployFlow *flow = m_deployFlow.get()) {
        m_followedFlow.append(connect(flow, &DeployFlow::phaseChanged, this, [this] {
            emit isDeployingChanged();
            emit deployingSiteNameChanged();
        }));
        m_followedFlow.append(connect(flow, &DeployFlow::siteNameChanged, this, &AppState::deployingSiteNameChanged));
    }
    emit isDeployingChanged();
    emit deployingSiteNameChanged();
}

void AppState::setCollabServices(CollabServices services)
{
    m_collabServices = std::move(services);
}

QCoro::Task<bool> AppState::writeScaffold(QString folder, PlatformConfig config)
{
    // A copy: the coroutine must not depend on the member while it waits.
    const auto write = m_collabServices.writeScaffold;
    if (write)
        co_return co_await write(std::move(folder), std::move(config));
    co_return co_await AgentScaffold::write(std::move(folder), std::move(config));
}

// ---- Opening and confirming ----

QCoro::Task<> AppState::chooseFolderAndDeploy()
{
    const FolderChooser choose = m_services.chooseFolder;
    if (!choose)
        co_return;
    const QString host = m_config ? m_config->host() : QStringLiteral("orrinvale");
    m_services.activateApp();
    QPointer<AppState> self(this);
    // Named, not a temporary inside the co_await: GCC 12 destroys such temporaries twice.
    FolderRequest request{.acceptLabel = QStringLiteral("Deploy"),
                          .message = QStringLiteral("Choose a folder to deploy to ") + host,
                          .startDirectory = std::nullopt};
    const std::optional<QString> folder = co_await choose(std::move(request));
    if (!self || self->isShuttingDown() || !folder)
        co_return;
    beginDeploy(*folder);
}

void AppState::beginDeploy(const QString &folder)
{
    if (folder.isEmpty())
        return;
    const QFileInfo info(folder);
    if (!info.isDir())
        return;
    if (m_deployFlow && (m_deployFlow->isConfirming() || m_deployFlow->isDeploying()))
        return;
    const QString path = QDir::cleanPath(info.absoluteFilePath());
    // Shared by the state, the running task and the sheet; deleted from the event loop once all let go.
    const QSharedPointer<DeployFlow> flow(new DeployFlow(path, SiteName::derive(QDir(path).dirName())),
                                          &QObject::deleteLater);
    setDeployFlow(flow);
    countFiles(flow);
}

QCoro::Task<> AppState::countFiles(QSharedPointer<DeployFlow> flow)
{
    QPointer<AppState> self(this);
    const auto scan = co_await PlatformClient::scanInBackground(flow->folder());
    if (!self || self->isShuttingDown() || !scan)
        co_return;
    // A closed or replaced flow keeps its counts unset; the current one takes them in any phase.
    if (m_deployFlow != flow)
        co_return;
    flow->setFileCount(scan->fileCount);
    flow->setByteCount(scan->byteCount);
}

std::optional<SiteInfo> AppState::existingSite(const QString &name) const
{
    for (const SiteInfo &site : m_sites) {
        if (site.name == name)
            return site;
    }
    return std::nullopt;
}

void AppState::confirmDeploy()
{
    const QSharedPointer<DeployFlow> flow = m_deployFlow;
    if (!flow || !m_config || !flow->isConfirming() || !SiteName::isValid(flow->siteName()))
        return;
    // The collaborative road stays in confirm until its task passes its guards.
    if (flow->m_taskStarted)
        return;
    const PlatformConfig config = *m_config;
    const QString name = flow->siteName();
    const TaskHandle handle{nextTaskId(), CancelToken()};

    const std::optional<SiteInfo> site = existingSite(name);
    if (site && site->collab && site->collab->enabled && m_collabStates.contains(name)) {
        const QMap<QString, QString> folders = PlatformClient::folderMap();
        const auto linked = folders.constFind(name);
        if (linked != folders.cend()) {
            flow->m_taskStarted = true;
            setDeployTask(handle);
            collabDeployFlow(flow, *site, *linked, handle.cancel);
            return;
        }
    }

    flow->m_taskStarted = true;
    flow->setDestination(config);
    flow->setPhase(DeployFlow::Phase::deploying());
    flow->setStartedAt(now());
    setDeployTask(handle);
    uploadDeploy(flow, config, handle.cancel);
}

void AppState::cancelDeploy()
{
    if (m_deployTask) {
        m_deployTask->cancel.cancel();
        setDeployTask(std::nullopt);
    }
    setDeployFlow({});
}

// ---- The two roads ----

QCoro::Task<> AppState::uploadDeploy(QSharedPointer<DeployFlow> flow, PlatformConfig config, CancelToken cancel)
{
    QPointer<AppState> self(this);
    const QString site = flow->siteName();
    const QString folder = flow->folder();
    // Each report is applied from the event loop, where the flow's phase is looked at again.
    // A named handler, not a temporary inside the co_await (see chooseFolderAndDeploy).
    const PlatformClient::StageHandler onStage = [flow](const DeployStage &stage) {
        QMetaObject::invokeMethod(
            flow.get(), [flow, stage] { flow->applyReportedStage(stage); }, Qt::QueuedConnection);
    };
    const auto result = co_await m_client->deploy(folder, site, config, onStage, cancel);
    if (!self || self->isShuttingDown())
        co_return;
    if (!result) {
        if (result.error().isCancellation()) {
            if (m_deployFlow == flow)
                setDeployFlow({});
            co_return;
        }
        flow->setPhase(DeployFlow::Phase::failure(result.error().description()));
        co_return;
    }

    flow->setFinishedAt(now());
    flow->setPhase(DeployFlow::Phase::success(*result));
    if (const auto recorded = PlatformClient::saveFolder(site, folder); !recorded)
        flow->setLinkNotSaved(recorded.error().description());
    // A cancel from here on cuts the refresh short; the scaffold step runs regardless.
    co_await refresh(cancel);
    if (!self || self->isShuttingDown())
        co_return;
    const bool written = co_await writeScaffold(folder, config);
    flow->setSkillsWritten(written);
}

QCoro::Task<> AppState::collabDeployFlow(QSharedPointer<DeployFlow> flow, SiteInfo site, QString linked,
                                         CancelToken cancel)
{
    if (!m_config || !m_identity) {
        // Still in confirm: the user may try again.
        flow->m_taskStarted = false;
        co_return;
    }
    const PlatformConfig config = *m_config;
    const Identity identity = *m_identity;
    if (!requireGitTools()) {
        flow->m_taskStarted = false;
        if (m_deployFlow == flow)
            setDeployFlow({});
        co_return;
    }

    QPointer<AppState> self(this);
    flow->setPhase(DeployFlow::Phase::deploying());
    flow->setStartedAt(now());
    flow->setStage(DeployStage::packing());

    // Copy and publish are not interrupted by a cancel: git work runs to its end.
    const QString source = flow->folder();
    if (!sameFolder(source, linked)) {
        QFuture<std::optional<QString>> copying = QtConcurrent::run(&AppState::copyDeployableFiles, source, linked);
        const std::optional<QString> copyError = co_await copying;
        if (!self || self->isShuttingDown())
            co_return;
        if (copyError) {
            flow->setPhase(DeployFlow::Phase::failure(*copyError));
            co_return;
        }
    }

    flow->setStage(DeployStage::publishing());
    const CollabEngine::SyncOutcome outcome = co_await CollabEngine::deploy(linked, config, identity);
    if (!self || self->isShuttingDown())
        co_return;

    using Outcome = CollabEngine::SyncOutcome::Kind;
    if (outcome.kind == Outcome::failed) {
        flow->setPhase(DeployFlow::Phase::failure(outcome.message));
        // Said here: a merge the failure left behind is not said again when a refresh tries it.
        m_stuckMergeSaid.insert(site.name);
        co_return;
    }
    if (outcome.kind == Outcome::conflicted) {
        // A newer flow the user opened meanwhile is not this one to close.
        if (m_deployFlow == flow)
            setDeployFlow({});
        setConflictTarget(site.name);
        co_await refreshCollabStates();
        co_return;
    }

    DeployResponse response;
    response.ok = true;
    response.site = site.name;
    response.url = site.url;
    response.bytes = flow->byteCount().value_or(0);
    response.files = flow->fileCount().value_or(0);
    response.skipped = 0;
    flow->setFinishedAt(now());
    flow->setPhase(DeployFlow::Phase::success(response));
    co_await refresh(cancel);
    if (!self || self->isShuttingDown())
        co_return;
    const bool written = co_await writeScaffold(linked, config);
    flow->setSkillsWritten(written);
}

std::optional<QString> AppState::copyDeployableFiles(const QString &source, const QString &destination)
{
    // Copying a folder onto itself would remove each file before copying it.
    if (sameFolder(source, destination))
        return std::nullopt;
    const auto scan = PlatformClient::scan(source);
    if (!scan)
        return scan.error().description();

    // Files are found by the names the scan read from the disk, shown by their text form.
    const QByteArray from = QFile::encodeName(source);
    const QByteArray into = QFile::encodeName(destination);
    const QDir shownInto(destination);
    for (qsizetype i = 0; i < scan->files.size(); ++i) {
        const QString &relative = scan->files.at(i);
        const QByteArray &native = scan->nativeFiles.at(i);
        const QByteArray sourcePath = from + '/' + native;
        const QByteArray destinationPath = into + '/' + native;
        if (!makeFolders(destinationPath.left(destinationPath.lastIndexOf('/'))))
            return QStringLiteral("Could not create the folder ") + QFileInfo(shownInto.filePath(relative)).path() +
                   QStringLiteral(".");

        struct stat existing;
        if (::lstat(destinationPath.constData(), &existing) == 0) {
            // A folder in the way is the user's; it is never removed to make room.
            if (S_ISDIR(existing.st_mode))
                return QStringLiteral("Could not copy ") + relative + QStringLiteral(": a folder of that name is in ") +
                       destination + QStringLiteral(".");
            const QByteArray canonicalSource = resolved(sourcePath);
            if (!canonicalSource.isEmpty() && canonicalSource == resolved(destinationPath))
                continue;
            if (::unlink(destinationPath.constData()) != 0)
                return QStringLiteral("Could not replace ") + relative + QStringLiteral(": ") + qt_error_string(errno);
        }
        if (!copyFile(sourcePath, destinationPath))
            return QStringLiteral("Could not copy ") + relative + QStringLiteral(": ") + qt_error_string(errno);
    }
    return std::nullopt;
}
