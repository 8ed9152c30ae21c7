#include "AgentScaffold.h"
#include "AppState.h"
#include "CollabEngine.h"
#include "CollabPrompts.h"
#include "DeployFlow.h"
#include "FolderHold.h"
#include "Git.h"
#include "PlatformClient.h"
#include "SiteName.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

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

// A file descriptor, closed when it goes.
class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(Fd &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd &operator=(Fd &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

private:
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    int m_fd;
};

// The way down to the folder that holds a file of the copy, from the top of the destination.
// Teammates' commits shape that folder, so no entry on the way is trusted to be a folder until it
// is seen as one, and each is opened with O_NOFOLLOW: a link swapped in meanwhile stops the walk
// instead of leading it elsewhere.
struct Walk
{
    enum class Stop { none, missing, link, notFolder, failed };
    Stop stop = Stop::none;
    Fd folder;        // the file's folder, when reached
    QByteArray entry; // the path of the entry that stopped the walk
    int error = 0;    // errno, when it failed
};

Walk walkToFolderOf(int top, const QByteArray &relative, bool create)
{
    Walk walk;
    walk.folder = Fd(::fcntl(top, F_DUPFD_CLOEXEC, 0));
    if (!walk.folder.valid()) {
        walk.stop = Walk::Stop::failed;
        walk.error = errno;
        return walk;
    }
    for (qsizetype start = 0, slash; (slash = relative.indexOf('/', start)) >= 0; start = slash + 1) {
        const QByteArray name = relative.mid(start, slash - start);
        walk.entry = relative.left(slash);
        const int parent = walk.folder.get();
        if (create && ::mkdirat(parent, name.constData(), 0777) != 0 && errno != EEXIST) {
            walk.stop = Walk::Stop::failed;
            walk.error = errno;
            return walk;
        }
        struct stat info;
        if (::fstatat(parent, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            walk.stop = errno == ENOENT ? Walk::Stop::missing : Walk::Stop::failed;
            walk.error = errno;
            return walk;
        }
        if (S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode)) {
            walk.stop = S_ISLNK(info.st_mode) ? Walk::Stop::link : Walk::Stop::notFolder;
            return walk;
        }
        Fd next(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            // Changed since it was looked at: whatever is there now is not entered.
            walk.stop = errno == ELOOP     ? Walk::Stop::link
                        : errno == ENOTDIR ? Walk::Stop::notFolder
                                           : Walk::Stop::failed;
            walk.error = errno;
            return walk;
        }
        walk.folder = std::move(next);
    }
    walk.entry.clear();
    return walk;
}

QByteArray fileName(const QByteArray &relative)
{
    return relative.mid(relative.lastIndexOf('/') + 1);
}

QString linkInTheWay(const QByteArray &entry, const QString &destination)
{
    return CollabEngine::readablePath(entry) + QStringLiteral(" in “") + CollabPrompts::folderDisplay(destination) +
           QStringLiteral("” is a link, and a deploy never writes through a link — remove it, then deploy again");
}

// The files named in full; the rest are counted.
constexpr qsizetype namedFiles = 3;

QString unpublishedChanges(const QList<QByteArray> &files, const QString &destination)
{
    QStringList shown;
    for (const QByteArray &file : files.first(std::min(files.size(), namedFiles)))
        shown << CollabEngine::readablePath(file);
    if (files.size() > namedFiles)
        shown << QStringLiteral("%1 more").arg(files.size() - namedFiles);
    return u'“' + CollabPrompts::folderDisplay(destination) + QStringLiteral("” has changes to ") +
           CollabEngine::formattedList(shown) +
           QStringLiteral(" that are not published yet — deploy that folder first, or move them aside");
}

// The entries of a NUL-separated listing; with `skip`, each entry's first characters are left out
// (the two status letters and the space of "status --porcelain -z").
QSet<QByteArray> listedPaths(const QByteArray &listing, qsizetype skip)
{
    QSet<QByteArray> paths;
    for (const QByteArray &entry : listing.split('\0')) {
        if (entry.size() > skip)
            paths.insert(entry.mid(skip));
    }
    return paths;
}

// Whether both open files hold the same bytes.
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

} // namespace

// ---- Derived values ----

bool AppState::isDeploying() const
{
    return m_deployFlow && m_deployFlow->isDeploying();
}

namespace {

// A flow confirmed before its destination was recorded goes to the host shown.
bool goesTo(const DeployFlow &flow, const std::optional<PlatformConfig> &host)
{
    return !flow.destination() || flow.destination() == host;
}

} // namespace

