#include "CollabEngine.h"
#include "FakePlatformHost.h"
#include "GitHttpBackend.h"
#include "RepoFixture.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

// No operation commits conflict-marker lines that it did not start with: it stops before the commit,
// names the files and says what to do, and leaves the folder as it found it. Markers the start commit
// (or, in a merge, the side taken) already holds, and whitespace git would complain of, stop nothing.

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

    enum class Op { publish, update, commitAll, finish, keepMine, keepTheirs };
    enum class Case { markersOnly, markersAlreadyCommitted, whitespace };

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
        }
        return {};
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
        const QList<std::pair<const char *, Op>> ops{{"publish", Op::publish},   {"update", Op::update},
                                                     {"commit all", Op::commitAll}, {"finish", Op::finish},
                                                     {"keep mine", Op::keepMine}, {"keep theirs", Op::keepTheirs}};
        const QList<std::pair<const char *, Case>> cases{
            {"markers new in the work tree", Case::markersOnly},
            {"beside markers the start commit has", Case::markersAlreadyCommitted},
            {"beside whitespace git complains of", Case::whitespace}};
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
        const bool merging = operation == Op::finish || operation == Op::keepMine || operation == Op::keepTheirs;

        const QString site = QStringLiteral("site-%1").arg(++m_counter);
        QVERIFY(await(m_backend->createRepository(
            site, {{QStringLiteral("index.html"), "page\n"}, {QStringLiteral("legacy.html"), legacy}})));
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
            QVERIFY(await(m_backend->pushAsTeammate(site, {{QStringLiteral("index.html"), theirs}})));
            QVERIFY(writeFile(folder, QStringLiteral("index.html"), mine));
            QCOMPARE(git(folder, {QStringLiteral("commit"), QStringLiteral("-qam"), QStringLiteral("mine")}).code, 0);
            git(folder, {QStringLiteral("pull"), QStringLiteral("-q"), QStringLiteral("--no-rebase"),
                         QStringLiteral("--no-edit"), m_backend->repositoryPath(site), QStringLiteral("main")});
            QVERIFY(QFileInfo::exists(folder + QStringLiteral("/.git/MERGE_HEAD")));
        }

        // The markers nobody committed: in the file the conflict was on, marked settled by hand, or
        // in a file of the user's.
        QString marked = QStringLiteral("index.html");
        if (operation == Op::keepMine || operation == Op::keepTheirs)
            marked = QStringLiteral("notes.html");
        QVERIFY(writeFile(folder, marked, cutShort));
        if (operation == Op::finish)
            QCOMPARE(git(folder, {QStringLiteral("add"), marked}).code, 0);
        // What must go through all the same.
        QString allowed;
        QByteArray allowedContent;
        switch (what) {
        case Case::markersOnly:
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

        const QString before = headOf(folder);
        const QByteArray statusBefore = statusOf(folder);
        const QString refused = run(operation, folder);
        QVERIFY2(refused.startsWith(QStringLiteral("failed ")), qPrintable(refused));
        QVERIFY2(refused.contains(QStringLiteral("conflict markers are left in “") + marked + u'”'),
                 qPrintable(refused));
        QVERIFY2(refused.contains(QStringLiteral("remove the marker lines")), qPrintable(refused));
        if (!allowed.isEmpty())
            QVERIFY2(!refused.contains(allowed), qPrintable(refused));
        // Stopped before the commit, the folder as it was: nothing committed, staged or concluded.
        QCOMPARE(headOf(folder), before);
        QCOMPARE(statusOf(folder), statusBefore);
        QCOMPARE(readFile(folder, marked), cutShort);
        QCOMPARE(QFileInfo::exists(folder + QStringLiteral("/.git/MERGE_HEAD")), merging);
        const auto published = await(m_backend->filesAt(site, QStringLiteral("main")));
        QVERIFY(published);
        for (auto it = published->cbegin(); it != published->cend(); ++it)
            QVERIFY2(!it.value().contains(">>>>>>> cut short"), it.key().constData());

        // Once the user has removed them, the same operation goes through, with what was allowed.
        QVERIFY(writeFile(folder, marked, "my page\ntheir page\n"));
        const QString done = run(operation, folder);
        QVERIFY2(!done.startsWith(QStringLiteral("failed ")), qPrintable(done));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/.git/MERGE_HEAD")));
        QCOMPARE(committed(folder, marked), QByteArray("my page\ntheir page\n"));
        if (!allowed.isEmpty())
            QCOMPARE(committed(folder, allowed), allowedContent);
        if (sideHasMarkers && merging && operation != Op::finish)
            QVERIFY(committed(folder, QStringLiteral("index.html")).contains(sideMarkers));
    }
};

QTEST_GUILESS_MAIN(TestCollabMarkers)
#include "tst_collabmarkers.moc"
