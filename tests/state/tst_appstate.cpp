/*
 * Tests AppState against a FakePlatformHost that listens on a loopback port and answers scripted
 * HTTP routes, while a Harness supplies the services AppState calls (a sleeper, a folder chooser,
 * a URL opener) and records each call for inspection. Each slot starts from init, which clears
 * settings and the environment and builds a fresh host with one identity, the sites "blog" and
 * "shop" and the library "kv"; cleanup deletes that host. Route scripts can hold an answer until
 * release, close the connection without answering, or return a chosen status and body. Holding
 * answers lets a slot change host, sign in or sign out while a refresh pass or site action is
 * still waiting, and then check which late answers AppState applies. Most slots need no running
 * event loop of their own: QCoro::waitFor and the QTRY_ macros spin it while they wait.
 */
#include "tst_appstate_fixture.h"

#include "BrowserStandIn.h"
#include "CollabEngine.h"
#include "DeployFlow.h"
#include "Git.h"
#include "GitHttpBackend.h"
#include "RefusedConfigWrites.h"

#include <QCoro/QCoroTask>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

using namespace AppStateFixture;
using namespace std::chrono_literals;
using Status = AppState::Status;

// Lets AppState::Status serve as a QTest data column type, so rows can carry a Status and QFETCH
// can read it back out of its QVariant.
Q_DECLARE_METATYPE(AppState::Status)

namespace {

// Serializes compactly, as an object when the value is one and otherwise as an array. Any other
// JSON value goes through QJsonValue::toArray, which gives an empty array, so scalars come out as
// "[]".
QByteArray json(const QJsonValue &value)
{
    return value.isObject() ? QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)
                            : QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
}

// A script that answers at once with the given status and the compact JSON body, e.g. answer(403,
// errorBody("ask your admin", "not_team")) in the not-a-team refresh row.
FakePlatformHost::Script answer(int status, const QJsonObject &body)
{
    FakePlatformHost::Script script;
    script.status = status;
    script.body = json(body);
    return script;
}

// A script whose request stays unanswered until the host is told to release it, which lets a slot
// act while the request is in flight. heldCount counts requests parked this way.
FakePlatformHost::Script held()
{
    FakePlatformHost::Script script;
    script.hold = true;
    return script;
}

// A script that closes the connection without answering. AppState treats that as a transport
// failure. The client may send such a request a second time, so refreshPass removes duplicates
// before it compares paths.
FakePlatformHost::Script dropped()
{
    FakePlatformHost::Script script;
    script.closeWithoutAnswer = true;
    return script;
}

// The error body shape the fake host serves. AppState surfaces the "error" text as it stands, as
// in the "storage is read-only" and "verification failed" checks further down.
QJsonObject errorBody(const QString &text, const QString &code)
{
    return QJsonObject{{QStringLiteral("error"), text}, {QStringLiteral("code"), code}};
}

} // namespace

// Each private slot is one QTest case. The slots in a group share the fixture in init and cleanup,
// and each slot builds its own Harness and AppState.
class TestAppState : public QObject
{
    Q_OBJECT

private:
    // Parented to the test object, but recreated in every init and deleted in cleanup, so no
    // scripts, requests or held answers carry over from one slot to the next.
    FakePlatformHost *m_host = nullptr;
    // Stands in for the browser the sign-in opens. Slots read the URLs it was handed through
    // opened and complete a login with finishLogin. opened is cleared in init, and cleanupTestCase
    // removes the QDesktopServices handler for the http scheme.
    BrowserStandIn m_browser{QStringLiteral("http")};

    PlatformConfig hostConfig() const { return PlatformConfig(m_host->origin()); }
    // Stores the token under the fake host's origin. On failure QVERIFY returns from this helper
    // only; the failure is still recorded, but the caller runs on.
    void storeToken(const QString &token) { QVERIFY(PlatformClient::saveToken(token, hostConfig()).has_value()); }
    // Point the app at the stand-in host with its token stored, the way a signed-in user has it.
    void signedInHost()
    {
        // OV_HOST names the host through the environment. The token comes from storage and not
        // from OV_TOKEN, so a later sign-out can remove it.
        qputenv("OV_HOST", m_host->origin().toUtf8());
        storeToken(m_host->token());
    }

    // Private fields, reached through the friend declaration.
    static const std::optional<QUrl> &pendingLink(AppState &state) { return state.pendingDeepLink(); }
    // True once the git tools have been confirmed; gitToolsGating expects requireGitTools to stop
    // looking for git from then on.
    static bool toolsConfirmed(AppState &state) { return state.gitToolsConfirmed(); }
    // Sets the deep link that gitToolsGating expects to survive a recheck while git is missing and
    // to be gone once git is confirmed.
    static void setPendingLink(AppState &state, const QUrl &url) { state.setPendingDeepLink(url); }
    // True once start has begun the refresh loop; startRunsOnce uses it to check that the first
    // start did.
    static bool hasRefreshTask(AppState &state) { return state.refreshTask().has_value(); }
    // The collaboration flows a test starts and awaits itself.
    static QCoro::Task<> collabDeploy(AppState &state, QSharedPointer<DeployFlow> flow, SiteInfo site, QString folder)
    {
        // A fresh CancelToken that nobody cancels, so only the host change and A's answers decide
        // how the flow ends.
        return state.collabDeployFlow(std::move(flow), std::move(site), std::move(folder), CancelToken());
    }
    static QCoro::Task<> keepTheirs(AppState *state, QString site)
    {
        // Written as a coroutine rather than returning the awaited task directly. Its by-value
        // parameters live in the coroutine frame, so the site name outlives the caller's local.
        co_await state->resolveConflictTaking(false, site);
    }
    static QCoro::Task<> cloneFromLink(AppState &state, QString site)
    {
        // Starts the clone a deep link would start. workBegunForAHostStaysWithIt then checks that
        // no folder mapping is saved when the host changes under it.
        return state.cloneFromDeepLink(std::move(site));
    }
    // True if any merge was reported as stuck. The site-isolation test expects none after A's work
    // ends under host B.
    static bool anyMergeSaidStuck(AppState &state) { return !state.m_stuckMergeSaid.isEmpty(); }
    // The id of the running sign-in task, or nullopt when none runs. Comparing ids tells a
    // repeated signIn that was ignored apart from one that started over.
    static std::optional<quint64> signInTaskId(AppState &state)
    {
        return state.signInTask() ? std::optional<quint64>(state.signInTask()->id) : std::nullopt;
    }

private slots:
    // Runs once after every slot, so the http URL handler stays in place for the whole run.
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); }
    void init();
    void cleanup();

    void startRunsOnce_data();
    void startRunsOnce();
    void onboarding_data();
    void onboarding();
    void completedOnboardingStaysCompleted();
    void setHostTrimsAndReconnects();
    void runLocalPlatform();
    void chooseRepoAsksWithTheCheckout();
    void notificationRule();
    void gitToolsGating();

    void refreshPass_data();
    void refreshPass();
    void identityNullIsAskedAgain();
    void countdown();
    void countdownYieldsToAConnection_data();
    void countdownYieldsToAConnection();
    void sitesAnsweredLibsFailing();
    void localPlatformAskedToStart();
    void staleAnswerAfterSetHost();
    void staleAnswerAfterSessionChange_data();
    void staleAnswerAfterSessionChange();
    void staleFailureAfterSignIn();
    void preciseSleeper();
    void signOut();
    void signInSucceeds();
    void signInFails();
    void signInCancelled();
    void hostChangeEndsSignIn_data();
    void hostChangeEndsSignIn();
    void hostChangeForgetsThePreviousHost_data();
    void hostChangeForgetsThePreviousHost();
    void lateCancelledSignIn();
    void refusedConfigWrites_data();
    void refusedConfigWrites();

    void siteActions_data();
    void siteActions();
    void workBegunForAHostStaysWithIt_data();
    void workBegunForAHostStaysWithIt();
    void deleteRemovesRowBeforeRefresh();
    void setAccessSendsOnlyGivenKeys();
    void invitedChangesGoOneAtATime();
    void answerNamingUnknownSite();
    void siteEditsAlwaysSignal();
    void deployHistory();
    void openSite_data();
    void openSite();

    void filteredSites_data();
    void filteredSites();
    void recentSites();
    void derivedSignals();
    void sortOrderRawValues();
};

// The settings clear must come before AppState reads the onboarding flag, and the identity, sites
// and library set here are what most slots expect back from a successful pass.
void TestAppState::init()
{
    m_browser.opened.clear();
    resetEnvironment();
    Git::setExecutableForTesting(QString());
    // Clears values such as onboardingCompleted that an earlier slot stored through QSettings
    // under the same organisation and application names.
    QSettings(QStringLiteral("Orrinvale"), QStringLiteral("Orrinvale")).clear();
    m_host = new FakePlatformHost(this);
    // Binds a free loopback port. A failure here fails the slot before any request is scripted.
    QVERIFY(m_host->listen());
    // The identity that successful passes fetch. Several slots compare its email and display name
    // with what AppState shows.
    m_host->setIdentity(QJsonObject{{QStringLiteral("id"), QStringLiteral("u1")},
                                    {QStringLiteral("name"), QStringLiteral("Ada Lovelace")},
                                    {QStringLiteral("email"), QStringLiteral("ada@team.example")},
                                    {QStringLiteral("avatar"), QString()},
                                    {QStringLiteral("handle"), QStringLiteral("ada")}});
    // Two sites in this order, so passes that succeed list exactly "blog", "shop".
    m_host->addSite(QStringLiteral("blog"));
    m_host->addSite(QStringLiteral("shop"));
    m_host->addLib(QStringLiteral("kv"));
}

void TestAppState::cleanup()
{
    // Deleting the host closes its listener and any held connections, so nothing from this slot
    // answers into the next.
    delete m_host;
    m_host = nullptr;
    resetEnvironment();
    Git::setExecutableForTesting(QString());
}

// ---- Start-up ----

void TestAppState::startRunsOnce_data()
{
    // localStarts is how many times the local server controller is expected to enter the starting
    // phase.
    QTest::addColumn<QString>("hostKind");
    QTest::addColumn<bool>("withRepo");
    QTest::addColumn<int>("localStarts");

    // Only the loopback host with a checkout makes start launch the local platform, and it does so
    // once.
    QTest::newRow("local host with checkout") << "local" << true << 1;
    QTest::newRow("local host without checkout") << "local" << false << 0;
    QTest::newRow("remote host with checkout") << "remote" << true << 0;
    QTest::newRow("no host with checkout") << "none" << true << 0;
}

void TestAppState::startRunsOnce()
{
    QFETCH(QString, hostKind);
    QFETCH(bool, withRepo);
    QFETCH(int, localStarts);

    Harness harness;
    m_host->setToken(QString()); // the local platform's health probe then finds it up
    if (hostKind == u"local")
        writeConfig({{QStringLiteral("host"), m_host->origin()}});
    else if (hostKind == u"remote")
        writeConfig({{QStringLiteral("host"), QStringLiteral("remote.example")}});
    if (withRepo)
        writeConfig({{QStringLiteral("localRepo"), harness.dir.path()}});

    AppState state(harness.services());
    // Construction alone leaves config unset; start reads it.
    QVERIFY(!state.config().has_value()); // construction reads no file
    QCOMPARE(state.status(), Status::connecting());
    int starting = 0;
    // A bool adds 0 or 1, so this counts each phaseChanged that lands on starting.
    connect(state.localServer(), &LocalServerController::phaseChanged, this,
            [&] { starting += state.localServer()->phase().kind == LocalServerController::Phase::Kind::starting; });

    // Two starts back to back and a third after the loop has settled. The checks below expect one
    // loop, one wait, one harness CLI run and no extra local start in every row.
    state.start();
    state.start();
    QVERIFY(hasRefreshTask(state));
    // One pending sleep means the loop has finished its first pass and is waiting for the next.
    QTRY_COMPARE(harness.sleeper->pendingCount(), 1);
    QTRY_COMPARE(harness.cliRuns(), 1);
    if (localStarts)
        QTRY_COMPARE(state.localServer()->phase().kind, LocalServerController::Phase::Kind::running);
    // Gives a duplicated loop time to show itself in the counts below before the third start.
    QTest::qWait(50);
    state.start();
    QCOMPARE(harness.sleeper->pendingCount(), 1);
    QCOMPARE(harness.sleeper->requested.size(), 1);
    QCOMPARE(harness.cliRuns(), 1);
    QCOMPARE(starting, localStarts);

    if (hostKind == u"none") {
        QVERIFY(!state.config().has_value());
        QCOMPARE(state.status(), Status::noHost());
        QCOMPARE(m_host->requestCount(), 0);
        // With no host the loop waits settledWait and never contacts the fake host.
        QCOMPARE(harness.sleeper->requested.first(), AppState::settledWait);
    } else if (hostKind == u"remote") {
        QCOMPARE(state.config()->host(), QStringLiteral("remote.example"));
        // No token is stored for the remote name, so the pass settles as signed out without a
        // request.
        QCOMPARE(state.status(), Status::signedOut());
    }
    if (withRepo && hostKind != u"none")
        QCOMPARE(state.localRepo(), std::optional<QString>(harness.dir.path()));
}

