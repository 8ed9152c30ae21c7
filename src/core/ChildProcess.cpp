#include "ChildProcess.h"

#include <QCoro/QCoroFuture>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QPromise>
#include <QStringDecoder>
#include <QTimer>
#include <QWaitCondition>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// The children now running, by process id, each with whether it leads a group of its own, and how
// many threads still watch a child.
struct LiveChildren
{
    QMutex mutex;
    QHash<qint64, bool> children;
    bool closed = false; // the application is quitting: nothing new may start
    int watchers = 0;
    QWaitCondition watchersDone;
};

// Never destroyed: a thread watching a child may still be at work while the program exits.
LiveChildren &liveChildren()
{
    static auto *live = new LiveChildren;
    return *live;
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

// Waits until each child has exited or the deadline passes, without reaping any (the thread that
// watches each does that); gives the ones still running. An exited child not yet reaped counts as gone.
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

// One child, shared by the caller (which may signal it) and the thread that starts and watches it.
struct Watch
{
    ChildProcessOptions options; // the receiver is called on the watching thread
    QMutex mutex;
    QWaitCondition ended;
    pid_t pid = 0;
    bool reaped = false;   // the pid may belong to someone else from now on
    int pendingSignal = 0; // asked for before the child was started
    bool finished = false;
    ChildProcessResult result;
    std::optional<QPromise<ChildProcessResult>> promise;

    // Sends `sig` to the child (and its group), now or as soon as it runs; nothing once it has ended.
    void signal(int sig)
    {
        QMutexLocker lock(&mutex);
        if (reaped || finished)
            return;
        if (pid <= 0) {
            // SIGKILL outranks a SIGTERM asked for before it.
            if (pendingSignal != SIGKILL)
                pendingSignal = sig;
            return;
        }
        signalChild(pid, options.newProcessGroup, sig);
    }
};

// Both ends of one pipe to or from the child; the end the child got is closed once it runs.
struct Pipe
{
    int read = -1;
    int write = -1;
    bool open()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return false;
        read = ends[0];
        write = ends[1];
        return true;
    }
    void close()
    {
        closeRead();
        closeWrite();
    }
    void closeRead()
    {
        if (read >= 0)
            ::close(read);
        read = -1;
    }
    void closeWrite()
    {
        if (write >= 0)
            ::close(write);
        write = -1;
    }
};

QString systemError(const QString &what, int error)
{
    return what + QStringLiteral(": ") + qt_error_string(error);
}

