// Times a publish of a linked folder that must merge a teammate's push first, beside plain git doing
// the same (add -A, commit, fetch, merge, push), in a folder of many files next to a large ignored
// package folder. Also measures the longest time the event loop's thread is kept from its loop and
// the peak memory of the process, with and without the package folder. Run by hand:
//   publish_bench [files=2000] [packageFiles=100000] [rounds=3]
#include "CollabEngine.h"
#include "PeakMemory.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// Lets the peak resident set start again from the current size, so setting up is not counted.
void resetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Plain git for setting up and for the baseline; false after saying why when it fails.
bool git(const QString &folder, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QStringLiteral("/usr/bin/git"),
                  QStringList{QStringLiteral("-c"), QStringLiteral("user.name=Bench"), QStringLiteral("-c"),
                              QStringLiteral("user.email=bench@team.example")} +
                      arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "git %s failed in %s\n", qPrintable(arguments.join(u' ')), qPrintable(folder));
        return false;
    }
    return true;
}

QString gitOutput(const QString &folder, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("/usr/bin/git"), arguments);
    process.waitForFinished(-1);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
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

bool makeSite(const QString &root, int files)
{
    for (int i = 0; i < files; ++i) {
        const QString path = root + u'/' + pagePath(i);
        if (!QDir().mkpath(QFileInfo(path).path()) || !writeFile(path, page(i, "first")))
            return false;
    }
    return true;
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
        m_timer.stop();
        return m_longest;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    qint64 m_longest = 0;
};

// One linked folder and its site's repository (a local bare one), used in turn by the engine and
// by plain git: each round puts both back to the same start first.
struct Scenario
{
    QString folder;
    QString remote;
    QString userStart; // the folder's commit before the user's edits
    QString teamHead;  // what the teammate pushed
    int files = 0;
};

// The user's edits of one round: ten pages the teammate did not touch.
bool editAsUser(const QString &folder, int files, int round)
{
    for (int k = 0; k < 10; ++k) {
        const int i = (files / 2 + k * 7) % files;
        if (!writeFile(folder + u'/' + pagePath(i), page(i, "mine") + QByteArray::number(round)))
            return false;
    }
    return writeFile(folder + QStringLiteral("/new-page-%1.html").arg(round), page(round, "new"));
}

// Puts the folder and its site's repository back to where every round starts: the teammate's push
// on the site, the user's folder one commit behind it with ten pages edited.
bool resetRound(const Scenario &s, int round)
{
    const QString &folder = s.folder;
    return git(s.remote, {QStringLiteral("update-ref"), QStringLiteral("refs/heads/main"), s.teamHead}) &&
           git(folder, {QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), s.userStart}) &&
           git(folder, {QStringLiteral("clean"), QStringLiteral("-q"), QStringLiteral("-f"), QStringLiteral("--"),
                        QStringLiteral("new-page-*")}) &&
           editAsUser(folder, s.files, round);
}