void TestAppState::onboarding_data()
{
    // The rows cross five OV_ONBOARDING values with three stored flags, 15 rows in all.
    QTest::addColumn<std::optional<QByteArray>>("env");
    QTest::addColumn<std::optional<bool>>("flag");
    QTest::addColumn<bool>("needsOnboarding");

    const QList<std::pair<const char *, std::optional<QByteArray>>> envs = {{"unset", std::nullopt},
                                                                            {"1", QByteArray("1")},
                                                                            {"space 1", QByteArray(" 1")},
                                                                            {"01", QByteArray("01")},
                                                                            {"empty", QByteArray("")}};
    const QList<std::pair<const char *, std::optional<bool>>> flags = {
        {"absent", std::nullopt}, {"false", false}, {"true", true}};
    for (const auto &[envName, env] : envs) {
        for (const auto &[flagName, flag] : flags) {
            // Only exactly "1" forces onboarding. Comparing a nullopt env with QByteArray("1")
            // gives false, and " 1" and "01" also give false.
            const bool forced = env == QByteArray("1");
            // Worked rows: env " 1" with flag true gives false; env unset with flag absent gives
            // true (no flag means not completed); env "1" with flag true gives true.
            const bool expected = forced || !flag.value_or(false);
            QTest::addRow("env %s, flag %s", envName, flagName) << env << flag << expected;
        }
    }
}

void TestAppState::onboarding()
{
    QFETCH(std::optional<QByteArray>, env);
    QFETCH(std::optional<bool>, flag);
    QFETCH(bool, needsOnboarding);

    // An unset row leaves OV_ONBOARDING as init's resetEnvironment left it.
    if (env)
        qputenv("OV_ONBOARDING", *env);
    if (flag)
        QSettings(QStringLiteral("Orrinvale"), QStringLiteral("Orrinvale")).setValue("onboardingCompleted", *flag);
    Harness harness;
    AppState state(harness.services());
    QCOMPARE(state.needsOnboarding(), needsOnboarding);
}

// The completed flag is written to settings, so a new AppState with the same services reads it.
// OV_ONBOARDING=1 then overrides it again.
void TestAppState::completedOnboardingStaysCompleted()
{
    Harness harness;
    {
        AppState state(harness.services());
        QVERIFY(state.needsOnboarding());
        QSignalSpy spy(&state, &AppState::needsOnboardingChanged);
        state.completeOnboarding();
        QVERIFY(!state.needsOnboarding());
        // completeOnboarding emits needsOnboardingChanged exactly once.
        QCOMPARE(spy.count(), 1);
    }
    AppState relaunched(harness.services());
    QVERIFY(!relaunched.needsOnboarding());
    qputenv("OV_ONBOARDING", "1");
    AppState forced(harness.services());
    QVERIFY(forced.needsOnboarding());
}

void TestAppState::setHostTrimsAndReconnects()
{
    Harness harness;
    storeToken(m_host->token());
    AppState state(harness.services());
    QSignalSpy configSpy(&state, &AppState::configChanged);
    QSignalSpy statusSpy(&state, &AppState::statusChanged);

    // A host of only whitespace changes nothing: no host key is written, and neither configChanged
    // nor statusChanged fires.
    state.setHost(QStringLiteral("  \n\t "));
    // The config file may be absent, or present without a host key; either passes.
    QVERIFY(!QFile::exists(PlatformClient::configFilePath()) || !readConfig().contains("host"));
    QCOMPARE(configSpy.count(), 0);
    QCOMPARE(statusSpy.count(), 0);

    // Surrounding spaces and the line break are trimmed before the host is saved and used.
    state.setHost(QStringLiteral("  h.example \n"));
    QCOMPARE(readConfig().value("host").toString(), QStringLiteral("h.example"));
    QCOMPARE(state.config()->host(), QStringLiteral("h.example"));
    // A remote host without a token settles at once, without a request.
    QCOMPARE(state.status(), Status::signedOut());

    // /api/me is held so that the connecting status is observable before the answer arrives.
    m_host->setScript(QStringLiteral("/api/me"), held());
    // Whitespace around the origin is trimmed, so the saved host equals the fake host's origin
    // exactly.
    state.setHost(QStringLiteral(" ") + m_host->origin() + QStringLiteral("\n"));
    QCOMPARE(readConfig().value("host").toString(), m_host->origin());
    QCOMPARE(*state.config(), hostConfig());
    QCOMPARE(state.status(), Status::connecting());
    QTRY_COMPARE(m_host->heldCount(), 1);
    m_host->release();
    QTRY_COMPARE(state.status(), Status::connected());
    // With no identity known, the pass asks /api/me first and then sites, stats and libs, each
    // once.
    QCOMPARE(paths(m_host->requests()),
             QStringList({"GET /api/me", "GET /api/sites", "GET /api/stats", "GET /api/libs"}));
    // setHost runs a single pass of its own; nothing was started, so no loop sleep is requested.
    QCOMPARE(harness.sleeper->requested.size(), 0); // one pass, no loop
}

void TestAppState::runLocalPlatform()
{
    Harness harness;
    AppState state(harness.services());
    const QString repo = harness.dir.filePath(QStringLiteral("checkout"));
    // Creates packages/server/src but not index.ts, so the first attempt is refused as not a
    // checkout.
    QVERIFY(QDir().mkpath(repo + QStringLiteral("/packages/server/src")));
    QSignalSpy configSpy(&state, &AppState::configChanged);
    QSignalSpy statusSpy(&state, &AppState::statusChanged);

    // Not a checkout: only the error text changes.
    QCoro::waitFor(state.runLocalPlatform(repo));
    // The exact error text names the folder and the missing packages/server/src/index.ts.
    QCOMPARE(state.localSetupError(),
             std::optional<QString>(repo + QStringLiteral(" doesn’t look like the orrinvale repo "
                                                          "(packages/server/src/index.ts not found).")));
    QCOMPARE(configSpy.count(), 0);
    QCOMPARE(statusSpy.count(), 0);
    QVERIFY(!QFile::exists(PlatformClient::configFilePath()));

    QFile index(repo + QStringLiteral("/packages/server/src/index.ts"));
    QVERIFY(index.open(QIODevice::WriteOnly));
    index.close();

    // With a host configured: only the checkout is saved.
    writeConfig({{QStringLiteral("host"), QStringLiteral("remote.example")}});
    // reloadConfig picks up the host written straight to the file.
    state.reloadConfig();
    // The trailing slash is dropped: the stored localRepo equals repo without it.
    QCoro::waitFor(state.runLocalPlatform(repo + QStringLiteral("/")));
    QVERIFY(!state.localSetupError().has_value());
    QCOMPARE(readConfig().value("host").toString(), QStringLiteral("remote.example"));
    QCOMPARE(readConfig().value("localRepo").toString(), repo);
    QCOMPARE(state.localRepo(), std::optional<QString>(repo));
    // The platform is started for whatever host is configured; its build shell fails at once.
    QVERIFY(state.localServer()->phase().kind != LocalServerController::Phase::Kind::idle);
    QTRY_COMPARE(state.localServer()->phase().kind, LocalServerController::Phase::Kind::failed);

    // Without a host: the local development origin too, then the local platform and one refresh.
    QFile::remove(PlatformClient::configFilePath());
    state.reloadConfig();
    QCOMPARE(state.status(), Status::noHost());
    QList<LocalServerController::Phase> phases;
    connect(state.localServer(), &LocalServerController::phaseChanged, this,
            [&] { phases.append(state.localServer()->phase()); });
    QCoro::waitFor(state.runLocalPlatform(repo));
    // With no host, the local development origin is written as the host, and the config built from
    // it counts as local.
    QCOMPARE(readConfig().value("host").toString(), AppState::localDevOrigin());
    QCOMPARE(state.config()->originText(), AppState::localDevOrigin());
    QVERIFY(state.config()->isLocal());
    QVERIFY(AppState::localDevOrigin().startsWith(u"http://"));
    QVERIFY(AppState::localDevOrigin().endsWith(u".localhost:8787"));
    QVERIFY(!phases.isEmpty());
    // The first phase reported after this call is starting.
    QCOMPARE(phases.first(), LocalServerController::Phase::starting());
    // The shell fails at once, so the attempt fails; the refresh after it then finds nothing.
    QTRY_COMPARE(state.localServer()->phase().kind, LocalServerController::Phase::Kind::failed);
    // The refresh that follows the failed start ends in some state other than connecting.
    QTRY_VERIFY(state.status().kind != Status::Kind::connecting);
}

void TestAppState::chooseRepoAsksWithTheCheckout()
{
    Harness harness;
    // The stored checkout is what the folder dialog should open at.
    writeConfig({{QStringLiteral("localRepo"), harness.dir.path()}});
    AppState state(harness.services());
    state.reloadConfig();
    // nullopt stands for a cancelled dialog. The call then ends with no setup error.
    harness.chosenFolder = std::nullopt; // the user cancels
    QCoro::waitFor(state.chooseRepoAndRunLocalPlatform());
    // One activation and one folder request per call, with the button label, message and start
    // directory checked below.
    QCOMPARE(harness.activations, 1);
    QCOMPARE(harness.folderRequests.size(), 1);
    QCOMPARE(harness.folderRequests.first().acceptLabel, QStringLiteral("Run Platform"));
    QCOMPARE(harness.folderRequests.first().message,
             QStringLiteral("Choose your orrinvale repo checkout — the app runs its dev server in the background"));
    QCOMPARE(harness.folderRequests.first().startDirectory, std::optional<QString>(harness.dir.path()));
    QVERIFY(!state.localSetupError().has_value());

    // The chosen folder is the temporary directory itself, which has no
    // packages/server/src/index.ts, so the error is localSetupErrorText of that path.
    harness.chosenFolder = harness.dir.path();
    QCoro::waitFor(state.chooseRepoAndRunLocalPlatform());
    QCOMPARE(state.localSetupError(), std::optional<QString>(AppState::localSetupErrorText(harness.dir.path())));
}

// Each property follows its own rule for signals, traced in the counts below.
void TestAppState::notificationRule()
{
    Harness harness;
    AppState state(harness.services());
    QSignalSpy status(&state, &AppState::statusChanged);
    QSignalSpy history(&state, &AppState::deployHistoryChanged);
    QSignalSpy rollbacks(&state, &AppState::rollbacksInFlightChanged);
    QSignalSpy sites(&state, &AppState::sitesChanged);

    // The initial status is connecting, so setting it again emits nothing.
    state.setStatus(Status::connecting());
    QCOMPARE(status.count(), 0);
    state.setStatus(Status::unreachable(8));
    state.setStatus(Status::unreachable(8));
    state.setStatus(Status::unreachable(7));
    state.setStatus(Status::notTeam(QStringLiteral("a")));
    state.setStatus(Status::notTeam(QStringLiteral("a")));
    state.setStatus(Status::notTeam(QStringLiteral("b")));
    // Four changes: unreachable(8) once (the repeat is equal), unreachable(7), notTeam("a") once,
    // notTeam("b").
    QCOMPARE(status.count(), 4);

    state.setDeployHistory({});
    state.setDeployHistory({});
    // Deploy history emits on every set, equal or not, and even for removing a key that is absent,
    // giving 3.
    QCOMPARE(history.count(), 2);
    state.removeDeployHistoryEntry(QStringLiteral("absent"));
    QCOMPARE(history.count(), 3);

    state.insertRollbackInFlight(QStringLiteral("blog"));
    state.insertRollbackInFlight(QStringLiteral("blog"));
    state.removeRollbackInFlight(QStringLiteral("other"));
    // Inserting and removing rollback keys emit each time, duplicates and absent keys included,
    // giving 3. Assigning an equal set emits nothing.
    QCOMPARE(rollbacks.count(), 3);
    state.setRollbacksInFlight({QStringLiteral("blog")});
    QCOMPARE(rollbacks.count(), 3);

    state.setSites({site(QStringLiteral("a"))});
    state.setSites({site(QStringLiteral("a"))});
    // An equal site list emits nothing, so two identical sets give one signal.
    QCOMPARE(sites.count(), 1);
}

void TestAppState::gitToolsGating()
{
    Harness harness;
    AppState state(harness.services());
    const QUrl link(QStringLiteral("orrinvale://open?site=blog"));

    // Points git at a path that does not exist, so the tools count as missing.
    Git::setExecutableForTesting(harness.dir.filePath(QStringLiteral("missing-git")));
    QVERIFY(!state.requireGitTools());
    QVERIFY(state.showGitInstallSheet());
    // requireGitTools does not record a result; gitToolsInstalled stays unset until checkGitTools
    // runs.
    QVERIFY(!state.gitToolsInstalled().has_value()); // only checkGitTools records a result
    QCoro::waitFor(state.checkGitTools());
    QCOMPARE(state.gitToolsInstalled(), std::optional<bool>(false));
    QVERIFY(!toolsConfirmed(state));

    setPendingLink(state, link);
    // While git is still missing, a recheck keeps the install sheet shown and the pending deep
    // link kept.
    state.recheckGitTools();
    QVERIFY(state.showGitInstallSheet());
    QCOMPARE(pendingLink(state), std::optional<QUrl>(link));

    Git::setExecutableForTesting(QString());
    // The rest needs a real git on this machine.
    if (!Git::toolsInstalled())
        QSKIP("git is not installed here");
    state.recheckGitTools();
    QVERIFY(toolsConfirmed(state));
    QVERIFY(!state.showGitInstallSheet());
    QVERIFY(!pendingLink(state).has_value());
    // Confirmation through recheck leaves gitToolsInstalled at false, the value from the last
    // checkGitTools; only checkGitTools updates it.
    QCOMPARE(state.gitToolsInstalled(), std::optional<bool>(false));

    // Once confirmed, missing tools are not looked for again.
    Git::setExecutableForTesting(harness.dir.filePath(QStringLiteral("missing-git")));
    // Confirmed tools are not looked for again, so requireGitTools passes even with git pointed at
    // the missing path.
    QVERIFY(state.requireGitTools());
    Git::setExecutableForTesting(QString());
    QCoro::waitFor(state.checkGitTools());
    QCOMPARE(state.gitToolsInstalled(), std::optional<bool>(true));
}

// ---- Refresh ----

