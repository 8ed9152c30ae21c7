#include "Git.h"

#include "ChildProcess.h"
#include "PlatformClient.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <limits>

namespace {

const QString defaultExecutable = QStringLiteral("/usr/bin/git");

QMutex executableMutex;
QString executableOverride;

// The inherited GIT_CONFIG_COUNT as git reads it, or nothing when it is malformed (git would refuse
// every run with "bogus count"). Unset or empty counts as 0.
std::optional<int> inheritedConfigCount(const QProcessEnvironment &env)
{
    const QString text = env.value(QStringLiteral("GIT_CONFIG_COUNT"));
    if (text.isEmpty())
        return 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const int count = text.toInt(&ok);
    if (!ok || count == std::numeric_limits<int>::max())
        return std::nullopt;
    return count;
}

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

QProcessEnvironment environmentFor(const std::optional<PlatformConfig> &config)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
    if (!config)
        return env;
    const std::optional<QString> token = PlatformClient::token(*config);
    if (!token || token->isEmpty())
        return env;

    // A malformed inherited count would break the run anyway; our entry then stands alone.
    const int n = inheritedConfigCount(env).value_or(0);
    // Scoped to the platform's origin, so the token never reaches another host that a changed
    // remote, a redirect or a submodule may name.
    QString scope = config->originText();
    while (scope.endsWith(u'/'))
        scope.chop(1);
    env.insert(QStringLiteral("GIT_CONFIG_KEY_%1").arg(n), QStringLiteral("http.%1/.extraHeader").arg(scope));
    env.insert(QStringLiteral("GIT_CONFIG_VALUE_%1").arg(n), QStringLiteral("Authorization: Bearer ") + *token);
    env.insert(QStringLiteral("GIT_CONFIG_COUNT"), QString::number(n + 1));
    return env;
}

QCoro::Task<RunResult> run(QStringList arguments, QString folder, std::optional<PlatformConfig> config,
                           std::optional<Identity> identity, std::chrono::milliseconds timeLimit)
{
    // A group of its own, so that ending git also ends the helpers it started (git-remote-http).
    ChildProcessOptions options{.program = executable(),
                                .arguments = argumentsFor(arguments, identity),
                                .workingDirectory = folder,
                                .environment = environmentFor(config),
                                .newProcessGroup = true,
                                .terminateGrace = ChildProcess::quitGrace,
                                .timeLimit = timeLimit};
    const ChildProcessResult child = co_await ChildProcess::run(std::move(options));
    RunResult result;
    if (!child.started) {
        result.code = 127;
        result.standardError = child.launchError;
        co_return result;
    }
    result.code = child.crashed ? child.terminationSignal : child.exitCode;
    result.standardOutput = child.out();
    result.standardOutputBytes = child.standardOutput;
    result.standardError = child.err();
    if (child.timedOut && result.code != 0)
        result.standardError =
            QStringLiteral("git did not finish within %1 and was stopped.").arg(durationText(timeLimit));
    co_return result;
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