// Starts the child. Fills the pid, or the launch error and leaves it 0.
void spawn(Watch &watch, Pipe &input, Pipe &output, Pipe &error)
{
    const ChildProcessOptions &o = watch.options;
    ChildProcessResult &result = watch.result;
    const QByteArray program = QFile::encodeName(o.program);
    const QByteArray folder = QFile::encodeName(o.workingDirectory);
    // posix_spawn tells a missing folder from a missing program by nothing but the error number.
    if (!folder.isEmpty() && !QFileInfo(o.workingDirectory).isDir()) {
        result.launchError = systemError(o.workingDirectory, QFileInfo::exists(o.workingDirectory) ? ENOTDIR : ENOENT);
        return;
    }
    std::vector<QByteArray> argumentBytes{program};
    for (const QString &argument : o.arguments)
        argumentBytes.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &argument : argumentBytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> environmentBytes;
    std::vector<char *> envp;
    if (o.environment) {
        for (const QString &entry : o.environment->toStringList())
            environmentBytes.push_back(entry.toLocal8Bit());
        for (QByteArray &entry : environmentBytes)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
    }

    const bool feedInput = !o.standardInput.isEmpty();
    const bool collectOutput = !o.discardOutput;
    const bool collectError = !o.discardError && !o.mergeError;
    if ((feedInput && !input.open()) || (collectOutput && !output.open()) || (collectError && !error.open())) {
        result.launchError = systemError(QStringLiteral("pipe"), errno);
        return;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray nullDevice("/dev/null");
    const QByteArray inputFile = o.standardInputFile.isEmpty() ? nullDevice : QFile::encodeName(o.standardInputFile);
    if (feedInput)
        posix_spawn_file_actions_adddup2(&actions, input.read, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inputFile.constData(), O_RDONLY, 0);
    if (collectOutput)
        posix_spawn_file_actions_adddup2(&actions, output.write, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, nullDevice.constData(), O_WRONLY, 0);
    if (o.discardError)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, nullDevice.constData(), O_WRONLY, 0);
    else if (o.mergeError)
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    else
        posix_spawn_file_actions_adddup2(&actions, error.write, STDERR_FILENO);
    // Last, so that a relative input file is found from this process's folder.
    if (!folder.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.constData());

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    // Signals this process ignores stay ignored in the child (a caller may mean that), except
    // SIGPIPE: a child writing to a closed pipe should end, as it does when started from a shell.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &pipeSignal);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (o.newProcessGroup)
        flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attributes, flags);

    // Not under the list's lock: a start can take a while on a busy machine, and the caller's thread
    // looks at the list.
    pid_t pid = 0;
    const int failure = quitting() ? ECANCELED
                                   : (program.contains('/') ? ::posix_spawn : ::posix_spawnp)(
                                         &pid, program.constData(), &actions, &attributes, argv.data(),
                                         o.environment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    input.closeRead();
    output.closeWrite();
    error.closeWrite();
    if (failure == ECANCELED) {
        result.cancelled = true;
        return;
    }
    if (failure != 0) {
        result.launchError = systemError(o.program, failure);
        return;
    }
    {
        // A child started while the application began to quit is not listed but ended at once.
        QMutexLocker liveLock(&liveChildren().mutex);
        if (liveChildren().closed)
            signalChild(pid, o.newProcessGroup, SIGKILL);
        else
            liveChildren().children.insert(pid, o.newProcessGroup);
    }

    {
        QMutexLocker lock(&watch.mutex);
        watch.pid = pid;
        if (watch.pendingSignal)
            signalChild(pid, o.newProcessGroup, watch.pendingSignal);
    }
    if (o.startReceiver)
        o.startReceiver(pid);
}

