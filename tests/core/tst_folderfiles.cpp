#include "FolderFiles.h"
#include "FolderSnapshot.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using FolderFiles::Stop;

Q_DECLARE_METATYPE(FolderFiles::Stop)

namespace {

bool writeFile(const QString &folder, const QString &relative, const QByteArray &content, int mode = 0644)
{
    const QString path = QDir(folder).filePath(relative);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size() &&
           ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// The hidden entries of a folder: what the copy writes under names of its own.
QStringList hiddenIn(const QString &folder)
{
    return QDir(folder).entryList(QStringList{QStringLiteral(".ov-*")}, QDir::Files | QDir::Hidden);
}

} // namespace

class TestFolderFiles : public QObject
{
    Q_OBJECT

private slots:
    void commitPutsEveryFileInPlace();
    void failurePutsTheFolderBack_data();
    void failurePutsTheFolderBack();
    void neverLeavesTheTop_data();
    void neverLeavesTheTop();
};

// Nothing is in place until the commit; then every file is, the ones replaced are gone and so is
// every name the copy wrote under.
void TestFolderFiles::commitPutsEveryFileInPlace()
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source"));
    const QString destination = dir.filePath(QStringLiteral("dest"));
    QVERIFY(writeFile(source, QStringLiteral("index.html"), "new", 0755));
    QVERIFY(writeFile(source, QStringLiteral("a/b/page.html"), "deep"));
    QVERIFY(writeFile(destination, QStringLiteral("index.html"), "old"));
    QVERIFY(writeFile(destination, QStringLiteral("keep.txt"), "kept"));
    const FolderFiles::Fd top(::open(QFile::encodeName(destination).constData(), O_RDONLY | O_DIRECTORY));
    QVERIFY(top.valid());

    FolderFiles::StagedCopy copy(top.get());
    for (const QByteArray file : {"index.html", "a/b/page.html"})
        QVERIFY(!copy.stage(QFile::encodeName(source) + '/' + file, file));
    QCOMPARE(QFile(QDir(destination).filePath(QStringLiteral("index.html"))).size(), 3);
    QCOMPARE(FolderSnapshot::take(destination).value("index.html"), QByteArray("644 old"));
    QVERIFY(!QFile::exists(QDir(destination).filePath(QStringLiteral("a/b/page.html"))));
    QCOMPARE(hiddenIn(destination).size(), 1);

    QVERIFY(!copy.commit());
    const QMap<QByteArray, QByteArray> expected{{"index.html", "755 new"},
                                                {"keep.txt", "644 kept"},
                                                {"a", "folder"},
                                                {"a/b", "folder"},
                                                {"a/b/page.html", "644 deep"}};
    QCOMPARE(FolderSnapshot::take(destination), expected);
}

// A copy that fails anywhere, or is dropped before its commit, leaves the folder exactly as it was:
// what it replaced put back, what it added and the folders it made removed.
void TestFolderFiles::failurePutsTheFolderBack_data()
{
    QTest::addColumn<QString>("failure"); // dropped, stage, commit
    QTest::newRow("dropped before its commit") << "dropped";
    QTest::newRow("a file that cannot be written") << "stage";
    QTest::newRow("a file that cannot be put in place, after others were") << "commit";
}