bool AppState::isDeployingHere() const
{
    if (deployingSiteName())
        return true;
    return m_config && std::any_of(m_runningPublishes.cbegin(), m_runningPublishes.cend(),
                                   [this](const RunningPublish &publish) { return publish.host == *m_config; });
}

std::optional<QString> AppState::deployingSiteName() const
{
    if (!isDeploying() || !goesTo(*m_deployFlow, m_config))
        return std::nullopt;
    return m_deployFlow->siteName();
}

bool AppState::isSiteDeploying(const QString &site) const
{
    if (deployingSiteName() == site)
        return true;
    return m_config && std::any_of(m_runningPublishes.cbegin(), m_runningPublishes.cend(),
                                   [this, &site](const RunningPublish &publish) {
                                       return publish.site == site && publish.host == *m_config;
                                   });
}

bool AppState::isFolderInUse(const QString &site) const
{
    if (m_collabBusy.contains(site) || isSiteDeploying(site))
        return true;
    if (!m_sitesOfHeldFolders.contains(site))
        return false;
    // Held by work another host began is that host's to show.
    for (auto it = m_hiddenCollabBusy.cbegin(); it != m_hiddenCollabBusy.cend(); ++it) {
        if (it->contains(site))
            return false;
    }
    return std::none_of(m_runningPublishes.cbegin(), m_runningPublishes.cend(), [this, &site](const RunningPublish &p) {
        return p.site == site && (!m_config || p.host != *m_config);
    });
}

void AppState::followFolderHolds(const QString &key, bool held)
{
    if (held)
        m_heldFolderKeys.insert(key);
    else
        m_heldFolderKeys.remove(key);
    // Rows ask for every site: the folder map is read once per change of a hold, not once per row.
    QSet<QString> sites;
    const FolderHolds &holds = FolderHolds::instance();
    if (!m_heldFolderKeys.isEmpty()) {
        const QMap<QString, QString> folders = PlatformClient::folderMap();
        for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
            if (holds.isHeld(it.value()))
                sites.insert(it.key());
        }
    }
    m_sitesOfHeldFolders = sites;
    emit folderUseChanged();
}

void AppState::deployingMayHaveChanged()
{
    emit isDeployingChanged();
    emit deployingSiteNameChanged();
    emit folderUseChanged();
}

void AppState::followDeployFlow()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_followedFlow))
        disconnect(connection);
    m_followedFlow.clear();
    if (DeployFlow *flow = m_deployFlow.get()) {
        for (auto signal : {&DeployFlow::phaseChanged, &DeployFlow::destinationChanged})
            m_followedFlow.append(connect(flow, signal, this, &AppState::deployingMayHaveChanged));
        m_followedFlow.append(connect(flow, &DeployFlow::siteNameChanged, this, [this] {
            emit deployingSiteNameChanged();
            emit folderUseChanged();
        }));
    }
    deployingMayHaveChanged();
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
            // Its host is fixed here, as for an upload: a host change while it runs leaves it going there.
            flow->setDestination(config);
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
    // The host recorded when it was confirmed; a flow begun without one goes to the host shown.
    const PlatformConfig config = flow->destination().value_or(*m_config);
    const Identity identity = *m_identity;
    if (!requireGitTools()) {
        flow->m_taskStarted = false;
        if (m_deployFlow == flow)
            setDeployFlow({});
        co_return;
    }
    flow->setDestination(config);

    QPointer<AppState> self(this);
    // Bound to the host it began for: after a change its outcome is said, naming that host, and
    // nothing of it is applied to the host shown.
    const HostGuard bound = hostGuard();
    // A sheet closed before the end leaves the outcome to an alert.
    const bool shownAtStart = m_deployFlow == flow;
    const auto sayEnded = [&](const QString &failure) {
        sayPublishEnded(flow, site.name, config, failure, shownAtStart);
    };
    flow->setPhase(DeployFlow::Phase::deploying());
    flow->setStartedAt(now());
    flow->setStage(DeployStage::packing());

    // Shown as deploying under its host until the git work ends, also once its sheet is closed.
    const quint64 publishId = nextTaskId();
    m_runningPublishes.insert(publishId, RunningPublish{site.name, config});
    deployingMayHaveChanged();
    const auto ended = [self, publishId] {
        if (self && self->m_runningPublishes.remove(publishId))
            self->deployingMayHaveChanged();
    };

    // Copy and publish are not interrupted by a cancel: git work runs to its end.
    const QString source = flow->folder();
    if (!sameFolder(source, linked)) {
        // What git holds of the linked folder, so that the copy overwrites no edit it has not published.
        const auto checkout = co_await readCheckout(linked);
        if (!self || self->isShuttingDown())
            co_return;
        // The folder map names folders by site alone: after a host change nothing is copied into it.
        if (!bound) {
            ended();
            sayEnded(publishStoppedText());
            co_return;
        }
        if (!checkout) {
            ended();
            sayEnded(checkout.error());
            co_return;
        }
        QFuture<std::optional<QString>> copying = QtConcurrent::run(&AppState::copyDeployableFiles, source, linked,
                                                                    std::optional<CheckoutListing>(*checkout));
        const std::optional<QString> copyError = co_await copying;
        if (!self || self->isShuttingDown())
            co_return;
        if (copyError) {
            ended();
            sayEnded(*copyError);
            co_return;
        }
    }

    flow->setStage(DeployStage::publishing());
    const CollabEngine::SyncOutcome outcome = co_await CollabEngine::deploy(linked, config, identity);
    if (!self || self->isShuttingDown())
        co_return;
    ended();

    using Outcome = CollabEngine::SyncOutcome::Kind;
    if (outcome.kind == Outcome::failed) {
        // Said here: a merge the failure left behind is not said again when a refresh tries it.
        if (bound)
            m_stuckMergeSaid.insert(site.name);
        sayEnded(outcome.message);
        co_return;
    }
    if (outcome.kind == Outcome::conflicted) {
        if (!bound) {
            sayEnded(publishConflictElsewhereText(config.host()));
            co_return;
        }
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
    // Shown with its host named when that is no longer the host the app shows.
    flow->setPhase(DeployFlow::Phase::success(response));
    if (!bound)
        co_return;
    co_await refresh(cancel);
    if (!self || self->isShuttingDown() || !bound)
        co_return;
    const bool written = co_await writeScaffold(linked, config);
    flow->setSkillsWritten(written);
}

