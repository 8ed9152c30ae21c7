#include "tst_collabflow_fixture.h"

#include "FolderRules.h"
#include "FolderSnapshot.h"
#include "GitRunLog.h"
#include "HostileNames.h"
#include "RefusedConfigWrites.h"

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace CollabFlowFixture;
using Phase = DeployFlow::Phase;

// Lets QTest::addColumn<DeployStage> and QFETCH carry DeployStage values in stageMapping's data
// rows; without it those columns would not compile.
Q_DECLARE_METATYPE(DeployStage)

namespace {

// While it lives, file modes bind this thread even when it runs as root: the capabilities that pass
// over them are set aside, in this thread only, and taken back after.
class FileModesBind
{
public:
    // Reads the thread's capability sets into m_saved first; if that read fails nothing is changed
    // and m_changed stays false, so the destructor then does nothing.
    FileModesBind()
    {
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        // Works on a copy so m_saved keeps the original sets for the destructor to put back.
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        // Both capabilities are numbered below 32, so they sit in the first data word; only the
        // effective set is cleared, and the permitted set keeps them so the destructor may raise
        // them again.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        // Set only when capset succeeded, so the destructor restores only what this constructor
        // changed.
        m_changed = ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    // Puts back the exact sets read at construction, ending the binding for this thread.
    ~FileModesBind()
    {
        if (m_changed)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    // A copy would restore the saved sets a second time from its own destructor.
    FileModesBind(const FileModesBind &) = delete;
    FileModesBind &operator=(const FileModesBind &) = delete;

private:
    // Version 3 uses the two-word data layout that m_saved holds; pid 0 means the calling thread.
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Two 32-bit words, as version 3 requires: capabilities 0–31 in the first, 32–63 in the
    // second.
    __user_cap_data_struct m_saved[2]{};
    bool m_changed = false;
};

} // namespace

// Data-driven cases pair a _data slot with the slot of the same name; QTest runs the slot once per
// row.
class TestDeployFlow : public QObject
{
    Q_OBJECT

private:
    // The handle of the running or finished deploy task; tests compare its id to see whether a
    // second confirm started another task.
    static std::optional<AppState::TaskHandle> deployTask(AppState &state) { return state.deployTask(); }
    static std::optional<QString> copy(const QString &from, const QString &into)
    {
        // Returns nullopt when every file was copied, otherwise the message the copy stopped on,
        // as the copy tests below check.
        return AppState::copyDeployableFiles(from, into);
    }
    // Waits until the host holds a request to the path.
    static bool waitForHeld(FakePlatformHost &host, const QString &path)
    {
        // A spy records only signals emitted after it exists; callers invoke this right after the
        // step that sends the request.
        QSignalSpy held(&host, &FakePlatformHost::requestHeld);
        // Spins the event loop for up to 20 s and returns false on timeout, so the caller's
        // QVERIFY fails rather than hangs.
        return QTest::qWaitFor(
            [&] {
                // Argument 0 of requestHeld is the request's path; any held request to that path
                // ends the wait.
                for (const auto &args : held)
                    if (args.value(0).toString() == path)
                        return true;
                return false;
            },
            20000);
    }
    // Lets go of a flow and waits until it is deleted, which is once its task has let go too: the
    // task has then ended and cleaned up after itself (a packed copy of the folder removed).
    static bool letGoAndWaitForItsEnd(QSharedPointer<DeployFlow> &flow)
    {
        // A QPointer becomes null when the QObject is deleted; after reset only the task's
        // reference can keep the flow alive.
        const QPointer<DeployFlow> watched = flow.get();
        flow.reset();
        return QTest::qWaitFor([&] { return watched.isNull(); }, 20000);
    }
    // With hold set the host keeps the request open without answering, so a test can cancel or act
    // while it is in flight.
    static FakePlatformHost::Script held()
    {
        FakePlatformHost::Script script;
        script.hold = true;
        return script;
    }

private slots:
    void beginDeployGuards_data();
    void beginDeployGuards();
    void scanCountsOnlyForTheCurrentFlow();
    void derivedSignals();

    // The upload road: order of steps after success, failure and retry, stage mapping and
    // cancellation.
    void uploadRoadOrder();
    void uploadFailure();
    void stageMapping_data();
    void stageMapping();
    void lateStageIsDropped();
    void cancelDuringUpload();
    void cancelAfterSuccess();

    // Which road a confirm takes, and the guards that send a flow back to confirm.
    void roadChoice_data();
    void roadChoice();
    void linkedFolderIsNeverUploaded_data();
    void linkedFolderIsNeverUploaded();
    void uploadWaitsForTheSiteList_data();
    void uploadWaitsForTheSiteList();
    void guardReturnAllowsAnotherConfirm();
    void doubleConfirm_data();
    void doubleConfirm();

    // The collaborative road: publishing through the linked clone with git instead of an upload.
    void collaborativeRoad_data();
    void collaborativeRoad();
    void conflictClosesOnlyItsOwnFlow_data();
    void conflictClosesOnlyItsOwnFlow();
    void collaborativeOutcomes_data();
    void collaborativeOutcomes();

    // AppState::copyDeployableFiles, the step that brings a folder's files into the linked clone.
    void copyDeployableFiles_data();
    void copyDeployableFiles();
    void copyWritesAllOrNothing_data();
    void copyWritesAllOrNothing();
    void copyKeepsEveryName_data();
    void copyKeepsEveryName();

    void chooseFolderAsksForADeployFolder();