void TestFolderFiles::failurePutsTheFolderBack()
{
    QFETCH(QString, failure);

    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source"));
    const QString destination = dir.filePath(QStringLiteral("dest"));
    QVERIFY(writeFile(source, QStringLiteral("index.html"), "new"));
    QVERIFY(writeFile(source, QStringLiteral("a/b/page.html"), "deep"));
    QVERIFY(writeFile(source, QStringLiteral("late/zz.html"), "new zz"));
    QVERIFY(writeFile(destination, QStringLiteral("index.html"), "old", 0600));
    QVERIFY(writeFile(destination, QStringLiteral("late/zz.html"), "old zz"));
    QVERIFY(writeFile(destination, QStringLiteral("keep.txt"), "kept"));
    const auto before = FolderSnapshot::take(destination);
    const FolderFiles::Fd top(::open(QFile::encodeName(destination).constData(), O_RDONLY | O_DIRECTORY));
    QVERIFY(top.valid());

    {
        FolderFiles::StagedCopy copy(top.get());
        QVERIFY(!copy.stage(QFile::encodeName(source) + "/index.html", "index.html"));
        QVERIFY(!copy.stage(QFile::encodeName(source) + "/a/b/page.html", "a/b/page.html"));
        if (failure == u"stage") {
            const auto problem = copy.stage(QFile::encodeName(source) + "/missing.html", "late/zz.html");
            QVERIFY(problem);
            QCOMPARE(problem->stop, Stop::failed);
            QCOMPARE(problem->entry, QByteArray("late/zz.html"));
            QCOMPARE(problem->error, ENOENT);
        } else {
            QVERIFY(!copy.stage(QFile::encodeName(source) + "/late/zz.html", "late/zz.html"));
        }
        if (failure == u"commit") {
            // The last file's copy is gone by the time it is put in place.
            const QString late = QDir(destination).filePath(QStringLiteral("late"));
            const QStringList staged = hiddenIn(late);
            QCOMPARE(staged.size(), 1);
            QVERIFY(QFile::remove(QDir(late).filePath(staged.first())));
            const auto problem = copy.commit();
            QVERIFY(problem);
            QCOMPARE(problem->stop, Stop::failed);
            QCOMPARE(problem->entry, QByteArray("late/zz.html"));
            QCOMPARE(problem->error, ENOENT);
        }
    }
    QCOMPARE(FolderSnapshot::take(destination), before);
}

// No path leads the copy anywhere but under the top: not a part that climbs, not an absolute path,
// not a link on the way. Nothing is written, here or there.
void TestFolderFiles::neverLeavesTheTop_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<Stop>("stop");
    QTest::addColumn<QByteArray>("entry");

    QTest::newRow("dot-dot") << QByteArray("../outside/x.html") << Stop::outside << QByteArray("../outside/x.html");
    QTest::newRow("dot-dot further down")
        << QByteArray("a/../../outside/x.html") << Stop::outside << QByteArray("a/../../outside/x.html");
    QTest::newRow("an absolute path") << QByteArray("/outside/x.html") << Stop::outside
                                      << QByteArray("/outside/x.html");
    QTest::newRow("an empty part") << QByteArray("a//x.html") << Stop::outside << QByteArray("a//x.html");
    QTest::newRow("a dot part") << QByteArray("./x.html") << Stop::outside << QByteArray("./x.html");
    QTest::newRow("a link on the way") << QByteArray("a/out/x.html") << Stop::link << QByteArray("a/out");
    QTest::newRow("a link at the file's name") << QByteArray("a/x.html") << Stop::link << QByteArray("a/x.html");
}

void TestFolderFiles::neverLeavesTheTop()
{
    QFETCH(QByteArray, path);
    QFETCH(Stop, stop);
    QFETCH(QByteArray, entry);

    QTemporaryDir dir;
    const QString destination = dir.filePath(QStringLiteral("dest"));
    const QString outside = dir.filePath(QStringLiteral("outside"));
    QVERIFY(writeFile(dir.path(), QStringLiteral("x.html"), "the build's"));
    QVERIFY(writeFile(destination, QStringLiteral("a/keep.txt"), "kept"));
    QVERIFY(writeFile(outside, QStringLiteral("keep.txt"), "kept"));
    QVERIFY(QFile::link(outside, QDir(destination).filePath(QStringLiteral("a/out"))));
    QVERIFY(QFile::link(QDir(outside).filePath(QStringLiteral("keep.txt")),
                        QDir(destination).filePath(QStringLiteral("a/x.html"))));
    const auto before = FolderSnapshot::take(dir.path());
    const FolderFiles::Fd top(::open(QFile::encodeName(destination).constData(), O_RDONLY | O_DIRECTORY));
    QVERIFY(top.valid());

    {
        FolderFiles::StagedCopy copy(top.get());
        const auto problem = copy.stage(QFile::encodeName(dir.filePath(QStringLiteral("x.html"))), path);
        QVERIFY(problem);
        QCOMPARE(problem->stop, stop);
        QCOMPARE(problem->entry, entry);
        QVERIFY(!copy.commit()); // nothing staged: nothing to put in place
    }
    QCOMPARE(FolderSnapshot::take(dir.path()), before);
}

QTEST_GUILESS_MAIN(TestFolderFiles)
#include "tst_folderfiles.moc"
