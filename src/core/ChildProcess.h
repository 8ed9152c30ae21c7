#pragma once

#include "CancelToken.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <csignal>
#include <functional>
#include <optional>

struct ChildProcessResult
{
    bool started = false;
    QString launchError; // the system's description when the program could not start
    int exitCode = -1;
    bool crashed = false;      // ended by a signal
    int terminationSignal = 0; // that signal's number when crashed
    bool cancelled = false;
    bool timedOut = false; // the time limit (or runBlocking's deadline) passed and the child was ended
    QByteArray standardOutput;
    QByteArray standardError;
    // Both streams as strictUtf8() reads them, when the run was asked to decode them (decodeText).
    bool decoded = false;
    QString outputText;
    QString errorText;

    bool succeeded() const { return started && !crashed && !cancelled && !timedOut && exitCode == 0; }
    // The decoded text when there is one, otherwise decoded now.
    QString out() const;
    QString err() const;
};

struct ChildProcessOptions
{
    QString program;
    QStringList arguments;
    QString workingDirectory;
    std::optional<QProcessEnvironment> environment; // inherited when absent
    QString standardInputFile;                      // read standard input from this file instead of the null device
    // When not empty, the child's standard input instead: these bytes, then the end of the stream.
    QByteArray standardInput;
    bool discardOutput = false; // send to the null device instead of collecting
    bool discardError = false;
    bool mergeError = false; // standard error joins standard output in one pipe, in the order written
    // When set, standard output is handed over piece by piece as it arrives instead of collected,
    // so a chatty child costs no more memory than one piece (run() only). It is called on the thread
    // that watches the child, one piece at a time, and never after the run has returned.
    std::function<void(const QByteArray &)> outputReceiver;
    // Told the child's process id (its group's, that of the guard leading it) on the thread that
    // watches it, as soon as the child runs (for a caller that must be able to end its group after
    // the child itself has gone).
    std::function<void(qint64)> startReceiver;
    // Both streams are also decoded (outputText, errorText) on the thread that watches the child, so
    // that a long listing costs the caller's thread nothing.
    bool decodeText = false;
    // A session of its own too, and a cancel ends the whole group rather than the program alone.
    bool newProcessGroup = false;
    // What the child and everything it started get once this process has gone, however it ended (a
    // crash, a kill, an exit): nothing goes on with the app's work alone. SIGKILL cannot be refused;
    // a program that cleans up after itself (git: its locks) may be given SIGTERM instead, and what
    // is left of its group after terminateGrace (or quitGrace when that is zero) is killed.
    int parentDeathSignal = SIGKILL;
    std::optional<CancelToken> cancel;
    // When non-zero, a cancel first asks politely (SIGTERM) and kills only what is still running
    // after this long; zero kills at once.
    std::chrono::milliseconds terminateGrace{0};
    // When set, the child (or its group) is ended like a cancel once this long has passed, and the
    // result is marked timedOut rather than cancelled.
    std::optional<std::chrono::milliseconds> timeLimit;
};

// The one way the app runs a program: argument vector, no terminal (standard input is the
// null device), no time limit. Each child runs in a process group of its own under a small guard
// that leads the group and ends with the program's own status; the guard ends the whole group
// should this process go first. Each child is started, read and waited for by a thread of its own:
// starting a process makes the starting thread wait until the child runs, which on a busy machine
// takes long enough to stall a window. The caller's thread only hears of the end.
//
// Every child is listed while it runs, so that quitting can end them all: the coroutines that would
// end them are never resumed once the event loop has stopped.
class ChildProcess
{
public:
    static constexpr std::chrono::milliseconds quitGrace{1000};

    static QCoro::Task<ChildProcessResult> run(ChildProcessOptions options);

    // Blocking twin for the few callers that must answer synchronously with a bounded wait, or that
    // already run on a worker thread. When the deadline passes the child (or its group) is killed
    // and the result is marked timedOut. The cancel token is only looked at before the start. The
    // child is started by a thread of its own here too.
    static ChildProcessResult runBlocking(const ChildProcessOptions &options,
                                          std::optional<std::chrono::milliseconds> deadline = std::nullopt);

    // For the moment the application quits, on the GUI thread: from now on no child starts (a run
    // reports itself cancelled), and every child still running is ended before this returns —
    // SIGTERM to it (to its whole group when it has one), up to `grace` to leave, then SIGKILL; the
    // threads that watched them are done too.
    static void endAll(std::chrono::milliseconds grace = quitGrace);
    // Returns once every child being started has become its program (or failed to). Until then a
    // child holds a copy of this process's open files, so a lock let go of just before may still
    // look taken.
    static void waitForLaunches();
    // The starts begun so far, as a mark for waitForLaunchesBefore: a start begun after the mark was
    // taken forks after it too, so it has none of the files closed before.
    static quint64 launchMark();
    // Returns once every start begun before `mark` has become its program (or failed to), or after
    // `bound`; true in the first case.
    static bool waitForLaunchesBefore(quint64 mark, std::chrono::milliseconds bound);

    // Lets children start again after endAll() (tests only).
    static void reopenForTesting();
    // From now on a thread to start a child from cannot be had, the system saying `error`; 0 ends
    // that (tests only).
    static void failThreadStartsForTesting(int error);

    // Whole stream as UTF-8, or the empty text when any byte sequence is invalid.
    static QString strictUtf8(const QByteArray &bytes);
};