    // Deploys while writes to the configuration file are refused.
    void unsavedFolderLinkIsSaid();
    void unsavedCloneLinkStillPublishesThroughGit();
};

// ---- Opening a flow ----

void TestDeployFlow::beginDeployGuards_data()
{
    // One of file, missing, link or folder; link is a symbolic link to the folder.
    QTest::addColumn<QString>("offered"); // what is offered
    QTest::addColumn<QString>("before");  // the flow already there: none, confirm, deploying, success, failure
    QTest::addColumn<bool>("opensNew");

    // Only a folder, or a link to one, opens a flow; a file or a missing path is ignored without a
    // signal.
    QTest::newRow("a file") << "file"
                            << "none" << false;
    QTest::newRow("a missing path") << "missing"
                                    << "none" << false;
    QTest::newRow("a link to a folder") << "link"
                                        << "none" << true;
    QTest::newRow("a folder") << "folder"
                              << "none" << true;
    // An open flow that is confirming or deploying keeps its place; a finished one, success or
    // failure, gives way.
    QTest::newRow("while confirming") << "folder"
                                      << "confirm" << false;
    QTest::newRow("while deploying") << "folder"
                                     << "deploying" << false;
    QTest::newRow("after a success") << "folder"
                                     << "success" << true;
    QTest::newRow("after a failure") << "folder"
                                     << "failure" << true;
}

void TestDeployFlow::beginDeployGuards()
{
    QFETCH(QString, offered);
    QFETCH(QString, before);
    QFETCH(bool, opensNew);

    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    // One file of 11 bytes, "<h1>hi</h1>", so the scan's counts below come out as 1 file and 11
    // bytes; the folder name gives the expected site name my-site.
    const QString folder = world.newFolder(QStringLiteral("My Site"), {{"index.html", "<h1>hi</h1>"}});
    QVERIFY(writeFile(world.work.path(), QStringLiteral("page.html"), "x"));
    // The link's own name, alias, becomes the site name, not its target's name.
    QVERIFY(QFile::link(folder, world.work.filePath(QStringLiteral("alias"))));

    // The earlier flow is forced into each phase with setPhase rather than by a real deploy.
    if (before != u"none") {
        state.beginDeploy(world.newFolder(QStringLiteral("earlier")));
        QVERIFY(state.deployFlow());
        if (before == u"deploying")
            state.deployFlow()->setPhase(Phase::deploying());
        else if (before == u"success")
            state.deployFlow()->setPhase(Phase::success(DeployResponse{}));
        else if (before == u"failure")
            state.deployFlow()->setPhase(Phase::failure(QStringLiteral("no")));
    }
    // Null in the rows where no flow was opened before.
    const QSharedPointer<DeployFlow> earlier = state.deployFlow();
    // Created after the earlier flow was set up, so it counts only what the offered path causes.
    QSignalSpy flowSpy(&state, &AppState::deployFlowChanged);

    QString path = folder;
    if (offered == u"file")
        path = world.work.filePath(QStringLiteral("page.html"));
    else if (offered == u"missing")
        path = world.work.filePath(QStringLiteral("gone"));
    else if (offered == u"link")
        path = world.work.filePath(QStringLiteral("alias"));
    state.beginDeploy(path);

    QCOMPARE(flowSpy.count(), opensNew ? 1 : 0);
    // Pointer identity: a refused offer leaves the very same flow shown.
    QCOMPARE(state.deployFlow() == earlier, !opensNew);
    if (opensNew) {
        const QSharedPointer<DeployFlow> flow = state.deployFlow();
        QVERIFY(flow->isConfirming());
        QCOMPARE(flow->siteName(), offered == u"link" ? QStringLiteral("alias") : QStringLiteral("my-site"));
        QCOMPARE(flow->folder(), path);
        if (earlier)
            QVERIFY(flow->id() != earlier->id());
        // The scan reports asynchronously, hence the retrying compare; byteCount arrives together
        // with fileCount.
        QTRY_COMPARE(flow->fileCount(), std::optional<qint64>(1));
        QCOMPARE(flow->byteCount(), std::optional<qint64>(11));
    }
}

void TestDeployFlow::scanCountsOnlyForTheCurrentFlow()
{
    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    // The current flow's upload is held at the host, so it is still deploying when the test
    // cancels it.
    world.host.setScript(QStringLiteral("/api/deploy"), held());
    // Enough files that its walk is still running when the flow is closed.
    QMap<QString, QByteArray> many;
    // 3000 files so the first flow's walk is still running when it is cancelled and replaced.
    for (int i = 0; i < 3000; ++i)
        many.insert(QStringLiteral("page-%1.html").arg(i), "x");
    const QString first = world.newFolder(QStringLiteral("first"), many);
    const QString second = world.newFolder(QStringLiteral("second"), {{"c.html", "ccc"}});

    // Closed and replaced before its scan could report: the counts are dropped.
    state.beginDeploy(first);
    // Kept so the closed flow can be inspected after AppState has dropped it.
    QSharedPointer<DeployFlow> closed = state.deployFlow();
    state.cancelDeploy();
    state.beginDeploy(second);
    QSharedPointer<DeployFlow> current = state.deployFlow();
    // Confirmed before its scan reported: the counts still arrive.
    state.confirmDeploy();
    // Confirming starts the deploy at once even though the scan has not reported yet.
    QVERIFY(current->isDeploying());
    QTRY_COMPARE(current->fileCount(), std::optional<qint64>(1));
    QCOMPARE(current->byteCount(), std::optional<qint64>(3));
    // Gives a late report from the first, cancelled scan a moment to arrive before checking that
    // none was applied.
    QTest::qWait(50);
    QVERIFY(!closed->fileCount().has_value());
    QVERIFY(!closed->byteCount().has_value());
    // Cancels the current flow, whose upload is still held at the host.
    state.cancelDeploy();
    // Both flows are waited out so their tasks have ended and cleaned up before World is torn
    // down.
    QVERIFY(letGoAndWaitForItsEnd(closed));
    QVERIFY(letGoAndWaitForItsEnd(current));
}

void TestDeployFlow::derivedSignals()
{
    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    QSignalSpy deploying(&state, &AppState::isDeployingChanged);
    QSignalSpy name(&state, &AppState::deployingSiteNameChanged);

    // A confirming flow does not count as deploying, yet setting it still emits isDeployingChanged
    // at least once.
    state.beginDeploy(world.newFolder(QStringLiteral("blog")));
    QVERIFY(!state.isDeploying());
    QVERIFY(!state.deployingSiteName().has_value());
    QVERIFY(deploying.count() >= 1);
    const QSharedPointer<DeployFlow> flow = state.deployFlow();

    // Cleared so the counts below cover only the phase change and the rename.
    deploying.clear();
    name.clear();
    // The flow's own phase change drives the state's derived values, one signal each.
    flow->setPhase(Phase::deploying());
    QVERIFY(state.isDeploying());
    QCOMPARE(state.deployingSiteName(), std::optional<QString>(QStringLiteral("blog")));
    QCOMPARE(deploying.count(), 1);
    QCOMPARE(name.count(), 1);
    // A rename while deploying emits the name signal again; the count is 2 since the clear.
    flow->setSiteName(QStringLiteral("blog-2"));
    QCOMPARE(name.count(), 2);
    QCOMPARE(state.deployingSiteName(), std::optional<QString>(QStringLiteral("blog-2")));

    // A flow no longer shown stops driving the derived values.
    state.setDeployFlow({});
    QVERIFY(!state.isDeploying());
    deploying.clear();
    flow->setPhase(Phase::failure(QStringLiteral("x")));
    QCOMPARE(deploying.count(), 0);
}

// ---- The upload road ----

void TestDeployFlow::uploadRoadOrder()
{
    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    const QString folder = world.newFolder(QStringLiteral("shop"), {{"index.html", "<p>shop</p>"}});
    state.beginDeploy(folder);
    const QSharedPointer<DeployFlow> flow = state.deployFlow();

    // What was already done when the sheet could first show the result.
    std::optional<QMap<QString, QString>> mapAtSuccess;
    QStringList requestsAtSuccess;
    connect(flow.get(), &DeployFlow::phaseChanged, this, [&] {
        // The !mapAtSuccess test keeps later success phases from overwriting the first record.
        if (flow->phase().kind == Phase::Kind::success && !mapAtSuccess) {
            mapAtSuccess = PlatformClient::folderMap();
            requestsAtSuccess = AppStateFixture::paths(world.host.requests());
        }
    });

    // Confirming moves the flow to deploying at once and stamps startedAt; finishedAt stays empty
    // until success.
    state.confirmDeploy();
    QVERIFY(flow->isDeploying());
    QVERIFY(flow->startedAt().has_value());
    QVERIFY(!flow->finishedAt().has_value());
    QVERIFY(deployTask(state).has_value());

    // skillsWritten is set once the scaffold step has run, the last step; the wait ends there.
    QTRY_VERIFY(flow->skillsWritten());
    QCOMPARE(flow->phase().kind, Phase::Kind::success);
    QCOMPARE(flow->phase().response.site, QStringLiteral("shop"));
    QCOMPARE(flow->phase().response.files, 1);
    QVERIFY(flow->finishedAt().has_value());
    QCOMPARE(world.host.deploys().size(), 1);

    // At first success the folder was not yet recorded and no site refresh had been asked for: the
    // result is shown before those steps.
    QVERIFY(mapAtSuccess.has_value());
    QVERIFY(!mapAtSuccess->contains(QStringLiteral("shop")));
    QVERIFY(!requestsAtSuccess.contains(QStringLiteral("GET /api/sites")));
    // The scaffold step comes last: the folder is recorded and the refresh has run.
    QCOMPARE(world.scaffolds->size(), 1);
    const World::ScaffoldCall &call = world.scaffolds->first();
    QCOMPARE(call.folder, folder);
    QCOMPARE(call.folderMap.value(QStringLiteral("shop")), folder);
    // The request list the scaffold step saw already includes GET /api/libs.
    QVERIFY(call.requests.contains(QStringLiteral("GET /api/libs")));
    QVERIFY(AppStateFixture::names(state.sites()).contains(QStringLiteral("shop")));
    // The finished task stays until the next confirm or a cancel.
    QVERIFY(deployTask(state).has_value());
    QCOMPARE(state.deployFlow(), flow);
}

void TestDeployFlow::uploadFailure()
{
    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    // The refusal answers 413 with a JSON body; the failure message below is that body's error
    // field.
    refuseDeploys(world.host);
    state.beginDeploy(world.newFolder(QStringLiteral("big"), {{"index.html", "x"}}));
    const QSharedPointer<DeployFlow> flow = state.deployFlow();
    state.confirmDeploy();

    QTRY_COMPARE(flow->phase().kind, Phase::Kind::failure);
    QCOMPARE(flow->phase().message, QStringLiteral("archive too large"));
    // A failed flow gets no finishedAt; only success stamps it.
    QVERIFY(!flow->finishedAt().has_value());
    QVERIFY(!PlatformClient::folderMap().contains(QStringLiteral("big")));
    QVERIFY(world.scaffolds->isEmpty());
    // Back in confirm ("Try again"), the same flow deploys again.
    world.host.clearScript(QStringLiteral("/api/deploy"));
    // Setting confirm again stands in for the sheet's Try again.
    flow->setPhase(Phase::confirm());
    state.confirmDeploy();
    QVERIFY(flow->isDeploying());
    QTRY_COMPARE(flow->phase().kind, Phase::Kind::success);
    // Two requests reached /api/deploy, but the first was refused, so the host recorded one
    // deploy.
    QCOMPARE(world.host.requestsTo(QStringLiteral("/api/deploy")).size(), 2);
    QCOMPARE(world.host.deploys().size(), 1);
    // A finished flow gives way to the next folder.
    state.beginDeploy(world.newFolder(QStringLiteral("next")));
    QVERIFY(state.deployFlow() != flow);
}

void TestDeployFlow::stageMapping_data()
{
    QTest::addColumn<DeployStage>("reported");
    QTest::addColumn<DeployStage>("shown");

    // Reported upload fractions of 0.999 and above are shown as publishing; 0.998 stays uploading,
    // 0.999 and 1.0 show publishing.
    QTest::newRow("packing") << DeployStage::packing() << DeployStage::packing();
    QTest::newRow("start of upload") << DeployStage::uploading(0) << DeployStage::uploading(0);
    QTest::newRow("half") << DeployStage::uploading(0.5) << DeployStage::uploading(0.5);
    QTest::newRow("just below") << DeployStage::uploading(0.998) << DeployStage::uploading(0.998);
    QTest::newRow("threshold") << DeployStage::uploading(0.999) << DeployStage::publishing();
    QTest::newRow("all sent") << DeployStage::uploading(1.0) << DeployStage::publishing();
    QTest::newRow("publishing") << DeployStage::publishing() << DeployStage::publishing();
}

void TestDeployFlow::stageMapping()
{
    QFETCH(DeployStage, reported);
    QFETCH(DeployStage, shown);

    // Checks the static mapping and its effect on a live flow in the deploying phase.
    QCOMPARE(DeployFlow::shownStage(reported), shown);
    // Built directly from a folder and a site name, without AppState.
    DeployFlow flow(QStringLiteral("/tmp"), QStringLiteral("tmp"));
    flow.setPhase(Phase::deploying());
    flow.applyReportedStage(reported);
    QCOMPARE(flow.stage(), shown);
}

void TestDeployFlow::lateStageIsDropped()
{
    // Reports count only while deploying: the one in confirm and the one after success are both
    // dropped, leaving one applied stage and one stageChanged signal.
    DeployFlow flow(QStringLiteral("/tmp"), QStringLiteral("tmp"));
    QSignalSpy stages(&flow, &DeployFlow::stageChanged);
    flow.applyReportedStage(DeployStage::uploading(0.5)); // still confirming
    flow.setPhase(Phase::deploying());
    flow.applyReportedStage(DeployStage::uploading(0.5));
    flow.setPhase(Phase::success(DeployResponse{}));
    flow.applyReportedStage(DeployStage::uploading(1.0));
    QCOMPARE(flow.stage(), DeployStage::uploading(0.5));
    QCOMPARE(stages.count(), 1);
}

void TestDeployFlow::cancelDuringUpload()
{
    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    // The upload is held so the cancel lands while the request is in flight.
    world.host.setScript(QStringLiteral("/api/deploy"), held());
    state.beginDeploy(world.newFolder(QStringLiteral("blog"), {{"index.html", "x"}}));
    const QSharedPointer<DeployFlow> flow = state.deployFlow();
    state.confirmDeploy();
    // Waits until the request has reached the host, so the cancel really interrupts an upload.
    QVERIFY(waitForHeld(world.host, QStringLiteral("/api/deploy")));

    // Cancel clears the shown flow and the task at once, without waiting for the request.
    state.cancelDeploy();
    QVERIFY(!state.deployFlow());
    QVERIFY(!deployTask(state).has_value());
    // The host's connection closes: the cancelled upload does not stay open in the background.
    QTRY_COMPARE(world.host.openConnectionCount(), 0);
    // After a short wait the flow still says deploying, so cancelling showed no failure and ran no
    // after-success steps.
    QTest::qWait(50);
    QVERIFY(flow->isDeploying()); // no failure shown
    QVERIFY(!PlatformClient::folderMap().contains(QStringLiteral("blog")));
    QVERIFY(!AppStateFixture::paths(world.host.requests()).contains(QStringLiteral("GET /api/sites")));
    QVERIFY(world.scaffolds->isEmpty());

    state.beginDeploy(world.newFolder(QStringLiteral("again")));
    QVERIFY(state.deployFlow());
    QVERIFY(state.deployFlow()->id() != flow->id());
}

void TestDeployFlow::cancelAfterSuccess()
{
    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    // The upload itself answers, but the site refresh that follows success is held.
    world.host.setScript(QStringLiteral("/api/sites"), held());
    const QString folder = world.newFolder(QStringLiteral("blog"), {{"index.html", "x"}});
    state.beginDeploy(folder);
    const QSharedPointer<DeployFlow> flow = state.deployFlow();
    state.confirmDeploy();
    QVERIFY(waitForHeld(world.host, QStringLiteral("/api/sites")));
    // Success is already shown while the refresh is still held.
    QCOMPARE(flow->phase().kind, Phase::Kind::success);

    // Cancelled after success: the scaffold step still runs for the closed flow, while the refresh
    // ends as a cancellation.
    state.cancelDeploy();
    QVERIFY(!state.deployFlow());
    // The refresh ends as a cancellation; the scaffold step still runs on the flow no longer shown.
    QTRY_VERIFY(flow->skillsWritten());
    QCOMPARE(world.scaffolds->size(), 1);
    QCOMPARE(world.scaffolds->first().folder, folder);
    // The cancelled refresh set nothing: no sites and the status still connecting.
    QVERIFY(state.sites().isEmpty());
    QCOMPARE(state.status(), AppState::Status::connecting());
    // The folder was recorded before the refresh, so the cancel does not undo it.
    QCOMPARE(PlatformClient::folderMap().value(QStringLiteral("blog")), folder);
    QVERIFY(!state.deployFlow());
}

// ---- Which road ----

void TestDeployFlow::roadChoice_data()
{
    // The collaborative road needs all five conditions; each later row drops one. In the
    // no-collab-record row collabEnabled is unused.
    QTest::addColumn<bool>("siteExists");
    QTest::addColumn<bool>("collabRecord");
    QTest::addColumn<bool>("collabEnabled");
    QTest::addColumn<bool>("hasState");
    QTest::addColumn<bool>("mapped");
    QTest::addColumn<bool>("collaborative");

    QTest::newRow("all hold") << true << true << true << true << true << true;
    QTest::newRow("no such site") << false << true << true << true << true << false;
    QTest::newRow("no collab record") << true << false << false << true << true << false;
    QTest::newRow("collab switched off") << true << true << false << true << true << false;
    QTest::newRow("no known state") << true << true << true << false << true << false;
    QTest::newRow("no folder recorded") << true << true << true << true << false << false;
}

void TestDeployFlow::roadChoice()
{
    QFETCH(bool, siteExists);
    QFETCH(bool, collabRecord);
    QFETCH(bool, collabEnabled);
    QFETCH(bool, hasState);
    QFETCH(bool, mapped);
    QFETCH(bool, collaborative);

    World world;
    // Without an identity the collaborative road stops at its first guard, which tells the roads apart.
    QVERIFY(world.start(false));
    AppState &state = *world.state;
    // A held upload keeps the upload road visibly deploying until the test cancels it.
    world.host.setScript(QStringLiteral("/api/deploy"), held());
    const QString folder = world.newFolder(QStringLiteral("blog"), {{"index.html", "x"}});
    if (siteExists) {
        SiteInfo site = AppStateFixture::site(QStringLiteral("blog"));
        if (collabRecord)
            site.collab = SiteCollabInfo{.enabled = collabEnabled, .head = std::nullopt};
        // Another site is listed too, so the site must be found by its name.
        state.setSites({AppStateFixture::site(QStringLiteral("other")), site});
    }
    if (hasState)
        state.setCollabStates({{QStringLiteral("blog"), CollabState::upToDate()}});
    // Records the folder as the site's linked folder in the folder map.
    if (mapped)
        PlatformClient::saveFolder(QStringLiteral("blog"), folder);

    state.beginDeploy(folder);
    QSharedPointer<DeployFlow> flow = state.deployFlow();
    // With no identity the collaborative road returns the flow to confirm; the upload road starts
    // deploying.
    state.confirmDeploy();
    QVERIFY(deployTask(state).has_value());
    // A recorded folder is looked at before an upload: the upload may begin a moment later.
    if (!collaborative)
        QVERIFY(waitForHeld(world.host, QStringLiteral("/api/deploy")));
    QCOMPARE(flow->isConfirming(), collaborative);
    QCOMPARE(flow->isDeploying(), !collaborative);
    // Closed and waited out so no held upload outlives the test.
    state.cancelDeploy();
    QVERIFY(letGoAndWaitForItsEnd(flow));
}

// A teammate published a page; the user edited the linked folder. Whatever the app has read so far
// (no state worked out yet, no site list yet) and whoever holds the folder, the deploy goes through
// git or not at all: an upload would take the teammate's page off the live site.
void TestDeployFlow::linkedFolderIsNeverUploaded_data()
{
    // Whether the site list had arrived before the deploy was confirmed.
    QTest::addColumn<bool>("listed");        // the site list has arrived
    QTest::addColumn<bool>("heldElsewhere"); // another process holds the folder

    QTest::newRow("state not read yet") << true << false;
    QTest::newRow("state not read yet, folder held elsewhere") << true << true;
    QTest::newRow("site list not loaded yet") << false << false;
    QTest::newRow("site list not loaded yet, folder held elsewhere") << false << true;
}

void TestDeployFlow::linkedFolderIsNeverUploaded()
{
    QFETCH(bool, listed);
    QFETCH(bool, heldElsewhere);

    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    // A clone holding v1 of index.html, recorded in the folder map as demo's folder.
    const QString linked = world.linkedClone(QStringLiteral("demo"), {{"index.html", "v1"}});
    QVERIFY(!linked.isEmpty());
    // The teammate's push puts the host's repository ahead of the clone; an upload of the folder
    // would lack team.html.
    QVERIFY(await(world.backend.pushAsTeammate(QStringLiteral("demo"), {{"team.html", "theirs"}})));
    QVERIFY(writeFile(linked, QStringLiteral("index.html"), "mine"));
    // Either demo is listed with collaboration on, or the list is emptied and the host alone knows
    // the site, so the list must be fetched.
    if (listed) {
        state.setSites({collabSite(QStringLiteral("demo"))});
    } else {
        state.clearPlatformData();
        world.host.addSite(QStringLiteral("demo"), {});
    }
    // In every row no collab state has been worked out yet, so the road cannot depend on one.
    QVERIFY(state.collabStates().isEmpty());

    // An flock on its own open file is another holder's, as another process's would be.
    int foreign = -1;
    if (heldElsewhere) {
        // O_CLOEXEC keeps the descriptor out of child processes; an inherited descriptor would
        // share the lock and could hold it past the close.
        const QString lock = FolderRules::gitDirectory(linked) + QStringLiteral("/orrinvale-operation.lock");
        foreign = ::open(QFile::encodeName(lock).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(foreign >= 0);
        // LOCK_NB fails at once rather than waiting; 0 means the test now holds the lock.
        QCOMPARE(::flock(foreign, LOCK_EX | LOCK_NB), 0);
    }

    state.beginDeploy(linked);
    const QSharedPointer<DeployFlow> flow = state.deployFlow();
    // Typed, as a user's name is: text of its own, counted, where a literal's static text is never freed.
    flow->setSiteName(QString::fromUtf8("demo"));
    state.confirmDeploy();
    // Up to 60 s for the flow to leave both confirm and deploying, whatever the outcome.
    QTRY_VERIFY_WITH_TIMEOUT(!flow->isConfirming() && !flow->isDeploying(), 60000);
    // Closing the descriptor releases the lock.
    if (foreign >= 0)
        ::close(foreign);

    // No row uploads: the folder either publishes through git or fails.
    QVERIFY(world.host.deploys().isEmpty());
    if (heldElsewhere) {
        // A folder held by another holder fails with the hold's busy text and leaves the published
        // index.html at v1.
        QCOMPARE(flow->phase().kind, Phase::Kind::failure);
        QCOMPARE(flow->phase().message, FolderHold::busyText());
        QCOMPARE(world.publishedFile(QStringLiteral("demo"), QStringLiteral("index.html")), QByteArray("v1"));
    } else {
        QCOMPARE(flow->phase().kind, Phase::Kind::success);
        QCOMPARE(world.publishedFile(QStringLiteral("demo"), QStringLiteral("index.html")), QByteArray("mine"));
    }
    // The teammate's page stays published in every row.
    QCOMPARE(world.publishedFile(QStringLiteral("demo"), QStringLiteral("team.html")), QByteArray("theirs"));
    // The scaffold step runs only after a successful deploy, so it is awaited only then.
    QTRY_VERIFY_WITH_TIMEOUT(heldElsewhere || flow->skillsWritten(), 30000);
    // The address is said once the list has it.
    if (!heldElsewhere) {
        // The address comes from the site list when it was listed, otherwise from what the host
        // reports for the site.
        const QString address = listed ? collabSite(QStringLiteral("demo")).url : world.host.siteUrl(QStringLiteral("demo"));
        QCOMPARE(flow->phase().response.url, address);
    }
}

// Confirmed while the site list is still on its way: the list is asked for before anything is
// uploaded, and a live site's name goes back to the sheet, which then says what a deploy replaces.
void TestDeployFlow::uploadWaitsForTheSiteList_data()
{
    // The site name typed for the deploy.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("listFails");
    QTest::addColumn<bool>("backToConfirm");
    QTest::addColumn<bool>("refreshFirst"); // the refresh's list comes while the question is on its way

    // A live name sends the flow back to confirm; a free name deploys straight away; a list that
    // cannot be read fails without uploading.
    QTest::newRow("a live site's name") << QStringLiteral("portfolio") << false << true << false;
    QTest::newRow("a free name") << QStringLiteral("fresh") << false << false << false;
    QTest::newRow("the list cannot be read") << QStringLiteral("portfolio") << true << false << false;
    QTest::newRow("a live site's name, the refresh's list first") << QStringLiteral("portfolio") << false << true
                                                                   << true;
}

void TestDeployFlow::uploadWaitsForTheSiteList()
{
    QFETCH(QString, name);
    QFETCH(bool, listFails);
    QFETCH(bool, backToConfirm);
    QFETCH(bool, refreshFirst);

    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    // Emptied so the site list is not known at the moment of confirming.
    state.clearPlatformData();
    world.host.addSite(QStringLiteral("portfolio"));
    // The list request answers 500, so whether the name is live cannot be learnt.
    if (listFails) {
        FakePlatformHost::Script failing;
        failing.status = 500;
        failing.body = QByteArrayLiteral("{\"error\":\"the list is down\"}");
        world.host.setScript(QStringLiteral("/api/sites"), failing);
    }
    // The refresh's list request is held; the test hands over the list itself with setSites while
    // the question is open.
    if (refreshFirst)
        world.host.setScript(QStringLiteral("/api/sites"), held());
    state.beginDeploy(world.newFolder(name, {{"index.html", "x"}}));
    const QSharedPointer<DeployFlow> flow = state.deployFlow();
    QSignalSpy phases(flow.get(), &DeployFlow::phaseChanged);
    state.confirmDeploy();
    // A second press while the list is asked for starts nothing more.
    state.confirmDeploy();
    if (refreshFirst) {
        QVERIFY(waitForHeld(world.host, QStringLiteral("/api/sites")));
        state.setSites({AppStateFixture::site(QStringLiteral("portfolio"))});
    }
    // Waits until the flow's phase changes at least once.
    QTRY_VERIFY_WITH_TIMEOUT(!phases.isEmpty(), 20000);

    if (listFails) {
        QTRY_COMPARE(flow->phase().kind, Phase::Kind::failure);
        QVERIFY(world.host.deploys().isEmpty());
        // A failed list leaves the sites unknown.
        QVERIFY(!state.sitesKnown());
        return;
    }
    QVERIFY(state.sitesKnown());
    QVERIFY(state.existingSite(QStringLiteral("portfolio")).has_value());
    // Back in confirm: no upload request was sent and no task is left.
    if (backToConfirm) {
        QVERIFY(flow->isConfirming());
        QVERIFY(world.host.requestsTo(QStringLiteral("/api/deploy")).isEmpty());
        QVERIFY(!deployTask(state).has_value());
        // Confirmed again, now that the sheet has said what it replaces.
        state.confirmDeploy();
    }
    QTRY_COMPARE_WITH_TIMEOUT(flow->phase().kind, Phase::Kind::success, 20000);
    QCOMPARE(world.host.deploys().size(), 1);
    // Exactly one upload request, even after the two presses before the list arrived.
    QCOMPARE(world.host.requestsTo(QStringLiteral("/api/deploy")).size(), 1);
}

void TestDeployFlow::guardReturnAllowsAnotherConfirm()
{
    World world;
    // Signed out, so the first confirm stops at the identity guard.
    QVERIFY(world.start(false));
    AppState &state = *world.state;
    const QString folder = world.newFolder(QStringLiteral("blog"), {{"index.html", "x"}});
    // Every condition of the collaborative road holds, so that road is taken.
    state.setSites({collabSite(QStringLiteral("blog"))});
    state.setCollabStates({{QStringLiteral("blog"), CollabState::upToDate()}});
    PlatformClient::saveFolder(QStringLiteral("blog"), folder);

    state.beginDeploy(folder);
    const QSharedPointer<DeployFlow> flow = state.deployFlow();
    QSignalSpy sheet(&state, &AppState::showGitInstallSheetChanged);
    state.confirmDeploy(); // no identity: stays in confirm
    QVERIFY(flow->isConfirming());
    QCOMPARE(state.deployFlow(), flow);
    // The identity guard returns quietly: no install sheet.
    QCOMPARE(sheet.count(), 0);

    // Confirmed again, now signed in but without git: the flow closes and the install sheet opens.
    state.setIdentity(me());
    // Points git at a path that does not exist, so git counts as not installed.
    Git::setExecutableForTesting(world.work.filePath(QStringLiteral("no-git")));
    state.confirmDeploy();
    // This time the flow closes and the install sheet opens; the closed flow itself stays in
    // confirm.
    QVERIFY(!state.deployFlow());
    QVERIFY(state.showGitInstallSheet());
    QVERIFY(flow->isConfirming());
}

void TestDeployFlow::doubleConfirm_data()
{
    QTest::addColumn<bool>("collaborative");
    QTest::newRow("upload") << false;
    QTest::newRow("collaborative") << true;
}

void TestDeployFlow::doubleConfirm()
{
    QFETCH(bool, collaborative);

    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    // The folder offered for deploy, holding "new".
    QString folder = world.newFolder(QStringLiteral("blog"), {{"index.html", "new"}});
    if (collaborative) {
        // In the collaborative row the site's linked clone holds "old", so a push of "new" is
        // visible afterwards.
        const QString linked = world.linkedClone(QStringLiteral("blog"), {{"index.html", "old"}});
        QVERIFY(!linked.isEmpty());
        state.setSites({collabSite(QStringLiteral("blog"))});
        state.setCollabStates({{QStringLiteral("blog"), CollabState::upToDate()}});
    }
    // Cleared so only this deploy's requests are counted.
    world.backend.clearRequests();

    state.beginDeploy(folder);
    const QSharedPointer<DeployFlow> flow = state.deployFlow();
    state.confirmDeploy();
    const std::optional<AppState::TaskHandle> first = deployTask(state);
    QVERIFY(first.has_value());
    // A second confirm while the first task runs keeps the same task id.
    state.confirmDeploy();
    QCOMPARE(deployTask(state)->id, first->id);

    QTRY_VERIFY_WITH_TIMEOUT(flow->skillsWritten(), 30000);
    QCOMPARE(flow->phase().kind, Phase::Kind::success);
    QCOMPARE(world.scaffolds->size(), 1);
    if (collaborative) {
        // Git's smart HTTP protocol makes each push one POST to git-receive-pack, so one such
        // request means one push.
        int pushes = 0;
        for (const auto &request : world.backend.requests())
            pushes += request.method == "POST" && request.path.endsWith(QStringLiteral("git-receive-pack"));
        QCOMPARE(pushes, 1);
        QCOMPARE(world.publishedFile(QStringLiteral("blog"), QStringLiteral("index.html")), QByteArray("new"));
    } else {
        QCOMPARE(world.host.deploys().size(), 1);
    }
}

// ---- The collaborative road ----

void TestDeployFlow::collaborativeRoad_data()
{
    QTest::addColumn<QString>("from"); // other, same, alias

    QTest::newRow("from another folder") << "other";
    QTest::newRow("from the linked folder") << "same";
    QTest::newRow("through a link to the linked folder") << "alias";
}

void TestDeployFlow::collaborativeRoad()
{
    QFETCH(QString, from);

    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    // keep.txt exists only in the clone; it must survive the deploy.
    const QString linked = world.linkedClone(QStringLiteral("blog"), {{"index.html", "v1"}, {"keep.txt", "mine"}});
    QVERIFY(!linked.isEmpty());
    state.setSites({collabSite(QStringLiteral("blog"))});
    state.setCollabStates({{QStringLiteral("blog"), CollabState::upToDate()}});

    QString source;
    // other deploys a separate folder, same edits the linked clone in place, and alias deploys
    // through a link named blog that points at the clone.
    if (from == u"other") {
        source = world.newFolder(QStringLiteral("blog"), {{"index.html", "v2"}, {"css/site.css", "body{}"}});
    } else {
        QVERIFY(writeFile(linked, QStringLiteral("index.html"), "v2"));
        QVERIFY(writeFile(linked, QStringLiteral("css/site.css"), "body{}"));
        source = linked;
        if (from == u"alias") {
            source = world.work.filePath(QStringLiteral("blog"));
            QVERIFY(QFile::link(linked, source));
        }
    }

    state.beginDeploy(source);
    const QSharedPointer<DeployFlow> flow = state.deployFlow();
    flow->setSiteName(QStringLiteral("blog")); // as typed in the confirm phase
    // Waits for the scan so the response's counts can be compared with it.
    QTRY_VERIFY(flow->fileCount().has_value());
    // Created after the scan so it counts only stages reported during the deploy.
    QSignalSpy stages(flow.get(), &DeployFlow::stageChanged);
    state.confirmDeploy();
    QVERIFY(flow->isDeploying());
    QVERIFY(flow->startedAt().has_value());

    QTRY_VERIFY_WITH_TIMEOUT(flow->skillsWritten(), 30000);
    QCOMPARE(flow->phase().kind, Phase::Kind::success);
    const DeployResponse response = flow->phase().response;
    QVERIFY(response.ok);
    QCOMPARE(response.site, QStringLiteral("blog"));
    // The address is the one in the site list, not one from an upload answer.
    QCOMPARE(response.url, AppStateFixture::site(QStringLiteral("blog")).url);
    // The response repeats the scan's counts and skips nothing.
    QCOMPARE(response.files, *flow->fileCount());
    QCOMPARE(response.bytes, *flow->byteCount());
    QCOMPARE(response.skipped, 0);
    QCOMPARE(flow->stage(), DeployStage::publishing());
    QVERIFY(stages.count() >= 1);

    // The linked folder holds the new files and keeps its own; nothing was lost on the way.
    QCOMPARE(readFile(linked, QStringLiteral("index.html")), QByteArray("v2"));
    QCOMPARE(readFile(linked, QStringLiteral("css/site.css")), QByteArray("body{}"));
    // The copy adds and overwrites but deletes nothing: keep.txt stays though the other folder
    // never had it.
    QCOMPARE(readFile(linked, QStringLiteral("keep.txt")), QByteArray("mine"));
    QCOMPARE(world.publishedFile(QStringLiteral("blog"), QStringLiteral("index.html")), QByteArray("v2"));
    QCOMPARE(world.publishedFile(QStringLiteral("blog"), QStringLiteral("css/site.css")), QByteArray("body{}"));
    // No upload, the folder map as it was, the scaffold step in the linked folder after the refresh.
    QVERIFY(world.host.deploys().isEmpty());
    // The folder map still points at the clone, even when the files came from another folder.
    QCOMPARE(PlatformClient::folderMap().value(QStringLiteral("blog")), linked);
    QCOMPARE(world.scaffolds->size(), 1);
    QCOMPARE(world.scaffolds->first().folder, linked);
    QVERIFY(world.scaffolds->first().requests.contains(QStringLiteral("GET /api/libs")));
}

void TestDeployFlow::conflictClosesOnlyItsOwnFlow_data()
{
    QTest::addColumn<bool>("newerFlow");
    QTest::newRow("its flow still shown") << false;
    QTest::newRow("a newer flow opened meanwhile") << true;
}

void TestDeployFlow::conflictClosesOnlyItsOwnFlow()
{
    QFETCH(bool, newerFlow);

    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    const QString linked = world.linkedClone(QStringLiteral("blog"), {{"index.html", "v1"}});
    QVERIFY(!linked.isEmpty());
    // The teammate changes the same file to "theirs", so the push of "mine" meets a conflict.
    QVERIFY(await(world.backend.pushAsTeammate(QStringLiteral("blog"), {{"index.html", "theirs"}})));
    state.setSites({collabSite(QStringLiteral("blog"))});
    state.setCollabStates({{QStringLiteral("blog"), CollabState::upToDate()}});
    const QString source = world.newFolder(QStringLiteral("blog"), {{"index.html", "mine"}});

    state.beginDeploy(source);
    const QSharedPointer<DeployFlow> flow = state.deployFlow();
    state.confirmDeploy();
    QVERIFY(flow->isDeploying());
    QSharedPointer<DeployFlow> newer;
    // The first flow is cancelled and a new one opened for another folder before the conflict
    // comes back.
    if (newerFlow) {
        state.cancelDeploy();
        state.beginDeploy(world.newFolder(QStringLiteral("shop")));
        newer = state.deployFlow();
        QVERIFY(newer);
    }

    // The conflict names the site whose deploy met it.
    QTRY_COMPARE_WITH_TIMEOUT(state.conflictTarget(), std::optional<QString>(QStringLiteral("blog")), 30000);
    // The shown flow is still the newer one, or none in the first row: only the conflicting flow's
    // own sheet is closed.
    QCOMPARE(state.deployFlow(), newer);
    // The conflicting flow keeps its deploying phase and the scaffold step never runs.
    QVERIFY(flow->isDeploying());
    QVERIFY(world.scaffolds->isEmpty());
    // The states are computed again and show the conflict.
    QTRY_COMPARE_WITH_TIMEOUT(state.collabStates().value(QStringLiteral("blog")).kind, CollabState::Kind::conflict,
                              30000);
}

void TestDeployFlow::collaborativeOutcomes_data()
{
    QTest::addColumn<QString>("setup"); // copyFails, publishFails, uncounted
    QTest::addColumn<bool>("succeeds");

    QTest::newRow("the copy fails") << "copyFails" << false;
    QTest::newRow("the publish fails") << "publishFails" << false;
    QTest::newRow("before the files were counted") << "uncounted" << true;
}

void TestDeployFlow::collaborativeOutcomes()
{
    QFETCH(QString, setup);
    QFETCH(bool, succeeds);

    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    const QString linked = world.linkedClone(QStringLiteral("blog"), {{"index.html", "v1"}});
    QVERIFY(!linked.isEmpty());
    // Kept so the uncounted row can pass the same site record to collabDeployFlow.
    const SiteInfo site = collabSite(QStringLiteral("blog"));
    state.setSites({site});
    state.setCollabStates({{QStringLiteral("blog"), CollabState::upToDate()}});
    // Two files of 2 and 5 bytes, "v2" and "about", so a successful copy reports 2 files and 7
    // bytes.
    const QString source =
        world.newFolder(QStringLiteral("blog"), {{"index.html", "v2"}, {"about/index.html", "about"}});
    // A folder in the clone where the source has a file, so the copy into the clone fails.
    if (setup == u"copyFails")
        QVERIFY(writeFile(linked, QStringLiteral("about/index.html/notes.txt"), "mine"));
    GitRunLog log;
    // Scripts every push to print that fatal line and exit with 128, so the publish fails after
    // the copy.
    if (setup == u"publishFails")
        log.scriptCommand(QStringLiteral("push"), {}, "fatal: the remote end hung up unexpectedly\n", 128);

    QSharedPointer<DeployFlow> flow;
    // Builds a flow that was never scanned and starts the collaborative deploy directly with a
    // fresh CancelToken.
    if (setup == u"uncounted") {
        // A flow whose scan never reported: the made-up answer counts nothing.
        flow = QSharedPointer<DeployFlow>::create(source, QStringLiteral("blog"));
        state.collabDeployFlow(flow, site, linked, CancelToken());
    } else {
        state.beginDeploy(source);
        flow = state.deployFlow();
        state.confirmDeploy();
    }
    // Started; a copy that fails at once may already have ended it.
    QVERIFY(flow->phase().kind != Phase::Kind::confirm);

    // Waits for the deploy to end either way.
    QTRY_VERIFY_WITH_TIMEOUT(!flow->isDeploying(), 30000);
    if (succeeds) {
        QCOMPARE(flow->phase().kind, Phase::Kind::success);
        // What the copy brought, whether or not the scan reported.
        QCOMPARE(flow->phase().response.files, 2);
        QCOMPARE(flow->phase().response.bytes, 7);
        QTRY_VERIFY(flow->skillsWritten());
        QCOMPARE(world.publishedFile(QStringLiteral("blog"), QStringLiteral("index.html")), QByteArray("v2"));
        return;
    }
    QCOMPARE(flow->phase().kind, Phase::Kind::failure);
    QVERIFY(!flow->phase().message.isEmpty());
    // A failure gets no finishedAt and the flow stays shown for another try.
    QVERIFY(!flow->finishedAt().has_value());
    QCOMPARE(state.deployFlow(), flow);
    if (setup == u"copyFails") {
        QVERIFY2(flow->phase().message.contains(QStringLiteral("about/index.html")), qPrintable(flow->phase().message));
        QCOMPARE(readFile(linked, QStringLiteral("about/index.html/notes.txt")), QByteArray("mine"));
        // The copy failed before any push was tried.
        QVERIFY(!log.commands().join(u'\n').contains(QStringLiteral("push")));
    } else {
        QVERIFY2(flow->phase().message.contains(QStringLiteral("hung up")), qPrintable(flow->phase().message));
    }
    // A short wait so a late scaffold step would show; the published index.html must still be v1.
    QTest::qWait(50);
    QVERIFY(world.scaffolds->isEmpty());
    QCOMPARE(world.publishedFile(QStringLiteral("blog"), QStringLiteral("index.html")), QByteArray("v1"));
}

// ---- Copying into the linked folder ----

void TestDeployFlow::copyDeployableFiles_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("fails");

    // Plain overwrites index.html and keeps other.txt; the link rows check that nothing is written
    // through a link.
    QTest::newRow("overwrite and keep") << "plain" << false;
    QTest::newRow("a folder in the way") << "folderInTheWay" << true;
    QTest::newRow("the same files through a link") << "sameFile" << true;
    QTest::newRow("the same folder through a link") << "aliasFolder" << false;
}

void TestDeployFlow::copyDeployableFiles()
{
    QFETCH(QString, setup);
    QFETCH(bool, fails);

    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source"));
    QString destination = dir.filePath(QStringLiteral("dest"));
    QVERIFY(writeFile(source, QStringLiteral("index.html"), "new"));
    QVERIFY(writeFile(source, QStringLiteral("a/b/page.html"), "deep"));
    QVERIFY(writeFile(destination, QStringLiteral("index.html"), "old"));
    QVERIFY(writeFile(destination, QStringLiteral("other.txt"), "kept"));

    // A folder with a file in it sits where the source has a file of that name.
    if (setup == u"folderInTheWay") {
        QVERIFY(writeFile(destination, QStringLiteral("a/b/page.html/inside.txt"), "precious"));
    } else if (setup == u"sameFile") {
        QVERIFY(
            QFile::link(QDir(source).filePath(QStringLiteral("a")), QDir(destination).filePath(QStringLiteral("a"))));
    } else if (setup == u"aliasFolder") {
        destination = dir.filePath(QStringLiteral("alias"));
        QVERIFY(QFile::link(source, destination));
    }

    const std::optional<QString> error = copy(source, destination);
    QCOMPARE(error.has_value(), fails);

    if (setup == u"folderInTheWay") {
        QVERIFY(error->contains(QStringLiteral("a/b/page.html")));
        // Paths go in code-point order: a/b/page.html starts with U+0061, index.html with U+0069,
        // so the failing path comes first and index.html stays "old".
        QCOMPARE(readFile(destination, QStringLiteral("a/b/page.html/inside.txt")), QByteArray("precious"));
        // Paths go in code-point order and the first failure ends the copy.
        QCOMPARE(readFile(destination, QStringLiteral("index.html")), QByteArray("old"));
        return;
    }
    if (setup == u"sameFile") {
        // Never written through, even to the very file it would copy.
        QVERIFY2(error->startsWith(QStringLiteral("“a” in ")), qPrintable(*error));
        QCOMPARE(readFile(destination, QStringLiteral("index.html")), QByteArray("old"));
    }
    QCOMPARE(readFile(source, QStringLiteral("index.html")), QByteArray("new"));
    QCOMPARE(readFile(source, QStringLiteral("a/b/page.html")), QByteArray("deep"));
    // In both link rows the destination shares the source's files, so the plain checks below do
    // not apply.
    if (setup == u"aliasFolder" || setup == u"sameFile")
        return;
    QCOMPARE(readFile(destination, QStringLiteral("index.html")), QByteArray("new"));
    QCOMPARE(readFile(destination, QStringLiteral("a/b/page.html")), QByteArray("deep"));
    // A file only in the destination is kept.
    QCOMPARE(readFile(destination, QStringLiteral("other.txt")), QByteArray("kept"));
}

// A copy that cannot be made whole leaves the destination exactly as it was: a file that cannot be
// read is found before the first write, and a write that fails after others puts back what they wrote.
void TestDeployFlow::copyWritesAllOrNothing_data()
{
    QTest::addColumn<QString>("failure"); // unreadable, tooLarge
    QTest::addColumn<QString>("message");

    // Each row expects this exact message.
    QTest::newRow("an unreadable file") << "unreadable"
                                        << "Could not copy mm.html: Permission denied";
    QTest::newRow("a write that fails after others") << "tooLarge"
                                                     << "Could not copy zz.html: File too large";
}

void TestDeployFlow::copyWritesAllOrNothing()
{
    QFETCH(QString, failure);
    QFETCH(QString, message);

    // A limit on the size of any file this process writes makes the last, largest one fail.
    constexpr rlim_t sizeLimit = 1'000'000;
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source"));
    const QString destination = dir.filePath(QStringLiteral("dest"));
    // In code-point order the files go aa-new.html, index.html, mm.html, new/deep/page.html,
    // zz.html, so zz.html is written last.
    QVERIFY(writeFile(source, QStringLiteral("aa-new.html"), "new"));
    QVERIFY(writeFile(source, QStringLiteral("index.html"), "new index"));
    QVERIFY(writeFile(source, QStringLiteral("mm.html"), "mm"));
    QVERIFY(writeFile(source, QStringLiteral("new/deep/page.html"), "deep"));
    // In the tooLarge row zz.html is 2,000,000 bytes, twice the limit, so the writes before it
    // succeed and it alone fails.
    QVERIFY(writeFile(source, QStringLiteral("zz.html"),
                      failure == u"tooLarge" ? QByteArray(2 * sizeLimit, 'z') : QByteArray("zz")));
    QVERIFY(writeFile(destination, QStringLiteral("index.html"), "old"));
    QVERIFY(writeFile(destination, QStringLiteral("keep.txt"), "kept"));
    // The destination's state before the copy; each row must end with exactly this.
    const auto before = FolderSnapshot::take(destination);

    std::optional<QString> error;
    if (failure == u"unreadable") {
        const QByteArray unreadable = QFile::encodeName(QDir(source).filePath(QStringLiteral("mm.html")));
        // Mode 0 makes mm.html unreadable for anyone whose file modes bind.
        QCOMPARE(::chmod(unreadable.constData(), 0), 0);
        bool modesBind = false;
        {
            // Drops the capabilities that pass over file modes, so the check binds even when
            // running as root.
            const FileModesBind bind;
            // If the file still opens, modes do not bind this process, the copy is not tried and
            // the case is skipped.
            const int probe = ::open(unreadable.constData(), O_RDONLY);
            modesBind = probe < 0;
            if (modesBind)
                error = copy(source, destination);
            else
                ::close(probe);
        }
        ::chmod(unreadable.constData(), 0644);
        if (!modesBind)
            QSKIP("file modes do not restrict this process");
    } else {
        struct rlimit saved;
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit limited = saved;
        // Lowers only the soft limit; the saved pair is put back after the copy.
        limited.rlim_cur = sizeLimit;
        // Ignoring SIGXFSZ turns a write past the limit into an EFBIG error ("File too large")
        // instead of ending the process.
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        error = copy(source, destination);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &saved), 0);
        std::signal(SIGXFSZ, previous);
    }
    // The message names the failing file and the system's reason.
    QCOMPARE(error, std::optional<QString>(message));
    QCOMPARE(FolderSnapshot::take(destination), before);
}

