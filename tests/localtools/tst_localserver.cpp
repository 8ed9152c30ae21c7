/*
 * Tests LocalServerController, which brings up a local server for a checkout: its pure helpers
 * (watchdog script text, last output line, output tail, login shell choice) are checked directly,
 * and its start paths are driven against a temporary repository that holds executable tsx and pnpm
 * fixtures and a loopback HTTP endpoint whose answers each test picks. The fixtures report what
 * happened by writing files (pids, arguments, working directory, modes) into the repository, which
 * FakeRepo reads back. PhaseLog records every phase the controller emits, and HealthEndpoint
 * records the request line and Host header of each probe. Process tests check through kill(pid, 0)
 * and /proc that the shell, tsx and any children end when the controller is destroyed, the app
 * quits, every child is ended or the app is killed. initTestCase must run first: it puts pnpm on
 * PATH through ~/.profile in a temporary HOME.
 */
#include "ChildProcess.h"
#include "LocalServerController.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <functional>
#include <memory>

using namespace std::chrono_literals;
using Phase = LocalServerController::Phase;

namespace {

// Gives the text the tests compare against. Only failed carries its message, after "failed: ": a
// failed phase with message "x" reads "failed: x".
QString describe(const Phase &phase)
{
    switch (phase.kind) {
    case Phase::Kind::failed:
        return QStringLiteral("failed: ") + phase.message;
    case Phase::Kind::idle:
        return QStringLiteral("idle");
    case Phase::Kind::building:
        return QStringLiteral("building");
    case Phase::Kind::starting:
        return QStringLiteral("starting");
    case Phase::Kind::running:
        return QStringLiteral("running");
    }
    // Reached only when kind holds none of the listed enumerators; the result is then an empty
    // string.
    return {};
}

QString fixture(const QString &name)
{
    // Fixtures are found under support/ in the directory named by OV_TEST_SOURCE_DIR. If the
    // variable is unset, the path starts at "/support/".
    return qEnvironmentVariable("OV_TEST_SOURCE_DIR") + QStringLiteral("/support/") + name;
}

bool copyExecutable(const QString &from, const QString &to)
{
    // QFile::copy does not overwrite an existing target, so the old copy is removed first.
    QFile::remove(to);
    // The owner gets read, write and execute, the group read and execute, others nothing. The
    // result is false if either the copy or the permission change fails.
    return QFile::copy(from, to) && QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                                  QFile::ReadGroup | QFile::ExeGroup);
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // On failure, QVERIFY returns only from this helper. The failure is recorded in the running
    // test, but the caller carries on with the file unwritten.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The file is flushed and closed when QFile goes out of scope.
    file.write(content);
}

QString readFile(const QString &path)
{
    // A missing or unreadable file reads as an empty string, which FakeRepo::pid turns into 0.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Gone, or a zombie nobody has reaped yet (orphans are reparented to a pid 1 that may not reap).
bool processGone(qint64 pid)
{
    // kill() with 0 or a negative number addresses a process group rather than one process. Such a
    // number is never taken as gone, so a pid file that was never written fails the check instead
    // of passing it.
    if (pid <= 0)
        return false;
    // Signal 0 only checks that the process exists. ESRCH means no such process; any other error,
    // such as EPERM, means it is still there.
    if (::kill(static_cast<pid_t>(pid), 0) != 0)
        return errno == ESRCH;
    // Read at once, in a lambda, so that the contents can be const.
    const QByteArray stat = [pid] {
        QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    // Reaped since kill() found it: its /proc entry is gone, or there is nothing left to read.
    if (stat.isEmpty())
        return true;
    // While it is being reaped its state reads X (dead), after Z and before the entry goes.
    const qsizetype close = stat.lastIndexOf(')');
    // The state letter sits two bytes after the last ')', because the name in parentheses may
    // itself hold spaces or ')'. In "123 (tsx) S 1", ')' is at 8 and 'S' at 10, so the process is
    // not gone; 'Z' and 'X' or 'x' count as gone.
    return close >= 0 && stat.size() > close + 2 && QByteArrayView("ZXx").contains(stat.at(close + 2));
}

// What is known of a process that should be gone, for a failure's message: its /proc stat line
// (state, parent, process group, session) or why there is none.
QByteArray processState(qint64 pid)
{
    // A pid of 0 is what FakeRepo::pid returns for an empty or missing pid file.
    if (pid <= 0)
        return "no process number was recorded";
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return "process " + QByteArray::number(pid) + " has no /proc entry";
    // Cut to 120 bytes, enough for the state, parent, process group and session fields at the
    // start of the line.
    return "process " + QByteArray::number(pid) + " still there: " + file.readAll().left(120);
}

// A checkout as far as the controller cares: packages/server with its tsx, optionally the shared
// package's build output. Files written by the fakes land in root() and server().
class FakeRepo
{
public:
    // Builds the layout in a fresh temporary directory. With built set, the shared package's
    // dist/index.js exists, and the rows expect the controller to skip the pnpm build. The copy's
    // result is not checked here; initTestCase checks that the tsx fixture exists.
    explicit FakeRepo(bool built)
    {
        QDir root(m_dir.path());
        root.mkpath(QStringLiteral("packages/server/node_modules/.bin"));
        root.mkpath(QStringLiteral("packages/server/src"));
        writeFile(server() + QStringLiteral("/src/index.ts"), "export {};\n");
        copyExecutable(fixture(QStringLiteral("localserver-tsx")), server() + QStringLiteral("/node_modules/.bin/tsx"));
        if (built) {
            root.mkpath(QStringLiteral("packages/shared/dist"));
            writeFile(root.filePath(QStringLiteral("packages/shared/dist/index.js")), "export {};\n");
        }
    }

    // The temporary checkout's root; pnpm mode and the files pnpm writes live here.
    QString root() const { return m_dir.path(); }
    // The server package folder, where tsx runs and writes its pid, arguments and mode files.
    QString server() const { return m_dir.path() + QStringLiteral("/packages/server"); }
    // Writes tsx.mode in the server folder for the tsx fixture to read. An empty mode, as many
    // rows pass, still creates an empty file.
    void setTsxMode(const QByteArray &mode) const { writeFile(server() + QStringLiteral("/tsx.mode"), mode); }
    // Same as setTsxMode, but for pnpm, at the repository root.
    void setPnpmMode(const QByteArray &mode) const { writeFile(root() + QStringLiteral("/pnpm.mode"), mode); }
    qint64 pid(const QString &file) const
    {
        // Pid files hold a number and a newline. A missing file or text that is not a number gives
        // 0, which processGone never counts as gone.
        return readFile(server() + QLatin1Char('/') + file).trimmed().toLongLong();
    }
    // tsx.pid in the server folder is the tests' sign that tsx was started.
    bool launched() const { return QFile::exists(server() + QStringLiteral("/tsx.pid")); }
    // Checks pnpm.cwd, the file the pnpm fixture writes, so this tells whether a build ran, not
    // whether dist exists.
    bool built() const { return QFile::exists(root() + QStringLiteral("/pnpm.cwd")); }

private:
    // The whole tree is removed when the FakeRepo is destroyed, so each test's files go with it.
    QTemporaryDir m_dir;
};

// The platform's health endpoint on loopback: answers GET /api/sites with the status the test
// chooses (0: accept and never answer) and records the request line and Host header of each probe.
class HealthEndpoint : public QObject
{
public:
    // Port 0 lets the system pick a free port. If every try fails on ::1, isListening() stays
    // false and alreadyRunning skips its IPv6 rows.
    explicit HealthEndpoint(QHostAddress::SpecialAddress address = QHostAddress::LocalHost)
    {
        // On ::1 alone, the port's number is held on 127.0.0.1 too, bound but not listening: there a
        // connection is refused, as the test means, and never answered by another program's server
        // that happens to listen on the same number.
        for (int attempt = 0; attempt < 20; ++attempt) {
            // Up to 20 tries. The loop stops at once when listen fails or the address is not ::1.
            // On ::1 it stops only once the same port can also be bound exclusively on 127.0.0.1.
            m_listening = m_server.listen(address, 0);
            if (!m_listening || address != QHostAddress::LocalHostIPv6 ||
                m_ipv4Hold.bind(QHostAddress(QHostAddress::LocalHost), m_server.serverPort(),
                                QAbstractSocket::DontShareAddress))
                break;
            m_server.close();
            m_listening = false;
        }
        // Each accepted socket is parented to the endpoint, so it lives until the endpoint is
        // destroyed. Its data is handled in serve, which may run several times per request as
        // chunks arrive.
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
            }
        });
    }

    QUrl origin(const QString &host = QStringLiteral("localhost")) const
    {
        return QUrl(QStringLiteral("http://%1:%2").arg(host).arg(m_server.serverPort()));
    }
    quint16 port() const { return m_server.serverPort(); }
    bool isListening() const { return m_listening; }

    // Asked once per complete request. 200 reads as up, the default 503 as not up, and 0 leaves
    // the request unanswered with its socket open.
    std::function<int()> status = [] { return 503; };
    // The first line of each complete request, such as "GET /api/sites HTTP/1.1".
    QStringList requests;
    // The value of each Host header, in arrival order.
    QStringList hosts;