void TestAppState::refreshPass_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<Status>("status");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<std::chrono::milliseconds>("wait");
    // The empty string stands for no identity at all after the pass.
    QTest::addColumn<QString>("identity"); // "", "kept", "fetched"
    QTest::addColumn<QStringList>("sites");

    // The three list requests that every pass which reaches the host sends, in this order.
    const QStringList all{"GET /api/sites", "GET /api/stats", "GET /api/libs"};
    const QStringList old{"old"};
    // No host: nothing is sent, the loop waits settledWait, and the old sites and identity stay.
    QTest::newRow("no host") << "noHost" << Status::noHost() << QStringList() << AppState::settledWait << "kept" << old;
    QTest::newRow("remote host without token")
        << "remoteNoToken" << Status::signedOut() << QStringList() << AppState::signedOutWait << "" << QStringList();
    // A loopback host without a token is asked without one, and the preset identity is not asked
    // again.
    QTest::newRow("local host without token") << "localNoToken" << Status::connected() << all << AppState::settledWait
                                              << "kept" << QStringList{"blog", "shop"};
    QTest::newRow("success asks the identity while none is known")
        << "success" << Status::connected() << QStringList{"GET /api/me"} + all << AppState::settledWait << "fetched"
        << QStringList{"blog", "shop"};
    // A 403 with code not_team becomes notTeam carrying the host's error text. The lists are
    // cleared and the loop waits signedOutWait.
    QTest::newRow("not a team account") << "notTeam" << Status::notTeam(QStringLiteral("ask your admin")) << all
                                        << AppState::signedOutWait << "kept" << QStringList();
    // A refused stored token ends the pass after /api/me, clears the identity and removes the
    // token.
    QTest::newRow("token refused") << "unauthenticated" << Status::signedOut() << QStringList{"GET /api/me"}
                                   << AppState::signedOutWait << "" << QStringList();
    QTest::newRow("token refused, token from the environment")
        << "unauthenticatedEnv" << Status::signedOut() << QStringList{"GET /api/me"} << AppState::signedOutWait << ""
        << QStringList();
    // A dropped /api/sites gives unreachable(8) and a countdownStep wait, and keeps the old data.
    QTest::newRow("transport failure") << "transport" << Status::unreachable(8) << all << AppState::countdownStep
                                       << "kept" << old;
}

void TestAppState::refreshPass()
{
    QFETCH(QString, setup);
    QFETCH(Status, status);
    QFETCH(QStringList, requests);
    QFETCH(std::chrono::milliseconds, wait);
    QFETCH(QString, identity);
    QFETCH(QStringList, sites);

    Harness harness;
    // Preset in every row except those that expect /api/me to be asked, so "kept" can be told
    // apart from "fetched".
    const Identity known{.id = "u0", .name = "Known", .email = "known@team.example"};
    bool presetIdentity = true;
    if (setup == u"remoteNoToken") {
        qputenv("OV_HOST", "remote.example");
    } else if (setup == u"localNoToken") {
        qputenv("OV_HOST", m_host->origin().toUtf8());
        m_host->setToken(QString());
    } else if (setup == u"success") {
        signedInHost();
        presetIdentity = false;
    } else if (setup == u"notTeam") {
        signedInHost();
        m_host->setScript(QStringLiteral("/api/sites"), answer(403, errorBody("ask your admin", "not_team")));
    } else if (setup == u"unauthenticated") {
        qputenv("OV_HOST", m_host->origin().toUtf8());
        storeToken(QStringLiteral("stale-token"));
        presetIdentity = false;
    } else if (setup == u"unauthenticatedEnv") {
        qputenv("OV_HOST", m_host->origin().toUtf8());
        qputenv("OV_TOKEN", "stale-token");
        presetIdentity = false;
    } else if (setup == u"transport") {
        signedInHost();
        m_host->setScript(QStringLiteral("/api/sites"), dropped());
    }

    AppState state(harness.services());
    if (presetIdentity)
        state.setIdentity(known);
    // Old sites, libs and history are seeded so each row shows whether its outcome clears them.
    state.setSites({site(QStringLiteral("old"))});
    state.setLibs({lib(QStringLiteral("oldlib"))});
    state.setDeployHistoryEntry(QStringLiteral("old"), {});
    QSignalSpy historySpy(&state, &AppState::deployHistoryChanged);

    state.start();
    QTRY_COMPARE(harness.sleeper->pendingCount(), 1);
    QCOMPARE(state.status(), status);
    QStringList sent = paths(m_host->requests());
    sent.removeDuplicates(); // a request whose connection closed unanswered may be sent twice
    QCOMPARE(sent, requests);
    QCOMPARE(harness.sleeper->requested.first(), wait);
    QCOMPARE(names(state.sites()), sites);
    if (identity == u"kept")
        QCOMPARE(state.identity(), std::optional<Identity>(known));
    else if (identity == u"fetched")
        QCOMPARE(state.identity()->email, QStringLiteral("ada@team.example"));
    else
        QVERIFY(!state.identity().has_value());
    // Rows whose expected site list is empty must also clear the libs and signal
    // deployHistoryChanged; the no-host and transport rows keep "old" and signal nothing.
    const bool cleared = sites.isEmpty();
    QCOMPARE(state.libs().isEmpty(), cleared);
    QCOMPARE(historySpy.count() > 0, cleared);

    // A local host without a token gets no Authorization header at all.
    if (setup == u"localNoToken") {
        for (const auto &request : m_host->requests())
            QVERIFY(!request.header("authorization").has_value());
    }
    if (setup == u"success" || setup == u"notTeam") {
        // Every request of a signed-in pass carries "Bearer " followed by the stored token.
        for (const auto &request : m_host->requests())
            QCOMPARE(request.header("authorization"), std::optional<QByteArray>("Bearer " + m_host->token().toUtf8()));
    }
    if (setup == u"success") {
        // The next pass knows the identity and does not ask again.
        m_host->clearRequests();
        // Advancing the sleeper ends the settled wait and runs the next pass; its requests skip
        // /api/me.
        harness.sleeper->advance();
        QTRY_COMPARE(harness.sleeper->pendingCount(), 1);
        QCOMPARE(paths(m_host->requests()), QStringList({"GET /api/sites", "GET /api/stats", "GET /api/libs"}));
    }
    if (setup == u"unauthenticated")
        QVERIFY(!PlatformClient::storedTokens().contains(hostConfig().originText()));
    if (setup == u"unauthenticatedEnv") {
        // A token from OV_TOKEN cannot be removed, so token() still returns it and every pass
        // repeats the refused /api/me.
        QCOMPARE(PlatformClient::token(hostConfig()), std::optional<QString>(QStringLiteral("stale-token")));
        // Every later pass meets the same answer again.
        m_host->clearRequests();
        harness.sleeper->advance();
        QTRY_COMPARE(harness.sleeper->pendingCount(), 1);
        QCOMPARE(paths(m_host->requests()), QStringList({"GET /api/me"}));
        QCOMPARE(state.status(), Status::signedOut());
    }
}

// An identity answer of JSON null leaves the account connected with no identity, and the next pass
// asks /api/me again, once.
void TestAppState::identityNullIsAskedAgain()
{
    Harness harness;
    signedInHost();
    // The script sets only the body text.
    FakePlatformHost::Script null;
    null.body = "null";
    m_host->setScript(QStringLiteral("/api/me"), null);
    AppState state(harness.services());
    state.start();
    QTRY_COMPARE(harness.sleeper->pendingCount(), 1);
    QCOMPARE(state.status(), Status::connected());
    QVERIFY(!state.identity().has_value());
    m_host->clearRequests();
    harness.sleeper->advance();
    QTRY_COMPARE(harness.sleeper->pendingCount(), 1);
    QCOMPARE(m_host->requestsTo(QStringLiteral("/api/me")).size(), 1);
}

// After a transport failure the status counts down one countdownStep sleep per second without new
// requests, and the pass after it starts again at unreachable(8).
void TestAppState::countdown()
{
    Harness harness;
    signedInHost();
    m_host->setScript(QStringLiteral("/api/sites"), dropped());
    AppState state(harness.services());
    state.start();
    QTRY_COMPARE(harness.sleeper->pendingCount(), 1);
    // Counted after the first pass, since a dropped request may have been sent twice.
    const qsizetype firstPass = m_host->requestsTo(QStringLiteral("/api/sites")).size();
    QList<int> seen;
    for (int n = 8; n >= 1; --n) {
        QTRY_COMPARE(harness.sleeper->pendingCount(), 1);
        // The first sleep already shows 8; each advance lowers it by one until 1.
        seen.append(state.status().retryIn);
        QCOMPARE(state.status().kind, Status::Kind::unreachable);
        QCOMPARE(harness.sleeper->requested.last(), AppState::countdownStep);
        QCOMPARE(m_host->requestsTo(QStringLiteral("/api/sites")).size(), firstPass);
        harness.sleeper->advance();
    }
    QCOMPARE(seen, QList<int>({8, 7, 6, 5, 4, 3, 2, 1}));
    // Eight steps, eight sleeps: the wait after the failing pass is itself a countdown step.
    QCOMPARE(harness.sleeper->requested.size(), 8);
    // The next pass comes only after the eighth second.
    QTRY_VERIFY(m_host->requestsTo(QStringLiteral("/api/sites")).size() > firstPass);
    QTRY_COMPARE(harness.sleeper->pendingCount(), 1);
    QCOMPARE(state.status(), Status::unreachable(8));
}

// Once something else has connected during a countdown, no later step shows the host as unreachable.
// Another operation's refresh leaves the loop's timing as it was; a new session ends the countdown.
void TestAppState::countdownYieldsToAConnection_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("countdownSteps"); // waited before the loop's next pass

    // For a new session, two countdown steps (shown as 8 and 7) had been waited when the change
    // came, and the countdown stops there.
    QTest::newRow("host change") << "setHost" << 2;
    QTest::newRow("sign-in") << "signIn" << 2;
    // A refresh of another operation leaves the loop to finish all countdownFrom steps.
    QTest::newRow("another operation's refresh") << "refresh" << AppState::countdownFrom;
}

void TestAppState::countdownYieldsToAConnection()
{
    QFETCH(QString, change);
    QFETCH(int, countdownSteps);

    Harness harness;
    FakePlatformHost other;
    QVERIFY(other.listen());
    // With no token the other host is answered as a local platform, so the host change connects.
    other.setToken(QString());
    signedInHost();
    m_host->setScript(QStringLiteral("/api/sites"), dropped());
    AppState state(harness.services());
    state.start();
    QTRY_COMPARE(harness.sleeper->pendingCount(), 1);
    // One advance moves the countdown from 8 to 7 before the change.
    harness.sleeper->advance();
    QTRY_COMPARE(harness.sleeper->pendingCount(), 1);
    QCOMPARE(state.status(), Status::unreachable(7));

    QList<Status> seen;
    connect(&state, &AppState::statusChanged, this, [&] { seen.append(state.status()); });
    QCoro::Task<> pass;
    if (change == u"setHost") {
        state.setHost(other.origin());
    } else if (change == u"signIn") {
        // Clearing the dropped script lets the sign-in's and the refresh's own passes succeed
        // against the same host.
        m_host->clearScript(QStringLiteral("/api/sites"));
        state.signIn();
        QTRY_COMPARE(m_browser.opened.size(), 1);
        m_browser.finishLogin();
    } else {
        m_host->clearScript(QStringLiteral("/api/sites"));
        // Kept in pass until the slot ends; QTRY then waits for it to connect.
        pass = state.refresh();
    }
    QTRY_COMPARE(state.status(), Status::connected());

    // The rest of the countdown goes by, up to the loop's next pass and its settled wait.
    for (int step = 0; harness.sleeper->requested.last() != AppState::settledWait; ++step) {
        QVERIFY2(step <= AppState::countdownFrom, "the loop never settled");
        harness.sleeper->advance();
        QTRY_COMPARE_WITH_TIMEOUT(harness.sleeper->pendingCount(), 1, 20000);
    }
    QCOMPARE(state.status(), Status::connected());
    // From the first connected status on, no emitted status may be unreachable.
    const qsizetype connectedAt = seen.indexOf(Status::connected());
    QVERIFY(connectedAt >= 0);
    for (const Status &status : seen.mid(connectedAt))
        QVERIFY2(status.kind != Status::Kind::unreachable, qPrintable(QString::number(status.retryIn)));
    QCOMPARE(harness.sleeper->requested.count(AppState::countdownStep), countdownSteps);
}

void TestAppState::sitesAnsweredLibsFailing()
{
    Harness harness;
    signedInHost();
    // Both held, so the libraries request is surely pending when the statistics fail.
    FakePlatformHost::Script failing = answer(502, errorBody("bad gateway", "upstream"));
    failing.hold = true;
    m_host->setScript(QStringLiteral("/api/stats"), failing);
    m_host->setScript(QStringLiteral("/api/libs"), held());
    AppState state(harness.services());
    state.reloadConfig();
    // A preset identity keeps /api/me out of the pass.
    state.setIdentity(Identity{.id = "u1"});
    state.setLibs({lib(QStringLiteral("oldlib"))});
    auto pass = state.refresh();
    // Stats and libs are both parked, so libs is surely still pending when stats fails.
    QTRY_COMPARE(m_host->heldCount(), 2);
    // Only stats is released; its 502 ends the pass while libs stays held.
    m_host->release(QStringLiteral("/api/stats"));
    QCoro::waitFor(pass);
    QCOMPARE(names(state.sites()), QStringList({"blog", "shop"}));
    QCOMPARE(state.libs().size(), 1);
    QCOMPARE(state.libs().first().name, QStringLiteral("oldlib"));
    // The pass keeps the fresh site list, keeps the old library list, and reports unreachable(8).
    QCOMPARE(state.status(), Status::unreachable(8));
    // The libraries request was given up: its connection is gone although the host still holds it
    // (a request not given up stays open for good, so a long bound tells the two apart).
    QTRY_COMPARE_WITH_TIMEOUT(m_host->openConnectionCount(), 0, 30000);
    QCOMPARE(m_host->heldCount(), 1);
}

