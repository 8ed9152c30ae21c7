// Deploying another folder to a site whose linked folder teammates' commits shape: the copy into the
// linked folder writes nothing through a link, overwrites no edit that is not published yet, and
// writes all of it or nothing.

#include "tst_collabflow_fixture.h"

#include "CopyJournal.h"
#include "FolderFiles.h"
#include "FolderRules.h"
#include "FolderSnapshot.h"
#include "GitRunLog.h"

#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace CollabFlowFixture;
using Phase = DeployFlow::Phase;

class TestLinkedCopy : public QObject
{
    Q_OBJECT

private:
    // Deploys `source` to the linked site "demo" and waits for the flow to end.
    static QSharedPointer<DeployFlow> deploy(World &world, const QString &source)
    {
        AppState &state = *world.state;
        state.beginDeploy(source);
        const QSharedPointer<DeployFlow> flow = state.deployFlow();
        flow->setSiteName(QStringLiteral("demo"));
        state.confirmDeploy();
        if (!QTest::qWaitFor([&] { return !flow->isDeploying() && !flow->isConfirming(); }, 60000))
            return {};
        return flow;
    }

    // Commits the folder's current files as they are, as a teammate's commit arrives.
    static bool commitAll(const QString &folder)
    {
        return git(folder, {QStringLiteral("add"), QStringLiteral("-A")}).code == 0 &&
               git(folder,
                   {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("Team")})
                       .code == 0;
    }

    static QByteArray linkTarget(const QString &path)
    {
        char target[4096];
        const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
        return n < 0 ? QByteArray() : QByteArray(target, n);
    }

    static QString linkText(const QString &entry, const QString &folder)
    {
        return QStringLiteral("“%1” in “%2” is a link, and a deploy never writes through a link — remove it, then "
                              "deploy again")
            .arg(entry, folder);
    }

    static QString unpublishedText(const QString &folder, const QString &files)
    {
        return QStringLiteral("“%1” has changes to %2 that are not published yet — deploy that folder first, or move "
                              "them aside")
            .arg(folder, files);
    }

private slots:
    void linksAreNeverWrittenThrough_data();
    void linksAreNeverWrittenThrough();
    void unpublishedEditsAreKept_data();
    void unpublishedEditsAreKept();
    void checkoutThatCannotBeRead();
    void copyIsWholeOrNothing_data();
    void copyIsWholeOrNothing();
    void copyCutShortIsSettled_data();
    void copyCutShortIsSettled();
    void journalNoCopyWroteIsSetAside_data();
    void journalNoCopyWroteIsSetAside();
};

// A teammate commits a link; the user then deploys a build folder of the same site. `link` is made in
// the linked folder and points at `target` ("OUT" stands for the folder beside it, "LINKED" for the
// linked folder itself, each as an absolute path).
void TestLinkedCopy::linksAreNeverWrittenThrough_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("deployed"); // files of the build folder, besides index.html
    QTest::addColumn<QString>("named");        // the entry the failure names

    QTest::newRow("a relative link out") << "css"
                                         << "../outside" << QStringList{"css/site.css", "css/extra.css"} << "css";
    QTest::newRow("an absolute link out") << "settings"
                                          << "OUT" << QStringList{"settings/site.css"} << "settings";
    QTest::newRow("a link deeper down") << "a/b"
                                        << "../../outside" << QStringList{"a/b/site.css", "a/page.html"} << "a/b";
    QTest::newRow("a link to a folder inside the linked folder") << "css"
                                                                 << "assets" << QStringList{"css/site.css"} << "css";
    QTest::newRow("a link at the file's own name") << "about.html"
                                                   << "OUT/site.css" << QStringList{"about.html"} << "about.html";
    QTest::newRow("a dangling link at the file's own name")
        << "about.html"
        << "OUT/extra.css" << QStringList{"about.html"} << "about.html";
}

