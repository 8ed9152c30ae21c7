// Times the publish of a linked folder by the engine beside plain git doing the same work (add -A,
// commit, fetch, merge, push), each side in its own copy of the same starting folder and its own copy
// of the site's repository, served over HTTP by the stand-in host in a process of its own. Both sides
// start git the same way (Git::run). Per case it prints the best of the rounds for each side, the
// order alternating, the longest time the event loop's thread was kept from its loop, and the peak
// memory of this process during the engine's publish; each side's content is checked equal at the
// end of every round. Run by hand:
//   publish_bench [--small] [--case=N] [rounds=3]
#include "CollabEngine.h"
#include "FakePlatformHost.h"
#include "Git.h"
#include "GitHttpBackend.h"
#include "MemoryUse.h"
#include "PeakMemory.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

const QString token = QStringLiteral("bench-token");

// Lets the peak resident set start again from the current size, so setting up is not counted.
void resetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// A program for setting up, never timed; false after saying why when it fails.
bool runTool(const QString &program, const QStringList &arguments, const QString &folder = {},
             QByteArray *output = nullptr)
{
    QProcess process;
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!output)
        process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s %s failed in %s\n", qPrintable(program), qPrintable(arguments.join(u' ')),
                     qPrintable(folder));
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput().trimmed();
    return true;
}

bool git(const QString &folder, const QStringList &arguments, QByteArray *output = nullptr)
{
    return runTool(QStringLiteral("/usr/bin/git"),
                   QStringList{QStringLiteral("-c"), QStringLiteral("user.name=Teammate"), QStringLiteral("-c"),
                               QStringLiteral("user.email=teammate@team.example")} +
                       arguments,
                   folder, output);
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QString pagePath(int i)
{
    return QStringLiteral("section-%1/page-%2.html").arg(i % 40).arg(i);
}

QByteArray page(int i, const char *who)
{
    return QByteArrayLiteral("<article><p>Lorem ipsum dolor sit amet, consectetur adipiscing elit.</p></article>\n")
               .repeated(8) +
           QByteArray("<footer>") + who + ' ' + QByteArray::number(i) + "</footer>\n";
}

bool writePages(const QString &root, const QList<int> &pages, const char *who,
                const std::function<QString(int)> &pathOf = pagePath)
{
    for (const int i : pages) {
        const QString path = root + u'/' + pathOf(i);
        if (!QDir().mkpath(QFileInfo(path).path()) || !writeFile(path, page(i, who)))
            return false;
    }
    return true;
}

QList<int> range(int from, int count)
{
    QList<int> numbers;
    for (int i = from; i < from + count; ++i)
        numbers << i;
    return numbers;
}

// A package folder as an installer leaves it: many packages, each a few folders of small files.
bool makePackages(const QString &root, int files)
{
    const QByteArray source = QByteArrayLiteral("module.exports = function () { return 42; };\n").repeated(4);
    for (int i = 0; i < files; ++i) {
        const QString folder = root + QStringLiteral("/node_modules/pkg-%1/lib/part-%2").arg(i / 100).arg(i % 100 / 25);
        if (i % 25 == 0 && !QDir().mkpath(folder))
            return false;
        if (!writeFile(folder + QStringLiteral("/file-%1.js").arg(i), source))
            return false;
    }
    return true;
}

// The longest time the event loop's thread went without running a 2 ms timer, while it runs.
class Watchdog
{
public:
    Watchdog()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(2);
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this] { m_longest = std::max(m_longest, m_sinceTick.restart()); });
    }
    void start()
    {
        m_longest = 0;
        m_sinceTick.start();
        m_timer.start();
    }
    qint64 stop()
    {
        m_longest = std::max(m_longest, m_sinceTick.elapsed());
        m_timer.stop();
        return m_longest;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    qint64 m_longest = 0;
};

// The stand-in host in a process of its own, so serving git costs this process nothing.
int serve()
{
    FakePlatformHost host;
    host.setToken(token);
    GitHttpBackend backend;
    if (!backend.isValid() || !host.listen())
        return 1;
    backend.attachTo(host);
    std::printf("%s\n%s\n", qPrintable(host.origin()), qPrintable(backend.root()));
    std::fflush(stdout);
    // Ends with the benchmark: its end of the pipe closes.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&input] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    return QCoreApplication::exec();
}

