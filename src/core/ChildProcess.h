#pragma once

#include "CancelToken.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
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

    bool succeeded() const { return started && !crashed && !cancelled && !timedOut && exitCode == 0; }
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
    bool discardOutput = false;                     // send to the null device instead of collecting
    bool discardError = false;
    bool mergeError = false;      // standard error joins standard output in one pipe, in the order written
    bool newProcessGroup = false; // own session and group; a cancel then ends the whole group
    std::optional<CancelToken> cancel;
    // When non-zero, a cancel first asks politely (SIGTERM) and kills only what is still running
    // after this long; zero kills at once.
    std::chrono::milliseconds terminateGrace{0};
    // When set, the child (or its group) is ended like a cancel once this long has passed, and the
    // result is marked timedOut rather than cancelled.
    std::optional<std::chrono::milliseconds> timeLimit;
};

// The one way the app runs a program: argument vector, no terminal (standard input is the
// null device), both streams drained through the event loop, no time limit.
class ChildProcess
{
public:
    static QCoro::Task<ChildProcessResult> run(ChildProcessOptions options);

    // Blocking twin for the few callers that must answer synchronously with a bounded wait, or that
    // already run on a worker thread. When the deadline passes the child (or its group) is killed
    // and the result is marked timedOut. The cancel token is only looked at before the start.
    static ChildProcessResult runBlocking(const ChildProcessOptions &options,
                                          std::optional<std::chrono::milliseconds> deadline = std::nullopt);

    // Whole stream as UTF-8, or the empty text when any byte sequence is invalid.
    static QString strictUtf8(const QByteArray &bytes);
};
