#include "AppState.h"
#include "CollabEngine.h"
#include "DeployFlow.h"
#include "Desktop.h"
#include "FolderHold.h"
#include "FolderRules.h"
#include "Git.h"
#include "PlatformClient.h"
#include "SiteName.h"

#include <QCoro/QCoroFuture>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QUrlQuery>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

// The pause before a resolved merge is committed, so the user's editor has saved its last file.
constexpr std::chrono::milliseconds finishDelay{1500};

bool hasGitEntry(const QString &folder)
{
    const QFileInfo entry(QDir(folder).filePath(QStringLiteral(".git")));
    return entry.exists() || entry.isSymLink();
}

// What is being merged in: the first line of MERGE_HEAD in the folder's git directory, git's own sign
// of a merge in progress. None when no merge is in progress.
std::optional<QByteArray> mergeHeadOf(const QString &folder)
{
    const QString path = FolderRules::gitDirectory(folder) + QStringLiteral("/MERGE_HEAD");
    const QFileInfo head(path);
    if (!head.exists() && !head.isSymLink())
        return std::nullopt;
    QFile file(path);
    // Present but unreadable is still a merge in progress.
    const QByteArray content = file.open(QIODevice::ReadOnly) ? file.read(4096) : QByteArray();
    return content.left(content.indexOf('\n')).trimmed();
}

// Adds a path's kind, size, times and inode to the hash; nothing when it is not there.
void addEntry(QCryptographicHash &hash, const QByteArray &path)
{
    struct stat info;
    hash.addData(path);
    if (::lstat(path.constData(), &info) != 0) {
        hash.addData(QByteArrayView("-"));
        return;
    }
    const qint64 fields[] = {qint64(info.st_mode),        qint64(info.st_size),         qint64(info.st_ino),
                             qint64(info.st_mtim.tv_sec), qint64(info.st_mtim.tv_nsec), qint64(info.st_ctim.tv_sec),
                             qint64(info.st_ctim.tv_nsec)};
    hash.addData(QByteArrayView(reinterpret_cast<const char *>(fields), sizeof fields));
}