struct Host
{
    QProcess process;
    QString origin;
    QString root; // the folder of its sites' repositories, one folder per site

    bool start()
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve")});
        if (!process.waitForStarted(-1))
            return false;
        // Its first two lines: the origin and the folder of the repositories.
        QByteArray said;
        while (said.count('\n') < 2) {
            if (!process.waitForReadyRead(-1))
                return false;
            said += process.readAllStandardOutput();
        }
        const QList<QByteArray> lines = said.split('\n');
        origin = QString::fromUtf8(lines.at(0).trimmed());
        root = QString::fromUtf8(lines.at(1).trimmed());
        return !origin.isEmpty() && QFileInfo(root).isDir();
    }
    void stop()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(10000))
            process.kill();
        process.waitForFinished(-1);
    }
};

struct Sizes
{
    int pages;
    int pushed;
    int packages;
    int newFiles;
};

enum class Kind { firstPublish, tenEdits, teamPush, teamPushBesidePackages, largePush, largeChange };

struct Case
{
    Kind kind;
    QString title;
};

// The starting point of one case: the site's repository and the linked folder, copied for each side.
struct Start
{
    QString site;   // bare repository
    QString folder; // the linked folder, with the user's edits, the teammate's push not in it yet
};

QString newPagePath(int i)
{
    return QStringLiteral("team/more-%1/new-%2.html").arg(i % 200).arg(i);
}

// The ten pages the user edits before a publish.
QList<int> editedByUser(int pages)
{
    QList<int> edited;
    for (int k = 0; k < 10; ++k)
        edited << pages - 1 - k * 3;
    return edited;
}

// The user's work before a publish: ten pages the teammate did not touch, and one new page.
bool editAsUser(const QString &folder, int pages)
{
    for (const int i : editedByUser(pages)) {
        if (!writeFile(folder + u'/' + pagePath(i), page(i, "mine")))
            return false;
    }
    return writeFile(folder + QStringLiteral("/new-page.html"), page(0, "new"));
}

