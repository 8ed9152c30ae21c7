#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Puts a wrapper in place of the git that Git::run starts. The wrapper logs every run (working
// folder, argument vector, git's configuration entries from the environment) and then either runs
// the real git or, when scripted, prints fixed output and exits with a fixed code.
class GitRunLog
{
public:
    struct Run
    {
        QString workingDirectory;
        QStringList arguments;
        QMap<QString, QString> environment; // GIT_*, OV_* and SSH_ASKPASS entries only

        // Whether the run was given the platform's token header.
        bool carriesToken() const;
        // Whether the argument vector starts with the identity's "-c user.name=… -c user.email=…".
        bool carriesIdentity() const;
        // The arguments after the identity prefix.
        QStringList command() const;
    };

    GitRunLog();
    ~GitRunLog();
    GitRunLog(const GitRunLog &) = delete;
    GitRunLog &operator=(const GitRunLog &) = delete;

    bool isValid() const;
    QString wrapperPath() const;

    QList<Run> runs() const;
    // The runs' commands (arguments after the identity), each joined by spaces.
    QStringList commands() const;
    void clear();

    // Every following run prints `out` and `err` and exits with `code` (a shell snippet may replace
    // the exit: `action` runs after printing, e.g. "kill -TERM $$").
    void script(const QByteArray &out, const QByteArray &err, int code, const QByteArray &action = {});
    // The same for the runs of one git command only ("pull", "push", …); the others run real git.
    void scriptCommand(const QString &command, const QByteArray &out, const QByteArray &err, int code,
                       const QByteArray &action = {});
    // Counting from the next run as 1, the runs `first` to `last` (every one from `first` on when
    // `last` is negative) print `err` and exit with `code`: without running git, or after running
    // it with its output dropped (a step that did its work, then failed).
    void failRuns(int first, int last, const QByteArray &err, int code, bool afterRunning = false);
    // Every run goes to the real git again.
    void passThrough();

private:
    QTemporaryDir m_dir;
};
