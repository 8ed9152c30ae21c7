#include "CopyRecord.h"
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

// The entries of a snapshot under a name the copy writes under.
QList<QByteArray> stagingNames(const QMap<QByteArray, QByteArray> &snapshot)
{
    QList<QByteArray> names;
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
        if (FolderFiles::fileName(it.key()).startsWith(".ov-"))
            names << it.key();
    }
    return names;
}

// A journal as a copy writes it: its phase, then its records, each a list of fields.
QByteArray journalOf(const QByteArray &phase, const QList<QList<QByteArray>> &records, const QByteArray &version = "1")
{
    QByteArray text = QByteArrayLiteral("orrinvale-staged-copy") + '\0' + version + '\0' + phase + '\0';
    for (const QList<QByteArray> &record : records) {
        for (const QByteArray &field : record)
            text += field + '\0';
    }
    return text;
}

const QByteArray journalName = QByteArrayLiteral("journal");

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
    void cutShortCopyIsSettled_data();
    void cutShortCopyIsSettled();
    void journalNoCopyWroteIsRefused_data();
    void journalNoCopyWroteIsRefused();
    void undoTakesOnlyWhatTheCopyWrote_data();
    void undoTakesOnlyWhatTheCopyWrote();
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

// A copy with a journal that a kill cut short, settled as the next start does: undone when its renames
// had not begun, finished when they had. Nothing is left under a name of the copy's own, nor the
// journal; a file the user changed after the kill stays as they left it.
void TestFolderFiles::cutShortCopyIsSettled_data()
{
    // staged: killed while writing; renamed: killed during the renames; undoing: killed while a copy
    // that failed during its renames was putting the folder back
    QTest::addColumn<QString>("cut");
    QTest::addColumn<int>("at");        // files written, or put in place, before the kill
    QTest::addColumn<bool>("finished"); // else undone
    // What the user did after the kill: "", "written", "edited" (late/zz.html), "new" (a/b/page.html).
    QTest::addColumn<QString>("edit");

    QTest::newRow("killed while writing its first file") << "staged" << 0 << false << "";
    QTest::newRow("killed while writing its last file") << "staged" << 2 << false << "";
    QTest::newRow("killed between a file's two renames") << "renamed" << 0 << true << "";
    QTest::newRow("killed before a new file's rename") << "renamed" << 1 << true << "";
    QTest::newRow("killed once every file was in place") << "renamed" << 3 << true << "";
    QTest::newRow("a file written where one was moved aside") << "renamed" << 2 << true << "written";
    QTest::newRow("a file edited before its turn") << "renamed" << 1 << true << "edited";
    QTest::newRow("killed while putting the folder back") << "undoing" << 3 << false << "";
    QTest::newRow("a replaced file written over before it was put back") << "undoing" << 3 << false << "edited";
    QTest::newRow("a new file written over before it was taken away") << "undoing" << 3 << false << "new";
}

