/*
 * Tests the folder scan in PlatformClient: which entries it lists, the order it returns them in,
 * its byte total, how it handles names that are not valid UTF-8, and what it returns for folders
 * it cannot read. The same tests also cover the background variant of the scan, the upload
 * fraction and DeployStage equality. The helpers in the anonymous namespace build a real tree of
 * files, folders, links and pipes under a QTemporaryDir, then hand its path to the scan. Every
 * slot makes its own temporary folders, so no test depends on another or on their run order.
 */
#include "HostileNames.h"
#include "PlatformClient.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Builds a tree from "path" -> content; a path ending in '/' makes an (empty) folder.
void makeTree(const QString &root, const QMap<QString, QByteArray> &entries)
{
    // A failed QVERIFY here returns only from this helper. Qt Test still records the failure, and
    // the calling test goes on to its own checks.
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        const QString path = root + u'/' + it.key();
        // A key such as "empty/" only creates the folder and writes no file.
        if (it.key().endsWith(u'/')) {
            QVERIFY(QDir().mkpath(path));
            continue;
        }
        // QFile::open does not create parent folders, so "a/b/node_modules/pkg/x.js" needs
        // a/b/node_modules/pkg made first.
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The QFile is destroyed at the end of each loop pass, which closes it and flushes the
        // content before any scan runs.
        file.write(it.value());
    }
}

// Scans a folder holding the given files, each with the same small content.
std::expected<FolderScan, PlatformError> scanOfFiles(const QString &root, const QStringList &files)
{
    // Every file gets the one-byte content "x", so tests built on this helper check names and
    // order, not sizes.
    QMap<QString, QByteArray> tree;
    for (const QString &file : files)
        tree.insert(file, "x");
    makeTree(root, tree);
    return PlatformClient::scan(root);
}

// The target need not exist, which lets ruleTable make a dangling link. On failure, the message
// names the link that could not be made.
void makeLink(const QString &target, const QString &link)
{
    QVERIFY2(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0,
             qPrintable(link));
}

} // namespace