private:
    void serve(QTcpSocket *socket)
    {
        // The socket's partial headers so far; operator[] creates an empty buffer on a socket's
        // first call.
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        // No blank line yet: wait for the next readyRead. Any body after the headers is ignored.
        if (end < 0)
            return;
        // Splitting on '\n' leaves a '\r' at the end of each line; trimmed() removes it.
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        requests << QString::fromLatin1(lines.value(0).trimmed());
        for (const QByteArray &line : lines) {
            // The header name is matched in any case; mid(5) skips "host:".
            if (line.toLower().startsWith("host:"))
                hosts << QString::fromLatin1(line.mid(5).trimmed());
        }
        // The buffer is dropped before answering, so a status of 0 leaves nothing behind for the
        // socket.
        m_buffers.remove(socket);
        const int code = status();
        if (code == 0)
            return;
        // A two-byte JSON body "[]" to match Content-Length, with a fixed reason phrase X.
        // Connection: close and disconnectFromHost end the exchange once the write has gone out.
        socket->write(QByteArrayLiteral("HTTP/1.1 ") + QByteArray::number(code) +
                      QByteArrayLiteral(" X\r\nContent-Length: 2\r\nConnection: close\r\n\r\n[]"));
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QTcpSocket m_ipv4Hold;
    bool m_listening = false;
    // Partial request headers, keyed by socket, until the blank line arrives.
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

class PhaseLog
{
public:
    // Appends describe() of the current phase on each phaseChanged, in order. m_context is the
    // receiver, so the connection ends when the log is destroyed. Phases emitted before the log is
    // built are not recorded.
    explicit PhaseLog(LocalServerController &controller)
    {
        QObject::connect(&controller, &LocalServerController::phaseChanged, &m_context,
                         [this, &controller] { phases << describe(controller.phase()); });
    }
    QStringList phases;

private:
    QObject m_context;
};

// Options for quick tests: by default 100 polls 50 ms apart, about five seconds of polling, and a
// 500 ms grace between SIGTERM and a kill.
LocalServerController::Options fast(int pollCount = 100, std::chrono::milliseconds interval = 50ms)
{
    LocalServerController::Options options;
    options.pollCount = pollCount;
    options.pollInterval = interval;
    options.terminateGrace = 500ms;
    // A probe here is answered or refused at once; only a busy machine could make one run out a short
    // limit and be taken for a platform that is down. The test of a hung probe sets a limit of its own.
    options.probeTimeout = 60s;
    // Other fields keep LocalServerController's defaults; tests change shell, clock and the limits
    // on the returned copy.
    return options;
}

} // namespace