void TestFolderFiles::cutShortCopyIsSettled()
{
    QFETCH(QString, cut);
    QFETCH(int, at);
    QFETCH(bool, finished);
    QFETCH(QString, edit);

    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source"));
    const QString destination = dir.filePath(QStringLiteral("dest"));
    const QString journalFolder = dir.filePath(QStringLiteral("gitdir"));
    QVERIFY(QDir().mkpath(journalFolder));
    QVERIFY(writeFile(source, QStringLiteral("index.html"), "new index"));
    QVERIFY(writeFile(source, QStringLiteral("a/b/page.html"), "deep"));
    QVERIFY(writeFile(source, QStringLiteral("late/zz.html"), "new zz"));
    QVERIFY(writeFile(destination, QStringLiteral("index.html"), "old", 0600));
    QVERIFY(writeFile(destination, QStringLiteral("late/zz.html"), "old zz"));
    QVERIFY(writeFile(destination, QStringLiteral("keep.txt"), "kept"));
    const auto before = FolderSnapshot::take(destination);
    const QByteArray journalPath = QFile::encodeName(journalFolder) + '/' + journalName;
    const QList<QByteArray> files{"index.html", "a/b/page.html", "late/zz.html"};

    {
        const FolderFiles::Fd top(::open(QFile::encodeName(destination).constData(), O_RDONLY | O_DIRECTORY));
        const FolderFiles::Fd journal(::open(QFile::encodeName(journalFolder).constData(), O_RDONLY | O_DIRECTORY));
        QVERIFY(top.valid() && journal.valid());
        FolderFiles::StagedCopy::cutShortForTesting(cut == u"staged" ? FolderFiles::StagedCopy::CutShort{at, -1}
                                                                     : FolderFiles::StagedCopy::CutShort{-1, at});
        FolderFiles::StagedCopy copy(top.get(), journal.get(), journalName);
        QVERIFY(!copy.begin(files));
        QVERIFY(QFile::exists(QFile::decodeName(journalPath)));
        bool stopped = false;
        for (const QByteArray &file : files) {
            if (copy.stage(QFile::encodeName(source) + '/' + file, file)) {
                stopped = true;
                break;
            }
        }
        QCOMPARE(stopped, cut == u"staged");
        if (!stopped)
            QVERIFY(copy.commit());
        // As a killed process leaves it: dropping the copy changes nothing.
    }
    QVERIFY(QFile::exists(QFile::decodeName(journalPath)));
    QVERIFY(!stagingNames(FolderSnapshot::take(destination)).isEmpty() || (cut != u"staged" && at == 3));
    if (cut == u"undoing") {
        // As the journal stands once a failure has begun to put the folder back.
        QFile file(QFile::decodeName(journalPath));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray text = file.readAll();
        QVERIFY(text.contains(QByteArray("\0renaming\0", 10)));
        text.replace(QByteArray("\0renaming\0", 10), QByteArray("\0undoing\0", 9));
        QVERIFY(file.resize(0) && file.write(text) == text.size());
    }
    const QString edited = edit == u"new" ? QStringLiteral("a/b/page.html") : QStringLiteral("late/zz.html");
    if (!edit.isEmpty())
        QVERIFY(writeFile(destination, edited, "mine, after the kill"));

    const FolderFiles::Fd top(::open(QFile::encodeName(destination).constData(), O_RDONLY | O_DIRECTORY));
    const FolderFiles::Fd journal(::open(QFile::encodeName(journalFolder).constData(), O_RDONLY | O_DIRECTORY));
    const FolderFiles::Settled settled = FolderFiles::settleStagedCopy(top.get(), journal.get(), journalName);
    QCOMPARE(settled.outcome,
             finished ? FolderFiles::Settled::Outcome::finished : FolderFiles::Settled::Outcome::undone);
    QCOMPARE(settled.left, edit.isEmpty() ? QList<QByteArray>() : QList<QByteArray>{QFile::encodeName(edited)});
    QCOMPARE(QDir(journalFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

    const auto after = FolderSnapshot::take(destination);
    QCOMPARE(stagingNames(after), QList<QByteArray>());
    if (!finished) {
        auto expected = before;
        if (edit == u"new") {
            expected.insert("a", "folder");
            expected.insert("a/b", "folder");
        }
        if (!edit.isEmpty())
            expected.insert(QFile::encodeName(edited), "644 mine, after the kill");
        QCOMPARE(after, expected);
    } else {
        auto expected = before;
        expected.insert("index.html", "644 new index");
        expected.insert("a", "folder");
        expected.insert("a/b", "folder");
        expected.insert("a/b/page.html", "644 deep");
        expected.insert("late/zz.html", edit.isEmpty() ? "644 new zz" : "644 mine, after the kill");
        QCOMPARE(after, expected);
    }
    // Settled once: a second look finds nothing to do.
    QCOMPARE(FolderFiles::settleStagedCopy(top.get(), journal.get(), journalName).outcome,
             FolderFiles::Settled::Outcome::none);
}

// A journal no copy wrote is never acted on: not one naming a path outside the folder or in git's own
// folder, not a link to one elsewhere, not a pipe (which must not block the look either). Nothing is
// touched, here or outside, and the journal stays for the caller to set aside.
void TestFolderFiles::journalNoCopyWroteIsRefused_data()
{
    QTest::addColumn<QString>("kind");       // "text", "link", "pipe"
    QTest::addColumn<QByteArray>("journal"); // for "text"; OUT stands for the folder beside the top

    const QByteArray renaming = "renaming";
    QTest::newRow("a path that climbs") << "text"
                                        << journalOf(renaming, {{"f", "../outside/x.html", ".ov-1", ".ov-2", "-"}});
    QTest::newRow("an absolute path") << "text" << journalOf(renaming, {{"f", "OUT/x.html", ".ov-1", ".ov-2", "-"}});
    QTest::newRow("a path in git's own folder")
        << "text" << journalOf(renaming, {{"f", ".git/config", ".ov-1", ".ov-2", "-"}});
    QTest::newRow("a staging name that is a path")
        << "text" << journalOf(renaming, {{"f", "x.html", "../outside/.ov-1", ".ov-2", "-"}});
    QTest::newRow("a staging name of another kind")
        << "text" << journalOf(renaming, {{"f", "x.html", "keep.txt", ".ov-2", "-"}});
    QTest::newRow("a folder to remove outside") << "text" << journalOf("staging", {{"d", "../outside"}});
    QTest::newRow("a phase it never writes") << "text" << journalOf("done", {{"f", "x.html", ".ov-1", ".ov-2", "-"}});
    QTest::newRow("no journal at all") << "text" << QByteArray("hello\n");
    QTest::newRow("a link to a journal outside") << "link" << QByteArray();
    QTest::newRow("a pipe") << "pipe" << QByteArray();
}

void TestFolderFiles::journalNoCopyWroteIsRefused()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, journal);

    QTemporaryDir dir;
    const QString destination = dir.filePath(QStringLiteral("dest"));
    const QString outside = dir.filePath(QStringLiteral("outside"));
    const QString journalFolder = dir.filePath(QStringLiteral("gitdir"));
    QVERIFY(QDir().mkpath(journalFolder));
    // Files a settled journal would move: a staged-looking file in each folder, over x.html.
    for (const QString &folder : {destination, outside}) {
        QVERIFY(writeFile(folder, QStringLiteral("x.html"), "old"));
        QVERIFY(writeFile(folder, QStringLiteral(".ov-1"), "new"));
        QVERIFY(writeFile(folder, QStringLiteral("keep.txt"), "kept"));
    }
    const QString journalPath = QDir(journalFolder).filePath(QFile::decodeName(journalName));
    if (kind == u"text") {
        journal.replace("OUT", QFile::encodeName(outside));
        QFile file(journalPath);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(journal) == journal.size());
    } else if (kind == u"link") {
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
        QFile file(elsewhere);
        const QByteArray valid = journalOf("renaming", {{"f", "x.html", ".ov-1", ".ov-2", "-"}});
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(valid) == valid.size());
        QVERIFY(QFile::link(elsewhere, journalPath));
    } else {
        QCOMPARE(::mkfifo(QFile::encodeName(journalPath).constData(), 0600), 0);
    }
    // The journal's folder is not read: a pipe there would hold up the look.
    const auto before = std::make_pair(FolderSnapshot::take(destination), FolderSnapshot::take(outside));

    const FolderFiles::Fd top(::open(QFile::encodeName(destination).constData(), O_RDONLY | O_DIRECTORY));
    const FolderFiles::Fd journalFd(::open(QFile::encodeName(journalFolder).constData(), O_RDONLY | O_DIRECTORY));
    QCOMPARE(FolderFiles::settleStagedCopy(top.get(), journalFd.get(), journalName).outcome,
             FolderFiles::Settled::Outcome::refused);
    QCOMPARE(FolderSnapshot::take(destination), before.first);
    QCOMPARE(FolderSnapshot::take(outside), before.second);
    struct stat info;
    QCOMPARE(::lstat(QFile::encodeName(journalPath).constData(), &info), 0);
}