void AppState::sayPublishEnded(const QSharedPointer<DeployFlow> &flow, const QString &site, const PlatformConfig &host,
                               const QString &failure, bool shownAtStart)
{
    // A sheet still shown takes it, naming the host when it is no longer the one shown.
    flow->setPhase(DeployFlow::Phase::failure(failure));
    if (m_deployFlow == flow || !shownAtStart)
        return;
    // Closed with Esc or Cancel while the git work ran: an alert says it.
    setCollabError(publishFailedText(site, host.host(), failure));
}

QString AppState::publishFailedText(const QString &site, const QString &host, const QString &reason)
{
    return QStringLiteral("Publishing ") + site + QStringLiteral(" to ") + host + QStringLiteral(" failed: ") + reason;
}

QString AppState::publishStoppedText()
{
    return QStringLiteral("Nothing was published: the app moved to another host before the folder was copied.");
}

QString AppState::publishConflictElsewhereText(const QString &host)
{
    return QStringLiteral("The team’s changes on ") + host +
           QStringLiteral(" overlap with yours — open that host again to settle the conflict.");
}

QCoro::Task<std::expected<AppState::CheckoutListing, QString>> AppState::readCheckout(QString folder)
{
    // Questions only: no optional lock on the index, which an operation on the folder may hold.
    const QStringList trackedArgs{QStringLiteral("--no-optional-locks"), QStringLiteral("ls-files"),
                                  QStringLiteral("-z")};
    const QStringList changesArgs{QStringLiteral("--no-optional-locks"), QStringLiteral("status"),
                                  QStringLiteral("--porcelain"),         QStringLiteral("-z"),
                                  QStringLiteral("--no-renames"),        QStringLiteral("--untracked-files=no")};
    CheckoutListing listing;
    for (const QStringList *arguments : {&trackedArgs, &changesArgs}) {
        const Git::RunResult result = co_await Git::run(*arguments, folder);
        if (result.code != 0) {
            const QString reason = QString::fromUtf8(result.standardErrorBytes).trimmed();
            co_return std::unexpected(
                QStringLiteral("Could not look for changes not published yet in “") +
                CollabPrompts::folderDisplay(folder) + QStringLiteral("”: ") +
                (reason.isEmpty() ? QStringLiteral("git ended with status %1").arg(result.code) : reason));
        }
        (arguments == &trackedArgs ? listing.tracked : listing.changes) = result.standardOutputBytes;
    }
    co_return listing;
}