// Each slot is one Qt Test case; the _data slots give rows that QFETCH reads in the slot of the
// same name.
class TestLocalServer : public QObject
{
    Q_OBJECT

private:
    // The HOME for the whole run, holding bin/pnpm and .profile. It lives as long as the test
    // object, so every case's login shell finds them.
    QTemporaryDir m_home;

private slots:
    // A warning from the process class means a stream was read that the process does not have.
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("^QProcess"))); }

    void initTestCase()
    {
        // Every FakeRepo copies this fixture as its tsx; without it, no start path could run.
        QVERIFY(QFile::exists(fixture(QStringLiteral("localserver-tsx"))));
        // Login shells rebuild PATH from /etc/profile, so the fake pnpm is added the way a user's
        // own tools are: from ~/.profile.
        const QString bin = m_home.path() + QStringLiteral("/bin");
        // Holds the pnpm that login shells find through PATH.
        QVERIFY(QDir().mkpath(bin));
        QVERIFY(copyExecutable(fixture(QStringLiteral("localserver-pnpm")), bin + QStringLiteral("/pnpm")));
        writeFile(m_home.path() + QStringLiteral("/.profile"),
                  "PATH=\"" + QFile::encodeName(bin) + ":$PATH\"\nexport PATH\n");
        // HOME is set only after .profile is written, so a login shell started by any later test
        // reads this profile and not the user's.
        qputenv("HOME", QFile::encodeName(m_home.path()));
    }

    void watchdogScriptText()
    {
        // The script starts tsx in the background and kills it when the shell exits, through the
        // EXIT trap. Every 2 s it checks that both the watched pid (4242 here) and the server
        // still exist, and ends as soon as either is gone.
        QCOMPARE(LocalServerController::watchdogScript(4242),
                 QStringLiteral("./node_modules/.bin/tsx src/index.ts &\n"
                                "SERVER=$!\n"
                                "trap 'kill $SERVER 2>/dev/null' EXIT\n"
                                "while kill -0 4242 2>/dev/null && kill -0 $SERVER 2>/dev/null; do\n"
                                "  sleep 2\n"
                                "done"));
    }

    void lastOutputLine_data()
    {
        // The rows pin the rules. The latest line holding "error" in any case wins. Otherwise the
        // last line that is neither blank nor a stack frame is taken, a frame being "at " after
        // leading spaces or tabs, matched case-sensitively. Unicode spaces are trimmed, but a '\r'
        // stays.
        QTest::addColumn<QString>("tail");
        QTest::addColumn<QString>("line");
        QTest::newRow("empty") << QString() << QStringLiteral("no output");
        QTest::newRow("only blank lines") << QStringLiteral("\n \n\t\n") << QStringLiteral("no output");
        QTest::newRow("only stack frames")
            << QStringLiteral("  at x\n\tat y (z.js:1)\n") << QStringLiteral("no output");
        QTest::newRow("error above a frame and a closing line")
            << QStringLiteral("Error: boom\n   at foo\ndone\n") << QStringLiteral("Error: boom");
        QTest::newRow("the latest error wins")
            << QStringLiteral("error one\nok\nTypeError: two\nbye") << QStringLiteral("TypeError: two");
        QTest::newRow("inside a longer word, any case")
            << QStringLiteral("ERRORS: 3\nfinished") << QStringLiteral("ERRORS: 3");
        QTest::newRow("no error: the last line") << QStringLiteral("one\n  two  \n\n") << QStringLiteral("two");
        QTest::newRow("carriage return stays") << QStringLiteral("first\r\nsecond\r\n") << QStringLiteral("second\r");
        QTest::newRow("no-break space trimmed") << QStringLiteral("\u00a0last\u2003") << QStringLiteral("last");
        QTest::newRow("\"at\" needs the space") << QStringLiteral("attempt 2\n  at foo") << QStringLiteral("attempt 2");
        QTest::newRow("\"At \" is not a frame") << QStringLiteral("At last\n") << QStringLiteral("At last");
    }
    void lastOutputLine()
    {
        QFETCH(QString, tail);
        QFETCH(QString, line);
        // A static helper, so no process or controller is needed.
        QCOMPARE(LocalServerController::lastOutputLine(tail), line);
    }

    void outputTail_data()
    {
        // appendOutput keeps the last 4000 user-visible characters of the decoded text. Each chunk
        // is decoded on its own, and a chunk that is not valid UTF-8 adds nothing.
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QString>("tail");
        const QString e = QStringLiteral("é");
        const QString emoji = QStringLiteral("👍🏽"); // two code points, one character
        QTest::newRow("chunks join") << QList<QByteArray>{"ab", "cd\n"} << QStringLiteral("abcd\n");
        QTest::newRow("exactly 4000 kept") << QList<QByteArray>{QByteArray(4000, 'a')} << QString(4000, u'a');
        // 3000 'a' then 3000 'b' make 6000, so the first 2000 go: 1000 'a' and all 3000 'b'
        // remain.
        QTest::newRow("cut to the last 4000") << QList<QByteArray>{QByteArray(3000, 'a'), QByteArray(3000, 'b')}
                                              << QString(1000, u'a') + QString(3000, u'b');
        // 4000 é fill the tail, so the leading "x" is cut even though the text is 8001 bytes.
        QTest::newRow("a two-byte character counts once")
            << QList<QByteArray>{QByteArray("x"), e.repeated(4000).toUtf8()} << e.repeated(4000);
        // Each emoji is four UTF-16 units but one character, so 3999 of them leave room for
        // exactly one 'x' of the ten.
        QTest::newRow("an emoji with a modifier counts once")
            << QList<QByteArray>{QByteArray(10, 'x'), emoji.repeated(3999).toUtf8()}
            << QStringLiteral("x") + emoji.repeated(3999);
        // "caf\xc3" ends inside é and "\xa9 next" starts with a continuation byte, so both chunks
        // are dropped and only "ok " remains.
        QTest::newRow("a chunk split inside a character is dropped whole")
            << QList<QByteArray>{"ok ", QByteArray("caf\xc3"), QByteArray("\xa9 next")} << QStringLiteral("ok ");
        QTest::newRow("an invalid chunk leaves the rest")
            << QList<QByteArray>{"one\n", QByteArray("\xff\xfe"), "two\n"} << QStringLiteral("one\ntwo\n");
    }
    void outputTail()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QString, tail);
        // The tail is threaded through each call, starting empty.
        QString result;
        for (const QByteArray &chunk : chunks)
            result = LocalServerController::appendOutput(result, chunk);
        QCOMPARE(result, tail);
    }

    void loginShell_data()
    {
        // The rows show the rule. An absolute path to bash, dash or sh is kept. Any other shell,
        // nologin, a shell that does not exist, a relative name or none falls back to /bin/bash.
        QTest::addColumn<QString>("userShell");
        QTest::addColumn<QString>("shell");
        QTest::newRow("bash") << QStringLiteral("/bin/bash") << QStringLiteral("/bin/bash");
        QTest::newRow("dash") << QStringLiteral("/bin/dash") << QStringLiteral("/bin/dash");
        QTest::newRow("sh") << QStringLiteral("/bin/sh") << QStringLiteral("/bin/sh");
        QTest::newRow("fish is not POSIX") << QStringLiteral("/usr/bin/fish") << QStringLiteral("/bin/bash");
        QTest::newRow("nologin") << QStringLiteral("/usr/sbin/nologin") << QStringLiteral("/bin/bash");
        QTest::newRow("zsh not installed") << QStringLiteral("/nonexistent/zsh") << QStringLiteral("/bin/bash");
        QTest::newRow("relative name") << QStringLiteral("bash") << QStringLiteral("/bin/bash");
        QTest::newRow("none") << QString() << QStringLiteral("/bin/bash");
    }
    void loginShell()
    {
        QFETCH(QString, userShell);
        QFETCH(QString, shell);
        QCOMPARE(LocalServerController::loginShellFor(userShell), shell);
    }

    // A server told to listen on "localhost" often binds ::1 alone.
    void alreadyRunning_data()
    {
        // host is what the origin names, path is set on the origin, and ipv6Only serves on ::1
        // alone.
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("ipv6Only");
        QTest::newRow("localhost") << QStringLiteral("localhost") << QString() << false;
        QTest::newRow("a name under localhost") << QStringLiteral("dev.localhost") << QString() << false;
        QTest::newRow("loopback address, trailing slash")
            << QStringLiteral("127.0.0.1") << QStringLiteral("/") << false;
        QTest::newRow("localhost, listening on ::1 only") << QStringLiteral("localhost") << QString() << true;
        QTest::newRow("a name under localhost, listening on ::1 only")
            << QStringLiteral("dev.localhost") << QString() << true;
    }
    // When something at the origin already answers 200, start goes from starting to running
    // without building or launching anything. It makes one probe of /api/sites whose Host header
    // names the origin's host and port.
    void alreadyRunning()
    {
        QFETCH(QString, host);
        QFETCH(QString, path);
        QFETCH(bool, ipv6Only);
        FakeRepo repo(false);
        HealthEndpoint endpoint(ipv6Only ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost);
        // Without an IPv6 loopback, or without a port that can be held on both families, the
        // endpoint is not listening and the ::1 rows are skipped.
        if (ipv6Only && !endpoint.isListening())
            QSKIP("no IPv6 loopback on this machine");
        QVERIFY(endpoint.isListening());
        endpoint.status = [] { return 200; };
        LocalServerController controller(fast());
        PhaseLog log(controller);
        QUrl origin = endpoint.origin(host);
        // The "/" row shows that a path on the origin does not change the probed path.
        origin.setPath(path);

        // waitFor runs the event loop until the start task has finished.
        QCoro::waitFor(controller.start(repo.root(), origin));

        QCOMPARE(log.phases, QStringList({QStringLiteral("starting"), QStringLiteral("running")}));
        QVERIFY(!repo.built());
        QVERIFY(!repo.launched());
        QCOMPARE(endpoint.requests, QStringList{QStringLiteral("GET /api/sites HTTP/1.1")});
        // The Host header carries the name from the origin, not the address connected to.
        QCOMPARE(endpoint.hosts, QStringList{QStringLiteral("%1:%2").arg(host).arg(endpoint.port())});

        // Busy: a second call changes nothing and probes nothing.
        QCoro::waitFor(controller.start(repo.root(), origin));
        QCOMPARE(log.phases.size(), 2);
        QCOMPARE(endpoint.requests.size(), 1);
    }

    void phasePaths_data()
    {
        // built puts dist in place, pnpmMode is written for the pnpm fixture, shell overrides the
        // controller's shell (empty keeps its login shell), and removeServerFolder deletes
        // packages/server before the start.
        QTest::addColumn<bool>("built");
        QTest::addColumn<QByteArray>("pnpmMode");
        QTest::addColumn<QString>("shell");
        QTest::addColumn<bool>("removeServerFolder");
        QTest::addColumn<QStringList>("phases");
        // A trailing '*' in an expected phase matches any non-empty rest of the message.
        const QString launchFailed = QStringLiteral("failed: couldn’t launch the dev server: *");
        QTest::newRow("build fails") << false << QByteArray("fail") << QString() << false
                                     << QStringList{
                                            QStringLiteral("starting"), QStringLiteral("building"),
                                            QStringLiteral("failed: couldn’t build @orrinvale/shared — Error: x")};
        // The tail holds both streams in the order written, so the error line written last is the
        // one reported.
        QTest::newRow("build fails: both streams in the order written")
            << false << QByteArray("interleaved") << QString() << false
            << QStringList{
                   QStringLiteral("starting"), QStringLiteral("building"),
                   QStringLiteral("failed: couldn’t build @orrinvale/shared — src/index.ts(1,1): error TS1005: late")};
        // Output that is not UTF-8 as a whole counts as none.
        for (const char *mode : {"invalid", "unfinished"})
            QTest::addRow("build output %s: nothing in the tail", mode)
                << false << QByteArray(mode) << QString() << false
                << QStringList{QStringLiteral("starting"), QStringLiteral("building"),
                               QStringLiteral("failed: couldn’t build @orrinvale/shared — no output")};
        // After a build, the attempt returns to starting before it runs.
        QTest::newRow("build, then launch") << false << QByteArray("ok") << QString() << false
                                            << QStringList{QStringLiteral("starting"), QStringLiteral("building"),
                                                           QStringLiteral("starting"), QStringLiteral("running")};
        QTest::newRow("built already: no build") << true << QByteArray() << QString() << false
                                                 << QStringList{QStringLiteral("starting"), QStringLiteral("running")};
        // dist exists, so only the launch goes through the given shell.
        QTest::newRow("plain sh as the shell") << true << QByteArray() << QStringLiteral("/bin/sh") << false
                                               << QStringList{QStringLiteral("starting"), QStringLiteral("running")};
        // A shell that does not exist fails the launch before any output.
        QTest::newRow("shell missing") << true << QByteArray() << QStringLiteral("/nonexistent/sh") << false
                                       << QStringList{QStringLiteral("starting"), launchFailed};
        // /bin/false exits at once with nothing written, so the failure reads "no output".
        QTest::newRow("shell exits at once")
            << true << QByteArray() << QStringLiteral("/bin/false") << false
            << QStringList{QStringLiteral("starting"), QStringLiteral("failed: local server exited — no output")};
        // The server's working folder is gone, so the launch fails.
        QTest::newRow("server folder missing")
            << true << QByteArray() << QString() << true << QStringList{QStringLiteral("starting"), launchFailed};
        // The build runs through the same shell; when it cannot start, there is no output to
        // report.
        QTest::newRow("build shell missing: nothing in the tail")
            << false << QByteArray() << QStringLiteral("/nonexistent/sh") << false
            << QStringList{QStringLiteral("starting"), QStringLiteral("building"),
                           QStringLiteral("failed: couldn’t build @orrinvale/shared — no output")};
    }
    void phasePaths()
    {
        QFETCH(bool, built);
        QFETCH(QByteArray, pnpmMode);
        QFETCH(QString, shell);
        QFETCH(bool, removeServerFolder);
        QFETCH(QStringList, phases);

        FakeRepo repo(built);
        // Rows with an empty mode write no pnpm.mode at all.
        if (!pnpmMode.isEmpty())
            repo.setPnpmMode(pnpmMode);
        if (removeServerFolder)
            QVERIFY(QDir(repo.server()).removeRecursively());
        HealthEndpoint endpoint;
        // 503 until tsx.pid exists, so the first probe never finds a server up and the controller
        // goes on to build or launch.
        endpoint.status = [&repo] { return repo.launched() ? 200 : 503; };
        auto options = fast();
        options.shell = shell;
        // The log is built after the controller and destroyed before it.
        LocalServerController controller(options);
        PhaseLog log(controller);

        QCoro::waitFor(controller.start(repo.root(), endpoint.origin()));

        QCOMPARE(log.phases.size(), phases.size());
        for (qsizetype i = 0; i < phases.size(); ++i) {
            // Expected phases ending in '*' are compared by prefix, and something must follow the
            // prefix.
            if (phases[i].endsWith(QLatin1Char('*'))) {
                const QString prefix = phases[i].chopped(1);
                QVERIFY2(log.phases[i].startsWith(prefix) && log.phases[i].size() > prefix.size(),
                         qPrintable(log.phases[i]));
            } else {
                QCOMPARE(log.phases[i], phases[i]);
            }
        }
        // pnpm ran only when dist was missing and the default shell was used; the one row with no
        // dist and a given shell uses a shell that does not exist.
        QCOMPARE(repo.built(), !built && shell.isEmpty());
        if (repo.built()) {
            // pnpm ran in the repository root, compared by canonical path.
            QCOMPARE(readFile(repo.root() + QStringLiteral("/pnpm.cwd")).trimmed(),
                     QFileInfo(repo.root()).canonicalFilePath());
            // The pnpm fixture writes one argument per line.
            QCOMPARE(readFile(repo.root() + QStringLiteral("/pnpm.args")),
                     QStringLiteral("--filter\n@orrinvale/shared\nbuild\n"));
        }
        if (controller.phase().kind == Phase::Kind::running) {
            // tsx got src/index.ts as its only argument, and its tsx.ovdev file holds 1.
            QCOMPARE(readFile(repo.server() + QStringLiteral("/tsx.args")), QStringLiteral("src/index.ts\n"));
            QCOMPARE(readFile(repo.server() + QStringLiteral("/tsx.ovdev")), QStringLiteral("1\n"));
            const qint64 tsx = repo.pid(QStringLiteral("tsx.pid"));
            // start returns with the server still running.
            QVERIFY(!processGone(tsx));
        } else {
            // Every failed row stops before tsx starts.
            QVERIFY(!repo.launched());
        }
    }

    // Far more output than is kept: the pipe's chunks end inside characters (one of two code
    // points, one with a combining mark) and the error comes last on the other stream.
    void chattyBuildKeepsItsTail()
    {
        FakeRepo repo(false);
        repo.setPnpmMode("chatty");
        // The number of lines the chatty pnpm writes before its error.
        writeFile(repo.root() + QStringLiteral("/pnpm.lines"), "200000"); // 5 MB
        HealthEndpoint endpoint;
        LocalServerController controller(fast());

        QCoro::waitFor(controller.start(repo.root(), endpoint.origin()));

        // Even after megabytes of output, the final error line is the one reported.
        QCOMPARE(describe(controller.phase()),
                 QStringLiteral("failed: couldn’t build @orrinvale/shared — Error: chatty build failed"));
        // One line of the stand-in's output, character by character.
        const QStringList line = QStringLiteral("s|t|e|p| |é| |…| |👍🏽| |e\u0301|\n").split(u'|');
        // The tail's expected end is the error line, one QChar per element, which works because it
        // is all ASCII.
        QStringList characters;
        for (const QChar c : QStringLiteral("Error: chatty build failed\n"))
            characters.append(c);
        // Prepends elements of the repeating line from its end backwards until tailLength
        // characters are there. The line splits into 13 elements, each one character. i starts at
        // 12 ("\n") and steps 11, 10, … 0, then (0 + 12) % 13 wraps back to 12.
        for (qsizetype i = line.size() - 1; characters.size() < LocalServerController::tailLength;
             i = (i + line.size() - 1) % line.size())
            characters.prepend(line.at(i));
        const QString expected = characters.join(QString());
        // Sizes are compared first so that a mismatch shows as two numbers before the long
        // strings.
        QCOMPARE(controller.outputTail().size(), expected.size());
        QCOMPARE(controller.outputTail(), expected);
    }

    void serverExitsDuringPoll()
    {
        // In exit mode the tsx fixture ends on its own, and the expected message shows it failing
        // with EADDRINUSE.
        FakeRepo repo(true);
        repo.setTsxMode("exit");
        HealthEndpoint endpoint;
        // 2000 polls at 50 ms would take 100 s, so fewer requests show the attempt ended early.
        const int pollCount = 2000;
        LocalServerController controller(fast(pollCount, 50ms));
        PhaseLog log(controller);

        QCoro::waitFor(controller.start(repo.root(), endpoint.origin()));

        // The watchdog notices within one of its 2 s naps; the poll then stops at its next try
        // instead of running on to its end.
        QVERIFY2(endpoint.requests.size() < pollCount, qPrintable(QString::number(endpoint.requests.size())));
        // Only the server's exit fails the attempt, carrying its last error line; no time-out
        // follows.
        QCOMPARE(
            log.phases,
            QStringList({QStringLiteral("starting"),
                         QStringLiteral("failed: local server exited — Error: EADDRINUSE: address already in use")}));
        // The shell ends too, since its watchdog loop stops once the server is gone.
        QVERIFY(processGone(repo.pid(QStringLiteral("shell.pid"))));
    }

    // dash runs no EXIT trap when a signal ends it, so only stopping the whole group stops tsx there.
    // A server that ignores SIGTERM is killed once the grace has passed.
    void timeOut_data()
    {
        QTest::addColumn<QString>("shell");
        QTest::addColumn<QByteArray>("tsxMode");
        QTest::newRow("login shell") << QString() << QByteArray();
        QTest::newRow("dash") << QStringLiteral("/bin/dash") << QByteArray();
        QTest::newRow("server ignores SIGTERM") << QString() << QByteArray("ignore-term");
    }
    void timeOut()
    {
        // Empty shell uses the controller's login shell; ignore-term makes tsx ignore SIGTERM.
        QFETCH(QString, shell);
        QFETCH(QByteArray, tsxMode);
        FakeRepo repo(true);
        repo.setTsxMode(tsxMode);
        HealthEndpoint endpoint;
        // The endpoint keeps answering 503, so ten polls 100 ms apart run out.
        const int pollCount = 10;
        auto options = fast(pollCount, 100ms);
        options.shell = shell;
        LocalServerController controller(options);
        PhaseLog log(controller);

        QCoro::waitFor(controller.start(repo.root(), endpoint.origin()));

        // The message names 30s, though this run polls for only about a second.
        const QString timeOutText = QStringLiteral("failed: local server didn’t respond within 30s — server starting");
        QCOMPARE(log.phases, QStringList({QStringLiteral("starting"), timeOutText}));
        // One probe to see whether a server is already up, then one per poll: 10 + 1 = 11.
        QCOMPARE(endpoint.requests.size(), pollCount + 1);
        const qint64 tsx = repo.pid(QStringLiteral("tsx.pid"));
        const qint64 shellPid = repo.pid(QStringLiteral("shell.pid"));
        // After the time-out the controller stops what it started; both tsx and the shell must go
        // within 10 s.
        QTRY_VERIFY2_WITH_TIMEOUT(processGone(tsx), processState(tsx).constData(), 10000);
        QTRY_VERIFY2_WITH_TIMEOUT(processGone(shellPid), processState(shellPid).constData(), 10000);
        QTest::qWait(200); // let the shell's exit be handled
        // The shell's later exit must not replace the time-out failure with an "exited" one, nor
        // add a phase.
        QCOMPARE(describe(controller.phase()), timeOutText);
        QCOMPARE(log.phases.size(), 2);
    }

    void stopsTheProcessGroup_data()
    {
        QTest::addColumn<bool>("quit");
        QTest::addColumn<QString>("shell");
        QTest::addColumn<QByteArray>("tsxMode");
        QTest::newRow("the app quits") << true << QString() << QByteArray();
        QTest::newRow("the app quits, dash") << true << QStringLiteral("/bin/dash") << QByteArray();
        QTest::newRow("the app quits, server ignores SIGTERM") << true << QString() << QByteArray("ignore-term");
        QTest::newRow("the controller is destroyed") << false << QString() << QByteArray();
        QTest::newRow("the controller is destroyed, dash") << false << QStringLiteral("/bin/dash") << QByteArray();
        QTest::newRow("the controller is destroyed, server ignores SIGTERM")
            << false << QString() << QByteArray("ignore-term");
    }
    void stopsTheProcessGroup()
    {
        // quit emits aboutToQuit; otherwise the controller is destroyed. Each way is tried with
        // the login shell, with dash, and with a server that ignores SIGTERM.
        QFETCH(bool, quit);
        QFETCH(QString, shell);
        QFETCH(QByteArray, tsxMode);
        FakeRepo repo(true);
        repo.setTsxMode(tsxMode);
        HealthEndpoint endpoint;
        endpoint.status = [&repo] { return repo.launched() ? 200 : 503; };
        auto options = fast();
        options.shell = shell;
        // Held in a unique_ptr so the destroy rows can reset it mid-test.
        auto controller = std::make_unique<LocalServerController>(options);
        QCoro::waitFor(controller->start(repo.root(), endpoint.origin()));
        QCOMPARE(controller->phase(), Phase::running());
        // Read once running; the endpoint answers 200 only after tsx.pid exists, so the file is
        // there.
        const qint64 tsx = repo.pid(QStringLiteral("tsx.pid"));
        const qint64 shellPid = repo.pid(QStringLiteral("shell.pid"));
        QVERIFY(!processGone(tsx));

        if (quit)
            QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit"));
        else
            controller.reset();
        // Long before tsx's own end: the dash rows are the ones that tell a signal to the whole group
        // from one to the shell alone, and tsx would otherwise sleep on for two minutes.
        QTRY_VERIFY2_WITH_TIMEOUT(processGone(tsx), processState(tsx).constData(), 60000);
        QTRY_VERIFY2_WITH_TIMEOUT(processGone(shellPid), processState(shellPid).constData(), 60000);
        // Only the quit rows still have a controller. Once the shell's exit is handled, the
        // controller reports failed with the "exited" message.
        if (controller) {
            QTRY_COMPARE(controller->phase().kind, Phase::Kind::failed);
            QVERIFY(controller->phase().message.startsWith(QStringLiteral("local server exited — ")));
        }
    }

    // The server's shell is one of the app's children like any other: the end of every child at quit
    // ends it and what it started, even when nothing of the controller gets to run.
    void endingEveryChildEndsTheServer()
    {
        // The endpoint answers 200 once tsx has launched, so the controller reaches running.
        FakeRepo repo(true);
        HealthEndpoint endpoint;
        endpoint.status = [&repo] { return repo.launched() ? 200 : 503; };
        LocalServerController controller(fast());
        QCoro::waitFor(controller.start(repo.root(), endpoint.origin()));
        QCOMPARE(controller.phase(), Phase::running());
        const qint64 tsx = repo.pid(QStringLiteral("tsx.pid"));
        const qint64 shellPid = repo.pid(QStringLiteral("shell.pid"));
        QVERIFY(!processGone(tsx));

        // reopenForTesting runs when the function returns, even through a failed check's early
        // return.
        const auto reopen = qScopeGuard([] { ChildProcess::reopenForTesting(); });
        // Nothing of the controller is called here; ending every child must stop both processes by
        // itself.
        ChildProcess::endAll();
        QTRY_VERIFY2_WITH_TIMEOUT(processGone(tsx), processState(tsx).constData(), 10000);
        QTRY_VERIFY2_WITH_TIMEOUT(processGone(shellPid), processState(shellPid).constData(), 10000);
    }

    // However the app ends (here a kill nothing can refuse), the server and what it started end with
    // it, whatever the shell makes of the signal.
    void serverEndsWithTheApp_data()
    {
        QTest::addColumn<QString>("shell");
        QTest::addColumn<QByteArray>("tsxMode");
        QTest::addColumn<QStringList>("ending"); // by the files holding their ids
        const QStringList server{QStringLiteral("shell.pid"), QStringLiteral("tsx.pid")};
        QTest::newRow("login shell") << QString() << QByteArray() << server;
        QTest::newRow("dash") << QStringLiteral("/bin/dash") << QByteArray() << server;
        QTest::newRow("a server with a child of its own")
            << QString() << QByteArray("children") << server + QStringList{QStringLiteral("child.pid")};
        QTest::newRow("a server that ignores SIGTERM") << QString() << QByteArray("ignore-term") << server;
    }
    void serverEndsWithTheApp()
    {
        QFETCH(QString, shell);
        QFETCH(QByteArray, tsxMode);
        QFETCH(QStringList, ending);
        FakeRepo repo(true);
        repo.setTsxMode(tsxMode);
        HealthEndpoint endpoint;
        // Never up, so the program under the test keeps its server waiting to be found.
        endpoint.status = [] { return 503; };
        // The child program is given "localserver", the repository, the origin and optionally a
        // shell.
        QStringList arguments{QStringLiteral("localserver"), repo.root(), endpoint.origin().toString()};
        if (!shell.isEmpty())
            arguments << shell;
        // CancelToken set with no grace, so cancelling means SIGKILL, a kill the app cannot
        // handle.
        CancelToken crash; // no grace: SIGKILL
        auto app = ChildProcess::run(
            {.program = QStringLiteral(OV_CHILDPARENT_PROGRAM), .arguments = arguments, .cancel = crash});
        QList<qint64> pids;
        // Kills whatever is still recorded when the function returns, so a failed check leaves no
        // processes behind.
        const auto leftOver = qScopeGuard([&pids] {
            for (const qint64 pid : std::as_const(pids))
                ::kill(pid_t(pid), SIGKILL);
        });
        for (const QString &name : ending) {
            // Each pid file may be slow to appear while the child program starts its shell and
            // tsx; wait up to 30 s.
            QTRY_VERIFY2_WITH_TIMEOUT(repo.pid(name) > 0, qPrintable(name), 30000);
            pids.append(repo.pid(name));
        }
        crash.cancel();
        // The app's run reports that it was cancelled.
        QVERIFY(QCoro::waitFor(std::move(app)).cancelled);
        for (const qint64 pid : std::as_const(pids))
            QTRY_VERIFY2_WITH_TIMEOUT(processGone(pid), processState(pid).constData(), 30000);
    }

    void quitDuringBuildStopsIt()
    {
        FakeRepo repo(false);
        // In hang mode, pnpm keeps running until something ends it.
        repo.setPnpmMode("hang");
        HealthEndpoint endpoint;
        LocalServerController controller(fast());
        // startIfNeeded returns without waiting, so the phases are awaited with QTRY.
        controller.startIfNeeded(repo.root(), endpoint.origin());
        QTRY_COMPARE(controller.phase(), Phase::building());
        // pnpm.pid may appear after building is set; wait until it holds a number.
        QTRY_VERIFY(readFile(repo.root() + QStringLiteral("/pnpm.pid")).toLongLong() > 0);
        const qint64 pnpm = readFile(repo.root() + QStringLiteral("/pnpm.pid")).toLongLong();

        QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit"));
        // Quitting must end the build within 10 s.
        QTRY_VERIFY2_WITH_TIMEOUT(processGone(pnpm), processState(pnpm).constData(), 10000);
        QTRY_COMPARE(controller.phase().kind, Phase::Kind::failed);
        // The stopped build counts as a failed build, and tsx is never launched.
        QVERIFY(controller.phase().message.startsWith(QStringLiteral("couldn’t build @orrinvale/shared — ")));
        QVERIFY(!repo.launched());
    }

    // The script alone, as it runs when the app is gone without a chance to stop anything.
    void watchdog_data()
    {
        QTest::addColumn<QByteArray>("tsxMode");
        QTest::newRow("the watched app ends: the server is stopped") << QByteArray("stay");
        QTest::newRow("the server ends: the shell ends") << QByteArray("exit");
    }
    void watchdog()
    {
        // stay keeps tsx running until it is stopped; exit makes it end on its own.
        QFETCH(QByteArray, tsxMode);
        FakeRepo repo(true);
        repo.setTsxMode(tsxMode);
        // The watched app: this test when the server is to end first; otherwise one that lives until
        // the test ends it, so the server is seen running however slowly the shell starts.
        QProcess app;
        // In stay mode the watched app is a sleep this test can kill; in exit mode this test
        // process is watched.
        if (tsxMode != "exit") {
            app.start(QStringLiteral("sleep"), {QStringLiteral("120")});
            QVERIFY(app.waitForStarted());
        }
        QProcess shell;
        // The script runs ./node_modules/.bin/tsx, a path relative to the server folder.
        shell.setWorkingDirectory(repo.server());
        // /bin/sh -c runs the script directly, with no controller involved.
        shell.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"),
                     LocalServerController::watchdogScript(tsxMode == "exit" ? QCoreApplication::applicationPid()
                                                                             : app.processId())});
        QTRY_VERIFY(repo.launched());
        QTRY_VERIFY(repo.pid(QStringLiteral("tsx.pid")) > 0);
        const qint64 tsx = repo.pid(QStringLiteral("tsx.pid"));
        if (tsxMode == "exit") {
            // Once tsx ends, the loop's kill -0 on the server fails and the shell exits.
            QTRY_COMPARE_WITH_TIMEOUT(shell.state(), QProcess::NotRunning, 10000);
        } else {
            QVERIFY(!processGone(tsx));
            // The loop sees the watched pid gone within one 2 s nap and exits; its EXIT trap then
            // kills tsx.
            app.kill();
            QTRY_COMPARE_WITH_TIMEOUT(app.state(), QProcess::NotRunning, 10000);
            QTRY_VERIFY2_WITH_TIMEOUT(processGone(tsx), processState(tsx).constData(), 10000);
            QTRY_COMPARE_WITH_TIMEOUT(shell.state(), QProcess::NotRunning, 10000);
        }
    }

    // The rows show the gate: a new attempt after a failure needs at least 15 s on the
    // controller's clock, and a clock that went back starts none.
    void startIfNeededGate_data()
    {
        QTest::addColumn<int>("elapsedMs");
        QTest::addColumn<bool>("starts");
        QTest::newRow("14.9 s") << 14900 << false;
        QTest::newRow("15 s") << 15000 << true;
        QTest::newRow("an hour") << 3600000 << true;
        QTest::newRow("clock went back") << -1000 << false;
    }
    void startIfNeededGate()
    {
        QFETCH(int, elapsedMs);
        QFETCH(bool, starts);
        FakeRepo repo(true);
        HealthEndpoint endpoint;
        // The injected clock only moves when the test moves now.
        auto now = std::chrono::steady_clock::time_point(1000h);
        auto options = fast();
        // A shell that does not exist makes each attempt fail quickly, and without output.
        options.shell = QStringLiteral("/nonexistent/sh"); // each attempt ends quickly, failed
        options.clock = [&now] { return now; };
        LocalServerController controller(options);
        PhaseLog log(controller);

        controller.startIfNeeded(repo.root(), endpoint.origin());
        // startIfNeeded sets starting before it returns.
        QCOMPARE(controller.phase(), Phase::starting());
        QTRY_COMPARE(controller.phase().kind, Phase::Kind::failed);
        const qsizetype before = log.phases.size();

        // A negative value moves the clock back.
        now += std::chrono::milliseconds(elapsedMs);
        controller.startIfNeeded(repo.root(), endpoint.origin());
        QCOMPARE(controller.phase() == Phase::starting(), starts);
        QTRY_COMPARE(controller.phase().kind, Phase::Kind::failed);
        // An attempt that starts adds two phases, starting and then failed; a refused one adds
        // none.
        QCOMPARE(log.phases.size(), before + (starts ? 2 : 0));
    }

    // A platform that was up when found and then stopped must not keep `running` for ever.
    void foundServerIsProbedAgain_data()
    {
        // stillUp is whether the endpoint still answers 200, and elapsedMs is how far the clock
        // moves past the moment the server was found.
        QTest::addColumn<bool>("stillUp");
        QTest::addColumn<int>("elapsedMs");
        QTest::addColumn<QStringList>("phases");
        const QString exited = QStringLiteral("failed: local server exited — no output");
        QTest::newRow("still answering") << true << 20000 << QStringList();
        QTest::newRow("gone, 15 s after it was found")
            << false << 15000 << QStringList{exited, QStringLiteral("starting"), QStringLiteral("running")};
        QTest::newRow("gone, within 15 s") << false << 1000 << QStringList{exited};
    }
    void foundServerIsProbedAgain()
    {
        QFETCH(bool, stillUp);
        QFETCH(int, elapsedMs);
        QFETCH(QStringList, phases);
        FakeRepo repo(true);
        HealthEndpoint endpoint;
        bool foundUp = true;
        // Up while foundUp holds, or once this test's tsx has launched.
        endpoint.status = [&] { return foundUp || repo.launched() ? 200 : 503; };
        auto now = std::chrono::steady_clock::time_point(1000h);
        auto options = fast();
        options.clock = [&now] { return now; };
        LocalServerController controller(options);
        QCoro::waitFor(controller.start(repo.root(), endpoint.origin()));
        QCOMPARE(controller.phase(), Phase::running());
        // Built after start, so only phases from the second look are recorded.
        PhaseLog log(controller);

        // From here the endpoint is up only if the row says so, or once tsx launches.
        foundUp = stillUp;
        now += std::chrono::milliseconds(elapsedMs);
        // A found server that is still up changes nothing. If it is gone, the controller fails
        // with "exited" and, once 15 s have passed since it was found, launches its own tsx.
        controller.startIfNeeded(repo.root(), endpoint.origin());
        controller.startIfNeeded(repo.root(), endpoint.origin()); // one probe at a time
        // The first probe came from start; the second is the re-probe.
        QTRY_VERIFY(endpoint.requests.size() >= 2);
        if (stillUp)
            QTest::qWait(200); // room for a wrong change of phase to show
        QTRY_COMPARE(log.phases, phases);
        // tsx was launched exactly in the rows that end in running.
        QCOMPARE(repo.launched(), phases.contains(QStringLiteral("running")));
        // Without a new attempt, the second call added no probe of its own.
        if (!repo.launched())
            QCOMPARE(endpoint.requests.size(), 2);
    }

    void startIfNeededWhileBusy()
    {
        FakeRepo repo(true);
        HealthEndpoint endpoint;
        // With status 0, the first probe gets no answer and hangs until probeTimeout.
        endpoint.status = [] { return 0; }; // the first probe hangs until its limit
        auto now = std::chrono::steady_clock::time_point(1000h);
        auto options = fast();
        options.probeTimeout = 500ms;
        // The attempt's own polling never begins here: the shell's failure to launch is told from the
        // runner's thread, and on a busy machine a short poll would come first and probe once more.
        options.pollInterval = 1h;
        options.shell = QStringLiteral("/nonexistent/sh");
        options.clock = [&now] { return now; };
        LocalServerController controller(options);
        PhaseLog log(controller);

        // Starts an attempt whose first probe hangs.
        controller.startIfNeeded(repo.root(), endpoint.origin());
        QTRY_COMPARE(endpoint.requests.size(), 1);
        // An hour later, the 15 s gate alone would allow a new attempt; the busy attempt must
        // refuse it.
        now += 1h;
        controller.startIfNeeded(repo.root(), endpoint.origin());
        // The hung probe counted as not answered once its hard limit passed (without it the probe
        // would hang for good); no second attempt.
        QTRY_COMPARE_WITH_TIMEOUT(controller.phase().kind, Phase::Kind::failed, 60000);
        // After the hung probe runs out, the same attempt goes on to launch and fails on the
        // missing shell.
        QVERIFY2(controller.phase().message.startsWith(QStringLiteral("couldn’t launch the dev server")),
                 qPrintable(controller.phase().message));
        QCOMPARE(endpoint.requests.size(), 1);
        // starting and failed, from the one attempt.
        QCOMPARE(log.phases.size(), 2);
    }

    // A shell from a timed-out attempt that is slow to exit must not fail the attempt after it.
    void earlierShellExitLeavesNewAttempt()
    {
        FakeRepo repo(true);
        HealthEndpoint endpoint;
        bool healthy = false;
        endpoint.status = [&healthy] { return healthy ? 200 : 503; };
        // This shell fixture writes its pid into shells.pid in the server folder; per the comment
        // below, it ignores SIGTERM.
        const QString stubborn = repo.root() + QStringLiteral("/stubborn-shell");
        QVERIFY(copyExecutable(fixture(QStringLiteral("localserver-stubbornshell")), stubborn));
        auto options = fast(60, 50ms);
        options.shell = stubborn;
        // With a 10 min grace, the controller never kills a shell that outlives its SIGTERM.
        options.terminateGrace = 10min; // the test decides when each shell goes
        LocalServerController controller(options);
        PhaseLog log(controller);
        // Reads every shell pid recorded so far, one per line.
        const auto shellPids = [&repo] {
            QList<qint64> pids;
            for (const QString &line :
                 readFile(repo.server() + QStringLiteral("/shells.pid")).split(u'\n', Qt::SkipEmptyParts))
                pids << line.toLongLong();
            return pids;
        };
        // A shell is let go by writing release-<pid> in the server folder.
        const auto release = [&repo](qint64 pid) {
            writeFile(repo.server() + QStringLiteral("/release-") + QString::number(pid), {});
        };
        // These shells ignore SIGTERM; let them go even when a check below fails.
        const auto releaseAll = qScopeGuard([&] {
            for (qint64 pid : shellPids())
                release(pid);
        });

        // The endpoint answers 503 and the 60 polls run out, so the first attempt times out with
        // its shell still alive.
        QCoro::waitFor(controller.start(repo.root(), endpoint.origin()));
        QCOMPARE(controller.phase().kind, Phase::Kind::failed);
        QVERIFY(controller.phase().message.startsWith(QStringLiteral("local server didn’t respond within 30s — ")));
        QTRY_COMPARE(shellPids().size(), 1);
        const qint64 first = shellPids().at(0);

        // Cleared so that only the second attempt's phases are compared.
        log.phases.clear();
        // Started but not awaited, so the test can act while the attempt runs. The arguments are
        // taken by value, so they live in the coroutine's frame rather than in temporaries.
        auto second = [](LocalServerController &controller, QString repo, QUrl origin) -> QCoro::Task<> {
            co_await controller.start(std::move(repo), std::move(origin));
        }(controller, repo.root(), endpoint.origin());
        Q_UNUSED(second);
        QTRY_COMPARE(shellPids().size(), 2);
        // The first shell is still there while the second attempt runs.
        QVERIFY(!processGone(first));
        release(first);
        QTRY_VERIFY2_WITH_TIMEOUT(processGone(first), processState(first).constData(), 10000);
        // Leaves time for the first shell's exit to be handled before checking the phase.
        QTest::qWait(100);
        // That exit must leave the new attempt in starting.
        QCOMPARE(controller.phase(), Phase::starting());
        healthy = true;
        // Once the endpoint answers, the second attempt runs, and its log shows no failure from
        // the first shell.
        QTRY_COMPARE(controller.phase(), Phase::running());
        QCOMPARE(log.phases, QStringList({QStringLiteral("starting"), QStringLiteral("running")}));

        // Releasing the second shell ends the running server, which the controller reports as
        // failed.
        release(shellPids().at(1));
        QTRY_COMPARE(controller.phase().kind, Phase::Kind::failed);
    }
};

// QTEST_GUILESS_MAIN gives a QCoreApplication, whose aboutToQuit the quit tests emit.
QTEST_GUILESS_MAIN(TestLocalServer)
#include "tst_localserver.moc"
