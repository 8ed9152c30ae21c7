#include "AppState.h"
#include "CollabEngine.h"
#include "Desktop.h"
#include "Git.h"
#include "PlatformClient.h"
#include "SiteName.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QUrlQuery>
#include <QtConcurrent/QtConcurrentRun>

using namespace std::chrono_literals;

namespace {

// The pause before a resolved merge is committed, so the user's editor has saved its last file.
constexpr std::chrono::milliseconds finishDelay{1500};

bool hasGitEntry(const QString &folder)
{
    const QFileInfo entry(QDir(folder).filePath(QStringLiteral(".git")));
    return entry.exists() || entry.isSymLink();
}

// The one sign of a merge in progress that git itself goes by.
bool mergeInProgress(const QString &folder)
{
    const QFileInfo head(QDir(folder).filePath(QStringLiteral(".git/MERGE_HEAD")));
    return head.exists() || head.isSymLink();
}

QString trimmedSlashes(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == u'/')
        ++begin;
    while (end > begin && text.at(end - 1) == u'/')
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

// ---- States of linked folders ----

QCoro::Task<> AppState::refreshCollabStates()
{
    const HostGuard bound = hostGuard();
    if (!m_gitToolsConfirmed) {
        const bool found = co_await QtConcurrent::run(&Git::toolsInstalled);
        if (!bound || !found)
            co_return;
        setGitToolsConfirmed(true);
    }
    if (!m_config)
        co_return;
    const PlatformConfig config = *m_config;
    const QMap<QString, QString> folders = PlatformClient::folderMap();
    const QList<SiteInfo> sites = m_sites;

    // One site after another: each is several git runs in its own folder.
    CollabStates states;
    for (const SiteInfo &site : sites) {
        if (!site.collab || !site.collab->enabled)
            continue;
        const auto folder = folders.constFind(site.name);
        if (folder == folders.cend())
            continue;
        const std::optional<CollabState> state = co_await CollabEngine::siteState(site, *folder, config);
        // States worked out for a host the user has since left are never shown for the new one.
        if (!bound)
            co_return;
        if (state)
            states.insert(site.name, *state);
    }
    setCollabStates(states);

    // A merge no longer stuck: its next failure is news again.
    for (auto it = m_stuckMergeSaid.begin(); it != m_stuckMergeSaid.end();) {
        if (states.contains(*it) && states.value(*it).kind == CollabState::Kind::resolved)
            ++it;
        else
            it = m_stuckMergeSaid.erase(it);
    }

    for (auto it = states.cbegin(); it != states.cend(); ++it) {
        if (it->kind == CollabState::Kind::resolved && !m_collabBusy.contains(it.key()))
            finishResolvedMerge(it.key());
    }
}

QCoro::Task<> AppState::finishResolvedMerge(QString site)
{
    if (!m_config || !m_identity)
        co_return;
    const QMap<QString, QString> folders = PlatformClient::folderMap();
    const auto found = folders.constFind(site);
    // Tested and marked with no wait in between: one finish per site at a time.
    if (found == folders.cend() || m_collabBusy.contains(site))
        co_return;
    const PlatformConfig config = *m_config;
    const Identity identity = *m_identity;
    const QString folder = *found;
    insertCollabBusy(site);

    const HostGuard bound = hostGuard();
    const std::shared_ptr<Sleeper> sleeper = m_services.sleeper;
    co_await sleeper->sleep(finishDelay, m_lifetime);
    if (!bound)
        co_return;

    const QStringList unresolved = co_await CollabEngine::unresolvedFiles(folder);
    if (!bound)
        co_return;
    if (!unresolved.isEmpty()) {
        removeCollabBusy(site);
        co_return;
    }

    const std::optional<QString> mergeError = co_await CollabEngine::completeMerge(folder, identity);
    if (!bound)
        co_return;
    // Each refresh tries a stuck merge again; its failure is said once, not at every try.
    if (mergeError) {
        if (!m_stuckMergeSaid.contains(site))
            setCollabError(*mergeError);
        m_stuckMergeSaid.insert(site);
    } else {
        const CollabEngine::SyncOutcome outcome = co_await CollabEngine::deploy(folder, config, identity);
        if (!bound)
            co_return;
        if (outcome.kind == CollabEngine::SyncOutcome::Kind::failed)
            setCollabError(outcome.message);
    }
    co_await refreshThenRelease(site);
}

// ---- Collaboration actions ----

QCoro::Task<> AppState::setCollab(bool enabled, QString site)
{
    if (!m_config)
        co_return;
    const PlatformConfig config = *m_config;
    insertCollabBusy(site);

    const HostGuard bound = hostGuard();
    const auto answer = co_await m_client->setCollab(enabled, site, config, m_lifetime);
    if (!bound)
        co_return;
    if (!answer) {
        if (!answer.error().isCancellation())
            setCollabError(answer.error().description());
        removeCollabBusy(site);
        co_return;
    }

    QList<SiteInfo> sites = m_sites;
    for (SiteInfo &entry : sites) {
        if (entry.name != site)
            continue;
        if (enabled)
            entry.collab = SiteCollabInfo{.enabled = true, .head = entry.collab ? entry.collab->head : std::nullopt};
        else
            entry.collab = std::nullopt;
        break;
    }
    setSites(sites);
    setCollabError(std::nullopt);
    co_await refreshThenRelease(site);
}

QCoro::Task<> AppState::linkFolder(QString site)
{
    if (!m_config)
        co_return;
    const QMap<QString, QString> folders = PlatformClient::folderMap();
    const auto folder = folders.constFind(site);
    if (folder == folders.cend() || !requireGitTools())
        co_return;
    const PlatformConfig config = *m_config;
    insertCollabBusy(site);

    const HostGuard bound = hostGuard();
    const std::optional<QString> error = co_await CollabEngine::link(site, *folder, config);
    if (!bound)
        co_return;
    setCollabError(error);
    co_await refreshCollabStates();
    if (!bound)
        co_return;
    removeCollabBusy(site);
}

QCoro::Task<> AppState::updateFolder(QString site)
{
    if (!m_config || !m_identity)
        co_return;
    const QMap<QString, QString> folders = PlatformClient::folderMap();
    const auto folder = folders.constFind(site);
    if (folder == folders.cend() || !requireGitTools())
        co_return;
    const PlatformConfig config = *m_config;
    const Identity identity = *m_identity;
    insertCollabBusy(site);

    const HostGuard bound = hostGuard();
    const CollabEngine::SyncOutcome outcome = co_await CollabEngine::update(*folder, config, identity);
    if (!bound)
        co_return;
    switch (outcome.kind) {
    case CollabEngine::SyncOutcome::Kind::published:
    case CollabEngine::SyncOutcome::Kind::updated:
        setCollabError(std::nullopt);
        break;
    case CollabEngine::SyncOutcome::Kind::conflicted: {
        // A merge with nothing left to settle is no conflict: the states computed below finish it.
        const bool unresolved = co_await hasUnresolvedFiles(*folder);
        if (!bound)
            co_return;
        if (unresolved)
            setConflictTarget(site);
        break;
    }
    case CollabEngine::SyncOutcome::Kind::failed:
        setCollabError(outcome.message);
        m_stuckMergeSaid.insert(site);
        break;
    }
    co_await refreshCollabStates();
    if (!bound)
        co_return;
    removeCollabBusy(site);
}

QCoro::Task<bool> AppState::resolveConflictTaking(bool mine, QString site)
{
    if (!m_config || !m_identity)
        co_return false;
    const QMap<QString, QString> folders = PlatformClient::folderMap();
    const auto folder = folders.constFind(site);
    if (folder == folders.cend())
        co_return false;
    const PlatformConfig config = *m_config;
    const Identity identity = *m_identity;
    insertCollabBusy(site);

    const HostGuard bound = hostGuard();
    const QString side = mine ? QStringLiteral("--ours") : QStringLiteral("--theirs");
    // An earlier keep concluded the merge but could not publish it: nothing is left to settle, and
    // pressing a keep again publishes the merge it committed.
    CollabEngine::SyncOutcome outcome;
    if (mergeInProgress(*folder))
        outcome = co_await CollabEngine::resolveTaking(side, *folder, config, identity);
    else
        outcome = co_await CollabEngine::deploy(*folder, config, identity);
    if (!bound)
        co_return false;
    // A conflict left by the publish shows in the states the refresh computes.
    if (outcome.kind == CollabEngine::SyncOutcome::Kind::failed) {
        setCollabError(outcome.message);
        m_stuckMergeSaid.insert(site);
    }
    co_await refreshThenRelease(site);
    co_return outcome.kind == CollabEngine::SyncOutcome::Kind::published ||
        outcome.kind == CollabEngine::SyncOutcome::Kind::updated;
}

// ---- Linked folders in the file manager ----

bool AppState::isFolderLinked(const QString &site) const
{
    const QMap<QString, QString> folders = PlatformClient::folderMap();
    const auto folder = folders.constFind(site);
    return folder != folders.cend() && hasGitEntry(*folder);
}

void AppState::revealFolder(const QString &site)
{
    const QMap<QString, QString> folders = PlatformClient::folderMap();
    const auto folder = folders.constFind(site);
    if (folder != folders.cend())
        revealDirectory(*folder);
}

void AppState::revealDirectory(const QString &path)
{
    // The folder map is a shared, user-writable file: only a directory is ever handed on.
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return;
    if (m_collabServices.revealDirectory) {
        m_collabServices.revealDirectory(path);
        return;
    }
    QPointer<AppState> self(this);
    Desktop::revealInFileManager(path, [self, path] {
        if (self)
            self->setOpenError(noFileManagerText(path));
    });
}

// ---- Links of the app's scheme ----

AppState::DeepLink AppState::parseDeepLink(const QUrl &url, const QString &scheme,
                                           const std::optional<QString> &originText)
{
    // QUrl keeps schemes (and hosts) in lower case, so "ORRINVALE://OPEN" is taken too; harmless.
    if (url.scheme().isEmpty() || url.scheme() != scheme || !url.isValid())
        return DeepLink::ignore();
    QString action = url.host(QUrl::FullyDecoded);
    if (action.isEmpty())
        action = trimmedSlashes(url.path(QUrl::FullyDecoded));
    if (action != u"open" || !url.hasQuery())
        return DeepLink::ignore();

    // The first item of a name counts; values arrive percent-decoded.
    const QUrlQuery query(url);
    const QString site = query.queryItemValue(QStringLiteral("site"), QUrl::FullyDecoded);
    if (site.isEmpty() || !SiteName::isValid(site))
        return DeepLink::ignore();
    const QString host = query.queryItemValue(QStringLiteral("host"), QUrl::FullyDecoded);
    if (!host.isEmpty() && originText && host != *originText)
        return DeepLink::hostMismatch(host);
    return DeepLink::open(site);
}

QString AppState::hostMismatchText(const QString &linkHost, const QString &connectedHost)
{
    return QStringLiteral("This link is for ") + linkHost + QStringLiteral(", but the app is connected to ") +
           connectedHost + QStringLiteral(".");
}

QString AppState::cloneDestination(const QString &site)
{
    if (!SiteName::isValid(site))
        return {};
    return QDir(QDir::homePath()).filePath(QStringLiteral("Orrinvale/") + site);
}

void AppState::handleDeepLink(const QUrl &url)
{
    const std::optional<QString> origin = m_config ? std::optional<QString>(m_config->originText()) : std::nullopt;
    const DeepLink link = parseDeepLink(url, PlatformClient::urlScheme(), origin);
    switch (link.kind) {
    case DeepLink::Kind::ignore:
        return;
    case DeepLink::Kind::hostMismatch:
        setCollabError(hostMismatchText(link.value, m_config->host()));
        return;
    case DeepLink::Kind::open:
        if (requireGitTools())
            cloneFromDeepLink(link.value);
        else
            setPendingDeepLink(url);
        return;
    }
}

QCoro::Task<> AppState::cloneFromDeepLink(QString site)
{
    // The name becomes a path and a git argument: only a valid one gets that far.
    const QString destination = cloneDestination(site);
    if (destination.isEmpty() || !m_config)
        co_return;
    // The clone always goes to the connected origin; a link never chooses the remote.
    const PlatformConfig config = *m_config;
    const HostGuard bound = hostGuard();
    // The folder map keeps a link the file refused for the session; the user learns it ends there.
    const auto link = [this, &site, &destination] {
        if (const auto saved = PlatformClient::saveFolder(site, destination); !saved)
            setCollabError(site + QStringLiteral(" is linked to ") + destination +
                           QStringLiteral(" until the app quits — the link could not be saved (") +
                           saved.error().description() + QStringLiteral(")."));
    };

    if (hasGitEntry(destination)) {
        link();
        revealDirectory(destination);
        co_await refreshCollabStates();
        co_return;
    }

    insertCollabBusy(site);
    QDir().mkpath(QFileInfo(destination).path());
    const std::optional<QString> error = co_await CollabEngine::clone(site, destination, config);
    if (!bound)
        co_return;
    if (error) {
        setCollabError(QStringLiteral("Could not open ") + site + QStringLiteral(" for editing: ") + *error);
        removeCollabBusy(site);
        co_return;
    }
    link();
    (void)co_await writeScaffold(destination, config);
    if (!bound)
        co_return;
    revealDirectory(destination);
    co_await refreshThenRelease(site);
}

QCoro::Task<bool> AppState::hasUnresolvedFiles(QString folder)
{
    const std::optional<QStringList> files = co_await CollabEngine::unresolvedFilesChecked(folder);
    co_return !files || !files->isEmpty();
}

QCoro::Task<> AppState::refreshThenRelease(QString site)
{
    const HostGuard bound = hostGuard();
    co_await refresh(m_lifetime);
    if (!bound)
        co_return;
    removeCollabBusy(site);
}
