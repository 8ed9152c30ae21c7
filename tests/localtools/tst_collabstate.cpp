#include "tst_collabflow_fixture.h"

#include "AppInfo.h"
#include "Desktop.h"
#include "FolderHold.h"
#include "GitRunLog.h"

#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace CollabFlowFixture;
using DeepLink = AppState::DeepLink;

Q_DECLARE_METATYPE(AppState::DeepLink)

class TestCollabState : public QObject
{
    Q_OBJECT

private:
    static const std::optional<QUrl> &pendingLink(AppState &state) { return state.pendingDeepLink(); }
    static bool toolsConfirmed(AppState &state) { return state.gitToolsConfirmed(); }

    // A merge of a teammate's change into the linked folder, stopped on a conflict in index.html.
    static bool conflictedMerge(World &world, const QString &site, const QString &folder)
    {
        if (!await(world.backend.pushAsTeammate(site, {{"index.html", "theirs"}})))
            return false;
        if (!writeFile(folder, QStringLiteral("index.html"), "mine"))
            return false;
        const auto outcome = await(CollabEngine::update(folder, world.config(), me()));
        return outcome.kind == CollabEngine::SyncOutcome::Kind::conflicted;
    }

    // A hook of the folder's that refuses every merge commit, whoever makes it.
    static bool refuseMergeCommits(const QString &folder)
    {
        const QString hook = QDir(folder).filePath(QStringLiteral(".git/hooks/commit-msg"));
        return writeFile(folder, QStringLiteral(".git/hooks/commit-msg"),
                         "#!/bin/sh\nif [ -e .git/MERGE_HEAD ]; then echo 'merge commits are refused here' >&2; "
                         "exit 1; fi\n") &&
               QFile::setPermissions(hook, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    static bool mergeInProgress(const QString &folder)
    {
        return QFileInfo::exists(QDir(folder).filePath(QStringLiteral(".git/MERGE_HEAD")));
    }

    // Settles the conflict by hand: the merge is still in progress, nothing is left unresolved.
    static bool resolveByHand(const QString &folder)
    {
        return writeFile(folder, QStringLiteral("index.html"), "both") &&
               git(folder, {QStringLiteral("add"), QStringLiteral("index.html")}).code == 0;
    }

private slots:
    void init();
    void cleanup();

    void deepLinkTable_data();
    void deepLinkTable();
    void hostMismatchIsReported();
    void linksWaitForTheTools();
    void cloneOutcomes_data();
    void cloneOutcomes();

    void refreshLatchesTheTools();
    void refreshQualifiesSites();
    void refreshEndsWhenTheHostChanges();
    void finishResolvedMerges();
    void finishStopsWhenUnresolvedAgain();
    void finishMeetingAnotherConflict();

    void setCollab_data();
    void setCollab();
    void linkFolder();
    void updateAndResolve();
    void keepWhosePublishFails_data();
    void keepWhosePublishFails();
    void mergeStoppedWithoutAConflict_data();
    void mergeStoppedWithoutAConflict();
    void stuckMergeIsSaidOnce_data();
    void stuckMergeIsSaidOnce();
    void secondPressIsNotASecondRun_data();
    void secondPressIsNotASecondRun();
    void folderLinkedAndRevealed();
    void linkWhileAnUpdateRunsIsSaid();
    void keepWhereGitIsAFile_data();
    void keepWhereGitIsAFile();
    void folderHeldByAnotherProcess();
};

void TestCollabState::init()
{
    AppInfo::clearOverrideForTesting();
}

void TestCollabState::cleanup()
{
    AppInfo::clearOverrideForTesting();
}

// ---- Links ----

void TestCollabState::deepLinkTable_data()
{
    const QString origin = QStringLiteral("https://platform.example");
    QTest::addColumn<QString>("link");
    QTest::addColumn<std::optional<QString>>("originText");
    QTest::addColumn<DeepLink>("expected");

    const auto row = [&](const char *name, const QString &link, std::optional<QString> originText, DeepLink expected) {
        QTest::newRow(name) << link << originText << expected;
    };
    row("open in host", "orrinvale://open?site=blog", origin, DeepLink::open("blog"));
    row("open as path", "orrinvale:open?site=blog", origin, DeepLink::open("blog"));
    row("open as path with slashes", "orrinvale:///open/?site=blog", origin, DeepLink::open("blog"));
    row("other scheme", "https://open?site=blog", origin, DeepLink::ignore());
    row("no scheme", "open?site=blog", origin, DeepLink::ignore());
    row("other action", "orrinvale://close?site=blog", origin, DeepLink::ignore());
    row("no action", "orrinvale:?site=blog", origin, DeepLink::ignore());
    row("no query", "orrinvale://open", origin, DeepLink::ignore());
    row("no site item", "orrinvale://open?name=blog", origin, DeepLink::ignore());
    row("empty site", "orrinvale://open?site=", origin, DeepLink::ignore());
    row("upper-case site", "orrinvale://open?site=A", origin, DeepLink::ignore());
    row("leading hyphen", "orrinvale://open?site=-a", origin, DeepLink::ignore());
    row("slash in site", "orrinvale://open?site=a%2Fb", origin, DeepLink::ignore());
    row("dot-dot site", "orrinvale://open?site=..", origin, DeepLink::ignore());
    row("reserved site", "orrinvale://open?site=api", origin, DeepLink::ignore());
    row("63 characters", "orrinvale://open?site=" + QString(63, u'a'), origin, DeepLink::open(QString(63, u'a')));
    row("64 characters", "orrinvale://open?site=" + QString(64, u'a'), origin, DeepLink::ignore());
    row("first site counts", "orrinvale://open?site=blog&site=shop", origin, DeepLink::open("blog"));
    row("first site empty", "orrinvale://open?site=&site=shop", origin, DeepLink::ignore());
    row("percent-encoded", "orrinvale://open?site=my%2Dsite", origin, DeepLink::open("my-site"));
    row("host equal", "orrinvale://open?site=blog&host=https%3A%2F%2Fplatform.example", origin, DeepLink::open("blog"));
    row("host without scheme", "orrinvale://open?site=blog&host=platform.example", origin,
        DeepLink::hostMismatch("platform.example"));
    row("other host", "orrinvale://open?site=blog&host=https://example.com", origin,
        DeepLink::hostMismatch("https://example.com"));
    row("host with other case", "orrinvale://open?site=blog&host=https://PLATFORM.example", origin,
        DeepLink::hostMismatch("https://PLATFORM.example"));
    row("empty host", "orrinvale://open?site=blog&host=", origin, DeepLink::open("blog"));
    row("host without configuration", "orrinvale://open?site=blog&host=https://example.com", std::nullopt,
        DeepLink::open("blog"));
    row("invalid site before host", "orrinvale://open?site=A&host=https://example.com", origin, DeepLink::ignore());
}

void TestCollabState::deepLinkTable()
{
    QFETCH(QString, link);
    QFETCH(std::optional<QString>, originText);
    QFETCH(DeepLink, expected);

    const DeepLink parsed = AppState::parseDeepLink(QUrl(link), QStringLiteral("orrinvale"), originText);
    QCOMPARE(int(parsed.kind), int(expected.kind));
    QCOMPARE(parsed.value, expected.value);
}

void TestCollabState::hostMismatchIsReported()
{
    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    state.handleDeepLink(QUrl(QStringLiteral("orrinvale://open?site=blog&host=example.com")));
    QCOMPARE(state.collabError(),
             std::optional<QString>(QStringLiteral("This link is for example.com, but the app is connected to ") +
                                    state.config()->host() + QStringLiteral(".")));
    QVERIFY(!pendingLink(state).has_value());
    QVERIFY(!state.collabBusy().contains(QStringLiteral("blog")));

    // Only directories are ever handed to the file manager.
    QVERIFY(!Desktop::revealInFileManager(QString()));
    QVERIFY(!Desktop::revealInFileManager(world.work.filePath(QStringLiteral("missing"))));
    QVERIFY(writeFile(world.work.path(), QStringLiteral("run.desktop"), "[Desktop Entry]\n"));
    QVERIFY(!Desktop::revealInFileManager(world.work.filePath(QStringLiteral("run.desktop"))));

    // A scheme named by the app information replaces the default one.
    AppInfo::setOverrideForTesting(QJsonObject{
        {QStringLiteral("CFBundleURLTypes"),
         QJsonArray{QJsonObject{{QStringLiteral("CFBundleURLSchemes"), QJsonArray{QStringLiteral("ovdev")}}}}}});
    state.setCollabError(std::nullopt);
    state.handleDeepLink(QUrl(QStringLiteral("orrinvale://open?site=blog&host=example.com")));
    QVERIFY(!state.collabError().has_value());
    state.handleDeepLink(QUrl(QStringLiteral("ovdev://open?site=blog&host=example.com")));
    QVERIFY(state.collabError().has_value());

    // Without a configuration the host item plays no part, and the clone then does nothing.
    qunsetenv("OV_HOST");
    state.reloadConfig();
    state.setCollabError(std::nullopt);
    state.handleDeepLink(QUrl(QStringLiteral("ovdev://open?site=blog&host=example.com")));
    QVERIFY(!state.collabError().has_value());
    QVERIFY(!pendingLink(state).has_value());
    QTest::qWait(50);
    QVERIFY(state.collabBusy().isEmpty());
    QVERIFY(!QFileInfo::exists(AppState::cloneDestination(QStringLiteral("blog"))));
}

void TestCollabState::linksWaitForTheTools()
{
    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    QVERIFY(await(world.backend.createRepository(QStringLiteral("shop"), {{"index.html", "shop"}})));

    Git::setExecutableForTesting(world.work.filePath(QStringLiteral("no-git")));
    const QUrl first(QStringLiteral("orrinvale://open?site=blog"));
    const QUrl second(QStringLiteral("orrinvale://open?site=shop"));
    state.handleDeepLink(first);
    QVERIFY(state.showGitInstallSheet());
    QCOMPARE(pendingLink(state), std::optional<QUrl>(first));
    state.handleDeepLink(second);
    QCOMPARE(pendingLink(state), std::optional<QUrl>(second));
    QVERIFY(state.collabBusy().isEmpty());

    // Still missing: the link keeps waiting.
    state.recheckGitTools();
    QCOMPARE(pendingLink(state), std::optional<QUrl>(second));

    Git::setExecutableForTesting(QString());
    state.recheckGitTools();
    QVERIFY(!pendingLink(state).has_value());
    QVERIFY(!state.showGitInstallSheet());
    const QString shop = AppState::cloneDestination(QStringLiteral("shop"));
    QTRY_COMPARE_WITH_TIMEOUT(PlatformClient::folderMap().value(QStringLiteral("shop")), shop, 30000);
    QTRY_VERIFY(state.collabBusy().isEmpty());
    QVERIFY(!QFileInfo::exists(AppState::cloneDestination(QStringLiteral("blog"))));
    QCOMPARE(readFile(shop, QStringLiteral("index.html")), QByteArray("shop"));
}

void TestCollabState::cloneOutcomes_data()
{
    QTest::addColumn<QString>("setup"); // fresh, cloned, notEmpty, missingRepo, remapped
    QTest::newRow("fresh clone") << "fresh";
    QTest::newRow("fresh clone replaces an older folder") << "remapped";
    QTest::newRow("already cloned") << "cloned";
    QTest::newRow("destination in the way") << "notEmpty";
    QTest::newRow("no such repository") << "missingRepo";
}

void TestCollabState::cloneOutcomes()
{
    QFETCH(QString, setup);

    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    if (setup != u"missingRepo")
        QVERIFY(await(world.backend.createRepository(QStringLiteral("blog"), {{"index.html", "blog"}})));
    const QString destination = AppState::cloneDestination(QStringLiteral("blog"));
    QCOMPARE(destination, QDir::homePath() + QStringLiteral("/Orrinvale/blog"));
    const QString older = world.newFolder(QStringLiteral("older"));
    if (setup == u"remapped" || setup == u"notEmpty")
        PlatformClient::saveFolder(QStringLiteral("blog"), older);
    if (setup == u"cloned") {
        QVERIFY(!await(CollabEngine::clone(QStringLiteral("blog"), destination, world.config())).has_value());
        world.backend.clearRequests();
    }
    if (setup == u"notEmpty")
        QVERIFY(writeFile(destination, QStringLiteral("notes.txt"), "mine"));
    QSignalSpy busy(&state, &AppState::collabBusyChanged);
    world.host.clearRequests();

    state.handleDeepLink(QUrl(QStringLiteral("orrinvale://open?site=blog")));
    QVERIFY(toolsConfirmed(state));

    if (setup == u"notEmpty" || setup == u"missingRepo") {
        QTRY_VERIFY_WITH_TIMEOUT(state.collabError().has_value(), 30000);
        QVERIFY2(state.collabError()->startsWith(QStringLiteral("Could not open blog for editing: ")),
                 qPrintable(*state.collabError()));
        QVERIFY(state.collabError()->size() > QStringLiteral("Could not open blog for editing: ").size());
        QTRY_VERIFY(state.collabBusy().isEmpty());
        QCOMPARE(busy.count(), 2);
        QCOMPARE(PlatformClient::folderMap().value(QStringLiteral("blog")), setup == u"notEmpty" ? older : QString());
        QVERIFY(world.revealed->isEmpty());
        QVERIFY(world.scaffolds->isEmpty());
        QVERIFY(!AppStateFixture::paths(world.host.requests()).contains(QStringLiteral("GET /api/sites")));
        if (setup == u"notEmpty")
            QCOMPARE(readFile(destination, QStringLiteral("notes.txt")), QByteArray("mine"));
        return;
    }

    if (setup == u"cloned") {
        // Recorded, revealed and computed again once it is known whole; nothing cloned, nothing
        // marked busy.
        QTRY_COMPARE_WITH_TIMEOUT(PlatformClient::folderMap().value(QStringLiteral("blog")), destination, 30000);
        QCOMPARE(*world.revealed, QStringList{destination});
        QTest::qWait(100);
        QCOMPARE(busy.count(), 0);
        QVERIFY(world.scaffolds->isEmpty());
        QVERIFY(world.backend.requests().isEmpty());
        return;
    }

    QTRY_VERIFY_WITH_TIMEOUT(state.collabBusy().isEmpty() && busy.count() == 2, 30000);
    QCOMPARE(PlatformClient::folderMap().value(QStringLiteral("blog")), destination);
    QCOMPARE(readFile(destination, QStringLiteral("index.html")), QByteArray("blog"));
    QCOMPARE(world.scaffolds->size(), 1);
    QCOMPARE(world.scaffolds->first().folder, destination);
    QCOMPARE(world.scaffolds->first().folderMap.value(QStringLiteral("blog")), destination);
    QCOMPARE(*world.revealed, QStringList{destination});
    QVERIFY(AppStateFixture::paths(world.host.requests()).contains(QStringLiteral("GET /api/sites")));
    QVERIFY(!state.collabError().has_value());
    // The clone went to the connected host's repository.
    QVERIFY(!world.backend.requests().isEmpty());
}

// ---- States ----

void TestCollabState::refreshLatchesTheTools()
{
    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    const QString linked = world.linkedClone(QStringLiteral("blog"), {{"index.html", "v1"}});
    QVERIFY(!linked.isEmpty());
    state.setSites({collabSite(QStringLiteral("blog"))});
    const AppState::CollabStates before{{QStringLiteral("old"), CollabState::updatesAvailable()}};
    state.setCollabStates(before);

    Git::setExecutableForTesting(world.work.filePath(QStringLiteral("no-git")));
    await(state.refreshCollabStates());
    QCOMPARE(state.collabStates(), before);
    QVERIFY(!state.showGitInstallSheet());
    QVERIFY(!toolsConfirmed(state));

    // Checked again next time; found once, never again.
    Git::setExecutableForTesting(QString());
    await(state.refreshCollabStates());
    QVERIFY(toolsConfirmed(state));
    QCOMPARE(state.collabStates(), (AppState::CollabStates{{QStringLiteral("blog"), CollabState::upToDate()}}));
    Git::setExecutableForTesting(world.work.filePath(QStringLiteral("no-git")));
    await(state.refreshCollabStates());
    QVERIFY(state.collabStates().isEmpty()); // the engine's git is gone, but the check is not run again
    QVERIFY(!state.showGitInstallSheet());

    // Without a configuration the states stay as they are. (Losing the host forgets them, so they are
    // set after it.)
    Git::setExecutableForTesting(QString());
    qunsetenv("OV_HOST");
    state.reloadConfig();
    state.setCollabStates(before);
    await(state.refreshCollabStates());
    QCOMPARE(state.collabStates(), before);
}

// A recomputation still running when the user moves to another host writes nothing afterwards: the
// new host's views show none of the old host's states.
void TestCollabState::refreshEndsWhenTheHostChanges()
{
    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    const QString linked = world.linkedClone(QStringLiteral("blog"), {{"index.html", "v1"}});
    QVERIFY(!linked.isEmpty());
    state.setSites({collabSite(QStringLiteral("blog"))});
    await(state.refreshCollabStates());
    QCOMPARE(state.collabStates().size(), 1);

    state.setSites({collabSite(QStringLiteral("blog"))});
    QCoro::Task<> running = state.refreshCollabStates();
    state.setHost(QStringLiteral("http://127.0.0.2:9"));
    QVERIFY(state.collabStates().isEmpty());
    await(std::move(running));
    QVERIFY(state.collabStates().isEmpty());
}

void TestCollabState::refreshQualifiesSites()
{
    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    const QString blog = world.linkedClone(QStringLiteral("blog"), {{"index.html", "blog"}});
    const QString shop = world.linkedClone(QStringLiteral("shop"), {{"index.html", "shop"}});
    const QString docs = world.linkedClone(QStringLiteral("docs"), {{"index.html", "docs"}});
    QVERIFY(!blog.isEmpty() && !shop.isEmpty() && !docs.isEmpty());
    // "plain" is recorded but no checkout; "off" has collaboration switched off; "nomap" has no folder.
    PlatformClient::saveFolder(QStringLiteral("plain"), world.newFolder(QStringLiteral("plain")));
    state.setSites({collabSite(QStringLiteral("blog")), collabSite(QStringLiteral("docs"), false),
                    collabSite(QStringLiteral("plain")), collabSite(QStringLiteral("nomap")),
                    AppStateFixture::site(QStringLiteral("shop"))});
    state.setCollabStates(
        {{QStringLiteral("docs"), CollabState::upToDate()}, {QStringLiteral("gone"), CollabState::upToDate()}});
    QSignalSpy spy(&state, &AppState::collabStatesChanged);

    {
        GitRunLog log;
        await(state.refreshCollabStates());
        QCOMPARE(state.collabStates(), (AppState::CollabStates{{QStringLiteral("blog"), CollabState::upToDate()}}));
        QCOMPARE(spy.count(), 1);
        // Only the qualifying folders were looked at, one after the other.
        QStringList folders;
        for (const GitRunLog::Run &run : log.runs()) {
            if (run.command().value(0) == u"--version")
                continue; // the tools check
            if (folders.isEmpty() || folders.last() != run.workingDirectory) {
                QVERIFY2(!folders.contains(run.workingDirectory), qPrintable(run.workingDirectory));
                folders.append(run.workingDirectory);
            }
        }
        const QString plainFolder = QFileInfo(world.work.filePath(QStringLiteral("plain"))).canonicalFilePath();
        QVERIFY(folders.contains(QFileInfo(blog).canonicalFilePath()));
        for (const QString &folder : folders)
            QVERIFY2(folder == QFileInfo(blog).canonicalFilePath() || folder == plainFolder, qPrintable(folder));
    }

    // Switched on for docs: it gets its entry at the next computation.
    state.setSites({collabSite(QStringLiteral("blog")), collabSite(QStringLiteral("docs"))});
    await(state.refreshCollabStates());
    QCOMPARE(state.collabStates(), (AppState::CollabStates{{QStringLiteral("blog"), CollabState::upToDate()},
                                                           {QStringLiteral("docs"), CollabState::upToDate()}}));
    QCOMPARE(spy.count(), 2);
    // The same outcome again: the map is equal, nobody is told.
    await(state.refreshCollabStates());
    QCOMPARE(spy.count(), 2);
}

void TestCollabState::finishResolvedMerges()
{
    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    const QString blog = world.linkedClone(QStringLiteral("blog"), {{"index.html", "v1"}});
    const QString shop = world.linkedClone(QStringLiteral("shop"), {{"index.html", "v1"}});
    QVERIFY(!blog.isEmpty() && !shop.isEmpty());
    QVERIFY(conflictedMerge(world, QStringLiteral("blog"), blog));
    QVERIFY(conflictedMerge(world, QStringLiteral("shop"), shop));
    QVERIFY(resolveByHand(blog));
    QVERIFY(resolveByHand(shop));
    // The host knows both as edited together, so the refreshes keep them in the list.
    for (const char *name : {"blog", "shop", "docs"})
        world.host.addSite(QString::fromLatin1(name),
                           {{QStringLiteral("collab"), QJsonObject{{QStringLiteral("enabled"), true}}}});
    state.setSites({collabSite(QStringLiteral("blog")), collabSite(QStringLiteral("shop"))});
    // Another collaboration action holds the shop.
    state.insertCollabBusy(QStringLiteral("shop"));

    await(state.refreshCollabStates());
    QCOMPARE(state.collabStates().value(QStringLiteral("blog")), CollabState::resolved());
    QCOMPARE(state.collabStates().value(QStringLiteral("shop")), CollabState::resolved());
    QVERIFY(state.collabBusy().contains(QStringLiteral("blog")));
    QCOMPARE(world.harness.sleeper->pendingCount(), 1);
    QCOMPARE(world.harness.sleeper->requested, QList<std::chrono::milliseconds>{std::chrono::milliseconds(1500)});

    world.harness.sleeper->advance();
    QTRY_VERIFY_WITH_TIMEOUT(!state.collabBusy().contains(QStringLiteral("blog")), 30000);
    QVERIFY(!state.collabError().has_value());
    QCOMPARE(world.publishedFile(QStringLiteral("blog"), QStringLiteral("index.html")), QByteArray("both"));
    // The refresh after it computed the states afresh.
    QTRY_VERIFY(state.collabStates().contains(QStringLiteral("blog")));
    QCOMPARE(state.collabStates().value(QStringLiteral("blog")), CollabState::upToDate());
    QCOMPARE(state.collabStates().value(QStringLiteral("shop")), CollabState::resolved());
    QCOMPARE(world.harness.sleeper->pendingCount(), 0);

    // Once the shop's action has ended, a later computation finishes it too.
    state.removeCollabBusy(QStringLiteral("shop"));
    await(state.refreshCollabStates());
    QCOMPARE(world.harness.sleeper->pendingCount(), 1);
    world.harness.sleeper->advance();
    QTRY_VERIFY_WITH_TIMEOUT(state.collabBusy().isEmpty(), 30000);
    QCOMPARE(world.publishedFile(QStringLiteral("shop"), QStringLiteral("index.html")), QByteArray("both"));

    // A commit that fails is reported and refreshed; the merge then shows as stuck with git's reason and
    // is not tried again until something in its folder changes.
    const QString docs = world.linkedClone(QStringLiteral("docs"), {{"index.html", "v1"}});
    QVERIFY(conflictedMerge(world, QStringLiteral("docs"), docs));
    QVERIFY(resolveByHand(docs));
    state.setSites({collabSite(QStringLiteral("docs"))});
    await(state.refreshCollabStates());
    QCOMPARE(state.collabStates().value(QStringLiteral("docs")), CollabState::resolved());
    {
        GitRunLog log;
        log.scriptCommand(QStringLiteral("commit"), {}, "fatal: unable to write the commit\n", 128);
        world.host.clearRequests();
        world.harness.sleeper->advance();
        QTRY_VERIFY_WITH_TIMEOUT(!state.collabBusy().contains(QStringLiteral("docs")), 30000);
        QVERIFY(state.collabError().has_value());
        QVERIFY2(state.collabError()->contains(QStringLiteral("unable to write the commit")),
                 qPrintable(*state.collabError()));
        QVERIFY(AppStateFixture::paths(world.host.requests()).contains(QStringLiteral("GET /api/sites")));
        QVERIFY(QFileInfo::exists(QDir(docs).filePath(QStringLiteral(".git/MERGE_HEAD"))));
    }
    await(state.refreshCollabStates());
    QCOMPARE(state.collabStates().value(QStringLiteral("docs")).kind, CollabState::Kind::needsAttention);
    QVERIFY(state.collabStates().value(QStringLiteral("docs")).detail.contains(QStringLiteral("unable to write")));
    QCOMPARE(world.harness.sleeper->pendingCount(), 0);
    // The user edits the merged file: the next computation tries again.
    QVERIFY(writeFile(docs, QStringLiteral("index.html"), "both, edited"));
    await(state.refreshCollabStates());
    QCOMPARE(state.collabStates().value(QStringLiteral("docs")), CollabState::resolved());
    QCOMPARE(world.harness.sleeper->pendingCount(), 1);
    world.harness.sleeper->advance();
    QTRY_VERIFY_WITH_TIMEOUT(state.collabBusy().isEmpty(), 30000);
    QCOMPARE(world.publishedFile(QStringLiteral("docs"), QStringLiteral("index.html")), QByteArray("both, edited"));
}

void TestCollabState::finishStopsWhenUnresolvedAgain()
{
    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    const QString blog = world.linkedClone(QStringLiteral("blog"), {{"index.html", "v1"}});
    QVERIFY(!blog.isEmpty());
    QVERIFY(conflictedMerge(world, QStringLiteral("blog"), blog));
    QVERIFY(resolveByHand(blog));
    state.setSites({collabSite(QStringLiteral("blog"))});
    const QString headBefore = await(world.backend.head(QStringLiteral("blog")));

    await(state.refreshCollabStates());
    QCOMPARE(world.harness.sleeper->pendingCount(), 1);
    // During the wait the file is marked unresolved again.
    QCOMPARE(git(blog, {QStringLiteral("checkout"), QStringLiteral("-m"), QStringLiteral("index.html")}).code, 0);
    world.host.clearRequests();
    world.harness.sleeper->advance();
    QTRY_VERIFY_WITH_TIMEOUT(state.collabBusy().isEmpty(), 30000);
    QVERIFY(!state.collabError().has_value());
    QVERIFY(world.host.requests().isEmpty()); // no refresh
    QCOMPARE(await(world.backend.head(QStringLiteral("blog"))), headBefore);
    QVERIFY(QFileInfo::exists(QDir(blog).filePath(QStringLiteral(".git/MERGE_HEAD"))));
}

void TestCollabState::finishMeetingAnotherConflict()
{
    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    world.host.addSite(QStringLiteral("blog"),
                       {{QStringLiteral("collab"), QJsonObject{{QStringLiteral("enabled"), true}}}});
    const QString blog = world.linkedClone(QStringLiteral("blog"), {{"index.html", "v1"}});
    QVERIFY(!blog.isEmpty());
    QVERIFY(conflictedMerge(world, QStringLiteral("blog"), blog));
    QVERIFY(resolveByHand(blog));
    state.setSites({collabSite(QStringLiteral("blog"))});

    await(state.refreshCollabStates());
    QCOMPARE(world.harness.sleeper->pendingCount(), 1);
    // While the finish waits, a teammate changes the same file again: the publish meets a new conflict.
    QVERIFY(await(world.backend.pushAsTeammate(QStringLiteral("blog"), {{"index.html", "theirs again"}})));
    world.harness.sleeper->advance();
    QTRY_VERIFY_WITH_TIMEOUT(state.collabBusy().isEmpty(), 30000);
    QVERIFY(!state.collabError().has_value());
    QVERIFY(!state.conflictTarget().has_value());
    // The refresh after it shows the conflict in the states.
    QTRY_VERIFY(state.collabStates().contains(QStringLiteral("blog")));
    QCOMPARE(state.collabStates().value(QStringLiteral("blog")).kind, CollabState::Kind::conflict);
}

// ---- Actions ----

void TestCollabState::setCollab_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("fails");
    QTest::newRow("on") << true << false;
    QTest::newRow("off") << false << false;
    QTest::newRow("refused") << true << true;
}

void TestCollabState::setCollab()
{
    QFETCH(bool, enabled);
    QFETCH(bool, fails);

    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    world.host.addSite(QStringLiteral("blog"));
    // The sites as the app last saw them: a record with a head, switched off.
    const SiteInfo before = collabSite(QStringLiteral("blog"), !enabled, QStringLiteral("abc123"));
    state.setSites({before});
    state.setCollabError(QStringLiteral("earlier"));
    if (fails) {
        FakePlatformHost::Script refusal;
        refusal.status = 403;
        refusal.body = QByteArray(R"({"error":"only owners may do that","code":"forbidden"})");
        world.host.setScript(QStringLiteral("/api/collab/blog/enable"), refusal);
    }
    // Hold the refresh so the patched record can be seen before the host's answer replaces it.
    FakePlatformHost::Script heldSites;
    heldSites.hold = true;
    world.host.setScript(QStringLiteral("/api/sites"), heldSites);
    QSignalSpy busy(&state, &AppState::collabBusyChanged);

    auto task = state.setCollab(enabled, QStringLiteral("blog"));
    QVERIFY(state.collabBusy().contains(QStringLiteral("blog")));
    QTRY_VERIFY(!world.host.requestsTo(QStringLiteral("/api/collab/blog/enable")).isEmpty());
    const QList<FakePlatformHost::Request> toggles = world.host.requestsTo(QStringLiteral("/api/collab/blog/enable"));
    QCOMPARE(toggles.first().method, enabled ? QByteArray("POST") : QByteArray("DELETE"));
    QCOMPARE(toggles.first().body, enabled ? QByteArray("{}") : QByteArray());

    if (fails) {
        await(std::move(task));
        QCOMPARE(state.collabError(), std::optional<QString>(QStringLiteral("only owners may do that")));
        QCOMPARE(state.sites(), QList<SiteInfo>{before});
        QVERIFY(world.host.requestsTo(QStringLiteral("/api/sites")).isEmpty());
        QVERIFY(state.collabBusy().isEmpty());
        return;
    }
    QTRY_COMPARE(world.host.heldCount(), 1);
    QVERIFY(!state.collabError().has_value());
    const SiteInfo patched = state.sites().first();
    if (enabled)
        QCOMPARE(patched.collab, std::optional<SiteCollabInfo>(SiteCollabInfo{.enabled = true, .head = "abc123"}));
    else
        QVERIFY(!patched.collab.has_value());
    QVERIFY(state.collabBusy().contains(QStringLiteral("blog")));
    world.host.release(QStringLiteral("/api/sites"));
    await(std::move(task));
    QVERIFY(state.collabBusy().isEmpty());
    QCOMPARE(busy.count(), 2);
}

void TestCollabState::linkFolder()
{
    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    QVERIFY(await(world.backend.createRepository(QStringLiteral("blog"), {{"index.html", "v1"}})));
    state.setSites({collabSite(QStringLiteral("blog"))});

    // No folder recorded: nothing at all, not even the tools check.
    Git::setExecutableForTesting(world.work.filePath(QStringLiteral("no-git")));
    await(state.linkFolder(QStringLiteral("blog")));
    QVERIFY(!state.showGitInstallSheet());
    const QString folder = world.newFolder(QStringLiteral("site"), {{"index.html", "v1"}});
    PlatformClient::saveFolder(QStringLiteral("blog"), folder);
    QVERIFY(!state.isFolderLinked(QStringLiteral("blog")));
    // Tools missing: the sheet opens, nothing else happens.
    await(state.linkFolder(QStringLiteral("blog")));
    QVERIFY(state.showGitInstallSheet());
    QVERIFY(!QFileInfo::exists(QDir(folder).filePath(QStringLiteral(".git"))));

    Git::setExecutableForTesting(QString());
    state.setCollabError(QStringLiteral("earlier"));
    QSignalSpy busy(&state, &AppState::collabBusyChanged);
    await(state.linkFolder(QStringLiteral("blog")));
    QVERIFY(!state.collabError().has_value());
    QVERIFY(state.isFolderLinked(QStringLiteral("blog")));
    QCOMPARE(state.collabStates(), (AppState::CollabStates{{QStringLiteral("blog"), CollabState::upToDate()}}));
    QCOMPARE(busy.count(), 2);

    // Linking again fails with the engine's text.
    await(state.linkFolder(QStringLiteral("blog")));
    QVERIFY(state.collabError().has_value());
    QVERIFY(state.collabBusy().isEmpty());
}

void TestCollabState::updateAndResolve()
{
    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    const QString blog = world.linkedClone(QStringLiteral("blog"), {{"index.html", "v1"}});
    QVERIFY(!blog.isEmpty());
    state.setSites({collabSite(QStringLiteral("blog"))});

    // An update that brings a teammate's change clears an earlier error.
    QVERIFY(await(world.backend.pushAsTeammate(QStringLiteral("blog"), {{"about.html", "about"}})));
    state.setCollabError(QStringLiteral("earlier"));
    await(state.updateFolder(QStringLiteral("blog")));
    QVERIFY(!state.collabError().has_value());
    QCOMPARE(readFile(blog, QStringLiteral("about.html")), QByteArray("about"));
    QVERIFY(state.collabBusy().isEmpty());

    // One that meets a conflict names the site and keeps the error text as it was.
    QVERIFY(await(world.backend.pushAsTeammate(QStringLiteral("blog"), {{"index.html", "theirs"}})));
    QVERIFY(writeFile(blog, QStringLiteral("index.html"), "mine"));
    state.setCollabError(QStringLiteral("kept"));
    await(state.updateFolder(QStringLiteral("blog")));
    QCOMPARE(state.conflictTarget(), std::optional<QString>(QStringLiteral("blog")));
    QCOMPARE(state.collabError(), std::optional<QString>(QStringLiteral("kept")));
    QCOMPARE(state.collabStates().value(QStringLiteral("blog")).kind, CollabState::Kind::conflict);

    // Keeping mine settles and publishes it, then refreshes.
    world.host.clearRequests();
    QVERIFY(await(state.resolveConflictTaking(true, QStringLiteral("blog"))));
    QCOMPARE(world.publishedFile(QStringLiteral("blog"), QStringLiteral("index.html")), QByteArray("mine"));
    QVERIFY(AppStateFixture::paths(world.host.requests()).contains(QStringLiteral("GET /api/sites")));
    QVERIFY(state.collabBusy().isEmpty());

    // A resolution whose publish fails answers so (the conflict sheet must not call it resolved).
    // (The refresh above took the site list from the host, which does not list the site.)
    state.setSites({collabSite(QStringLiteral("blog"))});
    QVERIFY(await(world.backend.pushAsTeammate(QStringLiteral("blog"), {{"index.html", "theirs again"}})));
    QVERIFY(writeFile(blog, QStringLiteral("index.html"), "mine again"));
    await(state.updateFolder(QStringLiteral("blog")));
    QCOMPARE(state.collabStates().value(QStringLiteral("blog")).kind, CollabState::Kind::conflict);
    {
        GitRunLog log;
        log.scriptCommand(QStringLiteral("push"), {}, "fatal: the remote end hung up unexpectedly\n", 128);
        QVERIFY(!await(state.resolveConflictTaking(false, QStringLiteral("blog"))));
    }
    QVERIFY(state.collabError().value_or(QString()).contains(QStringLiteral("hung up")));
    QVERIFY(state.collabBusy().isEmpty());

    // Without an identity neither runs.
    state.setIdentity(std::nullopt);
    QSignalSpy busy(&state, &AppState::collabBusyChanged);
    await(state.updateFolder(QStringLiteral("blog")));
    QVERIFY(!await(state.resolveConflictTaking(false, QStringLiteral("blog"))));
    QCOMPARE(busy.count(), 0);
}

void TestCollabState::keepWhosePublishFails_data()
{
    QTest::addColumn<bool>("mine");       // the side the first keep takes
    QTest::addColumn<QString>("refusal"); // forbidden, dropped
    QTest::addColumn<QString>("said");    // part of the text the failure must carry
    QTest::addColumn<QString>("retry");   // keep (the same side), deploy, other (the other side first)
    const auto row = [](const char *name, bool mine, const char *refusal, const char *said, const char *retry) {
        QTest::newRow(name) << mine << QString::fromUtf8(refusal) << QString::fromUtf8(said)
                            << QString::fromUtf8(retry);
    };
    row("push forbidden, kept again", false, "forbidden", "403", "keep");
    row("push forbidden, deployed", false, "forbidden", "403", "deploy");
    row("host drops the push, kept again", false, "dropped", "", "keep");
    row("theirs kept, then mine pressed", false, "forbidden", "403", "other");
    row("mine kept, then theirs pressed", true, "forbidden", "403", "other");
}

// The keep concludes the merge, then the host will not take the push: the failure is said, the merge
// commit stays in the folder, and a later keep of the same side or a deploy publishes it once the
// host takes pushes. The other side, pressed then, publishes nothing: its merge is gone.
void TestCollabState::keepWhosePublishFails()
{
    QFETCH(bool, mine);
    QFETCH(QString, refusal);
    QFETCH(QString, said);
    QFETCH(QString, retry);
    const QByteArray kept = mine ? QByteArray("mine") : QByteArray("theirs");

    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    const QString site = QStringLiteral("blog");
    world.host.addSite(site, {{QStringLiteral("collab"), QJsonObject{{QStringLiteral("enabled"), true}}}});
    const QString folder = world.linkedClone(site, {{"index.html", "v1"}});
    QVERIFY(!folder.isEmpty());
    QVERIFY(conflictedMerge(world, site, folder));
    state.setSites({collabSite(site)});
    const QString teamHead = await(world.backend.head(site));

    FakePlatformHost::Script script;
    script.method = "POST";
    if (refusal == u"forbidden") {
        script.status = 403;
        script.body = QByteArray("forbidden");
        script.contentType = "text/plain";
    } else {
        script.closeWithoutAnswer = true;
    }
    const QString pushPath = QStringLiteral("/git/") + site + QStringLiteral("/git-receive-pack");
    world.host.setScript(pushPath, script);

    QVERIFY(!await(state.resolveConflictTaking(mine, site)));
    QVERIFY(state.collabError().has_value());
    QVERIFY2(!state.collabError()->trimmed().isEmpty() && state.collabError()->contains(said),
             qPrintable(*state.collabError()));
    QVERIFY(state.collabBusy().isEmpty());
    QCOMPARE(await(world.backend.head(site)), teamHead);
    // Settled and committed in the folder, no merge left in progress; the side is remembered.
    QVERIFY(!QFileInfo::exists(QDir(folder).filePath(QStringLiteral(".git/MERGE_HEAD"))));
    QCOMPARE(readFile(folder, QStringLiteral("index.html")), kept);
    const Shell parents = git(folder, {QStringLiteral("rev-list"), QStringLiteral("--parents"), QStringLiteral("-n1"),
                                       QStringLiteral("HEAD")});
    QCOMPARE(parents.out.trimmed().split(u' ').size(), 3);
    QCOMPARE(state.unpublishedKeeps(), (AppState::KeptSides{{site, mine}}));

    world.host.clearScript(pushPath);
    state.setCollabError(std::nullopt);
    if (retry == u"other") {
        // Refused with a text, changing nothing: neither the folder nor the team's main.
        QVERIFY(!await(state.resolveConflictTaking(!mine, site)));
        QCOMPARE(state.collabError(), std::optional<QString>(AppState::otherSideKeptText(mine)));
        QCOMPARE(await(world.backend.head(site)), teamHead);
        QCOMPARE(readFile(folder, QStringLiteral("index.html")), kept);
        QCOMPARE(state.unpublishedKeeps(), (AppState::KeptSides{{site, mine}}));
        state.setCollabError(std::nullopt);
    }
    if (retry == u"deploy") {
        auto flow = QSharedPointer<DeployFlow>::create(folder, site);
        await(state.collabDeployFlow(flow, collabSite(site), folder, CancelToken()));
        QCOMPARE(flow->phase().kind, DeployFlow::Phase::Kind::success);
    } else {
        QVERIFY(await(state.resolveConflictTaking(mine, site)));
        QVERIFY(state.unpublishedKeeps().isEmpty());
    }
    QVERIFY2(!state.collabError().has_value(), qPrintable(state.collabError().value_or(QString())));
    QCOMPARE(world.publishedFile(site, QStringLiteral("index.html")), kept);
    QCOMPARE(readFile(folder, QStringLiteral("index.html")), kept);
    QCOMPARE(await(world.backend.head(site)),
             git(folder, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}).out.trimmed());