void TestLinkedCopy::linksAreNeverWrittenThrough()
{
    QFETCH(QString, link);
    QFETCH(QString, target);
    QFETCH(QStringList, deployed);
    QFETCH(QString, named);

    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    const QString linked = world.linkedClone(
        QStringLiteral("demo"), {{"index.html", "v1"}, {"assets/site.css", "inside"}, {"a/keep.txt", "kept"}});
    QVERIFY(!linked.isEmpty());
    state.setSites({collabSite(QStringLiteral("demo"))});
    state.setCollabStates({{QStringLiteral("demo"), CollabState::upToDate()}});

    const QString outside = world.newFolder(QStringLiteral("outside"), {{"site.css", "outside"}});
    target.replace(QStringLiteral("OUT"), outside).replace(QStringLiteral("LINKED"), linked);
    const QString linkPath = QDir(linked).filePath(link);
    QVERIFY(QDir().mkpath(QFileInfo(linkPath).path()));
    QCOMPARE(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(linkPath).constData()), 0);
    QCOMPARE(linkTarget(linkPath), QFile::encodeName(target));
    QVERIFY(commitAll(linked));

    QMap<QString, QByteArray> files{{QStringLiteral("index.html"), "v2"}};
    for (const QString &file : std::as_const(deployed))
        files.insert(file, "from the build: " + file.toUtf8());
    const QString source = world.newFolder(QStringLiteral("build"), files);

    const QSharedPointer<DeployFlow> flow = deploy(world, source);
    QVERIFY(flow);
    QCOMPARE(flow->phase().kind, Phase::Kind::failure);
    QCOMPARE(flow->phase().message, linkText(named, linked));

    // Nothing outside was touched: the file there byte for byte, nothing new beside it.
    QCOMPARE(readFile(outside, QStringLiteral("site.css")), QByteArray("outside"));
    QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("site.css")});
    // Nor anything inside: the link as committed, the files as they were, nothing published.
    QCOMPARE(linkTarget(linkPath), QFile::encodeName(target));
    QCOMPARE(readFile(linked, QStringLiteral("assets/site.css")), QByteArray("inside"));
    QCOMPARE(readFile(linked, QStringLiteral("index.html")), QByteArray("v1"));
    QCOMPARE(git(linked, {QStringLiteral("status"), QStringLiteral("--porcelain")}).out, QString());
    QCOMPARE(world.publishedFile(QStringLiteral("demo"), QStringLiteral("index.html")), QByteArray("v1"));
}

// An edit in the linked folder that no commit holds, then a deploy of a build folder holding the same
// file: the edit is kept and the deploy says why it stopped. `setup` makes the edit.
void TestLinkedCopy::unpublishedEditsAreKept_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("named"); // the files the failure names; empty: the deploy goes through

    QTest::newRow("a tracked file edited") << "edited"
                                           << "“index.html”";
    QTest::newRow("an edit staged") << "staged"
                                    << "“index.html”";
    QTest::newRow("a new file not committed") << "untracked"
                                              << "“draft.html”";
    QTest::newRow("four edits") << "four"
                                << "“a.html”, “b.html”, “c.html”, and 1 more";
    // Nothing is lost in these: the deploy goes through.
    QTest::newRow("a new file with the build's bytes") << "untrackedSame"
                                                       << "";
    QTest::newRow("an edit the copy does not write") << "elsewhere"
                                                     << "";
}

