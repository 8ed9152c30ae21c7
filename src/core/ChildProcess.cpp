#include "ChildProcess.h"

#include <QCoro/QCoroFuture>
#include <QDeadlineTimer>
#include <QFile>
#include <QFuture>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QPromise>
#include <QStringDecoder>
#include <QTimer>
#include <QWaitCondition>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// Every start from just before its fork until its child has run the program (or failed to):
// meanwhile the child shares this process's open files, the flocks on them included. Numbered in
// the order they began, so a waiter waits only for those begun before a moment of its own.
struct Launches
{
    std::mutex mutex;
    std::condition_variable ended;
    quint64 begun = 0;
    std::set<quint64> underWay;
};

Launches &launches()
{
    static Launches all;
    return all;
}

class LaunchUnderWay
{
public:
    LaunchUnderWay()
    {
        const std::lock_guard lock(launches().mutex);
        m_number = launches().begun++;
        launches().underWay.insert(m_number);
    }
    ~LaunchUnderWay() { end(); }
    LaunchUnderWay(const LaunchUnderWay &) = delete;
    LaunchUnderWay &operator=(const LaunchUnderWay &) = delete;
    void end()
    {
        if (m_ended)
            return;
        m_ended = true;
        {
            const std::lock_guard lock(launches().mutex);
            launches().underWay.erase(m_number);
        }
        launches().ended.notify_all();
    }

private:
    quint64 m_number = 0;
    bool m_ended = false;
};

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

// What the child needs between fork and exec, prepared before: there it makes system calls only,
// since the other threads' locks were copied as they stood.
struct Launch
{
    pid_t parent;
    int deathSignal; // what the program gets should the one that started it end first
    int groupSignal; // what the whole group gets once this process is gone
    int groupGrace;  // milliseconds the program has to leave after a groupSignal other than SIGKILL
    int lossSignal;  // how the guard hears that a thread of this process it depends on has ended
    bool newSession;
    int input; // becomes standard input; -1: inputFile instead
    const char *inputFile;
    int output; // becomes standard output; -1: the null device
    int error;  // becomes standard error; -1: the null device
    const char *nullDevice;
    const char *folder;            // null: this process's own
    const char *const *candidates; // the program's possible paths, in order; null-terminated
    char *const *argv;
    char *const *envp;
};

enum class LaunchStep : int { prepare, folder, program };

// What runs in the program's process before its exec runs on a stack the sanitizer does not know of
// (see guardInChild), so it is left as written.
#define OV_BEFORE_EXEC __attribute__((no_sanitize("address")))

[[noreturn]] OV_BEFORE_EXEC void failInChild(int report, LaunchStep step, int error)
{
    const int said[2] = {int(step), error};
    [[maybe_unused]] const ssize_t written = ::write(report, said, sizeof said);
    ::_exit(127);
}

// Makes `fd` the child's `target`, open across the exec.
OV_BEFORE_EXEC bool placeAt(int fd, int target)
{
    if (fd == target)
        return ::fcntl(fd, F_SETFD, 0) == 0;
    return ::dup2(fd, target) == target;
}

OV_BEFORE_EXEC bool openAt(const char *path, int flags, int target)
{
    const int fd = ::open(path, flags | O_CLOEXEC);
    return fd >= 0 && placeAt(fd, target);
}

