#include "AgentScaffold.h"
#include "AppState.h"
#include "CollabEngine.h"
#include "CollabPrompts.h"
#include "CopyJournal.h"
#include "DeployFlow.h"
#include "FolderFiles.h"
#include "FolderHold.h"
#include "FolderRules.h"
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
#include <fcntl.h>
#include <sys/stat.h>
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
    if (m_collabBusy.contains(site) || isSiteDeploying(site) || m_sitesHeldElsewhere.contains(site))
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

    flow->m_taskStarted = true;
    // Its host is fixed here: a host change while it runs leaves it going there.
    flow->setDestination(config);
    setDeployTask(handle);

    // A folder linked to the site is published through git whatever the app has read of it so far:
    // an upload would replace what teammates published. The site list may not have arrived yet.
    const std::optional<SiteInfo> site = existingSite(name);
    const QMap<QString, QString> folders = PlatformClient::folderMap();
    const auto linked = folders.constFind(name);
    if (linked != folders.cend() && (!site || (site->collab && site->collab->enabled))) {
        if (site && m_collabStates.contains(name))
            collabDeployFlow(flow, *site, *linked, handle.cancel);
        else
            deployAsTheFolderIs(flow, site, *linked, config, handle.cancel);
        return;
    }

    // An upload replaces a live site of that name: before the list says whether one exists, it is
    // asked for first, and a taken name goes back to the sheet, which then says what it replaces.
    if (!m_sitesKnown) {
        uploadOnceTheNameIsKnown(flow, config, handle);
        return;
    }
    flow->setPhase(DeployFlow::Phase::deploying());
    flow->setStartedAt(now());
    uploadDeploy(flow, config, handle.cancel);
}

QCoro::Task<> AppState::uploadOnceTheNameIsKnown(QSharedPointer<DeployFlow> flow, PlatformConfig config,
                                                 TaskHandle handle)
{
    QPointer<AppState> self(this);
    const HostGuard bound = hostGuard();
    // The refresh's list may come first: the sheet then says what the name replaces at once, and a
    // press after it is not lost to a question still on its way.
    const CancelToken asking = CancelToken::childOf(handle.cancel);
    CancelState *const askingState = asking.notifier();
    const QMetaObject::Connection listCame =
        connect(this, &AppState::sitesKnownChanged, askingState, [this, askingState, bound] {
            if (m_sitesKnown && bound)
                askingState->cancel();
        });
    const auto answer = co_await m_client->sites(config, asking);
    disconnect(listCame);
    if (!self || self->isShuttingDown() || handle.cancel.isCancelled())
        co_return;
    QList<SiteInfo> sites;
    if (answer) {
        sites = answer->sites;
        // The list is the host shown's only while that host is the one asked.
        if (bound)
            setSites(sites);
    } else if (asking.isCancelled() && bound && m_sitesKnown) {
        sites = m_sites;
    } else {
        flow->setPhase(DeployFlow::Phase::failure(answer.error().description()));
        co_return;
    }
    const QString name = flow->siteName();
    const bool taken = std::ranges::any_of(sites, [&name](const SiteInfo &site) { return site.name == name; });
    if (taken) {
        flow->m_taskStarted = false;
        if (m_deployTask == handle)
            setDeployTask(std::nullopt);
        // Shown again, also when the sheet was showing another host's list.
        flow->setPhase(DeployFlow::Phase::confirm());
        co_return;
    }
    flow->setPhase(DeployFlow::Phase::deploying());
    flow->setStartedAt(now());
    co_await uploadDeploy(flow, config, handle.cancel);
}