// The same hostile names the upload road packs, through the copy into the linked folder: each file
// arrives under its own bytes, and nothing from beside the folder or behind a link comes along.
void TestDeployFlow::copyKeepsEveryName_data()
{
    QTest::addColumn<QByteArrayList>("files");
    QTest::addColumn<QByteArrayList>("outside");
    QTest::addColumn<QByteArrayList>("links");
    QTest::addColumn<QByteArrayList>("expected");
    // One row per folder that HostileNames describes, named by its row field.
    for (const HostileNames::Folder &folder : HostileNames::folders())
        QTest::newRow(folder.row) << folder.files << folder.outside << folder.links << folder.expected;
}

void TestDeployFlow::copyKeepsEveryName()
{
    QFETCH(QByteArrayList, files);
    QFETCH(QByteArrayList, outside);
    QFETCH(QByteArrayList, links);
    QFETCH(QByteArrayList, expected);

    HostileNames::TemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source"));
    const QString destination = dir.filePath(QStringLiteral("dest"));
    HostileNames::plant(QFile::encodeName(source), {"", files, outside, links, expected});
    QVERIFY(QDir().mkpath(destination));

    const std::optional<QString> error = copy(source, destination);
    QVERIFY2(!error, qPrintable(error.value_or(QString())));
    const QByteArray into = QFile::encodeName(destination);
    // entriesUnder is compared with a sorted copy of the expected names.
    QByteArrayList sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(HostileNames::entriesUnder(into), sorted);
    // Each file holds its own name as content, so a name that arrived wrong or swapped shows up as
    // a mismatch.
    for (const QByteArray &name : std::as_const(expected))
        QCOMPARE(HostileNames::readNative(into + '/' + name), std::optional<QByteArray>(name));
}