    // Published by a keep, nothing is left to keep.
    if (retry != u"deploy") {
        QVERIFY(!await(state.resolveConflictTaking(mine, site)));
        QCOMPARE(state.collabError(), std::optional<QString>(AppState::nothingToKeepText()));
    }
}

void TestCollabState::mergeStoppedWithoutAConflict_data()
{
    QTest::addColumn<QString>("action"); // deploy, update
    QTest::addColumn<QString>("cause");  // hook, lock
    QTest::addColumn<QString>("said");   // part of git's text
    QTest::addColumn<QString>("then");   // deploy, update: once the cause is gone
    const auto row = [](const char *name, const char *action, const char *cause, const char *said,
                        const char *then = "deploy") {
        QTest::newRow(name) << QString::fromUtf8(action) << QString::fromUtf8(cause) << QString::fromUtf8(said)
                            << QString::fromUtf8(then);
    };
    row("deploy, a hook refuses the merge", "deploy", "hook", "merge commits are refused here");
    row("deploy, the index is locked after the fetch", "deploy", "lock", "index");
    row("update, a hook refuses the merge", "update", "hook", "merge commits are refused here");
    // git leaves the merge's state behind when the lock stops it; the next update puts the folder back
    // before it merges.
    row("update, the index is locked after the fetch, then updated", "update", "lock", "index", "update");
}