void TestLinkedCopy::unpublishedEditsAreKept()
{
    QFETCH(QString, setup);
    QFETCH(QString, named);

    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    const QString linked = world.linkedClone(QStringLiteral("demo"), {{"index.html", "v1"},
                                                                      {"a.html", "a"},
                                                                      {"b.html", "b"},
                                                                      {"c.html", "c"},
                                                                      {"d.html", "d"},
                                                                      {"keep.html", "keep"},
                                                                      {"style.css", "team"}});
    QVERIFY(!linked.isEmpty());
    state.setSites({collabSite(QStringLiteral("demo"))});
    state.setCollabStates({{QStringLiteral("demo"), CollabState::upToDate()}});

    QMap<QString, QByteArray> build{{QStringLiteral("index.html"), "v2"}, {QStringLiteral("style.css"), "team"}};
    QMap<QString, QByteArray> edits; // what the linked folder must still hold after the deploy
    if (setup == u"edited" || setup == u"staged") {
        edits.insert(QStringLiteral("index.html"), "my unpublished edit");
    } else if (setup == u"untracked") {
        edits.insert(QStringLiteral("draft.html"), "my draft");
        build.insert(QStringLiteral("draft.html"), "the build's draft");
    } else if (setup == u"four") {
        for (const char *name : {"a.html", "b.html", "c.html", "d.html"}) {
            edits.insert(QString::fromLatin1(name), QByteArray("edited ") + name);
            build.insert(QString::fromLatin1(name), QByteArray("built ") + name);
        }
    } else if (setup == u"untrackedSame") {
        QVERIFY(writeFile(linked, QStringLiteral("draft.html"), "same"));
        build.insert(QStringLiteral("draft.html"), "same");
    } else if (setup == u"elsewhere") {
        edits.insert(QStringLiteral("keep.html"), "my edit, not in the build");
    }
    for (auto it = edits.cbegin(); it != edits.cend(); ++it)
        QVERIFY(writeFile(linked, it.key(), it.value()));
    if (setup == u"staged")
        QCOMPARE(git(linked, {QStringLiteral("add"), QStringLiteral("index.html")}).code, 0);
    const QString source = world.newFolder(QStringLiteral("build"), build);

    const QSharedPointer<DeployFlow> flow = deploy(world, source);
    QVERIFY(flow);
    for (auto it = edits.cbegin(); it != edits.cend(); ++it)
        QCOMPARE(readFile(linked, it.key()), it.value());

    if (named.isEmpty()) {
        QVERIFY2(flow->phase().kind == Phase::Kind::success, qPrintable(flow->phase().message));
        QCOMPARE(readFile(linked, QStringLiteral("index.html")), QByteArray("v2"));
        QCOMPARE(world.publishedFile(QStringLiteral("demo"), QStringLiteral("index.html")), QByteArray("v2"));
        // An edit beside the copy is published with it, not lost.
        for (auto it = edits.cbegin(); it != edits.cend(); ++it)
            QCOMPARE(world.publishedFile(QStringLiteral("demo"), it.key()), it.value());
        return;
    }
    QCOMPARE(flow->phase().kind, Phase::Kind::failure);
    QCOMPARE(flow->phase().message, unpublishedText(linked, named));
    // Stopped before copying anything: not even the files that could have been copied.
    if (!edits.contains(QStringLiteral("index.html")))
        QCOMPARE(readFile(linked, QStringLiteral("index.html")), QByteArray("v1"));
    QCOMPARE(world.publishedFile(QStringLiteral("demo"), QStringLiteral("index.html")), QByteArray("v1"));
}

// git cannot tell what the linked folder holds: nothing is copied, and git's reason is said.
void TestLinkedCopy::checkoutThatCannotBeRead()
{
    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    const QString linked = world.linkedClone(QStringLiteral("demo"), {{"index.html", "v1"}});
    QVERIFY(!linked.isEmpty());
    state.setSites({collabSite(QStringLiteral("demo"))});
    state.setCollabStates({{QStringLiteral("demo"), CollabState::upToDate()}});
    const QString source = world.newFolder(QStringLiteral("build"), {{"index.html", "v2"}});
    GitRunLog log;
    QVERIFY(log.isValid());
    log.scriptCommand(QStringLiteral("status"), {}, "fatal: index file corrupt\n", 128);

    const QSharedPointer<DeployFlow> flow = deploy(world, source);
    QVERIFY(flow);
    QCOMPARE(flow->phase().kind, Phase::Kind::failure);
    QCOMPARE(
        flow->phase().message,
        QStringLiteral("Could not look for changes not published yet in “%1”: fatal: index file corrupt").arg(linked));
    QCOMPARE(readFile(linked, QStringLiteral("index.html")), QByteArray("v1"));
    QVERIFY(!log.commands().join(u'\n').contains(QStringLiteral("push")));
}

