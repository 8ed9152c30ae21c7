#include "ChildProcess.h"
#include "CollabEngine.h"
#include "FakePlatformHost.h"
#include "GitHttpBackend.h"
#include "GitRunLog.h"
#include "HostileNames.h"
#include "SiteCopies.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using OptionalState = std::optional<CollabState>;
Q_DECLARE_METATYPE(OptionalState)
using Files = QMap<QString, QByteArray>;

namespace {

const QString token = QStringLiteral("tok-7c1e");

// A byte string literal with its NULs, without its terminating one.
template <std::size_t N> QByteArray raw(const char (&text)[N])
{
    return QByteArray(text, N - 1);
}

// What the engine runs before staging, to find sub-folders that are repositories of their own:
// untracked ones, and ones already in the index as links to a commit, in one listing.
QString stagingListing()
{
    return QStringLiteral("ls-files -z -t --stage --others --exclude-standard");
}

// What every operation that changes the folder runs first: nothing, where git's files say plainly
// which branch the folder is on and the commit it starts from (noted, so that a failed step can put
// the folder back).
QStringList startSteps()
{
    return {};
}

// How the engine stages: repositories of their own looked for, everything added. A commit then
// lists the status, which also names any private path that no commit holds, to be taken out again;
// concluding a merge asks git for the paths new to the index instead.
QStringList stagingSteps()
{
    return {stagingListing(), QStringLiteral("add -A")};
}
QString newPathsListing()
{
    return QStringLiteral("diff --cached --name-only -z --no-renames --diff-filter=A --");
}

// How the engine looks for conflict markers the commit would add, before it commits; whitespace is not
// looked at.
// Whether git carried the merge in progress through: what the merged commit changed, what this side did.
QStringList carriedThroughCheck()
{
    return {QStringLiteral("diff --name-only -z --no-renames --no-ext-diff HEAD...MERGE_HEAD --"),
            QStringLiteral("diff --name-only -z --no-renames --no-ext-diff MERGE_HEAD...HEAD --")};
}

// Before a merge is concluded, the staged paths the team changed are read for conflict blocks.
QStringList mergeMarkerCheck()
{
    return {QStringLiteral("diff --name-only -z --no-renames --no-ext-diff HEAD...MERGE_HEAD --"),
            QStringLiteral("diff --cached --name-only -z --no-renames --no-ext-diff --diff-filter=d --"),
            QStringLiteral("check-attr -z --stdin conflict-marker-size"), QStringLiteral("cat-file --batch")};
}

// How the engine brings in the team's work: fetch, find what the team changed and what it holds
// there (to be sure it writes over no untracked file of the user's, and to note what the merge may
// write and leave, the merged versions worked out beforehand where both sides changed a file),
// merge. Where the folder holds nothing at the paths the team writes, git is asked nothing more
// about them; renames on this side are looked for only where a file the team changed is no longer
// in place here.
QStringList teamMergeSteps(bool changedOnBothSides, bool renamesLookedFor = false)
{
    QStringList steps{QStringLiteral("fetch --quiet orrinvale main"),
                      QStringLiteral("diff --raw -z --no-renames --no-abbrev HEAD...FETCH_HEAD --")};
    if (renamesLookedFor)
        steps << QStringLiteral("diff --name-status -z -M --diff-filter=R FETCH_HEAD...HEAD --");
    if (changedOnBothSides)
        steps << QStringLiteral("merge-tree --write-tree --no-messages HEAD FETCH_HEAD")
              << QStringLiteral("cat-file --batch-check=%(objectname) %(objecttype) -z");
    return steps << QStringLiteral("merge --no-edit --no-stat FETCH_HEAD");
}

template <typename T> T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

struct Shell
{
    int code = -1;
    QString out;
    QString err;
};

// Real git for setting up and inspecting folders, outside the engine and its log.
Shell git(const QString &folder, QStringList arguments)
{
    arguments = QStringList{QStringLiteral("-c"), QStringLiteral("user.name=Setup"), QStringLiteral("-c"),
                            QStringLiteral("user.email=setup@example.com")} +
                arguments;
    const ChildProcessResult result = QCoro::waitFor(ChildProcess::run(
        {.program = QStringLiteral("/usr/bin/git"), .arguments = arguments, .workingDirectory = folder}));
    return {result.started ? (result.crashed ? -1 : result.exitCode) : 127, result.out(), result.err()};
}

void writeFile(const QString &folder, const QString &relative, const QByteArray &content)
{
    // Not QDir::filePath, which takes a name starting with ":" for a resource.
    const QString path = folder + u'/' + relative;
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

QByteArray readFile(const QString &folder, const QString &relative)
{
    QFile file(folder + u'/' + relative);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A file whose name is given as bytes, which need not be UTF-8 (QFile cannot name such a file).
bool writeRawFile(const QString &folder, const QByteArray &name, const QByteArray &content)
{
    const QByteArray path = QFile::encodeName(folder) + '/' + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    return ::close(fd) == 0 && written;
}

// A plain copy of a folder and everything in it (a repository included): cheaper than a clone.
bool copyTree(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        return false;
    const QDir source(from);
    for (const QFileInfo &entry : source.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString target = to + u'/' + entry.fileName();
        const bool copied = entry.isDir() ? copyTree(entry.filePath(), target) : QFile::copy(entry.filePath(), target);
        if (!copied)
            return false;
    }
    return true;
}

QString describe(const OptionalState &state)
{
    if (!state)
        return QStringLiteral("no state");
    static const QStringList kinds{QStringLiteral("conflict"), QStringLiteral("needsAttention"),
                                   QStringLiteral("upToDate"), QStringLiteral("updatesAvailable"),
                                   QStringLiteral("resolved")};
    return kinds.at(int(state->kind)) + u' ' + state->files.join(u',') + u' ' + state->detail;
}

QString describe(const CollabEngine::SyncOutcome &outcome)
{
    static const QStringList kinds{QStringLiteral("published"), QStringLiteral("updated"), QStringLiteral("conflicted"),
                                   QStringLiteral("failed")};
    return kinds.at(int(outcome.kind)) + u' ' + outcome.message;
}

SiteInfo siteInfo(const QString &name, const std::optional<QString> &head)
{
    SiteInfo site;
    site.name = name;
    site.url = QStringLiteral("http://") + name + QStringLiteral(".example");
    if (head)
        site.collab = SiteCollabInfo{.enabled = true, .head = head};
    return site;
}

// How the steps of the engine must be run: with the platform's token, with the user's identity.
struct StepRule
{
    bool config;
    bool identity;
};

std::optional<StepRule> ruleFor(const QStringList &command)
{
    // A setting for the one run: the step is what follows it.
    if (command.value(0) == QStringLiteral("-c"))
        return ruleFor(command.mid(2));
    const QString first = command.value(0);
    if (first == QStringLiteral("remote"))
        return command.value(1) == QStringLiteral("add") ? StepRule{true, false} : StepRule{false, false};
    // A merge may commit; giving one up commits nothing.
    if (first == QStringLiteral("merge"))
        return command.contains(QStringLiteral("--abort")) || command.contains(QStringLiteral("--quit"))
                   ? StepRule{false, false}
                   : StepRule{false, true};
    static const QHash<QString, StepRule> rules{
        {QStringLiteral("add"), {false, false}},          {QStringLiteral("status"), {false, false}},
        {QStringLiteral("commit"), {false, true}},        {QStringLiteral("push"), {true, false}},
        {QStringLiteral("init"), {true, false}},          {QStringLiteral("fetch"), {true, false}},
        {QStringLiteral("reset"), {true, false}},         {QStringLiteral("clone"), {true, false}},
        {QStringLiteral("diff"), {false, false}},         {QStringLiteral("--literal-pathspecs"), {false, false}},
        {QStringLiteral("symbolic-ref"), {false, false}}, {QStringLiteral("rev-parse"), {false, false}},
        {QStringLiteral("merge-base"), {false, false}},   {QStringLiteral("ls-files"), {false, false}},
        {QStringLiteral("log"), {false, false}},          {QStringLiteral("ls-tree"), {false, false}},
        {QStringLiteral("update-index"), {false, false}}, {QStringLiteral("checkout-index"), {false, false}},
        {QStringLiteral("hash-object"), {false, false}},  {QStringLiteral("cat-file"), {false, false}},
        {QStringLiteral("merge-tree"), {false, false}},   {QStringLiteral("update-ref"), {false, false}},
        {QStringLiteral("unpack-file"), {false, false}},  {QStringLiteral("read-tree"), {false, false}},
        {QStringLiteral("ls-remote"), {true, false}},     {QStringLiteral("rev-list"), {false, false}},
        {QStringLiteral("check-attr"), {false, false}},
    };
    if (!rules.contains(first))
        return std::nullopt;
    return rules.value(first);
}

} // namespace

class TestCollabEngine : public QObject
{
    Q_OBJECT

private:
    FakePlatformHost *m_host = nullptr;
    GitHttpBackend *m_backend = nullptr;
    HostileNames::TemporaryDir m_work;
    std::optional<PlatformConfig> m_config;
    std::unique_ptr<GitRunLog> m_log;
    std::unique_ptr<SiteCopies> m_copies;
    Identity m_me;
    int m_counter = 0;
    QString m_templateSite; // as newSite() makes them
    QString m_sharedSite;   // never changed after initTestCase
    QString m_sharedClone;  // copied, never used directly

    PlatformConfig config() const { return *m_config; }

    QString newFolder()
    {
        const QString path = QDir(m_work.path()).filePath(QStringLiteral("folder-%1").arg(++m_counter));
        QDir().mkpath(path);
        return path;
    }

    // A site whose repository holds one commit with index.html.
    QString newSite() { return newSite({{QStringLiteral("index.html"), "<h1>Hi</h1>\n"}}); }

    // A site whose repository holds one commit with `files`: a copy of one made once for them.
    QString newSite(const QMap<QString, QByteArray> &files)
    {
        const QString site = QStringLiteral("site-%1").arg(++m_counter);
        if (!m_copies->newSite(site, files))
            qFatal("cannot create the repository of %s", qPrintable(site));
        return site;
    }

    // A linked clone of the site, made without the network (only the engine's own clone is under test):
    // a copy of one made once, while the site is as it was copied.
    QString cloneOf(const QString &site)
    {
        const QString folder = QDir(m_work.path()).filePath(QStringLiteral("clone-%1").arg(++m_counter));
        if (m_copies->linkedClone(site, folder).isEmpty())
            qFatal("cannot make a linked clone of %s", qPrintable(site));
        return folder;
    }

    // A linked clone of the shared site, which no test changes.
    QString sharedClone()
    {
        const QString folder = QDir(m_work.path()).filePath(QStringLiteral("copy-%1").arg(++m_counter));
        if (!copyTree(m_sharedClone, folder))
            qFatal("cannot copy the shared clone");
        return folder;
    }

    QString copyOf(const QString &folder)
    {
        const QString copy = QDir(m_work.path()).filePath(QStringLiteral("copy-%1").arg(++m_counter));
        if (!copyTree(folder, copy))
            qFatal("cannot copy a clone");
        return copy;
    }

    QString address(const QString &site) const { return CollabEngine::repositoryAddress(config(), site); }

    QStringList commandsOf(const QString &verb) const
    {
        QStringList matching;
        for (const QString &command : m_log->commands()) {
            if (command.section(u' ', 0, 0) == verb)
                matching << command;
        }
        return matching;
    }

    int mergeParents(const QString &site)
    {
        const QByteArray line = await(
            m_backend->gitInRepository(site, {QStringLiteral("rev-list"), QStringLiteral("--parents"),
                                              QStringLiteral("-n"), QStringLiteral("1"), QStringLiteral("main")}));
        return int(line.trimmed().split(' ').size()) - 1;
    }

    // The content of a file on the site's main, named by its bytes; null when it is not there.
    QByteArray publishedFile(const QString &site, const QByteArray &name)
    {
        const QByteArray tree = await(m_backend->gitInRepository(
            site, {QStringLiteral("ls-tree"), QStringLiteral("-r"), QStringLiteral("-z"), QStringLiteral("main")}));
        for (const QByteArray &entry : tree.split('\0')) {
            const qsizetype tab = entry.indexOf('\t');
            if (tab < 0 || entry.mid(tab + 1) != name)
                continue;
            const QString object = QString::fromLatin1(entry.left(tab).split(' ').value(2));
            QByteArray content =
                await(m_backend->gitInRepository(site, {QStringLiteral("cat-file"), QStringLiteral("blob"), object}));
            if (content.isNull())
                content = QByteArray("");
            return content;
        }
        return {};
    }

    // Every file on the site's main, by path.
    QStringList publishedTree(const QString &site)
    {
        const QByteArray tree = await(
            m_backend->gitInRepository(site, {QStringLiteral("ls-tree"), QStringLiteral("-r"), QStringLiteral("-z"),
                                              QStringLiteral("--name-only"), QStringLiteral("main")}));
        QStringList paths;
        for (const QByteArray &path : tree.split('\0')) {
            if (!path.isEmpty())
                paths << QString::fromUtf8(path);
        }
        return paths;
    }

    // Commits the folder's changes and merges the site's main into it with plain git, straight from
    // the site's repository (cheaper than the engine's round over HTTP). Whether a merge is now in
    // progress, i.e. it conflicted.
    bool mergeLocally(const QString &site, const QString &folder)
    {
        git(folder, {QStringLiteral("add"), QStringLiteral("-A")});
        git(folder, {QStringLiteral("commit"), QStringLiteral("-qm"), QStringLiteral("mine")});
        git(folder, {QStringLiteral("pull"), QStringLiteral("-q"), QStringLiteral("--no-rebase"),
                     QStringLiteral("--no-edit"), m_backend->repositoryPath(site), QStringLiteral("main")});
        return QFileInfo::exists(QDir(folder).filePath(QStringLiteral(".git/MERGE_HEAD")));
    }

    QString headOf(const QString &folder)
    {
        return git(folder, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}).out.trimmed();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_work.isValid());
        m_host = new FakePlatformHost(this);
        QVERIFY(m_host->listen());
        m_host->setToken(token);
        m_backend = new GitHttpBackend(this);
        QVERIFY(m_backend->isValid());
        m_backend->attachTo(*m_host);
        m_config = PlatformConfig(m_host->origin());
        qputenv("OV_TOKEN", token.toUtf8());
        m_me.name = QStringLiteral("Ann Example");
        m_me.email = QStringLiteral("ann@example.com");

        m_copies = std::make_unique<SiteCopies>(*m_backend, config(), m_work.path());
        m_templateSite = newSite();
        m_sharedSite = newSite();
        m_sharedClone = cloneOf(m_sharedSite);
    }

