#include "ChildProcess.h"
#include "CollabCheckpoint.h"
#include "CollabEngine.h"
#include "FakePlatformHost.h"
#include "GitHttpBackend.h"
#include "GitRunLog.h"
#include "RepoFixture.h"
#include "TestShard.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

// Every engine operation that changes a linked folder, made to fail at each of its git runs in turn:
// whatever step fails, the folder's files, its index, its merge in progress and the team's main are
// as before, and the failure is said.

using Files = QMap<QString, QByteArray>;
using namespace RepoFixture;

namespace {

const QString token = QStringLiteral("tok-5e2a");

bool copyTree(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        return false;
    const QDir source(from);
    for (const QFileInfo &entry : source.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString target = to + u'/' + entry.fileName();
        bool copied = false;
        if (entry.isSymLink())
            copied = QFile::link(entry.symLinkTarget(), target);
        else if (entry.isDir())
            copied = copyTree(entry.filePath(), target);
        else
            copied = QFile::copy(entry.filePath(), target);
        if (!copied)
            return false;
    }
    return true;
}

// Everything of a folder that an operation may change, as text to compare: each entry of the work
// tree with its kind, mode and content; the index with its stages; the commit and branch; the merge
// in progress.
QString snapshot(const QString &folder, bool withCommit = true)
{
    QStringList lines;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(folder.size() + 1);
        if (relative == QStringLiteral(".git") || relative.startsWith(QStringLiteral(".git/")))
            continue;
        const QFileInfo info(path);
        if (info.isSymLink())
            lines << QStringLiteral("link ") + relative + QStringLiteral(" -> ") + info.symLinkTarget();
        else if (info.isDir())
            lines << QStringLiteral("folder ") + relative;
        else
            lines << QStringLiteral("file ") + relative +
                         (info.isExecutable() ? QStringLiteral(" (x) ") : QStringLiteral(" ")) +
                         QString::fromLatin1(readFile(folder, relative).toHex());
    }
    lines.sort();
    lines << QStringLiteral("index ") +
                 QString::fromUtf8(git(folder, {QStringLiteral("ls-files"), QStringLiteral("-s")}).out);
    // The commit (or only its files) and the branch, from one git run: a row takes two snapshots.
    const QStringList head =
        QString::fromUtf8(git(folder, {QStringLiteral("rev-parse"),
                                       withCommit ? QStringLiteral("HEAD") : QStringLiteral("HEAD^{tree}"),
                                       QStringLiteral("--symbolic-full-name"), QStringLiteral("HEAD")})
                              .out)
            .split(u'\n');
    lines << (withCommit ? QStringLiteral("HEAD ") : QStringLiteral("tree ")) + head.value(0);
    lines << QStringLiteral("branch ") + head.value(1);
    for (const QString &name : {QStringLiteral("MERGE_HEAD"), QStringLiteral("MERGE_MSG"), QStringLiteral("MERGE_MODE"),
                                QStringLiteral("AUTO_MERGE")}) {
        if (QFileInfo::exists(folder + QStringLiteral("/.git/") + name))
            lines << name + u' ' + QString::fromUtf8(readFile(folder, QStringLiteral(".git/") + name));
    }
    // The commit a reset or merge would go back to: a commit id, so only beside the commit.
    if (withCommit && QFileInfo::exists(folder + QStringLiteral("/.git/ORIG_HEAD")))
        lines << QStringLiteral("ORIG_HEAD ") + QString::fromUtf8(readFile(folder, QStringLiteral(".git/ORIG_HEAD")));
    return lines.join(u'\n');
}

} // namespace

class TestCollabRecovery : public QObject
{
    Q_OBJECT


    struct Template
    {
        QString site;
        QString folder;
    };

    FakePlatformHost *m_host = nullptr;
    GitHttpBackend *m_backend = nullptr;
    QTemporaryDir m_work;
    std::optional<PlatformConfig> m_config;
    Identity m_me;
    int m_counter = 0;
    QMap<int, Template> m_templates;
    // Per operation: the commands of a run where nothing fails, and the folder after it.
    QMap<int, QStringList> m_baseline;
    QMap<int, QString> m_succeeded;
    QByteArray m_big;