// See AppState::stuckMergeFingerprint; `listing` is `git status --porcelain -z`.
QByteArray fingerprintOf(const QString &folder, const QByteArray &listing)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(listing);
    const QByteArray root = QFile::encodeName(folder) + '/';
    const QList<QByteArray> entries = listing.split('\0');
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QByteArray &entry = entries.at(i);
        if (entry.size() < 4)
            continue;
        addEntry(hash, root + entry.mid(3));
        // A rename or copy names its source in the next field.
        if ((entry.at(0) == 'R' || entry.at(0) == 'C') && i + 1 < entries.size())
            addEntry(hash, root + entries.at(++i));
    }
    // A ".git" file points elsewhere; the settings and hooks are those the folder's working trees share.
    const QByteArray git = QFile::encodeName(FolderRules::gitDirectory(folder)) + '/';
    const QByteArray common = QFile::encodeName(FolderRules::commonDirectory(folder)) + '/';
    QFile mergeHead(QFile::decodeName(git + "MERGE_HEAD"));
    if (mergeHead.open(QIODevice::ReadOnly))
        hash.addData(mergeHead.read(4096));
    addEntry(hash, common + "config");
    // A hook that refused the commit may be mended or removed.
    const QDir hooks(QFile::decodeName(common + "hooks"));
    const QStringList names =
        hooks.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names)
        addEntry(hash, common + "hooks/" + QFile::encodeName(name));
    return hash.result();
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
    const KeptSides keptAtStart = m_unpublishedKeeps;

    // One site after another: each is several git runs in its own folder.
    CollabStates states;
    // Sites whose merge git finds resolved (some are shown as stuck instead).
    QSet<QString> resolvedMerges;
    // Sites whose folder another process's operation holds.
    QSet<QString> heldElsewhere;
    // The locks held, read once for all folders and off the GUI thread: the kernel's list can be long.
    const bool anyLinked = std::any_of(sites.cbegin(), sites.cend(), [&folders](const SiteInfo &site) {
        return site.collab && site.collab->enabled && folders.contains(site.name);
    });
    FolderHold::Locks locks;
    if (anyLinked) {
        QFuture<FolderHold::Locks> reading = QtConcurrent::run(&FolderHold::Locks::read);
        locks = co_await reading;
        // Its owner gone or moved to another host, a refresh ends here.
        if (!bound)
            co_return;
    }
    for (const SiteInfo &site : sites) {
        if (!site.collab || !site.collab->enabled)
            continue;
        const auto folder = folders.constFind(site.name);
        if (folder == folders.cend())
            continue;
        // An operation of this app works in the folder, here or in another copy of the app: what git
        // shows meanwhile (a merge git has not yet concluded while the user's hooks run, the note of a
        // step under way) is that operation's, never a state to act on.
        const bool heldHere = FolderHolds::instance().isHeld(*folder);
        if (heldHere || locks.holds(*folder)) {
            if (!heldHere)
                heldElsewhere.insert(site.name);
            if (const auto known = m_collabStates.constFind(site.name); known != m_collabStates.cend())
                states.insert(site.name, *known);
            continue;
        }
        std::optional<CollabState> state = co_await CollabEngine::siteState(site, *folder, config, locks);
        // States worked out for a host the user has since left are never shown for the new one.
        if (!bound)
            co_return;
        if (!state)
            continue;
        if (state->kind == CollabState::Kind::resolved) {
            resolvedMerges.insert(site.name);
            // A merge no finish could commit is tried again only once something in its folder changed.
            if (const auto stuck = m_stuckFinishes.constFind(site.name); stuck != m_stuckFinishes.cend()) {
                const StuckFinish seen = *stuck;
                const std::optional<QByteArray> now = co_await stuckMergeFingerprint(*folder);
                if (!bound)
                    co_return;
                if (now && *now == seen.fingerprint)
                    state = CollabState::needsAttention(stuckMergeDetail(seen.reason));
                else
                    m_stuckFinishes.remove(site.name);
            }
        }
        states.insert(site.name, *state);
    }
    setCollabStates(states);
    if (heldElsewhere != m_sitesHeldElsewhere) {
        m_sitesHeldElsewhere = heldElsewhere;
        emit folderUseChanged();
    }

    // A merge no longer stuck: its next failure is news again.
    m_stuckMergeSaid.removeIf([&resolvedMerges](const QString &site) { return !resolvedMerges.contains(site); });
    m_stuckFinishes.removeIf([&resolvedMerges](const auto &entry) { return !resolvedMerges.contains(entry.key()); });
    // A keep's settled merge is gone once the folder is merging again or no longer linked. A keep under
    // way decides for itself.
    for (auto it = keptAtStart.cbegin(); it != keptAtStart.cend(); ++it) {
        const auto state = states.constFind(it.key());
        const bool merging =
            state != states.cend() && (state->kind == CollabState::Kind::conflict || resolvedMerges.contains(it.key()));
        if ((state == states.cend() || merging) && !m_collabBusy.contains(it.key()))
            forgetUnpublishedKeep(it.key());
    }

    for (auto it = states.cbegin(); it != states.cend(); ++it) {
        if (it->kind == CollabState::Kind::resolved && !isFolderInUse(it.key()) &&
            !FolderHolds::instance().isHeld(folders.value(it.key())))
            finishResolvedMerge(it.key());
    }
}

