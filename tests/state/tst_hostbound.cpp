// Work bound to the host it began for, across a change to another host with a site of the same name:
// the deploying and busy marks show only under their host and stay until their work ends, a publish
// through a linked folder names its host to its end and says how it ended; and folders an operation
// holds are left alone by the refresh.

#include "tst_collabflow_fixture.h"

#include "FolderHold.h"

#include <QSignalSpy>
#include <QTest>

using namespace CollabFlowFixture;
using Phase = DeployFlow::Phase;

class TestHostBound : public QObject
{
    Q_OBJECT

private:
    // The other host, with a team that also has a site named `site`.
    struct OtherHost
    {
        FakePlatformHost host;

        bool start(const QString &site)
        {
            if (!host.listen())
                return false;
            host.addSite(site);
            return PlatformClient::saveToken(host.token(), PlatformConfig(host.origin())).has_value();
        }
    };

    static void switchTo(AppState &state, const QString &origin)
    {
        qputenv("OV_HOST", origin.toUtf8());
        state.reloadConfig();
    }

    // Waits until the host holds a request (only one path is held at a time here).
    static bool waitForHeld(FakePlatformHost &host)
    {
        return QTest::qWaitFor([&] { return host.heldCount() > 0; }, 30000);
    }

    static FakePlatformHost::Script held()
    {
        FakePlatformHost::Script script;
        script.hold = true;
        return script;
    }

private slots:
    void linkedPublishNamesItsHostToItsEnd_data();
    void linkedPublishNamesItsHostToItsEnd();
    void uploadMarkShowsOnlyUnderItsHost();
    void busyMarksOutliveAHostChange();
    void refreshLeavesAHeldFolderAlone();
    void finishWaitsForAFolderTakenMeanwhile();
    void keepRefusedAfterAHostChange();
};

void TestHostBound::linkedPublishNamesItsHostToItsEnd_data()
{
    QTest::addColumn<bool>("switchHost");
    QTest::addColumn<bool>("closeSheet");
    QTest::addColumn<bool>("refused");

    QTest::newRow("published after a host change, sheet shown") << true << false << false;
    QTest::newRow("refused after a host change, sheet shown") << true << false << true;
    QTest::newRow("refused after a host change, sheet closed") << true << true << true;
    QTest::newRow("published after a host change, sheet closed") << true << true << false;
    QTest::newRow("refused on the same host, sheet closed") << false << true << true;
    QTest::newRow("published on the same host, sheet closed") << false << true << false;
}

