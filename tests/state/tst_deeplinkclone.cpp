#include "tst_collabflow_fixture.h"

#include "FolderSnapshot.h"

#include <QSignalSpy>
#include <QTest>

// A link that opens a site for editing links only a whole checkout of it: what a clone cut short left
// is cloned over, anything else stays as it is and the user is told why. What clones cut short left
// aside goes when the app starts.

using namespace CollabFlowFixture;

class TestDeepLinkClone : public QObject
{
    Q_OBJECT

private slots:
    void aLinkOpensOnlyAWholeCheckout_data()
    {
        QTest::addColumn<QString>("found"); // what the destination holds before the link is opened
        QTest::addColumn<bool>("opened");   // the folder is linked, whole, and shown
        QTest::newRow("nothing") << "nothing" << true;
        QTest::newRow("a whole clone with the user's edit") << "whole" << true;
        QTest::newRow("only what a clone cut short wrote") << "unfinished" << true;
        QTest::newRow("a clone cut short, then the user's files") << "unfinished, own file" << false;
        // What the user staged is theirs as much as what they edited.
        QTest::newRow("a whole clone with an edit staged") << "staged" << true;
        QTest::newRow("a whole clone with a file taken out of the index") << "index differs" << true;
    }
    void aLinkOpensOnlyAWholeCheckout()
    {
        QFETCH(QString, found);
        QFETCH(bool, opened);
        World world;
        QVERIFY(world.start());
        AppState &state = *world.state;
        const QString site = QStringLiteral("team-docs");
        world.host.addSite(site, {{QStringLiteral("collab"), QJsonObject{{QStringLiteral("enabled"), true}}}});
        const QMap<QString, QByteArray> files{{QStringLiteral("index.html"), "<h1>Team docs</h1>\n"},
                                              {QStringLiteral("guide/start.html"), "<p>Start here, please.</p>\n"}};
        QVERIFY(await(world.backend.createRepository(site, files)));
        const QString dest = AppState::cloneDestination(site);
        QVERIFY(QDir().mkpath(QFileInfo(dest).path()));

        // A clone that was finished: the user's checkout, whatever they did in it since.
        const bool finished = found == u"whole" || found == u"staged" || found == u"index differs";
        if (finished) {
            QCOMPARE(await(CollabEngine::clone(site, dest, world.config())), std::nullopt);
        } else if (found != u"nothing") {
            QCOMPARE(git(QString(), {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--no-checkout"),
                                     QStringLiteral("--origin"), CollabEngine::remoteName(),
                                     world.backend.repositoryPath(site), dest})
                         .code,
                     0);
            QCOMPARE(git(dest, {QStringLiteral("remote"), QStringLiteral("set-url"), CollabEngine::remoteName(),
                                CollabEngine::repositoryAddress(world.config(), site)})
                         .code,
                     0);
            // Cut short as a full disk or a quit leaves it: one file whole, one begun.
            QVERIFY(writeFile(dest, QStringLiteral("index.html"), "<h1>Team docs</h1>\n"));
            QVERIFY(writeFile(dest, QStringLiteral("guide/start.html"), "<p>Sta"));
        }
        if (found == u"whole" || found == u"staged")
            QVERIFY(writeFile(dest, QStringLiteral("index.html"), "<h1>Mine</h1>\n"));
        if (found == u"staged")
            QCOMPARE(git(dest, {QStringLiteral("add"), QStringLiteral("index.html")}).code, 0);
        if (found == u"unfinished, own file")
            QVERIFY(writeFile(dest, QStringLiteral("notes.html"), "mine\n"));
        if (found == u"index differs")
            QCOMPARE(git(dest, {QStringLiteral("rm"), QStringLiteral("-q"), QStringLiteral("--cached"),
                                QStringLiteral("index.html")})
                         .code,
                     0);
        const QMap<QByteArray, QByteArray> before = FolderSnapshot::take(dest);

        state.handleDeepLink(QUrl(PlatformClient::urlScheme() + QStringLiteral("://open?site=") + site));
        QTRY_VERIFY_WITH_TIMEOUT((!world.revealed->isEmpty() || state.collabError()) && state.collabBusy().isEmpty(),
                                 30000);

        if (!opened) {
            const QString said = state.collabError().value_or(QString());
            QVERIFY2(said.startsWith(QStringLiteral("Could not open ") + site) && said.contains(dest) &&
                         said.contains(QStringLiteral("nothing was changed")) && !said.contains(u'\n'),
                     qPrintable(said));
            QVERIFY(world.revealed->isEmpty());
            QVERIFY(!PlatformClient::folderMap().contains(site));
            QMap<QByteArray, QByteArray> after = FolderSnapshot::take(dest);
            after.remove(".git/orrinvale-operation.lock");
            QCOMPARE(after, before);
            return;
        }
        QCOMPARE(state.collabError(), std::nullopt);
        QCOMPARE(*world.revealed, QStringList{dest});
        QCOMPARE(PlatformClient::folderMap().value(site), dest);
        QCOMPARE(git(dest, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}).out.trimmed(),
                 await(world.backend.head(site)));
        if (finished) {
            // Linked as it was: files, index and all.
            QMap<QByteArray, QByteArray> after = FolderSnapshot::take(dest);
            after.remove(".git/orrinvale-operation.lock");
            QCOMPARE(after, before);
        } else {
            QCOMPARE(readFile(dest, QStringLiteral("index.html")), files.value(QStringLiteral("index.html")));
            QCOMPARE(readFile(dest, QStringLiteral("guide/start.html")),
                     files.value(QStringLiteral("guide/start.html")));
            QCOMPARE(git(dest, {QStringLiteral("diff"), QStringLiteral("--cached"), QStringLiteral("--name-only")}).out,
                     QString());
        }
        QCOMPARE(QDir(AppState::clonesFolder())
                     .entryList({QStringLiteral(".orrinvale-clone-*")}, QDir::AllEntries | QDir::Hidden),
                 QStringList());
    }

    // A clone that the end of an earlier run cut short left a hidden folder beside its destination;
    // the next start removes it, and nothing else.
    void whatAClonesCutShortLeftGoesAtStart()
    {
        World world;
        QVERIFY(world.start());
        const QString clones = AppState::clonesFolder();
        const QString aside = QDir(clones).filePath(QStringLiteral(".orrinvale-clone-x1Y2z3"));
        QVERIFY(writeFile(aside, QStringLiteral("checkout/.git/HEAD"), "ref: refs/heads/main\n"));
        QVERIFY(writeFile(aside, QStringLiteral("checkout/index.html"), "<h1>Te"));
        QVERIFY(writeFile(clones, QStringLiteral("blog/index.html"), "mine\n"));

        world.state->start();
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(aside), 30000);
        QCOMPARE(readFile(clones, QStringLiteral("blog/index.html")), QByteArray("mine\n"));
    }
};

QTEST_MAIN(TestDeepLinkClone)
#include "tst_deeplinkclone.moc"