    void init()
    {
        m_log = std::make_unique<GitRunLog>();
        QVERIFY(m_log->isValid());
    }

    // Every step the engine ran carried the token and the identity exactly as the step table says,
    // and the token never stood on an argument vector.
    void cleanup()
    {
        const QList<GitRunLog::Run> runs = m_log->runs();
        m_log.reset();
        qputenv("OV_TOKEN", token.toUtf8());
        for (const GitRunLog::Run &run : runs) {
            const QString shown = run.arguments.join(u' ');
            for (const QString &argument : run.arguments)
                QVERIFY2(!argument.contains(token), qPrintable(shown));
            const std::optional<StepRule> rule = ruleFor(run.command());
            QVERIFY2(rule, qPrintable(QStringLiteral("unexpected git step: ") + shown));
            QVERIFY2(run.carriesToken() == rule->config, qPrintable(QStringLiteral("token header: ") + shown));
            QVERIFY2(run.carriesIdentity() == rule->identity, qPrintable(QStringLiteral("identity: ") + shown));
        }
    }

    void cleanupTestCase() { qunsetenv("OV_TOKEN"); }

    // ---- State of a linked folder ----

    void siteState_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("head"); // none, published, unknown, or a literal value
        QTest::addColumn<OptionalState>("expected");
        QTest::addColumn<QStringList>("commands");

        const QString remote = QStringLiteral("remote get-url orrinvale");
        const QString branch = QStringLiteral("symbolic-ref --short HEAD");
        const QString revParse = QStringLiteral("rev-parse HEAD");
        const QString mergeBase = QStringLiteral("merge-base --is-ancestor --end-of-options <head> HEAD");
        const QString detached = QStringLiteral("the folder is not on a branch (detached state)");