void TestHostBound::linkedPublishNamesItsHostToItsEnd()
{
    QFETCH(bool, switchHost);
    QFETCH(bool, closeSheet);
    QFETCH(bool, refused);

    World world;
    QVERIFY(world.start());
    OtherHost other;
    QVERIFY(other.start(QStringLiteral("portfolio")));
    AppState &state = *world.state;
    const QString linked = world.linkedClone(QStringLiteral("portfolio"), {{"index.html", "v1"}});
    QVERIFY(!linked.isEmpty());
    state.setSites({collabSite(QStringLiteral("portfolio"))});
    state.setCollabStates({{QStringLiteral("portfolio"), CollabState::upToDate()}});
    if (refused)
        QVERIFY(world.backend.declinePushes(QStringLiteral("portfolio"), QStringLiteral("pushes are closed today")));
    const QString refs = QStringLiteral("/git/portfolio/info/refs");
    world.host.setScript(refs, held());

    state.beginDeploy(linked);
    const QSharedPointer<DeployFlow> flow = state.deployFlow();
    flow->setSiteName(QStringLiteral("portfolio"));
    QVERIFY(writeFile(linked, QStringLiteral("index.html"), "v2"));
    state.confirmDeploy();
    QVERIFY(flow->isDeploying());
    // Its host is fixed when it is confirmed.
    QCOMPARE(flow->destination(), std::optional(world.config()));
    QVERIFY(waitForHeld(world.host));
    QVERIFY(state.isSiteDeploying(QStringLiteral("portfolio")));

    if (closeSheet)
        state.cancelDeploy();
    if (switchHost)
        switchTo(state, other.host.origin());
    state.setSites({collabSite(QStringLiteral("portfolio"))});
    // Under the other host, its site of the same name is not deploying; under its own, it is, also
    // once the sheet is closed.
    QCOMPARE(state.isSiteDeploying(QStringLiteral("portfolio")), !switchHost);
    QCOMPARE(state.isDeployingHere(), !switchHost);
    QCOMPARE(state.isFolderInUse(QStringLiteral("portfolio")), !switchHost);
    QVERIFY(!state.deployingSiteName().has_value() || !switchHost);
    QVERIFY(flow->isDeploying());
    QCOMPARE(flow->destination(), std::optional(world.config()));

    world.host.clearScript(refs);
    world.host.release(refs);
    QTRY_VERIFY_WITH_TIMEOUT(!flow->isDeploying(), 60000);
    QVERIFY(!state.isSiteDeploying(QStringLiteral("portfolio")));
    QVERIFY(!state.isDeployingHere());
    QCOMPARE(flow->destination(), std::optional(world.config()));
    QCOMPARE(state.deployFlow(), closeSheet ? QSharedPointer<DeployFlow>() : flow);

    if (!refused) {
        QCOMPARE(flow->phase().kind, Phase::Kind::success);
        QCOMPARE(world.publishedFile(QStringLiteral("portfolio"), QStringLiteral("index.html")), QByteArray("v2"));
        QCOMPARE(state.collabError(), std::nullopt);
        return;
    }
    QCOMPARE(flow->phase().kind, Phase::Kind::failure);
    QVERIFY2(flow->phase().message.contains(QStringLiteral("pushes are closed today")),
             qPrintable(flow->phase().message));
    if (!closeSheet) {
        // The sheet says it; no alert says it again.
        QCOMPARE(state.collabError(), std::nullopt);
        return;
    }
    // Closed with Esc or Cancel: an alert says it, naming the site and its host.
    QVERIFY(state.collabError().has_value());
    QVERIFY2(state.collabError()->startsWith(QStringLiteral("Publishing portfolio to ") + world.config().host() +
                                             QStringLiteral(" failed: ")),
             qPrintable(*state.collabError()));
    QVERIFY(state.collabError()->contains(QStringLiteral("pushes are closed today")));
}

void TestHostBound::uploadMarkShowsOnlyUnderItsHost()
{
    World world;
    QVERIFY(world.start());
    OtherHost other;
    QVERIFY(other.start(QStringLiteral("portfolio")));
    AppState &state = *world.state;
    const QString origin = world.host.origin();
    FakePlatformHost::Script refusal = held();
    refusal.status = 504;
    refusal.body = QByteArray(R"({"error":"The request timed out."})");
    world.host.setScript(QStringLiteral("/api/deploy"), refusal);

    state.beginDeploy(world.newFolder(QStringLiteral("portfolio"), {{"index.html", "<p>hi</p>"}}));
    const QSharedPointer<DeployFlow> flow = state.deployFlow();
    QSignalSpy name(&state, &AppState::deployingSiteNameChanged);
    state.confirmDeploy();
    QVERIFY(waitForHeld(world.host));
    QCOMPARE(state.deployingSiteName(), std::optional(QStringLiteral("portfolio")));

    name.clear();
    switchTo(state, other.host.origin());
    // The rows and the tray learn it from the signals they follow.
    QVERIFY(name.count() >= 1);
    QVERIFY(state.isDeploying());
    QCOMPARE(state.deployingSiteName(), std::nullopt);
    QVERIFY(!state.isSiteDeploying(QStringLiteral("portfolio")));
    QVERIFY(!state.isDeployingHere());

    // Back on its host, it shows again while it runs.
    switchTo(state, origin);
    QCOMPARE(state.deployingSiteName(), std::optional(QStringLiteral("portfolio")));
    switchTo(state, other.host.origin());

    world.host.release(QStringLiteral("/api/deploy"));
    QTRY_VERIFY_WITH_TIMEOUT(!flow->isDeploying(), 30000);
    QCOMPARE(flow->phase().kind, Phase::Kind::failure);
    QCOMPARE(flow->destination(), std::optional(world.config()));
    QCOMPARE(state.deployFlow(), flow);
}