QCoro::Task<> AppState::finishResolvedMerge(QString site)
{
    if (!m_config || !m_identity)
        co_return;
    const QMap<QString, QString> folders = PlatformClient::folderMap();
    const auto found = folders.constFind(site);
    // Tested and marked with no wait in between: one finish per site at a time, never on a folder
    // another operation holds.
    if (found == folders.cend() || m_collabBusy.contains(site) || FolderHolds::instance().isHeld(*found))
        co_return;
    const PlatformConfig config = *m_config;
    const Identity identity = *m_identity;
    const QString folder = *found;
    BusyMark mark(this, site, config);

    const HostGuard bound = hostGuard();
    const std::shared_ptr<Sleeper> sleeper = m_services.sleeper;
    co_await sleeper->sleep(finishDelay, m_lifetime);
    // An operation that took the folder meanwhile (a deploy, an update) settles the merge itself.
    if (!bound || FolderHolds::instance().isHeld(folder))
        co_return;

    const QStringList unresolved = co_await CollabEngine::unresolvedFiles(folder);
    if (!bound || !unresolved.isEmpty())
        co_return;

    const std::optional<QString> mergeError = co_await CollabEngine::completeMerge(folder, identity);
    if (!bound)
        co_return;
    // Another operation took the folder meanwhile: the merge is its to settle, nothing failed.
    if (mergeError == CollabEngine::folderBusyText())
        co_return;
    // A merge that cannot be committed is said once; it then shows as stuck, with git's reason, and
    // is not tried again until its folder changes.
    if (mergeError) {
        if (!m_stuckMergeSaid.contains(site))
            setCollabError(*mergeError);
        m_stuckMergeSaid.insert(site);
        const std::optional<QByteArray> fingerprint = co_await stuckMergeFingerprint(folder);
        if (!bound)
            co_return;
        if (fingerprint)
            m_stuckFinishes.insert(site, StuckFinish{*mergeError, *fingerprint});
    } else {
        const CollabEngine::SyncOutcome outcome = co_await CollabEngine::deploy(folder, config, identity);
        if (!bound)
            co_return;
        if (outcome.kind == CollabEngine::SyncOutcome::Kind::failed)
            setCollabError(outcome.message);
    }
    co_await refresh(m_lifetime);
}

// ---- Collaboration actions ----