// A teammate's work that cannot be merged in for another reason than a conflict: the failure is said
// with git's text, no conflict sheet opens, nothing of the user's is lost, and once the cause is gone
// the next deploy publishes both sides, or the next update brings the teammate's work in.
void TestCollabState::mergeStoppedWithoutAConflict()
{
    QFETCH(QString, action);
    QFETCH(QString, cause);
    QFETCH(QString, said);
    QFETCH(QString, then);

    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    const QString site = QStringLiteral("blog");
    world.host.addSite(site, {{QStringLiteral("collab"), QJsonObject{{QStringLiteral("enabled"), true}}}});
    const QString folder = world.linkedClone(site, {{"index.html", "v1"}});
    QVERIFY(!folder.isEmpty());
    QVERIFY(await(world.backend.pushAsTeammate(site, {{"about.html", "theirs"}})));
    QVERIFY(writeFile(folder, QStringLiteral("index.html"), "mine"));
    const QString teamHead = await(world.backend.head(site));
    state.setSites({collabSite(site)});
    state.setCollabStates({{site, CollabState::upToDate()}});

    std::optional<GitRunLog> lock;
    if (cause == u"hook") {
        QVERIFY(refuseMergeCommits(folder));
    } else {
        // The lock appears between the fetch and the merge, as another program's would.
        lock.emplace();
        lock->scriptCommand(QStringLiteral("merge"), {}, {}, 0, "touch .git/index.lock; /usr/bin/git \"$@\"; exit $?");
    }

    const auto flow = QSharedPointer<DeployFlow>::create(folder, site);
    if (action == u"deploy") {
        await(state.collabDeployFlow(flow, collabSite(site), folder, CancelToken()));
        QCOMPARE(flow->phase().kind, DeployFlow::Phase::Kind::failure);
        QVERIFY2(flow->phase().message.contains(said), qPrintable(flow->phase().message));
    } else {
        await(state.updateFolder(site));
        QVERIFY2(state.collabError().value_or(QString()).contains(said),
                 qPrintable(state.collabError().value_or(QString())));
    }
    QVERIFY(!state.conflictTarget().has_value());
    QCOMPARE(readFile(folder, QStringLiteral("index.html")), QByteArray("mine"));
    QCOMPARE(await(world.backend.head(site)), teamHead);

    // Whatever the next computations find, no conflict is named and nothing more is said.
    state.setCollabError(std::nullopt);
    for (int pass = 0; pass < 2; ++pass) {
        await(state.refreshCollabStates());
        while (world.harness.sleeper->pendingCount() > 0) {
            world.harness.sleeper->advance();
            QTRY_VERIFY_WITH_TIMEOUT(state.collabBusy().isEmpty(), 30000);
        }
    }
    QVERIFY2(!state.collabError().has_value(), qPrintable(state.collabError().value_or(QString())));
    QVERIFY(!state.conflictTarget().has_value());
    QVERIFY(state.collabStates().value(site).kind != CollabState::Kind::conflict);

    // The cause gone, a deploy publishes the user's change and the teammate's; an update brings the
    // teammate's in beside the user's.
    lock.reset();
    QFile::remove(QDir(folder).filePath(QStringLiteral(".git/index.lock")));
    QFile::remove(QDir(folder).filePath(QStringLiteral(".git/hooks/commit-msg")));
    if (then == u"update") {
        await(state.updateFolder(site));
        QVERIFY2(!state.collabError().has_value(), qPrintable(state.collabError().value_or(QString())));
        QVERIFY(!state.conflictTarget().has_value());
        QVERIFY(!mergeInProgress(folder));
        QCOMPARE(readFile(folder, QStringLiteral("index.html")), QByteArray("mine"));
        QCOMPARE(readFile(folder, QStringLiteral("about.html")), QByteArray("theirs"));
        QCOMPARE(state.collabStates().value(site), CollabState::upToDate());
        QCOMPARE(await(world.backend.head(site)), teamHead);
        return;
    }
    const auto again = QSharedPointer<DeployFlow>::create(folder, site);
    await(state.collabDeployFlow(again, collabSite(site), folder, CancelToken()));
    QCOMPARE(again->phase().kind, DeployFlow::Phase::Kind::success);
    QCOMPARE(world.publishedFile(site, QStringLiteral("index.html")), QByteArray("mine"));
    QCOMPARE(world.publishedFile(site, QStringLiteral("about.html")), QByteArray("theirs"));
}