void TestHostBound::busyMarksOutliveAHostChange()
{
    World world;
    QVERIFY(world.start());
    OtherHost other;
    QVERIFY(other.start(QStringLiteral("blog")));
    AppState &state = *world.state;
    const QString origin = world.host.origin();
    const QString blog = world.linkedClone(QStringLiteral("blog"), {{"index.html", "v1"}});
    QVERIFY(!blog.isEmpty());
    QVERIFY(await(world.backend.pushAsTeammate(QStringLiteral("blog"), {{"index.html", "theirs"}})));
    state.setSites({collabSite(QStringLiteral("blog"))});
    const QString refs = QStringLiteral("/git/blog/info/refs");
    world.host.setScript(refs, held());

    state.updateFolder(QStringLiteral("blog"));
    QVERIFY(state.collabBusy().contains(QStringLiteral("blog")));
    QVERIFY(waitForHeld(world.host));
    // The update holds the folder meanwhile.
    QVERIFY(FolderHolds::instance().isHeld(blog));

    // Another host: its list does not show the mark, nor the held folder that work of the first began.
    switchTo(state, other.host.origin());
    QVERIFY(state.collabBusy().isEmpty());
    QVERIFY(!state.isFolderInUse(QStringLiteral("blog")));
    // Back: the git work still runs, and its mark is shown again.
    switchTo(state, origin);
    QCOMPARE(state.collabBusy(), QSet<QString>{QStringLiteral("blog")});
    QVERIFY(state.isFolderInUse(QStringLiteral("blog")));
    switchTo(state, other.host.origin());

    world.host.clearScript(refs);
    world.host.release(refs);
    // It ends under the other host: its mark goes with it and never reaches the list shown.
    QSignalSpy busy(&state, &AppState::folderUseChanged);
    QTRY_VERIFY_WITH_TIMEOUT(busy.count() >= 1 && !state.isFolderInUse(QStringLiteral("blog")), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(QDir(blog).filePath(QStringLiteral("index.html"))) &&
                                 readFile(blog, QStringLiteral("index.html")) == "theirs",
                             30000);
    QVERIFY(state.collabBusy().isEmpty());
    switchTo(state, origin);
    QTRY_VERIFY_WITH_TIMEOUT(state.collabBusy().isEmpty(), 30000);
}

void TestHostBound::refreshLeavesAHeldFolderAlone()
{
    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    const QString blog = world.linkedClone(QStringLiteral("blog"), {{"index.html", "v1"}});
    QVERIFY(!blog.isEmpty());
    QVERIFY(await(world.backend.pushAsTeammate(QStringLiteral("blog"), {{"index.html", "theirs"}})));
    QVERIFY(writeFile(blog, QStringLiteral("index.html"), "mine"));
    QCOMPARE(await(CollabEngine::update(blog, world.config(), me())).kind, CollabEngine::SyncOutcome::Kind::conflicted);
    QVERIFY(writeFile(blog, QStringLiteral("index.html"), "both"));
    QCOMPARE(git(blog, {QStringLiteral("add"), QStringLiteral("index.html")}).code, 0);
    state.setSites({collabSite(QStringLiteral("blog"))});
    const CollabState seen = CollabState::needsAttention(QStringLiteral("as last seen"));
    state.setCollabStates({{QStringLiteral("blog"), seen}});

    std::optional<FolderHold> hold = FolderHold::take(blog);
    QVERIFY(hold.has_value());
    QVERIFY(state.isFolderInUse(QStringLiteral("blog")));
    await(state.refreshCollabStates());
    // Nothing was worked out or started in it: the state stays as it was, no finish waits.
    QCOMPARE(state.collabStates().value(QStringLiteral("blog")), seen);
    QCOMPARE(world.harness.sleeper->pendingCount(), 0);
    QVERIFY(state.collabBusy().isEmpty());

    hold.reset();
    QVERIFY(!state.isFolderInUse(QStringLiteral("blog")));
    await(state.refreshCollabStates());
    QCOMPARE(state.collabStates().value(QStringLiteral("blog")), CollabState::resolved());
    QCOMPARE(world.harness.sleeper->pendingCount(), 1);
    world.harness.sleeper->advance();
    QTRY_VERIFY_WITH_TIMEOUT(state.collabBusy().isEmpty(), 30000);
    QCOMPARE(world.publishedFile(QStringLiteral("blog"), QStringLiteral("index.html")), QByteArray("both"));
}

