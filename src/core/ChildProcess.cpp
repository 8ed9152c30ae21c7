#include "ChildProcess.h"

#include "NextSignal.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QProcess>
#include <QStringDecoder>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <memory>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {
class ProcessRelay : public QObject
{
    Q_OBJECT
signals:
    void changed();
};

// The children now running, by process id, each with whether it leads a group of its own.
struct LiveChildren
{
    QMutex mutex;
    QHash<qint64, bool> children;
    bool closed = false; // the application is quitting: nothing new may start
};

LiveChildren &liveChildren()
{
    static LiveChildren live;
    return live;
}

bool quitting()
{
    QMutexLocker lock(&liveChildren().mutex);
    return liveChildren().closed;
}

void signalChild(qint64 pid, bool group, int signal)
{
    if (pid <= 0)
        return;
    // The child itself too, in case it could not make a group of its own.
    if (group)
        ::kill(-static_cast<pid_t>(pid), signal);
    ::kill(static_cast<pid_t>(pid), signal);
}

// Listed from its start until it has ended. A child started while the application quits is not
// listed but ended at once.
class Enlisted
{
public:
    Enlisted(qint64 pid, bool group) : m_pid(pid)
    {
        if (pid <= 0)
            return; // never started
        QMutexLocker lock(&liveChildren().mutex);
        m_listed = !liveChildren().closed;
        if (m_listed)
            liveChildren().children.insert(pid, group);
        else
            signalChild(pid, group, SIGKILL);
    }
    ~Enlisted()
    {
        if (!m_listed)
            return;
        QMutexLocker lock(&liveChildren().mutex);
        liveChildren().children.remove(m_pid);
    }
    Enlisted(const Enlisted &) = delete;
    Enlisted &operator=(const Enlisted &) = delete;

private:
    qint64 m_pid;
    bool m_listed = false;
};

// Waits until each child has exited or the deadline passes, without reaping any (their QProcess
// does that); gives the ones still running. An exited child not yet reaped counts as gone.
QHash<qint64, bool> runningAfter(const QHash<qint64, bool> &children, QDeadlineTimer deadline)
{
    QHash<qint64, bool> running;
    std::vector<pollfd> waits;
    std::vector<qint64> waited;
    for (auto it = children.cbegin(); it != children.cend(); ++it) {
        const int fd = int(::syscall(SYS_pidfd_open, pid_t(it.key()), 0));
        if (fd >= 0) {
            waits.push_back({fd, POLLIN, 0});
            waited.push_back(it.key());
        } else if (errno != ESRCH) {
            running.insert(it.key(), it.value()); // cannot be watched: taken as still running
        }
    }
    while (!waits.empty()) {
        const int remaining = int(deadline.remainingTime());
        if (remaining == 0)
            break;
        const int ready = ::poll(waits.data(), nfds_t(waits.size()), remaining);
        if (ready < 0 && errno != EINTR)
            break;
        for (size_t i = waits.size(); i-- > 0;) {
            if (waits[i].revents == 0)
                continue;
            ::close(waits[i].fd);
            waits.erase(waits.begin() + qsizetype(i));
            waited.erase(waited.begin() + qsizetype(i));
        }
    }
    for (size_t i = 0; i < waits.size(); ++i) {
        ::close(waits[i].fd);
        running.insert(waited[i], children.value(waited[i]));
    }
    return running;
}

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
    if ((options.cancel && options.cancel->isCancelled()) || quitting()) {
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
    const bool streamOutput = options.outputReceiver && !options.discardOutput;
    if (streamOutput) {
        QObject::connect(process.get(), &QProcess::readyReadStandardOutput, &relay, [child = process.get(), &options] {
            if (const QByteArray piece = child->readAllStandardOutput(); !piece.isEmpty())
                options.outputReceiver(piece);
        });
    }

    bool failedToStart = false;
    QObject::connect(process.get(), &QProcess::errorOccurred, &relay, [&failedToStart](QProcess::ProcessError error) {
        failedToStart |= error == QProcess::FailedToStart;
    });

    process->start(QIODevice::ReadOnly);
    // Listed from the fork on: the child may be at work long before its start is reported.
    const Enlisted enlisted(process->processId(), options.newProcessGroup);
    while (process->state() == QProcess::Starting && !failedToStart)
        co_await nextSignal(&relay, &ProcessRelay::changed);
    if (failedToStart || process->processId() <= 0) {
        result.launchError = process->errorString();
        result.timedOut = timedOut;
        result.cancelled = cancelled && !timedOut;
        co_return result;
    }
    result.started = true;
    while (process->state() != QProcess::NotRunning)
        co_await nextSignal(&relay, &ProcessRelay::changed);

    if (streamOutput) {
        if (const QByteArray rest = process->readAllStandardOutput(); !rest.isEmpty())
            options.outputReceiver(rest);
    } else if (!options.discardOutput) {
        result.standardOutput = process->readAllStandardOutput();
    }
    // A merged standard error has no channel of its own to read.
    if (!options.discardError && !options.mergeError)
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
    if ((options.cancel && options.cancel->isCancelled()) || quitting()) {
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
    const Enlisted enlisted(process.processId(), options.newProcessGroup);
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
    if (!options.discardError && !options.mergeError)
        result.standardError = process.readAllStandardError();
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.terminationSignal = result.crashed ? process.exitCode() : 0;
    result.exitCode = result.crashed ? -1 : process.exitCode();
    return result;
}

void ChildProcess::endAll(std::chrono::milliseconds grace)
{
    QHash<qint64, bool> children;
    {
        QMutexLocker lock(&liveChildren().mutex);
        liveChildren().closed = true;
        children = liveChildren().children;
    }
    if (children.isEmpty())
        return;
    for (auto it = children.cbegin(); it != children.cend(); ++it)
        signalChild(it.key(), it.value(), SIGTERM);
    const QHash<qint64, bool> stubborn = runningAfter(children, QDeadlineTimer(grace));
    for (auto it = children.cbegin(); it != children.cend(); ++it) {
        // Members of a group may outlive its leader (git's helpers, tar's compressor).
        if (it.value())
            ::kill(-static_cast<pid_t>(it.key()), SIGKILL);
        if (stubborn.contains(it.key()))
            ::kill(static_cast<pid_t>(it.key()), SIGKILL);
    }
    // SIGKILL cannot be refused; this only gives the system a moment to carry it out.
    runningAfter(stubborn, QDeadlineTimer(grace));
}

void ChildProcess::reopenForTesting()
{
    QMutexLocker lock(&liveChildren().mutex);
    liveChildren().closed = false;
}

#include "ChildProcess.moc"