void TestCollabState::stuckMergeIsSaidOnce_data()
{
    QTest::addColumn<QString>("first");  // finish, deploy, update
    QTest::addColumn<QString>("change"); // hook (the cause removed), edit (a file edited, the cause kept)
    QTest::newRow("first said by the finish") << "finish"
                                              << "hook";
    QTest::newRow("first said by a deploy") << "deploy"
                                            << "hook";
    QTest::newRow("met by an update, no conflict to settle") << "update"
                                                             << "hook";
    QTest::newRow("a file edited, still refused") << "finish"
                                                  << "edit";
}

// A merge left in progress with nothing to settle, which cannot be committed: its failure is said
// once, and from then on the site shows as needing attention with git's reason, with no further try
// (no "Publishing…" and "Syncing…" in turn) until something in the folder changes. Then it is tried
// once more: once the cause is gone, that try publishes.
void TestCollabState::stuckMergeIsSaidOnce()
{
    QFETCH(QString, first);
    QFETCH(QString, change);

    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    const QString site = QStringLiteral("blog");
    world.host.addSite(site, {{QStringLiteral("collab"), QJsonObject{{QStringLiteral("enabled"), true}}}});
    const QString folder = world.linkedClone(site, {{"index.html", "v1"}});
    QVERIFY(!folder.isEmpty());
    QVERIFY(await(world.backend.pushAsTeammate(site, {{"about.html", "theirs"}})));
    QVERIFY(writeFile(folder, QStringLiteral("index.html"), "mine"));
    QCOMPARE(git(folder, {QStringLiteral("commit"), QStringLiteral("-qam"), QStringLiteral("mine")}).code, 0);
    QVERIFY(refuseMergeCommits(folder));
    QVERIFY(git(folder, {QStringLiteral("pull"), QStringLiteral("--no-rebase"), QStringLiteral("--no-edit"),
                         world.backend.repositoryPath(site), QStringLiteral("main")})
                .code != 0);
    QVERIFY(mergeInProgress(folder));
    state.setSites({collabSite(site)});

    const auto finishOnce = [&] {
        await(state.refreshCollabStates());
        QCOMPARE(state.collabStates().value(site), CollabState::resolved());
        QCOMPARE(world.harness.sleeper->pendingCount(), 1);
        world.harness.sleeper->advance();
        QTRY_VERIFY_WITH_TIMEOUT(state.collabBusy().isEmpty(), 30000);
    };
    const QString refused = QStringLiteral("merge commits are refused here");
    // Shown as failed with the reason; no finish starts, nothing is said.
    const auto stuckShown = [&] {
        await(state.refreshCollabStates());
        const CollabState shown = state.collabStates().value(site);
        QCOMPARE(shown.kind, CollabState::Kind::needsAttention);
        QVERIFY2(shown.detail.contains(refused), qPrintable(shown.detail));
        QCOMPARE(world.harness.sleeper->pendingCount(), 0);
        QVERIFY(state.collabBusy().isEmpty());
        QVERIFY2(!state.collabError().has_value(), qPrintable(state.collabError().value_or(QString())));
    };
    if (first == u"deploy") {
        const auto flow = QSharedPointer<DeployFlow>::create(folder, site);
        await(state.collabDeployFlow(flow, collabSite(site), folder, CancelToken()));
        QCOMPARE(flow->phase().kind, DeployFlow::Phase::Kind::failure);
        QVERIFY2(flow->phase().message.contains(refused), qPrintable(flow->phase().message));
        QVERIFY(!state.conflictTarget().has_value());
        // Said by the deploy: the next try is the finish's, silent.
        finishOnce();
        QVERIFY(!state.collabError().has_value());
    } else if (first == u"update") {
        // Nothing to settle, so no conflict sheet: the next computation finishes the merge.
        await(state.updateFolder(site));
        QVERIFY(!state.conflictTarget().has_value());
        QCOMPARE(state.collabStates().value(site), CollabState::resolved());
        finishOnce();
        QVERIFY2(state.collabError().value_or(QString()).contains(refused),
                 qPrintable(state.collabError().value_or(QString())));
    } else {
        finishOnce();
        QVERIFY2(state.collabError().value_or(QString()).contains(refused),
                 qPrintable(state.collabError().value_or(QString())));
    }
    // The user closes the alert; the merge stays stuck through the next computations.
    state.setCollabError(std::nullopt);
    stuckShown();
    stuckShown();
    QVERIFY(!state.conflictTarget().has_value());
    QVERIFY(mergeInProgress(folder));

    if (change == u"edit") {
        // Tried once more, silently, and shown as stuck again.
        QVERIFY(writeFile(folder, QStringLiteral("index.html"), "mine, edited"));
        finishOnce();
        stuckShown();
        QVERIFY(mergeInProgress(folder));
        return;
    }
    QVERIFY(QFile::remove(QDir(folder).filePath(QStringLiteral(".git/hooks/commit-msg"))));
    finishOnce();
    QVERIFY(!state.collabError().has_value());
    QCOMPARE(world.publishedFile(site, QStringLiteral("index.html")), QByteArray("mine"));
    QCOMPARE(world.publishedFile(site, QStringLiteral("about.html")), QByteArray("theirs"));

    // Stuck again later, it is news again.
    QVERIFY(await(world.backend.pushAsTeammate(site, {{"about.html", "theirs again"}})));
    QVERIFY(writeFile(folder, QStringLiteral("index.html"), "mine again"));
    QCOMPARE(git(folder, {QStringLiteral("commit"), QStringLiteral("-qam"), QStringLiteral("mine again")}).code, 0);
    QVERIFY(refuseMergeCommits(folder));
    QVERIFY(git(folder, {QStringLiteral("pull"), QStringLiteral("--no-rebase"), QStringLiteral("--no-edit"),
                         world.backend.repositoryPath(site), QStringLiteral("main")})
                .code != 0);
    state.setSites({collabSite(site)});
    finishOnce();
    QVERIFY2(state.collabError().value_or(QString()).contains(refused),
             qPrintable(state.collabError().value_or(QString())));
}