// Every check comes before the first write: a folder off main, or a file that would land under a
// teammate's link to another repository, stops the deploy with the linked folder untouched. Files the
// team's ignore rules leave out never stop it: git would never publish them, so they are not copied,
// and the success counts them as skipped.
void TestLinkedCopy::copyIsWholeOrNothing_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("message"); // "%1" the linked folder, "%2" the build folder; empty: it goes through

    QTest::newRow("the folder on another branch")
        << "branch"
        << "“%1” is on branch “feature”, not main — switch it to main, then deploy again";
    QTest::newRow("the folder on no branch")
        << "detached"
        << "“%1” is not on a branch (detached state) — switch it to main, then deploy again";
    QTest::newRow("a file under a link to another repository")
        << "gitlink"
        << "“vendor” is a link to another repository, so files copied under it would never be published — move "
           "them out of “vendor” in “%2”, then deploy again";
    QTest::newRow("a folder that is a repository of its own")
        << "nested"
        << "“lib” in “%1” is a git repository of its own, so files copied into it would never be published — move "
           "it out, or remove its .git, then deploy again";
    QTest::newRow("files the team's .gitignore leaves out") << "ignored"
                                                            << "";
}

void TestLinkedCopy::copyIsWholeOrNothing()
{
    QFETCH(QString, setup);
    QFETCH(QString, message);

    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    const QString linked = world.linkedClone(QStringLiteral("demo"), {{"index.html", "v1"}});
    QVERIFY(!linked.isEmpty());
    state.setSites({collabSite(QStringLiteral("demo"))});
    state.setCollabStates({{QStringLiteral("demo"), CollabState::upToDate()}});

    QMap<QString, QByteArray> build{{QStringLiteral("index.html"), "v2"}, {QStringLiteral("new.html"), "new"}};
    if (setup == u"branch") {
        QCOMPARE(git(linked, {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("-b"),
                              QStringLiteral("feature")})
                     .code,
                 0);
    } else if (setup == u"detached") {
        QCOMPARE(git(linked, {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("--detach")}).code, 0);
    } else if (setup == u"gitlink") {
        // A teammate's commit links "vendor" to a commit of another repository; its folder stays empty.
        const QString commit = git(linked, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}).out.trimmed();
        QCOMPARE(git(linked, {QStringLiteral("update-index"), QStringLiteral("--add"), QStringLiteral("--cacheinfo"),
                              QStringLiteral("160000,%1,vendor").arg(commit)})
                     .code,
                 0);
        QCOMPARE(git(linked,
                     {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("Vendor")})
                     .code,
                 0);
        QVERIFY(QDir(linked).mkdir(QStringLiteral("vendor")));
        build.insert(QStringLiteral("vendor/lib.js"), "lib");
    } else if (setup == u"ignored") {
        // A map an earlier deploy copied in, which the build has changed since; and one teammates
        // committed all the same.
        QVERIFY(writeFile(linked, QStringLiteral(".gitignore"), "*.map\n"));
        QVERIFY(writeFile(linked, QStringLiteral("kept.map"), "v1 map"));
        QVERIFY(commitAll(linked));
        QCOMPARE(git(linked, {QStringLiteral("add"), QStringLiteral("-f"), QStringLiteral("kept.map")}).code, 0);
        QVERIFY(commitAll(linked));
        QVERIFY(writeFile(linked, QStringLiteral("app.js.map"), "an earlier build's map"));
        build.insert(QStringLiteral("app.js.map"), "the build's map");
        build.insert(QStringLiteral("css/other.js.map"), "another map");
        build.insert(QStringLiteral("kept.map"), "v2 map");
    }
    if (setup == u"nested") {
        // The user's own repository in the linked folder, which the build writes into.
        QVERIFY(QDir(linked).mkpath(QStringLiteral("lib")));
        QCOMPARE(git(QDir(linked).filePath(QStringLiteral("lib")), {QStringLiteral("init"), QStringLiteral("-q")}).code,
                 0);
        build.insert(QStringLiteral("lib/lib.js"), "lib");
    }
    const QString source = world.newFolder(QStringLiteral("build"), build);
    const auto before = FolderSnapshot::take(linked, ".git");

    const QSharedPointer<DeployFlow> flow = deploy(world, source);
    QVERIFY(flow);
    if (!message.isEmpty()) {
        QCOMPARE(flow->phase().kind, Phase::Kind::failure);
        QCOMPARE(flow->phase().message,
                 message.replace(QStringLiteral("%1"), linked).replace(QStringLiteral("%2"), source));
        QCOMPARE(FolderSnapshot::take(linked, ".git"), before);
        QCOMPARE(world.publishedFile(QStringLiteral("demo"), QStringLiteral("index.html")), QByteArray("v1"));
        return;
    }
    QVERIFY2(flow->phase().kind == Phase::Kind::success, qPrintable(flow->phase().message));
    QCOMPARE(flow->phase().response.skipped, 2);
    // Only what was published is counted: index.html, new.html and kept.map.
    QCOMPARE(flow->phase().response.files, 3);
    QCOMPARE(flow->phase().response.bytes, 2 + 3 + 6);
    QCOMPARE(readFile(linked, QStringLiteral("app.js.map")), QByteArray("an earlier build's map"));
    QVERIFY(!QFileInfo::exists(QDir(linked).filePath(QStringLiteral("css"))));
    for (const QString &file : {QStringLiteral("index.html"), QStringLiteral("new.html"), QStringLiteral("kept.map")}) {
        QCOMPARE(readFile(linked, file), build.value(file));
        QCOMPARE(world.publishedFile(QStringLiteral("demo"), file), build.value(file));
    }
    QCOMPARE(world.publishedFile(QStringLiteral("demo"), QStringLiteral("app.js.map")), QByteArray());
}