// A journal that a failing copy was putting back from, naming files new to the folder: a file is
// taken away only when it is the very one the copy wrote. A journal that cannot say so (of the first
// format, or naming another file) takes nothing, and says which files it left.
void TestFolderFiles::undoTakesOnlyWhatTheCopyWrote_data()
{
    QTest::addColumn<QByteArray>("journal");

    const QList<QList<QByteArray>> asNew{{"f", "new.html", ".ov-1", ".ov-2", "-"},
                                         {"f", "docs/guide.html", ".ov-3", ".ov-4", "-"}};
    QTest::newRow("a journal of the first format") << journalOf("undoing", asNew);
    QList<QList<QByteArray>> asOthers = asNew;
    asOthers[0].append("1:2:33188:4:5.6");
    asOthers[1].append("");
    QTest::newRow("a journal naming other files") << journalOf("undoing", asOthers, "2");
}

void TestFolderFiles::undoTakesOnlyWhatTheCopyWrote()
{
    QFETCH(QByteArray, journal);

    QTemporaryDir dir;
    const QString destination = dir.filePath(QStringLiteral("dest"));
    const QString journalFolder = dir.filePath(QStringLiteral("gitdir"));
    QVERIFY(QDir().mkpath(journalFolder));
    QVERIFY(writeFile(destination, QStringLiteral("new.html"), "mine"));
    QVERIFY(writeFile(destination, QStringLiteral("docs/guide.html"), "my guide"));
    const auto before = FolderSnapshot::take(destination);
    QFile file(QDir(journalFolder).filePath(QFile::decodeName(journalName)));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(journal) == journal.size());
    file.close();

    const FolderFiles::Fd top(::open(QFile::encodeName(destination).constData(), O_RDONLY | O_DIRECTORY));
    const FolderFiles::Fd journalFd(::open(QFile::encodeName(journalFolder).constData(), O_RDONLY | O_DIRECTORY));
    const FolderFiles::Settled settled = FolderFiles::settleStagedCopy(top.get(), journalFd.get(), journalName);
    QCOMPARE(settled.outcome, FolderFiles::Settled::Outcome::undone);
    QCOMPARE(FolderSnapshot::take(destination), before);
    QList<QByteArray> left = settled.left;
    std::sort(left.begin(), left.end());
    QCOMPARE(left, (QList<QByteArray>{"docs/guide.html", "new.html"}));
    QVERIFY(!file.exists());
}

QTEST_GUILESS_MAIN(TestFolderFiles)
#include "tst_folderfiles.moc"
