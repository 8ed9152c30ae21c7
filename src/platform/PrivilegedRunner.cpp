#include "PrivilegedRunner.h"

#include "ChildProcess.h"

#include <QtGlobal>

#include <algorithm>
#include <cerrno>

namespace {
// pkexec exits with 126 when the authentication dialog was dismissed, with 127 when it refused.
constexpr int DialogDismissed = 126;
constexpr int NotAuthorized = 127;
} // namespace

QString PrivilegedRunner::defaultProgram()
{
    return QStringLiteral("/usr/bin/pkexec");
}

PrivilegedRunner::PrivilegedRunner(QString program) : m_program(std::move(program))
{}

PrivilegedRunner::~PrivilegedRunner() = default;

QCoro::Task<std::optional<QString>> PrivilegedRunner::run(QStringList arguments, QString prompt)
{
    Q_UNUSED(prompt);
    ChildProcessOptions options;
    options.program = m_program;
    options.arguments = arguments;
    options.discardOutput = true;
    const ChildProcessResult result = co_await ChildProcess::run(std::move(options));
    if (!result.started) {
        // The description is the system's text for the error number, so compare with that.
        if (result.launchError.endsWith(qt_error_string(ENOENT)))
            co_return QStringLiteral("The administrator prompt (pkexec) is not installed.");
        co_return result.launchError;
    }
    co_return messageFor(result.exitCode, result.crashed, result.err());
}

std::optional<QString> PrivilegedRunner::messageFor(int exitCode, bool crashed, const QString &errorOutput)
{
    if (!crashed && exitCode == 0)
        return std::nullopt;
    if (!crashed && exitCode == DialogDismissed)
        return QStringLiteral("Password prompt cancelled.");
    const QStringList lines = errorOutput.split(QLatin1Char('\n'));
    // Its refusal ends with "This incident has been reported.", which says nothing about what happened.
    if (!crashed && exitCode == NotAuthorized && std::any_of(lines.cbegin(), lines.cend(), [](const QString &line) {
            return line.trimmed().endsWith(QLatin1String(": Not authorized"));
        }))
        return QStringLiteral("Not authorized: the system did not grant administrator rights.");
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        QString line = it->trimmed();
        // Some runners prefix their messages with this; the user needs only the message.
        if (!line.isEmpty())
            return line.remove(QStringLiteral("execution error: "));
    }
    return QStringLiteral("pkexec failed");
}