void TestDeployFlow::chooseFolderAsksForADeployFolder()
{
    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    // No folder chosen stands for a cancelled dialog: no flow opens.
    world.harness.chosenFolder = std::nullopt;
    await(state.chooseFolderAndDeploy());
    QVERIFY(!state.deployFlow());
    QCOMPARE(world.harness.folderRequests.size(), 1);
    // The dialog asks for a folder with a Deploy button and names the host from the configuration;
    // the app was activated once.
    QCOMPARE(world.harness.folderRequests.first().acceptLabel, QStringLiteral("Deploy"));
    QCOMPARE(world.harness.folderRequests.first().message,
             QStringLiteral("Choose a folder to deploy to ") + state.config()->host());
    QCOMPARE(world.harness.activations, 1);

    world.harness.chosenFolder = world.newFolder(QStringLiteral("picked"));
    await(state.chooseFolderAndDeploy());
    QVERIFY(state.deployFlow());
    QCOMPARE(state.deployFlow()->siteName(), QStringLiteral("picked"));

    // Without OV_HOST the reloaded configuration's host is orrinvale, as the message check
    // expects.
    qunsetenv("OV_HOST");
    state.reloadConfig();
    await(state.chooseFolderAndDeploy());
    QCOMPARE(world.harness.folderRequests.last().message, QStringLiteral("Choose a folder to deploy to orrinvale"));
}

