#include "Git.h"

#include "ChildProcess.h"
#include "PlatformClient.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <cstring>
#include <limits>

namespace {

const QString defaultExecutable = QStringLiteral("/usr/bin/git");

QMutex executableMutex;
QString executableOverride;

// Configuration that a parent git (a hook, an alias, a wrapper) hands down to the gits it starts.
// Inherited, it could bring a credential helper back or turn redirects on.
bool isHandedDownConfiguration(const QString &name)
{
    return name == QLatin1String("GIT_CONFIG_PARAMETERS") || name == QLatin1String("GIT_CONFIG_COUNT") ||
           name.startsWith(QLatin1String("GIT_CONFIG_KEY_")) || name.startsWith(QLatin1String("GIT_CONFIG_VALUE_"));
}

// A prompt program that answers nothing at once, so a refused token ends the run with git's own
// error instead of waiting on a program that may never return.
const QString refusingPrompt = QStringLiteral("/bin/false");

// Variables that point git at another repository, work tree, index or object store than the
// folder's own: what git itself drops when it moves into another repository, and the namespace.
// Inherited, they would make a run read or rewrite some other repository.
const QStringList repositoryVariables{
    QStringLiteral("GIT_DIR"),
    QStringLiteral("GIT_WORK_TREE"),
    QStringLiteral("GIT_INDEX_FILE"),
    QStringLiteral("GIT_OBJECT_DIRECTORY"),
    QStringLiteral("GIT_ALTERNATE_OBJECT_DIRECTORIES"),
    QStringLiteral("GIT_COMMON_DIR"),
    QStringLiteral("GIT_NAMESPACE"),
    QStringLiteral("GIT_IMPLICIT_WORK_TREE"),
    QStringLiteral("GIT_GRAFT_FILE"),
    QStringLiteral("GIT_SHALLOW_FILE"),
    QStringLiteral("GIT_REPLACE_REF_BASE"),
    QStringLiteral("GIT_NO_REPLACE_OBJECTS"),
    QStringLiteral("GIT_PREFIX"),
    QStringLiteral("GIT_INTERNAL_SUPER_PREFIX"),
};

QString durationText(std::chrono::milliseconds duration)
{
    if (duration.count() % 60000 == 0)
        return QStringLiteral("%1 minutes").arg(duration.count() / 60000);
    return QStringLiteral("%1 seconds").arg(double(duration.count()) / 1000.0);
}

} // namespace

namespace Git {

QString executable()
{
    QMutexLocker lock(&executableMutex);
    return executableOverride.isEmpty() ? defaultExecutable : executableOverride;
}

void setExecutableForTesting(const QString &path)
{
    QMutexLocker lock(&executableMutex);
    executableOverride = path;
}

QStringList argumentsFor(const QStringList &arguments, const std::optional<Identity> &identity)
{
    QStringList argv;
    if (identity) {
        // Each value is one argument of its own, so nothing in a name can act as an option.
        argv << QStringLiteral("-c") << QStringLiteral("user.name=") + identity->name << QStringLiteral("-c")
             << QStringLiteral("user.email=") + identity->email;
    }
    argv << arguments;
    return argv;
}

namespace {
std::chrono::seconds stallOverride{0};
}

std::chrono::seconds stallTime()
{
    return stallOverride.count() > 0 ? stallOverride : std::chrono::seconds(60);
}

void setStallTimeForTesting(std::chrono::seconds stall)
{
    stallOverride = stall;
}

QProcessEnvironment environmentFor(const std::optional<PlatformConfig> &config)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &name : repositoryVariables)
        env.remove(name);
    const QStringList inherited = env.keys();
    for (const QString &name : inherited) {
        if (isHandedDownConfiguration(name))
            env.remove(name);
    }
    env.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
    env.insert(QStringLiteral("GIT_ASKPASS"), refusingPrompt);
    env.insert(QStringLiteral("SSH_ASKPASS"), refusingPrompt);

    // Entries of the environment win over every configuration file.
    int n = 0;
    const auto add = [&env, &n](const QString &key, const QString &value) {
        env.insert(QStringLiteral("GIT_CONFIG_KEY_%1").arg(n), key);
        env.insert(QStringLiteral("GIT_CONFIG_VALUE_%1").arg(n), value);
        env.insert(QStringLiteral("GIT_CONFIG_COUNT"), QString::number(++n));
    };
    if (config) {
        const std::optional<QString> token = PlatformClient::token(*config);
        if (token && !token->isEmpty()) {
            // Scoped to the platform's origin, so the token never reaches another host that a
            // changed remote or a submodule may name.
            QString scope = config->originText();
            while (scope.endsWith(u'/'))
                scope.chop(1);
            add(QStringLiteral("http.%1/.extraHeader").arg(scope), QStringLiteral("Authorization: Bearer ") + *token);
        }
    }
    // A host that accepts the connection and then sends nothing ends the run instead of holding the
    // folder for the life of the app.
    add(QStringLiteral("http.lowSpeedLimit"), QStringLiteral("1"));
    add(QStringLiteral("http.lowSpeedTime"), QString::number(stallTime().count()));
    // A folder renamed on one side never takes the other side's new files into it by guesswork,
    // where one could land on a private file of the same name.
    add(QStringLiteral("merge.directoryRenames"), QStringLiteral("false"));
    add(QStringLiteral("core.askPass"), refusingPrompt);
    // The empty value clears every helper configured before it.
    add(QStringLiteral("credential.helper"), QString());
    // A redirect would take the header, which is set for the whole run, to wherever it points.
    add(QStringLiteral("http.followRedirects"), QStringLiteral("false"));
    return env;
}