std::optional<QString> AppState::copyDeployableFiles(const QString &source, const QString &destination,
                                                     const std::optional<CheckoutListing> &checkout)
{
    // Copying a folder onto itself would remove each file before copying it.
    if (sameFolder(source, destination))
        return std::nullopt;
    const auto scan = PlatformClient::scan(source);
    if (!scan)
        return scan.error().description();

    // Files are found by the names the scan read from the disk, shown by their text form. The
    // destination itself is the folder the user linked, a link to it included.
    const QByteArray from = QFile::encodeName(source);
    const QDir shownInto(destination);
    const Fd top(::open(QFile::encodeName(destination).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top.valid())
        return QStringLiteral("Could not open ") + destination + QStringLiteral(": ") + qt_error_string(errno);
    const auto folderInTheWay = [&](const QString &relative) {
        return QStringLiteral("Could not copy ") + relative + QStringLiteral(": a folder of that name is in ") +
               destination + QStringLiteral(".");
    };
    const auto fileInTheWay = [&](const QByteArray &entry) {
        return QStringLiteral("Could not create the folder ") + shownInto.filePath(QString::fromUtf8(entry)) +
               QStringLiteral(".");
    };
    const auto failed = [](const QString &relative, int error) {
        return QStringLiteral("Could not copy ") + relative + QStringLiteral(": ") + qt_error_string(error);
    };

    // Every path first: a deploy that cannot be copied whole writes nothing.
    const QSet<QByteArray> tracked = checkout ? listedPaths(checkout->tracked, 0) : QSet<QByteArray>();
    const QSet<QByteArray> changed = checkout ? listedPaths(checkout->changes, 3) : QSet<QByteArray>();
    QList<QByteArray> unpublished;
    for (qsizetype i = 0; i < scan->files.size(); ++i) {
        const QString &relative = scan->files.at(i);
        const QByteArray &native = scan->nativeFiles.at(i);
        const Walk walk = walkToFolderOf(top.get(), native, false);
        switch (walk.stop) {
        case Walk::Stop::missing:
            continue; // made by the copy
        case Walk::Stop::link:
            return linkInTheWay(walk.entry, destination);
        case Walk::Stop::notFolder:
            return fileInTheWay(walk.entry);
        case Walk::Stop::failed:
            return failed(relative, walk.error);
        case Walk::Stop::none:
            break;
        }
        const QByteArray name = fileName(native);
        struct stat existing;
        if (::fstatat(walk.folder.get(), name.constData(), &existing, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            return failed(relative, errno);
        }
        if (S_ISLNK(existing.st_mode))
            return linkInTheWay(native, destination);
        // A folder in the way is the user's; it is never removed to make room.
        if (S_ISDIR(existing.st_mode))
            return folderInTheWay(relative);
        // An edit not committed yet would be lost, unless the copy brings the very same bytes.
        if (!checkout || !S_ISREG(existing.st_mode) || (tracked.contains(native) && !changed.contains(native)))
            continue;
        const Fd there(::openat(walk.folder.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        const Fd copied(::open((from + '/' + native).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!there.valid() || !copied.valid() || !sameBytes(there.get(), copied.get()))
            unpublished.append(native);
    }
    if (!unpublished.isEmpty())
        return unpublishedChanges(unpublished, destination);

    for (qsizetype i = 0; i < scan->files.size(); ++i) {
        const QString &relative = scan->files.at(i);
        const QByteArray &native = scan->nativeFiles.at(i);
        const Walk walk = walkToFolderOf(top.get(), native, true);
        switch (walk.stop) {
        case Walk::Stop::link:
            return linkInTheWay(walk.entry, destination);
        case Walk::Stop::notFolder:
            return fileInTheWay(walk.entry);
        case Walk::Stop::missing: // removed as it was made
        case Walk::Stop::failed:
            return failed(relative, walk.error);
        case Walk::Stop::none:
            break;
        }
        const QByteArray name = fileName(native);
        struct stat existing;
        if (::fstatat(walk.folder.get(), name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(existing.st_mode))
                return linkInTheWay(native, destination);
            if (S_ISDIR(existing.st_mode))
                return folderInTheWay(relative);
            if (::unlinkat(walk.folder.get(), name.constData(), 0) != 0 && errno != ENOENT)
                return QStringLiteral("Could not replace ") + relative + QStringLiteral(": ") + qt_error_string(errno);
        }
        if (!copyFile(from + '/' + native, walk.folder.get(), name))
            return failed(relative, errno);
    }
    return std::nullopt;
}