    PlatformConfig config() const { return *m_config; }
    QString address(const QString &site) const { return CollabEngine::repositoryAddress(config(), site); }

    QString newPath(const QString &stem) { return m_work.filePath(stem + QStringLiteral("-%1").arg(++m_counter)); }

    // A new site of `files` cloned linked into `disk`: the clone's folder, empty when it failed.
    QString clonedInto(const QString &disk, const QString &site, const QMap<QString, QByteArray> &files)
    {
        if (!await(m_backend->createRepository(site, files)))
            return {};
        return linkedClone(*m_backend, config(), site, disk + QStringLiteral("/folder"));
    }

    // A file system of 1.5 MB of its own at `at`, which a teammate's big file fills; gone with it.
    struct SmallDisk
    {
        explicit SmallDisk(QString at) : path(std::move(at))
        {
            mounted = QDir().mkpath(path) && ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs",
                                                     MS_NOSUID | MS_NODEV, "size=1536k") == 0;
        }
        ~SmallDisk()
        {
            if (mounted)
                ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
        }
        SmallDisk(const SmallDisk &) = delete;
        SmallDisk &operator=(const SmallDisk &) = delete;
        // Room enough for everything, once the test has seen the disk full.
        bool grow() const
        {
            return ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV,
                           "size=16m") == 0;
        }
        const QString path;
        bool mounted = false;
    };

    QString cloneOf(const QString &site)
    {
        return linkedClone(*m_backend, config(), site, newPath(QStringLiteral("clone")));
    }

    // A fresh copy of a prepared site and folder: cheaper than making them again for every row.
    Template copyOf(const Template &from)
    {
        Template copy;
        copy.site = QStringLiteral("site-%1").arg(++m_counter);
        if (!copyTree(m_backend->repositoryPath(from.site), m_backend->repositoryPath(copy.site)))
            qFatal("cannot copy a repository");
        copy.folder = newPath(QStringLiteral("folder"));
        if (!copyTree(from.folder, copy.folder))
            qFatal("cannot copy a folder");
        QFile configFile(copy.folder + QStringLiteral("/.git/config"));
        if (!configFile.open(QIODevice::ReadOnly))
            qFatal("no git configuration");
        QByteArray text = configFile.readAll();
        configFile.close();
        text.replace(address(from.site).toUtf8(), address(copy.site).toUtf8());
        if (!configFile.open(QIODevice::WriteOnly | QIODevice::Truncate) || configFile.write(text) != text.size())
            qFatal("cannot write the git configuration");
        return copy;
    }

    // The user's folder with unpublished work, and a teammate's commit on the site's main that adds,
    // changes and deletes files; for a keep or a finish, the two already met in a conflicted merge.
    Template prepare(Operation operation)
    {
        Template made;
        made.site = QStringLiteral("site-%1").arg(++m_counter);
        if (!await(m_backend->createRepository(made.site, {{QStringLiteral("index.html"), "page\n"},
                                                           {QStringLiteral("notes.html"), "notes\n"},
                                                           {QStringLiteral("old.html"), "old\n"},
                                                           {QStringLiteral("blog/post.html"), "post\n"}})))
            qFatal("cannot create a repository");
        made.folder = cloneOf(made.site);
        const bool conflicting =
            operation == Operation::keepMine || operation == Operation::keepTheirs || operation == Operation::finish;
        Files theirs{{QStringLiteral("team.html"), "team\n"},
                     {QStringLiteral("notes.html"), "their notes\n"},
                     {QStringLiteral("old.html"), QByteArray()},
                     {QStringLiteral("blog/news.html"), "news\n"}};
        if (conflicting)
            theirs.insert(QStringLiteral("index.html"), "their page\n");
        if (!await(m_backend->pushAsTeammate(made.site, theirs)))
            qFatal("cannot push as a teammate");
        writeFile(made.folder, QStringLiteral(".env"), "SECRET=1\n");
        if (operation == Operation::update)
            return made; // the team's commits fast-forward the folder
        writeFile(made.folder, QStringLiteral("index.html"), "my page\n");
        writeFile(made.folder, QStringLiteral("mine.html"), "mine\n");
        if (!conflicting)
            return made;
        git(made.folder, {QStringLiteral("add"), QStringLiteral("-A")});
        git(made.folder, {QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral(".env")});
        git(made.folder, {QStringLiteral("commit"), QStringLiteral("-qm"), QStringLiteral("mine")});
        git(made.folder, {QStringLiteral("pull"), QStringLiteral("-q"), QStringLiteral("--no-rebase"),
                          QStringLiteral("--no-edit"), m_backend->repositoryPath(made.site), QStringLiteral("main")});
        if (!QFileInfo::exists(made.folder + QStringLiteral("/.git/MERGE_HEAD")))
            qFatal("no conflict");
        // Work on the conflicted file not yet added: by hand for a finish, half done for a keep.
        writeFile(made.folder, QStringLiteral("index.html"),
                  operation == Operation::finish ? "my page\ntheir page\n" : "<<<<<<< HEAD\nmy page, edited\n");
        return made;
    }

    // Runs the operation as the app does.
    CollabEngine::SyncOutcome run(Operation operation, const QString &folder)
    {
        return runOperation(operation, folder, config(), m_me);
    }

    // The prepared folder and site for an operation, and a run of it where nothing fails: its steps
    // and what the folder holds after them.
    void ensurePrepared(Operation operation)
    {
        if (m_templates.contains(int(operation)))
            return;
        const Template made = prepare(operation);
        m_templates.insert(int(operation), made);
        const Template trial = copyOf(made);
        GitRunLog log;
        const CollabEngine::SyncOutcome outcome = run(operation, trial.folder);
        const QString expected =
            operation == Operation::update ? QStringLiteral("updated ") : QStringLiteral("published ");
        if (describe(outcome) != expected)
            qFatal("%s: %s", qPrintable(nameOf(operation)), qPrintable(describe(outcome)));
        m_baseline.insert(int(operation), log.commands());
        m_succeeded.insert(int(operation), snapshot(trial.folder, false));
    }

    static QString nameOf(Operation operation)
    {
        static const QStringList names{QStringLiteral("publish"), QStringLiteral("update"), QStringLiteral("keep mine"),
                                       QStringLiteral("keep theirs"), QStringLiteral("finish")};
        return names.at(int(operation));
    }

    // The last run whose failure puts the folder back as it was before the operation: after it
    // the operation has concluded a merge (a keep, a finish) or only its push is left (a publish),
    // and a failure leaves the folder as after the whole operation, unpublished.
    static qsizetype lastUndone(Operation operation, const QStringList &commands)
    {
        if (operation == Operation::keepMine || operation == Operation::keepTheirs || operation == Operation::finish)
            return commands.indexOf(QStringLiteral("commit --quiet --no-edit")) + 1;
        if (operation == Operation::publish)
            return commands.indexOf(QStringLiteral("push --quiet orrinvale main"));
        return commands.size();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_work.isValid());
        QVERIFY(startHost(this, token, m_host, m_backend));
        m_config = PlatformConfig(m_host->origin());
        m_me = testUser();
        // Large once written out, small once packed: the fetch fits where the checkout does not.
        m_big = QByteArray(3'000'000, 'x');
    }

    void cleanupTestCase() { qunsetenv("OV_TOKEN"); }

    void failureAtEveryStep_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<int>("failing");       // which run fails, from 1
        QTest::addColumn<bool>("afterRunning"); // the run did its work, then failed
        // Each operation's rows are a group of shares of their own: a share prepares only the
        // operations it runs.
        const QList<Operation> operations{Operation::publish, Operation::update, Operation::keepMine,
                                          Operation::keepTheirs, Operation::finish};
        for (const Operation operation : operations) {
            const int group = int(operations.indexOf(operation));
            if (!TestShard::takesGroup(group, int(operations.size())))
                continue;
            ensurePrepared(operation);
            const QStringList commands = m_baseline.value(int(operation));
            qsizetype rowIndex = 0;
            for (const bool after : {false, true}) {
                for (qsizetype i = 0; i < commands.size(); ++i) {
                    if (!TestShard::takes(rowIndex++, group, int(operations.size())))
                        continue;
                    const QString row = QStringLiteral("%1, run %2 fails %3: %4")
                                            .arg(nameOf(operation))
                                            .arg(i + 1)
                                            .arg(after ? QStringLiteral("after running") : QStringLiteral("at once"))
                                            .arg(commands.at(i).left(60));
                    QTest::newRow(qPrintable(row)) << int(operation) << int(i + 1) << after;
                }
            }
        }
    }
    void failureAtEveryStep()
    {
        QFETCH(int, operation);
        QFETCH(int, failing);
        QFETCH(bool, afterRunning);
        const auto op = Operation(operation);
        const Template made = copyOf(m_templates.value(operation));
        const QString before = snapshot(made.folder);
        const QString published = await(m_backend->head(made.site));
        const QStringList baseline = m_baseline.value(operation);

        CollabEngine::SyncOutcome outcome;
        {
            GitRunLog log;
            log.failRuns(failing, failing, "error: step failed on purpose\n", 1, afterRunning);
            outcome = run(op, made.folder);
            // The same steps as without the failure, up to the one that failed.
            QCOMPARE(log.commands().mid(0, failing), baseline.mid(0, failing));
        }
        QVERIFY(!QFileInfo::exists(made.folder + QStringLiteral("/.git/orrinvale-checkpoint")));
        const QString succeeded = op == Operation::update ? QStringLiteral("updated ") : QStringLiteral("published ");
        if (outcome.kind != CollabEngine::SyncOutcome::Kind::failed) {
            // A listing with another way to the same answer (what the team changed, what is
            // unresolved) need not fail the operation: then all of it was done.
            QCOMPARE(describe(outcome), succeeded);
            QCOMPARE(snapshot(made.folder, false), m_succeeded.value(operation));
            return;
        }
        QVERIFY(!outcome.message.trimmed().isEmpty());
        QVERIFY2(!outcome.message.contains(QStringLiteral("could not be put back")), qPrintable(outcome.message));

        const bool pushed = baseline.at(failing - 1).startsWith(QStringLiteral("push")) && afterRunning;
        if (failing <= lastUndone(op, baseline)) {
            const QString after = snapshot(made.folder);
            if (after != before) {
                const QStringList a = after.split(u'\n');
                const QStringList b = before.split(u'\n');
                for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i)
                    if (a.value(i) != b.value(i))
                        qWarning("line %d: now [%s] before [%s]", int(i), qPrintable(a.value(i)), qPrintable(b.value(i)));
            }
            QCOMPARE(after, before);
        } else {
            QCOMPARE(snapshot(made.folder, false), m_succeeded.value(operation));
            QVERIFY(!QFileInfo::exists(made.folder + QStringLiteral("/.git/MERGE_HEAD")));
        }
        if (!pushed)
            QCOMPARE(await(m_backend->head(made.site)), published);
    }

    // git cannot write the checkout (a file-size limit stands for a full disk): the merge fails, and
    // the folder is as before, with nothing of the teammate's left and nothing committed of it as
    // the user's; once there is room, a publish brings the teammate's file in whole.
    void fullDiskLeavesTheFolderAsItWas_data()
    {
        QTest::addColumn<bool>("fastForward");
        QTest::newRow("publish, a merge") << false;
        QTest::newRow("update, a fast-forward") << true;
    }
    void fullDiskLeavesTheFolderAsItWas()
    {
        QFETCH(bool, fastForward);
        const QString site = QStringLiteral("site-%1").arg(++m_counter);
        QVERIFY(await(m_backend->createRepository(site, {{QStringLiteral("index.html"), "page\n"}})));
        const QString folder = cloneOf(site);
        QVERIFY(await(m_backend->pushAsTeammate(site, {{QStringLiteral("about.html"), "about\n"},
                                                       {QStringLiteral("index.html"), "their page\n"},
                                                       {QStringLiteral("big.txt"), m_big},
                                                       {QStringLiteral("pages/a.html"), "a\n"}})));
        if (!fastForward)
            QVERIFY(writeFile(folder, QStringLiteral("mine.html"), "mine\n"));
        const QString before = snapshot(folder);
        const QString published = await(m_backend->head(site));

        CollabEngine::SyncOutcome outcome;
        {
            struct rlimit saved;
            QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
            struct rlimit limited = saved;
            limited.rlim_cur = 1'000'000;
            const auto previous = std::signal(SIGXFSZ, SIG_IGN);
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
            outcome = fastForward ? await(CollabEngine::update(folder, config(), m_me))
                                  : await(CollabEngine::deploy(folder, config(), m_me));
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &saved), 0);
            std::signal(SIGXFSZ, previous);
        }
        QCOMPARE(outcome.kind, CollabEngine::SyncOutcome::Kind::failed);
        // The cause first, on one line, then that the folder was put back: never git's lines alone.
        QVERIFY2(outcome.message.startsWith(QStringLiteral("the team’s work could not be written into “") + folder +
                                            QStringLiteral("”: ") + qt_error_string(EFBIG) +
                                            QStringLiteral(" (error: unable to write file big.txt)")),
                 qPrintable(outcome.message));
        QVERIFY2(outcome.message.endsWith(QStringLiteral(" — the folder was put back as it was")),
                 qPrintable(outcome.message));
        QVERIFY2(!outcome.message.contains(u'\n'), qPrintable(outcome.message));
        QCOMPARE(snapshot(folder), before);
        QCOMPARE(await(m_backend->head(site)), published);

        QCOMPARE(describe(await(CollabEngine::deploy(folder, config(), m_me))), QStringLiteral("published "));
        QCOMPARE(await(m_backend->gitInRepository(site, {QStringLiteral("show"), QStringLiteral("main:big.txt")})),
                 m_big);
        QCOMPARE(readFile(folder, QStringLiteral("big.txt")), m_big);
        QCOMPARE(readFile(folder, QStringLiteral("index.html")), QByteArray("their page\n"));
        // The only commit made as the user holds the user's own file, nothing of the teammate's.
        const Shell mine =
            git(folder, {QStringLiteral("log"), QStringLiteral("--author=Ann Example"), QStringLiteral("--no-merges"),
                         QStringLiteral("--name-only"), QStringLiteral("--format=")});
        QCOMPARE(mine.out.trimmed(), fastForward ? QByteArray() : QByteArray("mine.html"));
    }

    // The folder on a small disk of its own, which the teammate's big file fills while the merge
    // writes it out: the put-back still runs at once, in room kept for it before the merge, says the
    // disk is full and leaves the folder as it was; once there is room, a publish brings the
    // teammate's file in whole and nothing of it is taken for the user's.
    void filledDiskIsPutBackAtOnce()
    {
        const SmallDisk small(newPath(QStringLiteral("small-disk")));
        if (!small.mounted)
            QSKIP("a small file system of its own cannot be made here");
        const QString &disk = small.path;
        const QString site = QStringLiteral("site-%1").arg(++m_counter);
        const QString folder = clonedInto(disk, site, {{QStringLiteral("index.html"), "page\n"}});
        QVERIFY(!folder.isEmpty());
        QVERIFY(await(m_backend->pushAsTeammate(site, {{QStringLiteral("about.html"), "about\n"},
                                                       {QStringLiteral("index.html"), "their page\n"},
                                                       {QStringLiteral("big.txt"), m_big},
                                                       {QStringLiteral("pages/a.html"), "a\n"}})));
        QVERIFY(writeFile(folder, QStringLiteral("mine.html"), "mine\n"));
        const QString before = snapshot(folder);
        const QString published = await(m_backend->head(site));

        const CollabEngine::SyncOutcome outcome = await(CollabEngine::deploy(folder, config(), m_me));
        QCOMPARE(outcome.kind, CollabEngine::SyncOutcome::Kind::failed);
        // The cause first, then git's own words for it.
        QVERIFY2(outcome.message.startsWith(QStringLiteral("the team’s work could not be written into “") + folder +
                                            QStringLiteral("”: ") + qt_error_string(ENOSPC)),
                 qPrintable(outcome.message));
        QVERIFY2(outcome.message.endsWith(QStringLiteral("the folder was put back as it was")),
                 qPrintable(outcome.message));
        QVERIFY2(!outcome.message.contains(QStringLiteral("could not be put back")), qPrintable(outcome.message));
        QCOMPARE(snapshot(folder), before);
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/.git/orrinvale-checkpoint")));
        QCOMPARE(await(m_backend->head(site)), published);

        QVERIFY(small.grow());
        QCOMPARE(describe(await(CollabEngine::deploy(folder, config(), m_me))), QStringLiteral("published "));
        QCOMPARE(readFile(folder, QStringLiteral("big.txt")), m_big);
        QCOMPARE(await(m_backend->gitInRepository(site, {QStringLiteral("show"), QStringLiteral("main:big.txt")})),
                 m_big);
        const Shell mine =
            git(folder, {QStringLiteral("log"), QStringLiteral("--author=Ann Example"), QStringLiteral("--no-merges"),
                         QStringLiteral("--name-only"), QStringLiteral("--format=")});
        QCOMPARE(mine.out.trimmed(), QByteArray("mine.html"));
    }

    // The same, with the app cut off (a Quit, a crash) while the merge filled the disk: the next
    // publish puts the folder back first, in the room kept for it, which it gives up before it writes
    // anything; its own merge fills the disk again, and is put back at once.
    void filledDiskIsPutBackNextTime()
    {
        const SmallDisk small(newPath(QStringLiteral("small-disk")));
        if (!small.mounted)
            QSKIP("a small file system of its own cannot be made here");
        const QString &disk = small.path;
        const QString site = QStringLiteral("site-%1").arg(++m_counter);
        const QString folder = clonedInto(disk, site, {{QStringLiteral("a.html"), "a\n"}});
        QVERIFY(!folder.isEmpty());
        QVERIFY(await(m_backend->pushAsTeammate(site, {{QStringLiteral("a.html"), "their a\n"},
                                                       {QStringLiteral("big.txt"), m_big}})));
        QVERIFY(writeFile(folder, QStringLiteral("mine.html"), "mine\n"));
        const QString before = snapshot(folder);

        CollabCheckpoint::setCutOffForTesting(true);
        const CollabEngine::SyncOutcome cut = await(CollabEngine::deploy(folder, config(), m_me));
        CollabCheckpoint::setCutOffForTesting(false);
        QCOMPARE(cut.kind, CollabEngine::SyncOutcome::Kind::failed);
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/.git/orrinvale-checkpoint")));
        // git may have written other pages of the team's before the disk filled (which it writes first
        // is its own): one such page, which the put-back writes back.
        QVERIFY(writeFile(folder, QStringLiteral("a.html"), "their a\n"));
        // Meanwhile something else takes whatever room is left: only the room kept beside the note is.
        {
            const int filler = ::open(QFile::encodeName(disk + QStringLiteral("/filler")).constData(),
                                      O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            QVERIFY(filler >= 0);
            const QByteArray block(4096, 'f');
            while (::write(filler, block.constData(), size_t(block.size())) > 0) {
            }
            ::close(filler);
        }
        struct statvfs space;
        QCOMPARE(::statvfs(QFile::encodeName(disk).constData(), &space), 0);
        QCOMPARE(space.f_bavail, fsblkcnt_t(0));
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/.git/orrinvale-checkpoint-room")));

        const CollabEngine::SyncOutcome next = await(CollabEngine::deploy(folder, config(), m_me));
        QCOMPARE(next.kind, CollabEngine::SyncOutcome::Kind::failed);
        QVERIFY2(!next.message.contains(QStringLiteral("could not be put back")), qPrintable(next.message));
        QVERIFY2(next.message.startsWith(QStringLiteral("the team’s work could not be written into")),
                 qPrintable(next.message));
        QVERIFY2(next.message.endsWith(QStringLiteral("the folder was put back as it was")), qPrintable(next.message));
        QCOMPARE(snapshot(folder), before);
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/.git/orrinvale-checkpoint")));

        QVERIFY(QFile::remove(disk + QStringLiteral("/filler")));
        QVERIFY(small.grow());
        QCOMPARE(describe(await(CollabEngine::deploy(folder, config(), m_me))), QStringLiteral("published "));
        QCOMPARE(readFile(folder, QStringLiteral("big.txt")), m_big);
        const Shell mine =
            git(folder, {QStringLiteral("log"), QStringLiteral("--author=Ann Example"), QStringLiteral("--no-merges"),
                         QStringLiteral("--name-only"), QStringLiteral("--format=")});
        QCOMPARE(mine.out.trimmed(), QByteArray("mine.html"));
    }

    // Putting back that fails too is said, and done first by the next operation, before anything
    // is committed or published.
    void puttingBackThatFailsIsDoneFirstNextTime()
    {
        ensurePrepared(Operation::publish);
        const Template made = copyOf(m_templates.value(int(Operation::publish)));
        const QString published = await(m_backend->head(made.site));
        const QStringList baseline = m_baseline.value(int(Operation::publish));
        const qsizetype merge = baseline.indexOf(QStringLiteral("merge --no-edit --no-stat FETCH_HEAD"));
        QVERIFY(merge > 0);
        // git cannot write out the contents it is asked for; its other look-ups work.
        const QByteArray writingOutFails =
            "for a; do if [ \"$a\" = --batch ]; then echo 'error: the disk is full' >&2; "
            "exit 1; fi; done; exec /usr/bin/git \"$@\"";
        {
            GitRunLog log;
            // The merge is made, then reports a failure; git cannot write out the noted files.
            log.failRuns(int(merge + 1), int(merge + 1), "error: the disk is full\n", 1, true);
            log.scriptCommand(QStringLiteral("cat-file"), {}, {}, 0, writingOutFails);
            const CollabEngine::SyncOutcome outcome = await(CollabEngine::deploy(made.folder, config(), m_me));
            QCOMPARE(outcome.kind, CollabEngine::SyncOutcome::Kind::failed);
            QVERIFY2(outcome.message.contains(QStringLiteral("could not be put back")), qPrintable(outcome.message));
            QVERIFY(QFileInfo::exists(made.folder + QStringLiteral("/.git/orrinvale-checkpoint")));
            // Nothing more happens while the folder is not put back.
            log.passThrough();
            log.scriptCommand(QStringLiteral("cat-file"), {}, {}, 0, writingOutFails);
            log.clear();
            const CollabEngine::SyncOutcome again = await(CollabEngine::deploy(made.folder, config(), m_me));
            QCOMPARE(again.kind, CollabEngine::SyncOutcome::Kind::failed);
            QVERIFY2(again.message.contains(QStringLiteral("could not be put back")), qPrintable(again.message));
            for (const QString &command : log.commands())
                QVERIFY2(!command.startsWith(QStringLiteral("commit")) && !command.startsWith(QStringLiteral("push")),
                         qPrintable(command));
        }
        QCOMPARE(await(m_backend->head(made.site)), published);
        // Once git works again, the folder is put back first.
        const std::optional<QString> error = await(CollabEngine::commitAll(made.folder, m_me));
        QVERIFY2(!error, qPrintable(error.value_or(QString())));
        QVERIFY(!QFileInfo::exists(made.folder + QStringLiteral("/.git/orrinvale-checkpoint")));
        QCOMPARE(describe(await(CollabEngine::deploy(made.folder, config(), m_me))), QStringLiteral("published "));
        const Shell mine = git(made.folder, {QStringLiteral("log"), QStringLiteral("--author=Ann Example"),
                                             QStringLiteral("--no-merges"), QStringLiteral("--name-only"),
                                             QStringLiteral("--format=")});
        QCOMPARE(mine.out.trimmed(), QByteArray("index.html\nmine.html"));
    }
};

QTEST_GUILESS_MAIN(TestCollabRecovery)
#include "tst_collabrecovery.moc"
