#include "AppState.h"

#include "CLIInstaller.h"
#include "CollabEngine.h"
#include "Desktop.h"
#include "FolderHold.h"
#include "Git.h"
#include "LocalServerController.h"
#include "PlatformClient.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonObject>
#include <QPointer>
#include <QSettings>
#include <QWindow>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <limits>

using namespace std::chrono_literals;

namespace {

const QString onboardingKey = QStringLiteral("onboardingCompleted");

QSettings userDefaults()
{
    return QSettings(QStringLiteral("Orrinvale"), QStringLiteral("Orrinvale"));
}

bool isSpaceOrTab(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

QString trimSpacesAndTabs(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpaceOrTab(text.at(begin)))
        ++begin;
    while (end > begin && isSpaceOrTab(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// Sorts newest first; undated and unparsable sites count as the distant past and keep their order.
QList<SiteInfo> sortedByMostRecent(const QList<SiteInfo> &sites)
{
    struct Keyed
    {
        qint64 time;
        qsizetype index;
    };
    QList<Keyed> keyed;
    keyed.reserve(sites.size());
    for (qsizetype i = 0; i < sites.size(); ++i) {
        qint64 time = std::numeric_limits<qint64>::min();
        if (const auto &at = sites.at(i).deployedAt) {
            if (const auto date = Date::fromISO(*at))
                time = date->toMSecsSinceEpoch();
        }
        keyed.append({time, i});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) { return a.time > b.time; });
    QList<SiteInfo> result;
    result.reserve(sites.size());
    for (const Keyed &k : keyed)
        result.append(sites.at(k.index));
    return result;
}

void activateVisibleWindows()
{
    bool activated = false;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (!window->isVisible())
            continue;
        window->raise();
        if (!activated) {
            window->requestActivate();
            activated = true;
        }
    }
}

} // namespace

QString rawValue(AppState::SortOrder order)
{
    switch (order) {
    case AppState::SortOrder::mostRecent:
        return QStringLiteral("Most recent");
    case AppState::SortOrder::name:
        return QStringLiteral("Name");
    }
    return {};
}

template <> const QList<AppState::SortOrder> &allCases<AppState::SortOrder>()
{
    static const QList<AppState::SortOrder> cases{AppState::SortOrder::mostRecent, AppState::SortOrder::name};
    return cases;
}

AppState::AppState(QObject *parent) : AppState(Services(), parent)
{}

AppState::AppState(Services services, QObject *parent) : QObject(parent), m_services(std::move(services))
{
    if (!m_services.sleeper)
        m_services.sleeper = std::make_shared<PreciseSleeper>();
    if (!m_services.openUrl)
        m_services.openUrl = [](const QUrl &url) { return Desktop::openUrl(url); };
    if (!m_services.activateApp)
        m_services.activateApp = activateVisibleWindows;

    // Exactly "1" forces onboarding; anything else leaves it to the stored flag.
    const bool forced = qEnvironmentVariableIsSet("OV_ONBOARDING") && qEnvironmentVariable("OV_ONBOARDING") == u"1";
    m_needsOnboarding = forced || !userDefaults().value(onboardingKey, false).toBool();

    m_client = new PlatformClient(this);
    m_localServer = m_services.makeLocalServer ? m_services.makeLocalServer(this) : new LocalServerController(this);
    m_cli = m_services.makeCli ? m_services.makeCli(this) : new CLIInstaller(this);

    connect(this, &AppState::sitesChanged, this, &AppState::filteredSitesChanged);
    connect(this, &AppState::filterChanged, this, &AppState::filteredSitesChanged);
    connect(this, &AppState::sortOrderChanged, this, &AppState::filteredSitesChanged);
    connect(this, &AppState::sitesChanged, this, &AppState::recentSitesChanged);
    // What is deploying and which folders are in use are shown only under the host their work began for.
    connect(this, &AppState::configChanged, this, &AppState::deployingMayHaveChanged);
    connect(this, &AppState::collabBusyChanged, this, &AppState::folderUseChanged);
    connect(&FolderHolds::instance(), &FolderHolds::heldChanged, this, &AppState::followFolderHolds);
    // A conflict sheet that opens on a merge in progress: an earlier keep's settled merge is gone. One
    // opened on a folder merging nothing shows that keep, to publish it.
    connect(this, &AppState::conflictTargetChanged, this, [this] {
        if (m_conflictTarget && m_unpublishedKeeps.contains(*m_conflictTarget) && isFolderMerging(*m_conflictTarget))
            forgetUnpublishedKeep(*m_conflictTarget);
    });
}

AppState::~AppState()
{
    shutDown();
}

void AppState::shutDown()
{
    // Work still under way resumes only to find this flag and stop.
    m_shuttingDown = true;
    if (m_signInTask)
        m_signInTask->cancel.cancel();
    if (m_deployTask)
        m_deployTask->cancel.cancel();
    m_lifetime.cancel();
}

QString AppState::localDevOrigin()
{
    return QStringLiteral("http://platform.localhost:8787");
}

QString AppState::localSetupErrorText(const QString &repoPath)
{
    return repoPath + QStringLiteral(" doesn’t look like the orrinvale repo (packages/server/src/index.ts not found).");
}

void AppState::setDeployHistory(const DeployHistory &history)
{
    m_deployHistory = history;
    emit deployHistoryChanged();
}

void AppState::setDeployHistoryEntry(const QString &site, const QList<LogEntry> &entries)
{
    m_deployHistory.insert(site, entries);
    emit deployHistoryChanged();
}

void AppState::removeDeployHistoryEntry(const QString &site)
{
    m_deployHistory.remove(site);
    emit deployHistoryChanged();
}

void AppState::setDeployFlow(const QSharedPointer<DeployFlow> &flow)
{
    m_deployFlow = flow;
    emit deployFlowChanged();
}

void AppState::clearPlatformData()
{
    setSites({});
    if (m_sitesKnown) {
        m_sitesKnown = false;
        emit sitesKnownChanged();
    }
    setLibs({});
    setDeployHistory({});
}

void AppState::forgetHost(const std::optional<PlatformConfig> &next)
{
    // First, so that no work of the old host applies anything from here on.
    ++m_hostGeneration;
    // Git work of the old host runs on and releases its marks itself; they show again if that host
    // comes back before it ends.
    if (m_config && !m_collabBusy.isEmpty())
        m_hiddenCollabBusy[m_config->originText()].unite(m_collabBusy);
    const QSet<QString> nextBusy = next ? m_hiddenCollabBusy.take(next->originText()) : QSet<QString>();
    setIdentity(std::nullopt);
    clearPlatformData();
    setCollabStates({});
    m_invitedChanges.clear();
    m_stuckMergeSaid.clear();
    m_stuckFinishes.clear();
    m_sitesHeldElsewhere.clear();
    // A keep settled in a folder and not published stays that host's, shown again when it comes back.
    if (m_config && !m_unpublishedKeeps.isEmpty())
        m_hiddenUnpublishedKeeps.insert(m_config->originText(), m_unpublishedKeeps);
    setUnpublishedKeeps(next ? m_hiddenUnpublishedKeeps.take(next->originText()) : KeptSides());
    setRollbacksInFlight({});
    setDeletesInFlight({});
    setLibTogglesInFlight({});
    setAccessInFlight({});
    setCollabBusy(nextBusy);
    setRollbackError(std::nullopt);
    setDeleteError(std::nullopt);
    setLibToggleError(std::nullopt);
    setAccessError(std::nullopt);
    setCollabError(std::nullopt);
    // A failed sign-in or sign-out was the previous host's.
    setSignInError(std::nullopt);
    setConflictTarget(std::nullopt);
    setAttentionTarget(std::nullopt);
}

AppState::HostGuard::HostGuard(AppState *state) : m_state(state), m_generation(state->m_hostGeneration)
{}

AppState::HostGuard::operator bool() const
{
    return m_state && !m_state->isShuttingDown() && m_state->m_hostGeneration == m_generation;
}

void AppState::setSites(const QList<SiteInfo> &sites)
{
    const bool wasKnown = m_sitesKnown;
    m_sitesKnown = true;
    if (m_sites != sites) {
        m_sites = sites;
        emit sitesChanged();
    }
    if (!wasKnown)
        emit sitesKnownChanged();
}

void AppState::editSites(QList<SiteInfo> sites)
{
    m_sites = std::move(sites);
    emit sitesChanged();
}

// ---- Start-up and configuration ----

void AppState::start()
{
    // No wait between this test and the assignment below: a second caller always sees the task.
    if (m_refreshTask)
        return;
    reloadConfig();
    if (m_config && m_config->isLocal() && m_localRepo)
        startLocalServer(*m_localRepo, m_config->origin(), false);
    setRefreshTask(TaskHandle{nextTaskId(), m_lifetime});
    refreshLoop(m_lifetime);
    settleCutShortCopies();
    detectCli();
    // What clones cut short by the end of an earlier run left aside; off the GUI thread.
    CollabEngine::removeUnfinishedClones(clonesFolder());
}

void AppState::reloadConfig()
{
    std::optional<PlatformConfig> config;
    if (const auto host = PlatformClient::resolveHost())
        config = PlatformConfig(*host);
    if (config != m_config) {
        // A sign-in under way belongs to the host it began with.
        cancelSignIn();
        beginSession();
        if (m_config)
            forgetHost(config);
    }
    setConfig(config);
    setStatus(config ? Status::connecting() : Status::noHost());
    setLocalRepo(PlatformClient::localRepoPath());
}

void AppState::setHost(const QString &host)
{
    const QString trimmed = host.trimmed();
    if (trimmed.isEmpty())
        return;
    const auto saved = PlatformClient::saveConfig(QJsonObject{{QStringLiteral("host"), trimmed}});
    setHostSaveError(saved ? std::nullopt : std::optional<QString>(saved.error().description()));
    useHost(trimmed);
}

std::optional<QString> AppState::setHostIfSaved(const QString &host)
{
    const QString trimmed = host.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const auto saved = PlatformClient::saveConfig(QJsonObject{{QStringLiteral("host"), trimmed}});
    if (!saved)
        return saved.error().description();
    setHostSaveError(std::nullopt);
    useHost(trimmed);
    return std::nullopt;
}

void AppState::useHost(const QString &trimmed)
{
    const PlatformConfig config(trimmed);
    // A sign-in under way belongs to the host it began with.
    if (config != m_config) {
        cancelSignIn();
        if (m_config)
            forgetHost(config);
    }
    beginSession();
    setConfig(config);
    setStatus(Status::connecting());
    refreshInBackground();
}

QCoro::Task<> AppState::chooseRepoAndRunLocalPlatform()
{
    if (!m_services.chooseFolder)
        co_return;
    QPointer<AppState> self(this);
    m_services.activateApp();
    // Named, not a temporary inside the await: GCC 12 mishandles temporaries there.
    FolderRequest request;
    request.acceptLabel = QStringLiteral("Run Platform");
    request.message =
        QStringLiteral("Choose your orrinvale repo checkout — the app runs its dev server in the background");
    request.startDirectory = m_localRepo;
    auto choosing = m_services.chooseFolder(request);
    const std::optional<QString> folder = co_await choosing;
    if (!self || self->isShuttingDown() || !folder)
        co_return;
    co_await runLocalPlatform(*folder);
}

QCoro::Task<> AppState::runLocalPlatform(QString repo)
{
    const QString path = QDir::cleanPath(repo);
    if (!QFileInfo::exists(path + QStringLiteral("/packages/server/src/index.ts"))) {
        setLocalSetupError(localSetupErrorText(path));
        co_return;
    }
    setLocalSetupError(std::nullopt);
    QJsonObject updates{{QStringLiteral("localRepo"), path}};
    if (!m_config)
        updates.insert(QStringLiteral("host"), localDevOrigin());
    (void)PlatformClient::saveConfig(updates);
    reloadConfig();
    if (m_config)
        startLocalServer(path, m_config->origin(), true);
}

QCoro::Task<> AppState::startLocalServer(QString repo, QUrl origin, bool refreshAfter)
{
    QPointer<AppState> self(this);
    co_await m_localServer->start(std::move(repo), std::move(origin));
    if (!self || self->isShuttingDown() || !refreshAfter)
        co_return;
    co_await refresh(m_lifetime);
}

QCoro::Task<> AppState::detectCli()
{
    co_await m_cli->detect();
}

QCoro::Task<> AppState::refreshInBackground()
{
    co_await refresh(m_lifetime);
}

// ---- Developer tools and onboarding ----

bool AppState::requireGitTools()
{
    if (m_gitToolsConfirmed)
        return true;
    if (Git::toolsInstalled()) {
        setGitToolsConfirmed(true);
        return true;
    }
    setShowGitInstallSheet(true);
    return false;
}

QCoro::Task<> AppState::checkGitTools()
{
    QPointer<AppState> self(this);
    const bool found = co_await QtConcurrent::run(&Git::toolsInstalled);
    if (!self || self->isShuttingDown())
        co_return;
    setGitToolsInstalled(found);
    if (found)
        setGitToolsConfirmed(true);
}

void AppState::recheckGitTools()
{
    if (Git::toolsInstalled())
        gitToolsFound();
}

QCoro::Task<> AppState::recheckGitToolsInBackground()
{
    QPointer<AppState> self(this);
    const bool found = co_await QtConcurrent::run(&Git::toolsInstalled);
    if (!self || self->isShuttingDown() || !found)
        co_return;
    gitToolsFound();
}

void AppState::gitToolsFound()
{
    setGitToolsConfirmed(true);
    setShowGitInstallSheet(false);
    if (m_pendingDeepLink) {
        const QUrl link = *m_pendingDeepLink;
        setPendingDeepLink(std::nullopt);
        handleDeepLink(link);
    }
}

void AppState::completeOnboarding()
{
    QSettings settings = userDefaults();
    settings.setValue(onboardingKey, true);
    settings.sync();
    setNeedsOnboarding(false);
}

// ---- Refresh and sign-in ----

QCoro::Task<> AppState::sleep(std::chrono::milliseconds duration, CancelToken cancel)
{
    // The sleeper is held here so a wait in progress keeps it alive.
    const std::shared_ptr<Sleeper> sleeper = m_services.sleeper;
    co_await sleeper->sleep(duration, std::move(cancel));
}

QCoro::Task<> AppState::refreshLoop(CancelToken cancel)
{
    QPointer<AppState> self(this);
    const auto gone = [&self] { return !self || self->isShuttingDown(); };
    while (!cancel.isCancelled()) {
        co_await refresh(cancel);
        if (gone())
            co_return;
        // Chosen once: a status set by others during the wait neither shortens nor lengthens it.
        switch (m_status.kind) {
        case Status::Kind::notTeam:
        case Status::Kind::signedOut:
            co_await sleep(signedOutWait, cancel);
            break;
        case Status::Kind::unreachable: {
            // A step shows its count only over an unreachable status: a connection another operation
            // made meanwhile stays shown. A new session (another host, a sign-in) ends the countdown,
            // and the loop goes on with a pass of its own.
            const quint64 session = m_sessionGeneration;
            for (int n = countdownFrom; n >= 1; --n) {
                if (m_status.kind == Status::Kind::unreachable)
                    setStatus(Status::unreachable(n));
                co_await sleep(countdownStep, cancel);
                if (gone() || cancel.isCancelled())
                    co_return;
                if (m_sessionGeneration != session)
                    break;
            }
            break;
        }
        case Status::Kind::connecting:
            co_await sleep(connectingWait, cancel);
            break;
        case Status::Kind::noHost:
        case Status::Kind::connected:
            co_await sleep(settledWait, cancel);
            break;
        }
        if (gone())
            co_return;
    }
}

QCoro::Task<> AppState::refresh(CancelToken cancel)
{
    if (!m_config) {
        setStatus(Status::noHost());
        co_return;
    }
    const PlatformConfig config = *m_config;
    // The token this pass asks with: a refusal of it must not take away one stored meanwhile.
    const std::optional<QString> token = PlatformClient::token(config);
    if (!config.isLocal() && !token) {
        setIdentity(std::nullopt);
        clearPlatformData();
        setStatus(Status::signedOut());
        co_return;
    }

    QPointer<AppState> self(this);
    const quint64 session = m_sessionGeneration;
    // Answers are applied only while this object lives and the session the pass began in is current.
    const auto current = [&self, session] {
        return self && !self->isShuttingDown() && self->m_sessionGeneration == session;
    };
    // The requests share the caller's cancellation and can also be stopped on their own.
    const CancelToken children = CancelToken::childOf(cancel);
    std::optional<PlatformError> failure;

    if (!m_identity) {
        auto me = co_await m_client->currentIdentity(config, children);
        if (!current())
            co_return;
        if (!me)
            failure = me.error();
        else if (*me)
            setIdentity(**me);
    }

    if (!failure) {
        auto sitesTask = m_client->sites(config, children);
        auto statsTask = m_client->stats(config, children);
        auto libsTask = m_client->libs(config, children);
        // On a failure or a change of session, the requests not yet awaited are aborted and waited for.
        bool stale = false;
        auto sitesAnswer = co_await sitesTask;
        if (!current()) {
            stale = true;
        } else if (!sitesAnswer) {
            failure = sitesAnswer.error();
        } else {
            setSites(sitesAnswer->sites);
        }
        if (stale || failure)
            children.cancel();
        auto statsAnswer = co_await statsTask;
        if (!stale && !failure) {
            if (!current())
                stale = true;
            else if (!statsAnswer)
                failure = statsAnswer.error();
            if (stale || failure)
                children.cancel();
        }
        auto libsAnswer = co_await libsTask;
        if (!current())
            co_return;
        if (stale)
            co_return;
        if (!failure) {
            if (!libsAnswer)
                failure = libsAnswer.error();
            else
                setLibs(libsAnswer->libs);
        }
    }

    if (failure) {
        // A token stored while this pass was under way (a browser sign-in finishing) is not the one
        // refused; the pass that follows the sign-in asks with it.
        if (failure->kind == PlatformError::Kind::unauthenticated && PlatformClient::token(config) != token)
            co_return;
        applyRefreshFailure(config, *failure);
        co_return;
    }
    setStatus(Status::connected());
    co_await refreshCollabStates();
}

void AppState::applyRefreshFailure(const PlatformConfig &config, const PlatformError &error)
{
    switch (error.kind) {
    case PlatformError::Kind::cancelled:
        return;
    case PlatformError::Kind::notTeam:
        clearPlatformData();
        setStatus(Status::notTeam(error.message));
        return;
    case PlatformError::Kind::unauthenticated:
        // A refused token signs nothing in, removed or not; a sign-in that cannot store its own token
        // says so itself.
        if (const auto removed = m_client->signOut(config); !removed)
            qWarning("Could not remove the refused token: %s", qUtf8Printable(removed.error().description()));
        setIdentity(std::nullopt);
        clearPlatformData();
        setStatus(Status::signedOut());
        return;
    default:
        break;
    }
    // The current configuration decides whether to start the local platform, with the origin asked.
    if (m_config && m_config->isLocal() && m_localRepo)
        m_localServer->startIfNeeded(*m_localRepo, config.origin());
    const auto phase = m_localServer->phase().kind;
    const bool starting =
        phase == LocalServerController::Phase::Kind::building || phase == LocalServerController::Phase::Kind::starting;
    setStatus(starting ? Status::connecting() : Status::unreachable(countdownFrom));
}

void AppState::signIn()
{
    if (!m_config)
        return;
    if (m_signInTask)
        return;
    setSignInError(std::nullopt);
    setSignInAddress(std::nullopt);
    setIsSigningIn(true);
    const TaskHandle handle{nextTaskId(), CancelToken()};
    setSignInTask(handle);
    runSignIn(*m_config, handle);
}

QCoro::Task<> AppState::runSignIn(PlatformConfig config, TaskHandle handle)
{
    QPointer<AppState> self(this);
    const auto gone = [&self] { return !self || self->isShuttingDown(); };
    // Said while the sign-in waits: without a browser the wait would end only at the time limit.
    const auto browserNotOpened = [self, id = handle.id](const QUrl &login) {
        if (self && self->m_signInTask && self->m_signInTask->id == id)
            self->setSignInAddress(login);
    };
    auto identity = co_await m_client->signIn(config, handle.cancel, browserNotOpened);
    if (gone())
        co_return;
    if (identity && !handle.cancel.isCancelled()) {
        beginSession();
        setIdentity(*identity);
        setStatus(Status::connecting());
        co_await refresh(handle.cancel);
        if (gone())
            co_return;
    } else if (!identity && !identity.error().isCancellation() && !handle.cancel.isCancelled()) {
        setSignInError(identity.error().description());
    }
    // A sign-in cancelled while a newer one started must leave the newer one's state alone.
    if (m_signInTask && m_signInTask->id == handle.id) {
        setIsSigningIn(false);
        setSignInAddress(std::nullopt);
        setSignInTask(std::nullopt);
    }
}

void AppState::cancelSignIn()
{
    if (m_signInTask) {
        // Emptied before the cancel, which may let the task wind down at once.
        const CancelToken cancel = m_signInTask->cancel;
        setSignInTask(std::nullopt);
        cancel.cancel();
    }
    setIsSigningIn(false);
    setSignInAddress(std::nullopt);
}

bool AppState::signOut()
{
    if (!m_config)
        return true;
    const PlatformConfig config = *m_config;
    cancelSignIn();
    if (const auto removed = m_client->signOut(config); !removed) {
        // The token stays in the file and would sign the app in again at the next refresh.
        setSignInError(QStringLiteral("Could not sign out: ") + removed.error().description());
        return false;
    }
    beginSession();
    setIdentity(std::nullopt);
    clearPlatformData();
    setSignInError(std::nullopt);
    setStatus(Status::signedOut());
    return true;
}

// ---- Site list and site actions ----

int AppState::compareCodePoints(QStringView a, QStringView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a.at(i).unicode();
        char16_t y = b.at(i).unicode();
        if (x == y)
            continue;
        // Surrogates (U+D800–DFFF) stand for code points above U+FFFF: move them past U+E000–FFFF.
        const auto rank = [](char16_t u) -> int {
            if (u >= 0xD800 && u < 0xE000)
                return u + 0x2000;
            if (u >= 0xE000)
                return u - 0x800;
            return u;
        };
        return rank(x) < rank(y) ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

QList<SiteInfo> AppState::filterAndSort(const QList<SiteInfo> &sites, const QString &filter, SortOrder order)
{
    const QString query = trimSpacesAndTabs(filter).toLower();
    QList<SiteInfo> passing;
    if (query.isEmpty()) {
        passing = sites;
    } else {
        for (const SiteInfo &site : sites) {
            if (site.name.toLower().contains(query) || site.url.toLower().contains(query))
                passing.append(site);
        }
    }
    if (order == SortOrder::name) {
        std::stable_sort(passing.begin(), passing.end(),
                         [](const SiteInfo &a, const SiteInfo &b) { return compareCodePoints(a.name, b.name) < 0; });
        return passing;
    }
    return sortedByMostRecent(passing);
}

QList<SiteInfo> AppState::filteredSites() const
{
    return filterAndSort(m_sites, m_filter, m_sortOrder);
}

QList<SiteInfo> AppState::recentSites() const
{
    QList<SiteInfo> recent = sortedByMostRecent(m_sites);
    if (recent.size() > 5)
        recent.resize(5);
    return recent;
}

QCoro::Task<> AppState::loadDeployHistory(QString site)
{
    if (!m_config)
        co_return;
    const HostGuard bound = hostGuard();
    const auto answer = co_await m_client->deployHistory(site, *m_config, m_lifetime);
    if (!bound || !answer || !*answer)
        co_return;
    QList<LogEntry> deploys;
    for (const LogEntry &entry : (*answer)->entries) {
        if (entry.kind == LogEntry::Kind::deploy)
            deploys.append(entry);
    }
    std::stable_sort(deploys.begin(), deploys.end(),
                     [](const LogEntry &a, const LogEntry &b) { return compareCodePoints(a.ts, b.ts) > 0; });
    setDeployHistoryEntry(site, deploys);
}

QCoro::Task<> AppState::rollback(SiteInfo site)
{
    if (!m_config)
        co_return;
    const PlatformConfig config = *m_config;
    const HostGuard bound = hostGuard();
    insertRollbackInFlight(site.name);
    const auto answer = co_await m_client->rollback(site.name, config, m_lifetime);
    if (!bound)
        co_return;
    if (answer) {
        co_await refresh(m_lifetime);
        if (!bound)
            co_return;
    } else if (!answer.error().isCancellation()) {
        setRollbackError(answer.error().description());
    }
    removeRollbackInFlight(site.name);
}

QCoro::Task<> AppState::deleteSite(SiteInfo site)
{
    if (!m_config)
        co_return;
    const PlatformConfig config = *m_config;
    const HostGuard bound = hostGuard();
    insertDeleteInFlight(site.name);
    const auto answer = co_await m_client->deleteSite(site.name, config, m_lifetime);
    if (!bound)
        co_return;
    if (answer) {
        removeDeployHistoryEntry(site.name);
        QList<SiteInfo> remaining = m_sites;
        remaining.removeIf([&site](const SiteInfo &s) { return s.name == site.name; });
        editSites(remaining);
        co_await refresh(m_lifetime);
        if (!bound)
            co_return;
    } else if (!answer.error().isCancellation()) {
        setDeleteError(answer.error().description());
    }
    removeDeleteInFlight(site.name);
}

QCoro::Task<> AppState::setLib(QString lib, bool enabled, QString site)
{
    if (!m_config)
        co_return;
    const PlatformConfig config = *m_config;
    const HostGuard bound = hostGuard();
    const QString key = site + QLatin1Char('/') + lib;
    insertLibToggleInFlight(key);
    const auto answer = co_await m_client->setLib(lib, enabled, site, config, m_lifetime);
    if (!bound)
        co_return;
    if (answer) {
        // The answer names the site it changed; the list may have changed meanwhile.
        QList<SiteInfo> updated = m_sites;
        const auto it = std::find_if(updated.begin(), updated.end(),
                                     [&answer](const SiteInfo &s) { return s.name == answer->site; });
        if (it != updated.end()) {
            it->libs = answer->libs;
            editSites(updated);
        }
        setLibToggleError(std::nullopt);
    } else if (!answer.error().isCancellation()) {
        setLibToggleError(answer.error().description());
    }
    removeLibToggleInFlight(key);
}

QCoro::Task<> AppState::setAccess(QString site, std::optional<SiteAccessMode> mode, std::optional<QStringList> emails,
                                  std::optional<bool> anyoneCanComment)
{
    co_await putAccess(std::move(site), mode, std::move(emails), anyoneCanComment);
}

QCoro::Task<std::optional<SiteAccess>> AppState::putAccess(QString site, std::optional<SiteAccessMode> mode,
                                                           std::optional<QStringList> emails,
                                                           std::optional<bool> anyoneCanComment)
{
    if (!m_config)
        co_return std::nullopt;
    if (!mode && !emails && !anyoneCanComment)
        co_return std::nullopt;
    const PlatformConfig config = *m_config;
    const HostGuard bound = hostGuard();
    insertAccessInFlight(site);
    const auto answer = co_await m_client->setAccess(site, mode, emails, anyoneCanComment, config, m_lifetime);
    if (!bound)
        co_return std::nullopt;
    std::optional<SiteAccess> answered;
    if (answer) {
        if (const auto &response = *answer) {
            answered = SiteAccess{.mode = response->mode,
                                  .emails = response->emails,
                                  .owner = response->owner,
                                  .anyoneCanComment = response->anyoneCanComment};
            QList<SiteInfo> updated = m_sites;
            const auto it = std::find_if(updated.begin(), updated.end(),
                                         [&response](const SiteInfo &s) { return s.name == response->site; });
            if (it != updated.end()) {
                it->access = answered;
                editSites(updated);
            }
        }
        setAccessError(std::nullopt);
    } else if (!answer.error().isCancellation()) {
        setAccessError(answer.error().description());
    }
    removeAccessInFlight(site);
    co_return answered;
}

QCoro::Task<> AppState::changeInvited(QString site, InvitedChange change, QStringList shown)
{
    if (!m_config)
        co_return;
    const bool running = m_invitedChanges.contains(site);
    m_invitedChanges[site].append({std::move(change), std::move(shown)});
    if (running)
        co_return; // the run under way sends it once the answer before it has arrived

    const HostGuard bound = hostGuard();
    std::optional<QStringList> answered;
    while (true) {
        QList<PendingInvitedChange> &queue = m_invitedChanges[site];
        if (queue.isEmpty()) {
            m_invitedChanges.remove(site);
            co_return;
        }
        const PendingInvitedChange next = queue.takeFirst();
        // The previous answer is the platform host's list right after our last write; a refresh
        // begun before that write may still bring an older list into `sites`.
        QStringList base = next.shown;
        if (answered) {
            base = *answered;
        } else if (const auto entry = existingSite(site)) {
            base = entry->access ? entry->access->emails : QStringList();
        }
        QStringList list = base;
        if (next.change.kind == InvitedChange::Kind::add) {
            if (!list.contains(next.change.email))
                list.append(next.change.email);
        } else {
            list.removeAll(next.change.email);
        }
        if (list == base)
            continue;
        const std::optional<SiteAccess> result = co_await putAccess(site, std::nullopt, list, std::nullopt);
        // Another host: its queue went with the old one, and a run of the new host may hold this key.
        if (!bound)
            co_return;
        if (result)
            answered = result->emails;
    }
}

void AppState::openSite(const SiteInfo &site)
{
    if (openSiteQuietly(site))
        return;
    setOpenErrorAddress(site.url);
    setOpenError(noBrowserText());
}

bool AppState::openSiteQuietly(const SiteInfo &site)
{
    // The address comes from the platform host: only web addresses go to the system opener.
    const QUrl url(site.url, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return true;
    return m_services.openUrl(url);
}

QString AppState::noBrowserText()
{
    return QStringLiteral("No browser could be opened. Copy the address and open it by hand:");
}

QString AppState::noFileManagerText()
{
    return QStringLiteral("No file manager could be opened. Copy the folder’s path and open it by hand:");
}