void TestCollabState::secondPressIsNotASecondRun_data()
{
    QTest::addColumn<QString>("action"); // update, keep, link, clone
    QTest::newRow("update") << "update";
    QTest::newRow("keep") << "keep";
    QTest::newRow("link") << "link";
    QTest::newRow("clone") << "clone";
}

// A collaboration action pressed again while the first one runs for the site: one run, not two
// overlapping git runs in one folder (a locked ref, a merge of main with main).
void TestCollabState::secondPressIsNotASecondRun()
{
    QFETCH(QString, action);

    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    const QString site = QStringLiteral("blog");
    world.host.addSite(site, {{QStringLiteral("collab"), QJsonObject{{QStringLiteral("enabled"), true}}}});
    state.setSites({collabSite(site)});
    QString folder;
    if (action == u"link") {
        QVERIFY(await(world.backend.createRepository(site, {{"index.html", "v1"}})));
        folder = world.newFolder(QStringLiteral("site"), {{"index.html", "mine"}});
        PlatformClient::saveFolder(site, folder);
    } else if (action == u"clone") {
        QVERIFY(await(world.backend.createRepository(site, {{"index.html", "v1"}})));
    } else {
        folder = world.linkedClone(site, {{"index.html", "v1"}});
        QVERIFY(!folder.isEmpty());
        if (action == u"keep")
            QVERIFY(conflictedMerge(world, site, folder));
        else
            QVERIFY(await(world.backend.pushAsTeammate(site, {{"about.html", "about"}})));
    }

    // The first press's fetch waits for the host while the second press comes.
    const QString refs = QStringLiteral("/git/") + site + QStringLiteral("/info/refs");
    FakePlatformHost::Script held;
    held.hold = true;
    world.host.setScript(refs, held);
    world.host.clearRequests();
    const auto press = [&state, &action, &site]() -> QCoro::Task<> {
        if (action == u"update")
            return state.updateFolder(site);
        if (action == u"keep")
            return [](AppState *s, QString name) -> QCoro::Task<> {
                co_await s->resolveConflictTaking(true, name);
            }(&state, site);
        if (action == u"link")
            return state.linkFolder(site);
        return state.cloneFromDeepLink(site);
    };
    // Nothing is said meanwhile, not even for a moment (a second link's "already has version control").
    QSignalSpy said(&state, &AppState::collabErrorChanged);
    QCoro::Task<> firstPress = press();
    QTRY_COMPARE_WITH_TIMEOUT(world.host.heldCount(), 1, 30000);
    QCoro::Task<> secondPress = press();
    world.host.clearScript(refs);
    world.host.release();
    await(std::move(firstPress));
    await(std::move(secondPress));

    int fetches = 0;
    for (const auto &request : world.host.requests())
        fetches += request.target.contains("/info/refs?service=git-upload-pack") ? 1 : 0;
    QCOMPARE(fetches, 1);
    QVERIFY2(!state.collabError().has_value(), qPrintable(state.collabError().value_or(QString())));
    QCOMPARE(said.count(), 0);
    QVERIFY(state.collabBusy().isEmpty());
    if (action == u"update")
        QCOMPARE(readFile(folder, QStringLiteral("about.html")), QByteArray("about"));
    if (action == u"keep")
        QCOMPARE(world.publishedFile(site, QStringLiteral("index.html")), QByteArray("mine"));
    // The clone is shown once, when it is whole.
    if (action == u"clone")
        QCOMPARE(world.revealed->size(), 1);
}

