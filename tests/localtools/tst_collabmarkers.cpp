#include "CollabEngine.h"
#include "FakePlatformHost.h"
#include "GitHttpBackend.h"
#include "RepoFixture.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

// No operation commits or publishes a conflict block that a merge of the team's work could have left:
// it stops, names the files and says what to do, and leaves the folder as it found it. Blocks the start
// commit (or, in a merge, the side taken) already holds, whitespace git would complain of, and the
// user's own text that only looks like markers stop nothing. A merge state git never carried through
// is not concluded: the team's work is merged afresh.

using namespace RepoFixture;

namespace {

const QString token = QStringLiteral("tok-5e27");

// What a merge cut short leaves, or a conflict left half settled; the label is found nowhere else.
const QByteArray cutShort = "<<<<<<< HEAD\nmy page\n=======\ntheir page\n>>>>>>> cut short\n";
const QByteArray legacy = "old\n<<<<<<< kept\nsaid\n=======\nsaid too\n>>>>>>> kept\n";
const QByteArray sideMarkers = "<<<<<<< side\none\n=======\nother\n>>>>>>> side\n";

QString headOf(const QString &folder)
{
    return QString::fromUtf8(git(folder, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}).out.trimmed());
}

QByteArray statusOf(const QString &folder)
{
    return git(folder, {QStringLiteral("status"), QStringLiteral("--porcelain"), QStringLiteral("-z")}).out;
}

QByteArray committed(const QString &folder, const QString &path)
{
    return git(folder, {QStringLiteral("show"), QStringLiteral("HEAD:") + path}).out;
}

} // namespace

class TestCollabMarkers : public QObject
{
    Q_OBJECT

    enum class Op { publish, update, commitAll, finish, keepMine, keepTheirs, concludedByHand };
    enum class Case { markersOnly, markersAlreadyCommitted, whitespace, hiddenFromDiffs };

    FakePlatformHost *m_host = nullptr;
    GitHttpBackend *m_backend = nullptr;
    QTemporaryDir m_work;
    std::optional<PlatformConfig> m_config;
    Identity m_me;
    int m_counter = 0;

    PlatformConfig config() const { return *m_config; }

    // published, updated or failed <text>, as describe() words it; commitAll's nothing is "committed".
    QString run(Op op, const QString &folder)
    {
        switch (op) {
        case Op::publish:
            return describe(runOperation(Operation::publish, folder, config(), m_me));
        case Op::update:
            return describe(runOperation(Operation::update, folder, config(), m_me));
        case Op::commitAll: {
            const auto error = await(CollabEngine::commitAll(folder, m_me));
            return error ? QStringLiteral("failed ") + *error : QStringLiteral("committed ");
        }
        case Op::finish:
            return describe(runOperation(Operation::finish, folder, config(), m_me));
        case Op::keepMine:
            return describe(runOperation(Operation::keepMine, folder, config(), m_me));
        case Op::keepTheirs:
            return describe(runOperation(Operation::keepTheirs, folder, config(), m_me));
        case Op::concludedByHand:
            return describe(runOperation(Operation::publish, folder, config(), m_me));
        }
        return {};
    }

