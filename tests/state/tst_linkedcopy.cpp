// Deploying another folder to a site whose linked folder teammates' commits shape: the copy into the
// linked folder writes nothing through a link and overwrites no edit that is not published yet.

#include "tst_collabflow_fixture.h"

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
    QTest::newRow("a file the team's .gitignore leaves out") << "ignored"
                                                             << "“notes/todo.html”";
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
    } else if (setup == u"ignored") {
        QVERIFY(writeFile(linked, QStringLiteral(".gitignore"), "notes/\n"));
        QVERIFY(commitAll(linked));
        edits.insert(QStringLiteral("notes/todo.html"), "my notes");
        build.insert(QStringLiteral("notes/todo.html"), "the build's notes");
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

QTEST_GUILESS_MAIN(TestLinkedCopy)
#include "tst_linkedcopy.moc"
