#pragma once

#include "CancelToken.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>
#include <optional>

struct ChildProcessResult
{
    bool started = false;
    QString launchError; // the system's description when the program could not start
    int exitCode = -1;
    bool crashed = false; // ended by a signal
    bool cancelled = false;
    QByteArray standardOutput;
    QByteArray standardError;

    bool succeeded() const { return started && !crashed && !cancelled && exitCode == 0; }
    QString out() const;
    QString err() const;
};

struct ChildProcessOptions
{
    QString program;
    QStringList arguments;
    QString workingDirectory;
    std::optional<QProcessEnvironment> environment; // inherited when absent
    bool discardOutput = false; // send to the null device instead of collecting
    bool discardError = false;
    bool newProcessGroup = false; // own session and group; a cancel then ends the whole group
    std::optional<CancelToken> cancel;
};

// The one way the app runs a program: argument vector, no terminal (standard input is the
// null device), both streams drained through the event loop, no time limit.
class ChildProcess
{
public:
    static QCoro::Task<ChildProcessResult> run(ChildProcessOptions options);

    // Whole stream as UTF-8, or the empty text when any byte sequence is invalid.
    static QString strictUtf8(const QByteArray &bytes);
};
