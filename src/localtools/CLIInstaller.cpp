#include "CLIInstaller.h"

#include "AppInfo.h"
#include "CancelToken.h"
#include "ChildProcess.h"
#include "PrivilegedRunner.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString Marker = QStringLiteral("__OV__");

// The paths travel as positional parameters, so no path is ever parsed by the shell.
// Links $3 to the packaged tool $2 only while nothing is at $3, or while $3 is a symbolic link that
// resolves to $2 or to a copy of the tool (a path ending in $4), checked as root right before the
// change; otherwise prints $5 and fails. Without -f, ln never replaces what turns up in between; -T
// keeps it from putting the link inside a folder. The "/" keeps trailing line feeds of a resolved
// path from being dropped before the comparison.
const QString InstallScript = QStringLiteral(R"(mkdir -p -- "$1" || exit 1
if [ ! -e "$3" ] && [ ! -L "$3" ]; then exec ln -sT -- "$2" "$3"; fi
if [ -L "$3" ] && link=$(readlink -m -- "$3" && echo /); then
  tool=$(readlink -e -- "$2" && echo /)
  case $link in "$tool" | *"$4
/") exec ln -sfT -- "$2" "$3" ;; esac
fi
printf '%s\n' "$5" >&2; exit 1)");
// Removes $1 only while it is a symbolic link that resolves to the packaged tool $2, checked as root
// right before the removal; otherwise prints $3 and fails. The "/" keeps trailing line feeds of a
// resolved path from being dropped before the comparison.
const QString RemoveScript = QStringLiteral(
    R"(if [ -L "$1" ] && link=$(readlink -e -- "$1" && echo /) && tool=$(readlink -e -- "$2" && echo /) && )"
    R"([ "$link" = "$tool" ]; then exec rm -f -- "$1"; fi; printf '%s\n' "$3" >&2; exit 1)");

// How long a probe that ignored SIGTERM gets before it is killed.
constexpr std::chrono::milliseconds TerminateGrace{500};

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

bool isExecutable(const QString &path)
{
    return ::access(encoded(path).constData(), X_OK) == 0;
}

// What a terminal would run: an executable file. access() alone also passes a searchable folder.
bool isProgram(const QString &path)
{
    struct stat info;
    return ::stat(encoded(path).constData(), &info) == 0 && S_ISREG(info.st_mode) && isExecutable(path);
}

std::optional<QString> realPath(const QString &path)
{
    char *resolved = ::realpath(encoded(path).constData(), nullptr);
    if (!resolved)
        return std::nullopt;
    const QString result = QFile::decodeName(resolved);
    std::free(resolved);
    return result;
}