// The app killed while it copies a build into the linked folder (stopped where a kill would stop it:
// the journal and the files under names of the copy's own left as they are). The copy waits, and
// its row says so, until the next start or the next operation on the folder settles it: undone when
// its renames had not begun, finished when they had. Nothing it wrote under a name of its own stays,
// and what is published next is the team's old tree or the build's whole, never a mix.
void TestLinkedCopy::copyCutShortIsSettled_data()
{
    QTest::addColumn<QString>("cut");       // staged: killed while writing; renamed: killed during the renames
    QTest::addColumn<int>("at");            // files written, or put in place, before the kill
    QTest::addColumn<QString>("settledBy"); // start, deploy (of the linked folder), copy (the build again)
    QTest::addColumn<bool>("finished");     // else undone

    QTest::newRow("killed while writing, then a start") << "staged" << 5 << "start" << false;
    QTest::newRow("killed while writing, then a deploy of the folder") << "staged" << 5 << "deploy" << false;
    QTest::newRow("killed while writing, then the build again") << "staged" << 5 << "copy" << true;
    QTest::newRow("killed during the renames, then a start") << "renamed" << 5 << "start" << true;
    QTest::newRow("killed during the renames, then a deploy of the folder") << "renamed" << 5 << "deploy" << true;
    QTest::newRow("killed once every file was in place, then a start") << "renamed" << 99 << "start" << true;
}

