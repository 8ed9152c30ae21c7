#include "AppState.h"
#include "FakePlatformHost.h"
#include "OrrinvaleApp.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <unistd.h>

// The application quitting with work in flight is watched from outside: this very program, started
// again with this variable naming the work, is the application (its real object, quit hooks and
// signal handling) and starts that work against the stand-in host the test holds.
static const char driverVariable[] = "OV_TST_QUIT_DURING";

namespace {

// Stands in for the browser: says where the sign-in would have gone.
class Browser : public QObject
{
    Q_OBJECT

public slots:
    void open(const QUrl &url)
    {
        std::printf("browser: %s\n", url.toEncoded().constData());
        std::fflush(stdout);
    }
};

int runApplication(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    OrrinvaleApp::quitOnTerminationSignals();
    Browser browser;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");

    OrrinvaleApp orrinvale([] { return false; });
    orrinvale.launch();
    const QString work = qEnvironmentVariable(driverVariable);
    AppState &state = orrinvale.state();
    if (work == u"packing" || work == u"upload") {
        state.beginDeploy(qEnvironmentVariable("OV_TST_FOLDER"));
        state.confirmDeploy();
    } else if (work == u"clone") {
        orrinvale.handleLink(QUrl(QStringLiteral("orrinvale://open?site=blog")));
    } else if (work == u"sign-in") {
        state.signIn();
    }
    return QApplication::exec();
}

struct ProcessInfo
{
    qint64 parent = 0;
    char state = '?';
    QByteArray name;
};

QHash<qint64, ProcessInfo> processes()
{
    QHash<qint64, ProcessInfo> all;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('(');
        const qsizetype close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() < 2)
            continue;
        all.insert(pid, {fields.at(1).toLongLong(), fields.at(0).at(0), line.mid(open + 1, close - open - 1)});
    }
    return all;
}

// Names of the running (not zombie) processes below `root`.
QByteArrayList runningBelow(qint64 root)
{
    const QHash<qint64, ProcessInfo> all = processes();
    QByteArrayList names;
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        if (it->state == 'Z')
            continue;
        for (qint64 up = it->parent; up > 1; up = all.value(up).parent) {
            if (up == root) {
                names << it->name + '(' + QByteArray::number(it.key()) + ')';
                break;
            }
        }
    }
    return names;
}

bool runsBelow(qint64 root, const QByteArray &name)
{
    const QByteArrayList names = runningBelow(root);
    return std::any_of(names.cbegin(), names.cend(),
                       [&name](const QByteArray &entry) { return entry.startsWith(name + '('); });
}

} // namespace

class TestOrrinvaleApp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void quitLeavesNothingBehind_data();
    void quitLeavesNothingBehind();
};

void TestOrrinvaleApp::initTestCase()
{
    // What the application leaves running is handed to this process when it ends, so it can be
    // seen (and cleared away) here.
    QVERIFY(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
}

void TestOrrinvaleApp::quitLeavesNothingBehind_data()
{
    QTest::addColumn<QString>("work");
    QTest::addColumn<QByteArray>("busyChild"); // a child process the work runs, seen before quitting
    QTest::addColumn<QString>("heldPath");     // the request the host holds while the app quits

    QTest::newRow("packing") << QStringLiteral("packing") << QByteArray("tar") << QString();
    QTest::newRow("upload") << QStringLiteral("upload") << QByteArray() << QStringLiteral("/api/deploy");
    QTest::newRow("clone") << QStringLiteral("clone") << QByteArray("git") << QStringLiteral("/git/blog/info/refs");
    QTest::newRow("sign-in") << QStringLiteral("sign-in") << QByteArray() << QString();
}

void TestOrrinvaleApp::quitLeavesNothingBehind()
{
    QFETCH(QString, work);
    QFETCH(QByteArray, busyChild);
    QFETCH(QString, heldPath);

    FakePlatformHost host;
    QVERIFY(host.listen());
    host.setToken(QStringLiteral("secret"));
    host.addSite(QStringLiteral("blog"), {{QStringLiteral("collab"), QJsonObject{{QStringLiteral("enabled"), true}}}});
    if (!heldPath.isEmpty()) {
        FakePlatformHost::Script hold;
        hold.hold = true;
        host.setScript(heldPath, hold);
    }
    QSignalSpy held(&host, &FakePlatformHost::requestHeld);
    const auto releaseHeld = qScopeGuard([&host] { host.release(); });

    QTemporaryDir home;
    QTemporaryDir temporary; // the application's temporary folder
    QTemporaryDir site;
    const QString folder = site.filePath(QStringLiteral("my-site"));
    QVERIFY(QDir().mkpath(folder));
    QFile index(folder + QStringLiteral("/index.html"));
    QVERIFY(index.open(QIODevice::WriteOnly) && index.write("<h1>hi</h1>\n") > 0);
    index.close();
    if (work == u"packing") {
        // Gigabytes of zeros that take no disk: the archiver is still at work when the app quits.
        for (const char *name : {"a.bin", "b.bin", "c.bin"}) {
            QFile big(folder + u'/' + QLatin1String(name));
            QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(qint64(7) << 30));
        }
    }

    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(driverVariable), work);
    env.insert(QStringLiteral("OV_TST_FOLDER"), folder);
    env.insert(QStringLiteral("OV_HOST"), host.origin());
    if (work != u"sign-in")
        env.insert(QStringLiteral("OV_TOKEN"), QStringLiteral("secret"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("TMPDIR"), temporary.path());
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(app.waitForStarted(30000));
    const qint64 pid = app.processId();
    QByteArray output;
    const auto readOutput = [&] { return output += app.readAll(); };

    // The work is under way: its request held by the host, its child at work, its browser opened.
    if (!heldPath.isEmpty())
        QTRY_VERIFY2_WITH_TIMEOUT(held.size() >= 1, readOutput().constData(), 60000);
    if (!busyChild.isEmpty())
        QTRY_VERIFY2_WITH_TIMEOUT(runsBelow(pid, busyChild), runningBelow(pid).join(' ').constData(), 60000);
    if (work == u"sign-in")
        QTRY_VERIFY_WITH_TIMEOUT(readOutput().contains("browser: "), 60000);
    if (work == u"upload" || work == u"packing")
        QCOMPARE(QDir(temporary.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);

    // A session that ends, the same road as the tray menu's Quit.
    QVERIFY(::kill(pid_t(pid), SIGTERM) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(app.state() == QProcess::NotRunning, 60000);
    readOutput();
    QVERIFY2(app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0, output.constData());

    // Whatever the application left running is now a child of this process.
    const auto leftBehind = [] { return runningBelow(::getpid()); };
    QTRY_VERIFY2_WITH_TIMEOUT(leftBehind().isEmpty(), leftBehind().join(' ').constData(), 10000);
    QCOMPARE(QDir(temporary.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    if (work == u"clone")
        QVERIFY(!QFileInfo::exists(home.filePath(QStringLiteral("Orrinvale/blog"))));
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(driverVariable))
        return runApplication(argc, argv);
    QApplication app(argc, argv);
    TestOrrinvaleApp test;
    QTEST_SET_MAIN_SOURCE_PATH
    const int failures = QTest::qExec(&test, argc, argv);
    // Nothing a failed row left may outlive the test.
    for (const QByteArray &entry : runningBelow(::getpid())) {
        const qint64 pid = entry.mid(entry.lastIndexOf('(') + 1).chopped(1).toLongLong();
        ::kill(pid_t(pid), SIGKILL);
    }
    return failures;
}

#include "tst_orrinvaleapp.moc"
