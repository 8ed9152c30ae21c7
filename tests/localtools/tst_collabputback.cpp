#include "CollabCheckpoint.h"
#include "CollabEngine.h"
#include "FakePlatformHost.h"
#include "FolderHold.h"
#include "Git.h"
#include "GitHttpBackend.h"
#include "GitRunLog.h"
#include "RepoFixture.h"
#include "SiteCopies.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

// A failed step is put back only where the folder is still as the operation left it: whatever the
// user did since (an edit, a file of their own, a commit, a conflict settled by hand) stays, and is
// said. One operation works in a folder at a time; a note is never replayed over paths outside the
// folder, never taken for an abandoned one while its operation runs, and never blocks for good.

using namespace RepoFixture;

namespace {

const QString token = QStringLiteral("tok-9c41");
const QByteArray lockingFailure = "/usr/bin/git \"$@\" >/dev/null 2>&1; : > .git/index.lock";

bool isAncestor(const QString &folder, const QString &commit, const QString &of)
{
    return git(folder, {QStringLiteral("merge-base"), QStringLiteral("--is-ancestor"), commit, of}).code == 0;
}

QString headOf(const QString &folder)
{
    return QString::fromUtf8(git(folder, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}).out.trimmed());
}

// Stands by a FIFO while an operation runs. A reader still waiting on it long after any operation
// would have ended is let go (the FIFO opened for writing, then closed) and that is remembered: a
// hang fails the test instead of blocking it for good.
class FifoWatch
{
public:
    explicit FifoWatch(const QString &fifo)
        : m_fifo(QFile::encodeName(fifo))
    {
        if (m_fifo.isEmpty())
            return;
        m_thread = std::thread([this] {
            std::unique_lock lock(m_mutex);
            if (m_ended.wait_for(lock, std::chrono::seconds(60), [this] { return m_done; }))
                return;
            const int fd = ::open(m_fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                m_released = true;
                ::close(fd);
            }
        });
    }
    ~FifoWatch() { finish(); }
    void finish()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_ended.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    // Whether a reader had to be let go.
    bool released() const { return m_released; }

private:
    QByteArray m_fifo;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_done = false;
    std::atomic<bool> m_released = false;
};

// The index file's own bytes, as a checksum: what changes when git rewrites it.
QByteArray indexBytes(const QString &folder)
{
    QFile index(folder + QStringLiteral("/.git/index"));
    return index.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(index.readAll(), QCryptographicHash::Sha1)
                                           : QByteArray();
}

// The paths of the commits made as the user (not merges), one a line.
QByteArray committedAsMe(const QString &folder)
{
    return git(folder, {QStringLiteral("log"), QStringLiteral("--author=Ann Example"), QStringLiteral("--no-merges"),
                        QStringLiteral("--name-only"), QStringLiteral("--format=")})
        .out.trimmed();
}

QMap<QString, QByteArray> filesIn(const QString &folder)
{
    QMap<QString, QByteArray> files;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QFileInfo info(folder + u'/' + name);
        files.insert(name, info.isFile() && !info.isSymLink() ? readFile(folder, name) : QByteArray("(other)"));
    }
    return files;
}

} // namespace

class TestCollabPutBack : public QObject
{
    Q_OBJECT

    enum class Change {
        editTeamPath,
        fileAtTeamPath,
        draftInTeamFolder,
        commitByHand,
        resolveByHand,
        shortenTeamFile,     // the last line of the teammate's version deleted
        emptyTeamFile,       // a file the team changed emptied, to start it over
        emptyFileAtTeamPath, // a new empty file where the team adds one
        halfTeamFile,        // the first half of the teammate's file pasted
        deleteTeamFile,      // a file the team changed deleted
    };
    enum class OddNote { fifo, linkToFifo, linkToNote, indexPartMissing, indexPartLink };

    FakePlatformHost *m_host = nullptr;
    GitHttpBackend *m_backend = nullptr;
    QTemporaryDir m_work;
    std::optional<PlatformConfig> m_config;
    Identity m_me;
    int m_counter = 0;
    std::unique_ptr<SiteCopies> m_copies;

    PlatformConfig config() const { return *m_config; }
    QString address(const QString &site) const { return CollabEngine::repositoryAddress(config(), site); }
    QString newPath(const QString &stem) { return m_work.filePath(stem + QStringLiteral("-%1").arg(++m_counter)); }

    // Copies of a site made once per set of first files, and of a linked clone of it.
    QString newSite(const QMap<QString, QByteArray> &files)
    {
        const QString site = QStringLiteral("site-%1").arg(++m_counter);
        if (!m_copies->newSite(site, files))
            qFatal("cannot create a repository");
        return site;
    }

    QString cloneOf(const QString &site)
    {
        const QString folder = m_copies->linkedClone(site, newPath(QStringLiteral("clone")));
        if (folder.isEmpty())
            qFatal("cannot make a linked clone");
        return folder;
    }

    static QCoro::Task<> keep(QCoro::Task<CollabEngine::SyncOutcome> task,
                              std::optional<CollabEngine::SyncOutcome> *into)
    {
        *into = co_await std::move(task);
    }

    static QCoro::Task<> keepBegun(QCoro::Task<std::variant<CollabCheckpoint, QString>> task,
                                   std::optional<std::variant<CollabCheckpoint, QString>> *into)
    {
        *into = co_await std::move(task);
    }