QCoro::Task<> AppState::deployAsTheFolderIs(QSharedPointer<DeployFlow> flow, std::optional<SiteInfo> site,
                                            QString linked, PlatformConfig config, CancelToken cancel)
{
    QPointer<AppState> self(this);
    const QString name = flow->siteName();
    // Without git a repository's remote cannot be read: the tools are asked for, nothing is uploaded.
    const QFileInfo gitEntry(QDir(linked).filePath(QStringLiteral(".git")));
    if ((gitEntry.exists() || gitEntry.isSymLink()) && !requireGitTools()) {
        flow->m_taskStarted = false;
        if (m_deployFlow == flow)
            setDeployFlow({});
        co_return;
    }
    // Still in confirm while git is asked; a second confirm meanwhile starts nothing.
    const bool checkout = co_await CollabEngine::isCheckoutOf(linked, name, config);
    if (!self || self->isShuttingDown() || cancel.isCancelled())
        co_return;
    if (checkout) {
        // Named, not a temporary inside the co_await: GCC 12 destroys such temporaries twice.
        SiteInfo known = site.value_or(SiteInfo{.name = name});
        co_await collabDeployFlow(flow, std::move(known), linked, cancel);
        co_return;
    }
    flow->setPhase(DeployFlow::Phase::deploying());
    flow->setStartedAt(now());
    co_await uploadDeploy(flow, config, cancel);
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

    // Copy and publish are not interrupted by a cancel: git work runs to its end. The linked folder
    // is held from the copy's first step to the publish's last, so that no other operation (an
    // update, the automatic finish, another deploy) works in it meanwhile.
    std::expected<FolderHold, QString> taken = FolderHold::takeOrSay(linked);
    if (!taken) {
        sayEnded(taken.error());
        co_return;
    }
    std::optional<FolderHold> hold = std::move(*taken);
    // Shown as deploying under its host until the git work ends, also once its sheet is closed.
    const quint64 publishId = nextTaskId();
    m_runningPublishes.insert(publishId, RunningPublish{site.name, config});
    deployingMayHaveChanged();
    const auto ended = [self, publishId] {
        if (self && self->m_runningPublishes.remove(publishId))
            self->deployingMayHaveChanged();
    };

    const QString source = flow->folder();
    std::optional<CopiedFiles> copiedFiles;
    if (!sameFolder(source, linked)) {
        const std::expected<CopiedFiles, QString> copied = co_await copyIntoLinkedFolder(source, linked);
        if (!self || self->isShuttingDown())
            co_return;
        // The folder map names folders by site alone: after a host change nothing is copied into it.
        if (!bound) {
            ended();
            sayEnded(publishStoppedText());
            co_return;
        }
        if (!copied) {
            ended();
            sayEnded(copied.error());
            co_return;
        }
        copiedFiles = *copied;
    }

    flow->setStage(DeployStage::publishing());
    const CollabEngine::SyncOutcome outcome = co_await CollabEngine::deploy(*hold, linked, config, identity);
    hold.reset();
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
    // A site confirmed before the site list arrived: its address as the list now has it.
    if (response.url.isEmpty() && bound) {
        if (const std::optional<SiteInfo> listed = existingSite(site.name))
            response.url = listed->url;
    }
    // What was published: of a build copied in, the files copied, not those left out.
    response.bytes = copiedFiles ? copiedFiles->bytes : flow->byteCount().value_or(0);
    response.files = copiedFiles ? copiedFiles->files : flow->fileCount().value_or(0);
    response.skipped = copiedFiles ? copiedFiles->skipped : 0;
    flow->setFinishedAt(now());
    // Shown with its host named when that is no longer the host the app shows.
    flow->setPhase(DeployFlow::Phase::success(response));
    // What an earlier keep settled in the folder is published with the rest.
    noteKeepEnded(config, site.name, std::nullopt);
    if (!bound)
        co_return;
    co_await refresh(cancel);
    if (!self || self->isShuttingDown() || !bound)
        co_return;
    // Confirmed before the site list arrived: the address, once the refresh has brought the list.
    if (response.url.isEmpty() && flow->phase() == DeployFlow::Phase::success(response)) {
        if (const std::optional<SiteInfo> listed = existingSite(site.name); listed && !listed->url.isEmpty()) {
            response.url = listed->url;
            flow->setPhase(DeployFlow::Phase::success(response));
        }
    }
    const bool written = co_await writeScaffold(linked, config);
    flow->setSkillsWritten(written);
}

