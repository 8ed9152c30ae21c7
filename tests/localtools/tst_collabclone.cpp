#include "ChildProcess.h"
#include "CollabEngine.h"
#include "FakePlatformHost.h"
#include "FolderSnapshot.h"
#include "GitHttpBackend.h"
#include "GitRunLog.h"
#include "HostileNames.h"
#include "RepoFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// A clone is whole or is not there: whatever step fails, nothing is left at its destination, and a
// folder a link would open is taken only when it is a whole checkout of the site.

using namespace RepoFixture;
using Kind = CollabEngine::Checkout::Kind;
Q_DECLARE_METATYPE(CollabEngine::Checkout::Kind)

namespace {

const QString token = QStringLiteral("tok-c10e");

// Real git with `input` on its standard input, for objects git would not make from files.
QByteArray gitWithInput(const QString &folder, const QStringList &arguments, const QByteArray &input)
{
    const ChildProcessResult result = QCoro::waitFor(ChildProcess::run({.program = QStringLiteral("/usr/bin/git"),
                                                                        .arguments = arguments,
                                                                        .workingDirectory = folder,
                                                                        .standardInput = input}));
    return result.standardOutput.trimmed();
}

// What clones leave aside in a folder.
QStringList leftAside(const QString &parent)
{
    return QDir(parent).entryList({QStringLiteral(".orrinvale-clone-*")},
                                  QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// A limit on the size of the files this process and its children write, with the signal that would
// end them ignored, so that writing past it fails as writing to a full disk does; undone at the end.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(qint64 bytes)
    {
        m_set = ::getrlimit(RLIMIT_FSIZE, &m_before) == 0;
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        m_set = m_set && ::sigaction(SIGXFSZ, &ignore, &m_signalBefore) == 0;
        rlimit limit = m_before;
        limit.rlim_cur = rlim_t(bytes);
        m_set = m_set && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_before);
        ::sigaction(SIGXFSZ, &m_signalBefore, nullptr);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool isSet() const { return m_set; }

private:
    rlimit m_before = {};
    struct sigaction m_signalBefore = {};
    bool m_set = false;
};

bool present(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

class TestCollabClone : public QObject
{
    Q_OBJECT

private:
    FakePlatformHost *m_host = nullptr;
    GitHttpBackend *m_backend = nullptr;
    HostileNames::TemporaryDir m_work;
    int m_counter = 0;

    PlatformConfig config() const { return PlatformConfig(m_host->origin()); }

    QString newSite(const QMap<QString, QByteArray> &files)
    {
        const QString site = QStringLiteral("site-%1").arg(++m_counter);
        if (!await(m_backend->createRepository(site, files)))
            qFatal("cannot create the repository of %s", qPrintable(site));
        return site;
    }

    // A site whose main commit adds `name` (a path git's own checks refuse to write, or one too long
    // for the file system) beside index.html; git makes no such commit from files, so it is written as
    // objects.
    QString siteWithPath(const QByteArray &name)
    {
        const QString site = newSite({{QStringLiteral("index.html"), "<h1>Hi</h1>\n"}});
        const QString repository = m_backend->repositoryPath(site);
        const QByteArray blob = gitWithInput(
            repository, {QStringLiteral("hash-object"), QStringLiteral("-w"), QStringLiteral("--stdin")}, "teammate\n");
        const QByteArray page =
            gitWithInput(repository, {QStringLiteral("rev-parse"), QStringLiteral("main:index.html")}, {});
        QByteArray entry = "100644 blob " + blob + '\t' + name.split('/').last() + '\n';
        const QList<QByteArray> folders = name.split('/').mid(0, name.count('/'));
        for (qsizetype i = folders.size() - 1; i >= 0; --i) {
            const QByteArray inner = gitWithInput(repository, {QStringLiteral("mktree")}, entry);
            entry = "040000 tree " + inner + '\t' + folders.at(i) + '\n';
        }
        const QByteArray tree =
            gitWithInput(repository, {QStringLiteral("mktree")}, entry + "100644 blob " + page + "\tindex.html\n");
        const QByteArray commit =
            gitWithInput(repository,
                         {QStringLiteral("-c"), QStringLiteral("user.name=Teammate"), QStringLiteral("-c"),
                          QStringLiteral("user.email=teammate@example.com"), QStringLiteral("commit-tree"),
                          QString::fromLatin1(tree), QStringLiteral("-p"), QStringLiteral("main"), QStringLiteral("-m"),
                          QStringLiteral("Odd path")},
                         {});
        if (commit.size() != 40 || git(repository, {QStringLiteral("update-ref"), QStringLiteral("refs/heads/main"),
                                                    QString::fromLatin1(commit)})
                                           .code != 0)
            qFatal("cannot commit %s", name.constData());
        return site;
    }

    // A site whose one commit holds `files` byte for byte (no attribute of theirs rewrites them on the
    // way in), written as objects.
    QString siteWithBlobs(const QMap<QByteArray, QByteArray> &files)
    {
        const QString site = newSite({});
        const QString repository = m_backend->repositoryPath(site);
        QByteArray entries;
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            const QByteArray blob = gitWithInput(
                repository, {QStringLiteral("hash-object"), QStringLiteral("-w"), QStringLiteral("--stdin")},
                it.value());
            entries += "100644 blob " + blob + '\t' + it.key() + '\n';
        }
        const QByteArray tree = gitWithInput(repository, {QStringLiteral("mktree")}, entries);
        const QByteArray commit =
            gitWithInput(repository,
                         {QStringLiteral("-c"), QStringLiteral("user.name=Teammate"), QStringLiteral("-c"),
                          QStringLiteral("user.email=teammate@example.com"), QStringLiteral("commit-tree"),
                          QString::fromLatin1(tree), QStringLiteral("-m"), QStringLiteral("First version")},
                         {});
        if (commit.size() != 40 || git(repository, {QStringLiteral("update-ref"), QStringLiteral("refs/heads/main"),
                                                    QString::fromLatin1(commit)})
                                           .code != 0)
            qFatal("cannot commit the files of %s", qPrintable(site));
        return site;
    }

    QString newDestination()
    {
        const QString parent = QDir(m_work.path()).filePath(QStringLiteral("home-%1").arg(++m_counter));
        QDir().mkpath(parent);
        return QDir(parent).filePath(QStringLiteral("site"));
    }

    // What an earlier clone that was cut short left at `dest`: the repository without an index, and
    // the files `written` (each holding what the commit has, cut short, or nothing).
    void unfinishedClone(const QString &site, const QString &dest, const QMap<QString, QByteArray> &written)
    {
        QCOMPARE(git(QString(),
                     {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--no-checkout"),
                      QStringLiteral("--origin"), CollabEngine::remoteName(), m_backend->repositoryPath(site), dest})
                     .code,
                 0);
        QCOMPARE(git(dest, {QStringLiteral("remote"), QStringLiteral("set-url"), CollabEngine::remoteName(),
                            CollabEngine::repositoryAddress(config(), site)})
                     .code,
                 0);
        QVERIFY(!QFileInfo::exists(dest + QStringLiteral("/.git/index")));
        for (auto it = written.cbegin(); it != written.cend(); ++it)
            QVERIFY(writeFile(dest, it.key(), it.value()));
    }

    // The clone at `dest` is the site's main, whole: files, index and commit.
    void verifyWhole(const QString &site, const QString &dest, const QMap<QString, QByteArray> &files)
    {
        QCOMPARE(git(dest, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}).out.trimmed(),
                 await(m_backend->head(site)).toUtf8());
        QCOMPARE(git(dest, {QStringLiteral("status"), QStringLiteral("--porcelain"), QStringLiteral("-uall")}).out,
                 QByteArray());
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            QCOMPARE(readFile(dest, it.key()), it.value());
        QCOMPARE(leftAside(QFileInfo(dest).path()), QStringList());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_work.isValid());
        QVERIFY(startHost(this, token, m_host, m_backend));
    }

