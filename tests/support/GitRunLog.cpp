/*
 * Sets up and reads back the wrapper that stands in for git. The constructor links the wrapper
 * into a temporary folder under the name "git", creates an empty log beside it and points Git at
 * that link; the destructor points Git back. The log and the control files all live in that one
 * folder. runs() parses the log as NUL-separated fields, while script, scriptCommand, failRuns and
 * passThrough write or remove the control files that shape the runs that follow.
 */
#include "GitRunLog.h"

#include "Git.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Truncates first, so empty content empties the file; returns true only when the file opens and
// every byte is written.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

} // namespace

bool GitRunLog::Run::carriesToken() const
{
    // Matches any GIT_CONFIG_VALUE_n entry holding a bearer header, whichever config key it is
    // paired with.
    for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
        if (it.key().startsWith(QStringLiteral("GIT_CONFIG_VALUE_")) &&
            it.value().startsWith(QStringLiteral("Authorization: Bearer ")))
            return true;
    }
    return false;
}

bool GitRunLog::Run::carriesIdentity() const
{
    // Checks the first four arguments by position, so a run with fewer than four, or with the
    // identity placed elsewhere, reports false.
    return arguments.size() >= 4 && arguments.at(0) == QStringLiteral("-c") &&
           arguments.at(1).startsWith(QStringLiteral("user.name=")) && arguments.at(2) == QStringLiteral("-c") &&
           arguments.at(3).startsWith(QStringLiteral("user.email="));
}

QStringList GitRunLog::Run::command() const
{
    // For example, "-c user.name=A -c user.email=B push" gives ["push"]; without the prefix the
    // arguments come back whole.
    return carriesIdentity() ? arguments.mid(4) : arguments;
}

GitRunLog::GitRunLog()
{
    const QDir dir(m_dir.path());
    // The wrapper finds the folder it logs to through the name it is started by.
    const QString path = dir.filePath(QStringLiteral("git"));
    QFile::link(QStringLiteral(OV_GITRUNLOG_WRAPPER), path);
    writeFile(dir.filePath(QStringLiteral("log")), {});
    // Git keeps starting the wrapper until the destructor hands it an empty path.
    Git::setExecutableForTesting(path);
}

GitRunLog::~GitRunLog()
{
    Git::setExecutableForTesting({});
}

bool GitRunLog::isValid() const
{
    return m_dir.isValid() && QFileInfo(wrapperPath()).isExecutable();
}

QString GitRunLog::wrapperPath() const
{
    return QDir(m_dir.path()).filePath(QStringLiteral("git"));
}

QList<GitRunLog::Run> GitRunLog::runs() const
{
    QFile file(QDir(m_dir.path()).filePath(QStringLiteral("log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<Run> runs;
    Run current;
    // "@RUN" starts a fresh record and only "@END" appends it, so a run whose log stops before
    // "@END" is left out.
    for (const QByteArray &field : file.readAll().split('\0')) {
        const QString text = QString::fromUtf8(field);
        if (text == QStringLiteral("@RUN")) {
            current = Run();
        } else if (text.startsWith(QStringLiteral("@PWD="))) {
            current.workingDirectory = text.mid(5);
        } else if (text.startsWith(QStringLiteral("@ARG="))) {
            current.arguments << text.mid(5);
        } else if (text == QStringLiteral("@END")) {
            runs << current;
        } else if (text.startsWith(QStringLiteral("GIT_")) || text.startsWith(QStringLiteral("OV_")) ||
                   text.startsWith(QStringLiteral("SSH_ASKPASS="))) {
            // Splits at the first '=' only: "GIT_CONFIG_VALUE_0=Authorization: Bearer x=y" keeps
            // "Authorization: Bearer x=y" as the value.
            current.environment.insert(text.section(u'=', 0, 0), text.section(u'=', 1));
        }
    }
    return runs;
}

QStringList GitRunLog::commands() const
{
    QStringList commands;
    for (const Run &run : runs())
        commands << run.command().join(u' ');
    return commands;
}

void GitRunLog::clear()
{
    writeFile(QDir(m_dir.path()).filePath(QStringLiteral("log")), {});
}

namespace {

void writeScript(const QString &folder, const QByteArray &out, const QByteArray &err, int code,
                 const QByteArray &action)
{
    // Creates the folder if needed; a later call with the same folder overwrites the four files in
    // place.
    QDir().mkpath(folder);
    const QDir dir(folder);
    writeFile(dir.filePath(QStringLiteral("out")), out);
    writeFile(dir.filePath(QStringLiteral("err")), err);
    writeFile(dir.filePath(QStringLiteral("code")), QByteArray::number(code));
    writeFile(dir.filePath(QStringLiteral("action")), action + '\n');
}

} // namespace

void GitRunLog::script(const QByteArray &out, const QByteArray &err, int code, const QByteArray &action)
{
    writeScript(QDir(m_dir.path()).filePath(QStringLiteral("script-all")), out, err, code, action);
}

void GitRunLog::scriptCommand(const QString &command, const QByteArray &out, const QByteArray &err, int code,
                              const QByteArray &action)
{
    // For the command "pull", the folder is "script-cmd-pull".
    writeScript(QDir(m_dir.path()).filePath(QStringLiteral("script-cmd-") + command), out, err, code, action);
}

void GitRunLog::failRuns(int first, int last, const QByteArray &err, int code, bool afterRunning)
{
    const QDir dir(m_dir.path());
    // Resetting the count makes the next run number 1, the numbering that first and last refer to.
    writeFile(dir.filePath(QStringLiteral("count")), "0\n");
    writeFile(dir.filePath(QStringLiteral("fail-err")), err);
    // For example, failRuns(2, -1, "boom", 128, true) writes "2 -1 128 after".
    writeFile(dir.filePath(QStringLiteral("fail")), QByteArray::number(first) + ' ' + QByteArray::number(last) + ' ' +
                                                        QByteArray::number(code) +
                                                        (afterRunning ? " after\n" : " before\n"));
}

void GitRunLog::passThrough()
{
    const QDir dir(m_dir.path());
    // Removes the failure plan and every script-* folder; the count and fail-err files stay where
    // they are.
    QFile::remove(dir.filePath(QStringLiteral("fail")));
    for (const QString &name : dir.entryList({QStringLiteral("script-*")}, QDir::Dirs | QDir::NoDotAndDotDot))
        QDir(dir.filePath(name)).removeRecursively();
}