        QTest::newRow("no .git: no state, no git") << "plain"
                                                   << "published" << OptionalState() << QStringList();
        QTest::newRow("no remote") << "noRemote"
                                   << "published" << OptionalState() << QStringList{remote};
        QTest::newRow("address with trailing slash") << "trailingSlash"
                                                     << "published" << OptionalState() << QStringList{remote};
        QTest::newRow("address in other letter case") << "letterCase"
                                                      << "published" << OptionalState() << QStringList{remote};
        QTest::newRow("detached HEAD") << "detached"
                                       << "published" << OptionalState(CollabState::needsAttention(detached))
                                       << QStringList{remote, branch};
        QTest::newRow("branch Main") << "branchMain"
                                     << "published"
                                     << OptionalState(CollabState::needsAttention(
                                            QStringLiteral("the folder is on branch “Main”, not main")))
                                     << QStringList{remote, branch};
        QTest::newRow("no published head: no rev-parse")
            << "linked"
            << "none" << OptionalState(CollabState::upToDate()) << QStringList{remote, branch};
        QTest::newRow("head equal: no merge-base")
            << "linked"
            << "published" << OptionalState(CollabState::upToDate()) << QStringList{remote, branch, revParse};
        QTest::newRow("local commits ahead") << "ahead"
                                             << "published" << OptionalState(CollabState::upToDate())
                                             << QStringList{remote, branch, revParse, mergeBase};
        QTest::newRow("published commits fetched, not merged")
            << "behind"
            << "published" << OptionalState(CollabState::updatesAvailable())
            << QStringList{remote, branch, revParse, mergeBase};
        QTest::newRow("unknown head") << "linked"
                                      << "unknown" << OptionalState(CollabState::updatesAvailable())
                                      << QStringList{remote, branch, revParse, mergeBase};
        QTest::newRow("hostile head is never passed to git")
            << "linked"
            << "--all" << OptionalState(CollabState::updatesAvailable()) << QStringList{remote, branch, revParse};
        QTest::newRow("unreadable history")
            << "unborn"
            << "published"
            << OptionalState(CollabState::needsAttention(QStringLiteral("the folder’s history is unreadable")))
            << QStringList{remote, branch, revParse};
    }
    void siteState()
    {
        QFETCH(QString, setup);
        QFETCH(QString, head);
        QFETCH(OptionalState, expected);
        QFETCH(QStringList, commands);

        const QString site = setup == QStringLiteral("behind") ? newSite() : m_sharedSite;
        QString folder;
        if (setup == QStringLiteral("plain") || setup == QStringLiteral("noRemote") ||
            setup == QStringLiteral("unborn")) {
            folder = newFolder();
            writeFile(folder, QStringLiteral("index.html"), "x\n");
            if (setup != QStringLiteral("plain"))
                QCOMPARE(git(folder, {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"),
                                      QStringLiteral("main")})
                             .code,
                         0);
            if (setup == QStringLiteral("unborn"))
                QCOMPARE(git(folder, {QStringLiteral("remote"), QStringLiteral("add"), QStringLiteral("orrinvale"),
                                      address(site)})
                             .code,
                         0);
        } else if (site == m_sharedSite) {
            folder = sharedClone();
        } else {
            folder = cloneOf(site);
        }
        const QString published = await(m_backend->head(site));
        if (setup == QStringLiteral("trailingSlash"))
            git(folder, {QStringLiteral("remote"), QStringLiteral("set-url"), QStringLiteral("orrinvale"),
                         address(site) + u'/'});
        if (setup == QStringLiteral("letterCase"))
            git(folder, {QStringLiteral("remote"), QStringLiteral("set-url"), QStringLiteral("orrinvale"),
                         config().originText() + QStringLiteral("/GIT/") + site});
        if (setup == QStringLiteral("detached"))
            QCOMPARE(git(folder, {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("--detach")}).code,
                     0);
        if (setup == QStringLiteral("branchMain"))
            QCOMPARE(git(folder, {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("-b"),
                                  QStringLiteral("Main")})
                         .code,
                     0);
        if (setup == QStringLiteral("ahead")) {
            writeFile(folder, QStringLiteral("more.html"), "more\n");
            git(folder, {QStringLiteral("add"), QStringLiteral("-A")});
            QCOMPARE(git(folder,
                         {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("more")})
                         .code,
                     0);
        }
        QString headValue = head;
        if (setup == QStringLiteral("behind")) {
            QVERIFY(await(m_backend->pushAsTeammate(site, {{QStringLiteral("new.html"), "new\n"}})));
            QCOMPARE(git(folder, {QStringLiteral("fetch"), QStringLiteral("-q"), m_backend->repositoryPath(site),
                                  QStringLiteral("main")})
                         .code,
                     0);
        }
        if (head == QStringLiteral("published"))
            headValue = await(m_backend->head(site));
        else if (head == QStringLiteral("unknown"))
            headValue = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
        QVERIFY(!published.isEmpty());

        m_log->clear();
        const std::optional<QString> siteHead =
            head == QStringLiteral("none") ? std::nullopt : std::optional<QString>(headValue);
        const OptionalState state = await(CollabEngine::siteState(siteInfo(site, siteHead), folder, config()));
        QCOMPARE(describe(state), describe(expected));
        QCOMPARE(state, expected);
        commands.replaceInStrings(QStringLiteral("<head>"), headValue);
        QCOMPARE(m_log->commands(), commands);
    }

    // A merge in progress with every kind of conflict, then cleaned up step by step.
    // An operation from a folder that is not on main (another branch, no branch) fails with the
    // reason the folder's state gives, committing and publishing nothing.
    void operationsRefuseAFolderOffMain_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("detached");
        for (const QString &operation :
             {QStringLiteral("deploy"), QStringLiteral("update"), QStringLiteral("keep"), QStringLiteral("commit")}) {
            QTest::newRow(qPrintable(operation + QStringLiteral(", another branch"))) << operation << false;
            QTest::newRow(qPrintable(operation + QStringLiteral(", detached"))) << operation << true;
        }
    }
    void operationsRefuseAFolderOffMain()
    {
        QFETCH(QString, operation);
        QFETCH(bool, detached);
        const QString site = newSite();
        const QString folder = cloneOf(site);
        QVERIFY(await(m_backend->pushAsTeammate(site, {{QStringLiteral("team.html"), "team\n"}})));
        const QString published = await(m_backend->head(site));
        const QStringList away =
            detached ? QStringList{QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("--detach")}
                     : QStringList{QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("-b"),
                                   QStringLiteral("feature")};
        QCOMPARE(git(folder, away).code, 0);
        writeFile(folder, QStringLiteral("feat.html"), "feat\n");
        const QString head = headOf(folder);
        const QString reason = detached ? QStringLiteral("the folder is not on a branch (detached state)")
                                        : QStringLiteral("the folder is on branch “feature”, not main");

        QString said;
        if (operation == QStringLiteral("commit")) {
            said = await(CollabEngine::commitAll(folder, m_me)).value_or(QString());
        } else {
            const CollabEngine::SyncOutcome outcome =
                operation == QStringLiteral("deploy") ? await(CollabEngine::deploy(folder, config(), m_me))
                : operation == QStringLiteral("update")
                    ? await(CollabEngine::update(folder, config(), m_me))
                    : await(CollabEngine::resolveTaking(QStringLiteral("--ours"), folder, config(), m_me));
            QCOMPARE(outcome.kind, CollabEngine::SyncOutcome::Kind::failed);
            said = outcome.message;
        }
        QCOMPARE(said, reason);
        QCOMPARE(headOf(folder), head);
        QCOMPARE(git(folder, {QStringLiteral("status"), QStringLiteral("--porcelain")}).out,
                 QStringLiteral("?? feat.html\n"));
        QCOMPARE(await(m_backend->head(site)), published);
        QCOMPARE(commandsOf(QStringLiteral("commit")), QStringList());
        QCOMPARE(commandsOf(QStringLiteral("push")), QStringList());
    }

    void conflictsDuringAMerge()
    {
        const QByteArray binary("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
        const QString site = newSite({{QStringLiteral("a.txt"), "one\n"},
                                      {QStringLiteral("bin.dat"), binary + "base"},
                                      {QStringLiteral("del.txt"), "keep\n"}});
        const QString folder = cloneOf(site);
        QVERIFY(await(m_backend->pushAsTeammate(site, {{QStringLiteral("a.txt"), "theirs\n"},
                                                       {QStringLiteral("bin.dat"), binary + "theirs"},
                                                       {QStringLiteral("del.txt"), QByteArray()},
                                                       {QStringLiteral("new.txt"), "theirs\n"}})));
        writeFile(folder, QStringLiteral("a.txt"), "mine\n");
        writeFile(folder, QStringLiteral("bin.dat"), binary + "mine");
        writeFile(folder, QStringLiteral("del.txt"), "changed\n");
        writeFile(folder, QStringLiteral("new.txt"), "mine\n");
        git(folder, {QStringLiteral("add"), QStringLiteral("-A")});
        QCOMPARE(
            git(folder, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("mine")})
                .code,
            0);
        QVERIFY(git(folder, {QStringLiteral("pull"), QStringLiteral("-q"), QStringLiteral("--no-rebase"),
                             QStringLiteral("--no-edit"), m_backend->repositoryPath(site), QStringLiteral("main")})
                    .code != 0);
        QVERIFY(QFileInfo::exists(QDir(folder).filePath(QStringLiteral(".git/MERGE_HEAD"))));

        const SiteInfo info = siteInfo(site, await(m_backend->head(site)));
        const QStringList all{QStringLiteral("a.txt"), QStringLiteral("bin.dat"), QStringLiteral("del.txt"),
                              QStringLiteral("new.txt")};
        QCOMPARE(await(CollabEngine::siteState(info, folder, config())), OptionalState(CollabState::conflict(all)));
        QCOMPARE(m_log->commands(),
                 QStringList({QStringLiteral("remote get-url orrinvale"), QStringLiteral("symbolic-ref --short HEAD"),
                              QStringLiteral("ls-files -u -z")}));

        // The text edited clean (not added) leaves the list; the binary stays however it is edited;
        // modify/delete and add/add stay while git lists them.
        writeFile(folder, QStringLiteral("a.txt"), "mine and theirs\n");
        writeFile(folder, QStringLiteral("bin.dat"), binary + "edited");
        writeFile(folder, QStringLiteral("new.txt"), "merged\n");
        QCOMPARE(await(CollabEngine::unresolvedFiles(folder)),
                 QStringList({QStringLiteral("bin.dat"), QStringLiteral("del.txt"), QStringLiteral("new.txt")}));

        // A conflicted path that became a link to a FIFO is not followed (reading it would hang).
        const QString fifo = QDir(m_work.path()).filePath(QStringLiteral("fifo-%1").arg(++m_counter));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QFile::remove(QDir(folder).filePath(QStringLiteral("a.txt")));
        QVERIFY(QFile::link(fifo, QDir(folder).filePath(QStringLiteral("a.txt"))));
        QCOMPARE(await(CollabEngine::unresolvedFiles(folder)), all);

        // Whose changes: the teammate's, also with a work-tree file named MERGE_HEAD.
        QCOMPARE(await(CollabEngine::mergeCounterpart(folder)), std::optional<QString>(QStringLiteral("Teammate")));
        writeFile(folder, QStringLiteral("MERGE_HEAD"), "not a revision\n");
        QCOMPARE(await(CollabEngine::mergeCounterpart(folder)), std::optional<QString>(QStringLiteral("Teammate")));
    }

    void resolvedByHandWithoutAdding()
    {
        const QString site = newSite({{QStringLiteral("a.txt"), "one\n"}});
        const QString folder = cloneOf(site);
        QVERIFY(await(m_backend->pushAsTeammate(site, {{QStringLiteral("a.txt"), "theirs\n"}})));
        writeFile(folder, QStringLiteral("a.txt"), "mine\n");
        QVERIFY(mergeLocally(site, folder));
        const SiteInfo info = siteInfo(site, std::nullopt);
        QCOMPARE(await(CollabEngine::siteState(info, folder, config())),
                 OptionalState(CollabState::conflict({QStringLiteral("a.txt")})));
        writeFile(folder, QStringLiteral("a.txt"), "mine\r\ntheirs\r\n========\r\n>>>>>>>\r\n");
        QCOMPARE(await(CollabEngine::siteState(info, folder, config())), OptionalState(CollabState::resolved()));
    }

    void mergeCounterpartWithoutAName()
    {
        const QString site = newSite({{QStringLiteral("a.txt"), "one\n"}});
        const QString folder = cloneOf(site);
        QCOMPARE(await(CollabEngine::mergeCounterpart(folder)), std::optional<QString>());

        // A teammate whose commit carries a blank author name.
        const QString other = QDir(m_work.path()).filePath(QStringLiteral("blank-%1").arg(++m_counter));
        QCOMPARE(git(QString(), {QStringLiteral("clone"), QStringLiteral("-q"), m_backend->repositoryPath(site), other})
                     .code,
                 0);
        writeFile(other, QStringLiteral("a.txt"), "theirs\n");
        git(other, {QStringLiteral("add"), QStringLiteral("-A")});
        // git refuses to make such a commit itself, so it is written as an object.
        const QString tree = git(other, {QStringLiteral("write-tree")}).out.trimmed();
        const QString parent = git(other, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}).out.trimmed();
        writeFile(m_work.path(), QStringLiteral("blank-commit"),
                  "tree " + tree.toLatin1() + "\nparent " + parent.toLatin1() +
                      "\nauthor  <x@example.com> 1700000000 +0000\ncommitter c <c@example.com> 1700000000 +0000\n\n"
                      "blank\n");
        const QString commit =
            git(other, {QStringLiteral("hash-object"), QStringLiteral("-t"), QStringLiteral("commit"),
                        QStringLiteral("-w"), QDir(m_work.path()).filePath(QStringLiteral("blank-commit"))})
                .out.trimmed();
        QVERIFY(!commit.isEmpty());
        QCOMPARE(git(other, {QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"),
                             commit + QStringLiteral(":refs/heads/main")})
                     .code,
                 0);
        writeFile(folder, QStringLiteral("a.txt"), "mine\n");
        git(folder, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-am"), QStringLiteral("mine")});
        git(folder, {QStringLiteral("pull"), QStringLiteral("-q"), QStringLiteral("--no-rebase"),
                     QStringLiteral("--no-edit"), m_backend->repositoryPath(site), QStringLiteral("main")});
        QVERIFY(QFileInfo::exists(QDir(folder).filePath(QStringLiteral(".git/MERGE_HEAD"))));
        QCOMPARE(await(CollabEngine::mergeCounterpart(folder)), std::optional<QString>());
    }

    // The listing parser, fed through a scripted git.
    void unresolvedFilesParsing_data()
    {
        QTest::addColumn<QByteArray>("listing");
        QTest::addColumn<QStringList>("expected");
        const auto three = [](const QByteArray &path) {
            return "100644 aaa 1\t" + path + '\0' + "100644 bbb 2\t" + path + '\0' + "100644 ccc 3\t" + path + '\0';
        };
        QTest::newRow("all stages, clean text") << three("clean.txt") << QStringList();
        QTest::newRow("tab in the path") << three("tab\tname.txt") << QStringList();
        QTest::newRow("name starting with a colon") << three(":clean.txt") << QStringList();
        QTest::newRow("tab in the path, file missing")
            << three("tab\tgone.txt") << QStringList{QStringLiteral("tab\tgone.txt")};
        QTest::newRow("malformed metadata gives stage ?")
            << raw("100644 aaa\tclean.txt\0") << QStringList{QStringLiteral("clean.txt")};
        QTest::newRow("entry starting with a tab is skipped") << raw("\tclean.txt\0") << QStringList();
        QTest::newRow("tabs before the metadata are no separator") << raw("\t100644 aaa 1\tclean.txt\0"
                                                                          "\t\t100644 bbb 2\tclean.txt\0"
                                                                          "100644 ccc 3\tclean.txt\0"
                                                                          "\t100644 aaa 1\tgone.txt\0")
                                                                   << QStringList{QStringLiteral("gone.txt")};
        QTest::newRow("empty path is skipped") << raw("100644 aaa 1\t\0") << QStringList();
        QTest::newRow("duplicates listed once")
            << three("marked.txt") + three("marked.txt") << QStringList{QStringLiteral("marked.txt")};
        QTest::newRow("code-point order") << raw("1 a 1\t\xf0\x9f\x98\x80\0"
                                                 "1 a 1\t\xef\xbf\xbd\0"
                                                 "1 a 1\tb\0"
                                                 "1 a 1\tB\0")
                                          << QStringList{QStringLiteral("B"), QStringLiteral("b"),
                                                         QString(QChar(0xFFFD)), QString::fromUtf8("\xf0\x9f\x98\x80")};
        QTest::newRow("a name that is not UTF-8 keeps the listing")
            << three("caf\xe9.txt") + three("clean.txt") + three("marked.txt")
            << QStringList{QStringLiteral("caf\uFFFD.txt"), QStringLiteral("marked.txt")};
        QTest::newRow("names that are not UTF-8 are read by their bytes")
            << three("clean\xe9.txt") + three("marked\xe9.txt") << QStringList{QStringLiteral("marked\uFFFD.txt")};
        QTest::newRow("paths leaving the folder are not read")
            << three("../outside.txt") + three("/etc/hostname")
            << QStringList{QStringLiteral("../outside.txt"), QStringLiteral("/etc/hostname")};
    }
    void unresolvedFilesParsing()
    {
        QFETCH(QByteArray, listing);
        QFETCH(QStringList, expected);
        const QString folder = newFolder();
        writeFile(folder, QStringLiteral("clean.txt"), "fine\n");
        writeFile(folder, QStringLiteral("tab\tname.txt"), "fine\n");
        writeFile(folder, QStringLiteral(":clean.txt"), "fine\n");
        writeFile(folder, QStringLiteral("marked.txt"), "<<<<<<< HEAD\nx\n=======\ny\n>>>>>>> theirs\n");
        QVERIFY(writeRawFile(folder, "clean\xe9.txt", "fine\n"));
        QVERIFY(writeRawFile(folder, "marked\xe9.txt", "<<<<<<< HEAD\nx\n=======\ny\n>>>>>>> theirs\n"));
        writeFile(m_work.path(), QStringLiteral("outside.txt"), "fine\n");
        m_log->scriptCommand(QStringLiteral("ls-files"), listing, "", 0);
        QCOMPARE(await(CollabEngine::unresolvedFiles(folder)), expected);
        QCOMPARE(await(CollabEngine::unresolvedFilesChecked(folder)), std::optional<QStringList>(expected));
        m_log->scriptCommand(QStringLiteral("ls-files"), listing, "fatal: broken\n", 128);
        QCOMPARE(await(CollabEngine::unresolvedFiles(folder)), QStringList());
        // Only the checked form tells the failure from "nothing left".
        QCOMPARE(await(CollabEngine::unresolvedFilesChecked(folder)), std::optional<QStringList>());
    }

    void conflictMarkers_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("unresolved");
        QTest::newRow("clean") << QByteArray("just text\n") << false;
        QTest::newRow("empty file") << QByteArray() << false;
        // A line of exactly seven "=" counts alone: what is left when only the start and end
        // markers were deleted. A heading underlined with exactly seven "=" counts too.
        QTest::newRow("heading underlined with seven equals") << QByteArray("Title\n=======\n\nText\n") << true;
        QTest::newRow("seven equals alone, CRLF") << QByteArray("a\r\n=======\r\nb\r\n") << true;
        QTest::newRow("seven equals alone, CR") << QByteArray("a\r=======\rb") << true;
        QTest::newRow("seven equals at the very end") << QByteArray("mine\n=======") << true;
        QTest::newRow("heading underlined with six equals") << QByteArray("Title\n======\n\nText\n") << false;
        QTest::newRow("equals after a space") << QByteArray("a\n ======= \nb\n") << false;
        QTest::newRow("seven equals beside a start marker")
            << QByteArray("<<<<<<< HEAD\nmine\n=======\ntheirs\n") << true;
        QTest::newRow("seven equals beside an end marker, CRLF")
            << QByteArray("Title\r\n=======\r\ntheirs\r\n>>>>>>> main\r\n") << true;
        QTest::newRow("seven less-than, CR") << QByteArray("a\r<<<<<<<\rb") << true;
        QTest::newRow("eight equals") << QByteArray("a\n========\nb\n") << false;
        QTest::newRow("greater-than with nothing after") << QByteArray("a\n>>>>>>>\n") << false;
        QTest::newRow("greater-than and a space") << QByteArray("a\n>>>>>>> x\n") << true;
        QTest::newRow("less-than at the very end") << QByteArray("a\n<<<<<<<") << true;
        QTest::newRow("indented marker") << QByteArray("a\n <<<<<<< x\n") << false;
        QTest::newRow("equals with text after") << QByteArray("=======x\n") << false;
        QTest::newRow("invalid UTF-8") << QByteArray("caf\xe9\n") << true;
        QTest::newRow("NUL in the first 8192 bytes") << QByteArray(8191, 'a') + QByteArray(1, '\0') << true;
        QTest::newRow("NUL after 8192 bytes") << QByteArray(8192, 'a') + QByteArray(1, '\0') << false;
    }
    void conflictMarkers()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, unresolved);
        const QString folder = newFolder();
        writeFile(folder, QStringLiteral("m.txt"), content);
        m_log->scriptCommand(QStringLiteral("ls-files"),
                             raw("100644 a 1\tm.txt\0"
                                 "100644 b 2\tm.txt\0"
                                 "100644 c 3\tm.txt\0"),
                             "", 0);
        QCOMPARE(await(CollabEngine::unresolvedFiles(folder)),
                 unresolved ? QStringList{QStringLiteral("m.txt")} : QStringList());
    }

    // ---- Link and clone ----

    void linkRefusesWithoutRunningGit_data()
    {
        QTest::addColumn<QString>("site");
        QTest::addColumn<QString>("gitEntry"); // "", "dir" or "file"
        QTest::addColumn<QString>("message");
        const QString taken = QStringLiteral("the folder already has version control");
        const QString invalid = QStringLiteral("the site name is not valid");
        QTest::newRow(".git folder") << "blog"
                                     << "dir" << taken;
        QTest::newRow(".git file") << "blog"
                                   << "file" << taken;
        QTest::newRow("path in the name") << "../api"
                                          << "" << invalid;
        QTest::newRow("query in the name") << "blog?x=1"
                                           << "" << invalid;
        QTest::newRow("option-like name") << "-blog"
                                          << "" << invalid;
        QTest::newRow("capitals") << "Blog"
                                  << "" << invalid;
        QTest::newRow("reserved") << "admin"
                                  << "" << invalid;
    }
    void linkRefusesWithoutRunningGit()
    {
        QFETCH(QString, site);
        QFETCH(QString, gitEntry);
        QFETCH(QString, message);
        const QString folder = newFolder();
        if (gitEntry == QStringLiteral("dir"))
            QVERIFY(QDir(folder).mkdir(QStringLiteral(".git")));
        if (gitEntry == QStringLiteral("file"))
            writeFile(folder, QStringLiteral(".git"), "gitdir: elsewhere\n");
        QCOMPARE(await(CollabEngine::link(site, folder, config())), std::optional<QString>(message));
        if (gitEntry.isEmpty())
            QCOMPARE(await(CollabEngine::clone(site, QDir(folder).filePath(QStringLiteral("c")), config())),
                     std::optional<QString>(message));
        QCOMPARE(m_log->runs().size(), 0);
    }

    void linkAFolderWithFiles()
    {
        const QString site = newSite({{QStringLiteral("index.html"), "published\n"}});
        const QString folder = newFolder();
        writeFile(folder, QStringLiteral("index.html"), "local edit\n");
        writeFile(folder, QStringLiteral("extra.css"), "body{}\n");

        QCOMPARE(await(CollabEngine::link(site, folder, config())), std::optional<QString>());
        QCOMPARE(m_log->commands(), QStringList({QStringLiteral("init --quiet -b main"),
                                                 QStringLiteral("remote add orrinvale ") + address(site),
                                                 QStringLiteral("fetch --quiet orrinvale main"),
                                                 QStringLiteral("reset --quiet --mixed FETCH_HEAD")}));
        for (const GitRunLog::Run &run : m_log->runs())
            QCOMPARE(QDir(run.workingDirectory).canonicalPath(), QDir(folder).canonicalPath());

        QCOMPARE(git(folder, {QStringLiteral("remote"), QStringLiteral("get-url"), QStringLiteral("orrinvale")})
                     .out.trimmed(),
                 address(site));
        QCOMPARE(git(folder, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}).out.trimmed(),
                 await(m_backend->head(site)));
        QCOMPARE(readFile(folder, QStringLiteral("index.html")), QByteArray("local edit\n"));
        QCOMPARE(git(folder, {QStringLiteral("status"), QStringLiteral("--porcelain")}).out,
                 QStringLiteral(" M index.html\n?? extra.css\n"));
        QCOMPARE(await(CollabEngine::siteState(siteInfo(site, await(m_backend->head(site))), folder, config())),
                 OptionalState(CollabState::upToDate()));
    }

    void linkWithAWrongTokenStopsAtTheFetch()
    {
        const QString site = newSite();
        const QString folder = newFolder();
        qputenv("OV_TOKEN", "not-the-token");
        const std::optional<QString> error = await(CollabEngine::link(site, folder, config()));
        QVERIFY(error && !error->isEmpty());
        QCOMPARE(m_log->commands().size(), 3);
        QVERIFY(QFileInfo::exists(QDir(folder).filePath(QStringLiteral(".git"))));
        QCOMPARE(m_host->requestsTo(QStringLiteral("/git/") + site + QStringLiteral("/info/refs")).isEmpty(), false);
        qputenv("OV_TOKEN", token.toUtf8());
        QCOMPARE(await(CollabEngine::link(site, folder, config())),
                 std::optional<QString>(QStringLiteral("the folder already has version control")));
    }

    void cloneASite()
    {
        const QString site = newSite({{QStringLiteral("index.html"), "hello\n"}});
        const QString dest = QDir(m_work.path()).filePath(QStringLiteral("-dest-%1").arg(++m_counter));
        QCOMPARE(await(CollabEngine::clone(site, dest, config())), std::optional<QString>());
        const QList<GitRunLog::Run> runs = m_log->runs();
        // The files are written only once every path of the site's history is known to be inside, in
        // a hidden folder beside the destination, and checked before the clone takes its name.
        QCOMPARE(runs.size(), 4);
        const QString aside = runs.first().arguments.value(7);
        QCOMPARE(runs.first().arguments,
                 QStringList({QStringLiteral("clone"), QStringLiteral("--quiet"), QStringLiteral("--no-checkout"),
                              QStringLiteral("--origin"), QStringLiteral("orrinvale"), QStringLiteral("--"),
                              address(site), aside}));
        QVERIFY2(aside.startsWith(QDir(m_work.path()).filePath(QStringLiteral(".orrinvale-clone-"))),
                 qPrintable(aside));
        QVERIFY(!QFileInfo::exists(aside));
        QCOMPARE(m_log->commands().mid(1),
                 QStringList({QStringLiteral("ls-tree -r -z --full-tree HEAD"),
                              QStringLiteral("read-tree --reset -u HEAD"),
                              QStringLiteral("status --porcelain=v1 -z --untracked-files=no --no-renames")}));
        QCOMPARE(QDir(runs.first().workingDirectory).canonicalPath(), QDir::current().canonicalPath());
        QCOMPARE(readFile(dest, QStringLiteral("index.html")), QByteArray("hello\n"));
        QCOMPARE(await(CollabEngine::siteState(siteInfo(site, await(m_backend->head(site))), dest, config())),
                 OptionalState(CollabState::upToDate()));

        const std::optional<QString> missing =
            await(CollabEngine::clone(QStringLiteral("no-such-site"), dest + QStringLiteral("-2"), config()));
        QVERIFY(missing && !missing->isEmpty());
    }

    // ---- Publish ----

    void publishLoop_data()
    {
        QTest::addColumn<int>("rejections");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<int>("rounds");
        QTest::newRow("no rejection") << 0 << "published " << 1;
        QTest::newRow("one rejection") << 1 << "published " << 2;
        QTest::newRow("three rejections") << 3 << "failed the site kept changing while publishing — try again" << 3;
    }
    void publishLoop()
    {
        QFETCH(int, rejections);
        QFETCH(QString, outcome);
        QFETCH(int, rounds);
        const QString site = newSite();
        const QString folder = cloneOf(site);
        writeFile(folder, QStringLiteral("index.html"), "<h1>Mine</h1>\n");
        writeFile(folder, QStringLiteral("about/team.html"), "team\n");
        m_backend->rejectNextPushes(rejections);

        QCOMPARE(describe(await(CollabEngine::deploy(folder, config(), m_me))), outcome);
        QCOMPARE(m_backend->pendingRejections(), 0);
        QCOMPARE(commandsOf(QStringLiteral("fetch")).size(), rounds);
        // The first round finds nothing of the team's that the folder lacks: nothing is merged.
        QCOMPARE(commandsOf(QStringLiteral("merge")).size(), rounds - 1);
        QCOMPARE(commandsOf(QStringLiteral("push")).size(), rounds);
        QCOMPARE(commandsOf(QStringLiteral("commit")),
                 QStringList{QStringLiteral("commit --quiet -m Update about/team.html (+1 more)")});
        const QStringList committing =
            startSteps() + stagingSteps() +
            QStringList({QStringLiteral("status --porcelain -z"),
                         QStringLiteral("commit --quiet -m Update about/team.html (+1 more)")});
        QCOMPARE(m_log->commands().mid(0, committing.size()), committing);
        if (rounds == 3 && rejections == 3)
            return;
        // The site's main holds our commit and every teammate's.
        const QString published = await(m_backend->head(site));
        QCOMPARE(git(folder, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}).out.trimmed(), published);
        QCOMPARE(await(m_backend->gitInRepository(site, {QStringLiteral("show"), QStringLiteral("main:index.html")})),
                 QByteArray("<h1>Mine</h1>\n"));
        if (rejections > 0)
            QCOMPARE(mergeParents(site), 2);
    }

    void declinedPushFailsWithGitsText()
    {
        const QString site = newSite();
        const QString folder = cloneOf(site);
        writeFile(folder, QStringLiteral("index.html"), "x\n");
        QVERIFY(m_backend->declinePushes(site, QStringLiteral("pushes to this site are paused")));
        const CollabEngine::SyncOutcome outcome = await(CollabEngine::deploy(folder, config(), m_me));
        QVERIFY(m_backend->allowPushes(site));
        QCOMPARE(outcome.kind, CollabEngine::SyncOutcome::Kind::failed);
        QVERIFY2(outcome.message.contains(QStringLiteral("pushes to this site are paused")),
                 qPrintable(outcome.message));
        QVERIFY2(outcome.message.contains(QStringLiteral("pre-receive hook declined")), qPrintable(outcome.message));
        QCOMPARE(commandsOf(QStringLiteral("push")).size(), 1);
    }

    // Only the rejection markers on standard error, as written, start another round.
    void pushFailuresThatAreNoRejection_data()
    {
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("action"); // run by the scripted git after printing
        QTest::newRow("capitalised marker")
            << QByteArray() << QByteArray("Rejected by policy\n") << "Rejected by policy\n"
            << QByteArray();
        QTest::newRow("marker on stdout only") << QByteArray("rejected\n") << QByteArray() << "rejected\n"
                                               << QByteArray();
        QTest::newRow("other failure") << QByteArray() << QByteArray("fatal: unable to access\n")
                                       << "fatal: unable to access\n"
                                       << QByteArray();
        // A git ended by a signal (a bus error on a full disk) says nothing itself; whether the site
        // took the push is asked of the host.
        QTest::newRow("ended by a signal")
            << QByteArray("partial\n") << QByteArray()
            << "the push: git stopped unexpectedly (signal 7, Bus error)\nthe site did not take this folder’s work "
               "— deploy again"
            << QByteArray("kill -BUS $$");
        QTest::newRow("ended by a signal after a text")
            << QByteArray() << QByteArray("Writing objects:  50%\n")
            << "the push: git stopped unexpectedly (signal 9, Killed)\nWriting objects:  50%\nthe site did not "
               "take this folder’s work — deploy again"
            << QByteArray("kill -KILL $$");
    }
    void pushFailuresThatAreNoRejection()
    {
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        QFETCH(QString, message);
        QFETCH(QByteArray, action);
        const QString folder = sharedClone();
        // Work of the folder's own, which the site does not hold.
        QVERIFY(git(folder, {QStringLiteral("commit"), QStringLiteral("--allow-empty"), QStringLiteral("-qm"),
                             QStringLiteral("mine")})
                    .code == 0);
        m_log->scriptCommand(QStringLiteral("push"), out, err, 1, action);
        QCOMPARE(describe(await(CollabEngine::deploy(folder, config(), m_me))), QStringLiteral("failed ") + message);
        // Whatever the failure, the host is asked whether it holds the folder's commit; the site's main
        // is not the folder's, so whether it holds the folder's is asked too.
        const QStringList asked{
            QStringLiteral("rev-parse --verify HEAD"), QStringLiteral("ls-remote orrinvale refs/heads/main"),
            QStringLiteral("merge-base --is-ancestor ") + headOf(folder) + u' ' +
                git(folder, {QStringLiteral("rev-parse"), QStringLiteral("orrinvale/main")}).out.trimmed()};
        // The folder's own commit is ahead of the team's: the merges it would publish are looked at.
        const QStringList beforeThePush{QStringLiteral("rev-list --merges --parents HEAD ^FETCH_HEAD --"),
                                        QStringLiteral("push --quiet orrinvale main")};
        QCOMPARE(m_log->commands(), startSteps() + stagingSteps() +
                                        QStringList{QStringLiteral("status --porcelain -z")} + teamMergeSteps(false) +
                                        beforeThePush + asked);
    }

    // A step that a signal ended is named, as git names nothing then. A push cut short after the
    // host took it (git stopped, or its connection dropped once the host had applied it) published
    // the folder's work, and says so; when the host cannot be asked, that it may have.
    void stepsCutShortAreNamed_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("action");
        QTest::addColumn<QString>("failingToo"); // a command that fails outright as well
        QTest::addColumn<QString>("said");       // the outcome's start
        QTest::addColumn<bool>("published");
        const QByteArray killed("kill -KILL $$");
        // The real git runs to its end, then the run is killed before it can exit.
        const QByteArray killedAfterRunning("/usr/bin/git \"$@\" >/dev/null 2>&1; kill -KILL $$");
        QTest::newRow("staging") << "add" << killed << QString()
                                 << "failed staging the changes: git stopped unexpectedly (signal 9, Killed)" << false;
        QTest::newRow("commit") << "commit" << killed << QString()
                                << "failed the commit: git stopped unexpectedly (signal 9, Killed)" << false;
        QTest::newRow("push, after the host took it")
            << "push" << killedAfterRunning << QString() << "published " << true;
        QTest::newRow("push, after the host took it, git ending with an error")
            << "push"
            << QByteArray("/usr/bin/git \"$@\" >/dev/null 2>&1; echo 'fatal: the remote end hung up unexpectedly' >&2")
            << QString() << "published " << true;
        QTest::newRow("push, the host not asked")
            << "push" << killedAfterRunning << "ls-remote"
            << "failed the push: git stopped unexpectedly (signal 9, Killed)\nwhether the site took this folder’s "
               "work could not be told (fatal: unable to access the host) — deploy again to be sure it is published"
            << true;
    }
    void stepsCutShortAreNamed()
    {
        QFETCH(QString, command);
        QFETCH(QByteArray, action);
        QFETCH(QString, failingToo);
        QFETCH(QString, said);
        QFETCH(bool, published);
        const QString site = newSite();
        const QString folder = cloneOf(site);
        const QString before = await(m_backend->head(site));
        writeFile(folder, QStringLiteral("index.html"), "<h1>Mine</h1>\n");
        m_log->scriptCommand(command, "", "", 1, action);
        if (!failingToo.isEmpty())
            m_log->scriptCommand(failingToo, "", "fatal: unable to access the host\n", 128);
        const QString outcome = describe(await(CollabEngine::deploy(folder, config(), m_me)));
        QVERIFY2(outcome.startsWith(said), qPrintable(outcome));
        if (published) {
            QCOMPARE(await(m_backend->head(site)), headOf(folder));
            QCOMPARE(publishedFile(site, "index.html"), QByteArray("<h1>Mine</h1>\n"));
        } else {
            QCOMPARE(await(m_backend->head(site)), before);
        }
    }

    void rejectionMarkersOnStderrRetry()
    {
        const QString folder = sharedClone();
        // Work of the folder's own, which the host asked after each refusal does not hold.
        writeFile(folder, QStringLiteral("mine.txt"), "mine\n");
        m_log->scriptCommand(QStringLiteral("push"), "", "! [rejected] main -> main (non-fast-forward)\n", 1);
        QCOMPARE(describe(await(CollabEngine::deploy(folder, config(), m_me))),
                 QStringLiteral("failed the site kept changing while publishing — try again"));
        // The host took nothing from anyone in between: there is never anything to merge.
        QCOMPARE(commandsOf(QStringLiteral("fetch")).size(), 3);
        QCOMPARE(commandsOf(QStringLiteral("merge")).size(), 0);
        QCOMPARE(commandsOf(QStringLiteral("push")).size(), 3);
    }

    // Two clones edit the same file; the second deploy conflicts, taking the teammate's side publishes
    // a merge with both parents on the site's main.
    void conflictRoundTrip_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("plain name") << QStringLiteral("index.html");
        QTest::newRow("non-ASCII name") << QStringLiteral("café – notes.txt");
        QTest::newRow("name that is a glob") << QStringLiteral("*.txt");
        QTest::newRow("name that is pathspec magic") << QStringLiteral(":!nothing.txt");
    }
    void conflictRoundTrip()
    {
        QFETCH(QString, file);
        const QString site = newSite({{file, "line\n"}, {QStringLiteral("notes.txt"), "notes\n"}});
        const QString mine = cloneOf(site);
        const QString theirs = copyOf(mine);

        Identity teammate{.id = {},
                          .name = QStringLiteral("Chris"),
                          .email = QStringLiteral("chris@example.com"),
                          .avatar = {},
                          .handle = {}};
        writeFile(theirs, file, "their line\n");
        QCOMPARE(describe(await(CollabEngine::deploy(theirs, config(), teammate))), QStringLiteral("published "));
        const QString theirHead = await(m_backend->head(site));

        writeFile(mine, file, "my line\n");
        QCOMPARE(describe(await(CollabEngine::deploy(mine, config(), m_me))), QStringLiteral("conflicted "));
        QVERIFY(QFileInfo::exists(QDir(mine).filePath(QStringLiteral(".git/MERGE_HEAD"))));
        QCOMPARE(await(CollabEngine::siteState(siteInfo(site, theirHead), mine, config())),
                 OptionalState(CollabState::conflict({file})));
        QCOMPARE(await(CollabEngine::mergeCounterpart(mine)), std::optional<QString>(QStringLiteral("Chris")));

        // While files are unresolved, a deploy touches nothing.
        m_log->clear();
        QCOMPARE(describe(await(CollabEngine::deploy(mine, config(), m_me))), QStringLiteral("conflicted "));
        QCOMPARE(m_log->commands(), startSteps() + QStringList({QStringLiteral("ls-files -u -z")}));

        // An edit not yet saved to git, in a file the glob would match.
        writeFile(mine, QStringLiteral("notes.txt"), "my unsaved notes\n");
        m_log->clear();
        QCOMPARE(describe(await(CollabEngine::resolveTaking(QStringLiteral("--theirs"), mine, config(), m_me))),
                 QStringLiteral("published "));
        QCOMPARE(readFile(mine, file), QByteArray("their line\n"));
        QCOMPARE(readFile(mine, QStringLiteral("notes.txt")), QByteArray("my unsaved notes\n"));
        const QStringList taking =
            startSteps() + carriedThroughCheck() +
            QStringList({QStringLiteral("diff --name-only --diff-filter=U -z"), QStringLiteral("ls-files -u -z"),
                         QStringLiteral("cat-file --batch-check"),
                         QStringLiteral("--literal-pathspecs checkout --theirs "
                                        "--pathspec-from-file=- --pathspec-file-nul")});
        QCOMPARE(m_log->commands().mid(0, taking.size()), taking);
        QCOMPARE(mergeParents(site), 2);
        QCOMPARE(await(m_backend->gitInRepository(site, {QStringLiteral("merge-base"), QStringLiteral("--is-ancestor"),
                                                         theirHead, QStringLiteral("main")})),
                 QByteArray());
        QCOMPARE(await(m_backend->gitInRepository(site, {QStringLiteral("show"), QStringLiteral("main:notes.txt")})),
                 QByteArray("my unsaved notes\n"));
        QCOMPARE(await(CollabEngine::siteState(siteInfo(site, await(m_backend->head(site))), mine, config())),
                 OptionalState(CollabState::upToDate()));
    }

    void resolveTakingOurs()
    {
        const QString site = newSite({{QStringLiteral("a.txt"), "line\n"}});
        const QString mine = cloneOf(site);
        QVERIFY(await(m_backend->pushAsTeammate(site, {{QStringLiteral("a.txt"), "theirs\n"}})));
        writeFile(mine, QStringLiteral("a.txt"), "mine\n");
        QCOMPARE(describe(await(CollabEngine::deploy(mine, config(), m_me))), QStringLiteral("conflicted "));
        QCOMPARE(describe(await(CollabEngine::resolveTaking(QStringLiteral("--ours"), mine, config(), m_me))),
                 QStringLiteral("published "));
        QCOMPARE(await(m_backend->gitInRepository(site, {QStringLiteral("show"), QStringLiteral("main:a.txt")})),
                 QByteArray("mine\n"));
    }

    void resolveTakingEdges()
    {
        const QString folder = sharedClone();
        QCOMPARE(describe(await(CollabEngine::resolveTaking(QStringLiteral("--all"), folder, config(), m_me))),
                 QStringLiteral("failed the side to keep must be --ours or --theirs"));
        QCOMPARE(m_log->runs().size(), 0);

        // Nothing conflicted: no checkout; a failing conclusion stops before any deploy.
        m_log->scriptCommand(QStringLiteral("commit"), "", "error: nothing to conclude\n", 128);
        QCOMPARE(describe(await(CollabEngine::resolveTaking(QStringLiteral("--ours"), folder, config(), m_me))),
                 QStringLiteral("failed error: nothing to conclude — the folder was put back as it was"));
        QCOMPARE(m_log->commands(), startSteps() + QStringList{QStringLiteral("diff --name-only --diff-filter=U -z")} +
                                        stagingSteps() +
                                        QStringList({newPathsListing(), QStringLiteral("commit --quiet --no-edit")}));

        // A conflicted name that is not UTF-8 is not taken for no conflict: git is asked to take a side
        // for exactly that name, which this folder does not have, and nothing is committed. git's
        // complaint names the file by its bytes and still reaches the user.
        m_log->passThrough();
        m_log->clear();
        m_log->scriptCommand(QStringLiteral("diff"), raw("caf\xe9.txt\0"), "", 0);
        const CollabEngine::SyncOutcome outcome =
            await(CollabEngine::resolveTaking(QStringLiteral("--ours"), folder, config(), m_me));
        QCOMPARE(outcome.kind, CollabEngine::SyncOutcome::Kind::failed);
        QCOMPARE(m_log->commands(),
                 startSteps() + QStringList({QStringLiteral("diff --name-only --diff-filter=U -z"),
                                             QStringLiteral("ls-files -u -z"),
                                             QStringLiteral("--literal-pathspecs checkout --ours "
                                                            "--pathspec-from-file=- --pathspec-file-nul")}));
        QVERIFY2(outcome.message.contains(QStringLiteral("caf\uFFFD.txt")), qPrintable(outcome.message));
    }

    // Either button settles every kind of conflict: where the chosen side has the file it is kept
    // (binary content too), where that side deleted it the file goes. The merge is concluded and the
    // site's main holds exactly the chosen side.
    void keepingASideSettlesEveryConflict_data()
    {
        QTest::addColumn<Files>("teammate");
        QTest::addColumn<Files>("mine");
        QTest::addColumn<QString>("side");
        QTest::addColumn<Files>("expected"); // a null content: the file is gone
        // Where a folder took a file's name, git's stand-in for the file is what is conflicted
        // ("<theirs>": the teammate's commit); otherwise the expected files are.
        QTest::addColumn<QString>("standIn");
        QTest::addColumn<Files>("base");   // more files of the site before either side's change
        QTest::addColumn<bool>("settles"); // else the keep fails and leaves the conflict as it was
        const QByteArray gone;
        const Files bothEdited{{QStringLiteral("notes.html"), "their notes\n"}};
        const Files myEdit{{QStringLiteral("notes.html"), "my notes\n"}};
        const Files deleted{{QStringLiteral("notes.html"), gone}};
        const QByteArray theirBinary("\x89PNG\0their\xff", 11);
        const QByteArray myBinary("\x89PNG\0mine\xfe", 10);
        QTest::newRow("both edited, keep mine")
            << bothEdited << myEdit << "--ours" << myEdit << QString() << Files() << true;
        QTest::newRow("both edited, keep theirs")
            << bothEdited << myEdit << "--theirs" << bothEdited << QString() << Files() << true;
        QTest::newRow("deleted by them, keep mine")
            << deleted << myEdit << "--ours" << myEdit << QString() << Files() << true;
        QTest::newRow("deleted by them, keep theirs")
            << deleted << myEdit << "--theirs" << deleted << QString() << Files() << true;
        QTest::newRow("deleted by me, keep mine")
            << bothEdited << deleted << "--ours" << deleted << QString() << Files() << true;
        QTest::newRow("deleted by me, keep theirs")
            << bothEdited << deleted << "--theirs" << bothEdited << QString() << Files() << true;
        QTest::newRow("added by both, binary, keep mine")
            << Files{{QStringLiteral("logo.png"), theirBinary}} << Files{{QStringLiteral("logo.png"), myBinary}}
            << "--ours" << Files{{QStringLiteral("logo.png"), myBinary}} << QString() << Files() << true;
        QTest::newRow("added by both, binary, keep theirs")
            << Files{{QStringLiteral("logo.png"), theirBinary}} << Files{{QStringLiteral("logo.png"), myBinary}}
            << "--theirs" << Files{{QStringLiteral("logo.png"), theirBinary}} << QString() << Files() << true;
        // A teammate deletes one file and edits another, both edited here.
        const Files mixedTheirs{{QStringLiteral("index.html"), "their page\n"}, {QStringLiteral("notes.html"), gone}};
        const Files mixedMine{{QStringLiteral("index.html"), "my page\n"},
                              {QStringLiteral("notes.html"), "my notes\n"}};
        QTest::newRow("edited and deleted, keep theirs")
            << mixedTheirs << mixedMine << "--theirs" << mixedTheirs << QString() << Files() << true;
        QTest::newRow("edited and deleted, keep mine")
            << mixedTheirs << mixedMine << "--ours" << mixedMine << QString() << Files() << true;
        // One side turned the edited file into a folder of the same name: the side kept has its
        // file or its folder at that name, nothing of the other.
        const Files theirFolder{{QStringLiteral("notes.html"), gone},
                                {QStringLiteral("notes.html/index.html"), "their folder\n"}};
        const Files myFolder{{QStringLiteral("notes.html"), gone},
                             {QStringLiteral("notes.html/index.html"), "my folder\n"}};
        const Files folderGone{{QStringLiteral("notes.html/index.html"), gone}};
        const auto joined = [](Files files, const Files &more) {
            files.insert(more);
            return files;
        };
        const auto folderOnly = [](const Files &files) {
            return Files{
                {QStringLiteral("notes.html/index.html"), files.value(QStringLiteral("notes.html/index.html"))}};
        };
        QTest::newRow("folder made by them, keep mine")
            << theirFolder << myEdit << "--ours" << joined(myEdit, folderGone) << "notes.html~HEAD" << Files() << true;
        QTest::newRow("folder made by them, keep theirs")
            << theirFolder << myEdit << "--theirs" << folderOnly(theirFolder) << "notes.html~HEAD" << Files() << true;
        QTest::newRow("folder made by me, keep mine")
            << bothEdited << myFolder << "--ours" << folderOnly(myFolder) << "notes.html~<theirs>" << Files() << true;
        QTest::newRow("folder made by me, keep theirs")
            << bothEdited << myFolder << "--theirs" << joined(bothEdited, folderGone) << "notes.html~<theirs>"
            << Files() << true;
        // A name with "~" that is a file of the site is no stand-in, whatever folder shares its stem.
        const Files blogBase{{QStringLiteral("blog/post.html"), "post\n"}, {QStringLiteral("blog~notes.html"), "n\n"}};
        const Files blogMine{{QStringLiteral("blog~notes.html"), "my notes\n"},
                             {QStringLiteral("blog/mine.html"), "m\n"}};
        QTest::newRow("a file named blog~notes.html, deleted by them, keep mine")
            << Files{{QStringLiteral("blog~notes.html"), gone}} << blogMine << "--ours"
            << joined(blogMine, {{QStringLiteral("blog/post.html"), "post\n"}}) << "blog~notes.html" << blogBase
            << true;
        QTest::newRow("a file named blog~notes.html, deleted by them, keep theirs")
            << Files{{QStringLiteral("blog~notes.html"), gone}} << blogMine << "--theirs"
            << Files{{QStringLiteral("blog~notes.html"), gone},
                     {QStringLiteral("blog/post.html"), "post\n"},
                     {QStringLiteral("blog/mine.html"), "m\n"}}
            << "blog~notes.html" << blogBase << true;
        const Files pagesBase{{QStringLiteral("pages/index.html"), "p\n"}, {QStringLiteral("pages~HEAD"), "h\n"}};
        QTest::newRow("a file named pages~HEAD beside pages/, keep mine")
            << Files{{QStringLiteral("pages~HEAD"), gone}} << Files{{QStringLiteral("pages~HEAD"), "my h\n"}}
            << "--ours" << Files{{QStringLiteral("pages~HEAD"), "my h\n"}, {QStringLiteral("pages/index.html"), "p\n"}}
            << "pages~HEAD" << pagesBase << true;
        // An editor's swap file (untracked) in the user's folder where the teammate's file would go:
        // the keep cannot finish, and nothing changes.
        QTest::newRow("folder made by me, a file of mine in it, keep theirs")
            << bothEdited << joined(myFolder, {{QStringLiteral("notes.html/.index.html.swp"), "swap\n"}}) << "--theirs"
            << joined(myFolder, {{QStringLiteral("notes.html/.index.html.swp"), "swap\n"}}) << "notes.html~<theirs>"
            << Files() << false;
    }

    void keepingASideSettlesEveryConflict()
    {
        QFETCH(Files, teammate);
        QFETCH(Files, mine);
        QFETCH(QString, side);
        QFETCH(Files, expected);
        QFETCH(QString, standIn);
        QFETCH(Files, base);
        QFETCH(bool, settles);
        Files start{{QStringLiteral("index.html"), "page\n"}, {QStringLiteral("notes.html"), "notes\n"}};
        start.insert(base);
        const QString site = newSite(start);
        const QString folder = cloneOf(site);
        QVERIFY(await(m_backend->pushAsTeammate(site, teammate)));
        // A hidden file in a folder (an editor's swap file) appears once the conflict is there.
        const auto later = [](const QString &path) { return path.contains(QStringLiteral("/.")); };
        for (auto it = mine.cbegin(); it != mine.cend(); ++it) {
            if (later(it.key()))
                continue;
            if (it.value().isNull())
                QVERIFY(QFile::remove(folder + u'/' + it.key()));
            else
                writeFile(folder, it.key(), it.value());
        }
        QCOMPARE(describe(await(CollabEngine::deploy(folder, config(), m_me))), QStringLiteral("conflicted "));
        for (auto it = mine.cbegin(); it != mine.cend(); ++it) {
            if (later(it.key()))
                writeFile(folder, it.key(), it.value());
        }
        standIn.replace(QStringLiteral("<theirs>"), await(m_backend->head(site)));
        QCOMPARE(await(CollabEngine::unresolvedFiles(folder)),
                 standIn.isEmpty() ? QStringList(expected.keys()) : QStringList{standIn});

        if (!settles) {
            const QString published = await(m_backend->head(site));
            const QString head = headOf(folder);
            const QByteArray index = git(folder, {QStringLiteral("ls-files"), QStringLiteral("-s")}).out.toUtf8();
            const CollabEngine::SyncOutcome outcome = await(CollabEngine::resolveTaking(side, folder, config(), m_me));
            QCOMPARE(outcome.kind, CollabEngine::SyncOutcome::Kind::failed);
            QVERIFY2(outcome.message.contains(QStringLiteral("notes.html")), qPrintable(outcome.message));
            QVERIFY(QFileInfo::exists(QDir(folder).filePath(QStringLiteral(".git/MERGE_HEAD"))));
            QCOMPARE(headOf(folder), head);
            QCOMPARE(git(folder, {QStringLiteral("ls-files"), QStringLiteral("-s")}).out.toUtf8(), index);
            QCOMPARE(await(CollabEngine::unresolvedFiles(folder)), QStringList{standIn});
            for (auto it = expected.cbegin(); it != expected.cend(); ++it)
                QCOMPARE(readFile(folder, it.key()), it.value());
            QCOMPARE(await(m_backend->head(site)), published);
            return;
        }
        QCOMPARE(describe(await(CollabEngine::resolveTaking(side, folder, config(), m_me))),
                 QStringLiteral("published "));
        QVERIFY(!QFileInfo::exists(QDir(folder).filePath(QStringLiteral(".git/MERGE_HEAD"))));
        QCOMPARE(git(folder, {QStringLiteral("status"), QStringLiteral("--porcelain")}).out, QString());
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            QCOMPARE(QFileInfo::exists(folder + u'/' + it.key()), !it.value().isNull());
            if (!it.value().isNull())
                QCOMPARE(readFile(folder, it.key()), it.value());
            QCOMPARE(publishedFile(site, it.key().toUtf8()), it.value());
        }
        // git's stand-ins for a file pushed aside by a folder are gone from the folder and the commit.
        const auto own = [&](const QString &name) { return !expected.value(name).isNull(); };
        for (const QString &name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            QVERIFY2(!name.contains(u'~') || own(name), qPrintable(name));
        for (const QString &path : publishedTree(site))
            QVERIFY2(!path.contains(u'~') || own(path), qPrintable(path));
        QCOMPARE(await(m_backend->head(site)), headOf(folder));
        QCOMPARE(mergeParents(site), 2);
    }

    // Conflicted files whose names are not UTF-8 or hold a line feed are settled by a choice of
    // side, each named to git by its bytes.
    void resolveTakingRawNames()
    {
        const QList<QByteArray> names{QByteArray("p\xff.html"), QByteArray("a\nb.html")};
        // Set up with plain git straight on the site's repository: only the settling is under test.
        const QString site = newSite();
        const auto commitAndPush = [&](const QString &folder, const QByteArray &content) {
            for (const QByteArray &name : names)
                QVERIFY(writeRawFile(folder, name, content));
            QVERIFY(!mergeLocally(site, folder));
            git(folder, {QStringLiteral("push"), QStringLiteral("-q"), m_backend->repositoryPath(site),
                         QStringLiteral("HEAD:main")});
        };
        const QString mine = cloneOf(site);
        commitAndPush(mine, "line\n");
        const QString theirs = cloneOf(site);
        commitAndPush(theirs, "their line\n");
        for (const QByteArray &name : names)
            QVERIFY(writeRawFile(mine, name, "my line\n"));
        QVERIFY(mergeLocally(site, mine));

        QCOMPARE(describe(await(CollabEngine::resolveTaking(QStringLiteral("--theirs"), mine, config(), m_me))),
                 QStringLiteral("published "));
        for (const QByteArray &name : names) {
            QCOMPARE(HostileNames::readNative(QFile::encodeName(mine) + '/' + name),
                     std::optional<QByteArray>("their line\n"));
            QCOMPARE(publishedFile(site, name), QByteArray("their line\n"));
        }
        QCOMPARE(mergeParents(site), 2);
    }

    // ---- Update ----

    void updateBringsTeammatesWork()
    {
        const QString site = newSite();
        const QString folder = cloneOf(site);
        QVERIFY(await(m_backend->pushAsTeammate(site, {{QStringLiteral("new.html"), "new\n"}})));
        QCOMPARE(describe(await(CollabEngine::update(folder, config(), m_me))), QStringLiteral("updated "));
        QCOMPARE(m_log->commands(), startSteps() + stagingSteps() +
                                        QStringList{QStringLiteral("status --porcelain -z")} + teamMergeSteps(false));
        QCOMPARE(readFile(folder, QStringLiteral("new.html")), QByteArray("new\n"));

        // Local work is committed first, then merged with the teammate's.
        QVERIFY(await(m_backend->pushAsTeammate(site, {{QStringLiteral("other.html"), "o\n"}})));
        writeFile(folder, QStringLiteral("mine.html"), "m\n");
        m_log->clear();
        QCOMPARE(describe(await(CollabEngine::update(folder, config(), m_me))), QStringLiteral("updated "));
        QCOMPARE(commandsOf(QStringLiteral("commit")),
                 QStringList{QStringLiteral("commit --quiet -m Update mine.html")});
        QCOMPARE(git(folder, {QStringLiteral("rev-list"), QStringLiteral("--parents"), QStringLiteral("-n"),
                              QStringLiteral("1"), QStringLiteral("HEAD")})
                     .out.trimmed()
                     .split(u' ')
                     .size(),
                 3);
    }

    // A merge of the team's work that stopped, whose conflicted files git then could not list, says
    // that plainly, not with git's report of the merge.
    void unlistableConflictIsSaid_data()
    {
        QTest::addColumn<bool>("publish");
        QTest::newRow("update") << false;
        QTest::newRow("publish") << true;
    }
    void unlistableConflictIsSaid()
    {
        QFETCH(bool, publish);
        const QString site = newSite({{QStringLiteral("a.txt"), "line\n"}});
        const QString folder = cloneOf(site);
        QVERIFY(await(m_backend->pushAsTeammate(site, {{QStringLiteral("a.txt"), "theirs\n"}})));
        writeFile(folder, QStringLiteral("a.txt"), "mine\n");
        m_log->scriptCommand(QStringLiteral("ls-files"), "", "", 0,
                             "case \" $* \" in *\" -u \"*) echo 'fatal: index file corrupt' >&2; exit 128;; esac\n"
                             "exec /usr/bin/git \"$@\"");
        const CollabEngine::SyncOutcome outcome = publish ? await(CollabEngine::deploy(folder, config(), m_me))
                                                          : await(CollabEngine::update(folder, config(), m_me));
        m_log->passThrough();
        QCOMPARE(outcome.kind, CollabEngine::SyncOutcome::Kind::failed);
        QVERIFY2(outcome.message.startsWith(QStringLiteral("the merge of the team’s work stopped, and git could not "
                                                           "list the files it left in conflict: fatal: index file "
                                                           "corrupt")),
                 qPrintable(outcome.message));
        QVERIFY2(!outcome.message.contains(QStringLiteral("fix conflicts")), qPrintable(outcome.message));
    }

    void updateFailures()
    {
        const QString site = newSite({{QStringLiteral("a.txt"), "line\n"}});
        const QString folder = cloneOf(site);

        // An unreachable host: git's own text.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const PlatformConfig gone(QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()));
        closed.close();
        git(folder, {QStringLiteral("remote"), QStringLiteral("set-url"), QStringLiteral("orrinvale"),
                     CollabEngine::repositoryAddress(gone, site)});
        const CollabEngine::SyncOutcome unreachable = await(CollabEngine::update(folder, gone, m_me));
        QCOMPARE(unreachable.kind, CollabEngine::SyncOutcome::Kind::failed);
        QVERIFY2(unreachable.message.contains(QStringLiteral("127.0.0.1")), qPrintable(unreachable.message));
        git(folder, {QStringLiteral("remote"), QStringLiteral("set-url"), QStringLiteral("orrinvale"), address(site)});

        // A pull that conflicts.
        QVERIFY(await(m_backend->pushAsTeammate(site, {{QStringLiteral("a.txt"), "theirs\n"}})));
        writeFile(folder, QStringLiteral("a.txt"), "mine\n");
        m_log->clear();
        QCOMPARE(describe(await(CollabEngine::update(folder, config(), m_me))), QStringLiteral("conflicted "));
        QCOMPARE(m_log->commands().last(), QStringLiteral("ls-files -u -z"));

        // A failed merge that leaves a merge in progress with nothing conflicted is no conflict.
        const QString other = cloneOf(site);
        // Something new of the team's, or there is nothing to merge.
        QVERIFY(await(m_backend->pushAsTeammate(site, {{QStringLiteral("b.txt"), "new\n"}})));
        m_log->scriptCommand(QStringLiteral("merge"), "", "error: merge left behind\n", 1, "echo x > .git/MERGE_HEAD");
        QCOMPARE(describe(await(CollabEngine::update(other, config(), m_me))),
                 QStringLiteral("failed error: merge left behind — the folder was put back as it was"));
    }

    // A merge of the team's work that stops without a conflicted file (a hook refusing it, git's
    // index locked, a full disk) fails with git's text and is given up, even while the index stays
    // locked, the folder as before the merge; once the cause is gone the next deploy publishes
    // everyone's work.
    void mergeThatStopsWithoutConflictsFails_data()
    {
        QTest::addColumn<QString>("hook");
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<bool>("update"); // by an update, else by a deploy
        QTest::addColumn<QString>("said");
        const QByteArray refusing("#!/bin/sh\necho 'merges are refused here' >&2\nexit 1\n");
        // Locks git's index as soon as the fetch has moved the remote branch.
        const QByteArray locking("#!/bin/sh\n"
                                 "if [ \"$1\" = committed ] && grep -q ' refs/remotes/'; then : > .git/index.lock; "
                                 "else cat >/dev/null; fi\n");
        QTest::newRow("hook refuses, deploy") << "pre-merge-commit" << refusing << false << "merges are refused here";
        QTest::newRow("hook refuses, update") << "pre-merge-commit" << refusing << true << "merges are refused here";
        QTest::newRow("index locked, deploy") << "reference-transaction" << locking << false
                                              << "the merge: another git program may be working in the folder";
    }
    void mergeThatStopsWithoutConflictsFails()
    {
        QFETCH(QString, hook);
        QFETCH(QByteArray, script);
        QFETCH(bool, update);
        QFETCH(QString, said);
        const QString site = newSite();
        const QString folder = cloneOf(site);
        QVERIFY(await(m_backend->pushAsTeammate(site, {{QStringLiteral("team.html"), "team\n"}})));
        const QString published = await(m_backend->head(site));
        const QString head = headOf(folder);
        writeFile(folder, QStringLiteral("index.html"), "my page\n");
        const QString hookPath = folder + QStringLiteral("/.git/hooks/") + hook;
        TestFiles::writeFile(hookPath, script);

        const CollabEngine::SyncOutcome outcome =
            await(update ? CollabEngine::update(folder, config(), m_me) : CollabEngine::deploy(folder, config(), m_me));
        QCOMPARE(outcome.kind, CollabEngine::SyncOutcome::Kind::failed);
        QVERIFY2(outcome.message.contains(said), qPrintable(outcome.message));
        // What to do is said once.
        QVERIFY2(outcome.message.count(QRegularExpression(QStringLiteral("(deploy|try) again"))) <= 1,
                 qPrintable(outcome.message));
        QCOMPARE(readFile(folder, QStringLiteral("index.html")), QByteArray("my page\n"));
        QCOMPARE(await(m_backend->head(site)), published);
        // The user's commit made for the merge is undone with it. A lock on git's index that another
        // program holds stops all of putting back (no merge files removed while the index stays as
        // the merge left it) until it is gone, and says so.
        if (!outcome.message.contains(QStringLiteral("could not be put back"))) {
            QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/.git/MERGE_HEAD")));
            QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/team.html")));
            QCOMPARE(headOf(folder), head);
        } else {
            QVERIFY2(outcome.message.contains(QStringLiteral("another git program may be working in the folder")),
                     qPrintable(outcome.message));
        }

        QVERIFY(QFile::remove(hookPath));
        QFile::remove(folder + QStringLiteral("/.git/index.lock"));
        QCOMPARE(describe(await(CollabEngine::deploy(folder, config(), m_me))), QStringLiteral("published "));
        QCOMPARE(publishedFile(site, "index.html"), QByteArray("my page\n"));
        QCOMPARE(readFile(folder, QStringLiteral("team.html")), QByteArray("team\n"));
        QCOMPARE(mergeParents(site), 2);
    }

    // While a merge is in progress an update commits nothing, whether the files still hold their
    // markers or were edited clean: the merge is settled by publishing or keeping a side.
    void updateLeavesAMergeInProgressAlone()
    {
        const QString site = newSite({{QStringLiteral("a.txt"), "line\n"}});
        const QString folder = cloneOf(site);
        QVERIFY(await(m_backend->pushAsTeammate(site, {{QStringLiteral("a.txt"), "theirs\n"}})));
        writeFile(folder, QStringLiteral("a.txt"), "mine\n");
        QVERIFY(mergeLocally(site, folder));
        const QString head = headOf(folder);
        const QString published = await(m_backend->head(site));

        for (const QByteArray &content : {QByteArray(), QByteArray("mine\ntheirs\n")}) {
            if (!content.isNull())
                writeFile(folder, QStringLiteral("a.txt"), content);
            m_log->clear();
            QCOMPARE(describe(await(CollabEngine::update(folder, config(), m_me))), QStringLiteral("conflicted "));
            QCOMPARE(m_log->commands(), QStringList());
            QCOMPARE(headOf(folder), head);
            QVERIFY(QFileInfo::exists(QDir(folder).filePath(QStringLiteral(".git/MERGE_HEAD"))));
        }
        QCOMPARE(await(m_backend->head(site)), published);
    }

    // ---- Commits ----

    void commitAllWithNothingToCommit()
    {
        const QString folder = sharedClone();
        QCOMPARE(await(CollabEngine::commitAll(folder, m_me)), std::optional<QString>());
        QCOMPARE(m_log->commands(),
                 startSteps() + stagingSteps() + QStringList{QStringLiteral("status --porcelain -z")});
    }

    void deployConcludesAHandResolvedMerge()
    {
        const QString site = newSite({{QStringLiteral("a.txt"), "line\n"}});
        const QString folder = cloneOf(site);
        QVERIFY(await(m_backend->pushAsTeammate(site, {{QStringLiteral("a.txt"), "theirs\n"}})));
        writeFile(folder, QStringLiteral("a.txt"), "mine\n");
        QCOMPARE(describe(await(CollabEngine::deploy(folder, config(), m_me))), QStringLiteral("conflicted "));
        writeFile(folder, QStringLiteral("a.txt"), "mine\ntheirs\n");
        m_log->clear();
        QCOMPARE(describe(await(CollabEngine::deploy(folder, config(), m_me))), QStringLiteral("published "));
        const QStringList concluding = startSteps() + QStringList{QStringLiteral("ls-files -u -z")} +
                                       carriedThroughCheck() + stagingSteps() + QStringList{newPathsListing()} +
                                       mergeMarkerCheck() + QStringList{QStringLiteral("commit --quiet --no-edit")};
        QCOMPARE(m_log->commands().mid(0, concluding.size()), concluding);
        QCOMPARE(await(m_backend->gitInRepository(site, {QStringLiteral("show"), QStringLiteral("main:a.txt")})),
                 QByteArray("mine\ntheirs\n"));
        QCOMPARE(mergeParents(site), 2);
    }

    // Names that git prints raw when the user's configuration says not to quote them (or that it
    // quotes) are committed and published as themselves.
    void deployPublishesEveryName_data()
    {
        QTest::addColumn<bool>("quotePath");
        QTest::newRow("printed raw") << false;
        QTest::newRow("quoted") << true;
    }
    void deployPublishesEveryName()
    {
        QFETCH(bool, quotePath);
        const QList<QByteArray> names{QByteArray("p\xff.html"), QByteArray("a\nb.html"),
                                      QByteArray("caf\xc3\xa9.html")};
        const QString site = newSite();
        const QString folder = cloneOf(site);
        QCOMPARE(git(folder, {QStringLiteral("config"), QStringLiteral("core.quotePath"),
                              quotePath ? QStringLiteral("true") : QStringLiteral("false")})
                     .code,
                 0);
        for (const QByteArray &name : names)
            QVERIFY(writeRawFile(folder, name, "page " + name + '\n'));
        QCOMPARE(describe(await(CollabEngine::deploy(folder, config(), m_me))), QStringLiteral("published "));
        QCOMPARE(commandsOf(QStringLiteral("commit")).size(), 1);
        for (const QByteArray &name : names)
            QCOMPARE(publishedFile(site, name), "page " + name + '\n');
        QCOMPARE(git(folder, {QStringLiteral("status"), QStringLiteral("--porcelain")}).out, QString());
    }

    // Publishing leaves out what a deploy leaves out as private or bulky, in a folder linked before
    // the engine kept such files out as in one linked now; git's own files and the instructions
    // for agents are the team's source and go with it.
    void publishLeavesOutPrivateAndBulkyFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("arrives");
        QTest::newRow(".env") << ".env" << false;
        QTest::newRow("hidden folder") << ".secret/x" << false;
        QTest::newRow("hidden file deeper down") << "a/.npmrc" << false;
        QTest::newRow("package folder deeper down") << "a/node_modules/b.js" << false;
        QTest::newRow("package folder at the top") << "node_modules/lib/index.js" << false;
        QTest::newRow("a file named node_modules") << "node_modules" << true;
        QTest::newRow(".gitignore") << ".gitignore" << true;
        QTest::newRow(".gitattributes deeper down") << "a/.gitattributes" << true;
        QTest::newRow("index.html") << "index.html" << true;
        QTest::newRow("a name holding node_modules") << "lib/node_modules.txt" << true;
        QTest::newRow("instructions for agents") << "CLAUDE.md" << true;
        QTest::newRow("skills for agents") << "skills/deploy.md" << true;
    }
    void publishLeavesOutPrivateAndBulkyFiles()
    {
        QFETCH(QString, name);
        QFETCH(bool, arrives);
        for (const bool linkedNow : {false, true}) {
            const QString site = newSite();
            QString folder;
            if (linkedNow) {
                folder = newFolder();
                QCOMPARE(await(CollabEngine::link(site, folder, config())), std::optional<QString>());
            } else {
                folder = cloneOf(site);
            }
            writeFile(folder, name, "content\n");
            writeFile(folder, QStringLiteral("page.html"), "page\n");
            QCOMPARE(describe(await(CollabEngine::deploy(folder, config(), m_me))), QStringLiteral("published "));
            QCOMPARE(publishedFile(site, "page.html"), QByteArray("page\n"));
            QCOMPARE(publishedFile(site, name.toUtf8()), arrives ? QByteArray("content\n") : QByteArray());
            // Nothing left behind shows as a change either.
            QCOMPARE(git(folder, {QStringLiteral("status"), QStringLiteral("--porcelain")}).out, QString());
        }
    }

    // A hidden file a teammate already committed stays part of the site, edits included; the user's
    // own lines in the exclude list stay as they were.
    void committedPrivateFilesStayTracked()
    {
        const QString site = newSite({{QStringLiteral("index.html"), "page\n"}, {QStringLiteral(".htaccess"), "a\n"}});
        const QString folder = cloneOf(site);
        writeFile(folder, QStringLiteral(".git/info/exclude"), "*.log\n");
        writeFile(folder, QStringLiteral(".htaccess"), "b\n");
        writeFile(folder, QStringLiteral("debug.log"), "log\n");
        QCOMPARE(describe(await(CollabEngine::deploy(folder, config(), m_me))), QStringLiteral("published "));
        QCOMPARE(publishedFile(site, ".htaccess"), QByteArray("b\n"));
        QCOMPARE(publishedFile(site, "debug.log"), QByteArray());
        QVERIFY(readFile(folder, QStringLiteral(".git/info/exclude")).startsWith("*.log\n"));
        // Written once, however often the folder is published.
        const QByteArray exclude = readFile(folder, QStringLiteral(".git/info/exclude"));
        writeFile(folder, QStringLiteral("index.html"), "page 2\n");
        QCOMPARE(describe(await(CollabEngine::deploy(folder, config(), m_me))), QStringLiteral("published "));
        QCOMPARE(readFile(folder, QStringLiteral(".git/info/exclude")), exclude);
    }

    // No ignore file can make publishing carry what a deploy leaves out: not one committed before,
    // one a teammate's work brings in, one that comes with a conflict settled by keeping one's own
    // side, nor the user's own lines after the engine's in the exclude list.
    void privateFilesStayOutWhateverIgnoreFilesSay_data()
    {
        QTest::addColumn<QString>("ignoreFile");
        QTest::addColumn<QByteArray>("rules");
        QTest::addColumn<QString>("arrival"); // committed, pulled, kept or local
        QTest::newRow("!.env") << ".gitignore" << QByteArray("!.env\n") << "committed";
        QTest::newRow("!.*") << ".gitignore" << QByteArray("!.*\n") << "committed";
        QTest::newRow("!node_modules/") << ".gitignore" << QByteArray("!node_modules/\n") << "committed";
        QTest::newRow("!**/.aws/") << ".gitignore" << QByteArray("!**/.aws/\n") << "committed";
        QTest::newRow("nested .gitignore") << "pages/.gitignore" << QByteArray("!.*\n") << "committed";
        QTest::newRow("brought in by a teammate's work")
            << ".gitignore" << QByteArray("!.*\n!node_modules/\n") << "pulled";
        QTest::newRow("brought in by a conflict kept as mine")
            << ".gitignore" << QByteArray("!.*\n!node_modules/\n") << "kept";
        QTest::newRow("the user's own exclude lines")
            << ".git/info/exclude" << QByteArray("!.*\n!node_modules/\n") << "local";
        // Taking a private file back out of the index fails once; the next publish does not find it
        // staged.
        QTest::newRow("left staged by a step that failed")
            << ".gitignore" << QByteArray("!.*\n!node_modules/\n") << "failed step";
        QTest::newRow("force-added by hand") << ".gitignore" << QByteArray("!.*\n!node_modules/\n") << "force-added";
    }
    void privateFilesStayOutWhateverIgnoreFilesSay()
    {
        QFETCH(QString, ignoreFile);
        QFETCH(QByteArray, rules);
        QFETCH(QString, arrival);
        Files start{{QStringLiteral("index.html"), "page\n"}};
        if (arrival == QStringLiteral("committed") || arrival == QStringLiteral("failed step") ||
            arrival == QStringLiteral("force-added"))
            start.insert(ignoreFile, rules);
        const QString site = newSite(start);
        const QString folder = cloneOf(site);
        const QStringList secrets{QStringLiteral(".env"), QStringLiteral(".aws/credentials"),
                                  QStringLiteral("node_modules/lib/index.js"), QStringLiteral("pages/.npmrc")};
        for (const QString &secret : secrets)
            writeFile(folder, secret, "SECRET=" + secret.toUtf8() + '\n');
        writeFile(folder, QStringLiteral("index.html"), "my page\n");

        if (arrival == QStringLiteral("failed step")) {
            m_log->scriptCommand(QStringLiteral("update-index"), {}, "fatal: Unable to write new index file\n", 128);
            const CollabEngine::SyncOutcome outcome = await(CollabEngine::deploy(folder, config(), m_me));
            QCOMPARE(outcome.kind, CollabEngine::SyncOutcome::Kind::failed);
            m_log->passThrough();
        } else if (arrival == QStringLiteral("force-added")) {
            QCOMPARE(
                git(folder, QStringList{QStringLiteral("add"), QStringLiteral("-f"), QStringLiteral("--")} + secrets)
                    .code,
                0);
        }
        if (arrival == QStringLiteral("kept")) {
            QVERIFY(
                await(m_backend->pushAsTeammate(site, {{ignoreFile, rules}, {QStringLiteral("index.html"), "x\n"}})));
            QCOMPARE(describe(await(CollabEngine::deploy(folder, config(), m_me))), QStringLiteral("conflicted "));
            QCOMPARE(describe(await(CollabEngine::resolveTaking(QStringLiteral("--ours"), folder, config(), m_me))),
                     QStringLiteral("published "));
        } else if (arrival == QStringLiteral("pulled") || arrival == QStringLiteral("local")) {
            // Published once before the rules take effect, then again after.
            if (arrival == QStringLiteral("pulled"))
                QVERIFY(await(m_backend->pushAsTeammate(site, {{ignoreFile, rules}})));
            QCOMPARE(describe(await(CollabEngine::deploy(folder, config(), m_me))), QStringLiteral("published "));
            if (arrival == QStringLiteral("local")) {
                QFile exclude(folder + u'/' + ignoreFile);
                QVERIFY(exclude.open(QIODevice::Append));
                exclude.write(rules);
            }
            writeFile(folder, QStringLiteral("index.html"), "my page, again\n");
        }
        if (arrival != QStringLiteral("kept"))
            QCOMPARE(describe(await(CollabEngine::deploy(folder, config(), m_me))), QStringLiteral("published "));

        QStringList expected{QStringLiteral("index.html")};
        if (!ignoreFile.startsWith(QStringLiteral(".git/")))
            expected << ignoreFile;
        expected.sort();
        QCOMPARE(publishedTree(site), expected);
        QCOMPARE(await(m_backend->head(site)), headOf(folder));
        for (const QString &secret : secrets)
            QCOMPARE(readFile(folder, secret), "SECRET=" + secret.toUtf8() + '\n');
    }

    // A teammate's commit that would write where the folder holds a file of the user's that git does
    // not track (left out as private or bulky, or by the user's own rule) stops publishing and
    // updating before anything changes, naming the files. Once they are moved aside, a deploy
    // brings the teammate's in.
    // A file renamed on this side that the team changed takes the team's change under its new name:
    // that name is looked for, and put back with the rest when the merge fails after writing it. Where
    // every file the team changed is still in place here, no rename is looked for.
    void renamesHereOfFilesTheTeamChanged_data()
    {
        QTest::addColumn<bool>("renamed");
        QTest::newRow("renamed here") << true;
        QTest::newRow("left in place") << false;
    }
    void renamesHereOfFilesTheTeamChanged()
    {
        QFETCH(bool, renamed);
        const QByteArray lines("one\ntwo\nthree\nfour\nfive\nsix\n");
        const QString site = newSite({{QStringLiteral("a.html"), lines}, {QStringLiteral("index.html"), "i\n"}});
        const QString folder = cloneOf(site);
        if (renamed)
            QVERIFY(QFile::rename(folder + QStringLiteral("/a.html"), folder + QStringLiteral("/b.html")));
        else
            writeFile(folder, QStringLiteral("index.html"), "mine\n");
        QVERIFY(
            await(m_backend->pushAsTeammate(site, {{QStringLiteral("a.html"), QByteArray(lines).replace("two", "TWO")},
                                                   {QStringLiteral("new.html"), "new\n"}})));
        const QString published = await(m_backend->head(site));
        // The merge writes, then fails.
        m_log->scriptCommand(QStringLiteral("merge"), "", "error: merge stopped on purpose\n", 1,
                             "/usr/bin/git \"$@\" >/dev/null 2>&1; exit 1");
        const CollabEngine::SyncOutcome outcome = await(CollabEngine::deploy(folder, config(), m_me));
        QCOMPARE(outcome.kind, CollabEngine::SyncOutcome::Kind::failed);
        QVERIFY2(outcome.message.contains(QStringLiteral("the folder was put back as it was")),
                 qPrintable(outcome.message));
        const QStringList looked = m_log->commands().filter(QStringLiteral("diff --name-status"));
        QCOMPARE(looked.size(), renamed ? 1 : 0);
        QCOMPARE(await(m_backend->head(site)), published);
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/new.html")));
        if (renamed) {
            QCOMPARE(readFile(folder, QStringLiteral("b.html")), lines);
            QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/a.html")));
        } else {
            QCOMPARE(readFile(folder, QStringLiteral("a.html")), lines);
        }

        m_log->passThrough();
        QCOMPARE(describe(await(CollabEngine::deploy(folder, config(), m_me))), QStringLiteral("published "));
        QCOMPARE(readFile(folder, renamed ? QStringLiteral("b.html") : QStringLiteral("a.html")),
                 QByteArray(lines).replace("two", "TWO"));
    }

    void teammatesWorkNeverOverwritesUntrackedFiles_data()
    {
        QTest::addColumn<QStringList>("paths");   // the user's untracked files
        QTest::addColumn<QByteArray>("ownRules"); // the user's own lines in the exclude list
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("theirs"); // what the teammate writes; the same paths when empty
        QTest::addColumn<QString>("repository"); // a folder of the user's that is a repository of its own
        QTest::addColumn<QStringList>("aside");  // what the user moves aside; the same paths when empty
        QTest::newRow(".env") << QStringList{QStringLiteral(".env")} << QByteArray()
                              << "a teammate’s work would overwrite “.env”, which is only in this folder — move it "
                                 "aside, then deploy again"
                              << QStringList() << QString() << QStringList();
        QTest::newRow("package file") << QStringList{QStringLiteral("node_modules/x.js")} << QByteArray()
                                      << "a teammate’s work would overwrite “node_modules/x.js”, which is only in "
                                         "this folder — move it aside, then deploy again"
                                      << QStringList() << QString() << QStringList();
        QTest::newRow("left out by the user's own rule")
            << QStringList{QStringLiteral("drafts/plan.txt")} << QByteArray("drafts/\n")
            << "a teammate’s work would overwrite “drafts/plan.txt”, which is only in this folder — move it aside, "
               "then deploy again"
            << QStringList() << QString() << QStringList();
        QTest::newRow("many")
            << QStringList{QStringLiteral(".env"), QStringLiteral("node_modules/a.js"),
                           QStringLiteral("node_modules/b.js"), QStringLiteral("node_modules/c.js"),
                           QStringLiteral("node_modules/d.js")}
            << QByteArray()
            << "a teammate’s work would overwrite “.env”, “node_modules/a.js”, “node_modules/b.js”, and 2 more, "
               "which are only in this folder — move them aside, then deploy again"
            << QStringList() << QString() << QStringList();
        QTest::newRow("untracked file where the team needs a folder")
            << QStringList{QStringLiteral(".cache")} << QByteArray()
            << "a teammate’s work would overwrite “.cache”, which is only in this folder — move it aside, then "
               "deploy again"
            << QStringList{QStringLiteral(".cache/data.json")} << QString() << QStringList();
        QTest::newRow("folder of untracked files where the team writes a file")
            << QStringList{QStringLiteral("node_modules/deep/x.js")} << QByteArray()
            << "a teammate’s work would overwrite “node_modules”, which is only in this folder — move it aside, "
               "then deploy again"
            << QStringList{QStringLiteral("node_modules")} << QString() << QStringList{QStringLiteral("node_modules")};
        QTest::newRow("nested repository on the way")
            << QStringList{QStringLiteral("vendor/lib/own.js")} << QByteArray("vendor/\n")
            << "a teammate’s work would overwrite “vendor/lib”, which is only in this folder — move it aside, then "
               "deploy again"
            << QStringList{QStringLiteral("vendor/lib/x.js")} << QStringLiteral("vendor/lib")
            << QStringList{QStringLiteral("vendor/lib")};
        // Where the team writes into folders the user has, beside untracked files that are not in
        // the way, nothing stops the merge.
        QTest::newRow("beside, not in the way")
            << QStringList{QStringLiteral("node_modules/mine.js"), QStringLiteral("drafts/plan.txt")}
            << QByteArray("drafts/\n") << QString()
            << QStringList{QStringLiteral("node_modules/theirs.js"), QStringLiteral("drafts/team.txt")} << QString()
            << QStringList();
    }
    void teammatesWorkNeverOverwritesUntrackedFiles()
    {
        QFETCH(QStringList, paths);
        QFETCH(QByteArray, ownRules);
        QFETCH(QString, message);
        QFETCH(QStringList, theirs);
        QFETCH(QString, repository);
        QFETCH(QStringList, aside);
        if (theirs.isEmpty())
            theirs = paths;
        if (aside.isEmpty())
            aside = paths;
        const QString site = newSite();
        const QString folder = cloneOf(site);
        if (!ownRules.isEmpty()) {
            QFile exclude(folder + QStringLiteral("/.git/info/exclude"));
            QVERIFY(exclude.open(QIODevice::Append));
            exclude.write(ownRules);
        }
        if (!repository.isEmpty())
            QCOMPARE(git(QString(), {QStringLiteral("init"), QStringLiteral("-q"), folder + u'/' + repository}).code,
                     0);
        Files teamFiles;
        for (const QString &path : paths)
            writeFile(folder, path, "mine: " + path.toUtf8() + '\n');
        for (const QString &path : theirs)
            teamFiles.insert(path, "theirs: " + path.toUtf8() + '\n');
        writeFile(folder, QStringLiteral("index.html"), "my page\n");
        QVERIFY(await(m_backend->pushAsTeammate(site, teamFiles)));
        const QString published = await(m_backend->head(site));

        if (!message.isEmpty()) {
            const QString putBack = QStringLiteral(" — the folder was put back as it was");
            QCOMPARE(describe(await(CollabEngine::deploy(folder, config(), m_me))),
                     QStringLiteral("failed ") + message + putBack);
            QCOMPARE(describe(await(CollabEngine::update(folder, config(), m_me))),
                     QStringLiteral("failed ") + message + putBack);
            for (const QString &path : paths)
                QCOMPARE(readFile(folder, path), "mine: " + path.toUtf8() + '\n');
            QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/.git/MERGE_HEAD")));
            QCOMPARE(commandsOf(QStringLiteral("merge")), QStringList());
            QCOMPARE(await(m_backend->head(site)), published);

            const QString moved = QDir(m_work.path()).filePath(QStringLiteral("aside-%1").arg(++m_counter));
            QVERIFY(QDir().mkpath(moved));
            for (const QString &path : aside)
                QVERIFY(QDir().rename(folder + u'/' + path, moved + u'/' + QString(path).replace(u'/', u'-')));
        }
        QCOMPARE(describe(await(CollabEngine::deploy(folder, config(), m_me))), QStringLiteral("published "));
        for (const QString &path : theirs)
            QCOMPARE(readFile(folder, path), "theirs: " + path.toUtf8() + '\n');
        QCOMPARE(publishedFile(site, "index.html"), QByteArray("my page\n"));
        if (message.isEmpty()) {
            for (const QString &path : paths)
                QCOMPARE(readFile(folder, path), "mine: " + path.toUtf8() + '\n');
        }
        // Only the paths the team writes were looked at, never a listing of every untracked file.
        for (const QString &command : m_log->commands())
            QVERIFY2(command != QStringLiteral("ls-files --others -z"), qPrintable(command));
    }

    // A sub-folder that is a repository of its own is refused before anything is staged, by name;
    // once it is no repository any more its files are committed. An ignored one is no concern.
    void embeddedRepositories_data()
    {
        QTest::addColumn<QStringList>("repositories");
        QTest::addColumn<bool>("gitFile");   // the repository's .git is a file pointing elsewhere
        QTest::addColumn<bool>("committed"); // the user's own "git add" and commit made it a bare link
        QTest::addColumn<QString>("message");
        // Then emptied, as a checkout of a teammate's link to a commit leaves its folder: no
        // repository there any more, so nothing to refuse.
        QTest::addColumn<bool>("emptied");
        QTest::newRow("top level") << QStringList{QStringLiteral("lib")} << false << false
                                   << "the folder “lib” is a git repository of its own, so its files cannot be "
                                      "published — move it out, or remove its .git"
                                   << false;
        QTest::newRow("deeper, .git file") << QStringList{QStringLiteral("themes/dark")} << true << false
                                           << "the folder “themes/dark” is a git repository of its own, so its "
                                              "files cannot be published — move it out, or remove its .git"
                                           << false;
        QTest::newRow("two") << QStringList{QStringLiteral("a"), QStringLiteral("b")} << false << false
                             << "the folders “a” and “b” are git repositories of their own, so their files "
                                "cannot be published — move them out, or remove their .git"
                             << false;
        QTest::newRow("ignored") << QStringList{QStringLiteral("cache/repo")} << false << false << QString() << false;
        QTest::newRow("committed by the user") << QStringList{QStringLiteral("lib")} << false << true
                                               << "the folder “lib” is a git repository of its own, so its files "
                                                  "cannot be published — move it out, or remove its .git"
                                               << false;
        QTest::newRow("teammate's link, empty folder")
            << QStringList{QStringLiteral("vendor")} << false << true << QString() << true;
    }

    void embeddedRepositories()
    {
        QFETCH(QStringList, repositories);
        QFETCH(bool, gitFile);
        QFETCH(bool, committed);
        QFETCH(QString, message);
        QFETCH(bool, emptied);
        const QString site = newSite();
        const QString folder = cloneOf(site);
        writeFile(folder, QStringLiteral(".gitignore"), "cache/\n");
        writeFile(folder, QStringLiteral("page.html"), "page\n");
        for (const QString &repository : repositories) {
            const QString path = folder + u'/' + repository;
            QStringList init{QStringLiteral("init"), QStringLiteral("-q")};
            if (gitFile)
                init << QStringLiteral("--separate-git-dir")
                     << QDir(m_work.path()).filePath(QStringLiteral("sep-%1").arg(++m_counter));
            QCOMPARE(git(QString(), init << path).code, 0);
            writeFile(path, QStringLiteral("inner.html"), "inner\n");
            QCOMPARE(git(path, {QStringLiteral("add"), QStringLiteral("-A")}).code, 0);
            QCOMPARE(git(path, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"),
                                QStringLiteral("inner")})
                         .code,
                     0);
            if (committed) {
                QCOMPARE(git(folder, {QStringLiteral("add"), repository}).code, 0);
                QCOMPARE(git(folder, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"),
                                      QStringLiteral("add ") + repository})
                             .code,
                         0);
            }
            if (emptied) {
                QVERIFY(QDir(path).removeRecursively());
                QVERIFY(QDir().mkpath(path));
            }
        }
        const QString head = headOf(folder);
        const QString published = await(m_backend->head(site));

        // What a commit of the folder holds (committing is all that differs from a deploy here).
        const auto committedFiles = [&] {
            return git(folder, {QStringLiteral("ls-tree"), QStringLiteral("-r"), QStringLiteral("--name-only"),
                                QStringLiteral("HEAD")})
                .out.split(u'\n', Qt::SkipEmptyParts);
        };
        if (message.isEmpty()) {
            QCOMPARE(await(CollabEngine::commitAll(folder, m_me)), std::optional<QString>());
            QStringList expected{QStringLiteral(".gitignore"), QStringLiteral("index.html"),
                                 QStringLiteral("page.html")};
            if (committed)
                expected += repositories;
            expected.sort();
            QCOMPARE(committedFiles(), expected);
            return;
        }
        QCOMPARE(describe(await(CollabEngine::deploy(folder, config(), m_me))), QStringLiteral("failed ") + message);
        QCOMPARE(describe(await(CollabEngine::update(folder, config(), m_me))), QStringLiteral("failed ") + message);
        QCOMPARE(commandsOf(QStringLiteral("add")), QStringList());
        QCOMPARE(headOf(folder), head);
        QCOMPARE(await(m_backend->head(site)), published);
        QCOMPARE(git(folder, {QStringLiteral("ls-files"), QStringLiteral("--cached")}).out,
                 QStringLiteral("index.html\n") + (committed ? repositories.join(u'\n') + u'\n' : QString()));

        for (const QString &repository : repositories) {
            const QString dotGit = folder + u'/' + repository + QStringLiteral("/.git");
            QVERIFY(gitFile ? QFile::remove(dotGit) : QDir(dotGit).removeRecursively());
            // Without its .git the link stays in the index until it is taken out, as git's hint says.
            if (committed)
                QCOMPARE(
                    git(folder, {QStringLiteral("rm"), QStringLiteral("-q"), QStringLiteral("--cached"), repository})
                        .code,
                    0);
        }
        QCOMPARE(await(CollabEngine::commitAll(folder, m_me)), std::optional<QString>());
        for (const QString &repository : repositories)
            QVERIFY(committedFiles().contains(repository + QStringLiteral("/inner.html")));
    }

    // A hand resolution that deleted only the start and end markers leaves both versions and the
    // divider: still unresolved, so a deploy publishes nothing. A clean resolution reads as resolved;
    // a Markdown heading underlined with exactly seven "=" does not, as the divider cannot be told
    // from it.
    void dividerLeftByHandStaysUnresolved()
    {
        const QString site = newSite({{QStringLiteral("README.md"), "Title\n=====\n\nline\n"}});
        const QString folder = cloneOf(site);
        QVERIFY(await(m_backend->pushAsTeammate(site, {{QStringLiteral("README.md"), "Title\n=====\n\ntheirs\n"}})));
        const QString published = await(m_backend->head(site));
        writeFile(folder, QStringLiteral("README.md"), "Title\n=====\n\nmine\n");
        QVERIFY(mergeLocally(site, folder));
        const SiteInfo info = siteInfo(site, std::nullopt);
        const OptionalState conflicted(CollabState::conflict({QStringLiteral("README.md")}));
        QCOMPARE(await(CollabEngine::siteState(info, folder, config())), conflicted);

        writeFile(folder, QStringLiteral("README.md"), "Title\n=====\n\nmine\n=======\ntheirs\n");
        QCOMPARE(await(CollabEngine::siteState(info, folder, config())), conflicted);
        QCOMPARE(describe(await(CollabEngine::deploy(folder, config(), m_me))), QStringLiteral("conflicted "));
        QCOMPARE(await(m_backend->head(site)), published);

        writeFile(folder, QStringLiteral("README.md"), "Title\n=======\n\nmine and theirs\n");
        QCOMPARE(await(CollabEngine::siteState(info, folder, config())), conflicted);

        writeFile(folder, QStringLiteral("README.md"), "Title\n=====\n\nmine and theirs\n");
        QCOMPARE(await(CollabEngine::siteState(info, folder, config())), OptionalState(CollabState::resolved()));
        QCOMPARE(describe(await(CollabEngine::deploy(folder, config(), m_me))), QStringLiteral("published "));
        QCOMPARE(publishedFile(site, "README.md"), QByteArray("Title\n=====\n\nmine and theirs\n"));
    }

    // The listing is what "status --porcelain -z" prints: entries ended by NUL, a rename's or a
    // copy's old path in a field of its own after the entry, names never quoted.
    void commitMessages_data()
    {
        QTest::addColumn<QByteArray>("listing");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << QByteArray() << "Update site";
        QTest::newRow("one entry") << raw("A  about/team.html\0") << "Update about/team.html";
        QTest::newRow("three entries") << raw("M  index.html\0A  a.css\0D  b.js\0") << "Update index.html (+2 more)";
        QTest::newRow("rename first") << raw("R  new.html\0old.html\0M  x\0") << "Update new.html (+1 more)";
        QTest::newRow("rename counted once") << raw("M  a\0R  new\0old\0D  b\0") << "Update a (+2 more)";
        QTest::newRow("copy") << raw("C  copy.html\0orig.html\0") << "Update copy.html";
        QTest::newRow("non-ASCII name as it is") << raw("A  caf\xc3\xa9.html\0") << "Update café.html";
        QTest::newRow("name that is not UTF-8") << raw("A  p\xff.html\0M  b\0") << "Update p\uFFFD.html (+1 more)";
        // A name stays on the message's line: it can never add a trailer or another line.
        QTest::newRow("line feed in a name") << raw("A  a\nb.html\0M  c\0") << "Update a\\nb.html (+1 more)";
        QTest::newRow("a trailer in a name") << raw("A  x\n\nCo-authored-by: Eve <eve@example.com>\0")
                                             << "Update x\\n\\nCo-authored-by: Eve <eve@example.com>";
        QTest::newRow("other control characters")
            << raw("A  a\x1b[31m\x7f.html\0") << "Update a\\u001b[31m\\u007f.html";
        QTest::newRow("short entry gives an empty path") << raw("M \0") << "Update ";
        QTest::newRow("blank first column") << raw(" M sub\0M  a\0") << "Update sub (+1 more)";
        QTest::newRow("empty fields dropped") << raw("\0\0M  a\0\0") << "Update a";
        QTest::newRow("percent signs stay") << raw("M  %2.html\0M  b\0") << "Update %2.html (+1 more)";
        QTest::newRow("CR kept, tabs trimmed") << raw("M  \ta.html\t\r\0") << "Update a.html\\t\\r";
    }
    void commitMessages()
    {
        QFETCH(QByteArray, listing);
        QFETCH(QString, message);
        QCOMPARE(CollabEngine::commitMessage(listing), message);
    }
};

QTEST_GUILESS_MAIN(TestCollabEngine)
#include "tst_collabengine.moc"
