/*
 * Exercises the child-process runner in its awaited form (ChildProcess::run, driven to completion
 * by QCoro::waitFor) and its blocking form (runBlocking), covering captured output, exit codes,
 * text decoding, standard input, signals, launch failures, deadlines, cancellation and the
 * shutdown path endAll. Helpers in the anonymous namespace read Linux /proc to tell whether a
 * process still runs, to read a pid that a shell script wrote to a file, and to find a process by
 * its command line. Tests that start long-lived children learn their pids from files the scripts
 * write, end the run, then poll until each pid has ended. endAll leaves the runner refusing new
 * runs until reopenForTesting, so that test reopens it before the later slots run. A closing test
 * checks AppInfo's defaults and that an OVConfigDir given as a number leaves configDir without a
 * value.
 */
#include "AppInfo.h"
#include "ChildProcess.h"

#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <csignal>

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Running, as opposed to ended (gone, or a zombie nobody has collected yet).
bool isRunning(qint64 pid)
{
    // A pid that no longer exists has no /proc entry, so the open fails and the process counts as
    // not running.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The line reads "pid (comm) S ...", and the command name may itself hold ')' or spaces, so
    // the state letter is found two bytes past the last ')' rather than by splitting the line from
    // its start.
    const qsizetype close = line.lastIndexOf(')');
    // A line cut off before the state letter counts as not running, so that at() never reads past
    // the end.
    if (close < 0 || line.size() <= close + 2)
        return false;
    // Ended and not yet collected (Z), or being collected (X) right after.
    const char state = line.at(close + 2);
    return state != 'Z' && state != 'X';
}

// Returns 0 when the file is missing. toLongLong also gives 0 for an empty or partly written file,
// so callers poll until the value is above 0 rather than until the file exists.
qint64 pidIn(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().trimmed().toLongLong();
}

// The process whose command line holds every one of `needles` (0: none), and its parent's id.
std::pair<qint64, qint64> processWith(const QList<QByteArray> &needles)
{
    // entryList also returns names such as "self", which the number check skips. The first match
    // in listing order is returned, so needles must be specific enough to name one process.
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (!number || !cmdline.open(QIODevice::ReadOnly))
            continue;
        // cmdline separates arguments with NUL bytes, so each needle here matches within a single
        // argument.
        const QByteArray line = cmdline.readAll();
        if (!std::all_of(needles.cbegin(), needles.cend(),
                         [&line](const QByteArray &needle) { return line.contains(needle); }))
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray status = stat.readAll();
        // After "(comm) " the fields are state, parent pid, and so on. For "123 (git) S 120 ...",
        // mid gives "S 120 ...", which splits into ["S", "120", ...], and field 1 is 120.
        const QList<QByteArray> fields = status.mid(status.lastIndexOf(')') + 2).split(' ');
        return {pid, fields.size() > 1 ? fields.at(1).toLongLong() : 0};
    }
    // No readable process matched every needle; callers poll until the first pid is above 0.
    return {0, 0};
}

} // namespace