    // The folder's record of the team's main moves to what the site has now, as a fetch does.
    void fetchTeam(const QString &site, const QString &folder)
    {
        QCOMPARE(git(folder, {QStringLiteral("fetch"), QStringLiteral("-q"), m_backend->repositoryPath(site),
                              QStringLiteral("+main:refs/remotes/orrinvale/main")})
                     .code,
                 0);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_work.isValid());
        QVERIFY(startHost(this, token, m_host, m_backend));
        m_config = PlatformConfig(m_host->origin());
        m_me = testUser();
    }

    void cleanupTestCase() { qunsetenv("OV_TOKEN"); }

    void newMarkersStopTheCommit_data()
    {
        QTest::addColumn<int>("op");
        QTest::addColumn<int>("kind");
        const QList<std::pair<const char *, Op>> ops{{"publish", Op::publish},
                                                     {"update", Op::update},
                                                     {"commit all", Op::commitAll},
                                                     {"finish", Op::finish},
                                                     {"keep mine", Op::keepMine},
                                                     {"keep theirs", Op::keepTheirs},
                                                     {"merge concluded by hand, then publish", Op::concludedByHand}};
        const QList<std::pair<const char *, Case>> cases{
            {"markers new in the work tree", Case::markersOnly},
            {"beside markers the start commit has", Case::markersAlreadyCommitted},
            {"beside whitespace git complains of", Case::whitespace},
            {"pages kept out of the team's diffs", Case::hiddenFromDiffs}};
        for (const auto &[opName, op] : ops) {
            for (const auto &[caseName, kind] : cases)
                QTest::addRow("%s, %s", opName, caseName) << int(op) << int(kind);
        }
    }
    void newMarkersStopTheCommit()
    {
        QFETCH(int, op);
        QFETCH(int, kind);
        const Op operation = Op(op);
        const Case what = Case(kind);
        const bool keeping = operation == Op::keepMine || operation == Op::keepTheirs;
        const bool merging = operation == Op::finish || keeping || operation == Op::concludedByHand;
        const QByteArray settled = "my page\ntheir page\n";

        const QString site = QStringLiteral("site-%1").arg(++m_counter);
        QMap<QString, QByteArray> start{{QStringLiteral("index.html"), "page\n"},
                                        {QStringLiteral("legacy.html"), legacy}};
        if (what == Case::hiddenFromDiffs)
            start.insert(QStringLiteral(".gitattributes"), "*.html -diff\n");
        QVERIFY(await(m_backend->createRepository(site, start)));
        const QString folder = linkedClone(*m_backend, config(), site, m_work.filePath(site));
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/.git")));

        // The side a keep takes may hold markers in its own commit.
        const bool sideHasMarkers = what == Case::markersAlreadyCommitted;
        if (merging) {
            QByteArray theirs = "their page\n";
            QByteArray mine = "my page\n";
            if (sideHasMarkers && operation == Op::keepTheirs)
                theirs += sideMarkers;
            if (sideHasMarkers && operation == Op::keepMine)
                mine += sideMarkers;
            // The team also adds a page that merges cleanly.
            QVERIFY(await(m_backend->pushAsTeammate(
                site, {{QStringLiteral("index.html"), theirs}, {QStringLiteral("notes.html"), "notes\n"}})));
            QVERIFY(writeFile(folder, QStringLiteral("index.html"), mine));
            QCOMPARE(git(folder, {QStringLiteral("commit"), QStringLiteral("-qam"), QStringLiteral("mine")}).code, 0);
            git(folder, {QStringLiteral("pull"), QStringLiteral("-q"), QStringLiteral("--no-rebase"),
                         QStringLiteral("--no-edit"), m_backend->repositoryPath(site), QStringLiteral("main")});
            QVERIFY(QFileInfo::exists(folder + QStringLiteral("/.git/MERGE_HEAD")));
        } else {
            // The team changed the page too, to what the user settles on below; the folder has
            // fetched that but not merged it yet.
            QVERIFY(await(m_backend->pushAsTeammate(site, {{QStringLiteral("index.html"), settled}})));
            fetchTeam(site, folder);
        }

        // The markers nobody committed, in a file the team changed: the file the conflict was on,
        // marked settled by hand, or the team's page merged beside it.
        QString marked = QStringLiteral("index.html");
        if (keeping)
            marked = QStringLiteral("notes.html");
        QVERIFY(writeFile(folder, marked, cutShort));
        if (operation == Op::finish)
            QCOMPARE(git(folder, {QStringLiteral("add"), marked}).code, 0);
        // What must go through all the same.
        QString allowed;
        QByteArray allowedContent;
        switch (what) {
        case Case::markersOnly:
        case Case::hiddenFromDiffs:
            break;
        case Case::markersAlreadyCommitted:
            allowed = QStringLiteral("legacy.html");
            allowedContent = legacy + "more\n";
            break;
        case Case::whitespace:
            allowed = QStringLiteral("spaced.html");
            allowedContent = "trailing   \n \tspace before a tab\nlast\n\n\n";
            break;
        }
        if (!allowed.isEmpty())
            QVERIFY(writeFile(folder, allowed, allowedContent));
        // The user concludes the merge in a terminal while the conflict is open, markers and all.
        if (operation == Op::concludedByHand)
            QCOMPARE(git(folder, {QStringLiteral("commit"), QStringLiteral("-qam"), QStringLiteral("merged")}).code, 0);

        const QString before = headOf(folder);
        const QByteArray statusBefore = statusOf(folder);
        const QString refused = run(operation, folder);
        QVERIFY2(refused.startsWith(QStringLiteral("failed ")), qPrintable(refused));
        QVERIFY2(refused.contains(QStringLiteral("conflict markers are left in “") + marked + u'”'),
                 qPrintable(refused));
        QVERIFY2(refused.contains(QStringLiteral("remove the marker lines")), qPrintable(refused));
        // What the step was and what it did: the user's files were never touched.
        QVERIFY2(!refused.contains(QStringLiteral("put back")), qPrintable(refused));
        if (keeping)
            QVERIFY2(refused.endsWith(QStringLiteral(", then choose the version to keep again — the conflict is left "
                                                     "as it was")),
                     qPrintable(refused));
        else if (operation == Op::finish)
            QVERIFY2(refused.startsWith(QStringLiteral("failed the merge is not concluded: ")), qPrintable(refused));
        else if (operation == Op::publish || operation == Op::concludedByHand)
            QVERIFY2(refused.endsWith(QStringLiteral(", then deploy again — nothing was published")),
                     qPrintable(refused));
        if (!allowed.isEmpty())
            QVERIFY2(!refused.contains(allowed), qPrintable(refused));
        // Stopped before the commit, the folder as it was: nothing committed, staged or concluded.
        QCOMPARE(headOf(folder), before);
        QCOMPARE(statusOf(folder), statusBefore);
        QCOMPARE(readFile(folder, marked), cutShort);
        QCOMPARE(QFileInfo::exists(folder + QStringLiteral("/.git/MERGE_HEAD")),
                 merging && operation != Op::concludedByHand);
        const auto published = await(m_backend->filesAt(site, QStringLiteral("main")));
        QVERIFY(published);
        for (auto it = published->cbegin(); it != published->cend(); ++it)
            QVERIFY2(!it.value().contains(">>>>>>> cut short"), it.key().constData());

        // Once the user has removed them, the same operation goes through, with what was allowed.
        QVERIFY(writeFile(folder, marked, settled));
        const QString done = run(operation, folder);
        QVERIFY2(!done.startsWith(QStringLiteral("failed ")), qPrintable(done));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/.git/MERGE_HEAD")));
        QCOMPARE(committed(folder, marked), settled);
        if (!allowed.isEmpty())
            QCOMPARE(committed(folder, allowed), allowedContent);
        if (sideHasMarkers && keeping)
            QVERIFY(committed(folder, QStringLiteral("index.html")).contains(sideMarkers));
    }

    // Text that only looks like markers is the user's: published as it stands, whether or not the
    // team changed the file.
    void ownTextIsPublished_data()
    {
        QTest::addColumn<int>("op");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("teamChanged");
        const QByteArray heading = "Contact\n=======\n\nWrite to us.\n";
        const QByteArray quoted = "<pre>\n<<<<<<< HEAD\nmine\n=======\ntheirs\n>>>>>>> branch\n</pre>\n";
        const QByteArray sections = "First\n=======\n\nSecond\n=======\n";
        for (const auto &[name, op] : {std::pair{"publish", Op::publish}, std::pair{"update", Op::update}}) {
            QTest::addRow("%s: a heading underlined with seven =", name)
                << int(op) << QStringLiteral("contact.md") << QByteArray() << heading << false;
            QTest::addRow("%s: a heading in a file the team changed too", name)
                << int(op) << QStringLiteral("contact.md") << QByteArray() << heading << true;
            QTest::addRow("%s: a page quoting a conflict", name)
                << int(op) << QStringLiteral("conflicts.html") << QByteArray() << quoted << false;
        }
        QTest::addRow("a separator line") << int(Op::publish) << QStringLiteral("notes.txt") << QByteArray()
                                          << QByteArray("above\n=======\nbelow\n") << true;
        QTest::addRow("a separator line, CRLF") << int(Op::publish) << QStringLiteral("notes.txt") << QByteArray()
                                                << QByteArray("above\r\n=======\r\nbelow\r\n") << true;
        QTest::addRow("a quoted mail line") << int(Op::publish) << QStringLiteral("mail.txt") << QByteArray()
                                            << QByteArray("On Monday she wrote:\n>>>>>>> keep it short\n") << true;
        QTest::addRow("a new section in a team file of that style")
            << int(Op::publish) << QStringLiteral("sections.md") << sections << sections + "\nThird\n=======\n"
            << false;
    }
    void ownTextIsPublished()
    {
        QFETCH(int, op);
        QFETCH(QString, path);
        QFETCH(QByteArray, start);
        QFETCH(QByteArray, content);
        QFETCH(bool, teamChanged);

        const QString site = QStringLiteral("site-%1").arg(++m_counter);
        QMap<QString, QByteArray> files{{QStringLiteral("index.html"), "page\n"}};
        if (!start.isEmpty())
            files.insert(path, start);
        QVERIFY(await(m_backend->createRepository(site, files)));
        const QString folder = linkedClone(*m_backend, config(), site, m_work.filePath(site));
        if (teamChanged) {
            // The team wrote the same, so that the merge is clean; the folder has fetched it.
            QVERIFY(await(m_backend->pushAsTeammate(site, {{path, content}})));
            fetchTeam(site, folder);
        }
        QVERIFY(writeFile(folder, path, content));

        const QString done = run(Op(op), folder);
        QVERIFY2(!done.startsWith(QStringLiteral("failed ")), qPrintable(done));
        QCOMPARE(committed(folder, path), content);
        if (Op(op) == Op::publish) {
            const auto published = await(m_backend->filesAt(site, QStringLiteral("main")));
            QVERIFY(published);
            QCOMPARE(published->value(path.toUtf8()), content);
        }
    }

    // A merge state git never wrote (a merge that failed before it wrote the index, its MERGE_HEAD
    // left behind) is not concluded: the team's work is merged afresh, never recorded as undone. A
    // path the user staged an edit of since is the user's and kept.
    void mergeStateNotCarriedThrough_data()
    {
        QTest::addColumn<int>("op");
        QTest::addColumn<bool>("ownStyle");
        for (const auto &[name, op] : {std::pair{"publish", Op::publish}, std::pair{"finish", Op::finish},
                                       std::pair{"keep mine", Op::keepMine}}) {
            QTest::addRow("%s", name) << int(op) << false;
            QTest::addRow("%s, the user's own edit of the team's file", name) << int(op) << true;
        }
    }
    void mergeStateNotCarriedThrough()
    {
        QFETCH(int, op);
        QFETCH(bool, ownStyle);

        const QString site = QStringLiteral("site-%1").arg(++m_counter);
        const QByteArray style = "body {}\n";
        const QByteArray teamStyle = "body {}\nh1 { color: teal; }\np { margin: 0; }\n";
        const QByteArray ownStyleContent = "body { margin: 1em; }\n";
        QVERIFY(await(m_backend->createRepository(
            site, {{QStringLiteral("index.html"), "page\n"}, {QStringLiteral("style.css"), style}})));
        const QString folder = linkedClone(*m_backend, config(), site, m_work.filePath(site));
        QVERIFY(await(m_backend->pushAsTeammate(site, {{QStringLiteral("style.css"), teamStyle}})));
        QVERIFY(writeFile(folder, QStringLiteral("index.html"), "my page\n"));

        // What a merge that could not write the index leaves: its state, not its work.
        QCOMPARE(git(folder, {QStringLiteral("fetch"), QStringLiteral("-q"), m_backend->repositoryPath(site),
                              QStringLiteral("main")})
                     .code,
                 0);
        const QByteArray fetched =
            git(folder, {QStringLiteral("rev-parse"), QStringLiteral("FETCH_HEAD")}).out.trimmed() + '\n';
        QVERIFY(writeFile(folder, QStringLiteral(".git/MERGE_HEAD"), fetched));
        QVERIFY(writeFile(folder, QStringLiteral(".git/MERGE_MSG"), "Merge the team's main\n"));
        QVERIFY(writeFile(folder, QStringLiteral(".git/MERGE_MODE"), ""));
        // The user stages another file by hand, and maybe an edit of the team's.
        QVERIFY(writeFile(folder, QStringLiteral("extra.html"), "extra\n"));
        QCOMPARE(git(folder, {QStringLiteral("add"), QStringLiteral("extra.html")}).code, 0);
        if (ownStyle) {
            QVERIFY(writeFile(folder, QStringLiteral("style.css"), ownStyleContent));
            QCOMPARE(git(folder, {QStringLiteral("add"), QStringLiteral("style.css")}).code, 0);
        }

        const QString done = run(Op(op), folder);
        QCOMPARE(done, QStringLiteral("published "));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/.git/MERGE_HEAD")));
        const auto published = await(m_backend->filesAt(site, QStringLiteral("main")));
        QVERIFY(published);
        QCOMPARE(published->value("style.css"), ownStyle ? ownStyleContent : teamStyle);
        QCOMPARE(published->value("index.html"), QByteArray("my page\n"));
        QCOMPARE(published->value("extra.html"), QByteArray("extra\n"));
        QCOMPARE(readFile(folder, QStringLiteral("style.css")), ownStyle ? ownStyleContent : teamStyle);
    }
};

QTEST_GUILESS_MAIN(TestCollabMarkers)
#include "tst_collabmarkers.moc"