// Builds a case's start in `root`, linking its folder through the engine against `host`.
std::optional<Start> makeStart(const Case &c, const Sizes &sizes, const QString &root, const Host &host,
                               const PlatformConfig &config)
{
    Start s;
    const QString seed = root + QStringLiteral("/seed");
    s.site = root + QStringLiteral("/site");
    s.folder = root + QStringLiteral("/folder");
    const bool first = c.kind == Kind::firstPublish;
    // A site as large as the teammate's push when the push changes what is there.
    const int pageCount = c.kind == Kind::largeChange ? sizes.newFiles : sizes.pages;
    const QList<int> pages = range(0, pageCount);
    if (!QDir().mkpath(seed) ||
        !git(seed, {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main")}))
        return std::nullopt;
    // A site whose collaboration was just turned on starts from an empty commit.
    if (!first && !writePages(seed, pages, "first"))
        return std::nullopt;
    if (!git(seed, {QStringLiteral("add"), QStringLiteral("-A")}) ||
        !git(seed, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--allow-empty"),
                    QStringLiteral("-m"), QStringLiteral("First version")}) ||
        !git(QString(), {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--bare"), seed, s.site}))
        return std::nullopt;

    // Linked as the app links a folder, through the host.
    if (!QDir().mkpath(s.folder) || !writePages(s.folder, pages, "first"))
        return std::nullopt;
    const QString linkSite = QFileInfo(root).fileName() + QStringLiteral("-link");
    if (!runTool(QStringLiteral("cp"), {QStringLiteral("-a"), s.site, host.root + u'/' + linkSite}))
        return std::nullopt;
    if (const auto error = QCoro::waitFor(CollabEngine::link(linkSite, s.folder, config))) {
        std::fprintf(stderr, "link failed: %s\n", qPrintable(*error));
        return std::nullopt;
    }
    QDir(host.root + u'/' + linkSite).removeRecursively();

    if (c.kind != Kind::firstPublish && c.kind != Kind::tenEdits) {
        bool written = false;
        if (c.kind == Kind::largePush) {
            written = writePages(seed, range(0, sizes.newFiles), "theirs", newPagePath);
        } else if (c.kind == Kind::largeChange) {
            // Every page but the ten the user edits.
            QList<int> changed = pages;
            changed.removeIf([edited = editedByUser(pageCount)](int i) { return edited.contains(i); });
            written = writePages(seed, changed, "theirs");
        } else {
            // Half of the push changes pages, half adds new ones.
            const int changed = sizes.pushed / 2;
            written = writePages(seed, range(0, changed), "theirs") &&
                      writePages(seed, range(0, sizes.pushed - changed), "theirs", newPagePath);
        }
        if (!written || !git(seed, {QStringLiteral("add"), QStringLiteral("-A")}) ||
            !git(seed, {QStringLiteral("commit"), QStringLiteral("-qm"), QStringLiteral("Teammate's work")}) ||
            !git(seed, {QStringLiteral("push"), QStringLiteral("-q"), s.site, QStringLiteral("main")}))
            return std::nullopt;
    }
    if (!first && !editAsUser(s.folder, pageCount))
        return std::nullopt;
    if (c.kind == Kind::teamPushBesidePackages && !makePackages(s.folder, sizes.packages))
        return std::nullopt;
    QDir(seed).removeRecursively();
    return s;
}

// One side's copy of the start: the site under its own name at the host, the folder pointing at it.
struct Side
{
    QString siteName;
    QString folder;
};

std::optional<Side> copyStart(const Start &start, const QString &root, const QString &name, const Host &host,
                              const PlatformConfig &config)
{
    Side side{name, root + u'/' + name};
    if (!runTool(QStringLiteral("cp"), {QStringLiteral("-a"), start.site, host.root + u'/' + name}) ||
        !runTool(QStringLiteral("cp"), {QStringLiteral("-a"), start.folder, side.folder}) ||
        !git(side.folder, {QStringLiteral("remote"), QStringLiteral("set-url"), CollabEngine::remoteName(),
                           CollabEngine::repositoryAddress(config, name)}))
        return std::nullopt;
    // A copy's files have new inode numbers and change times: refreshed here, as in a folder the user
    // has had for a while, so neither side pays for hashing every file again.
    if (!git(side.folder, {QStringLiteral("status"), QStringLiteral("--porcelain")}))
        return std::nullopt;
    // Written out before the clock starts, for both sides alike.
    ::sync();
    return side;
}

void removeSide(const Side &side, const Host &host)
{
    QDir(side.folder).removeRecursively();
    QDir(host.root + u'/' + side.siteName).removeRecursively();
}

Identity benchIdentity()
{
    Identity me;
    me.name = QStringLiteral("Bench");
    me.email = QStringLiteral("bench@team.example");
    return me;
}

QCoro::Task<bool> plainPublish(QString folder, PlatformConfig config)
{
    const QString remote = CollabEngine::remoteName();
    const QString branch = CollabEngine::branchName();
    const QList<QStringList> steps{
        {QStringLiteral("add"), QStringLiteral("-A")},
        {QStringLiteral("commit"), QStringLiteral("-qm"), QStringLiteral("Update pages")},
        {QStringLiteral("fetch"), QStringLiteral("-q"), remote, branch},
        {QStringLiteral("merge"), QStringLiteral("-q"), QStringLiteral("--no-edit"), QStringLiteral("FETCH_HEAD")},
        {QStringLiteral("push"), QStringLiteral("-q"), remote, branch},
    };
    for (const QStringList &step : steps) {
        const Git::RunResult result = co_await Git::run(step, folder, config, benchIdentity());
        if (result.code != 0) {
            std::fprintf(stderr, "plain git %s failed: %s\n", qPrintable(step.join(u' ')),
                         qPrintable(result.standardError));
            co_return false;
        }
    }
    co_return true;
}

struct Run
{
    qint64 ms = -1;
    qint64 longestAwayMs = 0;
    qint64 peakKiB = 0;
};

std::optional<Run> publish(bool engine, const Side &side, const PlatformConfig &config, Watchdog &watchdog)
{
    Run run;
    resetPeakResident();
    watchdog.start();
    QElapsedTimer clock;
    clock.start();
    bool ok = false;
    if (engine) {
        const CollabEngine::SyncOutcome outcome =
            QCoro::waitFor(CollabEngine::deploy(side.folder, config, benchIdentity()));
        ok = outcome.kind == CollabEngine::SyncOutcome::Kind::published;
        if (!ok)
            std::fprintf(stderr, "publish failed: %s\n", qPrintable(outcome.message));
    } else {
        ok = QCoro::waitFor(plainPublish(side.folder, config));
    }
    run.ms = clock.elapsed();
    run.longestAwayMs = watchdog.stop();
    run.peakKiB = peakResidentKiB();
    return ok ? std::optional<Run>(run) : std::nullopt;
}

// What a side ends with: the folder's tree, which the site's main must hold too, with nothing left
// over in the folder.
std::optional<QByteArray> endContent(const Side &side, const Host &host)
{
    QByteArray folderTree;
    QByteArray siteTree;
    QByteArray leftOver;
    if (!git(side.folder, {QStringLiteral("rev-parse"), QStringLiteral("HEAD^{tree}")}, &folderTree) ||
        !git(QString(),
             {QStringLiteral("--git-dir=") + host.root + u'/' + side.siteName, QStringLiteral("rev-parse"),
              QStringLiteral("main^{tree}")},
             &siteTree) ||
        !git(side.folder, {QStringLiteral("status"), QStringLiteral("--porcelain")}, &leftOver))
        return std::nullopt;
    if (folderTree != siteTree || !leftOver.isEmpty()) {
        std::fprintf(stderr, "%s: the site holds %s, the folder %s%s\n", qPrintable(side.siteName),
                     siteTree.constData(), folderTree.constData(), leftOver.isEmpty() ? "" : " with changes left");
        return std::nullopt;
    }
    return folderTree;
}

struct Result
{
    qint64 engineMs = -1;
    qint64 plainMs = -1;
    qint64 engineAwayMs = 0;
    qint64 plainAwayMs = 0;
    qint64 peakKiB = 0;
};

std::optional<Result> runCase(const Case &c, const Sizes &sizes, int rounds, const QString &work, const Host &host,
                              const PlatformConfig &config, Watchdog &watchdog)
{
    const QString root = work + QStringLiteral("/case-%1").arg(int(c.kind));
    std::printf("%s: setting up …\n", qPrintable(c.title));
    std::fflush(stdout);
    const std::optional<Start> start = makeStart(c, sizes, root, host, config);
    if (!start)
        return std::nullopt;
    Result result;
    for (int r = 1; r <= rounds; ++r) {
        const bool engineFirst = r % 2 == 1;
        qint64 engineMs = 0;
        qint64 plainMs = 0;
        qint64 enginePeakKiB = 0;
        QByteArray contents[2];
        for (const bool engine : {engineFirst, !engineFirst}) {
            const QString name = QStringLiteral("c%1-r%2-%3")
                                     .arg(int(c.kind))
                                     .arg(r)
                                     .arg(engine ? QStringLiteral("engine") : QStringLiteral("plain"));
            const std::optional<Side> side = copyStart(*start, root, name, host, config);
            if (!side)
                return std::nullopt;
            const std::optional<Run> run = publish(engine, *side, config, watchdog);
            const std::optional<QByteArray> content = run ? endContent(*side, host) : std::nullopt;
            removeSide(*side, host);
            if (!content)
                return std::nullopt;
            contents[engine ? 0 : 1] = *content;
            (engine ? engineMs : plainMs) = run->ms;
            if (engine) {
                result.engineAwayMs = std::max(result.engineAwayMs, run->longestAwayMs);
                result.peakKiB = std::max(result.peakKiB, run->peakKiB);
                enginePeakKiB = run->peakKiB;
            } else {
                result.plainAwayMs = std::max(result.plainAwayMs, run->longestAwayMs);
            }
        }
        if (contents[0] != contents[1]) {
            std::fprintf(stderr, "the engine published %s, plain git %s\n", contents[0].constData(),
                         contents[1].constData());
            return std::nullopt;
        }
        result.engineMs = result.engineMs < 0 ? engineMs : std::min(result.engineMs, engineMs);
        result.plainMs = result.plainMs < 0 ? plainMs : std::min(result.plainMs, plainMs);
        // The peak of each publish, as rounds in one process may leave more behind each time.
        std::printf("  round %d (%s first): publish %lld ms, plain git %lld ms, peak %.1f MiB\n", r,
                    engineFirst ? "engine" : "plain git", engineMs, plainMs, double(enginePeakKiB) / 1024.0);
        std::fflush(stdout);
    }
    QDir(root).removeRecursively();
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    // As the app does.
    MemoryUse::keepFlat();
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.value(0) == QStringLiteral("--serve"))
        return serve();
    const bool small = args.removeAll(QStringLiteral("--small")) > 0;
    // One case only (numbered from 1 as printed), for looking at it alone.
    int only = 0;
    for (qsizetype i = args.size() - 1; i >= 0; --i) {
        if (args.at(i).startsWith(QStringLiteral("--case="))) {
            only = args.takeAt(i).mid(7).toInt();
            if (only < 1)
                only = -1;
        }
    }
    const int rounds = args.isEmpty() ? 3 : args.at(0).toInt();
    if (rounds < 1 || args.size() > 1 || only < 0) {
        std::fprintf(stderr, "usage: publish_bench [--small] [--case=N] [rounds=3]\n");
        return 2;
    }
    const Sizes sizes = small ? Sizes{200, 50, 5000, 2000} : Sizes{2000, 500, 100000, 20000};

    QTemporaryDir work;
    if (!work.isValid())
        return 1;
    // A home of its own: the token comes from the environment, and nothing of the user's is read.
    qputenv("HOME", work.filePath(QStringLiteral("home")).toUtf8());
    qputenv("XDG_CONFIG_HOME", work.filePath(QStringLiteral("home/.config")).toUtf8());
    qputenv("GIT_CONFIG_NOSYSTEM", "1");
    qputenv("OV_TOKEN", token.toUtf8());
    QDir().mkpath(work.filePath(QStringLiteral("home")));
    // No packing started in the background by a push: it would pack a repository while it is being
    // copied for the next round, and weigh on whichever side runs next.
    if (!writeFile(work.filePath(QStringLiteral("home/.gitconfig")), "[receive]\n\tautogc = false\n"))
        return 1;

    Host host;
    if (!host.start()) {
        std::fprintf(stderr, "the stand-in host did not start\n");
        return 1;
    }
    const PlatformConfig config(host.origin);
    Watchdog watchdog;

    const QList<Case> cases{
        {Kind::firstPublish, QStringLiteral("first publish, %1 pages").arg(sizes.pages)},
        {Kind::tenEdits, QStringLiteral("ten edits, %1 pages").arg(sizes.pages)},
        {Kind::teamPush, QStringLiteral("a teammate's %1-file push merged").arg(sizes.pushed)},
        {Kind::teamPushBesidePackages, QStringLiteral("the same beside a %1-file node_modules/").arg(sizes.packages)},
        {Kind::largePush, QStringLiteral("a teammate's %1 new files merged").arg(sizes.newFiles)},
        {Kind::largeChange, QStringLiteral("a teammate changed %1 of %2 files").arg(sizes.newFiles - 10).arg(sizes.newFiles)},
    };
    QList<std::pair<Case, Result>> results;
    for (const Case &c : cases) {
        if (only != 0 && int(c.kind) + 1 != only)
            continue;
        const std::optional<Result> result = runCase(c, sizes, rounds, work.path(), host, config, watchdog);
        if (!result) {
            host.stop();
            return 1;
        }
        results.append({c, *result});
    }
    host.stop();

    std::printf("\nbest of %d, order alternating%s\n", rounds, small ? ", small sizes" : "");
    std::printf("%-44s %9s %9s %6s %13s %12s %9s\n", "case", "engine ms", "plain ms", "ratio", "away engine ms",
                "away plain ms", "peak MiB");
    for (const auto &[c, r] : std::as_const(results))
        std::printf("%-44s %9lld %9lld %6.2f %14lld %13lld %9.1f\n", qPrintable(c.title), r.engineMs, r.plainMs,
                    double(r.engineMs) / double(std::max<qint64>(1, r.plainMs)), r.engineAwayMs, r.plainAwayMs,
                    double(r.peakKiB) / 1024.0);
    return 0;
}