// ---- The copy into a linked folder ----

namespace {

using FolderFiles::Fd;
using FolderFiles::Stop;

// The branch the team publishes; a copy into a folder on another one would be sent nowhere.
const QByteArray publishedBranch = QByteArrayLiteral("main");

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

QString offMain(const QByteArray &branch, const QString &destination)
{
    const QString folder = u'“' + CollabPrompts::folderDisplay(destination) + u'”';
    if (branch.isEmpty())
        return folder + QStringLiteral(" is not on a branch (detached state) — switch it to main, then deploy again");
    return folder + QStringLiteral(" is on branch ") + CollabEngine::readablePath(branch) +
           QStringLiteral(", not main — switch it to main, then deploy again");
}

QString underOtherRepository(const QByteArray &gitlink, const QString &source)
{
    const QString shown = CollabEngine::readablePath(gitlink);
    return shown +
           QStringLiteral(" is a link to another repository, so files copied under it would never be published — "
                          "move them out of ") +
           shown + QStringLiteral(" in “") + CollabPrompts::folderDisplay(source) +
           QStringLiteral("”, then deploy again");
}

QString ownRepositories(const QList<QByteArray> &folders, const QString &destination)
{
    QStringList quoted;
    for (const QByteArray &folder : folders)
        quoted << CollabEngine::readablePath(folder);
    const QString in = QStringLiteral(" in “") + CollabPrompts::folderDisplay(destination) + u'”';
    if (folders.size() == 1)
        return quoted.first() + in +
               QStringLiteral(" is a git repository of its own, so files copied into it would never be published — "
                              "move it out, or remove its .git, then deploy again");
    return CollabEngine::formattedList(quoted) + in +
           QStringLiteral(" are git repositories of their own, so files copied into them would never be published — "
                          "move them out, or remove their .git, then deploy again");
}

QString gitFailed(const QString &what, const QString &folder, const Git::RunResult &result)
{
    const QString reason = QString::fromUtf8(result.standardErrorBytes).trimmed();
    return what + u'“' + CollabPrompts::folderDisplay(folder) + QStringLiteral("”: ") +
           (reason.isEmpty() ? QStringLiteral("git ended with status %1").arg(result.code) : reason);
}

// The entries of a NUL-separated listing; with `skip`, each entry's first characters are left out
// (the two status letters and the space of "status --porcelain -z", the "./" each path was asked as).
QSet<QByteArray> listedPaths(const QByteArray &listing, qsizetype skip)
{
    QSet<QByteArray> paths;
    for (const QByteArray &entry : listing.split('\0')) {
        if (entry.size() > skip)
            paths.insert(entry.mid(skip));
    }
    return paths;
}

// What git holds of the destination, taken apart.
struct Known
{
    QByteArray branch;
    QSet<QByteArray> tracked;
    QSet<QByteArray> gitlinks; // entries of mode 160000: links to another repository's commit
    QSet<QByteArray> changed;
    std::optional<QSet<QByteArray>> ignored;
};

Known takenApart(const QByteArray &branch, const QByteArray &index, const QByteArray &changes,
                 const std::optional<QSet<QByteArray>> &ignored)
{
    Known known;
    known.branch = branch;
    for (const QByteArray &entry : index.split('\0')) {
        const qsizetype tab = entry.indexOf('\t');
        if (tab < 0)
            continue;
        const QByteArray path = entry.mid(tab + 1);
        known.tracked.insert(path);
        if (entry.startsWith("160000 "))
            known.gitlinks.insert(path);
    }
    known.changed = listedPaths(changes, 3);
    known.ignored = ignored;
    return known;
}

// The link to another repository at `path` or above it, if any.
std::optional<QByteArray> gitlinkOver(const QSet<QByteArray> &gitlinks, const QByteArray &path)
{
    if (gitlinks.isEmpty())
        return std::nullopt;
    for (qsizetype slash = path.indexOf('/'); slash >= 0; slash = path.indexOf('/', slash + 1)) {
        if (gitlinks.contains(path.left(slash)))
            return path.left(slash);
    }
    if (gitlinks.contains(path))
        return path;
    return std::nullopt;
}

// The texts of the copy's failures, for one destination.
struct CopyTexts
{
    QString destination;