void TestLinkedCopy::copyCutShortIsSettled()
{
    QFETCH(QString, cut);
    QFETCH(int, at);
    QFETCH(QString, settledBy);
    QFETCH(bool, finished);

    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    QMap<QString, QByteArray> team{{QStringLiteral("index.html"), "team index"}, {QStringLiteral("keep.html"), "kept"}};
    QMap<QString, QByteArray> build{{QStringLiteral("index.html"), "built index"}};
    for (int i = 0; i < 12; ++i) {
        const QString page = QStringLiteral("pages/p%1.html").arg(i, 2, 10, QChar(u'0'));
        if (i % 2 == 0)
            team.insert(page, "team " + page.toUtf8());
        build.insert(page, "built " + page.toUtf8());
    }
    build.insert(QStringLiteral("big/blob0.bin"), QByteArray(200000, 'b'));
    const QString linked = world.linkedClone(QStringLiteral("demo"), team);
    QVERIFY(!linked.isEmpty());
    state.setSites({collabSite(QStringLiteral("demo"))});
    state.setCollabStates({{QStringLiteral("demo"), CollabState::upToDate()}});
    const QString source = world.newFolder(QStringLiteral("build"), build);
    const auto before = FolderSnapshot::take(linked, ".git");
    const QString journal = QDir(FolderRules::gitDirectory(linked)).filePath(QString::fromLatin1(CopyJournal::name()));
    const auto stagingLeft = [&linked] {
        QList<QByteArray> names;
        for (const QByteArray &path : FolderSnapshot::take(linked, ".git").keys()) {
            if (FolderFiles::fileName(path).startsWith(".ov-"))
                names << path;
        }
        return names;
    };

    FolderFiles::StagedCopy::cutShortForTesting(cut == u"staged" ? FolderFiles::StagedCopy::CutShort{at, -1}
                                                                 : FolderFiles::StagedCopy::CutShort{-1, at});
    const QSharedPointer<DeployFlow> killed = deploy(world, source);
    QVERIFY(killed);
    QCOMPARE(killed->phase().kind, Phase::Kind::failure);
    QVERIFY(QFileInfo::exists(journal));
    QVERIFY(!stagingLeft().isEmpty() || at == 99);

    // While it waits, the row says so.
    await(state.refreshCollabStates());
    QCOMPARE(state.collabStates().value(QStringLiteral("demo")),
             CollabState::needsAttention(CopyJournal::waitingText()));

    if (settledBy == u"start") {
        state.start();
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(journal) && !FolderHolds::instance().isHeld(linked), 30000);
        QCOMPARE(stagingLeft(), QList<QByteArray>());
        if (!finished)
            QCOMPARE(FolderSnapshot::take(linked, ".git"), before);
        QCOMPARE(await(CollabEngine::deploy(linked, world.config(), me())).kind,
                 CollabEngine::SyncOutcome::Kind::published);
    } else {
        const QSharedPointer<DeployFlow> next = deploy(world, settledBy == u"copy" ? source : linked);
        QVERIFY(next);
        QVERIFY2(next->phase().kind == Phase::Kind::success, qPrintable(next->phase().message));
    }
    QVERIFY(!QFileInfo::exists(journal));
    QCOMPARE(stagingLeft(), QList<QByteArray>());
    // The published tree is one or the other, whole: nothing under a staging name, no mix.
    const QMap<QString, QByteArray> &expected = finished ? build : team;
    QMap<QString, QByteArray> merged = team;
    merged.insert(build);
    for (auto it = merged.cbegin(); it != merged.cend(); ++it) {
        const QByteArray wanted = expected.value(it.key(), finished ? team.value(it.key()) : QByteArray());
        QCOMPARE(readFile(linked, it.key()), wanted);
        QCOMPARE(world.publishedFile(QStringLiteral("demo"), it.key()), wanted);
    }
    QCOMPARE(git(linked, {QStringLiteral("status"), QStringLiteral("--porcelain"), QStringLiteral("--ignored")}).out,
             QString());
}

// A journal in the git directory that names a path outside the folder is no copy's: nothing is
// touched by it, here or outside; it is set aside and said once, and the deploy after goes through.
// Found at start, it waits, and the row says so, until the next deploy sets it aside and says it.
// Files under names a copy writes under, which such a journal cannot vouch for, are named with it.
void TestLinkedCopy::journalNoCopyWroteIsSetAside_data()
{
    QTest::addColumn<QString>("foundAt"); // deploy, start
    QTest::addColumn<bool>("leftovers");  // hidden files under a copy's names in the folder

    QTest::newRow("found by a deploy") << "deploy" << false;
    QTest::newRow("found at start, said by the next deploy") << "start" << false;
    QTest::newRow("found with files under a copy's names") << "deploy" << true;
}