    // Each step of a clone failing, a tree git refuses to write and a file git could not write whole:
    // the clone fails with git's text, and neither the destination nor anything beside it is left.
    void aFailedCloneLeavesNothing_data()
    {
        QTest::addColumn<QByteArray>("odd");    // a path the site's commit adds, if any
        QTest::addColumn<QString>("command");   // the git command made to fail ("" for none)
        QTest::addColumn<QByteArray>("action"); // what that command does instead (shell)
        QTest::addColumn<QString>("said");      // in the clone's error text
        QTest::addColumn<qint64>("fileLimit");  // the largest file any process may write, when not 0
        const QByteArray fails = "echo 'fatal: failed on purpose' >&2; exit 128";
        const QByteArray realGit = "/usr/bin/git \"$@\" >/dev/null 2>&1 || exit $?; ";
        const QString onPurpose = QStringLiteral("failed on purpose");
        QTest::newRow("clone fails") << QByteArray() << "clone" << fails << onPurpose << qint64(0);
        QTest::newRow("listing fails") << QByteArray() << "ls-tree" << fails << onPurpose << qint64(0);
        QTest::newRow("writing fails") << QByteArray() << "read-tree" << fails << onPurpose << qint64(0);
        QTest::newRow("writing fails after writing")
            << QByteArray() << "read-tree" << QByteArray(realGit + fails) << onPurpose << qint64(0);
        QTest::newRow("writing killed (quit)")
            << QByteArray() << "read-tree" << QByteArray("kill -TERM $$") << "stopped unexpectedly" << qint64(0);
        QTest::newRow("a file cut short (full disk)")
            << QByteArray() << "read-tree" << QByteArray("ulimit -f 1; exec /usr/bin/git \"$@\"")
            << "stopped unexpectedly" << qint64(0);
        QTest::newRow("a file missing after writing")
            << QByteArray() << "read-tree" << QByteArray(realGit + "rm -f big.bin; exit 0")
            << "git did not write the site’s files whole: “big.bin”" << qint64(0);
        QTest::newRow("a file emptied after writing")
            << QByteArray() << "read-tree" << QByteArray(realGit + ": > big.bin; exit 0")
            << "git did not write the site’s files whole: “big.bin”" << qint64(0);
        QTest::newRow("checking fails") << QByteArray() << "status" << fails << onPurpose << qint64(0);
        QTest::newRow("a path git refuses")
            << QByteArray("git~1/x") << "" << QByteArray() << "invalid path" << qint64(0);
        QTest::newRow("a name too long") << QByteArray(300, 'n') << "" << QByteArray() << "too long" << qint64(0);
        // A disk that fills while git writes: it says only which files it could not write.
        QTest::newRow("a full disk") << QByteArray() << "" << QByteArray()
                                     << qt_error_string(EFBIG) + QStringLiteral(" (error: unable to write file")
                                     << qint64(100000);
    }
    void aFailedCloneLeavesNothing()
    {
        QFETCH(QByteArray, odd);
        QFETCH(QString, command);
        QFETCH(QByteArray, action);
        QFETCH(QString, said);
        QFETCH(qint64, fileLimit);
        const QString site = odd.isEmpty() ? newSite({{QStringLiteral("index.html"), "<h1>Hi</h1>\n"},
                                                      {QStringLiteral("big.bin"), QByteArray(200000, 'b')}})
                                           : siteWithPath(odd);
        const QString dest = newDestination();
        GitRunLog log;
        QVERIFY(log.isValid());
        if (!command.isEmpty())
            log.scriptCommand(command, {}, {}, 0, action);

        std::optional<QString> error;
        if (fileLimit != 0) {
            // The file-size limit stands in for the disk: writes beyond it fail (EFBIG) as writes to a
            // full disk do (ENOSPC), in git and in this process alike.
            FileSizeLimit limit(fileLimit);
            QVERIFY(limit.isSet());
            error = await(CollabEngine::clone(site, dest, config()));
        } else {
            error = await(CollabEngine::clone(site, dest, config()));
        }
        QVERIFY2(error && error->contains(said, Qt::CaseInsensitive),
                 qPrintable(error.value_or(QStringLiteral("success"))));
        QVERIFY(!present(dest));
        QCOMPARE(leftAside(QFileInfo(dest).path()), QStringList());

        // Nothing stands in the way of the next try.
        log.passThrough();
        if (odd.isEmpty()) {
            QCOMPARE(await(CollabEngine::clone(site, dest, config())), std::optional<QString>());
            verifyWhole(site, dest, {{QStringLiteral("big.bin"), QByteArray(200000, 'b')}});
        }
    }