void TestHostBound::finishWaitsForAFolderTakenMeanwhile()
{
    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    const QString blog = world.linkedClone(QStringLiteral("blog"), {{"index.html", "v1"}});
    QVERIFY(!blog.isEmpty());
    QVERIFY(await(world.backend.pushAsTeammate(QStringLiteral("blog"), {{"index.html", "theirs"}})));
    QVERIFY(writeFile(blog, QStringLiteral("index.html"), "mine"));
    QCOMPARE(await(CollabEngine::update(blog, world.config(), me())).kind, CollabEngine::SyncOutcome::Kind::conflicted);
    QVERIFY(writeFile(blog, QStringLiteral("index.html"), "both"));
    QCOMPARE(git(blog, {QStringLiteral("add"), QStringLiteral("index.html")}).code, 0);
    state.setSites({collabSite(QStringLiteral("blog"))});
    const QString headBefore = await(world.backend.head(QStringLiteral("blog")));

    await(state.refreshCollabStates());
    QCOMPARE(world.harness.sleeper->pendingCount(), 1);
    // During the pause before the commit, another operation takes the folder.
    std::optional<FolderHold> hold = FolderHold::take(blog);
    QVERIFY(hold.has_value());
    world.harness.sleeper->advance();
    QTRY_VERIFY_WITH_TIMEOUT(state.collabBusy().isEmpty(), 30000);
    QCOMPARE(await(world.backend.head(QStringLiteral("blog"))), headBefore);
    QVERIFY(QFileInfo::exists(QDir(blog).filePath(QStringLiteral(".git/MERGE_HEAD"))));
    QCOMPARE(state.collabError(), std::nullopt);
}

// "Keep mine" begun on one host, its publish refused after a change to another: the failure is said
// there, naming the keep's host, and back on that host the kept version shows as not published.
void TestHostBound::keepRefusedAfterAHostChange()
{
    World world;
    QVERIFY(world.start());
    OtherHost other;
    QVERIFY(other.start(QStringLiteral("blog")));
    AppState &state = *world.state;
    const QString origin = world.host.origin();
    const QString blog = world.linkedClone(QStringLiteral("blog"), {{"index.html", "v1"}});
    QVERIFY(!blog.isEmpty());
    QVERIFY(await(world.backend.pushAsTeammate(QStringLiteral("blog"), {{"index.html", "theirs"}})));
    QVERIFY(writeFile(blog, QStringLiteral("index.html"), "mine"));
    QCOMPARE(await(CollabEngine::update(blog, world.config(), me())).kind, CollabEngine::SyncOutcome::Kind::conflicted);
    state.setSites({collabSite(QStringLiteral("blog"))});
    QVERIFY(world.backend.declinePushes(QStringLiteral("blog"), QStringLiteral("pushes are closed today")));
    const QString refs = QStringLiteral("/git/blog/info/refs");
    world.host.setScript(refs, held());

    std::optional<bool> kept;
    QCoro::Task<> keeping = [](AppState *s, std::optional<bool> *result) -> QCoro::Task<> {
        *result = co_await s->resolveConflictTaking(true, QStringLiteral("blog"));
    }(&state, &kept);
    QVERIFY(waitForHeld(world.host));
    switchTo(state, other.host.origin());
    world.host.clearScript(refs);
    world.host.release(refs);
    await(std::move(keeping));
    QCOMPARE(kept, std::optional<bool>(false));

    // Said under the host shown, naming the keep's own.
    QVERIFY(state.collabError().has_value());
    QVERIFY2(state.collabError()->startsWith(QStringLiteral("Publishing blog to ") + world.config().host() +
                                             QStringLiteral(" failed: ")),
             qPrintable(*state.collabError()));
    QVERIFY(state.collabError()->contains(QStringLiteral("pushes are closed today")));
    // The other host's site of the same name knows nothing of it.
    QVERIFY(state.unpublishedKeeps().isEmpty());
    state.setSites({collabSite(QStringLiteral("blog"))});
    QVERIFY(!state.isKeepUnpublished(QStringLiteral("blog")));

    // Back on the keep's host, the row shows that the kept version is not live.
    switchTo(state, origin);
    QCOMPARE(state.unpublishedKeeps(), (AppState::KeptSides{{QStringLiteral("blog"), true}}));
    state.setSites({collabSite(QStringLiteral("blog"))});
    await(state.refreshCollabStates());
    QCOMPARE(state.collabStates().value(QStringLiteral("blog")), CollabState::upToDate());
    QVERIFY(state.isKeepUnpublished(QStringLiteral("blog")));
    QCOMPARE(readFile(blog, QStringLiteral("index.html")), QByteArray("mine"));
}

QTEST_MAIN(TestHostBound)
#include "tst_hostbound.moc"