void TestAppState::localPlatformAskedToStart()
{
    Harness harness;
    const QString repo = harness.dir.filePath(QStringLiteral("checkout"));
    QVERIFY(QDir().mkpath(repo));
    // A loopback host together with a checkout makes AppState try to start the local platform when
    // the host fails.
    writeConfig({{QStringLiteral("host"), m_host->origin()}, {QStringLiteral("localRepo"), repo}});
    storeToken(m_host->token());
    // A 500 on /api/sites is the failure that leads to the start.
    m_host->setScript(QStringLiteral("/api/sites"), answer(500, errorBody("server down", "internal")));
    AppState state(harness.services());
    state.reloadConfig();
    QCoro::waitFor(state.refresh());
    // Asked to start, so it is starting (probing the origin it was given) and the status says connecting.
    QCOMPARE(state.localServer()->phase(), LocalServerController::Phase::starting());
    QCOMPARE(state.status(), Status::connecting());
    // The empty checkout folder cannot be started, so the attempt fails.
    QTRY_COMPARE(state.localServer()->phase().kind, LocalServerController::Phase::Kind::failed);

    // Within 15 s of that attempt it is not asked again: the failure is plain unreachable.
    QCoro::waitFor(state.refresh());
    QCOMPARE(state.status(), Status::unreachable(8));
}

// Host A's answer arriving after a switch to host B is dropped; B's own answer is applied.
void TestAppState::staleAnswerAfterSetHost()
{
    Harness harness;
    FakePlatformHost other;
    QVERIFY(other.listen());
    other.setToken(QString());
    other.addSite(QStringLiteral("b-site"));
    // B's sites are held too, so both passes are in flight at once.
    other.setScript(QStringLiteral("/api/sites"), held());
    signedInHost();
    m_host->setScript(QStringLiteral("/api/sites"), held());

    AppState state(harness.services());
    state.start(); // the loop's pass for host A
    QTRY_COMPARE(m_host->heldCount(), 1);
    state.setHost(other.origin()); // a pass for host B
    QTRY_COMPARE(other.heldCount(), 1);
    const std::optional<Identity> identityOfB = state.identity();

    // Releasing A first makes its stale answer arrive while B's pass still waits.
    m_host->release();
    QTRY_COMPARE(harness.sleeper->pendingCount(), 1);
    // Nothing of A was applied: no sites, still the status setHost set; the loop waits 1 s.
    QVERIFY(state.sites().isEmpty());
    QVERIFY(state.libs().isEmpty());
    QCOMPARE(state.status(), Status::connecting());
    QCOMPARE(harness.sleeper->requested.first(), AppState::connectingWait);
    // A's identity went with the switch; B's pass asked B for its own.
    QCOMPARE(state.identity()->email, other.identity().value(QStringLiteral("email")).toString());

    other.release();
    // Only B's answer fills the list, with B's single site.
    QTRY_COMPARE(state.status(), Status::connected());
    QCOMPARE(names(state.sites()), QStringList({"b-site"}));
}

void TestAppState::staleAnswerAfterSessionChange_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("applied");
    QTest::addColumn<Status>("status");

    // Sign-out and a reload naming another host make the in-flight answer stale; a reload naming
    // the same host keeps it.
    QTest::newRow("signed out meanwhile") << "signOut" << false << Status::signedOut();
    QTest::newRow("configuration reloaded with another host") << "otherHost" << false << Status::connecting();
    QTest::newRow("configuration reloaded unchanged") << "sameHost" << true << Status::connected();
}

void TestAppState::staleAnswerAfterSessionChange()
{
    QFETCH(QString, change);
    QFETCH(bool, applied);
    QFETCH(Status, status);

    Harness harness;
    signedInHost();
    m_host->setScript(QStringLiteral("/api/sites"), held());
    AppState state(harness.services());
    state.reloadConfig();
    // A preset identity keeps /api/me out of the pass, so the held /api/sites is its only parked
    // request.
    state.setIdentity(Identity{.id = "u1"});
    auto pass = state.refresh();
    QTRY_COMPARE(m_host->heldCount(), 1);

    if (change == u"signOut") {
        state.signOut();
    } else if (change == u"otherHost") {
        // A remote name with no stored token; the expected status afterwards is connecting, as the
        // reload left it.
        qputenv("OV_HOST", "remote.example");
        state.reloadConfig();
    } else {
        state.reloadConfig();
    }
    // The script is cleared before the release, so the held request gets the normal site list.
    m_host->clearScript(QStringLiteral("/api/sites"));
    m_host->release();
    QCoro::waitFor(pass);

    // Applied only when the session is unchanged, in which case the sites, the libs and the
    // connected status all arrive.
    QCOMPARE(names(state.sites()), applied ? QStringList({"blog", "shop"}) : QStringList());
    QCOMPARE(state.libs().isEmpty(), !applied);
    QCOMPARE(state.status(), status);
}

// An older pass whose 502 arrives after a sign-in's refresh has connected does not turn the status
// back.
void TestAppState::staleFailureAfterSignIn()
{
    Harness harness;
    signedInHost();
    FakePlatformHost::Script failing = answer(502, errorBody("bad gateway", "upstream"));
    failing.hold = true;
    m_host->setScript(QStringLiteral("/api/stats"), failing);
    AppState state(harness.services());
    state.reloadConfig();
    state.setIdentity(Identity{.id = "u0"});
    auto pass = state.refresh();
    QTRY_COMPARE(m_host->heldCount(), 1);
    // Cleared so that the sign-in's own pass gets a normal stats answer while the old one stays
    // held.
    m_host->clearScript(QStringLiteral("/api/stats"));

    // A sign-in completes, with its own refresh, while the older pass still waits for its failure.
    state.signIn();
    QTRY_COMPARE(m_browser.opened.size(), 1);
    m_browser.finishLogin();
    QTRY_VERIFY(!state.isSigningIn());
    QCOMPARE(state.status(), Status::connected());
    QCOMPARE(state.identity()->name, QStringLiteral("Ada Lovelace"));

    m_host->release();
    QCoro::waitFor(pass);
    QCOMPARE(state.status(), Status::connected());
    QCOMPARE(names(state.sites()), QStringList({"blog", "shop"}));
}

// The real sleeper waits at least the full duration, and ends early when its token is cancelled
// before or during the wait.
void TestAppState::preciseSleeper()
{
    PreciseSleeper sleeper;
    QElapsedTimer clock;
    clock.start();
    QCoro::waitFor(sleeper.sleep(40ms, CancelToken()));
    QVERIFY(clock.elapsed() >= 40);

    // Cancelled before or during the wait: it ends at once instead of after ten seconds.
    CancelToken before;
    before.cancel();
    clock.restart();
    QCoro::waitFor(sleeper.sleep(10s, before));
    // Well under the 10 s asked for; a bound of 5 s leaves room on slow machines.
    QVERIFY(clock.elapsed() < 5000);

    const CancelToken during;
    // The lambda holds a copy of the token, and cancelling the copy ends the sleep on the
    // original, so copies share their cancelled state.
    QTimer::singleShot(20ms, [during] { during.cancel(); });
    clock.restart();
    QCoro::waitFor(sleeper.sleep(10s, during));
    QVERIFY(clock.elapsed() < 5000);
}

void TestAppState::signOut()
{
    Harness harness;
    AppState state(harness.services());
    QSignalSpy statusSpy(&state, &AppState::statusChanged);
    // Without configuration, signOut changes nothing and emits nothing.
    state.signOut(); // no configuration: nothing at all
    QCOMPARE(statusSpy.count(), 0);

    signedInHost();
    state.reloadConfig();
    QCoro::waitFor(state.refresh());
    QCOMPARE(state.status(), Status::connected());
    QVERIFY(state.identity().has_value());
    // A stale error text that sign-out is expected to clear.
    state.setSignInError(QStringLiteral("old failure"));
    m_host->clearRequests();

    state.signOut();
    QCOMPARE(state.status(), Status::signedOut());
    QVERIFY(!state.identity().has_value());
    QVERIFY(state.sites().isEmpty());
    QVERIFY(state.libs().isEmpty());
    QVERIFY(!state.signInError().has_value());
    QVERIFY(!PlatformClient::token(hostConfig()).has_value());
    // Waits so that any pass started by the sign-out would have reached the host.
    QTest::qWait(50);
    QCOMPARE(m_host->requestCount(), 0);

    // With the token from the environment the next pass connects again.
    qputenv("OV_TOKEN", m_host->token().toUtf8());
    QCoro::waitFor(state.refresh());
    QCOMPARE(state.status(), Status::connected());
}

void TestAppState::signInSucceeds()
{
    Harness harness;
    AppState state(harness.services());
    // With no host configured, signIn starts nothing.
    state.signIn(); // no configuration: nothing
    QVERIFY(!state.isSigningIn());

    qputenv("OV_HOST", m_host->origin().toUtf8());
    state.reloadConfig();
    state.setSignInError(QStringLiteral("earlier failure"));
    // Starting a sign-in clears the earlier error.
    state.signIn();
    QVERIFY(state.isSigningIn());
    QVERIFY(!state.signInError().has_value());
    QTRY_COMPARE(m_browser.opened.size(), 1);
    const auto first = signInTaskId(state);
    // A second call while one runs keeps the same task and opens no second login page.
    state.signIn(); // ignored while one runs
    QCOMPARE(signInTaskId(state), first);
    QTest::qWait(20);
    QCOMPARE(m_browser.opened.size(), 1);

    // The spinner stays until the refresh after the sign-in has returned.
    m_host->setScript(QStringLiteral("/api/libs"), held());
    m_browser.finishLogin();
    QTRY_COMPARE(m_host->heldCount(), 1);
    // The identity is set from the login before the refresh returns, while isSigningIn and
    // connecting remain.
    QCOMPARE(state.identity()->email, QStringLiteral("ada@team.example"));
    QVERIFY(state.isSigningIn());
    QCOMPARE(state.status(), Status::connecting());
    m_host->release();
    QTRY_VERIFY(!state.isSigningIn());
    QCOMPARE(state.status(), Status::connected());
    QVERIFY(!signInTaskId(state).has_value());
    QVERIFY(!state.signInError().has_value());
    // The login's token is stored under this host.
    QCOMPARE(PlatformClient::token(hostConfig()), std::optional<QString>(m_host->token()));
}

void TestAppState::signInFails()
{
    Harness harness;
    qputenv("OV_HOST", m_host->origin().toUtf8());
    // The verification of the new token fails with a 500; its error text becomes the sign-in
    // error.
    m_host->setScript(QStringLiteral("/api/me"), answer(500, errorBody("verification failed", "internal")));
    AppState state(harness.services());
    state.reloadConfig();
    state.signIn();
    QTRY_COMPARE(m_browser.opened.size(), 1);
    m_browser.finishLogin();
    QTRY_VERIFY(!state.isSigningIn());
    QCOMPARE(state.signInError(), std::optional<QString>(QStringLiteral("verification failed")));
    QVERIFY(!state.identity().has_value());
    QVERIFY(!signInTaskId(state).has_value());
}

void TestAppState::signInCancelled()
{
    Harness harness;
    qputenv("OV_HOST", m_host->origin().toUtf8());
    AppState state(harness.services());
    state.reloadConfig();
    state.signIn();
    QTRY_COMPARE(m_browser.opened.size(), 1);
    // Cancelling ends the sign-in at once. The callback never comes, so no error is set and no
    // request is made.
    state.cancelSignIn();
    QVERIFY(!state.isSigningIn());
    QVERIFY(!signInTaskId(state).has_value());
    QTest::qWait(50);
    QVERIFY(!state.signInError().has_value());
    QVERIFY(!state.identity().has_value());
    QCOMPARE(m_host->requestCount(), 0);

    // Signing out also ends a running sign-in.
    state.signIn();
    QVERIFY(state.isSigningIn());
    state.signOut();
    QVERIFY(!state.isSigningIn());
    QVERIFY(!signInTaskId(state).has_value());
    QCOMPARE(state.status(), Status::signedOut());
}

// A sign-in belongs to the host it began with: another host ends it silently and closes its listener,
// so a callback that comes late stores nothing. Saving the same host again leaves it running.
void TestAppState::hostChangeEndsSignIn_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("ends");

    QTest::newRow("another host typed") << "setHost" << true;
    QTest::newRow("another host from the environment") << "reloadConfig" << true;
    QTest::newRow("the same host saved again") << "sameHost" << false;
}