// Each private slot is one Qt Test case, and a slot with a matching _data slot runs once per row
// that slot adds.
class TestScan : public QObject
{
    Q_OBJECT

private slots:
    // One folder holding a case of every rule, checked as a whole.
    void ruleTable()
    {
        // Holds link targets that lie outside the scanned root.
        QTemporaryDir outside;
        QTemporaryDir dir;
        QVERIFY(dir.isValid() && outside.isValid());
        const QString root = dir.path();
        makeTree(outside.path(), {{QStringLiteral("secret.txt"), "outside"}, {QStringLiteral("sub/leak.txt"), "x"}});
        makeTree(root, {
                           {QStringLiteral("index.html"), "<html>"},            // listed
                           {QStringLiteral(".env"), "SECRET=1"},                // hidden file
                           {QStringLiteral(".git/config"), "[core]"},           // hidden folder
                           {QStringLiteral("css/.cache/x.css"), "x"},           // hidden folder below
                           {QStringLiteral("css/site.css"), "body{}"},          // listed
                           {QStringLiteral("node_modules/pkg/index.js"), "js"}, // node_modules, top
                           {QStringLiteral("a/b/node_modules/pkg/x.js"), "js"}, // node_modules, deep
                           {QStringLiteral("a/b/keep.txt"), "keep"},            // listed
                           {QStringLiteral("Node_Modules/x"), "1"},             // case differs: listed
                           {QStringLiteral("lib/node_modules.txt"), "22"},      // listed
                           {QStringLiteral("lib/node_modules"), "333"},         // a file: listed
                           {QStringLiteral("skills/tool/SKILL.md"), "skill"},   // top-level skills
                           {QStringLiteral("Skills/y.md"), "4444"},             // case differs: listed
                           {QStringLiteral("app/skills/a.txt"), "55555"},       // nested skills: listed
                           {QStringLiteral("CLAUDE.md"), "top"},                // top-level: left out
                           {QStringLiteral("claude.md"), "lower"},              // listed
                           {QStringLiteral("docs/CLAUDE.md"), "nested"},        // listed
                           {QStringLiteral("empty/"), {}},                      // folders are not listed
                       });
        // Neither these six links nor the pipe appears in the expected list, whether the link
        // points inside the root, outside it, nowhere, or carries a node_modules-like name.
        makeLink(root + QStringLiteral("/index.html"), root + QStringLiteral("/link-to-file.html"));
        makeLink(root + QStringLiteral("/lib"), root + QStringLiteral("/link-to-folder"));
        makeLink(outside.path(), root + QStringLiteral("/link-outside"));
        // A link to an outside file, placed inside the listed folder css, is still left out.
        makeLink(outside.path() + QStringLiteral("/secret.txt"), root + QStringLiteral("/css/secret.txt"));
        makeLink(QStringLiteral("/nonexistent/target"), root + QStringLiteral("/dangling"));
        makeLink(outside.path(), root + QStringLiteral("/node_modules-link"));
        // A named pipe is a special file, not a regular one, and it is not listed.
        QVERIFY(::mkfifo(QFile::encodeName(root + QStringLiteral("/pipe")).constData(), 0600) == 0);

        const auto scan = PlatformClient::scan(root);
        QVERIFY(scan.has_value());
        // The order is by byte value: 'N' and 'S' come before lowercase 'a', and
        // "lib/node_modules" comes before "lib/node_modules.txt" because it is a prefix of it.
        const QStringList expected{
            QStringLiteral("Node_Modules/x"),       QStringLiteral("Skills/y.md"), QStringLiteral("a/b/keep.txt"),
            QStringLiteral("app/skills/a.txt"),     QStringLiteral("claude.md"),   QStringLiteral("css/site.css"),
            QStringLiteral("docs/CLAUDE.md"),       QStringLiteral("index.html"),  QStringLiteral("lib/node_modules"),
            QStringLiteral("lib/node_modules.txt"),
        };
        QCOMPARE(scan->files, expected);
        QCOMPARE(scan->fileCount, qint64(expected.size()));
        // Sums the on-disk sizes of the listed files only, so hidden files, skipped folders, links
        // and outside files add nothing.
        qint64 bytes = 0;
        for (const QString &file : expected)
            bytes += QFileInfo(root + u'/' + file).size();
        QCOMPARE(scan->byteCount, bytes);
        // Using the sizes in expected-list order gives 1+4+4+5+5+6+6+6+3+2 = 42 bytes, which ties
        // the total to the literal contents above.
        QCOMPARE(scan->byteCount, qint64(1 + 4 + 4 + 5 + 5 + 6 + 6 + 6 + 3 + 2));
    }

    // The name rules look at the entry's own kind and position.
    void kindAndPosition_data()
    {
        // scanOfFiles writes each entry as a file, so "skills" and "node_modules" here are files,
        // and paths with a slash make their leading parts folders.
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("files");
        QTest::newRow("a top-level file named skills is listed")
            << QStringList{QStringLiteral("skills")} << QStringList{QStringLiteral("skills")};
        QTest::newRow("a top-level folder named CLAUDE.md is entered")
            << QStringList{QStringLiteral("CLAUDE.md/x.txt")} << QStringList{QStringLiteral("CLAUDE.md/x.txt")};
        QTest::newRow("a file named node_modules at the top is listed")
            << QStringList{QStringLiteral("node_modules")} << QStringList{QStringLiteral("node_modules")};
        QTest::newRow("a nested folder named skills is entered")
            << QStringList{QStringLiteral("x/skills/y")} << QStringList{QStringLiteral("x/skills/y")};
        // Only a leading dot hides a name, so "b." with a trailing dot is listed.
        QTest::newRow("a name with a leading dot deeper down is hidden")
            << QStringList{QStringLiteral("a/.b"), QStringLiteral("a/b.")} << QStringList{QStringLiteral("a/b.")};
    }
    void kindAndPosition()
    {
        QFETCH(QStringList, entries);
        QFETCH(QStringList, files);
        QTemporaryDir dir;
        const auto scan = scanOfFiles(dir.path(), entries);
        QVERIFY(scan.has_value());
        QCOMPARE(scan->files, files);
    }