    // A site without a commit is cloned as git clones it, empty; one whose listing fails is not.
    void anEmptySiteIsClonedEmpty()
    {
        const QString site = newSite({});
        const QString dest = newDestination();
        QCOMPARE(await(CollabEngine::clone(site, dest, config())), std::optional<QString>());
        QCOMPARE(QDir(dest).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral(".git")});
        QCOMPARE(
            git(dest, {QStringLiteral("remote"), QStringLiteral("get-url"), CollabEngine::remoteName()}).out.trimmed(),
            CollabEngine::repositoryAddress(config(), site).toUtf8());
        QCOMPARE(leftAside(QFileInfo(dest).path()), QStringList());
        QCOMPARE(await(CollabEngine::checkoutOf(dest)).kind, Kind::unfinishedClone);
        QVERIFY(writeFile(dest, QStringLiteral("index.html"), "my start\n"));
        QCOMPARE(await(CollabEngine::checkoutOf(dest)).kind, Kind::whole);
    }

    // While a clone runs, its destination does not exist and nothing it made aside is taken for a
    // leftover; what a clone cut short by the end of the app left aside goes at the next start.
    void leftAsideGoesOnlyOnceNoCloneRuns()
    {
        const QString site = newSite({{QStringLiteral("index.html"), "<h1>Hi</h1>\n"}});
        const QString dest = newDestination();
        const QString parent = QFileInfo(dest).path();
        // What an app that ended during a clone left: a folder aside, its lock gone with the app.
        const QString stale = QDir(parent).filePath(QStringLiteral(".orrinvale-clone-Ab12Cd"));
        QCOMPARE(git(QString(), {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--no-checkout"),
                                 m_backend->repositoryPath(site), stale + QStringLiteral("/checkout")})
                     .code,
                 0);
        QVERIFY(writeFile(stale, QStringLiteral("checkout/index.html"), "<h1>"));
        QVERIFY(writeFile(parent, QStringLiteral("notes.txt"), "mine\n"));

        // The clone waits in its writing step until the test lets it go on.
        GitRunLog log;
        QVERIFY(log.isValid());
        const QString reached = QDir(parent).filePath(QStringLiteral("reached"));
        const QString gate = QDir(m_work.path()).filePath(QStringLiteral("gate-%1").arg(++m_counter));
        QCOMPARE(::mkfifo(QFile::encodeName(gate).constData(), 0600), 0);
        log.scriptCommand(QStringLiteral("read-tree"), {}, {}, 0,
                          "touch '" + QFile::encodeName(reached) + "'; read line < '" + QFile::encodeName(gate) +
                              "'; exec /usr/bin/git \"$@\"");
        QCoro::Task<std::optional<QString>> cloning = CollabEngine::clone(site, dest, config());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(reached), 60000);
        QVERIFY(!present(dest));
        QCOMPARE(leftAside(parent).size(), 2);

        await(CollabEngine::removeUnfinishedClones(parent));
        QCOMPARE(leftAside(parent).size(), 1);
        QVERIFY(!present(stale));
        QCOMPARE(readFile(parent, QStringLiteral("notes.txt")), QByteArray("mine\n"));

        {
            QFile open(gate);
            QVERIFY(open.open(QIODevice::WriteOnly));
            open.write("go\n");
        }
        QCOMPARE(await(std::move(cloning)), std::optional<QString>());
        verifyWhole(site, dest, {{QStringLiteral("index.html"), "<h1>Hi</h1>\n"}});
    }

    // What a folder that has a repository is to a link: a whole checkout (with the user's work in it),
    // what a clone cut short wrote and nothing else, or neither.
    void whatALinkFinds_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<Kind>("kind");
        QTest::newRow("whole") << "whole" << Kind::whole;
        QTest::newRow("whole, with the user's edits") << "edited" << Kind::whole;
        QTest::newRow("whole, with a merge to settle") << "merging" << Kind::whole;
        // Whatever the user (or a program of theirs) staged: the checkout is theirs.
        QTest::newRow("whole, an edit staged") << "staged edit" << Kind::whole;
        QTest::newRow("whole, a new file staged") << "staged new" << Kind::whole;
        QTest::newRow("whole, a new file staged as intended") << "intent to add" << Kind::whole;
        QTest::newRow("whole, a file taken out of the index") << "index differs" << Kind::whole;
        QTest::newRow("whole, a split index with a file taken out") << "split index" << Kind::whole;
        QTest::newRow("only .git, no index") << "only git" << Kind::unfinishedClone;
        QTest::newRow("files written, cut short and empty, no index") << "cut short" << Kind::unfinishedClone;
        QTest::newRow("no index, a file of the user's") << "own file" << Kind::notWhole;
        QTest::newRow("no index, a file changed") << "changed" << Kind::notWhole;
        QTest::newRow("no index, a file shortened by an edit") << "shortened" << Kind::notWhole;
        QTest::newRow("no index, a commit of the user's") << "own commit" << Kind::notWhole;
        QTest::newRow("an empty index") << "empty index" << Kind::unfinishedClone;
        QTest::newRow(".git holds no repository") << "no repository" << Kind::notWhole;
    }
    void whatALinkFinds()
    {
        QFETCH(QString, setup);
        QFETCH(Kind, kind);
        const QMap<QString, QByteArray> files{{QStringLiteral("index.html"), "<h1>Hello, team</h1>\n"},
                                              {QStringLiteral("css/site.css"), "body { color: red; }\n"},
                                              {QStringLiteral("about.html"), "<p>About us</p>\n"}};
        const QString site = newSite(files);
        const QString dest = newDestination();
        const QStringList finished{QStringLiteral("whole"),         QStringLiteral("edited"),
                                   QStringLiteral("merging"),       QStringLiteral("staged edit"),
                                   QStringLiteral("staged new"),    QStringLiteral("intent to add"),
                                   QStringLiteral("index differs"), QStringLiteral("split index")};
        if (finished.contains(setup)) {
            QCOMPARE(await(CollabEngine::clone(site, dest, config())), std::optional<QString>());
        } else if (setup == u"no repository") {
            QVERIFY(QDir().mkpath(dest + QStringLiteral("/.git")));
            QVERIFY(writeFile(dest, QStringLiteral("index.html"), "mine\n"));
        } else {
            unfinishedClone(site, dest, {});
        }
        if (setup == u"edited") {
            QVERIFY(writeFile(dest, QStringLiteral("index.html"), "<h1>Mine</h1>\n"));
            QVERIFY(writeFile(dest, QStringLiteral("new.html"), "new\n"));
        } else if (setup == u"merging") {
            QVERIFY(await(m_backend->pushAsTeammate(site, {{QStringLiteral("index.html"), "theirs\n"}})));
            QVERIFY(writeFile(dest, QStringLiteral("index.html"), "mine\n"));
            git(dest, {QStringLiteral("commit"), QStringLiteral("-qam"), QStringLiteral("mine")});
            git(dest, {QStringLiteral("pull"), QStringLiteral("-q"), QStringLiteral("--no-rebase"),
                       m_backend->repositoryPath(site), QStringLiteral("main")});
            QVERIFY(QFileInfo::exists(dest + QStringLiteral("/.git/MERGE_HEAD")));
        } else if (setup == u"cut short") {
            QVERIFY(writeFile(dest, QStringLiteral("index.html"), "<h1>Hello, team</h1>\n"));
            QVERIFY(writeFile(dest, QStringLiteral("css/site.css"), "body { co"));
            QVERIFY(writeFile(dest, QStringLiteral("about.html"), ""));
        } else if (setup == u"own file") {
            QVERIFY(writeFile(dest, QStringLiteral("index.html"), "<h1>Hello, team</h1>\n"));
            QVERIFY(writeFile(dest, QStringLiteral("draft.html"), "mine\n"));
        } else if (setup == u"changed") {
            QVERIFY(writeFile(dest, QStringLiteral("index.html"), "<h1>Hello, TEAM</h1>\n"));
        } else if (setup == u"shortened") {
            QVERIFY(writeFile(dest, QStringLiteral("index.html"), "<h1>Bye</h1>\n"));
        } else if (setup == u"own commit") {
            const QByteArray commit =
                git(dest, {QStringLiteral("commit-tree"), QStringLiteral("HEAD^{tree}"), QStringLiteral("-p"),
                           QStringLiteral("HEAD"), QStringLiteral("-m"), QStringLiteral("mine")})
                    .out.trimmed();
            QCOMPARE(
                git(dest, {QStringLiteral("update-ref"), QStringLiteral("HEAD"), QString::fromLatin1(commit)}).code, 0);
        } else if (setup == u"empty index") {
            QCOMPARE(git(dest, {QStringLiteral("read-tree"), QStringLiteral("--empty")}).code, 0);
            QVERIFY(writeFile(dest, QStringLiteral("index.html"), "<h1>Hel"));
        } else if (setup == u"staged edit") {
            QVERIFY(writeFile(dest, QStringLiteral("index.html"), "<h1>Mine</h1>\n"));
            QCOMPARE(git(dest, {QStringLiteral("add"), QStringLiteral("index.html")}).code, 0);
        } else if (setup == u"staged new" || setup == u"intent to add") {
            QVERIFY(writeFile(dest, QStringLiteral("new.html"), "new\n"));
            QStringList add{QStringLiteral("add"), QStringLiteral("new.html")};
            if (setup == u"intent to add")
                add.insert(1, QStringLiteral("-N"));
            QCOMPARE(git(dest, add).code, 0);
        } else if (setup == u"index differs" || setup == u"split index") {
            if (setup == u"split index")
                QCOMPARE(git(dest, {QStringLiteral("update-index"), QStringLiteral("--split-index")}).code, 0);
            QCOMPARE(git(dest, {QStringLiteral("rm"), QStringLiteral("-q"), QStringLiteral("--cached"),
                                QStringLiteral("about.html")})
                         .code,
                     0);
        }
        const QMap<QByteArray, QByteArray> before = FolderSnapshot::take(dest);

        const CollabEngine::Checkout found = await(CollabEngine::checkoutOf(dest));
        QCOMPARE(found.kind, kind);
        QCOMPARE(found.message.isEmpty(), kind != Kind::notWhole);
        if (kind == Kind::notWhole) {
            QVERIFY2(found.message.contains(u"nothing was changed") && !found.message.contains(u'\n'),
                     qPrintable(found.message));
        }
        QMap<QByteArray, QByteArray> after = FolderSnapshot::take(dest);
        after.remove(".git/orrinvale-operation.lock");
        QCOMPARE(after, before);

        // A clone goes over what a clone cut short left, and over nothing else.
        const std::optional<QString> cloned = await(CollabEngine::clone(site, dest, config()));
        if (kind == Kind::unfinishedClone) {
            QCOMPARE(cloned, std::optional<QString>());
            verifyWhole(site, dest, files);
        } else {
            QVERIFY(cloned.has_value());
            QMap<QByteArray, QByteArray> untouched = FolderSnapshot::take(dest);
            untouched.remove(".git/orrinvale-operation.lock");
            QCOMPARE(untouched, before);
            QCOMPARE(leftAside(QFileInfo(dest).path()), QStringList());
        }
    }

    // A site whose attributes make git write its files otherwise than they were committed (line
    // endings, an expanded keyword) is cloned as git writes it, and is a whole checkout afterwards;
    // what a clone of it cut short wrote is taken for that and cloned over.
    void aSiteGitRewritesIsWhole_data()
    {
        QTest::addColumn<QByteArray>("attributes");
        QTest::addColumn<QByteArray>("text"); // of each text file, as committed
        QTest::addColumn<bool>("cutShort");   // an earlier clone was cut short at the destination
        const QByteArray crlf = "<p>one</p>\r\n<p>two</p>\r\n<p>three</p>\r\n";
        const QByteArray mixed = "<p>one</p>\r\n<p>two</p>\n<p>three</p>\r\n";
        const QByteArray lf = "<p>one</p>\n<p>two</p>\n<p>three</p>\n";
        const QByteArray crlfAttributes = "* text eol=crlf\n*.bin -text\n";
        QTest::newRow("committed with CRLF, written with CRLF") << crlfAttributes << crlf << false;
        QTest::newRow("committed mixed, written with CRLF") << crlfAttributes << mixed << false;
        QTest::newRow("committed with LF, written with CRLF") << crlfAttributes << lf << false;
        QTest::newRow("a keyword expanded") << QByteArray("*.html ident\n") << QByteArray("<!-- $Id$ -->\n") << false;
        QTest::newRow("committed mixed, cut short") << crlfAttributes << mixed << true;
        QTest::newRow("committed with LF, cut short") << crlfAttributes << lf << true;
        QTest::newRow("a keyword expanded, cut short")
            << QByteArray("*.html ident\n") << QByteArray("<!-- $Id$ -->\n") << true;
    }
    void aSiteGitRewritesIsWhole()
    {
        QFETCH(QByteArray, attributes);
        QFETCH(QByteArray, text);
        QFETCH(bool, cutShort);
        const QString site = siteWithBlobs({{".gitattributes", attributes},
                                            {"about.html", text},
                                            {"index.html", text + text},
                                            {"logo.bin", QByteArray("\x89PNG\r\n\x1a\n\0\0", 10)}});
        // What git's own clone writes.
        const QString reference = newDestination();
        QCOMPARE(
            git(QString(), {QStringLiteral("clone"), QStringLiteral("-q"), m_backend->repositoryPath(site), reference})
                .code,
            0);
        const QStringList names{QStringLiteral(".gitattributes"), QStringLiteral("about.html"),
                                QStringLiteral("index.html"), QStringLiteral("logo.bin")};
        const QString dest = newDestination();
        if (cutShort) {
            // Written in order, up to a part of index.html.
            unfinishedClone(site, dest,
                            {{QStringLiteral(".gitattributes"), readFile(reference, QStringLiteral(".gitattributes"))},
                             {QStringLiteral("about.html"), readFile(reference, QStringLiteral("about.html"))},
                             {QStringLiteral("index.html"),
                              readFile(reference, QStringLiteral("index.html")).left(text.size() + 5)}});
            QCOMPARE(await(CollabEngine::checkoutOf(dest)).kind, Kind::unfinishedClone);
        }

        const std::optional<QString> error = await(CollabEngine::clone(site, dest, config()));
        QVERIFY2(!error, qPrintable(error.value_or(QString())));
        for (const QString &name : names)
            QCOMPARE(readFile(dest, name), readFile(reference, name));
        QCOMPARE(git(dest, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}).out.trimmed(),
                 await(m_backend->head(site)).toUtf8());
        QCOMPARE(leftAside(QFileInfo(dest).path()), QStringList());
        const QMap<QByteArray, QByteArray> before = FolderSnapshot::take(dest);
        const CollabEngine::Checkout found = await(CollabEngine::checkoutOf(dest));
        QCOMPARE(found.kind, Kind::whole);
        QMap<QByteArray, QByteArray> after = FolderSnapshot::take(dest);
        after.remove(".git/orrinvale-operation.lock");
        QCOMPARE(after, before);
    }

    // A destination that holds anything other than a clone is never cloned into, and stays as it is.
    void aFolderOfTheUsersIsNeverClonedOver()
    {
        const QString site = newSite({{QStringLiteral("index.html"), "<h1>Hi</h1>\n"}});
        const QString dest = newDestination();
        QVERIFY(writeFile(dest, QStringLiteral("index.html"), "mine\n"));
        const std::optional<QString> error = await(CollabEngine::clone(site, dest, config()));
        QVERIFY2(error && error->contains(u"is there already"), qPrintable(error.value_or(QString())));
        QCOMPARE(readFile(dest, QStringLiteral("index.html")), QByteArray("mine\n"));
        QCOMPARE(leftAside(QFileInfo(dest).path()), QStringList());

        // An empty folder is taken.
        const QString empty = newDestination();
        QVERIFY(QDir().mkpath(empty));
        QCOMPARE(await(CollabEngine::clone(site, empty, config())), std::optional<QString>());
        verifyWhole(site, empty, {{QStringLiteral("index.html"), "<h1>Hi</h1>\n"}});
    }
};

QTEST_GUILESS_MAIN(TestCollabClone)
#include "tst_collabclone.moc"
