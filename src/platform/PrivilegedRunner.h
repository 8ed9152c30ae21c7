#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

// Runs one command with administrator rights after the system's password prompt. The command is
// an argument vector, never a shell string built from paths.
class PrivilegedRunner
{
public:
    static QString defaultProgram(); // /usr/bin/pkexec

    explicit PrivilegedRunner(QString program = defaultProgram());
    virtual ~PrivilegedRunner();

    // Nothing on success, else the message to show. The prompt cannot be passed to pkexec (polkit
    // shows its own text for running a program as another user); it is kept for the callers that
    // announce the request themselves and for a future policy of our own.
    virtual QCoro::Task<std::optional<QString>> run(QStringList arguments, QString prompt);

    // pkexec's outcome as a message: none on exit 0, the cancel text on 126, a plain text for its
    // refusal, else the last non-empty line of its error output (without any "execution error: ")
    // or a fixed fallback.
    static std::optional<QString> messageFor(int exitCode, bool crashed, const QString &errorOutput);

private:
    QString m_program;
};