// Runs the cases with a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestDeployFlow)
// ---- Links the configuration file refuses ----

// The deploy goes live; that the folder could not be recorded is said in its success, and the folder
// stays linked to the site for the session.
void TestDeployFlow::unsavedFolderLinkIsSaid()
{
    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    const QString folder = world.newFolder(QStringLiteral("shop"), {{"index.html", "<p>shop</p>"}});
    // While it lives, writes to the configuration file fail, as the checks below bear out.
    const RefusedConfigWrites refused;
    state.beginDeploy(folder);
    const QSharedPointer<DeployFlow> flow = state.deployFlow();
    state.confirmDeploy();

    QTRY_VERIFY(flow->skillsWritten());
    QCOMPARE(flow->phase().kind, Phase::Kind::success);
    QCOMPARE(world.host.deploys().size(), 1);
    // The note starts with the configuration file's path and ": ", followed by a non-empty reason.
    const QString reason = PlatformClient::configFilePath() + QStringLiteral(": ");
    const QString said = flow->linkNotSaved().value_or(QString());
    QVERIFY2(said.startsWith(reason) && said.size() > reason.size(), qPrintable(said));
    // Not in the file, yet in the session's folder map: the link lasts for the session.
    QVERIFY(
        !AppStateFixture::readConfig().value(QStringLiteral("folders")).toObject().contains(QStringLiteral("shop")));
    QCOMPARE(PlatformClient::folderMap().value(QStringLiteral("shop")), folder);
}

