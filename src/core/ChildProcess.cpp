#include "ChildProcess.h"

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QProcess>
#include <QStringDecoder>
#include <QTimer>

#include <csignal>
#include <memory>
#include <unistd.h>

namespace {
class ProcessRelay : public QObject
{
    Q_OBJECT
signals:
    void changed();
};
} // namespace

QString ChildProcessResult::out() const
{
    return ChildProcess::strictUtf8(standardOutput);
}

QString ChildProcessResult::err() const
{
    return ChildProcess::strictUtf8(standardError);
}

QString ChildProcess::strictUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {};
    return text;
}

QCoro::Task<ChildProcessResult> ChildProcess::run(ChildProcessOptions options)
{
    ChildProcessResult result;
    if (options.cancel && options.cancel->isCancelled()) {
        result.cancelled = true;
        co_return result;
    }

    auto process = std::make_unique<QProcess>();
    process->setProgram(options.program);
    process->setArguments(options.arguments);
    if (!options.workingDirectory.isEmpty())
        process->setWorkingDirectory(options.workingDirectory);
    if (options.environment)
        process->setProcessEnvironment(*options.environment);
    process->setStandardInputFile(options.standardInputFile.isEmpty() ? QProcess::nullDevice()
                                                                      : options.standardInputFile);
    if (options.discardOutput)
        process->setStandardOutputFile(QProcess::nullDevice());
    if (options.discardError)
        process->setStandardErrorFile(QProcess::nullDevice());
    else if (options.mergeError)
        process->setProcessChannelMode(QProcess::MergedChannels);
    if (options.newProcessGroup)
        process->setChildProcessModifier([] { ::setsid(); });

    bool cancelled = false;
    bool timedOut = false;
    QObject guard;
    // A time limit ends the child through a token of its own, so the caller's token (which may be
    // shared with other work) is never cancelled by it.
    QTimer limit;
    if (options.timeLimit) {
        CancelToken own;
        if (options.cancel)
            QObject::connect(options.cancel->notifier(), &CancelState::cancelled, &guard, [own] { own.cancel(); });
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &guard, [own, &timedOut] {
            timedOut = true;
            own.cancel();
        });
        limit.start(*options.timeLimit);
        options.cancel = own;
    }
    if (options.cancel) {
        const bool group = options.newProcessGroup;
        QPointer<QProcess> target = process.get();
        const auto grace = options.terminateGrace;
        QObject::connect(options.cancel->notifier(), &CancelState::cancelled, &guard,
                         [target, group, grace, &cancelled, &guard] {
                             cancelled = true;
                             const auto signal = [target, group](int sig) {
                                 if (!target || target->state() == QProcess::NotRunning)
                                     return;
                                 if (group && target->processId() > 0)
                                     ::kill(-static_cast<pid_t>(target->processId()), sig);
                                 if (sig == SIGKILL)
                                     target->kill();
                                 else
                                     target->terminate();
                             };
                             if (grace.count() <= 0) {
                                 signal(SIGKILL);
                                 return;
                             }
                             signal(SIGTERM);
                             QTimer::singleShot(grace, &guard, [signal] { signal(SIGKILL); });
                         });
    }

    // One relay signal for start, launch failure and exit, so each wait resumes exactly once
    // whichever comes first (QCoro's start wait never resumes on a launch failure).
    ProcessRelay relay;
    QObject::connect(process.get(), &QProcess::started, &relay, &ProcessRelay::changed);
    QObject::connect(process.get(), &QProcess::errorOccurred, &relay, &ProcessRelay::changed);
    QObject::connect(process.get(), &QProcess::finished, &relay, &ProcessRelay::changed);

    bool failedToStart = false;
    QObject::connect(process.get(), &QProcess::errorOccurred, &relay, [&failedToStart](QProcess::ProcessError error) {
        failedToStart |= error == QProcess::FailedToStart;
    });

    process->start(QIODevice::ReadOnly);
    while (process->state() == QProcess::Starting && !failedToStart)
        co_await qCoro(&relay, &ProcessRelay::changed);
    if (failedToStart || process->processId() <= 0) {
        result.launchError = process->errorString();
        result.timedOut = timedOut;
        result.cancelled = cancelled && !timedOut;
        co_return result;
    }
    result.started = true;
    while (process->state() != QProcess::NotRunning)
        co_await qCoro(&relay, &ProcessRelay::changed);

    if (!options.discardOutput)
        result.standardOutput = process->readAllStandardOutput();
    if (!options.discardError)
        result.standardError = process->readAllStandardError();
    result.crashed = process->exitStatus() == QProcess::CrashExit;
    // On Unix QProcess reports the signal number as the exit code of a crashed child.
    result.terminationSignal = result.crashed ? process->exitCode() : 0;
    result.exitCode = result.crashed ? -1 : process->exitCode();
    result.timedOut = timedOut;
    result.cancelled = cancelled && !timedOut;
    co_return result;
}

ChildProcessResult ChildProcess::runBlocking(const ChildProcessOptions &options,
                                             std::optional<std::chrono::milliseconds> deadline)
{
    ChildProcessResult result;
    if (options.cancel && options.cancel->isCancelled()) {
        result.cancelled = true;
        return result;
    }

    QProcess process;
    process.setProgram(options.program);
    process.setArguments(options.arguments);
    if (!options.workingDirectory.isEmpty())
        process.setWorkingDirectory(options.workingDirectory);
    if (options.environment)
        process.setProcessEnvironment(*options.environment);
    process.setStandardInputFile(options.standardInputFile.isEmpty() ? QProcess::nullDevice()
                                                                     : options.standardInputFile);
    if (options.discardOutput)
        process.setStandardOutputFile(QProcess::nullDevice());
    if (options.discardError)
        process.setStandardErrorFile(QProcess::nullDevice());
    else if (options.mergeError)
        process.setProcessChannelMode(QProcess::MergedChannels);
    if (options.newProcessGroup)
        process.setChildProcessModifier([] { ::setsid(); });

    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) {
        result.launchError = process.errorString();
        return result;
    }
    result.started = true;
    const int waitMs = deadline ? static_cast<int>(std::max<qint64>(0, deadline->count())) : -1;
    if (!process.waitForFinished(waitMs) && process.state() != QProcess::NotRunning) {
        result.timedOut = true;
        if (options.newProcessGroup && process.processId() > 0)
            ::kill(-static_cast<pid_t>(process.processId()), SIGKILL);
        process.kill();
        process.waitForFinished(-1);
    }
    if (!options.discardOutput)
        result.standardOutput = process.readAllStandardOutput();
    if (!options.discardError)
        result.standardError = process.readAllStandardError();
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.terminationSignal = result.crashed ? process.exitCode() : 0;
    result.exitCode = result.crashed ? -1 : process.exitCode();
    return result;
}

#include "ChildProcess.moc"