std::optional<Scenario> makeScenario(const QString &work, int files, int packageFiles)
{
    Scenario s;
    s.files = files;
    const QString seed = work + QStringLiteral("/seed");
    s.remote = work + QStringLiteral("/site.git");
    if (!makeSite(seed, files) ||
        !git(QString(),
             {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main"), seed}) ||
        !git(seed, {QStringLiteral("add"), QStringLiteral("-A")}) ||
        !git(seed, {QStringLiteral("commit"), QStringLiteral("-qm"), QStringLiteral("first")}) ||
        !git(QString(), {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--bare"), seed, s.remote}))
        return std::nullopt;
    s.userStart = gitOutput(seed, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")});

    // The teammate's push: 20 pages changed, 5 added.
    for (int k = 0; k < 20; ++k) {
        if (!writeFile(seed + u'/' + pagePath(k * 3), page(k * 3, "theirs")))
            return std::nullopt;
    }
    for (int k = 0; k < 5; ++k) {
        if (!writeFile(seed + QStringLiteral("/team-%1.html").arg(k), page(k, "team")))
            return std::nullopt;
    }
    if (!git(seed, {QStringLiteral("add"), QStringLiteral("-A")}) ||
        !git(seed, {QStringLiteral("commit"), QStringLiteral("-qm"), QStringLiteral("team")}) ||
        !git(seed, {QStringLiteral("push"), QStringLiteral("-q"), s.remote, QStringLiteral("main")}))
        return std::nullopt;
    s.teamHead = gitOutput(seed, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")});

    s.folder = work + QStringLiteral("/linked");
    if (!git(QString(), {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--origin"),
                         CollabEngine::remoteName(), s.remote, s.folder}))
        return std::nullopt;
    // Plain git leaves the package folder out as a project's ignore rules do; the engine's own rules
    // do the same.
    QFile exclude(s.folder + QStringLiteral("/.git/info/exclude"));
    if (!exclude.open(QIODevice::Append) || exclude.write("node_modules/\n") < 0)
        return std::nullopt;
    exclude.close();
    if (packageFiles > 0 && !makePackages(s.folder, packageFiles))
        return std::nullopt;
    return s;
}

struct Figures
{
    qint64 engineMs = 0;
    qint64 plainMs = 0;
    qint64 longestAwayMs = 0;
    qint64 peakKiB = 0;
};

qint64 plainPublish(const Scenario &s)
{
    QElapsedTimer clock;
    clock.start();
    const QString remote = CollabEngine::remoteName();
    const QString branch = CollabEngine::branchName();
    if (!git(s.folder, {QStringLiteral("add"), QStringLiteral("-A")}) ||
        !git(s.folder, {QStringLiteral("commit"), QStringLiteral("-qm"), QStringLiteral("Update pages")}) ||
        !git(s.folder, {QStringLiteral("fetch"), QStringLiteral("-q"), remote, branch}) ||
        !git(s.folder, {QStringLiteral("merge"), QStringLiteral("-q"), QStringLiteral("--no-edit"),
                        QStringLiteral("FETCH_HEAD")}) ||
        !git(s.folder, {QStringLiteral("push"), QStringLiteral("-q"), remote, branch}))
        return -1;
    return clock.elapsed();
}

bool enginePublish(const Scenario &s, Watchdog &watchdog, Figures &f)
{
    // The token goes nowhere here: the site's repository is a local one.
    const PlatformConfig config(QStringLiteral("http://127.0.0.1:9"));
    Identity me;
    me.name = QStringLiteral("Bench");
    me.email = QStringLiteral("bench@team.example");
    resetPeakResident();
    watchdog.start();
    QElapsedTimer clock;
    clock.start();
    const CollabEngine::SyncOutcome outcome = QCoro::waitFor(CollabEngine::deploy(s.folder, config, me));
    f.engineMs = clock.elapsed();
    f.longestAwayMs = watchdog.stop();
    f.peakKiB = peakResidentKiB();
    if (outcome.kind != CollabEngine::SyncOutcome::Kind::published) {
        std::fprintf(stderr, "publish failed: %s\n", qPrintable(outcome.message));
        return false;
    }
    return true;
}

// One round: the same publish by plain git and by the engine, from the same start, in turn first.
std::optional<Figures> round(const Scenario &s, int round, Watchdog &watchdog)
{
    Figures f;
    for (const bool engineTurn : {round % 2 == 0, round % 2 != 0}) {
        if (!resetRound(s, round))
            return std::nullopt;
        if (engineTurn) {
            if (!enginePublish(s, watchdog, f))
                return std::nullopt;
        } else if ((f.plainMs = plainPublish(s)) < 0) {
            return std::nullopt;
        }
    }
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int files = args.size() > 1 ? args.at(1).toInt() : 2000;
    const int packageFiles = args.size() > 2 ? args.at(2).toInt() : 100000;
    const int rounds = args.size() > 3 ? args.at(3).toInt() : 3;
    if (files < 100 || packageFiles < 0 || rounds < 1) {
        std::fprintf(stderr, "usage: publish_bench [files>=100] [packageFiles] [rounds]\n");
        return 2;
    }
    QTemporaryDir work;
    if (!work.isValid())
        return 1;
    Watchdog watchdog;

    for (const int packages : {0, packageFiles}) {
        std::printf("%d files, node_modules of %d files: setting up …\n", files, packages);
        std::fflush(stdout);
        const QString root = work.path() + QStringLiteral("/with-%1").arg(packages);
        const std::optional<Scenario> scenario = makeScenario(root, files, packages);
        if (!scenario)
            return 1;
        qint64 bestEngine = -1;
        qint64 bestPlain = -1;
        for (int r = 1; r <= rounds; ++r) {
            const std::optional<Figures> f = round(*scenario, r, watchdog);
            if (!f)
                return 1;
            bestEngine = bestEngine < 0 ? f->engineMs : std::min(bestEngine, f->engineMs);
            bestPlain = bestPlain < 0 ? f->plainMs : std::min(bestPlain, f->plainMs);
            std::printf("  round %d: publish %lld ms, plain git %lld ms, ratio %.2f; event loop kept away at most "
                        "%lld ms; peak resident %lld KiB\n",
                        r, f->engineMs, f->plainMs, double(f->engineMs) / double(std::max<qint64>(1, f->plainMs)),
                        f->longestAwayMs, f->peakKiB);
            std::fflush(stdout);
        }
        std::printf("  best of %d: publish %lld ms, plain git %lld ms, ratio %.2f\n", rounds, bestEngine, bestPlain,
                    double(bestEngine) / double(std::max<qint64>(1, bestPlain)));
        QDir(root).removeRecursively();
    }
    return 0;
}