// A site opened through its link and cloned while the file refuses the link still publishes through
// git: the clone is linked for the session, and the user is told the link ends with it.
void TestDeployFlow::unsavedCloneLinkStillPublishesThroughGit()
{
    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    const QString site = QStringLiteral("demo");
    // A site with collaboration enabled, with a repository of its own holding index.html at v1.
    world.host.addSite(site, {{QStringLiteral("collab"), QJsonObject{{QStringLiteral("enabled"), true}}}});
    QVERIFY(await(world.backend.createRepository(site, {{"index.html", "v1"}})));
    const RefusedConfigWrites refused;
    const QString clone = AppState::cloneDestination(site);
    QSignalSpy busy(&state, &AppState::collabBusyChanged);

    state.handleDeepLink(QUrl(PlatformClient::urlScheme() + QStringLiteral("://open?site=") + site));
    // busy changes twice, set and cleared, and the clone is then finished.
    QTRY_VERIFY_WITH_TIMEOUT(busy.count() == 2 && state.collabBusy().isEmpty(), 30000);
    QCOMPARE(readFile(clone, QStringLiteral("index.html")), QByteArray("v1"));
    // The collabError names the clone's folder and the configuration file's path.
    const QString said = state.collabError().value_or(QString());
    QVERIFY2(said.contains(clone) && said.contains(PlatformClient::configFilePath() + QStringLiteral(": ")),
             qPrintable(said));
    QVERIFY(!AppStateFixture::readConfig().value(QStringLiteral("folders")).toObject().contains(site));
    // The clone counts as linked and has a collab state, though its link was never saved.
    QVERIFY(state.isFolderLinked(site));
    QVERIFY(state.collabStates().contains(site));

    // An edit in the clone publishes through git: no upload at the host, v2 in the repository.
    QVERIFY(writeFile(clone, QStringLiteral("index.html"), "v2"));
    state.beginDeploy(clone);
    const QSharedPointer<DeployFlow> flow = state.deployFlow();
    QTRY_VERIFY(flow->fileCount().has_value());
    state.confirmDeploy();
    QTRY_VERIFY_WITH_TIMEOUT(flow->skillsWritten(), 30000);
    QCOMPARE(flow->phase().kind, Phase::Kind::success);
    QVERIFY(world.host.deploys().isEmpty());
    QCOMPARE(world.publishedFile(site, QStringLiteral("index.html")), QByteArray("v2"));
}

#include "tst_deployflow.moc"