void TestAppState::hostChangeEndsSignIn()
{
    QFETCH(QString, change);
    QFETCH(bool, ends);

    Harness harness;
    FakePlatformHost other;
    QVERIFY(other.listen());
    qputenv("OV_HOST", m_host->origin().toUtf8());
    AppState state(harness.services());
    state.reloadConfig();
    state.signIn();
    QTRY_COMPARE(m_browser.opened.size(), 1);
    // The login URL carries cli_port, the loopback listener's port, and cli_state, the value the
    // callback must echo.
    const QUrlQuery login(m_browser.opened.last());
    const QString port = login.queryItemValue(QStringLiteral("cli_port"));
    const QString expectedState = login.queryItemValue(QStringLiteral("cli_state"));
    QSignalSpy errorSpy(&state, &AppState::signInErrorChanged);

    if (change == u"setHost") {
        state.setHost(other.origin());
    } else if (change == u"reloadConfig") {
        qputenv("OV_HOST", other.origin().toUtf8());
        state.reloadConfig();
    } else {
        state.setHost(m_host->origin());
    }
    QCOMPARE(state.isSigningIn(), !ends);
    QCOMPARE(signInTaskId(state).has_value(), !ends);
    // The reconnect's pass ends first (both stand-ins refuse it a session), so that only the callback
    // below decides what is stored.
    if (change != u"reloadConfig")
        QTRY_COMPARE_WITH_TIMEOUT(state.status(), Status::signedOut(), 20000);

    // The browser comes back to the listener the sign-in opened, with a token the old host accepts.
    QNetworkAccessManager network;
    // Plays the browser's redirect by hand: a GET to the listener with the old host's token and
    // the expected state.
    std::unique_ptr<QNetworkReply> callback(network.get(QNetworkRequest(QUrl(
        QStringLiteral("http://127.0.0.1:%1/callback?token=%2&state=%3").arg(port, m_host->token(), expectedState)))));
    QTRY_VERIFY_WITH_TIMEOUT(callback->isFinished(), 20000);
    if (!ends) {
        // The listener still runs, so the callback is accepted and completes the sign-in for
        // m_host.
        QCOMPARE(callback->error(), QNetworkReply::NoError);
        QTRY_VERIFY_WITH_TIMEOUT(!state.isSigningIn(), 20000);
        QCOMPARE(state.identity()->name, QStringLiteral("Ada Lovelace"));
        QCOMPARE(PlatformClient::token(hostConfig()), std::optional<QString>(m_host->token()));
        return;
    }
    // Refused means the listener was closed when the host changed.
    QCOMPARE(callback->error(), QNetworkReply::ConnectionRefusedError);
    QCOMPARE(state.config(), std::optional<PlatformConfig>(PlatformConfig(other.origin())));
    QVERIFY(!state.isSigningIn());
    QVERIFY(!state.identity().has_value());
    QVERIFY(!PlatformClient::token(hostConfig()).has_value());
    QVERIFY(!PlatformClient::token(PlatformConfig(other.origin())).has_value());
    // Ending the sign-in this way sets no error and emits no error signal.
    QCOMPARE(errorSpy.count(), 0);
    QVERIFY(!state.signInError().has_value());
}

// With one token for every host (OV_TOKEN), nothing of the previous host may stay on show under the
// new host's name: not while the new host cannot be reached, and not once it answers for another
// account. Saving the same host again forgets nothing.
void TestAppState::hostChangeForgetsThePreviousHost_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("target");

    QTest::newRow("unreachable host typed") << QStringLiteral("setHost") << QStringLiteral("unreachable");
    QTest::newRow("host of another account typed") << QStringLiteral("setHost") << QStringLiteral("other");
    QTest::newRow("unreachable host from the environment")
        << QStringLiteral("reloadConfig") << QStringLiteral("unreachable");
    QTest::newRow("host of another account from the environment")
        << QStringLiteral("reloadConfig") << QStringLiteral("other");
    QTest::newRow("the same host saved again") << QStringLiteral("setHost") << QStringLiteral("same");
}

void TestAppState::hostChangeForgetsThePreviousHost()
{
    QFETCH(QString, change);
    QFETCH(QString, target);

    // Team hosts (not 127.0.0.1, which counts as a local platform) that both take the same token.
    const QHostAddress address(QStringLiteral("127.0.0.2"));
    FakePlatformHost first;
    QVERIFY(first.listen(0, address));
    first.setIdentity(m_host->identity());
    first.addSite(QStringLiteral("first-site"));
    first.addLib(QStringLiteral("first-lib"));
    FakePlatformHost other;
    QVERIFY(other.listen(0, address));
    other.setIdentity(QJsonObject{{QStringLiteral("id"), QStringLiteral("u2")},
                                  {QStringLiteral("name"), QStringLiteral("Grace Hopper")},
                                  {QStringLiteral("email"), QStringLiteral("grace@other.example")},
                                  {QStringLiteral("avatar"), QString()},
                                  {QStringLiteral("handle"), QStringLiteral("grace")}});
    other.addSite(QStringLiteral("other-site"));
    other.addLib(QStringLiteral("other-lib"));
    // Listens only to take a free port, then closes, leaving an origin that refuses connections.
    FakePlatformHost gone;
    QVERIFY(gone.listen(0, address));
    const QString unreachable = gone.origin();
    gone.close();
    const QString next = target == u"unreachable" ? unreachable : target == u"other" ? other.origin() : first.origin();

    // The same token for every host, from the environment.
    qputenv("OV_TOKEN", first.token().toUtf8());
    qputenv("OV_HOST", first.origin().toUtf8());
    Harness harness;
    AppState state(harness.services());
    state.reloadConfig();
    QCoro::waitFor(state.refresh());
    QCOMPARE(state.status(), Status::connected());
    QCOMPARE(state.identity()->name, QStringLiteral("Ada Lovelace"));
    QCOMPARE(names(state.sites()), QStringList({"first-site"}));
    // History, collaboration state and an error text are seeded so the switch must clear them.
    state.setDeployHistoryEntry(QStringLiteral("first-site"), {LogEntry{}});
    state.setCollabStates({{QStringLiteral("first-site"), CollabState::updatesAvailable()}});
    // The sign-in error holds a sign-out failure text; a real switch clears it and the same host
    // keeps it.
    const QString signOutFailure = QStringLiteral("Could not sign out: config.json: Read-only file system");
    state.setSignInError(signOutFailure);

    if (change == u"setHost") {
        state.setHost(next);
    } else {
        qputenv("OV_HOST", next.toUtf8());
        state.reloadConfig();
    }
    QCOMPARE(state.config(), std::optional<PlatformConfig>(PlatformConfig(next)));
    if (target == u"same") {
        QCOMPARE(state.identity()->name, QStringLiteral("Ada Lovelace"));
        QCOMPARE(names(state.sites()), QStringList({"first-site"}));
        QCOMPARE(state.libs().size(), 1);
        QVERIFY(state.deployHistory().contains(QStringLiteral("first-site")));
        QVERIFY(state.collabStates().contains(QStringLiteral("first-site")));
        QCOMPARE(state.signInError(), std::optional<QString>(signOutFailure));
        // The same host runs a pass of its own and stays connected with the same identity.
        QTRY_COMPARE(state.status(), Status::connected());
        QCOMPARE(state.identity()->name, QStringLiteral("Ada Lovelace"));
        return;
    }
    // Forgotten at once, before the new host has said anything.
    QVERIFY(!state.identity().has_value());
    QVERIFY(state.sites().isEmpty());
    QVERIFY(state.libs().isEmpty());
    QVERIFY(state.deployHistory().isEmpty());
    QVERIFY(state.collabStates().isEmpty());
    QVERIFY(!state.signInError().has_value());

    // setHost runs a pass itself; after reloadConfig the slot runs one.
    if (change == u"reloadConfig")
        QCoro::waitFor(state.refresh());
    QTRY_VERIFY_WITH_TIMEOUT(state.status().kind != Status::Kind::connecting, 20000);
    if (target == u"unreachable") {
        // The unreachable host shows the full countdown and still nothing of the first host.
        QCOMPARE(state.status(), Status::unreachable(AppState::countdownFrom));
        QVERIFY(!state.identity().has_value());
        QVERIFY(state.sites().isEmpty());
        QVERIFY(state.libs().isEmpty());
        return;
    }
    QCOMPARE(state.status(), Status::connected());
    // The identity is asked of the new host, not carried over, and the other account's records
    // replace the old ones.
    QCOMPARE(other.requestsTo(QStringLiteral("/api/me")).size(), 1);
    QCOMPARE(state.identity()->name, QStringLiteral("Grace Hopper"));
    QCOMPARE(names(state.sites()), QStringList({"other-site"}));
    QCOMPARE(state.libs().size(), 1);
    QCOMPARE(state.libs().first().name, QStringLiteral("other-lib"));
}

void TestAppState::lateCancelledSignIn()
{
    Harness harness;
    qputenv("OV_HOST", m_host->origin().toUtf8());
    AppState state(harness.services());
    state.reloadConfig();
    // The first sign-in is cancelled while its verification request is under way, so it winds down
    // only once that request has ended: after the second sign-in has begun.
    m_host->setScript(QStringLiteral("/api/me"), held());
    state.signIn();
    QTRY_COMPARE(m_browser.opened.size(), 1);
    m_browser.finishLogin();
    QTRY_COMPARE(m_host->heldCount(), 1);
    state.cancelSignIn();
    state.signIn();
    const auto second = signInTaskId(state);
    QVERIFY(second.has_value());
    QTRY_COMPARE(m_browser.opened.size(), 2);
    m_host->clearScript(QStringLiteral("/api/me"));
    // The old verification answers now, while the second sign-in waits for its browser.
    m_host->release();
    // Gives the cancelled sign-in time to wind down; it must not end or overwrite the second.
    QTest::qWait(100);
    QVERIFY(state.isSigningIn());
    QCOMPARE(signInTaskId(state), second);
    QVERIFY(!state.identity().has_value());

    // The second login completes normally and sets the identity.
    m_browser.finishLogin();
    QTRY_VERIFY(!state.isSigningIn());
    QCOMPARE(state.identity()->name, QStringLiteral("Ada Lovelace"));
    QTRY_COMPARE(state.status(), Status::connected());
}

// A change the configuration file refuses is said where it was asked for, and nothing shows it as
// made: the file would sign the app in again after a sign-out, and a host not saved serves only this
// session.
void TestAppState::refusedConfigWrites_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("sign out") << "signOut";
    QTest::newRow("host typed") << "setHost";
}

void TestAppState::refusedConfigWrites()
{
    QFETCH(QString, change);
    Harness harness;
    storeToken(m_host->token());
    writeConfig({{QStringLiteral("host"), m_host->origin()}});
    AppState state(harness.services());
    state.reloadConfig();
    QCoro::waitFor(state.refresh());
    QCOMPARE(state.status(), Status::connected());
    const QJsonObject before = readConfig();
    // Loopback, and without a token for it: the pass after the change asks nothing of anyone.
    const QString typed = QStringLiteral("http://127.0.0.2:9");
    {
        // Alive only inside this block; the check after it expects the file unchanged, and the
        // later writes to go through.
        const RefusedConfigWrites refused;
        if (change == u"signOut")
            state.signOut();
        else
            state.setHost(typed);
    }
    QCOMPARE(readConfig(), before);
    // The error texts begin with the config path and ": ", and a non-empty reason must follow.
    const QString reason = PlatformClient::configFilePath() + QStringLiteral(": ");

    if (change == u"signOut") {
        // The refused sign-out leaves the session connected, and the sign-in error reads "Could
        // not sign out: " with the path and the reason.
        QCOMPARE(state.status(), Status::connected());
        QVERIFY(state.identity().has_value());
        QCOMPARE(names(state.sites()), QStringList({"blog", "shop"}));
        const QString said = state.signInError().value_or(QString());
        QVERIFY2(said.startsWith(QStringLiteral("Could not sign out: ") + reason) &&
                     said.size() > QStringLiteral("Could not sign out: ").size() + reason.size(),
                 qPrintable(said));
        QCoro::waitFor(state.refresh());
        QCOMPARE(state.status(), Status::connected());
        // With the file writable again, the sign-out goes through and the text goes.
        state.signOut();
        QCOMPARE(state.status(), Status::signedOut());
        QVERIFY(!state.signInError().has_value());
        QVERIFY(!PlatformClient::token(hostConfig()).has_value());
        return;
    }

    // The typed host serves this session only, and hostSaveError explains why it was not saved.
    QCOMPARE(state.config(), std::optional<PlatformConfig>(PlatformConfig(typed)));
    const QString said = state.hostSaveError().value_or(QString());
    QVERIFY2(said.startsWith(reason) && said.size() > reason.size(), qPrintable(said));
    // The next start is back on the host the file keeps.
    AppState next(harness.services());
    next.reloadConfig();
    QCOMPARE(next.config(), std::optional<PlatformConfig>(hostConfig()));
    // A host saved afterwards takes the text away.
    state.setHost(m_host->origin());
    QVERIFY(!state.hostSaveError().has_value());
    QCOMPARE(readConfig().value(QStringLiteral("host")).toString(), m_host->origin());
}

// ---- Site actions ----

void TestAppState::siteActions_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("path");
    // key is the in-flight entry the action holds while its request runs; the library toggle keys
    // by "site/lib", here "blog/kv".
    QTest::addColumn<QString>("key");

    QTest::newRow("rollback") << "rollback"
                              << "/api/rollback"
                              << "blog";
    QTest::newRow("delete") << "delete"
                            << "/api/sites/blog"
                            << "blog";
    QTest::newRow("library") << "lib"
                             << "/api/sites/blog/libs"
                             << "blog/kv";
    QTest::newRow("access") << "access"
                            << "/api/sites/blog/access"
                            << "blog";
}