class TestChildProcess : public QObject
{
    Q_OBJECT

private:
    // QCoro::waitFor runs an event loop until the task finishes, so timers and queued calls set up
    // before an await fire during it.
    template <typename T> static T await(QCoro::Task<T> task) { return QCoro::waitFor(std::move(task)); }

private slots:
    void strictUtf8_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("ascii") << QByteArray("abc\n") << QStringLiteral("abc\n");
        QTest::newRow("multibyte") << QByteArray("caf\xc3\xa9") << QStringLiteral("café");
        // A single invalid or truncated sequence gives a null QString for the whole input instead
        // of replacement characters.
        QTest::newRow("one bad byte empties the whole text") << QByteArray("ok\xff") << QString();
        QTest::newRow("truncated sequence") << QByteArray("ok\xc3") << QString();
    }
    void strictUtf8()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(ChildProcess::strictUtf8(bytes), text);
    }

    void collectsBothStreamsAndExitCode()
    {
        // The exit code is 3, so the run started but does not count as succeeded.
        auto result = await(
            ChildProcess::run({.program = QStringLiteral("/bin/sh"),
                               .arguments = {QStringLiteral("-c"), QStringLiteral("echo out; echo err >&2; exit 3")}}));
        QVERIFY(result.started);
        QCOMPARE(result.exitCode, 3);
        QCOMPARE(result.out(), QStringLiteral("out\n"));
        QCOMPARE(result.err(), QStringLiteral("err\n"));
        QVERIFY(!result.succeeded());
    }

    void standardInputIsTheNullDevice()
    {
        // If cat inherited the test's terminal or pipe it could block; it ends at once only
        // because it reads end-of-file immediately.
        auto result = await(ChildProcess::run({.program = QStringLiteral("/bin/cat")}));
        QVERIFY(result.succeeded());
        QVERIFY(result.standardOutput.isEmpty());
    }

    void largeOutputDoesNotDeadlock()
    {
        // Each stream gets 3,000,000 bytes, far more than a pipe buffer. If the runner drained one
        // stream only after the other closed, the child would block on the full pipe and the run
        // would never end.
        auto result = await(ChildProcess::run(
            {.program = QStringLiteral("/bin/sh"),
             .arguments = {QStringLiteral("-c"),
                           QStringLiteral("head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2")}}));
        QVERIFY(result.succeeded());
        QCOMPARE(result.standardOutput.size(), 3000000);
        QCOMPARE(result.standardError.size(), 3000000);
    }

    // The child opens a FIFO for its standard input before it runs, and only the event loop of the
    // thread that asked for the run opens the other end: a start that kept that thread waiting until
    // the child runs would never see it. A thread of the test's own opens it only when the event loop
    // has not done so long after, so that a fault shows as a wrong answer rather than a hang.
    void theCallersThreadDoesNotWaitForTheStart()
    {
        QTemporaryDir dir;
        const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("input")));
        // Opening a FIFO blocks until both a reader and a writer have it open. writeTo therefore
        // waits for cat's side, and cat's start waits for a writer.
        QVERIFY(::mkfifo(fifo.constData(), 0600) == 0);
        const auto writeTo = [fifo](const QByteArray &text) {
            const int fd = ::open(fifo.constData(), O_WRONLY);
            if (fd < 0)
                return;
            [[maybe_unused]] const auto written = ::write(fd, text.constData(), size_t(text.size()));
            ::close(fd);
        };
        bool answered = false;
        // A zero-delay single shot fires only once an event loop runs, which here means inside
        // await. answered shows that the loop ran while the child's start was waiting on the FIFO.
        QTimer::singleShot(0, [&] {
            writeTo("from the event loop");
            answered = true;
        });
        std::atomic<bool> done = false;
        // The rescue thread gives the event loop 600 × 100 ms = 60 s before writing text of its
        // own. That text makes the final comparison fail instead of leaving the test hung.
        std::thread rescue([&] {
            for (int i = 0; i < 600 && !done; ++i)
                ::usleep(100000);
            if (!done)
                writeTo("rescued");
        });
        const auto result = await(
            ChildProcess::run({.program = QStringLiteral("/bin/cat"), .standardInputFile = QFile::decodeName(fifo)}));
        // Setting done after the run lets the rescue thread leave its loop within 100 ms. The join
        // must come before dir, fifo and answered go out of scope.
        done = true;
        rescue.join();
        QVERIFY(answered);
        QCOMPARE(result.out(), QStringLiteral("from the event loop"));
    }

    void standardInputAndDecodedText_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("text");
        QTest::newRow("bytes in, the same out") << QByteArray("caf\xc3\xa9\n") << QStringLiteral("cat")
                                                << QByteArray("caf\xc3\xa9\n") << QStringLiteral("café\n");
        // More than a pipe holds, so it is written as the child reads.
        QTest::newRow("larger than a pipe") << QByteArray(3000000, 'x') << QStringLiteral("wc -c")
                                            << QByteArray("3000000\n") << QStringLiteral("3000000\n");
        // The child stops reading early: the rest is dropped, and nothing ends this process.
        QTest::newRow("child stops reading")
            << QByteArray(3000000, 'y') << QStringLiteral("head -c 3") << QByteArray("yyy") << QStringLiteral("yyy");
        QTest::newRow("not UTF-8: bytes kept, no text")
            << QByteArray("ok\xff") << QStringLiteral("cat") << QByteArray("ok\xff") << QString();
    }
    void standardInputAndDecodedText()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, command);
        QFETCH(QByteArray, output);
        QFETCH(QString, text);
        auto result = await(ChildProcess::run({.program = QStringLiteral("/bin/sh"),
                                               .arguments = {QStringLiteral("-c"), command},
                                               .standardInput = input,
                                               .decodeText = true}));
        QVERIFY(result.succeeded());
        QCOMPARE(result.standardOutput, output);
        // decoded is set whenever decodeText was asked for, even in the row whose bytes are not
        // UTF-8; there outputText is null while standardOutput keeps the bytes.
        QVERIFY(result.decoded);
        QCOMPARE(result.outputText, text);
        QCOMPARE(result.out(), text);
    }

    // What the caller ignores the child ignores too (a full disk seen as an error rather than a
    // kill, with SIGXFSZ ignored), except SIGPIPE.
    void ignoredSignalsCarryOverButSigpipe_data()
    {
        QTest::addColumn<int>("ignored");
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("survives");
        QTest::newRow("an ignored signal stays ignored")
            << int(SIGXFSZ) << QStringLiteral("kill -XFSZ $$; echo alive") << true;
        QTest::newRow("SIGPIPE ends the child again")
            << int(SIGPIPE) << QStringLiteral("kill -PIPE $$; echo alive") << false;
    }
    void ignoredSignalsCarryOverButSigpipe()
    {
        QFETCH(int, ignored);
        QFETCH(QString, script);
        QFETCH(bool, survives);
        // std::signal returns the previous disposition. The scope guard puts it back even when a
        // failed check returns from the slot early, so later tests keep the process's normal
        // handling.
        const auto previous = std::signal(ignored, SIG_IGN);
        const auto restore = qScopeGuard([&] { std::signal(ignored, previous); });
        const auto result = await(
            ChildProcess::run({.program = QStringLiteral("/bin/sh"), .arguments = {QStringLiteral("-c"), script}}));
        QVERIFY(result.started);
        // With SIGXFSZ ignored, `kill -XFSZ $$` does nothing and the shell prints and exits 0.
        // With SIGPIPE restored to its default in the child, the shell dies of its own signal
        // before echo, so the output is empty and the termination signal is SIGPIPE.
        QCOMPARE(result.succeeded(), survives);
        QCOMPARE(result.out(), survives ? QStringLiteral("alive\n") : QString());
        if (!survives) {
            QVERIFY(result.crashed);
            QCOMPARE(result.terminationSignal, ignored);
        }
    }

    void missingWorkingFolderIsALaunchFailureNamingIt()
    {
        const QString folder = QStringLiteral("/nonexistent/folder");
        auto result = await(ChildProcess::run({.program = QStringLiteral("/bin/true"), .workingDirectory = folder}));
        QVERIFY(!result.started);
        // launchError begins with the folder that could not be entered, so a user can tell which
        // path was wrong.
        QVERIFY2(result.launchError.startsWith(folder), qPrintable(result.launchError));
        // The blocking form reports the same failure as not started.
        QVERIFY(
            !ChildProcess::runBlocking({.program = QStringLiteral("/bin/true"), .workingDirectory = folder}).started);
    }

    void runBlockingStopsAtItsDeadline()
    {
        // `exec` replaces the shell with one sleep while another runs in the background, both in
        // the new group. The 200 ms deadline falls well before either ends.
        const auto result =
            ChildProcess::runBlocking({.program = QStringLiteral("/bin/sh"),
                                       .arguments = {QStringLiteral("-c"), QStringLiteral("sleep 30 & exec sleep 30")},
                                       .newProcessGroup = true},
                                      std::chrono::milliseconds(200));
        QVERIFY(result.started);
        QVERIFY(result.timedOut);
        QVERIFY(!result.succeeded());
        // A long deadline does not disturb a run that ends quickly.
        QVERIFY(
            ChildProcess::runBlocking({.program = QStringLiteral("/bin/true")}, std::chrono::seconds(60)).succeeded());
    }

    // Out of threads (the process or thread limit reached): the run says the child could not start,
    // as a failed fork does, awaited or blocking.
    void noThreadToStartFromIsALaunchFailure_data()
    {
        QTest::addColumn<bool>("blocking");
        QTest::newRow("awaited") << false;
        QTest::newRow("blocking") << true;
    }
    void noThreadToStartFromIsALaunchFailure()
    {
        QFETCH(bool, blocking);
        const ChildProcessOptions options{.program = QStringLiteral("/bin/true")};
        // Every thread start the runner makes now fails with EAGAIN. The guard undoes this if a
        // check returns early, and it is dismissed after the explicit reset so the reset does not
        // happen twice.
        ChildProcess::failThreadStartsForTesting(EAGAIN);
        auto allow = qScopeGuard([] { ChildProcess::failThreadStartsForTesting(0); });
        const ChildProcessResult result =
            blocking ? ChildProcess::runBlocking(options) : await(ChildProcess::run(options));
        ChildProcess::failThreadStartsForTesting(0);
        allow.dismiss();
        QVERIFY(!result.started);
        QVERIFY(!result.cancelled);
        // The message is the program, a colon and the system's text for the error number.
        QCOMPARE(result.launchError, QStringLiteral("/bin/true: Resource temporarily unavailable"));
        // Once thread starts are allowed again, runs succeed, so a failed start leaves no lasting
        // state in the runner.
        QVERIFY(ChildProcess::runBlocking(options).succeeded());
    }

    void missingProgramIsALaunchFailure()
    {
        auto result = await(ChildProcess::run({.program = QStringLiteral("/nonexistent/program")}));
        QVERIFY(!result.started);
        QVERIFY(!result.launchError.isEmpty());
    }

    void signalIsACrashNotSuccess()
    {
        auto result = await(ChildProcess::run(
            {.program = QStringLiteral("/bin/sh"), .arguments = {QStringLiteral("-c"), QStringLiteral("kill -9 $$")}}));
        QVERIFY(result.started);
        QVERIFY(result.crashed);
        QVERIFY(!result.succeeded());
    }

    void cancelEndsTheWholeGroup()
    {
        CancelToken token;
        // The copy captured by the lambda cancels the run given `token`, so copies of a
        // CancelToken share one cancel state.
        QTimer::singleShot(100, [token] { token.cancel(); });
        QElapsedTimer clock;
        clock.start();
        auto result =
            await(ChildProcess::run({.program = QStringLiteral("/bin/sh"),
                                     .arguments = {QStringLiteral("-c"), QStringLiteral("sleep 30 & sleep 30; wait")},
                                     .newProcessGroup = true,
                                     .cancel = token}));
        QVERIFY(result.cancelled);
        QVERIFY(clock.elapsed() < 10000);
    }

    void timeLimitEndsTheChildWithoutCancellingTheCallersToken()
    {
        CancelToken shared;
        QElapsedTimer clock;
        clock.start();
        QTemporaryDir dir;
        const QString echoed = dir.filePath(QStringLiteral("echoed"));
        ChildProcessOptions options;
        options.program = QStringLiteral("/bin/sh");
        // With `sh -c`, the arguments after the script become $0 ("sh") and $1 (the file to
        // create).
        options.arguments = {QStringLiteral("-c"), QStringLiteral("echo early; : > \"$1\"; sleep 30"),
                             QStringLiteral("sh"), echoed};
        options.newProcessGroup = true;
        options.cancel = shared;
        options.timeLimit = std::chrono::milliseconds(200);
        QCoro::Task<ChildProcessResult> running = ChildProcess::run(std::move(options));
        // The limit's timer runs on this thread's event loop: held off it until the child has
        // written, the limit cannot end it first on a slow machine.
        QDeadlineTimer childWrites(std::chrono::minutes(1));
        // The file appears only after `echo early` ran, so "early\n" is already in the output
        // pipe. The one-minute cap keeps a child that never writes from hanging the loop.
        while (!QFile::exists(echoed) && !childWrites.hasExpired())
            QThread::msleep(20);
        auto result = await(std::move(running));
        QVERIFY(result.timedOut);
        QVERIFY(!result.cancelled);
        QVERIFY(!result.succeeded());
        QCOMPARE(result.out(), QStringLiteral("early\n")); // output before the end still counts
        // The time limit ends the child by its own means and leaves the caller's token untouched,
        // so other work sharing that token is not cancelled.
        QVERIFY(!shared.isCancelled());
        QVERIFY(clock.elapsed() < 10000);

        ChildProcessOptions quick;
        quick.program = QStringLiteral("/bin/true");
        // A limit longer than the run neither fires nor marks the result timed out.
        quick.timeLimit = std::chrono::seconds(30);
        auto fast = await(ChildProcess::run(std::move(quick)));
        QVERIFY(fast.succeeded());
        QVERIFY(!fast.timedOut);
    }

    void cancelledSleepEndsEarly()
    {
        CancelToken token;
        QTimer::singleShot(50, [token] { token.cancel(); });
        QElapsedTimer clock;
        clock.start();
        // sleep yields false when cancelled and true when the full time passed. The 10 s bound
        // shows it returned at the cancel, not after 30 s.
        QVERIFY(!await(token.sleep(std::chrono::seconds(30))));
        QVERIFY(clock.elapsed() < 10000);
        CancelToken fresh;
        QVERIFY(await(fresh.sleep(std::chrono::milliseconds(1))));
    }

    // What quitting relies on: every child ends before endAll() returns (members of a group too),
    // politely first, and nothing new starts afterwards.
    void endAllEndsEveryChildAndRefusesNewOnes()
    {
        QTemporaryDir dir;
        const auto file = [&dir](const char *name) { return dir.filePath(QString::fromLatin1(name)); };
        struct Child
        {
            // Used both in the pid file's name and as the key under which that pid is kept.
            const char *name;
            QString script; // writes the pid of the process that must end to $1/<name>.pid
            // Passed as newProcessGroup, so two of the three children lead a group of their own.
            bool group;
        };
        const QList<Child> children{
            // Leaves on SIGTERM, after writing that it did. (Short sleeps: the shell runs its trap
            // between commands, and a signal just before `wait` can go unseen.)
            {"polite",
             QStringLiteral("trap 'echo bye > \"$1/polite.bye\"; exit 0' TERM; echo $$ > \"$1/polite.pid\"; "
                            "while :; do sleep 0.05; done"),
             false},
            // Ignores SIGTERM, and so does the member it started.
            {"deaf", QStringLiteral("trap '' TERM; sleep 60 & echo $! > \"$1/deaf.pid\"; wait"), true},
            // The leader leaves on SIGTERM; a member that ignores it would outlive it.
            {"orphan", QStringLiteral("(trap '' TERM; exec sleep 60) & echo $! > \"$1/orphan.pid\"; wait"), true},
        };
        // The tasks are kept and awaited only after endAll, showing that runs which had started
        // still finish with a result.
        std::vector<QCoro::Task<ChildProcessResult>> runs;
        for (const Child &child : children) {
            runs.push_back(
                ChildProcess::run({.program = QStringLiteral("/bin/sh"),
                                   .arguments = {QStringLiteral("-c"), child.script, QStringLiteral("sh"), dir.path()},
                                   .newProcessGroup = child.group}));
        }
        QHash<QString, qint64> pids;
        for (const Child &child : children) {
            const QString path = file(child.name) + QStringLiteral(".pid");
            // QTRY polls while processing events, giving each script up to 20 s to write its pid.
            QTRY_VERIFY_WITH_TIMEOUT(pidIn(path) > 0, 20000);
            pids.insert(QString::fromLatin1(child.name), pidIn(path));
        }

        // With 300 ms of grace, polite leaves through its SIGTERM trap, which is the only place
        // polite.bye is written. deaf's member and orphan's background sleep ignore SIGTERM, so
        // they must be ended by something stronger; they are polled for up to 10 s.
        ChildProcess::endAll(std::chrono::milliseconds(300));
        QVERIFY(!isRunning(pids.value(QStringLiteral("polite"))));
        QVERIFY(QFile::exists(file("polite.bye")));
        for (const QString &name : {QStringLiteral("deaf"), QStringLiteral("orphan")})
            QTRY_VERIFY2_WITH_TIMEOUT(!isRunning(pids.value(name)), qPrintable(name), 10000);
        // Each run began before endAll, so it reports started even though it was ended from
        // outside.
        for (auto &run : runs)
            QVERIFY(await(std::move(run)).started);

        // Quitting: a run asked for now does not start.
        auto late = await(ChildProcess::run({.program = QStringLiteral("/bin/true")}));
        // After endAll a new run is not launched and reports cancelled, and the blocking form
        // below does the same.
        QVERIFY(!late.started);
        QVERIFY(late.cancelled);
        QVERIFY(ChildProcess::runBlocking({.program = QStringLiteral("/bin/true")}).cancelled);

        // Slots run in declaration order, so without reopening, every later run in this file would
        // come back cancelled.
        ChildProcess::reopenForTesting();
        QVERIFY(await(ChildProcess::run({.program = QStringLiteral("/bin/true")})).succeeded());
    }

    // However the app ends (here a kill nothing can refuse), what it started does not go on alone,
    // whether or not it leads a group; git, stopped in the middle of a commit, leaves no lock behind.
    void childrenEndWithTheApp_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("ending"); // the processes, by the files holding their ids
        QTest::newRow("a child") << QStringLiteral("child") << QStringList{QStringLiteral("child")};
        QTest::newRow("a child leading a group") << QStringLiteral("group") << QStringList{QStringLiteral("child")};
        QTest::newRow("git in the middle of a commit") << QStringLiteral("git") << QStringList{QStringLiteral("git")};
        // What they started in turn ends too.
        QTest::newRow("a child's own child")
            << QStringLiteral("child") << QStringList{QStringLiteral("child"), QStringLiteral("grandchild")};
        QTest::newRow("a child leading a group, and a member")
            << QStringLiteral("group") << QStringList{QStringLiteral("child"), QStringLiteral("grandchild")};
        QTest::newRow("git's hook") << QStringLiteral("git")
                                    << QStringList{QStringLiteral("git"), QStringLiteral("hook")};
        QTest::newRow("git's remote helper, from a host that never answers")
            << QStringLiteral("git fetch") << QStringList{QStringLiteral("git"), QStringLiteral("helper")};
    }
    void childrenEndWithTheApp()
    {
        QFETCH(QString, mode);
        QFETCH(QStringList, ending);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The helper program's first argument is the mode, with "git fetch" passed as "git" and
        // told apart by the fetch arguments appended below.
        QStringList arguments{mode == QLatin1String("git fetch") ? QStringLiteral("git") : mode};
        const QString repository = dir.filePath(QStringLiteral("site"));
        // Runs git against the test repository with a name and email given on the command line, so
        // commits work without any user configuration.
        const auto git = [&repository](QStringList arguments) {
            return ChildProcess::runBlocking(
                       {.program = QStringLiteral("git"),
                        .arguments = QStringList{QStringLiteral("-C"), repository, QStringLiteral("-c"),
                                                 QStringLiteral("user.name=Tester"), QStringLiteral("-c"),
                                                 QStringLiteral("user.email=tester@example.invalid")} +
                                     arguments})
                .succeeded();
        };
        if (mode == QLatin1String("git")) {
            // A change to commit, and a hook that holds the commit (and the index's lock) up.
            QVERIFY(QDir().mkpath(repository));
            QVERIFY(git({QStringLiteral("init"), QStringLiteral("-q")}));
            QFile page(repository + QStringLiteral("/index.html"));
            QVERIFY(page.open(QIODevice::WriteOnly) && page.write("one\n") == 4);
            page.close();
            QVERIFY(git({QStringLiteral("add"), QStringLiteral("index.html")}));
            QVERIFY(git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("one")}));
            QVERIFY(page.open(QIODevice::WriteOnly) && page.write("two\n") == 4);
            page.close();
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("hooks")));
            QFile hook(dir.filePath(QStringLiteral("hooks/pre-commit")));
            QVERIFY(hook.open(QIODevice::WriteOnly));
            // $PPID in the hook is the git process that ran it, and `exec sleep` keeps the hook's
            // own pid, so hook.pid names the sleeping process. The commit stays held mid-way for
            // 120 s.
            hook.write("#!/bin/sh\necho $PPID > '" + QFile::encodeName(dir.path()) + "/git.pid'\necho $$ > '" +
                       QFile::encodeName(dir.path()) + "/hook.pid'\nexec sleep 120\n");
            hook.close();
            QVERIFY(hook.setPermissions(hook.permissions() | QFileDevice::ExeOwner));
            arguments << repository << QStringLiteral("-c")
                      << QStringLiteral("core.hooksPath=") + dir.filePath(QStringLiteral("hooks"))
                      << QStringLiteral("-c") << QStringLiteral("user.name=Tester") << QStringLiteral("-c")
                      << QStringLiteral("user.email=tester@example.invalid") << QStringLiteral("commit")
                      << QStringLiteral("-a") << QStringLiteral("-m") << QStringLiteral("two");
        }
        // Takes the connection and never answers it.
        QTcpServer silent;
        // url stays empty except in fetch mode; it later decides whether pids are found through
        // /proc rather than through pid files.
        QByteArray url;
        if (mode == QLatin1String("git fetch")) {
            QVERIFY(QDir().mkpath(repository));
            QVERIFY(git({QStringLiteral("init"), QStringLiteral("-q")}));
            QVERIFY(silent.listen(QHostAddress::LocalHost));
            url = "http://127.0.0.1:" + QByteArray::number(silent.serverPort()) + "/never.git";
            arguments << repository << QStringLiteral("fetch") << QString::fromLatin1(url);
        } else if (mode != QLatin1String("git")) {
            // With `sh -c`, the argument after the script becomes $0, so the scripts write their
            // pid files into dir. The grandchild variant keeps the shell alive in `wait` beside a
            // background sleep; the other one becomes the sleep through exec.
            arguments << QStringLiteral("/bin/sh") << QStringLiteral("-c")
                      << (ending.contains(QStringLiteral("grandchild"))
                              ? QStringLiteral(
                                    "sleep 120 & echo $! > \"$0/grandchild.pid\"; echo $$ > \"$0/child.pid\"; wait")
                              : QStringLiteral("echo $$ > \"$0/child.pid\"; exec sleep 120"))
                      << dir.path();
        }
        CancelToken crash; // no grace: SIGKILL
        auto app = ChildProcess::run(
            {.program = QStringLiteral(OV_CHILDPARENT_PROGRAM), .arguments = arguments, .cancel = crash});
        QHash<QString, qint64> pids;
        // At the slot's end, whether it passed or failed, every recorded pid still alive is
        // killed, so a failing row leaves no 120-second sleeps behind. hook.pid is read here
        // because only one row lists the hook among the processes that must end.
        const auto leftOver = qScopeGuard([&pids, &dir] {
            pids.insert(QStringLiteral("hook"), pidIn(dir.filePath(QStringLiteral("hook.pid"))));
            for (const qint64 pid : std::as_const(pids)) {
                if (pid > 0)
                    ::kill(pid_t(pid), SIGKILL);
            }
        });
        if (!url.isEmpty()) {
            // The helper that git started for the host, and git itself.
            QTRY_VERIFY_WITH_TIMEOUT(processWith({"remote-http", url}).first > 0, 30000);
            // The remote-http process whose arguments hold this url is the helper, and its parent
            // is recorded as the git process.
            const auto [helper, parent] = processWith({"remote-http", url});
            pids.insert(QStringLiteral("helper"), helper);
            pids.insert(QStringLiteral("git"), parent);
        }
        for (const QString &name : ending) {
            // Processes already found through /proc have no pid file to wait for.
            if (pids.contains(name))
                continue;
            const QString path = dir.filePath(name + QStringLiteral(".pid"));
            QTRY_VERIFY2_WITH_TIMEOUT(pidIn(path) > 0, qPrintable(name), 30000);
            pids.insert(name, pidIn(path));
        }
        // The crash comes only once every pid is known, so the check cannot miss a process that
        // had not yet started.
        crash.cancel();
        const ChildProcessResult killed = await(std::move(app));
        QVERIFY(killed.cancelled);
        for (const QString &name : ending)
            QTRY_VERIFY2_WITH_TIMEOUT(!isRunning(pids.value(name)), qPrintable(name), 30000);
        // Only in git mode can the commit's index.lock exist; in the other modes this check always
        // holds.
        QVERIFY(!QFile::exists(repository + QStringLiteral("/.git/index.lock")));
    }

    void appInfoDefaults()
    {
        // With no override, configDir and updateFeed have no value, and defaultHost is not empty.
        QVERIFY(!AppInfo::configDir().has_value());
        QVERIFY(!AppInfo::updateFeed().has_value());
        QVERIFY(!AppInfo::defaultHost().isEmpty());
        AppInfo::setOverrideForTesting(QJsonObject{{QStringLiteral("OVConfigDir"), 3}});
        QVERIFY(!AppInfo::configDir().has_value());
        // Clearing the override keeps later code seeing the defaults.
        AppInfo::clearOverrideForTesting();
    }
};

// Creates a QCoreApplication without a GUI, which provides the event loop that waitFor, the timers
// and QTRY rely on.
QTEST_GUILESS_MAIN(TestChildProcess)
#include "tst_childprocess.moc"