    // Code-point order of the NFC forms; the list keeps the spelling found on disk.
    void sortOrder_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("sorted");
        // 'A' (0x41) sorts before 'a' (0x61), and "a.html" sorts before "a/x.html" because '.' is
        // 0x2E and '/' is 0x2F.
        QTest::newRow("ascii byte order") << QStringList{QStringLiteral("b.html"), QStringLiteral("A.html"),
                                                         QStringLiteral("a/x.html"), QStringLiteral("a.html")}
                                          << QStringList{QStringLiteral("A.html"), QStringLiteral("a.html"),
                                                         QStringLiteral("a/x.html"), QStringLiteral("b.html")};
        // '-' (0x2D) < '.' (0x2E) < '/' (0x2F), so the separator gets no special rank.
        QTest::newRow("dash before dot before slash")
            << QStringList{QStringLiteral("a/b"), QStringLiteral("a.b"), QStringLiteral("a-b")}
            << QStringList{QStringLiteral("a-b"), QStringLiteral("a.b"), QStringLiteral("a/b")};
        // UTF-16 order would put the emoji (a surrogate pair) before U+FF21.
        QTest::newRow("code points, not UTF-16 units")
            << QStringList{QString::fromUtf8("\xF0\x9F\x98\x80"), QString::fromUtf8("\xEF\xBC\xA1")}
            << QStringList{QString::fromUtf8("\xEF\xBC\xA1"), QString::fromUtf8("\xF0\x9F\x98\x80")};
        // e + U+0301 sorts as U+00E9 (after "f") but is listed as written.
        const QString decomposed = QStringLiteral("e") + QChar(0x0301) + QStringLiteral(".txt");
        // "e.txt" and "f.txt" keep byte order, and the decomposed name follows them because its
        // composed form starts above 'f'.
        QTest::newRow("NFC key, on-disk name")
            << QStringList{decomposed, QStringLiteral("f.txt"), QStringLiteral("e.txt")}
            << QStringList{QStringLiteral("e.txt"), QStringLiteral("f.txt"), decomposed};
    }
    void sortOrder()
    {
        QFETCH(QStringList, entries);
        QFETCH(QStringList, sorted);
        QTemporaryDir dir;
        const auto scan = scanOfFiles(dir.path(), entries);
        QVERIFY(scan.has_value());
        QCOMPARE(scan->files, sorted);
        // The existence check shows each listed name is the spelling on disk, not the NFC key used
        // to sort it.
        for (const QString &file : scan->files)
            QVERIFY2(QFileInfo::exists(dir.path() + u'/' + file), qPrintable(file));
    }

    // A name that is not UTF-8 is shown with U+FFFD but keeps its own bytes, apart from a look-alike twin.
    void rawNamesKeepTheirBytes()
    {
        HostileNames::TemporaryDir dir;
        const QByteArray root = QFile::encodeName(dir.path());
        for (const QByteArray &name :
             {QByteArray("p\xff.html"), QByteArray("p\xef\xbf\xbd.html"), QByteArray("a.html")}) {
            // Raw ::open writes the name bytes exactly as given, without passing them through
            // QFile's name encoding.
            const int fd = ::open((root + '/' + name).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            QVERIFY(fd >= 0);
            ::close(fd);
        }
        const auto scan = PlatformClient::scan(dir.path());
        QVERIFY(scan.has_value());
        const QString twin = QStringLiteral("p") + QChar(0xFFFD) + QStringLiteral(".html");
        // Both "p" names show as the same string, so only nativeFiles tells them apart.
        QCOMPARE(scan->files, (QStringList{QStringLiteral("a.html"), twin, twin}));
        // nativeFiles is in raw byte order: 0xEF sorts before 0xFF, so the valid twin precedes the
        // raw-byte name.
        QCOMPARE(scan->nativeFiles, (QByteArrayList{"a.html", "p\xef\xbf\xbd.html", "p\xff.html"}));
    }

    void folderThatCannotBeRead_data()
    {
        QTest::addColumn<QString>("relative");
        // Each value starts with '/' because it is appended straight onto dir.path().
        QTest::newRow("missing") << QStringLiteral("/missing");
        QTest::newRow("a file, not a folder") << QStringLiteral("/file.txt");
    }
    void folderThatCannotBeRead()
    {
        QFETCH(QString, relative);
        QTemporaryDir dir;
        makeTree(dir.path(), {{QStringLiteral("file.txt"), "x"}});
        const QString folder = dir.path() + relative;
        const auto scan = PlatformClient::scan(folder);
        QVERIFY(!scan.has_value());
        // The error text carries the exact path passed in, including a path that names a file
        // rather than a folder.
        QCOMPARE(scan.error(), PlatformError::api(QStringLiteral("cannot read ") + folder));
    }

    void unreadableSubfolderIsPassedOver()
    {
        // Root ignores permission bits, so the locked folder would stay readable and the test
        // would prove nothing.
        if (::geteuid() == 0)
            QSKIP("permissions do not restrict root");
        QTemporaryDir dir;
        makeTree(dir.path(), {{QStringLiteral("a.txt"), "x"}, {QStringLiteral("locked/b.txt"), "y"}});
        const QString locked = dir.path() + QStringLiteral("/locked");
        // Mode 0 removes read and search rights, so the scan cannot open or enter the folder.
        QVERIFY(::chmod(QFile::encodeName(locked).constData(), 0) == 0);
        const auto scan = PlatformClient::scan(dir.path());
        ::chmod(QFile::encodeName(locked).constData(), 0700);
        QVERIFY(scan.has_value());
        // The unreadable subfolder gives no error; its contents are simply missing from the list.
        QCOMPARE(scan->files, QStringList{QStringLiteral("a.txt")});
    }

    void scanInBackground()
    {
        QTemporaryDir dir;
        makeTree(dir.path(), {{QStringLiteral("index.html"), "0123456789"}});
        // QCoro::waitFor runs an event loop until the task finishes, so the coroutine result can
        // be checked in line.
        const auto scan = QCoro::waitFor(PlatformClient::scanInBackground(dir.path()));
        QVERIFY(scan.has_value());
        QCOMPARE(scan->files, QStringList{QStringLiteral("index.html")});
        // The ten bytes of "0123456789".
        QCOMPARE(scan->byteCount, 10);

        const auto missing = QCoro::waitFor(PlatformClient::scanInBackground(dir.path() + QStringLiteral("/nope")));
        QVERIFY(!missing.has_value());
        // The background path reports the same "cannot read" text as the synchronous scan.
        QCOMPARE(missing.error().description(), QStringLiteral("cannot read ") + dir.path() + QStringLiteral("/nope"));
    }

    void uploadFraction_data()
    {
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<qint64>("expected");
        // Rows with a negative fraction expect no value at all.
        QTest::addColumn<double>("fraction"); // negative: no report
        QTest::newRow("unknown total") << qint64(50) << qint64(-1) << -1.0;
        // A zero total gives no report rather than a fraction, even when nothing has been sent.
        QTest::newRow("zero total") << qint64(0) << qint64(0) << -1.0;
        QTest::newRow("half") << qint64(50) << qint64(100) << 0.5;
        QTest::newRow("start") << qint64(0) << qint64(100) << 0.0;
        // 150 of 100 bytes reports 1.0, so the fraction is capped at the top.
        QTest::newRow("more than expected") << qint64(150) << qint64(100) << 1.0;
        QTest::newRow("done") << qint64(100) << qint64(100) << 1.0;
    }
    void uploadFraction()
    {
        QFETCH(qint64, sent);
        QFETCH(qint64, expected);
        QFETCH(double, fraction);
        const auto result = PlatformClient::uploadFraction(sent, expected);
        if (fraction < 0) {
            QVERIFY(!result.has_value());
        } else {
            QVERIFY(result.has_value());
            QCOMPARE(*result, fraction);
        }
    }

    void deployStageEquality()
    {
        // Equality covers the stage kind and, for uploading, the fraction: 0.5 and 0.25 differ.
        QCOMPARE(DeployStage::packing(), DeployStage::packing());
        QCOMPARE(DeployStage::uploading(0.5), DeployStage::uploading(0.5));
        QVERIFY(!(DeployStage::uploading(0.5) == DeployStage::uploading(0.25)));
        // Uploading at 0.0 is still a different stage from packing.
        QVERIFY(!(DeployStage::uploading(0.0) == DeployStage::packing()));
        QVERIFY(!(DeployStage::publishing() == DeployStage::packing()));
    }
};

// QTEST_GUILESS_MAIN provides a QCoreApplication without a GUI, which the event loop in
// QCoro::waitFor runs under.
QTEST_GUILESS_MAIN(TestScan)
#include "tst_scan.moc"