// Reads what the child writes until it has exited (not until every holder of its pipes has closed
// them: a helper it left behind may keep them open), then collects it.
void follow(Watch &watch, Pipe &input, Pipe &output, Pipe &error)
{
    const ChildProcessOptions &o = watch.options;
    ChildProcessResult &result = watch.result;
    const pid_t pid = watch.pid;
    const bool stream = bool(o.outputReceiver);
    qsizetype inputWritten = 0;
    if (input.write >= 0)
        ::fcntl(input.write, F_SETFL, O_NONBLOCK);
    const int exited = int(::syscall(SYS_pidfd_open, pid, 0));

    char buffer[65536];
    // False once the pipe has ended or failed.
    const auto drain = [&](Pipe &pipe, QByteArray &into, bool toReceiver) {
        for (;;) {
            const ssize_t n = ::read(pipe.read, buffer, sizeof buffer);
            if (n > 0) {
                if (toReceiver)
                    o.outputReceiver(QByteArray(buffer, n));
                else
                    into.append(buffer, n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                return true;
            pipe.closeRead();
            return false;
        }
    };
    for (Pipe *pipe : {&output, &error}) {
        if (pipe->read >= 0)
            ::fcntl(pipe->read, F_SETFL, O_NONBLOCK);
    }

    bool gone = false;
    while (!gone) {
        std::vector<pollfd> waits;
        if (output.read >= 0)
            waits.push_back({output.read, POLLIN, 0});
        if (error.read >= 0)
            waits.push_back({error.read, POLLIN, 0});
        if (input.write >= 0)
            waits.push_back({input.write, POLLOUT, 0});
        if (exited >= 0)
            waits.push_back({exited, POLLIN, 0});
        // Without a pidfd (an old kernel), the end is looked for now and then.
        const int timeout = exited >= 0 ? -1 : 50;
        if (::poll(waits.data(), nfds_t(waits.size()), timeout) < 0 && errno != EINTR)
            break;
        for (const pollfd &wait : waits) {
            if (wait.revents == 0)
                continue;
            if (wait.fd == exited) {
                gone = true;
            } else if (wait.fd == input.write) {
                const ssize_t n = ::write(input.write, o.standardInput.constData() + inputWritten,
                                          size_t(o.standardInput.size() - inputWritten));
                if (n > 0)
                    inputWritten += n;
                // A child that stopped reading (EPIPE) simply does not get the rest.
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || inputWritten == o.standardInput.size())
                    input.closeWrite();
            } else if (wait.fd == output.read) {
                drain(output, result.standardOutput, stream);
            } else if (wait.fd == error.read) {
                drain(error, result.standardError, false);
            }
        }
        if (exited < 0) {
            siginfo_t info = {};
            gone = ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
        }
    }
    if (exited >= 0)
        ::close(exited);
    // What the child wrote before it ended is all in the pipes by now.
    if (output.read >= 0)
        drain(output, result.standardOutput, stream);
    if (error.read >= 0)
        drain(error, result.standardError, false);
    input.close();
    output.close();
    error.close();

    int status = 0;
    {
        // Reaped under both locks: a signal sent meanwhile cannot reach a stranger given this pid.
        QMutexLocker lock(&watch.mutex);
        QMutexLocker liveLock(&liveChildren().mutex);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        liveChildren().children.remove(pid);
        watch.reaped = true;
    }
    result.started = true;
    result.crashed = WIFSIGNALED(status);
    result.terminationSignal = result.crashed ? WTERMSIG(status) : 0;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The whole life of one child, on a thread of its own.
void watchChild(const std::shared_ptr<Watch> &watch)
{
    // A child that closes its standard input early must not end this process through SIGPIPE; the
    // write then fails with EPIPE instead.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

    Pipe input;
    Pipe output;
    Pipe error;
    spawn(*watch, input, output, error);
    if (watch->pid > 0) {
        follow(*watch, input, output, error);
    } else {
        input.close();
        output.close();
        error.close();
    }
    // A SIGPIPE kept pending for this thread goes with it; taken here so nothing is left over.
    const timespec now{0, 0};
    while (::sigtimedwait(&pipeSignal, nullptr, &now) > 0) {
    }
    ChildProcessResult &result = watch->result;
    if (watch->options.decodeText) {
        result.outputText = ChildProcess::strictUtf8(result.standardOutput);
        result.errorText = ChildProcess::strictUtf8(result.standardError);
        result.decoded = true;
    }
    // The receivers belong to the caller, which may be gone once it hears of the end.
    watch->options.outputReceiver = nullptr;
    watch->options.startReceiver = nullptr;

    std::optional<QPromise<ChildProcessResult>> promise;
    {
        QMutexLocker lock(&watch->mutex);
        watch->finished = true;
        promise = std::move(watch->promise);
        watch->ended.wakeAll();
    }
    if (promise) {
        promise->addResult(result);
        promise->finish();
    }
    QMutexLocker lock(&liveChildren().mutex);
    if (--liveChildren().watchers == 0)
        liveChildren().watchersDone.wakeAll();
}

// `ending`, when given, is the future that the end fulfils.
std::shared_ptr<Watch> startWatching(ChildProcessOptions options, QFuture<ChildProcessResult> *ending = nullptr)
{
    auto watch = std::make_shared<Watch>();
    watch->options = std::move(options);
    // The caller keeps the token and the time limit; the watching thread needs neither.
    watch->options.cancel.reset();
    if (ending) {
        watch->promise.emplace();
        watch->promise->start();
        *ending = watch->promise->future();
    }
    {
        QMutexLocker lock(&liveChildren().mutex);
        ++liveChildren().watchers;
    }
    std::thread([watch] { watchChild(watch); }).detach();
    return watch;
}

} // namespace

QString ChildProcessResult::out() const
{
    return decoded ? outputText : ChildProcess::strictUtf8(standardOutput);
}

QString ChildProcessResult::err() const
{
    return decoded ? errorText : ChildProcess::strictUtf8(standardError);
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
    if ((options.cancel && options.cancel->isCancelled()) || quitting()) {
        ChildProcessResult result;
        result.cancelled = true;
        co_return result;
    }
    std::optional<CancelToken> cancel = options.cancel;
    const auto timeLimit = options.timeLimit;
    const auto grace = options.terminateGrace;
    QFuture<ChildProcessResult> ending;
    const std::shared_ptr<Watch> watch = startWatching(std::move(options), &ending);

    bool cancelled = false;
    bool timedOut = false;
    QObject guard;
    // A time limit ends the child through a token of its own, so the caller's token (which may be
    // shared with other work) is never cancelled by it.
    QTimer limit;
    if (timeLimit) {
        CancelToken own;
        if (cancel)
            QObject::connect(cancel->notifier(), &CancelState::cancelled, &guard, [own] { own.cancel(); });
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &guard, [own, &timedOut] {
            timedOut = true;
            own.cancel();
        });
        limit.start(*timeLimit);
        cancel = own;
    }
    if (cancel) {
        QObject::connect(cancel->notifier(), &CancelState::cancelled, &guard, [watch, grace, &cancelled, &guard] {
            cancelled = true;
            if (grace.count() <= 0) {
                watch->signal(SIGKILL);
                return;
            }
            watch->signal(SIGTERM);
            QTimer::singleShot(grace, &guard, [watch] { watch->signal(SIGKILL); });
        });
    }

    ChildProcessResult result = co_await ending;
    result.timedOut = timedOut;
    result.cancelled = result.cancelled || (cancelled && !timedOut);
    co_return result;
}