[[noreturn]] OV_BEFORE_EXEC void launchInChild(const Launch &l, int report)
{
    // Ends with the thread that started it (which collects it before it ends), so with this process
    // however that ends. Had the starter gone before this line, the signal would never come.
    if (::prctl(PR_SET_PDEATHSIG, l.deathSignal) != 0)
        failInChild(report, LaunchStep::prepare, errno);
    if (::getppid() != l.parent)
        ::_exit(127);
    if (l.newSession && ::setsid() < 0)
        failInChild(report, LaunchStep::prepare, errno);
    // Standard input is opened before the folder changes, so that a relative input file is found
    // from this process's folder.
    if (!(l.input >= 0 ? placeAt(l.input, STDIN_FILENO) : openAt(l.inputFile, O_RDONLY, STDIN_FILENO)) ||
        !(l.output >= 0 ? placeAt(l.output, STDOUT_FILENO) : openAt(l.nullDevice, O_WRONLY, STDOUT_FILENO)) ||
        !(l.error >= 0 ? placeAt(l.error, STDERR_FILENO) : openAt(l.nullDevice, O_WRONLY, STDERR_FILENO)))
        failInChild(report, LaunchStep::prepare, errno);
    if (l.folder && ::chdir(l.folder) != 0)
        failInChild(report, LaunchStep::folder, errno);
    // Handlers of this process do not carry over (the exec would drop them, but a signal could come
    // before it). Signals this process ignores stay ignored (a caller may mean that), except SIGPIPE
    // (a child writing to a closed pipe should end, as it does when started from a shell) and the
    // one that must end it.
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action = {};
        if (::sigaction(signal, nullptr, &action) != 0)
            continue;
        if (action.sa_handler == SIG_DFL)
            continue;
        if (action.sa_handler == SIG_IGN && signal != SIGPIPE && signal != l.deathSignal && signal != l.groupSignal)
            continue;
        action = {};
        action.sa_handler = SIG_DFL;
        ::sigaction(signal, &action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // As a shell looks along PATH: a path that is not there is passed over, one not allowed is
    // remembered, anything else ends the search.
    int failure = ENOENT;
    bool denied = false;
    for (const char *const *candidate = l.candidates; *candidate; ++candidate) {
        ::execve(*candidate, l.argv, l.envp);
        failure = errno;
        if (failure == EACCES)
            denied = true;
        else if (failure != ENOENT && failure != ENOTDIR && failure != ESTALE && failure != ENODEV &&
                 failure != ETIMEDOUT)
            break;
    }
    if (denied && (failure == ENOENT || failure == ENOTDIR))
        failure = EACCES;
    failInChild(report, LaunchStep::program, failure);
}

struct ProgramStart
{
    const Launch *launch;
    int report;
};

OV_BEFORE_EXEC int startProgram(void *given)
{
    const auto *start = static_cast<const ProgramStart *>(given);
    launchInChild(*start->launch, start->report);
}

// Signals the guard hands on to the program when they are meant for it.
constexpr int handedOn[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2};

qint64 monotonicMilliseconds()
{
    timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Ends as the program did: with its exit status, or by its signal.
[[noreturn]] void endAs(int status)
{
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        // The program has left its own core dump, if any.
        const rlimit noCore = {0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        struct sigaction byDefault = {};
        byDefault.sa_handler = SIG_DFL;
        ::sigaction(signal, &byDefault, nullptr);
        ::kill(::getpid(), signal);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
        ::_exit(128 + signal);
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

// The process this one starts for each child: it leads the child's group and starts the program in
// it, and passes on the program's end as its own. It is there for the case where this process ends
// without ending its children (a crash, SIGKILL): a program cannot be told of that in a way it acts
// on, and what the program started would go on. The guard is told, and ends the whole group: the
// child's death signal first, then, for one that may be refused, SIGKILL after the grace.
// Runs in the forked copy of this process, so system calls only; every signal is blocked here.
[[noreturn]] void guardInChild(const Launch &l, int report)
{
    if (l.newSession ? ::setsid() < 0 : ::setpgid(0, 0) != 0)
        failInChild(report, LaunchStep::prepare, errno);
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    // Ignored, the program's end would be collected by the kernel before it could be passed on.
    ::sigaction(SIGCHLD, &byDefault, nullptr);
    const pid_t guard = ::getpid();
    Launch own = l;
    own.parent = guard;
    own.deathSignal = SIGKILL;
    own.newSession = false;
    // The program shares this copy's memory until it runs (or fails to), this copy waiting meanwhile:
    // a second copy of the app's page tables would double the cost of a start. It gets a stack of
    // its own, so nothing it does there can disturb this one's.
    constexpr size_t stackSize = 256 * 1024;
    void *stack = ::mmap(nullptr, stackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED)
        failInChild(report, LaunchStep::prepare, errno);
    ProgramStart start{&own, report};
    const pid_t program =
        ::clone(startProgram, static_cast<char *>(stack) + stackSize, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    if (program < 0)
        failInChild(report, LaunchStep::prepare, errno);
    ::munmap(stack, stackSize);
    // The program has its own copies; this process's files (and the locks on them) are not kept.
    ::close_range(0, ~0U, 0);

    sigset_t waited;
    sigemptyset(&waited);
    sigaddset(&waited, SIGCHLD);
    for (const int signal : handedOn) {
        ::sigaction(signal, &byDefault, nullptr); // only once the program has what this process ignores
        sigaddset(&waited, signal);
    }
    // Sent when the thread that started this one ends, which need not be the end of this process (its
    // other threads may still be on their way out): a signal of its own, never taken for one meant
    // for the program, and only the parent's change tells that the process is gone.
    sigaddset(&waited, l.lossSignal);
    ::prctl(PR_SET_PDEATHSIG, l.lossSignal);
    int status = 0;
    while (::getppid() == l.parent) {
        siginfo_t info = {};
        const int signal = ::sigwaitinfo(&waited, &info);
        if (::waitpid(program, &status, WNOHANG) == program)
            endAs(status);
        if (signal <= 0 || signal == SIGCHLD || signal == l.lossSignal || ::getppid() != l.parent)
            continue;
        // This process signals a group's leader only together with its group.
        if (!(l.newSession && info.si_code == SI_USER && info.si_pid == l.parent))
            ::kill(program, signal);
    }

    // This process is gone.
    ::kill(-guard, l.groupSignal);
    if (l.groupSignal != SIGKILL) {
        sigset_t ended;
        sigemptyset(&ended);
        sigaddset(&ended, SIGCHLD);
        const qint64 until = monotonicMilliseconds() + l.groupGrace;
        while (::waitpid(program, &status, WNOHANG) != program) {
            const qint64 left = until - monotonicMilliseconds();
            if (left <= 0)
                break;
            const timespec wait = {time_t(left / 1000), long(left % 1000) * 1000000};
            ::sigtimedwait(&ended, nullptr, &wait);
        }
        ::kill(-guard, SIGKILL);
    }
    ::_exit(127);
}

// Starts the child. Fills the pid, or the launch error and leaves it 0.
void spawn(Watch &watch, Pipe &input, Pipe &output, Pipe &error)
{
    const ChildProcessOptions &o = watch.options;
    ChildProcessResult &result = watch.result;
    const QByteArray program = QFile::encodeName(o.program);
    const QByteArray folder = QFile::encodeName(o.workingDirectory);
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

    // Where the program is looked for: this process's PATH, as a shell would (not the child's).
    std::vector<QByteArray> candidateBytes;
    if (program.contains('/')) {
        candidateBytes.push_back(program);
    } else {
        const QByteArray path = qEnvironmentVariableIsSet("PATH") ? qgetenv("PATH") : QByteArray("/bin:/usr/bin");
        for (const QByteArray &directory : path.split(':'))
            candidateBytes.push_back(directory.isEmpty() ? program : directory + '/' + program);
    }
    std::vector<const char *> candidates;
    for (const QByteArray &candidate : candidateBytes)
        candidates.push_back(candidate.constData());
    candidates.push_back(nullptr);

    const QByteArray nullDevice("/dev/null");
    const QByteArray inputFile = o.standardInputFile.isEmpty() ? nullDevice : QFile::encodeName(o.standardInputFile);
    const Launch launch{.parent = ::getpid(),
                        .deathSignal = SIGKILL,
                        .groupSignal = o.parentDeathSignal,
                        .groupGrace =
                            int((o.terminateGrace.count() > 0 ? o.terminateGrace : ChildProcess::quitGrace).count()),
                        .lossSignal = SIGRTMAX,
                        .newSession = o.newProcessGroup,
                        .input = feedInput ? input.read : -1,
                        .inputFile = inputFile.constData(),
                        .output = collectOutput ? output.write : -1,
                        .error = o.discardError ? -1 : (o.mergeError ? STDOUT_FILENO : error.write),
                        .nullDevice = nullDevice.constData(),
                        .folder = folder.isEmpty() ? nullptr : folder.constData(),
                        .candidates = candidates.data(),
                        .argv = argv.data(),
                        .envp = o.environment ? envp.data() : environ};

    // Not under the list's lock: a start can take a while on a busy machine, and the caller's thread
    // looks at the list.
    pid_t pid = 0;
    int failure = 0;
    QString failed = o.program;
    if (quitting()) {
        failure = ECANCELED;
    } else {
        Pipe report; // the child's word on why it could not run the program; closed by its exec
        if (!report.open()) {
            failure = errno;
            failed = QStringLiteral("pipe");
        } else {
            // No handler of this process may run in the child before it has put back the defaults.
            LaunchUnderWay starting;
            sigset_t all;
            sigset_t previous;
            sigfillset(&all);
            pthread_sigmask(SIG_SETMASK, &all, &previous);
            pid = ::fork();
            if (pid == 0)
                guardInChild(launch, report.write);
            const int forkError = errno;
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
            report.closeWrite();
            if (pid < 0) {
                failure = forkError;
                pid = 0;
            } else {
                int said[2] = {0, 0};
                ssize_t n = 0;
                while ((n = ::read(report.read, said, sizeof said)) < 0 && errno == EINTR) {
                }
                if (n == ssize_t(sizeof said)) {
                    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
                    }
                    pid = 0;
                    failure = said[1];
                    if (said[0] == int(LaunchStep::folder))
                        failed = o.workingDirectory;
                }
            }
            starting.end();
            report.closeRead();
        }
    }
    input.closeRead();
    output.closeWrite();
    error.closeWrite();
    if (failure == ECANCELED) {
        result.cancelled = true;
        return;
    }
    if (failure != 0) {
        result.launchError = systemError(failed, failure);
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

void finishWatching(Watch &watch);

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
    finishWatching(*watch);
}

// Hands the result over and counts the watch as done.
void finishWatching(Watch &watch)
{
    // The receivers belong to the caller, which may be gone once it hears of the end.
    watch.options.outputReceiver = nullptr;
    watch.options.startReceiver = nullptr;

    std::optional<QPromise<ChildProcessResult>> promise;
    {
        QMutexLocker lock(&watch.mutex);
        watch.finished = true;
        promise = std::move(watch.promise);
        watch.ended.wakeAll();
    }
    if (promise) {
        promise->addResult(watch.result);
        promise->finish();
    }
    QMutexLocker lock(&liveChildren().mutex);
    if (--liveChildren().watchers == 0)
        liveChildren().watchersDone.wakeAll();
}

std::atomic<int> threadStartFailure = 0;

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
    try {
        if (const int error = threadStartFailure.load())
            throw std::system_error(error, std::generic_category());
        std::thread([watch] { watchChild(watch); }).detach();
    } catch (const std::system_error &failure) {
        // Out of threads (the process or thread limit): said as for a fork that failed.
        watch->result.launchError = systemError(watch->options.program, failure.code().value());
        finishWatching(*watch);
    }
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

void ChildProcess::failThreadStartsForTesting(int error)
{
    threadStartFailure = error;
}

void ChildProcess::waitForLaunches()
{
    std::unique_lock lock(launches().mutex);
    const quint64 mark = launches().begun;
    launches().ended.wait(lock, [mark] { return launches().underWay.empty() || *launches().underWay.begin() >= mark; });
}

quint64 ChildProcess::launchMark()
{
    const std::lock_guard lock(launches().mutex);
    return launches().begun;
}

bool ChildProcess::waitForLaunchesBefore(quint64 mark, std::chrono::milliseconds bound)
{
    std::unique_lock lock(launches().mutex);
    return launches().ended.wait_for(
        lock, bound, [mark] { return launches().underWay.empty() || *launches().underWay.begin() >= mark; });
}