QCoro::Task<> AppState::setCollab(bool enabled, QString site)
{
    // One collaboration action per site at a time: a second press while one runs is not a second run.
    if (!m_config || m_collabBusy.contains(site))
        co_return;
    const PlatformConfig config = *m_config;
    BusyMark mark(this, site, config);

    const HostGuard bound = hostGuard();
    const auto answer = co_await m_client->setCollab(enabled, site, config, m_lifetime);
    if (!bound)
        co_return;
    if (!answer) {
        if (!answer.error().isCancellation())
            setCollabError(answer.error().description());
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
    co_await refresh(m_lifetime);
}

QCoro::Task<> AppState::linkFolder(QString site)
{
    if (!m_config)
        co_return;
    const QMap<QString, QString> folders = PlatformClient::folderMap();
    const auto folder = folders.constFind(site);
    if (folder == folders.cend() || m_collabBusy.contains(site) || !requireGitTools())
        co_return;
    const PlatformConfig config = *m_config;
    BusyMark mark(this, site, config);

    const HostGuard bound = hostGuard();
    const std::optional<QString> error = co_await CollabEngine::link(site, *folder, config);
    if (!bound)
        co_return;
    setCollabError(error);
    co_await refreshCollabStates();
}

QCoro::Task<> AppState::updateFolder(QString site)
{
    if (!m_config || !m_identity)
        co_return;
    const QMap<QString, QString> folders = PlatformClient::folderMap();
    const auto folder = folders.constFind(site);
    // A second press while the first update runs would pull into the folder twice at once.
    if (folder == folders.cend() || m_collabBusy.contains(site) || !requireGitTools())
        co_return;
    const PlatformConfig config = *m_config;
    const Identity identity = *m_identity;
    BusyMark mark(this, site, config);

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
}

QCoro::Task<bool> AppState::resolveConflictTaking(bool mine, QString site)
{
    if (!m_config || !m_identity)
        co_return false;
    const QMap<QString, QString> folders = PlatformClient::folderMap();
    const auto found = folders.constFind(site);
    if (found == folders.cend() || m_collabBusy.contains(site))
        co_return false;
    const QString folder = *found;
    const std::optional<QByteArray> mergeHead = mergeHeadOf(folder);
    const auto kept = m_unpublishedKeeps.constFind(site);
    // With no merge in progress there is nothing left to keep: only the side an earlier keep settled
    // is published again, never the other one over it.
    if (!mergeHead && (kept == m_unpublishedKeeps.cend() || *kept != mine)) {
        setCollabError(kept == m_unpublishedKeeps.cend() ? nothingToKeepText() : otherSideKeptText(*kept));
        co_return false;
    }
    const PlatformConfig config = *m_config;
    const Identity identity = *m_identity;
    BusyMark mark(this, site, config);

    QPointer<AppState> self(this);
    const HostGuard bound = hostGuard();
    const QString side = mine ? QStringLiteral("--ours") : QStringLiteral("--theirs");
    CollabEngine::SyncOutcome outcome;
    if (mergeHead)
        outcome = co_await CollabEngine::resolveTaking(side, folder, config, identity);
    else
        outcome = co_await CollabEngine::deploy(folder, config, identity);
    if (!self || self->isShuttingDown())
        co_return false;

    using Outcome = CollabEngine::SyncOutcome::Kind;
    const bool published = outcome.kind == Outcome::published || outcome.kind == Outcome::updated;
    bool settled = !mergeHead;
    if (outcome.kind == Outcome::failed && mergeHead && !mergeHeadOf(folder)) {
        // Settled only when the folder's last commit is the merge of what was being merged in.
        const QStringList args{QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("--quiet"),
                               QStringLiteral("HEAD^2")};
        const Git::RunResult second = co_await Git::run(args, folder);
        if (!self || self->isShuttingDown())
            co_return false;
        settled = second.code == 0 && second.standardOutputBytes.trimmed() == *mergeHead;
    }
    const bool keptUnpublished = outcome.kind == Outcome::failed && settled && !mergeHeadOf(folder);
    noteKeepEnded(config, site, keptUnpublished ? std::optional<bool>(mine) : std::nullopt);
    // The app moved to another host meanwhile: the end is said naming the keep's host, and nothing
    // more of it is applied to the host shown.
    if (!bound) {
        if (outcome.kind == Outcome::failed)
            setCollabError(publishFailedText(site, config.host(), outcome.message));
        else if (outcome.kind == Outcome::conflicted)
            setCollabError(publishConflictElsewhereText(config.host()));
        co_return false;
    }
    // A conflict left by the publish shows in the states the refresh computes.
    if (outcome.kind == Outcome::failed) {
        setCollabError(outcome.message);
        m_stuckMergeSaid.insert(site);
    }
    co_await refresh(m_lifetime);
    co_return published;
}

QString AppState::otherSideKeptText(bool keptMine)
{
    return QStringLiteral("This conflict is already settled in the folder with ") +
           (keptMine ? QStringLiteral("your version") : QStringLiteral("the other version")) +
           QStringLiteral(", which is not published yet — publish that version, or deploy the folder.");
}

QString AppState::nothingToKeepText()
{
    return QStringLiteral("There is no conflict left to settle in this folder.");
}

void AppState::noteKeepEnded(const PlatformConfig &host, const QString &site, std::optional<bool> unpublished)
{
    if (m_config == host) {
        KeptSides keeps = m_unpublishedKeeps;
        if (unpublished)
            keeps.insert(site, *unpublished);
        else
            keeps.remove(site);
        if (keeps != m_unpublishedKeeps)
            setUnpublishedKeeps(keeps);
        return;
    }
    const QString origin = host.originText();
    KeptSides &hidden = m_hiddenUnpublishedKeeps[origin];
    if (unpublished)
        hidden.insert(site, *unpublished);
    else
        hidden.remove(site);
    if (hidden.isEmpty())
        m_hiddenUnpublishedKeeps.remove(origin);
}

bool AppState::isKeepUnpublished(const QString &site) const
{
    const auto state = m_collabStates.constFind(site);
    return m_unpublishedKeeps.contains(site) && state != m_collabStates.cend() &&
           state->kind == CollabState::Kind::upToDate;
}

bool AppState::isFolderMerging(const QString &site) const
{
    const QMap<QString, QString> folders = PlatformClient::folderMap();
    const auto folder = folders.constFind(site);
    return folder != folders.cend() && mergeHeadOf(*folder).has_value();
}

void AppState::forgetUnpublishedKeep(const QString &site)
{
    if (!m_unpublishedKeeps.contains(site))
        return;
    KeptSides keeps = m_unpublishedKeeps;
    keeps.remove(site);
    setUnpublishedKeeps(keeps);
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
        if (!self)
            return;
        self->setOpenErrorAddress(path);
        self->setOpenError(noFileManagerText());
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

QString AppState::clonesFolder()
{
    return QDir(QDir::homePath()).filePath(QStringLiteral("Orrinvale"));
}

QString AppState::cloneDestination(const QString &site)
{
    if (!SiteName::isValid(site))
        return {};
    return QDir(clonesFolder()).filePath(site);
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
    // A link opened again while its clone runs would find the clone half made: that clone shows the
    // folder once it is whole. One opened while another operation (an update) works in the site's
    // linked folder is said, not dropped.
    if (m_collabBusy.contains(site)) {
        if (isFolderLinked(site))
            setCollabError(QStringLiteral("Could not open ") + site + QStringLiteral(" for editing: ") +
                           CollabEngine::folderBusyText());
        co_return;
    }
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
        // The same link opened again while the folder is looked at answers nothing more.
        if (FolderHolds::instance().isHeld(destination))
            co_return;
        // Only a whole checkout is linked; what a clone cut short left is cloned over, and anything
        // else stays as it is.
        const CollabEngine::Checkout checkout = co_await CollabEngine::checkoutOf(destination);
        if (!bound)
            co_return;
        if (checkout.kind == CollabEngine::Checkout::Kind::notWhole) {
            setCollabError(QStringLiteral("Could not open ") + site + QStringLiteral(" for editing: ") +
                           checkout.message);
            co_return;
        }
        if (checkout.kind == CollabEngine::Checkout::Kind::whole) {
            link();
            revealDirectory(destination);
            co_await refreshCollabStates();
            co_return;
        }
    }

    BusyMark mark(this, site, config);
    QDir().mkpath(QFileInfo(destination).path());
    const std::optional<QString> error = co_await CollabEngine::clone(site, destination, config);
    if (!bound)
        co_return;
    if (error) {
        setCollabError(QStringLiteral("Could not open ") + site + QStringLiteral(" for editing: ") + *error);
        co_return;
    }
    link();
    (void)co_await writeScaffold(destination, config);
    if (!bound)
        co_return;
    revealDirectory(destination);
    co_await refresh(m_lifetime);
}

QCoro::Task<bool> AppState::hasUnresolvedFiles(QString folder)
{
    const std::optional<QStringList> files = co_await CollabEngine::unresolvedFilesChecked(folder);
    co_return !files || !files->isEmpty();
}

QCoro::Task<std::optional<QByteArray>> AppState::stuckMergeFingerprint(QString folder)
{
    // No optional locks: looking must not hold the index while another program commits.
    const QStringList args{QStringLiteral("--no-optional-locks"), QStringLiteral("status"),
                           QStringLiteral("--porcelain=v1"), QStringLiteral("-z"),
                           QStringLiteral("--untracked-files=normal")};
    const Git::RunResult status = co_await Git::run(args, folder);
    if (status.code != 0)
        co_return std::nullopt;
    // The listing can be long: it is read off the GUI thread.
    co_return co_await QtConcurrent::run(&fingerprintOf, folder, status.standardOutputBytes);
}

QString AppState::stuckMergeDetail(const QString &reason)
{
    QString said = reason.trimmed();
    if (said.endsWith(u'.'))
        said.chop(1);
    return QStringLiteral("its merge of the team’s work could not be committed (") + said + QStringLiteral(")");
}

AppState::BusyMark::BusyMark(AppState *state, QString site, PlatformConfig host)
    : m_state(state), m_site(std::move(site)), m_host(std::move(host))
{
    state->insertCollabBusy(m_site);
}

AppState::BusyMark::BusyMark(BusyMark &&other) noexcept
    : m_state(std::move(other.m_state)), m_site(std::move(other.m_site)), m_host(std::move(other.m_host)),
      m_held(std::exchange(other.m_held, false))
{}

AppState::BusyMark::~BusyMark()
{
    release();
}

void AppState::BusyMark::release()
{
    if (!std::exchange(m_held, false) || !m_state)
        return;
    m_state->releaseCollabBusy(m_site, m_host);
}

void AppState::releaseCollabBusy(const QString &site, const PlatformConfig &host)
{
    if (m_config == host) {
        removeCollabBusy(site);
        return;
    }
    const auto hidden = m_hiddenCollabBusy.find(host.originText());
    if (hidden == m_hiddenCollabBusy.end())
        return;
    hidden->remove(site);
    if (hidden->isEmpty())
        m_hiddenCollabBusy.erase(hidden);
    // A folder another host's work held may be this host's to show now.
    emit folderUseChanged();
}