void TestAppState::siteActions()
{
    QFETCH(QString, action);
    QFETCH(QString, path);
    QFETCH(QString, key);

    Harness harness;
    // Adds blog with hasPrevious set to true.
    m_host->addSite(QStringLiteral("blog"), {{"hasPrevious", true}});
    AppState state(harness.services());
    const SiteInfo blog = site(QStringLiteral("blog"));
    // Every branch must return the same task type, since the lambda's return type is deduced from
    // its return statements.
    const auto run = [&] {
        if (action == u"rollback")
            return state.rollback(blog);
        if (action == u"delete")
            return state.deleteSite(blog);
        if (action == u"lib")
            return state.setLib(QStringLiteral("kv"), true, QStringLiteral("blog"));
        return state.setAccess(QStringLiteral("blog"), SiteAccessMode::public_, std::nullopt, std::nullopt);
    };
    const auto inFlight = [&] {
        if (action == u"rollback")
            return state.rollbacksInFlight();
        if (action == u"delete")
            return state.deletesInFlight();
        if (action == u"lib")
            return state.libTogglesInFlight();
        return state.accessInFlight();
    };
    const auto error = [&] {
        if (action == u"rollback")
            return state.rollbackError();
        if (action == u"delete")
            return state.deleteError();
        if (action == u"lib")
            return state.libToggleError();
        return state.accessError();
    };

    // No configuration: nothing is sent and nothing recorded.
    QCoro::waitFor(run());
    QVERIFY(inFlight().isEmpty());
    QCOMPARE(m_host->requestCount(), 0);

    signedInHost();
    state.reloadConfig();
    QCoro::waitFor(state.refresh());
    m_host->clearRequests();

    // Failure: the exact description, the key gone again.
    m_host->setScript(path, answer(500, errorBody("storage is read-only", "internal")));
    // A 500 shows the body's error text as it stands, drops the key and leaves the list.
    QCoro::waitFor(run());
    QCOMPARE(error(), std::optional<QString>(QStringLiteral("storage is read-only")));
    QVERIFY(inFlight().isEmpty());
    QCOMPARE(names(state.sites()), QStringList({"blog", "shop"}));
    m_host->setScript(path, answer(401, errorBody("bad token", "unauthenticated")));
    // A 401 is shown as "Not signed in" whatever the body says.
    QCoro::waitFor(run());
    QCOMPARE(error(), std::optional<QString>(QStringLiteral("Not signed in")));
    m_host->clearScript(path);
    m_host->clearRequests();

    // Success: the key is held while the request is pending and removed afterwards.
    m_host->setScript(path, held());
    auto pending = run();
    // The key is present synchronously, before the held request is even parked.
    QCOMPARE(inFlight(), QSet<QString>({key}));
    QTRY_COMPARE(m_host->heldCount(), 1);
    m_host->clearScript(path);
    m_host->release();
    QCoro::waitFor(pending);
    QVERIFY(inFlight().isEmpty());
    const QList<FakePlatformHost::Request> sent = m_host->requestsTo(path);
    QCOMPARE(sent.size(), 1);

    if (action == u"rollback") {
        QCOMPARE(sent.first().body, QByteArray(R"({"site":"blog"})"));
        // A rollback success leaves the earlier error in place and triggers one refresh.
        QCOMPARE(error(), std::optional<QString>(QStringLiteral("Not signed in"))); // kept until dismissed
        QCOMPARE(m_host->requestsTo(QStringLiteral("/api/sites")).size(), 1);       // the refresh after it
    } else if (action == u"delete") {
        QCOMPARE(sent.first().method, QByteArray("DELETE"));
        // A deletion removes blog from the local list.
        QCOMPARE(names(state.sites()), QStringList({"shop"}));
        QCOMPARE(error(), std::optional<QString>(QStringLiteral("Not signed in")));
    } else if (action == u"lib") {
        QCOMPARE(QJsonDocument::fromJson(sent.first().body).object(), QJsonObject({{"lib", "kv"}, {"enabled", true}}));
        QVERIFY(!error().has_value());
        // A library toggle patches the site from the answer, with no refresh.
        QCOMPARE(state.sites().first().libs, std::optional<QStringList>(QStringList{"kv"}));
        QCOMPARE(m_host->requestsTo(QStringLiteral("/api/sites")).size(), 0); // no refresh
    } else {
        QVERIFY(!error().has_value());
        // An access change patches the site's access mode, with no refresh.
        QCOMPARE(state.sites().first().access->mode, SiteAccessMode::public_);
        QCOMPARE(m_host->requestsTo(QStringLiteral("/api/sites")).size(), 0);
    }

    // Two calls for one key: both are sent; the first to end removes the key.
    m_host->setScript(path, held());
    auto first = run();
    auto second = run();
    // A repeated key is one set entry.
    QCOMPARE(inFlight(), QSet<QString>({key}));
    QTRY_COMPARE(m_host->heldCount(), 2);
    m_host->clearScript(path);
    m_host->release();
    QCoro::waitFor(first);
    QCoro::waitFor(second);
    QVERIFY(inFlight().isEmpty());
    // Three requests: the earlier success plus the two concurrent calls, both sent.
    QCOMPARE(m_host->requestsTo(path).size(), 3);
}

// Two team hosts that both have a site "portfolio", one token for both. Work begun for A goes to A or
// nowhere, and once the user is on B nothing of it shows: no answer of A lands in B's records, no
// mark or error text of A's work stays, and B gets no request A's work would have made.
void TestAppState::workBegunForAHostStaysWithIt_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("path"); // the request to A that answers only once the user is on B
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("status");   // of A's late answer
    QTest::addColumn<bool>("backToA"); // A → B → A before A's work resumes

    QTest::newRow("invitations queued") << "invite"
                                        << "/api/sites/portfolio/access" << QByteArray("PUT") << 200 << false;
    QTest::newRow("access") << "access"
                            << "/api/sites/portfolio/access" << QByteArray("PUT") << 200 << false;
    QTest::newRow("access refused") << "access"
                                    << "/api/sites/portfolio/access" << QByteArray("PUT") << 500 << false;
    QTest::newRow("library") << "lib"
                             << "/api/sites/portfolio/libs" << QByteArray("POST") << 200 << false;
    QTest::newRow("library refused") << "lib"
                                     << "/api/sites/portfolio/libs" << QByteArray("POST") << 500 << false;
    QTest::newRow("history") << "history"
                             << "/api/logs/portfolio" << QByteArray("GET") << 200 << false;
    QTest::newRow("rollback") << "rollback"
                              << "/api/rollback" << QByteArray("POST") << 200 << false;
    QTest::newRow("rollback refused") << "rollback"
                                      << "/api/rollback" << QByteArray("POST") << 500 << false;
    QTest::newRow("delete") << "delete"
                            << "/api/sites/portfolio" << QByteArray("DELETE") << 200 << false;
    QTest::newRow("delete refused") << "delete"
                                    << "/api/sites/portfolio" << QByteArray("DELETE") << 500 << false;
    QTest::newRow("rollback, then back on A") << "rollback"
                                              << "/api/rollback" << QByteArray("POST") << 200 << true;
    // No held path: the collaboration states are computed from a local git folder.
    QTest::newRow("collaboration states, then back on A") << "collab" << QString() << QByteArray() << 200 << true;
    // Collaboration flows whose git run waits for A's repository while the user moves to B. The
    // conflict rows meet a teammate's change to the same file; the refused rows get 403 from A.
    const QString refs = QStringLiteral("/git/portfolio/info/refs");
    QTest::newRow("collaborative deploy meeting a conflict")
        << "collabDeploy" << refs << QByteArray("GET") << 200 << false;
    QTest::newRow("collaborative deploy refused") << "collabDeployRefused" << refs << QByteArray("GET") << 403 << false;
    QTest::newRow("update meeting a conflict") << "update" << refs << QByteArray("GET") << 200 << false;
    QTest::newRow("update refused") << "update" << refs << QByteArray("GET") << 403 << false;
    QTest::newRow("keep, its publish refused") << "keep" << refs << QByteArray("GET") << 403 << false;
    QTest::newRow("finishing a settled merge, its publish refused")
        << "finish" << refs << QByteArray("GET") << 403 << false;
    QTest::newRow("link refused") << "link" << refs << QByteArray("GET") << 403 << false;
    QTest::newRow("link") << "link" << refs << QByteArray("GET") << 200 << false;
    QTest::newRow("clone refused") << "clone" << refs << QByteArray("GET") << 403 << false;
    QTest::newRow("clone") << "clone" << refs << QByteArray("GET") << 200 << false;
}

void TestAppState::workBegunForAHostStaysWithIt()
{
    QFETCH(QString, action);
    QFETCH(QString, path);
    QFETCH(QByteArray, method);
    QFETCH(int, status);
    QFETCH(bool, backToA);
    using Change = AppState::InvitedChange;
    const QString portfolio = QStringLiteral("portfolio");

    // Team hosts (not 127.0.0.1, a local platform) with the same site name and different records.
    const QHostAddress address(QStringLiteral("127.0.0.2"));
    FakePlatformHost a;
    QVERIFY(a.listen(0, address));
    a.setIdentity(m_host->identity());
    a.addLib(QStringLiteral("kv"));
    const QJsonObject collab{{QStringLiteral("enabled"), true}};
    // A's portfolio has collaboration enabled and two invited addresses; B's differs, so any leak
    // shows.
    a.addSite(portfolio, {{"hasPrevious", true},
                          {"collab", collab},
                          {"access", QJsonObject{{"mode", "restricted"},
                                                 {"emails", QJsonArray{"a1@alpha.test", "a2@alpha.test"}},
                                                 {"owner", "ada@team.example"}}}});
    a.addLog(portfolio, QStringLiteral("deploy"), QStringLiteral("deployed on A"),
             QStringLiteral("2024-05-01T10:00:00Z"));
    FakePlatformHost b;
    QVERIFY(b.listen(0, address));
    // B accepts A's token, so a request sent to B by mistake would succeed and be visible.
    b.setToken(a.token());
    b.setIdentity(m_host->identity());
    b.addLib(QStringLiteral("kv"));
    b.addSite(portfolio, {{"hasPrevious", true},
                          {"access", QJsonObject{{"mode", "restricted"},
                                                 {"emails", QJsonArray{"b1@beta.test"}},
                                                 {"owner", "ada@team.example"}}}});
    qputenv("OV_TOKEN", a.token().toUtf8());
    qputenv("OV_HOST", a.origin().toUtf8());

    Harness harness;
    AppState state(harness.services());
    // The git flows need confirmed tools.
    QVERIFY(state.requireGitTools());
    state.reloadConfig();
    QCoro::waitFor(state.refresh());
    QCOMPARE(state.status(), Status::connected());
    const SiteInfo onA = *state.existingSite(portfolio);
    QCOMPARE(onA.access->emails, QStringList({"a1@alpha.test", "a2@alpha.test"}));

    std::optional<QCoro::Task<>> work;
    const bool viaGit = path.startsWith(u"/git/");
    std::unique_ptr<GitHttpBackend> backend;
    QSharedPointer<DeployFlow> flow;
    if (viaGit) {
        const PlatformConfig configA(a.origin());
        backend = std::make_unique<GitHttpBackend>();
        QVERIFY(backend->isValid());
        // Serves A's git repository through A, starting with index.html "v1".
        backend->attachTo(a);
        QVERIFY(QCoro::waitFor(backend->createRepository(portfolio, {{"index.html", "v1"}})));
        const QString folder = harness.dir.filePath(QStringLiteral("portfolio"));
        const auto write = [&folder](const QByteArray &content) {
            QFile file(QDir(folder).filePath(QStringLiteral("index.html")));
            return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
        };
        // Link rows have local content but no clone yet, only a saved folder mapping.
        if (action == u"link") {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(write("mine"));
            PlatformClient::saveFolder(portfolio, folder);
        } else if (action != u"clone") {
            QCOMPARE(QCoro::waitFor(CollabEngine::clone(portfolio, folder, configA)), std::nullopt);
            PlatformClient::saveFolder(portfolio, folder);
            if (action != u"collabDeployRefused")
                QVERIFY(QCoro::waitFor(backend->pushAsTeammate(portfolio, {{"index.html", "theirs"}})));
            QVERIFY(write("mine"));
        }
        // Keep and finish need a merge in conflict first, reached through an update.
        if (action == u"keep" || action == u"finish") {
            QCOMPARE(QCoro::waitFor(CollabEngine::update(folder, configA, *state.identity())).kind,
                     CollabEngine::SyncOutcome::Kind::conflicted);
        }
        // Resolves by writing both sides and staging the file, leaving a settled merge to finish.
        if (action == u"finish") {
            QVERIFY(write("both"));
            QProcess add;
            add.setWorkingDirectory(folder);
            add.start(QStringLiteral("git"), {QStringLiteral("add"), QStringLiteral("index.html")});
            QVERIFY(add.waitForFinished(20000) && add.exitCode() == 0);
        }
        // 200 rows hold a success; the others hold the refusal. The method restricts the script to
        // that verb.
        FakePlatformHost::Script late = status == 200 ? held() : answer(status, errorBody("A refused it", "forbidden"));
        late.hold = true;
        late.method = method;
        a.setScript(path, late);
        // Matches both collaborative deploy rows.
        if (action.startsWith(u"collabDeploy")) {
            flow = QSharedPointer<DeployFlow>::create(folder, portfolio);
            state.setDeployFlow(flow);
            work = collabDeploy(state, flow, onA, folder);
        } else if (action == u"update") {
            work = state.updateFolder(portfolio);
        } else if (action == u"keep") {
            work = keepTheirs(&state, portfolio);
        } else if (action == u"finish") {
            work = state.finishResolvedMerge(portfolio);
            // finishResolvedMerge first waits on the sleeper; advancing it lets the flow reach A.
            QTRY_COMPARE(harness.sleeper->pendingCount(), 1);
            harness.sleeper->advance();
        } else if (action == u"link") {
            work = state.linkFolder(portfolio);
        } else {
            work = cloneFromLink(state, portfolio);
        }
        // A's git request is parked before the host switches.
        QTRY_COMPARE_WITH_TIMEOUT(a.heldCount(), 1, 20000);
    } else if (action == u"collab") {
        // A folder linked to A's repository of the site: its state is worked out with git.
        const QString folder = harness.dir.filePath(QStringLiteral("linked-portfolio"));
        QVERIFY(QDir().mkpath(folder));
        const auto git = [&folder](const QStringList &arguments) {
            QProcess process;
            process.setWorkingDirectory(folder);
            process.start(QStringLiteral("git"), arguments);
            return process.waitForFinished(20000) && process.exitCode() == 0;
        };
        // A repository on the collaboration branch with A's address as its remote, linked to the
        // site.
        QVERIFY(git({"init", "--quiet", "-b", CollabEngine::branchName()}));
        QVERIFY(git({"remote", "add", CollabEngine::remoteName(),
                     CollabEngine::repositoryAddress(PlatformConfig(a.origin()), portfolio)}));
        PlatformClient::saveFolder(portfolio, folder);
        QCOMPARE(PlatformClient::folderMap().value(portfolio), folder);
        QCoro::waitFor(state.refreshCollabStates());
        // One collaboration state for portfolio before the switch; the second recomputation runs
        // as work.
        QCOMPARE(state.collabStates().keys(), QStringList{portfolio});
        work = state.refreshCollabStates();
    } else {
        FakePlatformHost::Script late = status == 200 ? held() : answer(status, errorBody("A refused it", "internal"));
        late.hold = true;
        late.method = method;
        a.setScript(path, late);
        if (action == u"invite") {
            // The first change is parked at A; the second call returns once queued behind it.
            work = state.changeInvited(portfolio, Change{Change::Kind::add, QStringLiteral("x1@alpha.test")},
                                       onA.access->emails);
            QTRY_COMPARE(a.heldCount(), 1);
            // Waits for the answer before it.
            QCoro::waitFor(state.changeInvited(portfolio, Change{Change::Kind::add, QStringLiteral("x2@alpha.test")},
                                               onA.access->emails));
        } else if (action == u"access") {
            work = state.setAccess(portfolio, SiteAccessMode::public_, std::nullopt, std::nullopt);
        } else if (action == u"lib") {
            work = state.setLib(QStringLiteral("kv"), true, portfolio);
        } else if (action == u"history") {
            work = state.loadDeployHistory(portfolio);
        } else if (action == u"rollback") {
            work = state.rollback(onA);
        } else {
            work = state.deleteSite(onA);
        }
        QTRY_COMPARE(a.heldCount(), 1);
    }
    // What the user was shown about A.
    state.setRollbackError(QStringLiteral("A: rollback"));
    state.setDeleteError(QStringLiteral("A: delete"));
    state.setLibToggleError(QStringLiteral("A: library"));
    state.setAccessError(QStringLiteral("A: access"));
    state.setCollabError(QStringLiteral("A: collaboration"));
    state.setConflictTarget(portfolio);
    state.setAttentionTarget(portfolio);

    // Switches to B while A's work is parked.
    state.setHost(b.origin());
    const auto nothingOfA = [&state] {
        QVERIFY(state.rollbacksInFlight().isEmpty());
        QVERIFY(state.deletesInFlight().isEmpty());
        QVERIFY(state.libTogglesInFlight().isEmpty());
        QVERIFY(state.accessInFlight().isEmpty());
        QVERIFY(state.collabBusy().isEmpty());
        QCOMPARE(state.rollbackError(), std::nullopt);
        QCOMPARE(state.deleteError(), std::nullopt);
        QCOMPARE(state.libToggleError(), std::nullopt);
        QCOMPARE(state.accessError(), std::nullopt);
        QCOMPARE(state.collabError(), std::nullopt);
        QCOMPARE(state.conflictTarget(), std::nullopt);
        QCOMPARE(state.attentionTarget(), std::nullopt);
        QVERIFY(!state.deployHistory().contains(QStringLiteral("portfolio")));
        QVERIFY(state.collabStates().isEmpty());
    };
    nothingOfA();
    // A failed QVERIFY in the lambda returns from the lambda only, so the slot returns here
    // itself.
    if (QTest::currentTestFailed())
        return;

    // The collaboration states would be worked out afresh by A's own pass after the return: it waits,
    // so that only the earlier recomputation could bring any. Every other row lets the current host's
    // pass end first, so that every request after it comes from A's earlier work.
    const bool settled = action != u"collab";
    if (!settled)
        a.setScript(QStringLiteral("/api/sites"), held());
    if (backToA)
        state.setHost(a.origin());
    QList<QList<SiteInfo>> shown;
    if (settled) {
        QTRY_COMPARE_WITH_TIMEOUT(state.status(), Status::connected(), 20000);
        if (!backToA)
            QCOMPARE(state.existingSite(portfolio)->access->emails, QStringList({"b1@beta.test"}));
        // Records every list shown from here on; each must equal listed.
        connect(&state, &AppState::sitesChanged, &state, [&shown, &state] { shown.append(state.sites()); });
    }
    const QList<SiteInfo> listed = state.sites();
    b.clearRequests();
    a.clearRequests();
    // The git run goes on once its request is answered; its later requests are not held.
    if (viaGit)
        a.clearScript(path);
    if (!path.isEmpty())
        a.release(path);
    // Runs A's work to its end under B, or under A again in the back-to-A rows.
    QCoro::waitFor(std::move(*work));

    // A keep has no sheet left to say how it ended: an alert says it, naming A.
    if (action == u"keep") {
        const QString said = state.collabError().value_or(QString());
        QVERIFY2(said.startsWith(QStringLiteral("Publishing portfolio to ") + PlatformConfig(a.origin()).host() +
                                 QStringLiteral(" failed: ")),
                 qPrintable(said));
        // Cleared so the checks that follow see no text of A's work.
        state.setCollabError(std::nullopt);
    }
    nothingOfA();
    // The deploy's sheet stays and says how it ended for A, naming A; nothing of it reaches B's list:
    // no keep is offered for publishing, nothing is marked.
    if (flow) {
        QCOMPARE(state.deployFlow(), flow);
        QCOMPARE(flow->phase().kind, DeployFlow::Phase::Kind::failure);
        QCOMPARE(flow->destination(), std::optional(PlatformConfig(a.origin())));
        if (action == u"collabDeploy")
            QCOMPARE(flow->phase().message, AppState::publishConflictElsewhereText(PlatformConfig(a.origin()).host()));
    }
    QVERIFY(state.unpublishedKeeps().isEmpty());
    QVERIFY(!anyMergeSaidStuck(state));
    if (action == u"clone")
        QVERIFY(!PlatformClient::folderMap().contains(portfolio));
    for (const QList<SiteInfo> &list : std::as_const(shown))
        QCOMPARE(list, listed);
    QCOMPARE(state.sites(), listed);
    // B's records are as B keeps them, and no request of A's work went anywhere after its answer: not
    // to B, and not to A (the queued invitation went with the host).
    QCOMPARE(b.site(portfolio).value("access").toObject().value("emails").toArray(), QJsonArray{"b1@beta.test"});
    QVERIFY(b.hasSite(portfolio));
    // (B's pass, left for A again, may still be asking B as it ends.)
    if (backToA) {
        for (const auto &request : b.requests())
            QCOMPARE(request.method, QByteArray("GET"));
    } else {
        QCOMPARE(paths(b.requests()), QStringList());
    }
    // A's git run itself ends as git ends it, with A; nothing of A's work asks A's API afterwards.
    if (settled) {
        QStringList asked = paths(a.requests());
        if (viaGit)
            asked.removeIf([](const QString &request) { return request.contains(u" /git/"); });
        QCOMPARE(asked, QStringList());
    }
}

