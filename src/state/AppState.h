#pragma once

#include "CancelToken.h"
#include "CollabState.h"
#include "DeployTypes.h"
#include "Models.h"
#include "PlatformConfig.h"
#include "PlatformError.h"
#include "Sleeper.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

class CLIInstaller;
class DeployFlow;
class LocalServerController;
class PlatformClient;

// A whole-value accessor pair: the setter stores an equal value silently and signals only a real change.
#define OV_STATE_FIELD(Type, name, setter)                                                                             \
    const Type &name() const                                                                                           \
    {                                                                                                                  \
        return m_##name;                                                                                               \
    }                                                                                                                  \
    void setter(const Type &value)                                                                                     \
    {                                                                                                                  \
        if (m_##name == value)                                                                                         \
            return;                                                                                                    \
        m_##name = value;                                                                                              \
        emit name##Changed();                                                                                          \
    }

// A set changed in place: inserting or removing signals every time, even when nothing changed.
#define OV_STATE_SET_EDITS(name, inserter, remover)                                                                    \
    void inserter(const QString &key)                                                                                  \
    {                                                                                                                  \
        m_##name.insert(key);                                                                                          \
        emit name##Changed();                                                                                          \
    }                                                                                                                  \
    void remover(const QString &key)                                                                                   \
    {                                                                                                                  \
        m_##name.remove(key);                                                                                          \
        emit name##Changed();                                                                                          \
    }

// The application's one state object, on the GUI thread. Views read its fields, connect to the
// `<field>Changed` signals and call its operations; nothing else holds application state.
class AppState : public QObject
{
    Q_OBJECT

public:
    // The connection status.
    struct Status
    {
        enum class Kind { unreachable, notTeam, noHost, connecting, connected, signedOut };

        Kind kind = Kind::connecting;
        int retryIn = 0; // unreachable only
        QString message; // notTeam only

        static Status unreachable(int retryIn) { return {Kind::unreachable, retryIn, {}}; }
        static Status notTeam(const QString &message) { return {Kind::notTeam, 0, message}; }
        static Status noHost() { return {Kind::noHost, 0, {}}; }
        static Status connecting() { return {Kind::connecting, 0, {}}; }
        static Status connected() { return {Kind::connected, 0, {}}; }
        static Status signedOut() { return {Kind::signedOut, 0, {}}; }

        // Same case and, for the cases with data, the same data.
        bool operator==(const Status &other) const
        {
            if (kind != other.kind)
                return false;
            if (kind == Kind::unreachable)
                return retryIn == other.retryIn;
            if (kind == Kind::notTeam)
                return message == other.message;
            return true;
        }
    };

    // Order of the site list; raw texts "Most recent" and "Name" (see rawValue below).
    enum class SortOrder { mostRecent, name };

    // A running task that can be told to stop. Two handles are the same task when their ids are.
    struct TaskHandle
    {
        quint64 id = 0;
        CancelToken cancel;

        bool operator==(const TaskHandle &other) const { return id == other.id; }
    };

    using CollabStates = QHash<QString, CollabState>;
    using DeployHistory = QHash<QString, QList<LogEntry>>;

    // What the folder chooser is asked for.
    struct FolderRequest
    {
        QString acceptLabel;
        QString message;
        std::optional<QString> startDirectory;
    };
    using FolderChooser = std::function<QCoro::Task<std::optional<QString>>(FolderRequest)>;

    // The parts that reach outside the process or take real time. Each one left empty gets the real
    // thing, except the folder chooser: it needs a widget, so the application supplies it (without
    // one, choosing a folder behaves like a cancelled panel).
    struct Services
    {
        std::shared_ptr<Sleeper> sleeper;
        FolderChooser chooseFolder;
        std::function<bool(const QUrl &)> openUrl;
        std::function<void()> activateApp;
        std::function<LocalServerController *(QObject *parent)> makeLocalServer;
        std::function<CLIInstaller *(QObject *parent)> makeCli;
    };

    // The waits of the refresh loop.
    static constexpr std::chrono::milliseconds signedOutWait{5000};
    static constexpr std::chrono::milliseconds countdownStep{1000};
    static constexpr int countdownFrom = 8;
    static constexpr std::chrono::milliseconds connectingWait{1000};
    static constexpr std::chrono::milliseconds settledWait{10000};

    // Reads only the environment and the user defaults: no configuration file, no network.
    explicit AppState(QObject *parent = nullptr);
    explicit AppState(Services services, QObject *parent = nullptr);
    ~AppState() override;

    // The origin runLocalPlatform() writes when no host is configured.
    static QString localDevOrigin();
    static QString localSetupErrorText(const QString &repoPath);

    // ---- Fields ----
    OV_STATE_FIELD(std::optional<PlatformConfig>, config, setConfig)
    OV_STATE_FIELD(Status, status, setStatus)
    OV_STATE_FIELD(std::optional<Identity>, identity, setIdentity)
    // Any list assigned counts as the host's: sitesKnown holds from then on.
    const QList<SiteInfo> &sites() const { return m_sites; }
    void setSites(const QList<SiteInfo> &sites);
    // Whether the host's site list has arrived since the host or session was last cleared: until it
    // has, the app cannot tell whether a name is taken.
    bool sitesKnown() const { return m_sitesKnown; }
    OV_STATE_FIELD(QList<LibInfo>, libs, setLibs)
    OV_STATE_FIELD(SortOrder, sortOrder, setSortOrder)
    OV_STATE_FIELD(QString, filter, setFilter)

    // Every assignment and every entry change signals.
    const DeployHistory &deployHistory() const { return m_deployHistory; }
    void setDeployHistory(const DeployHistory &history);
    void setDeployHistoryEntry(const QString &site, const QList<LogEntry> &entries);
    void removeDeployHistoryEntry(const QString &site);

    // Every assignment signals.
    const QSharedPointer<DeployFlow> &deployFlow() const { return m_deployFlow; }
    void setDeployFlow(const QSharedPointer<DeployFlow> &flow);

    OV_STATE_FIELD(QSet<QString>, rollbacksInFlight, setRollbacksInFlight)
    OV_STATE_SET_EDITS(rollbacksInFlight, insertRollbackInFlight, removeRollbackInFlight)
    OV_STATE_FIELD(std::optional<QString>, rollbackError, setRollbackError)
    OV_STATE_FIELD(QSet<QString>, deletesInFlight, setDeletesInFlight)
    OV_STATE_SET_EDITS(deletesInFlight, insertDeleteInFlight, removeDeleteInFlight)
    OV_STATE_FIELD(std::optional<QString>, deleteError, setDeleteError)
    // Keys are "<site>/<lib>".
    OV_STATE_FIELD(QSet<QString>, libTogglesInFlight, setLibTogglesInFlight)
    OV_STATE_SET_EDITS(libTogglesInFlight, insertLibToggleInFlight, removeLibToggleInFlight)
    OV_STATE_FIELD(std::optional<QString>, libToggleError, setLibToggleError)
    OV_STATE_FIELD(QSet<QString>, accessInFlight, setAccessInFlight)
    OV_STATE_SET_EDITS(accessInFlight, insertAccessInFlight, removeAccessInFlight)
    OV_STATE_FIELD(std::optional<QString>, accessError, setAccessError)
    OV_STATE_FIELD(CollabStates, collabStates, setCollabStates)
    OV_STATE_FIELD(QSet<QString>, collabBusy, setCollabBusy)
    OV_STATE_SET_EDITS(collabBusy, insertCollabBusy, removeCollabBusy)
    OV_STATE_FIELD(std::optional<QString>, collabError, setCollabError)
    OV_STATE_FIELD(std::optional<QString>, conflictTarget, setConflictTarget)
    // Sites whose conflict a keep settled in the linked folder but could not publish, with the side it
    // kept (true: the user's own). Only that side is ever published for them; the other is not offered.
    using KeptSides = QHash<QString, bool>;
    OV_STATE_FIELD(KeptSides, unpublishedKeeps, setUnpublishedKeeps)
    OV_STATE_FIELD(std::optional<QString>, attentionTarget, setAttentionTarget)
    OV_STATE_FIELD(bool, showGitInstallSheet, setShowGitInstallSheet)
    OV_STATE_FIELD(bool, needsOnboarding, setNeedsOnboarding)
    OV_STATE_FIELD(std::optional<bool>, gitToolsInstalled, setGitToolsInstalled)
    OV_STATE_FIELD(bool, isSigningIn, setIsSigningIn)
    OV_STATE_FIELD(std::optional<QString>, signInError, setSignInError)
    // The address of the sign-in under way when no browser could be started for it, for the user to
    // open by hand; none otherwise.
    OV_STATE_FIELD(std::optional<QUrl>, signInAddress, setSignInAddress)
    // Why the host last typed could not be saved to the configuration file (it is used for the
    // session all the same); none once a host is saved.
    OV_STATE_FIELD(std::optional<QString>, hostSaveError, setHostSaveError)
    // Why an address or folder the user asked to see was not shown: no browser or file manager could
    // be started for it. Cleared by the view that shows it.
    OV_STATE_FIELD(std::optional<QString>, openError, setOpenError)
    // The address or folder of openError, to open by hand; set before it, cleared with it.
    OV_STATE_FIELD(std::optional<QString>, openErrorAddress, setOpenErrorAddress)
    OV_STATE_FIELD(std::optional<QString>, localRepo, setLocalRepo)
    OV_STATE_FIELD(std::optional<QString>, localSetupError, setLocalSetupError)

    // Never replaced; owned by this object.
    PlatformClient *client() const { return m_client; }
    LocalServerController *localServer() const { return m_localServer; }
    CLIInstaller *cli() const { return m_cli; }

    // ---- Start-up and configuration ----
    // Starts the refresh loop, the companion-tool detection and, for a local host with a checkout,
    // the local platform. Only the first call does anything.
    void start();
    // The application is quitting: every operation under way is told to stop, and none of them
    // applies anything more. Also done when this object goes.
    void shutDown();
    // Host (OV_HOST, else the file) and checkout from the environment and the configuration file.
    // A host that differs from the current one ends a sign-in under way, silently, and forgets the
    // previous host: its identity, what was fetched from it and all work begun for it (forgetHost()).
    void reloadConfig();
    // Saves a host the user typed and reconnects; blank input does nothing. Another host than the
    // current one ends a sign-in under way, silently, and forgets the previous host as reloadConfig() does.
    // A host the file refuses is used for the session all the same, and hostSaveError says why.
    void setHost(const QString &host);
    // The same, for a host typed where nothing may go on as if it were kept (the no-host panel, the
    // guide's sign-in step): a host the file refuses is not taken up, and the answer says why (the
    // file and the system's reason). Blank input does nothing and answers none.
    std::optional<QString> setHostIfSaved(const QString &host);
    QCoro::Task<> chooseRepoAndRunLocalPlatform();
    QCoro::Task<> runLocalPlatform(QString repo);

    // ---- Developer tools and onboarding ----
    // True when git is usable; otherwise raises the install sheet. Blocks briefly (bounded check).
    bool requireGitTools();
    QCoro::Task<> checkGitTools();
    void recheckGitTools();
    // The same check off the GUI thread, for a view that must not block on it.
    QCoro::Task<> recheckGitToolsInBackground();
    void completeOnboarding();

    // ---- Refresh and sign-in ----
    // One pass: identity (while unknown), sites, statistics and libraries. Never fails; the outcome
    // is `status`. A pass begun before the host changed or the user signed in or out applies nothing.
    QCoro::Task<> refresh(CancelToken cancel = CancelToken());
    void signIn();
    void cancelSignIn();
    // Removes the stored token and shows the signed-out state; when the file cannot be written, it
    // still signs the app in, so nothing changes but signInError, which says why, and the answer is
    // false.
    bool signOut();

    // ---- Site list and site actions ----
    // Sites matching `filter`, in `sortOrder`; computed on each call. filteredSitesChanged() follows
    // sites, filter and sortOrder.
    QList<SiteInfo> filteredSites() const;
    // The five most recently deployed sites; follows sites.
    QList<SiteInfo> recentSites() const;
    static QList<SiteInfo> filterAndSort(const QList<SiteInfo> &sites, const QString &filter, SortOrder order);
    // Code-point order of two texts (QString's own order is by UTF-16 unit).
    static int compareCodePoints(QStringView a, QStringView b);

    // The site actions (and the collaboration operations) are bound to the host current when they
    // begin: their requests go to it, and their answers apply only while it is still the host.
    QCoro::Task<> loadDeployHistory(QString site);
    QCoro::Task<> rollback(SiteInfo site);
    QCoro::Task<> deleteSite(SiteInfo site);
    QCoro::Task<> setLib(QString lib, bool enabled, QString site);
    QCoro::Task<> setAccess(QString site, std::optional<SiteAccessMode> mode, std::optional<QStringList> emails,
                            std::optional<bool> anyoneCanComment);
    // One change of a site's invited people.
    struct InvitedChange
    {
        enum class Kind { add, remove };

        Kind kind = Kind::add;
        QString email;

        bool operator==(const InvitedChange &) const = default;
    };
    // Sends the site's whole invited list with one change applied (through setAccess). Changes of one
    // site go out one at a time, each applied to the list the previous answer brought, so a change
    // made before an earlier answer has arrived never overwrites it. The first change of a run starts
    // from the site's entry in `sites`, or from `shown` (the list the caller showed) when there is
    // none. A change that leaves the list as it is sends nothing.
    QCoro::Task<> changeInvited(QString site, InvitedChange change, QStringList shown);
    // Opens the site's address in the browser; only http and https addresses are opened. When no
    // browser can be started, openError says so.
    void openSite(const SiteInfo &site);
    // The same, saying nothing: false when no browser could be started for it, for the caller to say
    // where the user asked. An address that is no web address is not opened and counts as opened.
    bool openSiteQuietly(const SiteInfo &site);
    static QString noBrowserText();
    static QString noFileManagerText();

    // ---- Deploy flow ----
    // A deploy runs: a flow is set and in its deploying phase, whatever host it goes to. Follows
    // deployFlow and the current flow's phase, with isDeployingChanged().
    bool isDeploying() const;
    // A deploy to the current host runs: the shown flow deploying there, or a publish through a linked
    // folder whose sheet was closed while its git work goes on. A deploy carries the host it began
    // for, so another host's list and tray never show it. Follows the flow, its name, the running
    // publishes and the host, with isDeployingChanged() / deployingSiteNameChanged().
    bool isDeployingHere() const;
    // The site of the shown flow while it deploys to the current host.
    std::optional<QString> deployingSiteName() const;
    // The shown flow or a running publish deploys the site to the current host.
    bool isSiteDeploying(const QString &site) const;
    Q_SIGNAL void isDeployingChanged();
    Q_SIGNAL void deployingSiteNameChanged();
    // The site's linked folder is in use by work of the current host: a collaboration operation, a
    // deploy, or an operation of this process holding the folder that no other host's work began; or
    // by an operation of another process (another copy of the app), as last seen by the refresh.
    // Follows collabBusy, the deploys and the folders' holds, with folderUseChanged().
    bool isFolderInUse(const QString &site) const;
    // The site's row shows that the version a keep settled in its folder is not live: the keep could
    // not publish it, and the folder has nothing newer to show. Follows collabStatesChanged() and
    // unpublishedKeepsChanged().
    bool isKeepUnpublished(const QString &site) const;
    Q_SIGNAL void folderUseChanged();

    // Asks for a folder with the open panel and offers it for a deploy; a cancelled panel does nothing.
    QCoro::Task<> chooseFolderAndDeploy();
    // Opens a new flow for a directory (a link to one counts), unless a flow is being confirmed or
    // deployed. Its files are counted off the GUI thread.
    void beginDeploy(const QString &folder);
    // The first site of that exact name.
    std::optional<SiteInfo> existingSite(const QString &name) const;
    // Starts the deploy of the flow being confirmed: through the linked folder and git for a site
    // edited together, else by upload. Starts at most one task per flow.
    void confirmDeploy();
    // Ends the flow in any phase; an upload under way stops, git work runs to its end unseen.
    void cancelDeploy();

    // What the deploy and collaboration operations reach outside the process through. Empty members
    // get the real thing; tests replace them.
    struct CollabServices
    {
        // The agent scaffold step in a folder (AgentScaffold::write): true when it wrote its files.
        std::function<QCoro::Task<bool>(QString folder, PlatformConfig config)> writeScaffold;
        // Shows a directory in the file manager (Desktop::revealInFileManager).
        std::function<void(const QString &directory)> revealDirectory;
    };
    void setCollabServices(CollabServices services);

private:
    friend class TestDeployFlow;
    friend class TestCollabState;
    friend class TestLinkedCopy;

    QCoro::Task<> countFiles(QSharedPointer<DeployFlow> flow);
    QCoro::Task<> uploadDeploy(QSharedPointer<DeployFlow> flow, PlatformConfig config, CancelToken cancel);
    // The upload road confirmed before the site list arrived: the list first, then the upload, or the
    // sheet again when the name turns out to be a live site's.
    QCoro::Task<> uploadOnceTheNameIsKnown(QSharedPointer<DeployFlow> flow, PlatformConfig config, TaskHandle handle);
    QCoro::Task<> collabDeployFlow(QSharedPointer<DeployFlow> flow, SiteInfo site, QString linked, CancelToken cancel);
    // The road for a folder whose collaboration state is not read yet: git, when it is a checkout of
    // the site's repository; an upload otherwise.
    QCoro::Task<> deployAsTheFolderIs(QSharedPointer<DeployFlow> flow, std::optional<SiteInfo> site, QString linked,
                                      PlatformConfig config, CancelToken cancel);
    // What git says of a linked folder just before a copy into it, as git printed it. Read through
    // git; taken apart by the copy, off the GUI thread.
    struct CheckoutListing
    {
        QByteArray branch;  // "symbolic-ref --short -q HEAD", trimmed; empty when the folder is on no branch
        QByteArray index;   // "ls-files --stage -z": each entry's mode, object and stage, a tab and its path
        QByteArray changes; // its changes since the last commit ("status --porcelain -z")
        // Which of the files to copy git leaves out ("check-ignore"); absent until asked.
        std::optional<QSet<QByteArray>> ignored;
    };
    static QCoro::Task<std::expected<CheckoutListing, QString>> readCheckout(QString folder);
    // Which of `paths` the folder's ignore rules leave out ("check-ignore"); a path git tracks never is.
    static QCoro::Task<std::expected<QSet<QByteArray>, QString>> readIgnored(QString folder, QList<QByteArray> paths);
    // What a copy into a linked folder brings to be published, and what it left out.
    struct CopiedFiles
    {
        qint64 files = 0;
        qint64 bytes = 0;
        qint64 skipped = 0; // files git would never publish
    };
    // The copy into a linked folder as a deploy makes it: a copy cut short earlier settled first,
    // what git holds of the folder, the checks, which files git would never publish, then the copy,
    // each off the GUI thread. What it copied and left out, or the failure's text; an empty text once
    // the host it began for was left or the state goes.
    QCoro::Task<std::expected<CopiedFiles, QString>> copyIntoLinkedFolder(QString source, QString linked);
    // At start: every linked folder where a copy was cut short is settled before anything reads it.
    QCoro::Task<> settleCutShortCopies();
    // Copies the source folder's deployable files over the same paths in `destination`, keeping
    // everything else there; with `scanned`, the files of that scan. A copy that cannot be made whole
    // writes nothing: every path is looked at before the first write, and a link anywhere on it (a
    // teammate may have committed one), a file or folder in the way, or an unreadable file ends the
    // copy there. Given the checkout's listing, so do a folder off main, a file that would land under
    // a link to another repository and, once the ignored files are known, a file there whose content
    // is in no commit and differs from the one that would replace it; files git ignores are left out.
    // A write that still fails puts back everything the copy wrote. No write ever goes through a
    // link. Into a checkout, the copy keeps a journal in its git directory, so that one cut short is
    // settled later (see CopyJournal). The failure's text is returned; `copied`, when given, counts
    // what was copied.
    static std::optional<QString> copyDeployableFiles(const QString &source, const QString &destination,
                                                      const std::optional<CheckoutListing> &checkout = std::nullopt,
                                                      const std::optional<FolderScan> &scanned = std::nullopt,
                                                      CopiedFiles *copied = nullptr);
    // The checks of that copy that need nothing git has not said yet, made before git is asked about
    // the files (it refuses paths beyond a link or under another repository): the source's scan, or
    // the failure's text.
    static std::expected<FolderScan, QString> checkCopy(const QString &source, const QString &destination,
                                                        const CheckoutListing &checkout);
    QCoro::Task<bool> writeScaffold(QString folder, PlatformConfig config);
    // How a publish through a linked folder failed: said in its flow, and in an alert naming the site
    // and the host when the sheet that showed the flow was closed meanwhile.
    void sayPublishEnded(const QSharedPointer<DeployFlow> &flow, const QString &site, const PlatformConfig &host,
                         const QString &failure, bool shownAtStart);
    void followDeployFlow();
    void deployingMayHaveChanged();
    void followFolderHolds(const QString &key, bool held);
    // The folders this process's operations hold, and the sites whose recorded folder is one of them.
    QSet<QString> m_heldFolderKeys;
    QSet<QString> m_sitesOfHeldFolders;
    // Sites whose folder an operation of another process held when the states were last computed.
    QSet<QString> m_sitesHeldElsewhere;

    // Publishes through linked folders whose git work runs, by task, with the host each began for; one
    // stays after its sheet closes, until its git work ends.
    struct RunningPublish
    {
        QString site;
        PlatformConfig host;
    };
    QHash<quint64, RunningPublish> m_runningPublishes;

    CollabServices m_collabServices;
    QList<QMetaObject::Connection> m_followedFlow;
    // Made while this object is built, so every constructor keeps the derived deploy signals current.
    QMetaObject::Connection m_deployFlowWatch =
        connect(this, &AppState::deployFlowChanged, this, &AppState::followDeployFlow);

public:
    // ---- Collaboration and deep links ----
    // The states of the linked folders of sites edited together, computed one after another and
    // assigned whole; starts finishing merges the user has resolved.
    QCoro::Task<> refreshCollabStates();
    // Commits and publishes a merge whose conflicts the user resolved by hand.
    QCoro::Task<> finishResolvedMerge(QString site);
    QCoro::Task<> setCollab(bool enabled, QString site);
    QCoro::Task<> linkFolder(QString site);
    QCoro::Task<> updateFolder(QString site);
    // True when the chosen side was committed and published; a failure leaves its text in collabError.
    // Once a keep has settled the merge and only its publish failed, the same side publishes it again
    // and the other side is refused (the merge it would settle is gone).
    QCoro::Task<bool> resolveConflictTaking(bool mine, QString site);
    // Why a keep without a merge in progress was refused.
    static QString otherSideKeptText(bool keptMine);
    static QString nothingToKeepText();
    // Opens (cloning first when needed) the site a link of the app's scheme names; anything else is
    // ignored. Returns before any clone runs.
    void handleDeepLink(const QUrl &url);
    // The site's recorded folder is a git checkout. Reads the configuration file on every call.
    bool isFolderLinked(const QString &site) const;
    // Shows the site's recorded folder in the file manager, when it is a directory.
    void revealFolder(const QString &site);

    // What a link asks for: nothing, a site to open, or a host other than the connected one.
    struct DeepLink
    {
        enum class Kind { ignore, open, hostMismatch };

        Kind kind = Kind::ignore;
        QString value; // open: the site name; hostMismatch: the link's "host" value

        static DeepLink ignore() { return {Kind::ignore, {}}; }
        static DeepLink open(const QString &site) { return {Kind::open, site}; }
        static DeepLink hostMismatch(const QString &host) { return {Kind::hostMismatch, host}; }

        bool operator==(const DeepLink &) const = default;
    };
    // `originText` is the connected origin written out in full, none without a configuration.
    static DeepLink parseDeepLink(const QUrl &url, const QString &scheme, const std::optional<QString> &originText);
    static QString hostMismatchText(const QString &linkHost, const QString &connectedHost);
    // A publish through a linked folder that failed where no sheet shows it.
    static QString publishFailedText(const QString &site, const QString &host, const QString &reason);
    // A publish through a linked folder whose host was left while its folder was read, before anything
    // was copied.
    static QString publishStoppedText();
    // A publish for a host the app no longer shows that met the team's work in a conflict.
    static QString publishConflictElsewhereText(const QString &host);
    // ~/Orrinvale/<site>, for a valid site name only.
    static QString cloneDestination(const QString &site);
    // ~/Orrinvale, where links clone their sites.
    static QString clonesFolder();

private:
    QCoro::Task<> cloneFromDeepLink(QString site);
    // A site's busy mark for one collaboration operation, bound to the host it began for: a host change
    // hides it but leaves it in place, and it goes only when the operation lets go of it (release(), or
    // its end, whatever ended it), so that the host's list shows it again while the git work runs.
    class BusyMark
    {
    public:
        BusyMark(AppState *state, QString site, PlatformConfig host);
        BusyMark(BusyMark &&other) noexcept;
        BusyMark(const BusyMark &) = delete;
        BusyMark &operator=(const BusyMark &) = delete;
        BusyMark &operator=(BusyMark &&) = delete;
        ~BusyMark();
        void release();

    private:
        QPointer<AppState> m_state;
        QString m_site;
        PlatformConfig m_host;
        bool m_held = true;
    };
    // Removes a busy mark of the host, shown or not.
    void releaseCollabBusy(const QString &site, const PlatformConfig &host);

    // Reveals a path only when it is a directory.
    void revealDirectory(const QString &path);
    // Whether a sync that ended in a conflict left files to settle; a failed listing counts as yes.
    static QCoro::Task<bool> hasUnresolvedFiles(QString folder);
    // What a finish that could not commit a resolved merge depends on: the folder's changed files
    // (their listing, sizes and times), the merge being concluded, and the repository's hooks and
    // settings. None when git cannot list the folder.
    static QCoro::Task<std::optional<QByteArray>> stuckMergeFingerprint(QString folder);
    // The reason a stuck merge shows in the row's attention state.
    static QString stuckMergeDetail(const QString &reason);
    void forgetUnpublishedKeep(const QString &site);
    // Records how a keep begun for `host` ended for the site: the side it settled in the folder and
    // could not publish, or none. Kept aside for that host while another is shown.
    void noteKeepEnded(const PlatformConfig &host, const QString &site, std::optional<bool> unpublished);
    // Whether the site's linked folder has a merge in progress.
    bool isFolderMerging(const QString &site) const;

public:
signals:
    void configChanged();
    void statusChanged();
    void identityChanged();
    void sitesChanged();
    void libsChanged();
    void sortOrderChanged();
    void filterChanged();
    void deployHistoryChanged();
    void deployFlowChanged();
    void rollbacksInFlightChanged();
    void rollbackErrorChanged();
    void deletesInFlightChanged();
    void deleteErrorChanged();
    void libTogglesInFlightChanged();
    void libToggleErrorChanged();
    void accessInFlightChanged();
    void accessErrorChanged();
    void collabStatesChanged();
    void collabBusyChanged();
    void collabErrorChanged();
    void conflictTargetChanged();
    void unpublishedKeepsChanged();
    void attentionTargetChanged();
    void showGitInstallSheetChanged();
    void pendingDeepLinkChanged();
    void gitToolsConfirmedChanged();
    void needsOnboardingChanged();
    void sitesKnownChanged();
    void gitToolsInstalledChanged();
    void isSigningInChanged();
    void signInErrorChanged();
    void signInAddressChanged();
    void hostSaveErrorChanged();
    void signInTaskChanged();
    void openErrorChanged();
    void openErrorAddressChanged();
    void localRepoChanged();
    void localSetupErrorChanged();
    void refreshTaskChanged();
    void deployTaskChanged();

    // Derived values.
    void filteredSitesChanged();
    void recentSitesChanged();

private:
    friend class TestAppState;

    // Private fields: used by the operations only.
    OV_STATE_FIELD(std::optional<QUrl>, pendingDeepLink, setPendingDeepLink)
    OV_STATE_FIELD(bool, gitToolsConfirmed, setGitToolsConfirmed)
    OV_STATE_FIELD(std::optional<TaskHandle>, signInTask, setSignInTask)
    OV_STATE_FIELD(std::optional<TaskHandle>, refreshTask, setRefreshTask)
    OV_STATE_FIELD(std::optional<TaskHandle>, deployTask, setDeployTask)

    void clearPlatformData();
    // Another host: its identity, everything fetched from it and everything begun for it (the marks of
    // work under way, the error texts, the sheets' targets, the queued invitation changes) go before
    // the new host's first pass, so nothing of one host is ever shown under the other's name. Busy
    // marks of git work still running are only hidden: the work releases them, and `next`'s own
    // marks, left when it was last shown, show again.
    void forgetHost(const std::optional<PlatformConfig> &next);
    // Taken by an operation as it begins, for the host then current. It holds while this object runs
    // and no host change has come since; an operation whose guard no longer holds applies nothing and
    // sends nothing more (but lets go of its busy mark), since the change forgot all else it had
    // marked. Sign-ins and sign-outs on the same host leave it holding: the host's answer is still the
    // host's.
    class HostGuard
    {
    public:
        explicit operator bool() const;

    private:
        friend class AppState;
        explicit HostGuard(AppState *state);

        QPointer<AppState> m_state;
        quint64 m_generation;
    };
    HostGuard hostGuard() { return HostGuard(this); }
    // What a developer-tools check that found git goes on to do.
    void gitToolsFound();
    // An edit of the site list in place (a row removed, one site patched): signals even when the
    // list came out equal, unlike a whole new list.
    void editSites(QList<SiteInfo> sites);
    quint64 nextTaskId() { return ++m_lastTaskId; }
    // A new session: refreshes begun before it apply nothing more.
    void beginSession() { ++m_sessionGeneration; }
    bool isShuttingDown() const { return m_shuttingDown; }

    // setAccess's request and bookkeeping; the answer's access record on success.
    QCoro::Task<std::optional<SiteAccess>> putAccess(QString site, std::optional<SiteAccessMode> mode,
                                                     std::optional<QStringList> emails,
                                                     std::optional<bool> anyoneCanComment);

    QCoro::Task<> refreshLoop(CancelToken cancel);
    QCoro::Task<> runSignIn(PlatformConfig config, TaskHandle handle);
    QCoro::Task<> startLocalServer(QString repo, QUrl origin, bool refreshAfter);
    QCoro::Task<> detectCli();
    QCoro::Task<> refreshInBackground();
    void applyRefreshFailure(const PlatformConfig &config, const PlatformError &error);
    // Makes a trimmed, non-blank host the current one and reconnects.
    void useHost(const QString &trimmed);
    QCoro::Task<> sleep(std::chrono::milliseconds duration, CancelToken cancel);

    Services m_services;
    PlatformClient *m_client = nullptr;
    LocalServerController *m_localServer = nullptr;
    CLIInstaller *m_cli = nullptr;
    // Cancelled only when this object goes away, so nothing it started outlives it.
    CancelToken m_lifetime;
    bool m_shuttingDown = false;
    quint64 m_lastTaskId = 0;
    quint64 m_sessionGeneration = 0;
    // Bumped by every host change; see HostGuard.
    quint64 m_hostGeneration = 0;

    std::optional<PlatformConfig> m_config;
    Status m_status = Status::connecting();
    std::optional<Identity> m_identity;
    QList<SiteInfo> m_sites;
    QList<LibInfo> m_libs;
    SortOrder m_sortOrder = SortOrder::mostRecent;
    QString m_filter;
    QHash<QString, QList<LogEntry>> m_deployHistory;
    QSharedPointer<DeployFlow> m_deployFlow;
    QSet<QString> m_rollbacksInFlight;
    std::optional<QString> m_rollbackError;
    QSet<QString> m_deletesInFlight;
    std::optional<QString> m_deleteError;
    QSet<QString> m_libTogglesInFlight;
    std::optional<QString> m_libToggleError;
    QSet<QString> m_accessInFlight;
    std::optional<QString> m_accessError;
    QHash<QString, CollabState> m_collabStates;
    QSet<QString> m_collabBusy;
    // Busy marks of hosts not shown now, by origin: their operations still run and release them.
    QHash<QString, QSet<QString>> m_hiddenCollabBusy;
    // Keeps whose publish failed, of hosts not shown now, by origin: shown again when that host is.
    QHash<QString, KeptSides> m_hiddenUnpublishedKeeps;
    std::optional<QString> m_collabError;
    // Sites whose merge is stuck and has been said to have failed: a finish that fails again is not
    // said again while the merge stays.
    QSet<QString> m_stuckMergeSaid;
    // Sites whose resolved merge a finish could not commit, with git's reason and the folder as it
    // was then: shown as needing attention, and tried again only once the folder changes.
    struct StuckFinish
    {
        QString reason;
        QByteArray fingerprint;
    };
    QHash<QString, StuckFinish> m_stuckFinishes;
    std::optional<QString> m_conflictTarget;
    KeptSides m_unpublishedKeeps;
    std::optional<QString> m_attentionTarget;
    bool m_showGitInstallSheet = false;
    std::optional<QUrl> m_pendingDeepLink;
    bool m_gitToolsConfirmed = false;
    bool m_needsOnboarding = false;
    bool m_sitesKnown = false;
    std::optional<bool> m_gitToolsInstalled;
    bool m_isSigningIn = false;
    std::optional<QString> m_signInError;
    std::optional<QUrl> m_signInAddress;
    std::optional<QString> m_hostSaveError;
    std::optional<TaskHandle> m_signInTask;
    std::optional<QString> m_openError;
    std::optional<QString> m_openErrorAddress;
    std::optional<QString> m_localRepo;
    std::optional<QString> m_localSetupError;
    std::optional<TaskHandle> m_refreshTask;
    std::optional<TaskHandle> m_deployTask;
    // Invited-list changes waiting for the answer before them, per site; a site has an entry while
    // its run of changes is under way.
    struct PendingInvitedChange
    {
        InvitedChange change;
        QStringList shown;
    };
    QHash<QString, QList<PendingInvitedChange>> m_invitedChanges;
};

QString rawValue(AppState::SortOrder order);
template <> const QList<AppState::SortOrder> &allCases<AppState::SortOrder>();
