#include "GitRunLog.h"

#include "Git.h"

#include <QDir>
#include <QFile>

namespace {

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QByteArray shellQuoted(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    bytes.replace('\'', "'\\''");
    return '\'' + bytes + '\'';
}

} // namespace

bool GitRunLog::Run::carriesToken() const
{
    for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
        if (it.key().startsWith(QStringLiteral("GIT_CONFIG_VALUE_")) &&
            it.value().startsWith(QStringLiteral("Authorization: Bearer ")))
            return true;
    }
    return false;
}

bool GitRunLog::Run::carriesIdentity() const
{
    return arguments.size() >= 4 && arguments.at(0) == QStringLiteral("-c") &&
           arguments.at(1).startsWith(QStringLiteral("user.name=")) && arguments.at(2) == QStringLiteral("-c") &&
           arguments.at(3).startsWith(QStringLiteral("user.email="));
}

QStringList GitRunLog::Run::command() const
{
    return carriesIdentity() ? arguments.mid(4) : arguments;
}

GitRunLog::GitRunLog()
{
    const QDir dir(m_dir.path());
    const QByteArray script = "#!/bin/sh\n"
                              "dir=" +
                              shellQuoted(m_dir.path()) +
                              "\n"
                              "{\n"
                              "  printf 'RUN\\0'\n"
                              "  printf 'PWD=%s\\0' \"$(pwd)\"\n"
                              "  for a in \"$@\"; do printf 'ARG=%s\\0' \"$a\"; done\n"
                              "  env -0 | grep -z -E '^(GIT_|OV_)' | sed -z 's/^/ENV=/'\n"
                              "  printf 'END\\0'\n"
                              "} >> \"$dir/log\"\n"
                              "if [ -f \"$dir/scripted\" ]; then\n"
                              "  cat \"$dir/out\"; cat \"$dir/err\" >&2\n"
                              "  . \"$dir/action\"\n"
                              "  exit \"$(cat \"$dir/code\")\"\n"
                              "fi\n"
                              "exec /usr/bin/git \"$@\"\n";
    const QString path = dir.filePath(QStringLiteral("git"));
    writeFile(path, script);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    writeFile(dir.filePath(QStringLiteral("log")), {});
    Git::setExecutableForTesting(path);
}

GitRunLog::~GitRunLog()
{
    Git::setExecutableForTesting({});
}

bool GitRunLog::isValid() const
{
    return m_dir.isValid();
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
    for (const QByteArray &field : file.readAll().split('\0')) {
        const QString text = QString::fromUtf8(field);
        if (text == QStringLiteral("RUN")) {
            current = Run();
        } else if (text.startsWith(QStringLiteral("PWD="))) {
            current.workingDirectory = text.mid(4);
        } else if (text.startsWith(QStringLiteral("ARG="))) {
            current.arguments << text.mid(4);
        } else if (text.startsWith(QStringLiteral("ENV="))) {
            const QString entry = text.mid(4);
            current.environment.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        } else if (text == QStringLiteral("END")) {
            runs << current;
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

void GitRunLog::script(const QByteArray &out, const QByteArray &err, int code, const QByteArray &action)
{
    const QDir dir(m_dir.path());
    writeFile(dir.filePath(QStringLiteral("out")), out);
    writeFile(dir.filePath(QStringLiteral("err")), err);
    writeFile(dir.filePath(QStringLiteral("code")), QByteArray::number(code));
    writeFile(dir.filePath(QStringLiteral("action")), action + '\n');
    writeFile(dir.filePath(QStringLiteral("scripted")), {});
}

void GitRunLog::passThrough()
{
    QFile::remove(QDir(m_dir.path()).filePath(QStringLiteral("scripted")));
}