void TestAppState::deleteRemovesRowBeforeRefresh()
{
    Harness harness;
    signedInHost();
    AppState state(harness.services());
    state.reloadConfig();
    QCoro::waitFor(state.refresh());
    // History for blog that the deletion must remove.
    state.setDeployHistoryEntry(QStringLiteral("blog"), {});
    // The refresh after the deletion is held.
    m_host->setScript(QStringLiteral("/api/sites"), held());

    auto deletion = state.deleteSite(site(QStringLiteral("blog")));
    QTRY_COMPARE(m_host->heldCount(), 1); // the refresh after the deletion is waiting
    // The row and its history go before the refresh finishes, and the key stays in flight until it
    // does.
    QCOMPARE(names(state.sites()), QStringList({"shop"}));
    QVERIFY(!state.deployHistory().contains(QStringLiteral("blog")));
    QCOMPARE(state.deletesInFlight(), QSet<QString>({QStringLiteral("blog")}));
    m_host->clearScript(QStringLiteral("/api/sites"));
    m_host->release();
    QCoro::waitFor(deletion);
    QVERIFY(state.deletesInFlight().isEmpty());
    QCOMPARE(names(state.sites()), QStringList({"shop"}));
}

void TestAppState::setAccessSendsOnlyGivenKeys()
{
    Harness harness;
    signedInHost();
    AppState state(harness.services());
    state.reloadConfig();
    QCoro::waitFor(state.refresh());
    m_host->clearRequests();
    state.setAccessError(QStringLiteral("earlier failure"));
    QSignalSpy inFlightSpy(&state, &AppState::accessInFlightChanged);

    // All keys absent: nothing is sent, no in-flight signal fires, and the earlier error stays.
    QCoro::waitFor(state.setAccess(QStringLiteral("blog"), std::nullopt, std::nullopt, std::nullopt));
    QCOMPARE(m_host->requestCount(), 0);
    QCOMPARE(inFlightSpy.count(), 0);
    QCOMPARE(state.accessError(), std::optional<QString>(QStringLiteral("earlier failure")));

    QCoro::waitFor(state.setAccess(QStringLiteral("blog"), std::nullopt,
                                   QStringList{QStringLiteral("b@x.example"), QStringLiteral("a@x.example")},
                                   std::nullopt));
    QCOMPARE(m_host->lastRequest().method, QByteArray("PUT"));
    // Only the given key is sent, with the addresses in the order given.
    QCOMPARE(QJsonDocument::fromJson(m_host->lastRequest().body).object(),
             QJsonObject({{"emails", QJsonArray{"b@x.example", "a@x.example"}}}));
    QCoro::waitFor(state.setAccess(QStringLiteral("blog"), std::nullopt, std::nullopt, false));
    // The fourth argument alone sends anyoneCanComment.
    QCOMPARE(QJsonDocument::fromJson(m_host->lastRequest().body).object(), QJsonObject({{"anyoneCanComment", false}}));
    QVERIFY(!state.accessError().has_value());
    // The answer's values replace the whole access record.
    QCOMPARE(
        state.sites().first().access->emails,
        m_host->site(QStringLiteral("blog")).value("access").toObject().value("emails").toVariant().toStringList());
}

void TestAppState::invitedChangesGoOneAtATime()
{
    using Change = AppState::InvitedChange;
    const QString path = QStringLiteral("/api/sites/blog/access");
    const auto add = [](const char *email) { return Change{Change::Kind::add, QString::fromLatin1(email)}; };
    const auto remove = [](const char *email) { return Change{Change::Kind::remove, QString::fromLatin1(email)}; };
    const auto serverEmails = [this] {
        return m_host->site(QStringLiteral("blog"))
            .value("access")
            .toObject()
            .value("emails")
            .toVariant()
            .toStringList();
    };
    const auto sentEmails = [this, &path] {
        QList<QStringList> lists;
        for (const auto &request : m_host->requestsTo(path))
            lists.append(QJsonDocument::fromJson(request.body).object().value("emails").toVariant().toStringList());
        return lists;
    };
    Harness harness;
    signedInHost();
    AppState state(harness.services());
    state.reloadConfig();
    QCoro::waitFor(state.refresh());
    m_host->clearRequests();

    // Three changes before the first answer, each made from the list shown then (still empty): one
    // request at a time, each from the answer before it; the repeated address sends nothing.
    m_host->setScript(path, held());
    auto run = state.changeInvited(QStringLiteral("blog"), add("a@x.example"), {});
    QTRY_COMPARE(m_host->heldCount(), 1);
    QCoro::waitFor(state.changeInvited(QStringLiteral("blog"), add("b@x.example"), {}));
    QCoro::waitFor(state.changeInvited(QStringLiteral("blog"), add("a@x.example"), {}));
    QCOMPARE(m_host->requestsTo(path).size(), 1);
    m_host->release();
    // The second request is parked now, built from the first answer: [a] plus b.
    QTRY_COMPARE(m_host->heldCount(), 1);
    QCOMPARE(state.accessInFlight(), QSet<QString>({QStringLiteral("blog")}));
    m_host->clearScript(path);
    m_host->release();
    QCoro::waitFor(run);
    // Trace: the first sends [a]; the host answers [a]; b is added to give [a, b]; the repeated a
    // is already there and sends nothing.
    QCOMPARE(sentEmails(), QList<QStringList>({{"a@x.example"}, {"a@x.example", "b@x.example"}}));
    QCOMPARE(serverEmails(), QStringList({"a@x.example", "b@x.example"}));
    QCOMPARE(state.sites().first().access->emails, serverEmails());
    QVERIFY(state.accessInFlight().isEmpty());

    // A failed change leaves the record; the change queued behind it starts from that record.
    m_host->clearRequests();
    FakePlatformHost::Script failing = answer(500, errorBody("storage is read-only", "internal"));
    failing.hold = true;
    m_host->setScript(path, failing);
    run = state.changeInvited(QStringLiteral("blog"), remove("a@x.example"), state.sites().first().access->emails);
    QTRY_COMPARE(m_host->heldCount(), 1);
    // The caller's list [b] is ignored while the site is listed; the record is the base.
    QCoro::waitFor(state.changeInvited(QStringLiteral("blog"), add("c@x.example"), {"b@x.example"}));
    m_host->setScript(path, held());
    m_host->release();
    QTRY_COMPARE(m_host->heldCount(), 1);
    QCOMPARE(state.accessError(), std::optional<QString>(QStringLiteral("storage is read-only")));
    m_host->clearScript(path);
    m_host->release();
    QCoro::waitFor(run);
    // Trace: removing a from [a, b] sends [b], which fails, so the record stays [a, b]; adding c
    // gives [a, b, c].
    QCOMPARE(sentEmails(), QList<QStringList>({{"b@x.example"}, {"a@x.example", "b@x.example", "c@x.example"}}));
    QCOMPARE(serverEmails(), QStringList({"a@x.example", "b@x.example", "c@x.example"}));
    // The error shown after the failure is cleared by the later success.
    QVERIFY(!state.accessError().has_value());

    // A site no longer listed: the caller's list is the base; a removal of an absent address sends nothing.
    m_host->clearRequests();
    state.setSites({});
    QCoro::waitFor(state.changeInvited(QStringLiteral("blog"), add("d@x.example"), serverEmails()));
    QCoro::waitFor(state.changeInvited(QStringLiteral("blog"), remove("z@x.example"), serverEmails()));
    // Only the add is sent, as the caller's three addresses plus d.
    QCOMPARE(sentEmails(), QList<QStringList>({{"a@x.example", "b@x.example", "c@x.example", "d@x.example"}}));
}