ChildProcessResult ChildProcess::runBlocking(const ChildProcessOptions &options,
                                             std::optional<std::chrono::milliseconds> deadline)
{
    if ((options.cancel && options.cancel->isCancelled()) || quitting()) {
        ChildProcessResult result;
        result.cancelled = true;
        return result;
    }
    ChildProcessOptions own = options;
    own.outputReceiver = nullptr;
    const std::shared_ptr<Watch> watch = startWatching(std::move(own));
    const QDeadlineTimer until = deadline ? QDeadlineTimer(*deadline) : QDeadlineTimer(QDeadlineTimer::Forever);
    bool timedOut = false;
    {
        QMutexLocker lock(&watch->mutex);
        while (!watch->finished && watch->ended.wait(&watch->mutex, until)) {
        }
        timedOut = !watch->finished;
    }
    if (timedOut) {
        watch->signal(SIGKILL);
        QMutexLocker lock(&watch->mutex);
        while (!watch->finished)
            watch->ended.wait(&watch->mutex);
    }
    ChildProcessResult result = watch->result;
    result.timedOut = timedOut && result.started;
    return result;
}

void ChildProcess::endAll(std::chrono::milliseconds grace)
{
    QHash<qint64, bool> children;
    {
        QMutexLocker lock(&liveChildren().mutex);
        liveChildren().closed = true;
        children = liveChildren().children;
        // Under the lock: no child is reaped meanwhile, so each number is still its own.
        for (auto it = children.cbegin(); it != children.cend(); ++it)
            signalChild(it.key(), it.value(), SIGTERM);
    }
    if (!children.isEmpty()) {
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
    // The threads that watched them collect what is left and hand it over; none outlives this.
    const QDeadlineTimer deadline(grace);
    QMutexLocker lock(&liveChildren().mutex);
    while (liveChildren().watchers > 0 && liveChildren().watchersDone.wait(&liveChildren().mutex, deadline)) {
    }
}

void ChildProcess::reopenForTesting()
{
    QMutexLocker lock(&liveChildren().mutex);
    liveChildren().closed = false;
}