    QString failed(const QString &relative, int error) const
    {
        return QStringLiteral("Could not copy ") + relative + QStringLiteral(": ") + qt_error_string(error);
    }
    QString of(const FolderFiles::Problem &problem, const QString &relative) const
    {
        if (problem.inJournal)
            return QStringLiteral("Could not record the copy in ") +
                   CollabEngine::readablePath(QFile::encodeName(FolderRules::gitDirectory(destination)) + '/' +
                                              problem.entry) +
                   QStringLiteral(": ") + qt_error_string(problem.error);
        switch (problem.stop) {
        case Stop::link:
            return linkInTheWay(problem.entry, destination);
        case Stop::notFolder:
            return QStringLiteral("Could not create the folder ") +
                   QDir(destination).filePath(QString::fromUtf8(problem.entry)) + QStringLiteral(".");
        case Stop::folderInTheWay:
            return QStringLiteral("Could not copy ") + relative + QStringLiteral(": a folder of that name is in ") +
                   destination + QStringLiteral(".");
        case Stop::outside:
            return QStringLiteral("Could not copy ") + relative + QStringLiteral(": its path leads out of “") +
                   CollabPrompts::folderDisplay(destination) + QStringLiteral("”.");
        case Stop::none:
        case Stop::missing:
        case Stop::failed:
            break;
        }
        return failed(relative, problem.error);
    }
};

// The files of the scan a copy writes, in the scan's order, and their bytes.
struct Writes
{
    QList<qsizetype> files;
    qint64 bytes = 0;
};

// Every check that comes before the first write, in the scan's order: the files the copy writes, or
// the failure's text. Given what git holds, files it ignores are left out and, once those are known,
// edits not published yet and folders that are repositories of their own are looked for.
std::expected<Writes, QString> checkFiles(int top, const QString &source, const FolderScan &scan,
                                          const std::optional<Known> &known, const CopyTexts &texts)
{
    if (known && known->branch != publishedBranch)
        return std::unexpected(offMain(known->branch, texts.destination));
    const QByteArray from = QFile::encodeName(source);
    Writes writes;
    QList<QByteArray> unpublished;
    // Folders of the destination holding a ".git" of their own: git would publish neither them nor
    // anything copied into them.
    QHash<QByteArray, bool> repositoryAt;
    QList<QByteArray> repositories;
    const auto ownRepository = [&](const QByteArray &folder) {
        const auto seen = repositoryAt.constFind(folder);
        if (seen != repositoryAt.cend())
            return *seen;
        const FolderFiles::Walk walk = FolderFiles::walkToFolderOf(top, folder + "/.git");
        struct stat info;
        const bool repository =
            walk.stop == Stop::none && ::fstatat(walk.folder.get(), ".git", &info, AT_SYMLINK_NOFOLLOW) == 0;
        repositoryAt.insert(folder, repository);
        return repository;
    };
    for (qsizetype i = 0; i < scan.files.size(); ++i) {
        const QString &relative = scan.files.at(i);
        const QByteArray &native = scan.nativeFiles.at(i);
        if (known && known->ignored && known->ignored->contains(native))
            continue; // git would never publish it
        if (known) {
            if (const auto gitlink = gitlinkOver(known->gitlinks, native))
                return std::unexpected(underOtherRepository(*gitlink, source));
        }
        const Fd copied(::open((from + '/' + native).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!copied.valid())
            return std::unexpected(texts.failed(relative, errno));
        struct stat size;
        if (::fstat(copied.get(), &size) != 0)
            return std::unexpected(texts.failed(relative, errno));
        const auto writing = [&] {
            writes.files.append(i);
            writes.bytes += size.st_size;
        };
        if (known && known->ignored) {
            for (qsizetype slash = native.indexOf('/'); slash > 0; slash = native.indexOf('/', slash + 1)) {
                const QByteArray folder = native.left(slash);
                if (ownRepository(folder)) {
                    if (!repositories.contains(folder))
                        repositories.append(folder);
                    break;
                }
            }
        }
        const FolderFiles::Walk walk = FolderFiles::walkToFolderOf(top, native);
        if (walk.stop == Stop::missing) {
            writing(); // its folder is made by the copy
            continue;
        }
        if (walk.stop != Stop::none)
            return std::unexpected(texts.of({walk.stop, walk.entry, walk.error}, relative));
        const QByteArray name = FolderFiles::fileName(native);
        struct stat existing;
        if (::fstatat(walk.folder.get(), name.constData(), &existing, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                return std::unexpected(texts.failed(relative, errno));
            writing();
            continue;
        }
        if (S_ISLNK(existing.st_mode))
            return std::unexpected(texts.of({Stop::link, native, 0}, relative));
        // A folder in the way is the user's; it is never removed to make room.
        if (S_ISDIR(existing.st_mode))
            return std::unexpected(texts.of({Stop::folderInTheWay, native, 0}, relative));
        writing();
        // An edit not committed yet would be lost, unless the copy brings the very same bytes.
        if (!known || !known->ignored || !S_ISREG(existing.st_mode) ||
            (known->tracked.contains(native) && !known->changed.contains(native)))
            continue;
        const Fd there(::openat(walk.folder.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!there.valid() || !FolderFiles::sameBytes(there.get(), copied.get()))
            unpublished.append(native);
    }
    if (!repositories.isEmpty())
        return std::unexpected(ownRepositories(repositories, texts.destination));
    if (!unpublished.isEmpty())
        return std::unexpected(unpublishedChanges(unpublished, texts.destination));
    return writes;
}

Fd openDestination(const QString &destination)
{
    // The folder the user linked, a link to it included.
    return Fd(::open(QFile::encodeName(destination).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

QString unopened(const QString &destination, int error)
{
    return QStringLiteral("Could not open ") + destination + QStringLiteral(": ") + qt_error_string(error);
}

} // namespace

QCoro::Task<std::expected<AppState::CopiedFiles, QString>> AppState::copyIntoLinkedFolder(QString source,
                                                                                          QString linked)
{
    QPointer<AppState> self(this);
    const HostGuard bound = hostGuard();
    const auto left = [&] { return !self || self->isShuttingDown() || !bound; };

    // A copy cut short earlier is finished or undone before git or the checks read the folder.
    const std::optional<QString> unsettled = co_await CopyJournal::settle(linked);
    if (left())
        co_return std::unexpected(QString());
    if (unsettled)
        co_return std::unexpected(*unsettled);

    // What git holds of the linked folder, so that the copy overwrites no edit it has not published.
    std::expected<CheckoutListing, QString> checkout = co_await readCheckout(linked);
    if (left())
        co_return std::unexpected(QString());
    if (!checkout)
        co_return std::unexpected(checkout.error());
    QFuture<std::expected<FolderScan, QString>> checking =
        QtConcurrent::run(&AppState::checkCopy, source, linked, *checkout);
    const std::expected<FolderScan, QString> scan = co_await checking;
    if (left())
        co_return std::unexpected(QString());
    if (!scan)
        co_return std::unexpected(scan.error());
    const std::expected<QSet<QByteArray>, QString> ignored = co_await readIgnored(linked, scan->nativeFiles);
    if (left())
        co_return std::unexpected(QString());
    if (!ignored)
        co_return std::unexpected(ignored.error());
    checkout->ignored = *ignored;
    QFuture<std::expected<CopiedFiles, QString>> copying = QtConcurrent::run(
        [source, linked, listing = *checkout, scanned = *scan]() -> std::expected<CopiedFiles, QString> {
            CopiedFiles copied;
            if (const std::optional<QString> error = copyDeployableFiles(source, linked, listing, scanned, &copied))
                return std::unexpected(*error);
            return copied;
        });
    std::expected<CopiedFiles, QString> copied = co_await copying;
    if (left())
        co_return std::unexpected(QString());
    if (copied)
        copied->skipped = ignored->size();
    co_return copied;
}

QCoro::Task<> AppState::settleCutShortCopies()
{
    QPointer<AppState> self(this);
    const QStringList folders = PlatformClient::folderMap().values();
    // A look at one file per folder, off the GUI thread all the same.
    QFuture<QStringList> looking = QtConcurrent::run([folders] {
        QStringList waiting;
        for (const QString &folder : folders) {
            if (CopyJournal::waits(folder))
                waiting << folder;
        }
        return waiting;
    });
    const QStringList waiting = co_await looking;
    bool settled = false;
    for (const QString &folder : waiting) {
        if (!self || self->isShuttingDown())
            co_return;
        // A folder an operation holds is settled by that operation first.
        std::optional<FolderHold> hold = FolderHold::take(folder);
        if (!hold)
            continue;
        // One that cannot be settled shows as needing attention, and the next operation says why. So
        // does a record no copy wrote: set aside here, unseen, it would never be said.
        co_await CopyJournal::settle(folder, CopyJournal::Unreadable::leave);
        settled = true;
    }
    if (settled && self && !self->isShuttingDown())
        co_await refreshCollabStates();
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
    const QString what = QStringLiteral("Could not look for changes not published yet in ");
    // Questions only: no optional lock on the index, which an operation on the folder may hold.
    const QStringList branchArgs{QStringLiteral("--no-optional-locks"), QStringLiteral("symbolic-ref"),
                                 QStringLiteral("--short"), QStringLiteral("-q"), QStringLiteral("HEAD")};
    const Git::RunResult branch = co_await Git::run(branchArgs, folder);
    // 1: HEAD names a commit, not a branch.
    if (branch.code != 0 && branch.code != 1)
        co_return std::unexpected(gitFailed(what, folder, branch));
    CheckoutListing listing;
    listing.branch = branch.code == 0 ? branch.standardOutputBytes.trimmed() : QByteArray();

    const QStringList indexArgs{QStringLiteral("--no-optional-locks"), QStringLiteral("ls-files"),
                                QStringLiteral("--stage"), QStringLiteral("-z")};
    const QStringList changesArgs{QStringLiteral("--no-optional-locks"), QStringLiteral("status"),
                                  QStringLiteral("--porcelain"),         QStringLiteral("-z"),
                                  QStringLiteral("--no-renames"),        QStringLiteral("--untracked-files=no")};
    for (const QStringList *arguments : {&indexArgs, &changesArgs}) {
        const Git::RunResult result = co_await Git::run(*arguments, folder);
        if (result.code != 0)
            co_return std::unexpected(gitFailed(what, folder, result));
        (arguments == &indexArgs ? listing.index : listing.changes) = result.standardOutputBytes;
    }
    co_return listing;
}

QCoro::Task<std::expected<QSet<QByteArray>, QString>> AppState::readIgnored(QString folder, QList<QByteArray> paths)
{
    if (paths.isEmpty())
        co_return QSet<QByteArray>();
    // Asked as "./<path>": a name that begins with ':' would otherwise be read as a pathspec's magic.
    QByteArray input;
    for (const QByteArray &path : std::as_const(paths))
        input += "./" + path + '\0';
    const QStringList arguments{QStringLiteral("--no-optional-locks"), QStringLiteral("check-ignore"),
                                QStringLiteral("-z"), QStringLiteral("--stdin")};
    const Git::RunResult result = co_await Git::run(arguments, folder, std::nullopt, std::nullopt, input);
    // 1: none of them is ignored.
    if (result.code != 0 && result.code != 1)
        co_return std::unexpected(
            gitFailed(QStringLiteral("Could not read which files git leaves out in "), folder, result));
    co_return listedPaths(result.standardOutputBytes, 2);
}

std::expected<FolderScan, QString> AppState::checkCopy(const QString &source, const QString &destination,
                                                       const CheckoutListing &checkout)
{
    auto scan = PlatformClient::scan(source);
    if (!scan)
        return std::unexpected(scan.error().description());
    const Fd top = openDestination(destination);
    if (!top.valid())
        return std::unexpected(unopened(destination, errno));
    const Known known = takenApart(checkout.branch, checkout.index, checkout.changes, std::nullopt);
    const auto writes = checkFiles(top.get(), source, *scan, known, CopyTexts{destination});
    if (!writes)
        return std::unexpected(writes.error());
    return std::move(*scan);
}

std::optional<QString> AppState::copyDeployableFiles(const QString &source, const QString &destination,
                                                     const std::optional<CheckoutListing> &checkout,
                                                     const std::optional<FolderScan> &scanned, CopiedFiles *copied)
{
    // Copying a folder onto itself would remove each file before copying it.
    if (sameFolder(source, destination))
        return std::nullopt;
    auto scan = scanned ? std::expected<FolderScan, PlatformError>(*scanned) : PlatformClient::scan(source);
    if (!scan)
        return scan.error().description();
    const Fd top = openDestination(destination);
    if (!top.valid())
        return unopened(destination, errno);
    const CopyTexts texts{destination};
    std::optional<Known> known;
    if (checkout)
        known = takenApart(checkout->branch, checkout->index, checkout->changes, checkout->ignored);

    const auto writes = checkFiles(top.get(), source, *scan, known, texts);
    if (!writes)
        return writes.error();
    // Every file is written beside its place first; a copy dropped on a failure puts back what it wrote.
    // Into a checkout, what it does is recorded in the git directory first: a copy cut short by a
    // crash is then settled before anything reads the folder.
    const QByteArray from = QFile::encodeName(source);
    std::optional<FolderFiles::StagedCopy> copy;
    if (checkout) {
        const QString gitDir = FolderRules::gitDirectory(destination);
        const Fd journalFolder(::open(QFile::encodeName(gitDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!journalFolder.valid())
            return unopened(gitDir, errno);
        copy.emplace(top.get(), journalFolder.get(), CopyJournal::name());
        QList<QByteArray> relatives;
        relatives.reserve(writes->files.size());
        for (const qsizetype i : writes->files)
            relatives << scan->nativeFiles.at(i);
        if (const auto problem = copy->begin(relatives)) {
            const qsizetype i = scan->nativeFiles.indexOf(problem->entry);
            return texts.of(*problem, i >= 0 ? scan->files.at(i) : QString::fromUtf8(problem->entry));
        }
    } else {
        copy.emplace(top.get());
    }
    for (const qsizetype i : writes->files) {
        const QByteArray &native = scan->nativeFiles.at(i);
        if (const auto problem = copy->stage(from + '/' + native, native))
            return texts.of(*problem, scan->files.at(i));
    }
    if (const auto problem = copy->commit()) {
        const qsizetype i = scan->nativeFiles.indexOf(problem->entry);
        return texts.of(*problem, i >= 0 ? scan->files.at(i) : QString::fromUtf8(problem->entry));
    }
    if (copied) {
        copied->files = writes->files.size();
        copied->bytes = writes->bytes;
    }
    return std::nullopt;
}