    CollabEngine::SyncOutcome run(Operation operation, const QString &folder)
    {
        return runOperation(operation, folder, config(), m_me);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_work.isValid());
        QVERIFY(startHost(this, token, m_host, m_backend));
        m_config = PlatformConfig(m_host->origin());
        m_me = testUser();
        m_copies = std::make_unique<SiteCopies>(*m_backend, config(), m_work.path());
    }

    void cleanupTestCase() { qunsetenv("OV_TOKEN"); }

    // A step fails and its put-back is refused too (another program's lock on git's index). The user
    // then works in the folder, removes the lock as the text advises, and tries again: nothing the
    // user made is lost, the text says what was left as it is, and the work reaches the team.
    void laterWorkSurvivesAPutBack_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<int>("change");
        QTest::addColumn<QString>("left"); // a path the text must name, empty for the commit
        const auto row = [](const char *name, Operation operation, Change change, const QString &left) {
            QTest::newRow(name) << int(operation) << int(change) << left;
        };
        row("publish, a team path edited", Operation::publish, Change::editTeamPath, QStringLiteral("notes.html"));
        row("publish, a file of mine at a team path", Operation::publish, Change::fileAtTeamPath,
            QStringLiteral("news.html"));
        row("publish, a draft in a team folder", Operation::publish, Change::draftInTeamFolder,
            QStringLiteral("blog"));
        row("publish, a commit by hand", Operation::publish, Change::commitByHand, QString());
        row("update, a team path edited", Operation::update, Change::editTeamPath, QStringLiteral("notes.html"));
        row("update, a file of mine at a team path", Operation::update, Change::fileAtTeamPath,
            QStringLiteral("news.html"));
        row("update, a draft in a team folder", Operation::update, Change::draftInTeamFolder, QStringLiteral("blog"));
        row("update, a commit by hand", Operation::update, Change::commitByHand, QString());
        row("keep mine, the file edited", Operation::keepMine, Change::editTeamPath, QStringLiteral("index.html"));
        row("keep mine, the conflict settled by hand", Operation::keepMine, Change::resolveByHand, QString());
        row("keep theirs, the file edited", Operation::keepTheirs, Change::editTeamPath,
            QStringLiteral("index.html"));
        row("keep theirs, the conflict settled by hand", Operation::keepTheirs, Change::resolveByHand, QString());
        row("finish, a commit by hand", Operation::finish, Change::commitByHand, QString());
        // A beginning of the team's version is an ordinary save, not a write of the step's cut short.
        row("publish, the team's file shortened", Operation::publish, Change::shortenTeamFile,
            QStringLiteral("notes.html"));
        row("publish, the team's file emptied", Operation::publish, Change::emptyTeamFile, QStringLiteral("style.css"));
        row("publish, an empty file at a team path", Operation::publish, Change::emptyFileAtTeamPath,
            QStringLiteral("news.html"));
        // The put-back refused before it changed anything: a path it only meant to change is the user's.
        row("publish, the team's file deleted", Operation::publish, Change::deleteTeamFile, QStringLiteral("style.css"));
        row("update, the team's file deleted", Operation::update, Change::deleteTeamFile, QStringLiteral("style.css"));
        row("publish, half the team's file", Operation::publish, Change::halfTeamFile, QStringLiteral("notes.html"));
        row("update, the team's file emptied", Operation::update, Change::emptyTeamFile, QStringLiteral("style.css"));
    }
    void laterWorkSurvivesAPutBack()
    {
        QFETCH(int, operation);
        QFETCH(int, change);
        QFETCH(QString, left);
        const auto op = Operation(operation);
        const bool conflicting = op == Operation::keepMine || op == Operation::keepTheirs || op == Operation::finish;
        const QString site = newSite({{QStringLiteral("index.html"), "page\n"},
                                      {QStringLiteral("notes.html"), "notes\n"},
                                      {QStringLiteral("style.css"), "style\n"}});
        const QString folder = cloneOf(site);
        QMap<QString, QByteArray> theirs{{QStringLiteral("notes.html"), "their notes\nand a second line\n"},
                                         {QStringLiteral("news.html"), "their news\n"},
                                         {QStringLiteral("style.css"), "their style\n"},
                                         {QStringLiteral("blog/post.html"), "their post\n"}};
        if (conflicting)
            theirs.insert(QStringLiteral("index.html"), "their page\n");
        QVERIFY(await(m_backend->pushAsTeammate(site, theirs)));
        writeFile(folder, QStringLiteral("index.html"), "my page\n");
        writeFile(folder, QStringLiteral("mine.html"), "mine\n");
        if (conflicting) {
            git(folder, {QStringLiteral("add"), QStringLiteral("-A")});
            git(folder, {QStringLiteral("commit"), QStringLiteral("-qm"), QStringLiteral("mine")});
            git(folder, {QStringLiteral("pull"), QStringLiteral("-q"), QStringLiteral("--no-rebase"),
                         QStringLiteral("--no-edit"), m_backend->repositoryPath(site), QStringLiteral("main")});
            QVERIFY(QFileInfo::exists(folder + QStringLiteral("/.git/MERGE_HEAD")));
            if (op == Operation::finish)
                writeFile(folder, QStringLiteral("index.html"), "my page\ntheir page\n");
        }

        // The step does its work, then fails; another program's lock stops the put-back as a whole.
        {
            GitRunLog log;
            const QString failing = op == Operation::publish || op == Operation::update ? QStringLiteral("merge")
                                    : op == Operation::finish                           ? QStringLiteral("commit")
                                                                                        : QStringLiteral("checkout");
            log.scriptCommand(failing, {}, "error: the step failed\n", 1, lockingFailure);
            const CollabEngine::SyncOutcome outcome = run(op, folder);
            QCOMPARE(outcome.kind, CollabEngine::SyncOutcome::Kind::failed);
            QVERIFY2(outcome.message.contains(QStringLiteral("could not be put back")), qPrintable(outcome.message));
            QVERIFY2(outcome.message.contains(QStringLiteral("another git program may be working in the folder")),
                     qPrintable(outcome.message));
            // The text says what settles it.
            QVERIFY2(outcome.message.contains(QStringLiteral("deploy this folder to put it back")),
                     qPrintable(outcome.message));
        }
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/.git/orrinvale-checkpoint")));
        // Meanwhile the row says so, and nothing but the user's own deploy settles it.
        SiteInfo info;
        info.name = site;
        info.collab = SiteCollabInfo{.enabled = true, .head = await(m_backend->head(site))};
        const std::optional<CollabState> state = await(CollabEngine::siteState(info, folder, config()));
        QVERIFY(state && state->kind == CollabState::Kind::needsAttention);
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/.git/orrinvale-checkpoint")));

        // What the user does meanwhile.
        bool deleted = false;
        QByteArray mine;
        QString minePath;
        QString handCommit;
        const auto removeLock = [&] { QVERIFY(QFile::remove(folder + QStringLiteral("/.git/index.lock"))); };
        switch (Change(change)) {
        case Change::editTeamPath:
            minePath = conflicting ? QStringLiteral("index.html") : QStringLiteral("notes.html");
            mine = "my own edit\n";
            QVERIFY(writeFile(folder, minePath, mine));
            removeLock();
            break;
        case Change::fileAtTeamPath:
            minePath = QStringLiteral("news.html");
            mine = "my own news\n";
            QVERIFY(writeFile(folder, minePath, mine));
            removeLock();
            break;
        case Change::draftInTeamFolder:
            minePath = QStringLiteral("blog/my-draft.html");
            mine = "my draft\n";
            QVERIFY(writeFile(folder, minePath, mine));
            removeLock();
            break;
        case Change::commitByHand:
            removeLock();
            minePath = QStringLiteral("by-hand.html");
            mine = "by hand\n";
            QVERIFY(writeFile(folder, minePath, mine));
            QCOMPARE(git(folder, {QStringLiteral("add"), QStringLiteral("-A")}).code, 0);
            QCOMPARE(git(folder, {QStringLiteral("commit"), QStringLiteral("-qm"), QStringLiteral("by hand")}).code, 0);
            handCommit = headOf(folder);
            break;
        case Change::shortenTeamFile:
        case Change::emptyTeamFile:
        case Change::emptyFileAtTeamPath:
        case Change::halfTeamFile: {
            const Change what = Change(change);
            minePath = what == Change::emptyTeamFile         ? QStringLiteral("style.css")
                       : what == Change::emptyFileAtTeamPath ? QStringLiteral("news.html")
                                                             : QStringLiteral("notes.html");
            mine = what == Change::shortenTeamFile ? QByteArray("their notes\n")
                   : what == Change::halfTeamFile  ? QByteArray("their notes\nand a se")
                                                   : QByteArray();
            if (what == Change::emptyFileAtTeamPath)
                QVERIFY(QFile::remove(folder + u'/' + minePath));
            QVERIFY(writeFile(folder, minePath, mine));
            removeLock();
            break;
        }
        case Change::deleteTeamFile:
            minePath = QStringLiteral("style.css");
            deleted = true;
            QVERIFY(QFile::remove(folder + u'/' + minePath));
            removeLock();
            break;
        case Change::resolveByHand:
            removeLock();
            minePath = QStringLiteral("index.html");
            mine = "my page and their page, by hand\n";
            QVERIFY(writeFile(folder, minePath, mine));
            QCOMPARE(git(folder, {QStringLiteral("add"), QStringLiteral("-A")}).code, 0);
            QCOMPARE(git(folder, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--no-edit")}).code, 0);
            handCommit = headOf(folder);
            break;
        }

        // The next publish settles the note first: what was left is said, once.
        const CollabEngine::SyncOutcome next = await(CollabEngine::deploy(folder, config(), m_me));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/.git/orrinvale-checkpoint")));
        QVERIFY2(QFileInfo::exists(folder + u'/' + minePath) != deleted, qPrintable(minePath));
        if (!deleted)
            QCOMPARE(readFile(folder, minePath), mine);
        if (!handCommit.isEmpty())
            QVERIFY(isAncestor(folder, handCommit, QStringLiteral("HEAD")));
        QCOMPARE(next.kind, CollabEngine::SyncOutcome::Kind::failed);
        // Only what was done is said: with the commit changed since, nothing was put back at all.
        QVERIFY2(next.message.contains(left.isEmpty() ? QStringLiteral("nothing was put back")
                                                      : QStringLiteral("except what changed since")),
                 qPrintable(next.message));
        if (!left.isEmpty())
            QVERIFY2(next.message.contains(u'“' + left + u'”'), qPrintable(next.message));

        // Then the work goes on as any: published, or a conflict for the user to settle, never a loss.
        const CollabEngine::SyncOutcome after = await(CollabEngine::deploy(folder, config(), m_me));
        if (deleted)
            QVERIFY2(git(folder, {QStringLiteral("cat-file"), QStringLiteral("-e"), QStringLiteral("HEAD:") + minePath})
                             .code != 0,
                     qPrintable(describe(after)));
        QVERIFY2(after.kind != CollabEngine::SyncOutcome::Kind::failed, qPrintable(describe(after)));
        // In a conflict the user's version is the commit's side of it.
        QVERIFY2(readFile(folder, minePath).contains(mine) ||
                     git(folder, {QStringLiteral("show"), QStringLiteral("HEAD:") + minePath}).out == mine,
                 qPrintable(minePath));
        if (after.kind == CollabEngine::SyncOutcome::Kind::published) {
            const QByteArray published = await(m_backend->gitInRepository(
                site, {QStringLiteral("show"), QStringLiteral("main:") + minePath}));
            QVERIFY2(published.contains(mine), published.constData());
            if (!handCommit.isEmpty())
                QVERIFY(await(m_backend->gitInRepository(site, {QStringLiteral("rev-list"), QStringLiteral("main")}))
                            .contains(handCommit.toLatin1()));
        }
        // No conflict marker ever reaches the team.
        const QByteArray index = await(m_backend->gitInRepository(site, {QStringLiteral("show"),
                                                                          QStringLiteral("main:index.html")}));
        QVERIFY2(!index.contains("<<<<<<<"), index.constData());
    }

    // A step that rewrote a file but left the index as it was: the put-back writes the file back and
    // leaves no lock on the index behind (the noted index is the index itself then).
    void putBackWithTheIndexUntouched()
    {
        const QString site = newSite({{QStringLiteral("index.html"), "page\n"}});
        const QString folder = cloneOf(site);
        auto begun = await(CollabCheckpoint::begin(folder));
        QVERIFY(std::holds_alternative<CollabCheckpoint>(begun));
        CollabCheckpoint checkpoint = std::move(std::get<CollabCheckpoint>(begun));
        QVERIFY(writeFile(m_work.path(), QStringLiteral("changed.txt"), "changed\n"));
        const QByteArray changed =
            git(folder, {QStringLiteral("hash-object"), m_work.filePath(QStringLiteral("changed.txt"))}).out.trimmed();
        using State = CollabCheckpoint::State;
        const QList<QByteArray> paths{QByteArray("index.html")};
        const QHash<QByteArray, QList<State>> accepted{{"index.html", {State{CollabCheckpoint::Kind::file, changed}}}};
        QCOMPARE(await(checkpoint.notePaths(paths, accepted)), std::optional<QString>());
        QVERIFY(writeFile(folder, QStringLiteral("index.html"), "changed\n"));
        const CollabCheckpoint::Restored restored = await(checkpoint.restore(true));
        QCOMPARE(restored.error, std::optional<QString>());
        QVERIFY(restored.left.isEmpty() && !restored.commitLeft);
        QCOMPARE(readFile(folder, QStringLiteral("index.html")), QByteArray("page\n"));
        // With the mode git gives a file it writes out, as the rest of the folder has.
        const mode_t mask = ::umask(022);
        ::umask(mask);
        struct stat written;
        QCOMPARE(::lstat(QFile::encodeName(folder + QStringLiteral("/index.html")).constData(), &written), 0);
        QCOMPARE(written.st_mode & 07777, 0666 & ~mask);
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/.git/index.lock")));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/.git/orrinvale-checkpoint")));
        writeFile(folder, QStringLiteral("index.html"), "my page\n");
        QCOMPARE(describe(await(CollabEngine::deploy(folder, config(), m_me))), QStringLiteral("published "));
    }

    // A put-back cut short (killed between removing a file and writing it again) is finished by the
    // next operation: its own lock and files are its own, the file comes back, nothing of it is taken
    // for the user's, and the publish after it carries only the user's work.
    void putBackCutShortIsFinished()
    {
        const QString site = newSite({{QStringLiteral("index.html"), "page\n"}, {QStringLiteral("notes.html"), "notes\n"}});
        const QString folder = cloneOf(site);
        QVERIFY(await(m_backend->pushAsTeammate(site, {{QStringLiteral("notes.html"), "their notes\n"}})));
        writeFile(folder, QStringLiteral("index.html"), "my page\n");
        {
            GitRunLog log;
            log.scriptCommand(QStringLiteral("merge"), {}, "error: the step failed\n", 1,
                              "/usr/bin/git \"$@\" >/dev/null 2>&1");
            CollabCheckpoint::setRemovingHookForTesting(
                [](const QByteArray &path, bool removed) { return removed && path == "notes.html"; });
            const CollabEngine::SyncOutcome outcome = await(CollabEngine::deploy(folder, config(), m_me));
            CollabCheckpoint::setRemovingHookForTesting({});
            QCOMPARE(outcome.kind, CollabEngine::SyncOutcome::Kind::failed);
        }
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/notes.html")));
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/.git/orrinvale-checkpoint")));

        const CollabEngine::SyncOutcome next = await(CollabEngine::deploy(folder, config(), m_me));
        QCOMPARE(describe(next), QStringLiteral("published "));
        QCOMPARE(readFile(folder, QStringLiteral("notes.html")), QByteArray("their notes\n"));
        QCOMPARE(await(m_backend->gitInRepository(site, {QStringLiteral("show"), QStringLiteral("main:notes.html")})),
                 QByteArray("their notes\n"));
        QCOMPARE(await(m_backend->gitInRepository(site, {QStringLiteral("show"), QStringLiteral("main:index.html")})),
                 QByteArray("my page\n"));
        // No temporary file of the put-back is left anywhere in the folder.
        const Shell stray = git(folder, {QStringLiteral("status"), QStringLiteral("--porcelain"),
                                         QStringLiteral("--ignored"), QStringLiteral("--untracked-files=all")});
        QVERIFY2(stray.out.isEmpty(), stray.out.constData());
        QStringList leftInGit =
            QDir(folder + QStringLiteral("/.git")).entryList({QStringLiteral("*.lock"), QStringLiteral("orrinvale-*")});
        leftInGit.removeAll(QStringLiteral("orrinvale-operation.lock")); // the folder's hold, there for good
        QCOMPARE(leftInGit, QStringList());
    }

    // A lock in the way of moving the branch back (left by the failed step, or by another program) is
    // found before anything changes: the folder stays whole as the step left it, the text is the
    // app's one line, and once the lock is gone the put-back is done whole.
    void putBackIsWholeOrChangesNothing_data()
    {
        QTest::addColumn<QByteArray>("failedStep"); // what the failed step leaves
        QTest::addColumn<QByteArray>("ownStep");    // what the put-back's own git run does
        QTest::addColumn<QString>("said");
        QTest::addColumn<bool>("locksStay");
        QTest::newRow("the branch's lock left by the step")
            << QByteArray(": > .git/refs/heads/main.lock") << QByteArray()
            << QStringLiteral("if none is, delete “%1/.git/refs/heads/main.lock”") << true;
        QTest::newRow("its own git killed moving the branch")
            << QByteArray() << QByteArray(": > .git/HEAD.lock; : > .git/refs/heads/main.lock; kill -KILL $$")
            << QStringLiteral("moving the branch back: git stopped unexpectedly (signal 9") << false;
        QTest::newRow("its own git out of room moving the branch")
            << QByteArray() << QByteArray(": > .git/HEAD.lock; : > .git/refs/heads/main.lock; kill -XFSZ $$")
            << QStringLiteral("moving the branch back: git stopped unexpectedly (signal 25") << false;
    }
    void putBackIsWholeOrChangesNothing()
    {
        QFETCH(QByteArray, failedStep);
        QFETCH(QByteArray, ownStep);
        QFETCH(QString, said);
        QFETCH(bool, locksStay);
        const QString site = newSite({{QStringLiteral("index.html"), "page\n"}, {QStringLiteral("notes.html"), "notes\n"}});
        const QString folder = cloneOf(site);
        QVERIFY(await(m_backend->pushAsTeammate(site, {{QStringLiteral("notes.html"), "their notes\n"},
                                                       {QStringLiteral("team.html"), "team\n"}})));
        writeFile(folder, QStringLiteral("index.html"), "my page\n");
        {
            GitRunLog log;
            log.scriptCommand(QStringLiteral("merge"), {}, "error: the step failed\n", 1,
                              "/usr/bin/git \"$@\" >/dev/null 2>&1; " + failedStep);
            if (!ownStep.isEmpty())
                log.scriptCommand(QStringLiteral("update-ref"), {}, {}, 0, ownStep);
            const CollabEngine::SyncOutcome outcome = await(CollabEngine::deploy(folder, config(), m_me));
            QCOMPARE(outcome.kind, CollabEngine::SyncOutcome::Kind::failed);
            QVERIFY2(outcome.message.contains(QStringLiteral("could not be put back")), qPrintable(outcome.message));
            QVERIFY2(outcome.message.contains(said.contains(QStringLiteral("%1")) ? said.arg(folder) : said),
                     qPrintable(outcome.message));
            QVERIFY2(!outcome.message.contains(QStringLiteral("cannot lock ref")), qPrintable(outcome.message));
        }
        // Whole as the step left it: the files are the index's, nothing staged against the commit.
        QCOMPARE(git(folder, {QStringLiteral("status"), QStringLiteral("--porcelain")}).out, QByteArray());
        QCOMPARE(readFile(folder, QStringLiteral("notes.html")), QByteArray("their notes\n"));
        QCOMPARE(QFileInfo::exists(folder + QStringLiteral("/.git/refs/heads/main.lock")), locksStay);
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/.git/HEAD.lock")));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/.git/index.lock")));
        if (locksStay)
            QVERIFY(QFile::remove(folder + QStringLiteral("/.git/refs/heads/main.lock")));

        QCOMPARE(describe(await(CollabEngine::deploy(folder, config(), m_me))), QStringLiteral("published "));
        QCOMPARE(await(m_backend->gitInRepository(site, {QStringLiteral("show"), QStringLiteral("main:notes.html")})),
                 QByteArray("their notes\n"));
        QCOMPARE(await(m_backend->gitInRepository(site, {QStringLiteral("show"), QStringLiteral("main:index.html")})),
                 QByteArray("my page\n"));
    }

    // A save made while the put-back runs (a temporary file renamed over the path, as editors save)
    // is the user's: it is never removed nor replaced, and it is named.
    void saveDuringThePutBackSurvives()
    {
        const QString site = newSite({{QStringLiteral("index.html"), "page\n"}, {QStringLiteral("notes.html"), "notes\n"}});
        const QString folder = cloneOf(site);
        QVERIFY(await(m_backend->pushAsTeammate(site, {{QStringLiteral("notes.html"), "their notes\n"}})));
        writeFile(folder, QStringLiteral("index.html"), "my page\n");
        GitRunLog log;
        log.scriptCommand(QStringLiteral("merge"), {}, "error: the step failed\n", 1, "/usr/bin/git \"$@\" >/dev/null 2>&1");
        const QString notes = folder + QStringLiteral("/notes.html");
        CollabCheckpoint::setRemovingHookForTesting([&](const QByteArray &path, bool removed) {
            if (!removed && path == "notes.html") {
                writeFile(folder, QStringLiteral("notes.html.tmp"), "my save\n");
                ::rename(QFile::encodeName(notes + QStringLiteral(".tmp")).constData(), QFile::encodeName(notes).constData());
            }
            return false;
        });
        const CollabEngine::SyncOutcome outcome = await(CollabEngine::deploy(folder, config(), m_me));
        CollabCheckpoint::setRemovingHookForTesting({});
        QCOMPARE(outcome.kind, CollabEngine::SyncOutcome::Kind::failed);
        QCOMPARE(readFile(folder, QStringLiteral("notes.html")), QByteArray("my save\n"));
        QVERIFY2(outcome.message.contains(QStringLiteral("“notes.html”")), qPrintable(outcome.message));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/.git/orrinvale-checkpoint")));
    }

    // git killed in a publish's merge after writing a conflicted file, before writing the index or
    // the merge's own files: that file is the merge's, and goes back with the rest, whether the app
    // put back at once or is gone and the next publish does it. Markers never reach a commit.
    void conflictFileOfAKilledMerge_data()
    {
        QTest::addColumn<bool>("appGone");
        QTest::newRow("the app puts back at once") << false;
        QTest::newRow("the app gone, the next publish puts back") << true;
    }
    void conflictFileOfAKilledMerge()
    {
        QFETCH(bool, appGone);
        const QString site = newSite({{QStringLiteral("index.html"), "page\n"}});
        const QString folder = cloneOf(site);
        QVERIFY(await(m_backend->pushAsTeammate(site, {{QStringLiteral("index.html"), "their page\n"}})));
        writeFile(folder, QStringLiteral("index.html"), "my page\n");
        {
            GitRunLog log;
            log.scriptCommand(QStringLiteral("merge"), {}, {}, 0,
                              "cp .git/index .git/kept-index; /usr/bin/git \"$@\" >/dev/null 2>&1; "
                              "mv .git/kept-index .git/index; rm -f .git/MERGE_HEAD .git/MERGE_MSG .git/MERGE_MODE "
                              ".git/AUTO_MERGE; kill -KILL $$");
            CollabCheckpoint::setCutOffForTesting(appGone);
            const CollabEngine::SyncOutcome outcome = await(CollabEngine::deploy(folder, config(), m_me));
            CollabCheckpoint::setCutOffForTesting(false);
            QCOMPARE(outcome.kind, CollabEngine::SyncOutcome::Kind::failed);
            QVERIFY2(!outcome.message.contains(QStringLiteral("left as it is")), qPrintable(outcome.message));
            QVERIFY2(outcome.message.contains(QStringLiteral("the merge: git stopped unexpectedly (signal 9")),
                     qPrintable(outcome.message));
            if (!appGone)
                QCOMPARE(readFile(folder, QStringLiteral("index.html")), QByteArray("my page\n"));
        }
        const CollabEngine::SyncOutcome next = await(CollabEngine::deploy(folder, config(), m_me));
        QVERIFY2(next.kind == CollabEngine::SyncOutcome::Kind::conflicted, qPrintable(describe(next)));
        QCOMPARE(git(folder, {QStringLiteral("show"), QStringLiteral("HEAD:index.html")}).out, QByteArray("my page\n"));
        QVERIFY(!await(m_backend->gitInRepository(site, {QStringLiteral("show"), QStringLiteral("main:index.html")}))
                     .contains("<<<<<<<"));
    }

    // git's merge cut short while writing the checkout (the app quit, crashed or was killed), with
    // nothing seen of what it left: a path it writes that is missing, empty, or a beginning of the
    // team's or the merged version is the merge's, and the next publish puts it back without a word
    // and publishes every page whole. Anything else there is the user's, and is named.
    void killedMergeIsPutBackWhole_data()
    {
        QTest::addColumn<QByteArray>("cutShort"); // what the killed merge left
        QTest::addColumn<QString>("named");       // the path said to be the user's, empty for none
        QTest::newRow("a team page missing") << QByteArray("rm pages/a.html") << QString();
        QTest::newRow("a team page empty") << QByteArray(": > pages/a.html") << QString();
        QTest::newRow("a beginning of a team page") << QByteArray("printf 'their a\\nsec' > pages/a.html") << QString();
        QTest::newRow("a beginning of a new team page")
            << QByteArray("printf 'their new' > pages/new.html") << QString();
        QTest::newRow("the page both changed, merged whole")
            << QByteArray("printf 'my top\\n1\\n2\\n3\\n4\\nteam bottom\\n' > index.html") << QString();
        QTest::newRow("a beginning of the page both changed, merged")
            << QByteArray("printf 'my top\\n1\\n2\\n3\\n4\\nte' > index.html") << QString();
        QTest::newRow("several pages at once")
            << QByteArray("rm pages/a.html; : > pages/b.html; printf 'my top\\n1\\n2\\n3\\n4\\nteam bottom\\n' "
                          "> index.html")
            << QString();
        QTest::newRow("something else at a team page")
            << QByteArray("printf 'my own a\\n' > pages/a.html") << QStringLiteral("pages/a.html");
    }
    void killedMergeIsPutBackWhole()
    {
        QFETCH(QByteArray, cutShort);
        QFETCH(QString, named);
        const QString site = newSite({{QStringLiteral("index.html"), "top\n1\n2\n3\n4\nbottom\n"},
                                      {QStringLiteral("pages/a.html"), "a\n"},
                                      {QStringLiteral("pages/b.html"), "b\n"}});
        const QString folder = cloneOf(site);
        const QMap<QString, QByteArray> theirs{{QStringLiteral("index.html"), "top\n1\n2\n3\n4\nteam bottom\n"},
                                               {QStringLiteral("pages/a.html"), "their a\nsecond line\n"},
                                               {QStringLiteral("pages/b.html"), "their b\n"},
                                               {QStringLiteral("pages/new.html"), "their new page\n"}};
        QVERIFY(await(m_backend->pushAsTeammate(site, theirs)));
        writeFile(folder, QStringLiteral("index.html"), "my top\n1\n2\n3\n4\nbottom\n");
        {
            GitRunLog log;
            log.scriptCommand(QStringLiteral("merge"), {}, {}, 0, cutShort + "; kill -KILL $$");
            CollabCheckpoint::setCutOffForTesting(true);
            const CollabEngine::SyncOutcome outcome = await(CollabEngine::deploy(folder, config(), m_me));
            CollabCheckpoint::setCutOffForTesting(false);
            QCOMPARE(outcome.kind, CollabEngine::SyncOutcome::Kind::failed);
        }
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/.git/orrinvale-checkpoint")));

        const CollabEngine::SyncOutcome next = await(CollabEngine::deploy(folder, config(), m_me));
        if (!named.isEmpty()) {
            QCOMPARE(next.kind, CollabEngine::SyncOutcome::Kind::failed);
            QVERIFY2(next.message.contains(u'“' + named + u'”'), qPrintable(next.message));
            return;
        }
        QCOMPARE(describe(next), QStringLiteral("published "));
        QMap<QString, QByteArray> expected = theirs;
        expected.insert(QStringLiteral("index.html"), "my top\n1\n2\n3\n4\nteam bottom\n");
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            QCOMPARE(readFile(folder, it.key()), it.value());
            QCOMPARE(
                await(m_backend->gitInRepository(site, {QStringLiteral("show"), QStringLiteral("main:") + it.key()})),
                it.value());
        }
    }

    // The app gone while the user's post-merge hook ran: the merge commit is the operation's own, and
    // it is put back; the next publish merges once, and no second conclusion of it is ever made.
    void ownMergeCommitIsTheOperations()
    {
        const QString site = newSite({{QStringLiteral("index.html"), "page\n"}});
        const QString folder = cloneOf(site);
        QVERIFY(await(m_backend->pushAsTeammate(site, {{QStringLiteral("team.html"), "team\n"}})));
        writeFile(folder, QStringLiteral("index.html"), "my page\n");
        const QString hook = folder + QStringLiteral("/.git/hooks/post-merge");
        QVERIFY(writeFile(folder, QStringLiteral(".git/hooks/post-merge"), "#!/bin/sh\nkill -KILL $PPID\n"));
        QVERIFY(QFile::setPermissions(hook, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        CollabCheckpoint::setCutOffForTesting(true);
        const CollabEngine::SyncOutcome outcome = await(CollabEngine::deploy(folder, config(), m_me));
        CollabCheckpoint::setCutOffForTesting(false);
        QCOMPARE(outcome.kind, CollabEngine::SyncOutcome::Kind::failed);
        QVERIFY(QFile::remove(hook));

        const CollabEngine::SyncOutcome next = await(CollabEngine::deploy(folder, config(), m_me));
        QCOMPARE(describe(next), QStringLiteral("published "));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/.git/MERGE_HEAD")));
        // Every merge on the team's main has two parents.
        const QByteArray single = await(m_backend->gitInRepository(
            site, {QStringLiteral("rev-list"), QStringLiteral("--max-parents=1"), QStringLiteral("--grep=^Merge"),
                   QStringLiteral("main")}));
        QCOMPARE(single, QByteArray());
        QCOMPARE(await(m_backend->gitInRepository(site, {QStringLiteral("show"), QStringLiteral("main:index.html")})),
                 QByteArray("my page\n"));
    }

    // The push is the last step, and no note is left by then: an app cut off during or after the push
    // leaves nothing that a later operation would take back from what the team has.
    void noNoteWhilePushing()
    {
        const QString site = newSite({{QStringLiteral("index.html"), "page\n"}});
        const QString folder = cloneOf(site);
        QVERIFY(await(m_backend->pushAsTeammate(site, {{QStringLiteral("team.html"), "team\n"}})));
        writeFile(folder, QStringLiteral("index.html"), "my page\n");
        GitRunLog log;
        log.scriptCommand(QStringLiteral("push"), {}, {}, 0,
                          "if [ -e .git/orrinvale-checkpoint ]; then echo 'a note while pushing' >&2; exit 1; fi; "
                          "/usr/bin/git \"$@\"; exit $?");
        QCOMPARE(describe(await(CollabEngine::deploy(folder, config(), m_me))), QStringLiteral("published "));
        // Pushed and then cut off: the next operation finds nothing to put back and publishes nothing twice.
        log.passThrough();
        const QString published = await(m_backend->head(site));
        QCOMPARE(describe(await(CollabEngine::deploy(folder, config(), m_me))), QStringLiteral("published "));
        QCOMPARE(await(m_backend->head(site)), published);
    }

    // A note that cannot be read is set aside (never replayed) and said once; the next try goes on.
    void unreadableNoteIsSetAside_data()
    {
        QTest::addColumn<QByteArray>("note");
        // Notes set aside before pile up no further than the newest few.
        QTest::addColumn<QStringList>("earlier"); // when earlier operations set notes aside, as the app names them
        QTest::addColumn<QStringList>("kept");    // those still there after
        QTest::newRow("empty") << QByteArray() << QStringList() << QStringList();
        QTest::newRow("not a note") << QByteArray("garbage that is no note at all") << QStringList() << QStringList();
        QTest::newRow("an older kind of note")
            << QByteArray::fromHex("6f76636b00000028") << QStringList() << QStringList();
        QTest::newRow("cut short") << QByteArray::fromHex("6f766332000000283132") << QStringList() << QStringList();
        // Several in one second are numbered from 2.
        QTest::newRow("six set aside before")
            << QByteArray("garbage")
            << QStringList{QStringLiteral("20200101120000"),   QStringLiteral("20200102120000"),
                           QStringLiteral("20200104120000"),   QStringLiteral("20200104120000-2"),
                           QStringLiteral("20200104120000-3"), QStringLiteral("20200104120000-10")}
            << QStringList{QStringLiteral("20200104120000-10"), QStringLiteral("20200104120000-3")};
    }
    void unreadableNoteIsSetAside()
    {
        QFETCH(QByteArray, note);
        const QString site = newSite({{QStringLiteral("index.html"), "page\n"}});
        const QString folder = cloneOf(site);
        QVERIFY(writeFile(folder, QStringLiteral(".git/orrinvale-checkpoint"), note));
        QFETCH(QStringList, earlier);
        QFETCH(QStringList, kept);
        const QString prefix = QStringLiteral("orrinvale-checkpoint.unreadable-");
        for (const QString &when : std::as_const(earlier))
            QVERIFY(writeFile(folder, QStringLiteral(".git/") + prefix + when, "garbage"));
        writeFile(folder, QStringLiteral("index.html"), "my page\n");
        const CollabEngine::SyncOutcome first = await(CollabEngine::deploy(folder, config(), m_me));
        QCOMPARE(first.kind, CollabEngine::SyncOutcome::Kind::failed);
        QVERIFY2(first.message.contains(QStringLiteral("set aside")), qPrintable(first.message));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/.git/orrinvale-checkpoint")));
        QStringList setAside =
            QDir(folder + QStringLiteral("/.git")).entryList({prefix + u'*'}, QDir::Files, QDir::NoSort);
        std::sort(setAside.begin(), setAside.end());
        // The one just set aside is the one the text names.
        QCOMPARE(setAside.size(), kept.size() + 1);
        const QString now = setAside.takeLast();
        QVERIFY2(first.message.contains(now), qPrintable(first.message));
        for (QString &name : setAside)
            name.remove(0, prefix.size());
        QCOMPARE(setAside, kept);
        QCOMPARE(readFile(folder, QStringLiteral("index.html")), QByteArray("my page\n"));
        QCOMPARE(describe(await(CollabEngine::deploy(folder, config(), m_me))), QStringLiteral("published "));
    }

    // The note's files are read only as plain files of the folder's own: a FIFO or a link in their
    // place never holds the operation (or the row's state) up and is never read through, and a note
    // with a part missing is set aside like an unreadable one, said once; the next try goes on.
    void oddNoteFilesAreSetAside_data()
    {
        QTest::addColumn<int>("odd");
        QTest::newRow("a FIFO") << int(OddNote::fifo);
        QTest::newRow("a link to a FIFO outside") << int(OddNote::linkToFifo);
        QTest::newRow("a link to a note outside") << int(OddNote::linkToNote);
        QTest::newRow("the index part missing") << int(OddNote::indexPartMissing);
        QTest::newRow("the index part a link outside") << int(OddNote::indexPartLink);
    }
    void oddNoteFilesAreSetAside()
    {
        QFETCH(int, odd);
        const QString site = newSite({{QStringLiteral("index.html"), "page\n"}});
        const QString folder = cloneOf(site);
        const QString gitDir = folder + QStringLiteral("/.git");
        const QString note = gitDir + QStringLiteral("/orrinvale-checkpoint");
        const QString indexPart = gitDir + QStringLiteral("/orrinvale-checkpoint-index");
        const QString outside = newPath(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(outside));
        const auto linkOutside = [&](const QString &part) {
            const QString moved = outside + u'/' + QFileInfo(part).fileName();
            QVERIFY(QFile::rename(part, moved));
            QVERIFY(QFile::link(moved, part));
        };
        QString fifo;
        switch (OddNote(odd)) {
        case OddNote::fifo:
            fifo = note;
            QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
            break;
        case OddNote::linkToFifo:
            fifo = outside + QStringLiteral("/fifo");
            QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
            QVERIFY(QFile::link(fifo, note));
            break;
        case OddNote::linkToNote:
        case OddNote::indexPartMissing:
        case OddNote::indexPartLink: {
            // A note as an operation cut off after a step staged a file leaves it.
            auto begun = await(CollabCheckpoint::begin(folder));
            QVERIFY(std::holds_alternative<CollabCheckpoint>(begun));
            CollabCheckpoint checkpoint = std::move(std::get<CollabCheckpoint>(begun));
            QVERIFY(writeFile(folder, QStringLiteral("staged.html"), "staged\n"));
            QCOMPARE(git(folder, {QStringLiteral("add"), QStringLiteral("staged.html")}).code, 0);
            QCOMPARE(await(checkpoint.noteOwnState()), std::optional<QString>());
            QVERIFY(QFileInfo::exists(indexPart));
            if (OddNote(odd) == OddNote::linkToNote)
                linkOutside(note);
            else if (OddNote(odd) == OddNote::indexPartLink)
                linkOutside(indexPart);
            else
                QVERIFY(QFile::remove(indexPart));
            break;
        }
        }
        const QMap<QString, QByteArray> outsideBefore = filesIn(outside);

        FifoWatch watch(fifo);
        SiteInfo info;
        info.name = site;
        info.collab = SiteCollabInfo{.enabled = true, .head = await(m_backend->head(site))};
        const std::optional<CollabState> state = await(CollabEngine::siteState(info, folder, config()));
        const CollabEngine::SyncOutcome first = await(CollabEngine::deploy(folder, config(), m_me));
        watch.finish();
        QVERIFY2(!watch.released(), "the operation waited on the FIFO");
        QVERIFY(state && state->kind == CollabState::Kind::needsAttention);
        QCOMPARE(first.kind, CollabEngine::SyncOutcome::Kind::failed);
        QVERIFY2(first.message.contains(QStringLiteral("set aside")), qPrintable(first.message));
        struct stat entry;
        QVERIFY(::lstat(QFile::encodeName(note).constData(), &entry) != 0);
        QVERIFY(!QFileInfo(gitDir + QStringLiteral("/index")).isSymLink());
        QCOMPARE(filesIn(outside), outsideBefore);

        QCOMPARE(describe(await(CollabEngine::deploy(folder, config(), m_me))), QStringLiteral("published "));
        QCOMPARE(filesIn(outside), outsideBefore);
    }

    // What grows with the paths a teammate's push changes (looking at each, the note written out) is
    // done on workers: the window's thread only waits for it.
    void bookkeepingRunsOnWorkers()
    {
        QMap<QString, QByteArray> pages;
        for (int i = 0; i < 200; ++i)
            pages.insert(QStringLiteral("pages/page-%1.html").arg(i), "page\n");
        const QString site = newSite(pages);
        const QString folder = cloneOf(site);
        for (auto it = pages.begin(); it != pages.end(); ++it)
            *it = "their page\n";
        QVERIFY(await(m_backend->pushAsTeammate(site, pages)));
        writeFile(folder, QStringLiteral("mine.html"), "mine\n");

        std::mutex mutex;
        QList<std::pair<QByteArray, bool>> seen; // what ran, and whether on this thread
        QThread *const mine = QThread::currentThread();
        CollabCheckpoint::setBookkeepingObserverForTesting([&](const char *what) {
            std::lock_guard lock(mutex);
            seen.append({QByteArray(what), QThread::currentThread() == mine});
        });
        const CollabEngine::SyncOutcome outcome = await(CollabEngine::deploy(folder, config(), m_me));
        CollabCheckpoint::setBookkeepingObserverForTesting({});
        QCOMPARE(describe(outcome), QStringLiteral("published "));
        QVERIFY(seen.contains(std::pair(QByteArray("survey"), false)));
        QVERIFY(seen.contains(std::pair(QByteArray("serialise"), false)));
        // The note's files (the room kept for a put-back of 200 pages among them) are removed off
        // the window's thread too, and what the indexes record is read there.
        QVERIFY(seen.contains(std::pair(QByteArray("remove"), false)));
        QVERIFY(seen.contains(std::pair(QByteArray("index entries"), false)));
        for (const auto &[what, here] : std::as_const(seen))
            QVERIFY2(!here, what.constData());
    }

    // Putting many files back takes as many git runs as putting back a few: git writes them all out
    // at once, as a checkout would. Each comes back whole, with the mode it had, a link as a link.
    void putBackOfManyFilesTakesFewGitRuns()
    {
        QList<qsizetype> runsAfterTheStep;
        for (const int count : {3, 60}) {
            QMap<QString, QByteArray> pages;
            for (int i = 0; i < count; ++i)
                pages.insert(QStringLiteral("pages/page-%1.html").arg(i), i % 2 ? "page\n" : "other page\n");
            pages.insert(QStringLiteral("run.sh"), "#!/bin/sh\n");
            const QString site = newSite(pages);
            const QString folder = cloneOf(site);
            QVERIFY(
                QFile::setPermissions(folder + QStringLiteral("/run.sh"),
                                      QFile::permissions(folder + QStringLiteral("/run.sh")) | QFileDevice::ExeOwner));
            QCOMPARE(git(folder, {QStringLiteral("commit"), QStringLiteral("-qam"), QStringLiteral("runs")}).code, 0);
            const QString before =
                QString::fromUtf8(git(folder, {QStringLiteral("ls-files"), QStringLiteral("-s")}).out);
            QMap<QString, QByteArray> theirs;
            for (auto it = pages.begin(); it != pages.end(); ++it)
                theirs.insert(it.key(), "their " + it.value());
            QVERIFY(await(m_backend->pushAsTeammate(site, theirs)));
            writeFile(folder, QStringLiteral("mine.html"), "mine\n");

            GitRunLog log;
            log.scriptCommand(QStringLiteral("merge"), {}, "error: the step failed\n", 1,
                              "/usr/bin/git \"$@\" >/dev/null 2>&1");
            const CollabEngine::SyncOutcome outcome = await(CollabEngine::deploy(folder, config(), m_me));
            QCOMPARE(outcome.kind, CollabEngine::SyncOutcome::Kind::failed);
            QVERIFY2(outcome.message.contains(QStringLiteral("put back as it was")), qPrintable(outcome.message));
            const QStringList commands = log.commands();
            const qsizetype merge = commands.indexOf(QStringLiteral("merge --no-edit --no-stat FETCH_HEAD"));
            QVERIFY(merge >= 0);
            runsAfterTheStep << commands.size() - merge - 1;
            log.passThrough();

            for (auto it = pages.begin(); it != pages.end(); ++it)
                QCOMPARE(readFile(folder, it.key()), it.value());
            QVERIFY(QFileInfo(folder + QStringLiteral("/run.sh")).isExecutable());
            QVERIFY(!QFileInfo(folder + QStringLiteral("/pages/page-1.html")).isExecutable());
            QCOMPARE(QString::fromUtf8(git(folder, {QStringLiteral("ls-files"), QStringLiteral("-s")}).out), before);
            QStringList leftInGit = QDir(folder + QStringLiteral("/.git")).entryList({QStringLiteral("orrinvale-*")});
            leftInGit.removeAll(QStringLiteral("orrinvale-operation.lock"));
            QCOMPARE(leftInGit, QStringList());
        }
        QCOMPARE(runsAfterTheStep.at(1), runsAfterTheStep.at(0));
    }

    // One operation per folder: while one holds it (in this app or another program), every other
    // operation on it is refused with a text and changes nothing; once it ends, the folder is free.
    void oneOperationPerFolder()
    {
        const QString site = newSite({{QStringLiteral("index.html"), "page\n"}});
        const QString folder = cloneOf(site);
        QVERIFY(await(m_backend->pushAsTeammate(site, {{QStringLiteral("index.html"), "their page\n"}})));
        writeFile(folder, QStringLiteral("index.html"), "my page\n");
        const QString head = headOf(folder);

        const auto refusedEverything = [&](const QString &spelling) {
            const QString busy = QStringLiteral("another operation on this folder is still under way");
            QVERIFY(describe(await(CollabEngine::deploy(spelling, config(), m_me))).contains(busy));
            QVERIFY(describe(await(CollabEngine::update(spelling, config(), m_me))).contains(busy));
            QVERIFY(describe(await(CollabEngine::resolveTaking(QStringLiteral("--ours"), spelling, config(), m_me)))
                        .contains(busy));
            QVERIFY(await(CollabEngine::completeMerge(spelling, m_me)).value_or(QString()).contains(busy));
            QVERIFY(await(CollabEngine::commitAll(spelling, m_me)).value_or(QString()).contains(busy));
            QCOMPARE(headOf(folder), head);
            QCOMPARE(readFile(folder, QStringLiteral("index.html")), QByteArray("my page\n"));
        };

        // Held by an operation of this app, whatever the folder's spelling.
        {
            std::optional<FolderHold> hold = FolderHold::take(folder);
            QVERIFY(hold);
            QVERIFY(FolderHolds::instance().isHeld(folder + u'/'));
            refusedEverything(folder);
            refusedEverything(folder + QStringLiteral("/."));
        }
        QVERIFY(!FolderHolds::instance().isHeld(folder));

        // Held by another program (or another run of the app) through the lock in the git directory.
        {
            const QByteArray lockPath = QFile::encodeName(folder + QStringLiteral("/.git/orrinvale-operation.lock"));
            const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            QVERIFY(fd >= 0);
            QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
            refusedEverything(folder);
            ::close(fd);
        }

        // A publish under way holds the folder to its last git run: a second one started meanwhile
        // (Escape, then Ctrl+D again) is refused, the first publishes.
        GitRunLog log;
        const QString gate = newPath(QStringLiteral("gate"));
        log.scriptCommand(QStringLiteral("fetch"), {}, {}, 0,
                          "while [ ! -e " + QFile::encodeName(gate) + " ]; do sleep 0.05; done; /usr/bin/git \"$@\"; exit $?");
        std::optional<CollabEngine::SyncOutcome> firstOutcome;
        QCoro::Task<> waiting = keep(CollabEngine::deploy(folder, config(), m_me), &firstOutcome);
        QTRY_VERIFY(FolderHolds::instance().isHeld(folder));
        QTRY_VERIFY(log.commands().contains(QStringLiteral("fetch --quiet orrinvale main")));
        const CollabEngine::SyncOutcome second = await(CollabEngine::deploy(folder, config(), m_me));
        QVERIFY2(second.message.contains(QStringLiteral("still under way")), qPrintable(describe(second)));
        QVERIFY(writeFile(m_work.path(), QFileInfo(gate).fileName(), {}));
        QTRY_VERIFY_WITH_TIMEOUT(firstOutcome.has_value(), 60000);
        QCOMPARE(firstOutcome->kind, CollabEngine::SyncOutcome::Kind::conflicted);
        QVERIFY(!FolderHolds::instance().isHeld(folder));
        // The conflict is the user's; nothing with markers was committed on the way.
        QVERIFY(!await(m_backend->gitInRepository(site, {QStringLiteral("show"), QStringLiteral("main:index.html")}))
                     .contains("<<<<<<<"));
    }

    // Nothing named by a teammate's history outside the folder, or inside a git directory, is ever
    // read or written: the publish, the update and the clone stop first, naming it.
    void pathsOutsideTheFolder_data()
    {
        QTest::addColumn<QByteArray>("name"); // a name in the teammate's top tree
        QTest::addColumn<bool>("nested");     // inside a folder "docs" rather than at the top
        QTest::addColumn<QString>("said");
        const QString outside = QStringLiteral("a path outside the folder");
        const QString gitsOwn = QStringLiteral("a path inside a folder that git keeps for itself");
        QTest::newRow("..") << QByteArray("..") << false << outside;
        QTest::newRow(".. in a folder") << QByteArray("..") << true << outside;
        QTest::newRow(".git") << QByteArray(".git") << false << gitsOwn;
        QTest::newRow(".GIT in a folder") << QByteArray(".GIT") << true << gitsOwn;
    }
    void pathsOutsideTheFolder()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, nested);
        QFETCH(QString, said);
        const QString site = newSite({{QStringLiteral("index.html"), "page\n"}});
        const QString folder = cloneOf(site);
        const QString outside = newPath(QStringLiteral("outside"));
        QVERIFY(writeFile(outside, QStringLiteral("log.txt"), "appended by another program\n"));

        // A teammate's commit, made with git's plumbing, whose tree holds `name`/outside/x.html.
        const QString bare = m_backend->repositoryPath(site);
        const auto plumbing = [&](const QStringList &arguments, const QByteArray &input = {}) {
            QProcess process;
            process.setWorkingDirectory(bare);
            process.start(QStringLiteral("/usr/bin/git"), arguments);
            process.write(input);
            process.closeWriteChannel();
            process.waitForFinished();
            return process.readAllStandardOutput().trimmed();
        };
        const QByteArray blob = plumbing({QStringLiteral("hash-object"), QStringLiteral("-w"), QStringLiteral("--stdin")},
                                         "from a teammate\n");
        const QByteArray file = plumbing({QStringLiteral("mktree")}, "100644 blob " + blob + "\tx.html\n");
        const QByteArray outsideTree = plumbing({QStringLiteral("mktree")}, "040000 tree " + file + "\toutside\n");
        QByteArray entry = "040000 tree " + outsideTree + '\t' + name + '\n';
        if (nested)
            entry = "040000 tree " + plumbing({QStringLiteral("mktree")}, entry) + "\tdocs\n";
        const QByteArray top = plumbing({QStringLiteral("ls-tree"), QStringLiteral("main")});
        QByteArray tree = plumbing({QStringLiteral("mktree")}, top + '\n' + entry);
        QVERIFY(!tree.isEmpty());
        const QByteArray commit = plumbing({QStringLiteral("-c"), QStringLiteral("user.name=Eve"), QStringLiteral("-c"),
                                            QStringLiteral("user.email=eve@example.com"), QStringLiteral("commit-tree"),
                                            QString::fromLatin1(tree), QStringLiteral("-p"), QStringLiteral("main"),
                                            QStringLiteral("-m"), QStringLiteral("outside")});
        plumbing({QStringLiteral("update-ref"), QStringLiteral("refs/heads/main"), QString::fromLatin1(commit)});
        const QString published = await(m_backend->head(site));
        QCOMPARE(published, QString::fromLatin1(commit));

        writeFile(folder, QStringLiteral("index.html"), "my page\n");
        for (const bool update : {false, true}) {
            const CollabEngine::SyncOutcome outcome = update ? await(CollabEngine::update(folder, config(), m_me))
                                                             : await(CollabEngine::deploy(folder, config(), m_me));
            QCOMPARE(outcome.kind, CollabEngine::SyncOutcome::Kind::failed);
            QVERIFY2(outcome.message.contains(said), qPrintable(outcome.message));
            QVERIFY2(outcome.message.contains(QString::fromLatin1(name)), qPrintable(outcome.message));
        }
        QCOMPARE(readFile(folder, QStringLiteral("index.html")), QByteArray("my page\n"));
        QCOMPARE(readFile(outside, QStringLiteral("log.txt")), QByteArray("appended by another program\n"));
        QCOMPARE(await(m_backend->head(site)), published);
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/.git/orrinvale-checkpoint")));

        const QString dest = newPath(QStringLiteral("cloned"));
        const std::optional<QString> cloned = await(CollabEngine::clone(site, dest, config()));
        QVERIFY2(cloned && cloned->contains(said), qPrintable(cloned.value_or(QString())));
        QVERIFY(!QFileInfo::exists(dest));
    }

    // A folder renamed here never takes a teammate's new file into it, where it would land on a
    // private file of the same name.
    void renamedFolderKeepsItsPrivateFiles()
    {
        const QString site = newSite({{QStringLiteral("docs/p1.html"), "1\n"},
                                      {QStringLiteral("docs/p2.html"), "2\n"},
                                      {QStringLiteral("docs/p3.html"), "3\n"}});
        const QString folder = cloneOf(site);
        QVERIFY(QDir(folder).rename(QStringLiteral("docs"), QStringLiteral("guide")));
        QVERIFY(writeFile(folder, QStringLiteral("guide/.env"), "SECRET=mine\n"));
        QVERIFY(await(m_backend->pushAsTeammate(site, {{QStringLiteral("docs/.env"), "TEAM=1\n"}})));
        const CollabEngine::SyncOutcome outcome = await(CollabEngine::deploy(folder, config(), m_me));
        QVERIFY2(outcome.kind == CollabEngine::SyncOutcome::Kind::published, qPrintable(describe(outcome)));
        QCOMPARE(readFile(folder, QStringLiteral("guide/.env")), QByteArray("SECRET=mine\n"));
    }

    // A git of the app's own that a signal ended leaves its locks behind: they go, and the next try
    // works. A lock another program holds is said in words a user can act on.
    void locksLeftBehind()
    {
        const QString site = newSite({{QStringLiteral("index.html"), "page\n"}});
        const QString folder = cloneOf(site);
        writeFile(folder, QStringLiteral("index.html"), "my page\n");
        {
            GitRunLog log;
            log.scriptCommand(QStringLiteral("add"), {}, {}, 0, ": > .git/index.lock; kill -KILL $$");
            const CollabEngine::SyncOutcome outcome = await(CollabEngine::deploy(folder, config(), m_me));
            QCOMPARE(outcome.kind, CollabEngine::SyncOutcome::Kind::failed);
            QVERIFY2(outcome.message.contains(QStringLiteral("stopped unexpectedly")), qPrintable(outcome.message));
            QVERIFY2(!outcome.message.contains(QStringLiteral("could not be put back")), qPrintable(outcome.message));
        }
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/.git/index.lock")));
        QCOMPARE(describe(await(CollabEngine::deploy(folder, config(), m_me))), QStringLiteral("published "));

        writeFile(folder, QStringLiteral("index.html"), "my page again\n");
        QVERIFY(writeFile(folder, QStringLiteral(".git/index.lock"), {}));
        const CollabEngine::SyncOutcome locked = await(CollabEngine::deploy(folder, config(), m_me));
        QCOMPARE(describe(locked),
                 QStringLiteral("failed another git program may be working in the folder; if none is, delete “") +
                     folder + QStringLiteral("/.git/index.lock”, then deploy again"));
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/.git/index.lock")));
    }

    // Texts of git's own when it fails where the engine used to guess.
    void gitsOwnTexts()
    {
        const QString site = newSite({{QStringLiteral("index.html"), "page\n"}});
        const QString folder = cloneOf(site);
        // git is asked which branch the folder is on where its HEAD file does not say it plainly.
        QVERIFY(QFile::remove(folder + QStringLiteral("/.git/HEAD")));
        QVERIFY(QFile::link(QStringLiteral("refs/heads/main"), folder + QStringLiteral("/.git/HEAD")));
        GitRunLog log;
        log.scriptCommand(QStringLiteral("symbolic-ref"), {}, "fatal: cannot read HEAD\n", 128);
        QCOMPARE(describe(await(CollabEngine::deploy(folder, config(), m_me))),
                 QStringLiteral("failed fatal: cannot read HEAD\n"));
        log.scriptCommand(QStringLiteral("symbolic-ref"), {}, {}, 0, "kill -SEGV $$");
        QVERIFY(describe(await(CollabEngine::deploy(folder, config(), m_me))).contains(QStringLiteral("signal 11")));
        log.passThrough();
        QCOMPARE(git(folder, {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("--detach")}).code, 0);
        QCOMPARE(describe(await(CollabEngine::deploy(folder, config(), m_me))),
                 QStringLiteral("failed the folder is not on a branch (detached state)"));
    }

    // What an index records is read as git lists it ("ls-files --stage"), in each of git's kinds of
    // index; rewriting it with the same entries (stat data refreshed, the untracked cache added)
    // changes nothing of it. A split index (its entries in another file) is not read.
    void indexEntriesAreWhatGitLists_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("version 2") << QStringLiteral("2");
        QTest::newRow("version 3, a file to be added") << QStringLiteral("3");
        QTest::newRow("version 4") << QStringLiteral("4");
        QTest::newRow("a conflict") << QStringLiteral("conflict");
        QTest::newRow("SHA-256") << QStringLiteral("sha256");
        QTest::newRow("split") << QStringLiteral("split");
    }
    void indexEntriesAreWhatGitLists()
    {
        QFETCH(QString, kind);
        const QString folder = newPath(QStringLiteral("entries"));
        QVERIFY(QDir().mkpath(folder));
        QStringList init{QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main")};
        if (kind == QStringLiteral("sha256"))
            init << QStringLiteral("--object-format=sha256");
        QCOMPARE(git(folder, init).code, 0);
        QVERIFY(writeFile(folder, QStringLiteral("index.html"), "page\n"));
        QVERIFY(writeFile(folder, QStringLiteral("pages/a b.html"), "a\n"));
        QVERIFY(writeFile(folder, QStringLiteral("pages/deeper/still/c.html"), "c\n"));
        QVERIFY(writeFile(folder, QStringLiteral("run.sh"), "#!/bin/sh\n"));
        QVERIFY(QFile::setPermissions(folder + QStringLiteral("/run.sh"),
                                      QFile::permissions(folder + QStringLiteral("/run.sh")) | QFileDevice::ExeOwner));
        QVERIFY(QFile::link(QStringLiteral("index.html"), folder + QStringLiteral("/link.html")));
        QCOMPARE(git(folder, {QStringLiteral("add"), QStringLiteral("-A")}).code, 0);
        QCOMPARE(git(folder, {QStringLiteral("commit"), QStringLiteral("-qm"), QStringLiteral("first")}).code, 0);
        if (kind == QStringLiteral("3")) {
            QVERIFY(writeFile(folder, QStringLiteral("new.html"), "new\n"));
            QCOMPARE(git(folder, {QStringLiteral("add"), QStringLiteral("-N"), QStringLiteral("new.html")}).code, 0);
        } else if (kind == QStringLiteral("4")) {
            QCOMPARE(git(folder, {QStringLiteral("update-index"), QStringLiteral("--index-version"), QStringLiteral("4")})
                         .code,
                     0);
        } else if (kind == QStringLiteral("conflict")) {
            QCOMPARE(git(folder, {QStringLiteral("checkout"), QStringLiteral("-qb"), QStringLiteral("other")}).code, 0);
            QVERIFY(writeFile(folder, QStringLiteral("index.html"), "other page\n"));
            QCOMPARE(git(folder, {QStringLiteral("commit"), QStringLiteral("-qam"), QStringLiteral("other")}).code, 0);
            QCOMPARE(git(folder, {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("main")}).code, 0);
            QVERIFY(writeFile(folder, QStringLiteral("index.html"), "my page\n"));
            QCOMPARE(git(folder, {QStringLiteral("commit"), QStringLiteral("-qam"), QStringLiteral("mine")}).code, 0);
            QVERIFY(git(folder, {QStringLiteral("merge"), QStringLiteral("other")}).code != 0);
        } else if (kind == QStringLiteral("split")) {
            QCOMPARE(git(folder, {QStringLiteral("update-index"), QStringLiteral("--split-index")}).code, 0);
        }
        const QByteArray index = QFile::encodeName(folder + QStringLiteral("/.git/index"));
        const qsizetype idLength = kind == QStringLiteral("sha256") ? 64 : 40;
        const QByteArray listing = git(folder, {QStringLiteral("ls-files"), QStringLiteral("--stage"), QStringLiteral("-z")}).out;
        QVERIFY(listing.contains(kind == QStringLiteral("conflict") ? " 3\tindex.html" : "120000 "));
        const std::optional<QByteArray> entries = CheckpointNote::indexEntries(index, idLength);
        if (kind == QStringLiteral("split")) {
            QVERIFY(!entries);
            return;
        }
        QCOMPARE(entries, std::optional(CheckpointNote::entriesOfListing(listing)));

        // Rewritten by another program's status, with the same entries.
        const QByteArray bytes = indexBytes(folder);
        const struct timeval later[2] = {{2'000'000'000, 0}, {2'000'000'000, 0}};
        QCOMPARE(::utimes(QFile::encodeName(folder + QStringLiteral("/pages/a b.html")).constData(), later), 0);
        git(folder, {QStringLiteral("-c"), QStringLiteral("core.untrackedCache=true"), QStringLiteral("status")});
        QVERIFY(indexBytes(folder) != bytes);
        QCOMPARE(CheckpointNote::indexEntries(index, idLength), entries);
        // No index records nothing; what it records is what is staged.
        QVERIFY(QFile::remove(folder + QStringLiteral("/.git/index")));
        QCOMPARE(CheckpointNote::indexEntries(index, idLength), std::optional(CheckpointNote::entriesOfListing({})));
    }

    // git rewrites the index with the same entries: its merge before the checkout (dropping what a
    // settled conflict left, refreshing a touched file), another program's status. A merge the app
    // was cut off in (a Quit, a crash) is still the operation's, and the next publish puts it back
    // without a word and publishes every page whole; nothing of the team's becomes the user's.
    void indexRewrittenWithTheSameEntries_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("a merge cut after keeping mine") << QStringLiteral("keepMine");
        QTest::newRow("a merge cut after keeping theirs") << QStringLiteral("keepTheirs");
        QTest::newRow("a merge cut after a conflict settled by hand") << QStringLiteral("finish");
        QTest::newRow("another program's status after a file was touched") << QStringLiteral("touched");
        QTest::newRow("another program's status with the untracked cache") << QStringLiteral("untrackedCache");
    }
    void indexRewrittenWithTheSameEntries()
    {
        QFETCH(QString, how);
        const bool settled = how == QStringLiteral("keepMine") || how == QStringLiteral("keepTheirs") ||
                             how == QStringLiteral("finish");
        const QString site = newSite({{QStringLiteral("index.html"), "page\n"},
                                      {QStringLiteral("pages/a.html"), "a\n"},
                                      {QStringLiteral("pages/b.html"), "b\n"}});
        const QString folder = cloneOf(site);
        QByteArray page = "my page\n";
        if (settled) {
            QVERIFY(await(m_backend->pushAsTeammate(site, {{QStringLiteral("index.html"), "their page\n"}})));
            QVERIFY(writeFile(folder, QStringLiteral("index.html"), page));
            QCOMPARE(describe(await(CollabEngine::deploy(folder, config(), m_me))), QStringLiteral("conflicted "));
            if (how == QStringLiteral("finish")) {
                page = "my page and theirs\n";
                QVERIFY(writeFile(folder, QStringLiteral("index.html"), page));
            } else if (how == QStringLiteral("keepTheirs")) {
                page = "their page\n";
            }
        } else {
            QVERIFY(writeFile(folder, QStringLiteral("index.html"), page));
        }
        // The team's next pages, which the merge cut short writes.
        QVERIFY(await(m_backend->pushAsTeammate(site, {{QStringLiteral("pages/a.html"), "their a\n"},
                                                       {QStringLiteral("pages/b.html"), "their b\n"}})));
        QVERIFY(writeFile(folder, QStringLiteral(".git/info/attributes"), "pages/b.html filter=cut\n"));
        {
            GitRunLog log;
            // Ended as a Quit or a crash ends it, the app gone: git's merge rewrote the index, wrote
            // one page and was stopped writing the next; or git never ran.
            log.scriptCommand(QStringLiteral("merge"), {}, {}, 0,
                              settled ? "/usr/bin/git -c filter.cut.smudge='kill -KILL $PPID' \"$@\"; kill -KILL $$"
                                      : "kill -KILL $$");
            CollabCheckpoint::setCutOffForTesting(true);
            const CollabEngine::SyncOutcome outcome =
                how == QStringLiteral("keepMine")     ? run(Operation::keepMine, folder)
                : how == QStringLiteral("keepTheirs") ? run(Operation::keepTheirs, folder)
                : how == QStringLiteral("finish")     ? run(Operation::finish, folder)
                                                      : run(Operation::publish, folder);
            CollabCheckpoint::setCutOffForTesting(false);
            QVERIFY2(outcome.kind == CollabEngine::SyncOutcome::Kind::failed, qPrintable(describe(outcome)));
        }
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/.git/orrinvale-checkpoint")));
        if (settled) {
            QCOMPARE(readFile(folder, QStringLiteral("pages/a.html")), QByteArray("their a\n"));
            QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/pages/b.html")));
        } else {
            // Another program with git in it looks at the folder.
            const QByteArray before = indexBytes(folder);
            QStringList status{QStringLiteral("status"), QStringLiteral("--porcelain")};
            if (how == QStringLiteral("touched")) {
                const struct timeval later[2] = {{2'000'000'000, 0}, {2'000'000'000, 0}};
                QCOMPARE(::utimes(QFile::encodeName(folder + QStringLiteral("/pages/a.html")).constData(), later), 0);
            } else {
                status.prepend(QStringLiteral("core.untrackedCache=true"));
                status.prepend(QStringLiteral("-c"));
            }
            QCOMPARE(git(folder, status).code, 0);
            QVERIFY(indexBytes(folder) != before);
        }
        QFile::remove(folder + QStringLiteral("/.git/info/attributes"));

        QCOMPARE(describe(await(CollabEngine::deploy(folder, config(), m_me))), QStringLiteral("published "));
        const QMap<QString, QByteArray> expected{{QStringLiteral("index.html"), page},
                                                 {QStringLiteral("pages/a.html"), "their a\n"},
                                                 {QStringLiteral("pages/b.html"), "their b\n"}};
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            QCOMPARE(readFile(folder, it.key()), it.value());
            QCOMPARE(
                await(m_backend->gitInRepository(site, {QStringLiteral("show"), QStringLiteral("main:") + it.key()})),
                it.value());
        }
        QVERIFY2(!committedAsMe(folder).contains("pages/"), committedAsMe(folder).constData());
    }

    // The app cut off (a Quit, a crash) while git's commit waits on the user's slow pre-commit hook:
    // what the operation staged is its own, and is put back; the next publish publishes.
    void commitCutInTheUsersHook_data()
    {
        QTest::addColumn<int>("operation");
        QTest::newRow("publish") << int(Operation::publish);
        QTest::newRow("update") << int(Operation::update);
        QTest::newRow("finish") << int(Operation::finish);
    }
    void commitCutInTheUsersHook()
    {
        QFETCH(int, operation);
        const auto op = Operation(operation);
        const QString site = newSite({{QStringLiteral("index.html"), "page\n"}});
        const QString folder = cloneOf(site);
        QByteArray page = "my page\n";
        if (op == Operation::finish) {
            QVERIFY(await(m_backend->pushAsTeammate(site, {{QStringLiteral("index.html"), "their page\n"}})));
            QVERIFY(writeFile(folder, QStringLiteral("index.html"), page));
            QCOMPARE(describe(await(CollabEngine::deploy(folder, config(), m_me))), QStringLiteral("conflicted "));
            page = "my page and theirs\n";
        } else {
            QVERIFY(writeFile(folder, QStringLiteral("mine.html"), "mine\n"));
        }
        QVERIFY(writeFile(folder, QStringLiteral("index.html"), page));
        const QString hook = folder + QStringLiteral("/.git/hooks/pre-commit");
        QVERIFY(writeFile(folder, QStringLiteral(".git/hooks/pre-commit"), "#!/bin/sh\nkill -KILL $PPID\nexit 1\n"));
        QVERIFY(QFile::setPermissions(hook, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        CollabCheckpoint::setCutOffForTesting(true);
        const CollabEngine::SyncOutcome outcome = run(op, folder);
        CollabCheckpoint::setCutOffForTesting(false);
        QVERIFY2(outcome.kind == CollabEngine::SyncOutcome::Kind::failed, qPrintable(describe(outcome)));
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/.git/orrinvale-checkpoint")));
        QVERIFY(QFile::remove(hook));

        QCOMPARE(describe(await(CollabEngine::deploy(folder, config(), m_me))), QStringLiteral("published "));
        QCOMPARE(await(m_backend->gitInRepository(site, {QStringLiteral("show"), QStringLiteral("main:index.html")})),
                 page);
        if (op != Operation::finish)
            QCOMPARE(await(m_backend->gitInRepository(site, {QStringLiteral("show"), QStringLiteral("main:mine.html")})),
                     QByteArray("mine\n"));
    }

    // Files whose line endings git converts as it writes them out (a text attribute): a merge cut
    // short with the app gone left the team's page whole, a beginning of it, or a page with its
    // conflict markers, each as git writes it out. Each is the merge's, and put back.
    void lineEndingsConvertedByACutMerge_data()
    {
        QTest::addColumn<QByteArray>("cutShort");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("a team page whole")
            << QByteArray("printf 'their a\\r\\nsecond line\\r\\n' > pages/a.html; kill -KILL $$")
            << QStringLiteral("published ");
        QTest::newRow("a beginning of a team page")
            << QByteArray("printf 'their a\\r\\nsec' > pages/a.html; kill -KILL $$") << QStringLiteral("published ");
        QTest::newRow("the page both changed, with its markers")
            << QByteArray("cp .git/index .git/kept-index; /usr/bin/git \"$@\" >/dev/null 2>&1; "
                          "mv .git/kept-index .git/index; rm -f .git/MERGE_HEAD .git/MERGE_MSG .git/MERGE_MODE "
                          ".git/AUTO_MERGE; kill -KILL $$")
            << QStringLiteral("conflicted ");
    }
    void lineEndingsConvertedByACutMerge()
    {
        QFETCH(QByteArray, cutShort);
        QFETCH(QString, outcome);
        const bool conflict = outcome == QStringLiteral("conflicted ");
        const QString site = newSite({{QStringLiteral(".gitattributes"), "*.html text eol=crlf\n"},
                                      {QStringLiteral("index.html"), "page\n"},
                                      {QStringLiteral("pages/a.html"), "a\n"}});
        const QString folder = cloneOf(site);
        QCOMPARE(readFile(folder, QStringLiteral("pages/a.html")), QByteArray("a\r\n"));
        QMap<QString, QByteArray> theirs{{QStringLiteral("pages/a.html"), "their a\nsecond line\n"}};
        if (conflict)
            theirs.insert(QStringLiteral("index.html"), "their page\n");
        QVERIFY(await(m_backend->pushAsTeammate(site, theirs)));
        QVERIFY(writeFile(folder, QStringLiteral("index.html"), "my page\r\n"));
        {
            GitRunLog log;
            log.scriptCommand(QStringLiteral("merge"), {}, {}, 0, cutShort);
            CollabCheckpoint::setCutOffForTesting(true);
            const CollabEngine::SyncOutcome first = await(CollabEngine::deploy(folder, config(), m_me));
            CollabCheckpoint::setCutOffForTesting(false);
            QCOMPARE(first.kind, CollabEngine::SyncOutcome::Kind::failed);
        }
        if (conflict)
            QVERIFY(readFile(folder, QStringLiteral("index.html")).contains("=======\r\n"));
        const CollabEngine::SyncOutcome next = await(CollabEngine::deploy(folder, config(), m_me));
        QCOMPARE(describe(next), outcome);
        QCOMPARE(await(m_backend->gitInRepository(site, {QStringLiteral("show"), QStringLiteral("main:pages/a.html")})),
                 QByteArray("their a\nsecond line\n"));
        QVERIFY2(!committedAsMe(folder).contains("pages/"), committedAsMe(folder).constData());
        if (conflict)
            QCOMPARE(git(folder, {QStringLiteral("show"), QStringLiteral("HEAD:index.html")}).out,
                     QByteArray("my page\n"));
        else
            QCOMPARE(readFile(folder, QStringLiteral("pages/a.html")), QByteArray("their a\r\nsecond line\r\n"));
    }

    // The folder's git directory on another file system (a worktree's, one made apart with
    // --separate-git-dir): the put-back cannot link what git unpacked into the folder, and copies it.
    // Where the machine has no second file system, the link is refused as it would be there.
    void gitDirectoryOnAnotherFileSystem()
    {
        const QString site = newSite({{QStringLiteral("index.html"), "page\n"}, {QStringLiteral("notes.html"), "notes\n"}});
        const QString folder = cloneOf(site);
        QTemporaryDir elsewhere(QStringLiteral("/dev/shm/orrinvale-gitdir-XXXXXX"));
        struct stat here;
        struct stat there;
        const bool crossing = elsewhere.isValid() &&
                              ::stat(QFile::encodeName(folder).constData(), &here) == 0 &&
                              ::stat(QFile::encodeName(elsewhere.path()).constData(), &there) == 0 &&
                              here.st_dev != there.st_dev;
        if (crossing) {
            const QString gitDir = elsewhere.filePath(QStringLiteral("git"));
            QVERIFY(SiteCopies::copyFolder(folder + QStringLiteral("/.git"), gitDir));
            QVERIFY(QDir(folder + QStringLiteral("/.git")).removeRecursively());
            QVERIFY(writeFile(folder, QStringLiteral(".git"), "gitdir: " + QFile::encodeName(gitDir) + '\n'));
            QCOMPARE(git(folder, {QStringLiteral("status"), QStringLiteral("--porcelain")}).out, QByteArray());
        } else {
            qInfo("no second file system here: the link is refused as across one");
            CollabCheckpoint::setLinkRefusedForTesting(true);
        }
        QVERIFY(await(m_backend->pushAsTeammate(site, {{QStringLiteral("notes.html"), "their notes\n"},
                                                       {QStringLiteral("team.html"), "team\n"}})));
        QVERIFY(writeFile(folder, QStringLiteral("index.html"), "my page\n"));
        const QString head = headOf(folder);
        {
            GitRunLog log;
            log.scriptCommand(QStringLiteral("merge"), {}, "error: the step failed\n", 1,
                              "/usr/bin/git \"$@\" >/dev/null 2>&1");
            const CollabEngine::SyncOutcome outcome = await(CollabEngine::deploy(folder, config(), m_me));
            CollabCheckpoint::setLinkRefusedForTesting(false);
            QCOMPARE(outcome.kind, CollabEngine::SyncOutcome::Kind::failed);
            QVERIFY2(outcome.message.contains(QStringLiteral("the folder was put back as it was")),
                     qPrintable(outcome.message));
        }
        QCOMPARE(headOf(folder), head);
        QCOMPARE(readFile(folder, QStringLiteral("notes.html")), QByteArray("notes\n"));
        QCOMPARE(readFile(folder, QStringLiteral("index.html")), QByteArray("my page\n"));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/team.html")));
        QCOMPARE(git(folder, {QStringLiteral("status"), QStringLiteral("--porcelain")}).out,
                 QByteArray(" M index.html\n"));

        QCOMPARE(describe(await(CollabEngine::deploy(folder, config(), m_me))), QStringLiteral("published "));
        QCOMPARE(readFile(folder, QStringLiteral("notes.html")), QByteArray("their notes\n"));
    }

    // A disk that is full but for the room kept beside the note: the put-back at the next operation
    // gives that room up before it writes anything. (git writing out the noted files fails here while
    // the room is held, as it would on such a disk.)
    void putBackNextTimeWritesInTheRoomKeptForIt()
    {
        const QString site = newSite({{QStringLiteral("index.html"), "page\n"}, {QStringLiteral("notes.html"), "notes\n"}});
        const QString folder = cloneOf(site);
        QVERIFY(await(m_backend->pushAsTeammate(site, {{QStringLiteral("notes.html"), "their notes\n"}})));
        QVERIFY(writeFile(folder, QStringLiteral("index.html"), "my page\n"));
        {
            GitRunLog log;
            log.scriptCommand(QStringLiteral("merge"), {}, {}, 0, "printf 'their notes\\n' > notes.html; kill -KILL $$");
            CollabCheckpoint::setCutOffForTesting(true);
            const CollabEngine::SyncOutcome outcome = await(CollabEngine::deploy(folder, config(), m_me));
            CollabCheckpoint::setCutOffForTesting(false);
            QCOMPARE(outcome.kind, CollabEngine::SyncOutcome::Kind::failed);
        }
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/.git/orrinvale-checkpoint-room")));
        GitRunLog log;
        log.scriptCommand(QStringLiteral("cat-file"), {}, {}, 0,
                          "for a; do if [ \"$a\" = --batch ] && [ -e .git/orrinvale-putback ] && "
                          "[ -e .git/orrinvale-checkpoint-room ]; then "
                          "echo 'error: unable to write file: No space left on device' >&2; exit 128; fi; done; "
                          "exec /usr/bin/git \"$@\"");
        QCOMPARE(describe(await(CollabEngine::deploy(folder, config(), m_me))), QStringLiteral("published "));
        QCOMPARE(await(m_backend->gitInRepository(site, {QStringLiteral("show"), QStringLiteral("main:notes.html")})),
                 QByteArray("their notes\n"));
        QCOMPARE(committedAsMe(folder), QByteArray("index.html"));
    }

    // A discarded note's files are removed off the window's thread; a checkpoint begun in the folder
    // meanwhile waits for that, so that the remover never meets the later note's files.
    void aLateRemoverNeverMeetsALaterNote()
    {
        const QString site = newSite({{QStringLiteral("index.html"), "page\n"}});
        const QString folder = cloneOf(site);
        const QString gitDir = folder + QStringLiteral("/.git/");
        auto begun = await(CollabCheckpoint::begin(folder));
        QVERIFY(std::holds_alternative<CollabCheckpoint>(begun));
        CollabCheckpoint checkpoint = std::move(std::get<CollabCheckpoint>(begun));
        QCOMPARE(await(checkpoint.noteOwnState()), std::optional<QString>());
        QVERIFY(QFileInfo::exists(gitDir + QStringLiteral("orrinvale-checkpoint-room")));

        std::atomic<bool> removing = false;
        std::atomic<bool> letGo = false;
        QThread *const mine = QThread::currentThread();
        std::atomic<bool> removedHere = false;
        CollabCheckpoint::setBookkeepingObserverForTesting([&](const char *what) {
            if (QByteArray(what) != "remove")
                return;
            if (QThread::currentThread() == mine)
                removedHere = true;
            removing = true;
            while (!letGo)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        QCoro::Task<> discarding = checkpoint.discard();
        QTRY_VERIFY(removing);
        QVERIFY(!removedHere);
        QVERIFY(QFileInfo::exists(gitDir + QStringLiteral("orrinvale-checkpoint")));

        std::optional<std::variant<CollabCheckpoint, QString>> later;
        QCoro::Task<> beginning = keepBegun(CollabCheckpoint::begin(folder), &later);
        QTest::qWait(200);
        QVERIFY(!later.has_value());
        letGo = true;
        QTRY_VERIFY(later.has_value());
        CollabCheckpoint::setBookkeepingObserverForTesting({});
        QCoro::waitFor(std::move(discarding));
        QVERIFY(std::holds_alternative<CollabCheckpoint>(*later));
        for (const QString &part : {QStringLiteral("orrinvale-checkpoint"), QStringLiteral("orrinvale-checkpoint-index"),
                                    QStringLiteral("orrinvale-checkpoint-room")})
            QVERIFY2(QFileInfo::exists(gitDir + part), qPrintable(part));
        await(std::get<CollabCheckpoint>(*later).discard());
        QVERIFY(!QFileInfo::exists(gitDir + QStringLiteral("orrinvale-checkpoint")));
        QVERIFY(!QFileInfo::exists(gitDir + QStringLiteral("orrinvale-checkpoint-room")));
    }

    // A host that takes the connection and then says nothing ends the publish with a text, within the
    // time set for a stalled transfer.
    void stalledHostEnds()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QList<QTcpSocket *> held;
        connect(&silent, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *socket = silent.nextPendingConnection())
                held << socket; // read nothing, answer nothing
        });
        const QString site = newSite({{QStringLiteral("index.html"), "page\n"}});
        const QString folder = cloneOf(site);
        const PlatformConfig stalled(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()));
        git(folder, {QStringLiteral("remote"), QStringLiteral("set-url"), QStringLiteral("orrinvale"),
                     CollabEngine::repositoryAddress(stalled, site)});
        writeFile(folder, QStringLiteral("index.html"), "my page\n");
        const QString head = headOf(folder);
        Git::setStallTimeForTesting(std::chrono::seconds(2));
        const CollabEngine::SyncOutcome outcome = await(CollabEngine::deploy(folder, stalled, m_me));
        Git::setStallTimeForTesting(std::chrono::seconds(0));
        QCOMPARE(describe(outcome),
                 QStringLiteral("failed the host stopped answering: nothing arrived for 2 seconds — try again later — "
                                "the folder was put back as it was"));
        // Put back like any failed step: the user's edit is there, uncommitted, as before.
        QCOMPARE(headOf(folder), head);
        QCOMPARE(readFile(folder, QStringLiteral("index.html")), QByteArray("my page\n"));
        qDeleteAll(held);
    }
};

QTEST_GUILESS_MAIN(TestCollabPutBack)
#include "tst_collabputback.moc"