void TestCollabState::folderLinkedAndRevealed()
{
    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    const QString plain = world.newFolder(QStringLiteral("plain"));
    QVERIFY(writeFile(world.work.path(), QStringLiteral("file.html"), "x"));
    PlatformClient::saveFolder(QStringLiteral("plain"), plain);
    PlatformClient::saveFolder(QStringLiteral("file"), world.work.filePath(QStringLiteral("file.html")));
    PlatformClient::saveFolder(QStringLiteral("gone"), world.work.filePath(QStringLiteral("gone")));
    const QString linked = world.newFolder(QStringLiteral("linked"));
    QCOMPARE(git(linked, {QStringLiteral("init"), QStringLiteral("-q")}).code, 0);
    PlatformClient::saveFolder(QStringLiteral("linked"), linked);

    QVERIFY(!state.isFolderLinked(QStringLiteral("unknown")));
    QVERIFY(!state.isFolderLinked(QStringLiteral("plain")));
    QVERIFY(state.isFolderLinked(QStringLiteral("linked")));

    for (const char *site : {"unknown", "file", "gone", "plain", "linked"})
        state.revealFolder(QString::fromLatin1(site));
    // Only directories reach the file manager.
    QCOMPARE(*world.revealed, (QStringList{plain, linked}));
}