namespace {
QCoro::Task<RunResult> runWith(QStringList arguments, QString folder, std::optional<PlatformConfig> config,
                               std::optional<Identity> identity, QByteArray input, std::chrono::milliseconds timeLimit,
                               std::function<void(const QByteArray &)> receiver);
} // namespace

QCoro::Task<RunResult> run(QStringList arguments, QString folder, std::optional<PlatformConfig> config,
                           std::optional<Identity> identity, QByteArray input, std::chrono::milliseconds timeLimit)
{
    co_return co_await runWith(std::move(arguments), std::move(folder), std::move(config), std::move(identity),
                               std::move(input), timeLimit, nullptr);
}

QCoro::Task<RunResult> runStreaming(QStringList arguments, QString folder, QByteArray input,
                                    std::function<void(const QByteArray &)> receiver)
{
    co_return co_await runWith(std::move(arguments), std::move(folder), std::nullopt, std::nullopt, std::move(input),
                               defaultTimeLimit, std::move(receiver));
}

namespace {
QCoro::Task<RunResult> runWith(QStringList arguments, QString folder, std::optional<PlatformConfig> config,
                               std::optional<Identity> identity, QByteArray input, std::chrono::milliseconds timeLimit,
                               std::function<void(const QByteArray &)> receiver)
{
    // A group of its own, so that ending git also ends the helpers it started (git-remote-http).
    // Both streams are decoded where git is watched: a listing of many paths is long.
    ChildProcessOptions options{.program = executable(),
                                .arguments = argumentsFor(arguments, identity),
                                .workingDirectory = folder,
                                .environment = environmentFor(config),
                                .standardInput = std::move(input),
                                .outputReceiver = std::move(receiver),
                                .decodeText = true,
                                .newProcessGroup = true,
                                // Should the app end before it, git still removes its locks (a
                                // killed git leaves the folder locked); its hooks and helpers,
                                // asked with it, are killed if still there after the grace.
                                .parentDeathSignal = SIGTERM,
                                .terminateGrace = ChildProcess::quitGrace,
                                .timeLimit = timeLimit};
    RunResult result;
    const ChildProcessResult child = co_await ChildProcess::run(std::move(options));
    if (!child.started) {
        result.code = 127;
        result.standardError = child.launchError;
        co_return result;
    }
    result.code = child.crashed ? child.terminationSignal : child.exitCode;
    // A run stopped at its limit is explained by the time-limit text below, not as a crash.
    if (child.crashed && !child.timedOut)
        result.signal = child.terminationSignal;
    result.standardOutput = child.out();
    result.standardOutputBytes = child.standardOutput;
    result.standardError = child.err();
    result.standardErrorBytes = child.standardError;
    if (child.timedOut && result.code != 0)
        result.standardError =
            QStringLiteral("git did not finish within %1 and was stopped.").arg(durationText(timeLimit));
    co_return result;
}
} // namespace

QString stoppedBySignalText(qint32 signal)
{
    // sigdescr_np, unlike strsignal, is safe on any thread and writes no shared buffer.
    const char *description = ::sigdescr_np(signal);
    if (!description)
        return QStringLiteral("git stopped unexpectedly (signal %1)").arg(signal);
    return QStringLiteral("git stopped unexpectedly (signal %1, %2)").arg(signal).arg(QString::fromUtf8(description));
}

bool toolsInstalled()
{
    const QString git = executable();
    const QFileInfo info(git);
    if (!info.isFile() || !info.isExecutable())
        return false;
    // Called on the GUI thread: bounded, and `--version` answers in milliseconds.
    const ChildProcessResult result = ChildProcess::runBlocking(
        {.program = git, .arguments = {QStringLiteral("--version")}, .discardOutput = true, .discardError = true},
        std::chrono::seconds(5));
    return result.succeeded();
}

void promptInstall()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.PackageKit"), QStringLiteral("/org/freedesktop/PackageKit"),
        QStringLiteral("org.freedesktop.PackageKit.Modify"), QStringLiteral("InstallPackageNames"));
    call << quint32(0) << QStringList{QStringLiteral("git")} << QString();
    // Fire and forget: the installer's own window takes over, and the reply (or the service's
    // absence) is of no interest.
    call.setAutoStartService(true);
    bus.asyncCall(call, std::numeric_limits<int>::max());
}

} // namespace Git