void TestAppState::answerNamingUnknownSite()
{
    Harness harness;
    signedInHost();
    AppState state(harness.services());
    state.reloadConfig();
    QCoro::waitFor(state.refresh());
    state.setLibToggleError(QStringLiteral("earlier"));
    state.setAccessError(QStringLiteral("earlier"));
    // Answers that name the site "gone" are expected to leave this list as it is.
    const QList<SiteInfo> before = state.sites();
    m_host->setScript(QStringLiteral("/api/sites/blog/libs"),
                      answer(200, {{"site", "gone"}, {"libs", QJsonArray{"kv"}}}));
    m_host->setScript(QStringLiteral("/api/sites/blog/access"),
                      answer(200, {{"site", "gone"}, {"mode", "public"}, {"emails", QJsonArray()}}));
    QSignalSpy sitesSpy(&state, &AppState::sitesChanged);
    QCoro::waitFor(state.setLib(QStringLiteral("kv"), true, QStringLiteral("blog")));
    QCoro::waitFor(state.setAccess(QStringLiteral("blog"), SiteAccessMode::public_, std::nullopt, std::nullopt));
    // No site is patched and no signal fires, but both earlier errors are cleared as after any
    // success.
    QCOMPARE(sitesSpy.count(), 0);
    QCOMPARE(state.sites(), before);
    QVERIFY(!state.libToggleError().has_value());
    QVERIFY(!state.accessError().has_value());

    // An odd name is percent-encoded like every other path.
    m_host->clearRequests();
    QCoro::waitFor(state.setLib(QStringLiteral("kv"), false, QStringLiteral("b c?x=1")));
    QTRY_COMPARE(m_host->requestCount(), 1);
    // No such site exists on the host, which answers with "site not found".
    QCOMPARE(state.libToggleError(), std::optional<QString>(QStringLiteral("site not found")));
    QCOMPARE(m_host->lastRequest().target, QByteArray("/api/sites/b%20c%3Fx%3D1/libs"));
}

// A patch emits sitesChanged even when the result equals what the site already holds.
void TestAppState::siteEditsAlwaysSignal()
{
    Harness harness;
    signedInHost();
    AppState state(harness.services());
    state.reloadConfig();
    QCoro::waitFor(state.refresh());
    QCoro::waitFor(state.setLib(QStringLiteral("kv"), true, QStringLiteral("blog")));
    QCoro::waitFor(state.setAccess(QStringLiteral("blog"), SiteAccessMode::public_, std::nullopt, std::nullopt));
    const QList<SiteInfo> before = state.sites();
    QSignalSpy sitesSpy(&state, &AppState::sitesChanged);
    QSignalSpy filteredSpy(&state, &AppState::filteredSitesChanged);

    // The same answers again patch the site to what it already holds: still one change each.
    QCoro::waitFor(state.setLib(QStringLiteral("kv"), true, QStringLiteral("blog")));
    QCOMPARE(sitesSpy.count(), 1);
    QCoro::waitFor(state.setAccess(QStringLiteral("blog"), SiteAccessMode::public_, std::nullopt, std::nullopt));
    QCOMPARE(sitesSpy.count(), 2);
    QCOMPARE(state.sites(), before);

    // A deletion of a site no longer listed removes nothing and still counts as one change; the
    // refresh after it brings the same list, which signals nothing.
    m_host->setScript(QStringLiteral("/api/sites/gone"), answer(200, {{"ok", true}, {"site", "gone"}}));
    QCoro::waitFor(state.deleteSite(site(QStringLiteral("gone"))));
    QCOMPARE(sitesSpy.count(), 3);
    // filteredSitesChanged follows sitesChanged here, three for three.
    QCOMPARE(filteredSpy.count(), 3);
    QCOMPARE(state.sites(), before);
}

void TestAppState::deployHistory()
{
    Harness harness;
    signedInHost();
    AppState state(harness.services());
    state.reloadConfig();
    const auto entry = [](const char *ts, const char *kind, const char *detail) {
        return QJsonObject{{"ts", ts}, {"kind", kind}, {"user", "ada@team.example"}, {"detail", detail}};
    };
    // Mixed kinds, including entries of kind "api" and "ws", and times with and without fractional
    // seconds, in no order.
    const QJsonArray entries{
        entry("2024-05-01T10:00:00.123Z", "deploy", "fraction"), entry("2024-05-01T10:00:00Z", "deploy", "whole"),
        entry("2024-05-02T09:00:00Z", "api", "GET /"),           entry("2024-05-02T09:00:01Z", "ws", "open"),
        entry("2024-04-30T10:00:00Z", "deploy", "older"),        entry("2024-05-03T10:00:00Z", "deploy", "newest")};
    m_host->setScript(QStringLiteral("/api/logs/blog"), answer(200, {{"site", "blog"}, {"entries", entries}}));
    QCoro::waitFor(state.loadDeployHistory(QStringLiteral("blog")));
    QStringList details;
    for (const LogEntry &e : state.deployHistory().value(QStringLiteral("blog")))
        details.append(e.detail);
    // Only "deploy" entries are kept, expected as newest, whole, fraction, older: "whole" comes
    // before "fraction" even though its timestamp carries no fraction.
    QCOMPARE(details, QStringList({"newest", "whole", "fraction", "older"}));
    // The history request asks for at most 200 entries.
    QCOMPARE(m_host->lastRequest().target, QByteArray("/api/logs/blog?limit=200"));

    // Null and failures keep what is stored.
    FakePlatformHost::Script null;
    null.body = "null";
    m_host->setScript(QStringLiteral("/api/logs/blog"), null);
    QCoro::waitFor(state.loadDeployHistory(QStringLiteral("blog")));
    QCOMPARE(state.deployHistory().value(QStringLiteral("blog")).size(), 4);
    m_host->setScript(QStringLiteral("/api/logs/blog"), dropped());
    QCoro::waitFor(state.loadDeployHistory(QStringLiteral("blog")));
    QCOMPARE(state.deployHistory().value(QStringLiteral("blog")).size(), 4);

    // No deploys: an empty list is stored.
    m_host->setScript(
        QStringLiteral("/api/logs/shop"),
        answer(200, {{"site", "shop"}, {"entries", QJsonArray{entry("2024-05-02T09:00:00Z", "api", "x")}}}));
    QCoro::waitFor(state.loadDeployHistory(QStringLiteral("shop")));
    QVERIFY(state.deployHistory().contains(QStringLiteral("shop")));
    QVERIFY(state.deployHistory().value(QStringLiteral("shop")).isEmpty());
}

void TestAppState::openSite_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("opened");

    // Only http and https are opened, with the scheme matched without regard to case.
    QTest::newRow("https") << "https://blog.sites.example" << true;
    QTest::newRow("http") << "http://blog.localhost:8787/" << true;
    QTest::newRow("upper-case scheme") << "HTTPS://blog.sites.example" << true;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("app scheme") << "orrinvale://open?site=blog" << false;
    QTest::newRow("no URL") << "not a url at all" << false;
    QTest::newRow("empty") << "" << false;
}

void TestAppState::openSite()
{
    QFETCH(QString, url);
    QFETCH(bool, opened);
    Harness harness;
    AppState state(harness.services());
    // An empty URL is passed as a single space.
    state.openSite(site(QStringLiteral("blog"), std::nullopt, url.isEmpty() ? QStringLiteral(" ") : url));
    QCOMPARE(harness.opened.size(), opened ? 1 : 0);
}

// ---- Site list queries ----

void TestAppState::filteredSites_data()
{
    QTest::addColumn<QList<SiteInfo>>("sites");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<AppState::SortOrder>("order");
    QTest::addColumn<QStringList>("expected");

    const QList<SiteInfo> plain{site("blog-site"), site("shop"), site("docs", std::nullopt, "https://x.example/Blog")};
    // The filter is trimmed of spaces and lower-cased, then matched against name and URL: " Blog "
    // finds blog-site by name and docs by its URL.
    QTest::newRow("trimmed, lower-cased")
        << plain << " Blog " << AppState::SortOrder::name << QStringList{"blog-site", "docs"};
    // Spaces and tabs alone trim to nothing, which keeps every site.
    QTest::newRow("spaces and tabs only")
        << plain << " \t " << AppState::SortOrder::name << QStringList{"blog-site", "docs", "shop"};
    // A line break is not trimmed, so "\n" and "blog\n" match nothing.
    QTest::newRow("line break is kept") << plain << "\n" << AppState::SortOrder::name << QStringList();
    QTest::newRow("line break around a word") << plain << "blog\n" << AppState::SortOrder::name << QStringList();
    // Matches blog-site and shop by URL and not docs, whose URL is on x.example.
    QTest::newRow("URL only") << plain << "sites.exa" << AppState::SortOrder::name << QStringList{"blog-site", "shop"};
    QTest::newRow("no match") << plain << "zzz" << AppState::SortOrder::name << QStringList();

    const QList<SiteInfo> named{site("ab"), site("a0"), site("B"), site("a-b"), site("é"), site("😀"), site("\uFB01")};
    // Code-point order: "B" (U+0042) sorts before lower case, and "a-b" < "a0" < "ab" since '-' is
    // U+002D and '0' is U+0030. U+FB01 comes before the emoji at U+1F600, whereas plain UTF-16
    // comparison would put the emoji's 0xD83D surrogate first.
    QTest::newRow("code-point name order")
        << named << "" << AppState::SortOrder::name << QStringList{"B", "a-b", "a0", "ab", "é", "\uFB01", "😀"};

    const QList<SiteInfo> dated{site("undated-1"),
                                site("old", "2024-01-01T00:00:00Z"),
                                site("bad", "yesterday"),
                                site("new", "2024-06-01T12:00:00.500+02:00"),
                                site("undated-2"),
                                site("tie-1", "2024-03-01T00:00:00Z"),
                                site("tie-2", "2024-03-01T00:00:00.000Z"),
                                site("bare-date", "2024-12-01")};
    // Newest first. "new" carries a +02:00 offset and is compared as an instant. tie-1 and tie-2
    // are the same instant and keep host order. Undated, unparsable ("yesterday") and date-only
    // values go last in host order.
    QTest::newRow("most recent, undated and unparsable last in host order")
        << dated << "" << AppState::SortOrder::mostRecent
        << QStringList{"new", "tie-1", "tie-2", "old", "undated-1", "bad", "undated-2", "bare-date"};
    QTest::newRow("most recent with a filter")
        << dated << "undated" << AppState::SortOrder::mostRecent << QStringList{"undated-1", "undated-2"};
}

void TestAppState::filteredSites()
{
    QFETCH(QList<SiteInfo>, sites);
    QFETCH(QString, filter);
    QFETCH(AppState::SortOrder, order);
    QFETCH(QStringList, expected);

    // The static function and the properties on a live AppState must agree.
    QCOMPARE(names(AppState::filterAndSort(sites, filter, order)), expected);
    Harness harness;
    AppState state(harness.services());
    state.setSites(sites);
    state.setFilter(filter);
    state.setSortOrder(order);
    QCOMPARE(names(state.filteredSites()), expected);
}

void TestAppState::recentSites()
{
    Harness harness;
    AppState state(harness.services());
    state.setSites({site("a", "2024-01-01T00:00:00Z"), site("b"), site("c", "2024-02-01T00:00:00Z")});
    state.setFilter(QStringLiteral("zzz"));
    // Recent sites ignore the filter and sort most recent first, undated last.
    QCOMPARE(names(state.recentSites()), QStringList({"c", "a", "b"}));

    QList<SiteInfo> eight;
    for (int i = 1; i <= 8; ++i)
        eight.append(site(QStringLiteral("s%1").arg(i), QStringLiteral("2024-01-0%1T00:00:00Z").arg(i)));
    state.setSites(eight);
    // Capped at five: of eight sites, s8 down to s4.
    QCOMPARE(names(state.recentSites()), QStringList({"s8", "s7", "s6", "s5", "s4"}));
}

void TestAppState::derivedSignals()
{
    Harness harness;
    AppState state(harness.services());
    QSignalSpy filtered(&state, &AppState::filteredSitesChanged);
    QSignalSpy recent(&state, &AppState::recentSitesChanged);
    state.setSites({site("a")});
    state.setFilter(QStringLiteral("a"));
    state.setSortOrder(AppState::SortOrder::name);
    state.setSortOrder(AppState::SortOrder::name);
    state.setSites({site("a")});
    // Three of the five calls emit filteredSitesChanged; the repeated sort order and the equal
    // site list emit nothing.
    QCOMPARE(filtered.count(), 3);
    // Only the site list feeds the recent list, so just the first setSites emits.
    QCOMPARE(recent.count(), 1);
}

void TestAppState::sortOrderRawValues()
{
    QCOMPARE(allCases<AppState::SortOrder>(),
             QList<AppState::SortOrder>({AppState::SortOrder::mostRecent, AppState::SortOrder::name}));
    QCOMPARE(rawValue(AppState::SortOrder::mostRecent), QStringLiteral("Most recent"));
    QCOMPARE(rawValue(AppState::SortOrder::name), QStringLiteral("Name"));
    // Raw values match exactly: a different case or a trailing space finds nothing.
    QCOMPARE(fromRawValue<AppState::SortOrder>(QStringLiteral("Name")), std::optional(AppState::SortOrder::name));
    QVERIFY(!fromRawValue<AppState::SortOrder>(QStringLiteral("name")).has_value());
    QVERIFY(!fromRawValue<AppState::SortOrder>(QStringLiteral("Most recent ")).has_value());
}

// Builds main around a QCoreApplication, which gives the event loop that the QTRY_ macros and
// QCoro::waitFor run.
QTEST_GUILESS_MAIN(TestAppState)
#include "tst_appstate.moc"