// A link for a site whose linked folder an update works in is said, and nothing is cloned or shown.
void TestCollabState::linkWhileAnUpdateRunsIsSaid()
{
    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    const QString site = QStringLiteral("blog");
    const QString folder = world.linkedClone(site, {{"index.html", "v1"}});
    QVERIFY(!folder.isEmpty());
    state.setSites({collabSite(site)});
    QVERIFY(await(world.backend.pushAsTeammate(site, {{"about.html", "about"}})));

    const QString refs = QStringLiteral("/git/") + site + QStringLiteral("/info/refs");
    FakePlatformHost::Script held;
    held.hold = true;
    world.host.setScript(refs, held);
    QCoro::Task<> update = state.updateFolder(site);
    QTRY_COMPARE_WITH_TIMEOUT(world.host.heldCount(), 1, 30000);

    state.handleDeepLink(QUrl(QStringLiteral("orrinvale://open?site=blog")));
    QCOMPARE(state.collabError(), std::optional<QString>(QStringLiteral("Could not open blog for editing: ") +
                                                         CollabEngine::folderBusyText()));
    QVERIFY(world.revealed->isEmpty());
    QVERIFY(!QFileInfo::exists(AppState::cloneDestination(site)));

    world.host.clearScript(refs);
    world.host.release();
    await(std::move(update));
    QCOMPARE(readFile(folder, QStringLiteral("about.html")), QByteArray("about"));
}