void TestLinkedCopy::journalNoCopyWroteIsSetAside()
{
    QFETCH(QString, foundAt);
    QFETCH(bool, leftovers);

    World world;
    QVERIFY(world.start());
    AppState &state = *world.state;
    const QString linked = world.linkedClone(QStringLiteral("demo"), {{"index.html", "v1"}});
    QVERIFY(!linked.isEmpty());
    state.setSites({collabSite(QStringLiteral("demo"))});
    state.setCollabStates({{QStringLiteral("demo"), CollabState::upToDate()}});
    const QString outside =
        world.newFolder(QStringLiteral("outside"), {{"index.html", "outside"}, {".ov-1", "moved?"}});
    const QString gitDir = FolderRules::gitDirectory(linked);
    const QString journal = QDir(gitDir).filePath(QString::fromLatin1(CopyJournal::name()));
    const QByteArray text = QByteArrayLiteral("orrinvale-staged-copy") + '\0' + "1" + '\0' + "renaming" + '\0' + "f" +
                            '\0' + "../outside/index.html" + '\0' + ".ov-1" + '\0' + ".ov-2" + '\0' + "-" + '\0';
    QVERIFY(writeFile(gitDir, QString::fromLatin1(CopyJournal::name()), text));
    QString named;
    if (leftovers) {
        QVERIFY(writeFile(linked, QStringLiteral("pages/.ov-ff"), QByteArray(500, 'p')));
        QVERIFY(writeFile(linked, QStringLiteral(".ov-1a2b"), QByteArray(1500, 'x')));
        // Not a copy's: named otherwise, or where a copy never writes.
        QVERIFY(writeFile(linked, QStringLiteral(".ov-notes"), "mine"));
        QVERIFY(writeFile(gitDir, QStringLiteral(".ov-1"), "git's"));
        named = QStringLiteral(", so the hidden files that copy may have written are still in “%1” (2 KB): "
                               "“.ov-1a2b” and “pages/.ov-ff”")
                    .arg(linked);
    }
    const auto outsideBefore = FolderSnapshot::take(outside);
    const auto linkedBefore = FolderSnapshot::take(linked, ".git");
    const QString source = world.newFolder(QStringLiteral("build"), {{"index.html", "v2"}});

    if (foundAt == u"start") {
        await(state.settleCutShortCopies());
        QVERIFY(QFileInfo::exists(journal));
        await(state.refreshCollabStates());
        QCOMPARE(state.collabStates().value(QStringLiteral("demo")),
                 CollabState::needsAttention(CopyJournal::waitingText()));
        QCOMPARE(state.collabError(), std::nullopt);
    }
    const QSharedPointer<DeployFlow> first = deploy(world, source);
    QVERIFY(first);
    QCOMPARE(first->phase().kind, Phase::Kind::failure);
    const QStringList asides = QDir(gitDir).entryList({QStringLiteral("orrinvale-copy.unreadable-*")}, QDir::Files);
    QCOMPARE(asides.size(), 1);
    QCOMPARE(first->phase().message,
             QStringLiteral("the record of a copy into the folder that was cut short could not be read; it was set "
                            "aside as “%1” and nothing in the folder was changed%2 — look at the folder, then deploy "
                            "again")
                 .arg(QDir(gitDir).filePath(asides.first()), named));
    QVERIFY(!QFileInfo::exists(journal));
    QCOMPARE(FolderSnapshot::take(outside), outsideBefore);
    QCOMPARE(FolderSnapshot::take(linked, ".git"), linkedBefore);

    const QSharedPointer<DeployFlow> second = deploy(world, source);
    QVERIFY(second);
    QVERIFY2(second->phase().kind == Phase::Kind::success, qPrintable(second->phase().message));
    QCOMPARE(world.publishedFile(QStringLiteral("demo"), QStringLiteral("index.html")), QByteArray("v2"));
    QCOMPARE(FolderSnapshot::take(outside), outsideBefore);
}

QTEST_GUILESS_MAIN(TestLinkedCopy)
#include "tst_linkedcopy.moc"