std::optional<QString> storedLinkTarget(const QString &path)
{
    QByteArray buffer(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlink(encoded(path).constData(), buffer.data(), buffer.size());
    if (length < 0 || length >= buffer.size())
        return std::nullopt;
    buffer.truncate(length);
    return QFile::decodeName(buffer);
}

// Texts that differ only in Unicode composition name the same path.
bool samePath(const QString &a, const QString &b)
{
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

// The item at `path` itself is a symbolic link, and it leads to the packaged tool.
bool isLinkToHelper(const QString &path, const QString &helper)
{
    struct stat info;
    if (::lstat(encoded(path).constData(), &info) != 0 || !S_ISLNK(info.st_mode))
        return false;
    const std::optional<QString> resolved = realPath(path);
    return resolved && samePath(*resolved, realPath(helper).value_or(helper));
}

QString joined(QString directory, const QString &name)
{
    while (directory.endsWith(QLatin1Char('/')))
        directory.chop(1);
    return directory + QLatin1Char('/') + name;
}

// The destination stored in the link at `path`, which leads nowhere, when it points into a copy of
// the application that has since been deleted; none for any other destination.
std::optional<QString> storedTargetInRemovedCopy(const QString &path)
{
    const std::optional<QString> stored = storedLinkTarget(path);
    if (!stored)
        return std::nullopt;
    const QString directory = QFileInfo(path).path();
    const QString suffix = QLatin1Char('/') + CLIInstaller::helperRelativePath();
    if (!QDir::cleanPath(QDir(directory).absoluteFilePath(*stored)).endsWith(suffix))
        return std::nullopt;
    return stored;
}

// Install may put its link at `path` only where nothing is, or over a symbolic link into this or
// another copy of the application (also one that has since been deleted); whatever else is there
// belongs to someone else.
bool mayLinkAt(const QString &path, const QString &helper)
{
    struct stat info;
    if (::lstat(encoded(path).constData(), &info) != 0)
        return true; // nothing there, or not visible to us: the check as root decides
    if (!S_ISLNK(info.st_mode))
        return false;
    const QString suffix = QLatin1Char('/') + CLIInstaller::helperRelativePath();
    if (const std::optional<QString> resolved = realPath(path))
        return samePath(*resolved, realPath(helper).value_or(helper)) || resolved->endsWith(suffix);
    return storedTargetInRemovedCopy(path).has_value();
}

QString trimmedSpacesAndTabs(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(text.at(start)))
        ++start;
    while (end > start && blank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

QStringList linesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    const QString text = ChildProcess::strictUtf8(bytes);
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
} // namespace

std::optional<QString> CLIInstaller::Status::otherInstallSource() const
{
    if (kind != Kind::otherInstall)
        return std::nullopt;
    if (path.contains(QLatin1String("node_modules")))
        return QStringLiteral("npm");
    if (path.startsWith(QLatin1String("/opt/homebrew")) || path.contains(QLatin1String("/Cellar/")))
        return QStringLiteral("Homebrew");
    return std::nullopt;
}

CLIInstaller::Setup CLIInstaller::Setup::defaults()
{
    return {
        .helper = helperURL().toLocalFile(),
        .linkDirectory = QStringLiteral("/usr/local/bin"),
        .commandName = CLIInstaller::commandName(),
        .etcRoot = QStringLiteral("/etc"),
    };
}

QString CLIInstaller::Setup::linkPath() const
{
    return joined(linkDirectory, commandName);
}

CLIInstaller::CLIInstaller(QObject *parent)
    : CLIInstaller(Setup::defaults(), std::make_shared<PrivilegedRunner>(), parent)
{}

CLIInstaller::CLIInstaller(Setup setup, std::shared_ptr<PrivilegedRunner> runner, QObject *parent)
    : QObject(parent), m_setup(std::move(setup)), m_runner(std::move(runner))
{}

CLIInstaller::~CLIInstaller() = default;

QString CLIInstaller::helperRelativePath()
{
    return QStringLiteral("libexec/orrinvale/ov");
}

QString CLIInstaller::commandNameFor(const std::optional<QString> &configured)
{
    static const QRegularExpression plainName(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9._-]+")));
    if (!configured || *configured == QLatin1String(".") || *configured == QLatin1String("..") ||
        !plainName.match(*configured).hasMatch())
        return QStringLiteral("ov");
    return *configured;
}

QString CLIInstaller::commandName()
{
    static const QString name = commandNameFor(AppInfo::commandName());
    return name;
}

QUrl CLIInstaller::helperURL()
{
    static const QUrl url = QUrl::fromLocalFile(
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../") + helperRelativePath()));
    return url;
}

QString CLIInstaller::linkPath()
{
    static const QString path = QStringLiteral("/usr/local/bin/") + commandName();
    return path;
}

QString CLIInstaller::installPrompt(const QString &name)
{
    return QStringLiteral("Orrinvale wants to install the ") + name + QStringLiteral(" command in /usr/local/bin.");
}

QString CLIInstaller::removePrompt(const QString &name)
{
    return QStringLiteral("Orrinvale wants to remove the ") + name + QStringLiteral(" command from /usr/local/bin.");
}

QString CLIInstaller::removeRefusedText(const QString &linkPath, const QString &name)
{
    return QStringLiteral("Nothing was removed: ") + linkPath + QStringLiteral(" is not a link to Orrinvale’s ") +
           name + QStringLiteral(" command.");
}

QString CLIInstaller::installRefusedText(const QString &linkPath, const QString &name)
{
    return QStringLiteral("Nothing was installed: ") + linkPath +
           QStringLiteral(" already exists and is not Orrinvale’s ") + name + QStringLiteral(" command.");
}

QString CLIInstaller::defaultShell()
{
    if (qEnvironmentVariableIsSet("SHELL"))
        return qEnvironmentVariable("SHELL");
    if (const passwd *entry = ::getpwuid(::getuid()); entry && entry->pw_shell && *entry->pw_shell)
        return QFile::decodeName(entry->pw_shell);
    return QStringLiteral("/bin/sh");
}

QCoro::Task<QStringList> CLIInstaller::interactiveShellPath(QString shell, std::chrono::milliseconds limit)
{
    if (!isExecutable(shell))
        co_return QStringList();

    // Its own session keeps an interactive shell away from any terminal the app was started from
    // and lets the time limit end everything the start-up files left running.
    ChildProcessOptions options;
    options.program = shell;
    options.arguments = QStringList{QStringLiteral("-i"), QStringLiteral("-l"), QStringLiteral("-c"),
                                    QStringLiteral("printf __OV__; /usr/bin/printenv PATH; printf __OV__")};
    options.discardError = true;
    options.newProcessGroup = true;
    options.timeLimit = limit;
    options.terminateGrace = TerminateGrace;
    const ChildProcessResult result = co_await ChildProcess::run(std::move(options));

    // Whatever arrived before the shell ended counts, also after a forced end.
    const QStringList pieces = result.out().split(Marker);
    if (pieces.size() < 3)
        co_return QStringList();
    co_return pieces.at(1).trimmed().split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

QStringList CLIInstaller::searchPath(const QStringList &shellPath, const QString &etcRoot, const QString &appPath)
{
    QStringList entries = shellPath;
    entries += linesOf(etcRoot + QStringLiteral("/paths"));
    const QString pathsDir = etcRoot + QStringLiteral("/paths.d");
    QStringList names =
        QDir(pathsDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
    std::sort(names.begin(), names.end());
    for (const QString &name : std::as_const(names))
        entries += linesOf(pathsDir + QLatin1Char('/') + name);
    entries += appPath.split(QLatin1Char(':'), Qt::SkipEmptyParts);

    QStringList result;
    for (const QString &entry : std::as_const(entries)) {
        const QString trimmed = trimmedSpacesAndTabs(entry);
        if (!trimmed.isEmpty())
            result.append(trimmed);
    }
    return result;
}

CLIInstaller::Status CLIInstaller::classify(const QString &helper, const QString &linkPath, const QString &name,
                                            const QStringList &searchPath)
{
    if (!isExecutable(helper))
        return Status::unavailable();
    const QString target = realPath(helper).value_or(helper);
    const QString helperSuffix = QLatin1Char('/') + helperRelativePath();

    QStringList directories = searchPath;
    const QString linkDirectory = linkPath.left(std::max<qsizetype>(linkPath.lastIndexOf(QLatin1Char('/')), 0));
    if (std::none_of(directories.cbegin(), directories.cend(),
                     [&linkDirectory](const QString &entry) { return samePath(entry, linkDirectory); }))
        directories.append(linkDirectory);

    QSet<QString> visited;
    for (const QString &directory : std::as_const(directories)) {
        const QString key = directory.normalized(QString::NormalizationForm_C);
        if (visited.contains(key))
            continue;
        visited.insert(key);

        const QString candidate = joined(directory, name);
        struct stat info;
        if (::lstat(encoded(candidate).constData(), &info) != 0)
            continue;
        const bool atLinkPath = samePath(candidate, linkPath);
        if (S_ISLNK(info.st_mode)) {
            const std::optional<QString> resolved = realPath(candidate);
            if (!resolved) {
                // Only a link into a removed copy can be relinked; a link that leads anywhere else is
                // someone else's, which install leaves alone, so it is passed over as a folder there is.
                if (atLinkPath) {
                    if (const std::optional<QString> stored = storedTargetInRemovedCopy(candidate))
                        return Status::linkedElsewhere(*stored);
                }
                continue;
            }
            if (samePath(*resolved, target))
                return Status::linkedToThisApp();
            if (atLinkPath && resolved->endsWith(helperSuffix))
                return Status::linkedElsewhere(*resolved);
            if (isProgram(*resolved))
                return Status::otherInstall(*resolved);
            continue;
        }
        if (isProgram(candidate))
            return Status::otherInstall(candidate);
    }
    return Status::notInstalled();
}

QCoro::Task<std::optional<QString>> CLIInstaller::helperVersion(QString path, std::chrono::milliseconds limit)
{
    // A helper that hangs must not keep the status at "checking" for ever.
    ChildProcessOptions options;
    options.program = path;
    options.arguments = QStringList{QStringLiteral("--version")};
    options.discardError = true;
    options.newProcessGroup = true;
    options.timeLimit = limit;
    const ChildProcessResult result = co_await ChildProcess::run(std::move(options));
    if (!result.succeeded())
        co_return std::nullopt;
    const QString text = result.out();
    // Only invalid UTF-8 turns non-empty output into an empty text.
    if (text.isEmpty() && !result.standardOutput.isEmpty())
        co_return std::nullopt;
    co_return text.trimmed();
}

QCoro::Task<> CLIInstaller::detect()
{
    QPointer<CLIInstaller> self(this);
    const Setup setup = m_setup;
    const QString shell = setup.shell.value_or(defaultShell());
    const QString appPath = setup.appPath.value_or(qEnvironmentVariable("PATH"));

    const QStringList shellPath = co_await interactiveShellPath(shell, setup.shellLimit);
    // A named future: g++ 12 destroys the captures of a lambda written inside a co_await twice.
    QFuture<Status> classified = QtConcurrent::run([setup, shellPath, appPath] {
        return classify(setup.helper, setup.linkPath(), setup.commandName,
                        searchPath(shellPath, setup.etcRoot, appPath));
    });
    const Status status = co_await classified;
    std::optional<QString> version;
    if (status.kind != Status::Kind::unavailable)
        version = co_await helperVersion(setup.helper, setup.versionLimit);
    if (!self)
        co_return;
    setStatus(status);
    setVersion(version);
}

QCoro::Task<> CLIInstaller::install()
{
    const Setup setup = m_setup;
    const QString refused = installRefusedText(setup.linkPath(), setup.commandName);
    const QStringList arguments = {QStringLiteral("/bin/sh"),
                                   QStringLiteral("-c"),
                                   InstallScript,
                                   QStringLiteral("ov-install"),
                                   setup.linkDirectory,
                                   setup.helper,
                                   setup.linkPath(),
                                   QLatin1Char('/') + helperRelativePath(),
                                   refused};
    // The status may be old by now; what is at the link path is looked at before the prompt, so
    // that nobody is asked for a password for nothing, and again as root.
    const auto check = [setup, refused]() -> std::optional<QString> {
        if (mayLinkAt(setup.linkPath(), setup.helper))
            return std::nullopt;
        return refused;
    };
    co_await privileged(arguments, installPrompt(setup.commandName), check);
}

QCoro::Task<> CLIInstaller::remove()
{
    if (m_status != Status::linkedToThisApp() || m_busy)
        co_return;
    // The status may come from a link earlier on the search path while the link path holds
    // something else entirely; only our own link there is ever removed, and never with a prompt
    // for nothing.
    QPointer<CLIInstaller> self(this);
    const Setup setup = m_setup;
    // A named future: g++ 12 destroys the captures of a lambda written inside a co_await twice.
    QFuture<bool> checked = QtConcurrent::run([setup] { return isLinkToHelper(setup.linkPath(), setup.helper); });
    const bool ours = co_await checked;
    if (!self || m_busy)
        co_return;
    const QString refused = removeRefusedText(setup.linkPath(), setup.commandName);
    if (!ours) {
        setError(refused);
        co_return;
    }
    // Checked again as root: the link path may have changed while the password prompt was open.
    const QStringList arguments = {
        QStringLiteral("/bin/sh"), QStringLiteral("-c"), RemoveScript, QStringLiteral("ov-remove"),
        setup.linkPath(),          setup.helper,         refused};
    co_await privileged(arguments, removePrompt(setup.commandName));
}

QCoro::Task<> CLIInstaller::privileged(QStringList arguments, QString prompt,
                                       std::function<std::optional<QString>()> refusal)
{
    if (m_busy)
        co_return;
    setBusy(true);
    setError(std::nullopt);
    QPointer<CLIInstaller> self(this);
    std::optional<QString> result;
    if (refusal) {
        QFuture<std::optional<QString>> checked = QtConcurrent::run(refusal);
        result = co_await checked;
        if (!self)
            co_return;
    }
    if (!result) {
        const std::shared_ptr<PrivilegedRunner> runner = m_runner;
        result = co_await runner->run(arguments, prompt);
        if (!self)
            co_return;
    }
    setError(result);
    co_await detect();
    if (!self)
        co_return;
    setBusy(false);
}

void CLIInstaller::setStatus(const Status &status)
{
    if (m_status == status)
        return;
    m_status = status;
    emit statusChanged();
}

void CLIInstaller::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    emit busyChanged();
}

void CLIInstaller::setError(const std::optional<QString> &error)
{
    if (m_error == error)
        return;
    m_error = error;
    emit errorChanged();
}

void CLIInstaller::setVersion(const std::optional<QString> &version)
{
    if (m_version == version)
        return;
    m_version = version;
    emit versionChanged();
}