void TestCollabState::keepWhereGitIsAFile_data()
{
    QTest::addColumn<bool>("relative"); // the ".git" file names its directory relative to the folder
    QTest::newRow("absolute gitdir") << false;
    QTest::newRow("relative gitdir") << true;
}

// A folder whose ".git" is a file naming its git directory (as a worktree's or a submodule's is): its
// conflict is seen as one, and a keep settles and publishes it.
void TestCollabState::keepWhereGitIsAFile()
{
    QFETCH(bool, relative);
    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    const QString site = QStringLiteral("blog");
    world.host.addSite(site, {{QStringLiteral("collab"), QJsonObject{{QStringLiteral("enabled"), true}}}});
    const QString folder = world.linkedClone(site, {{"index.html", "v1"}});
    QVERIFY(!folder.isEmpty());
    const QString gitDir = world.work.filePath(QStringLiteral("blog.git"));
    QVERIFY(QDir().rename(QDir(folder).filePath(QStringLiteral(".git")), gitDir));
    const QByteArray named = relative ? QByteArray("../blog.git") : QFile::encodeName(gitDir);
    QVERIFY(writeFile(folder, QStringLiteral(".git"), "gitdir: " + named + "\n"));
    QVERIFY(conflictedMerge(world, site, folder));
    QVERIFY(QFileInfo::exists(gitDir + QStringLiteral("/MERGE_HEAD")));
    state.setSites({collabSite(site)});

    QVERIFY2(await(state.resolveConflictTaking(true, site)), qPrintable(state.collabError().value_or(QString())));
    QCOMPARE(state.collabError(), std::nullopt);
    QCOMPARE(world.publishedFile(site, QStringLiteral("index.html")), QByteArray("mine"));
    QVERIFY(!QFileInfo::exists(gitDir + QStringLiteral("/MERGE_HEAD")));
}

// Another copy of the app (another runtime folder, the same home) works in a linked folder: its note
// of the step under way is that operation's, not a failed step waiting to be put back. The folder
// shows as in use until the other's lock is gone.
void TestCollabState::folderHeldByAnotherProcess()
{
    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    const QString site = QStringLiteral("blog");
    world.host.addSite(site, {{QStringLiteral("collab"), QJsonObject{{QStringLiteral("enabled"), true}}}});
    const QString folder = world.linkedClone(site, {{"index.html", "v1"}});
    QVERIFY(!folder.isEmpty());
    state.setSites({collabSite(site)});
    await(state.refreshCollabStates());
    QCOMPARE(state.collabStates().value(site), CollabState::upToDate());

    // The other copy's hold is an flock on its own open lock file, and it has begun its note.
    const int fd = ::open(QFile::encodeName(folder + QStringLiteral("/.git/orrinvale-operation.lock")).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(fd >= 0);
    QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    QVERIFY(writeFile(folder, QStringLiteral(".git/orrinvale-checkpoint"), "a note\n"));
    QVERIFY(!FolderHolds::instance().isHeld(folder));

    QSignalSpy use(&state, &AppState::folderUseChanged);
    await(state.refreshCollabStates());
    QCOMPARE(state.collabStates().value(site), CollabState::upToDate());
    QVERIFY(state.isFolderInUse(site));
    QVERIFY(use.count() >= 1);
    QVERIFY(!state.collabBusy().contains(site));

    // The other copy ends without removing its note: now it is a step waiting to be put back.
    ::close(fd);
    await(state.refreshCollabStates());
    QVERIFY(!state.isFolderInUse(site));
    QCOMPARE(state.collabStates().value(site).kind, CollabState::Kind::needsAttention);
}

QTEST_GUILESS_MAIN(TestCollabState)
#include "tst_collabstate.moc"
