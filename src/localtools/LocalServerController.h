#pragma once

#include "CancelToken.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <chrono>
#include <sys/types.h>
#include <functional>
#include <memory>
#include <optional>

struct ChildProcessOptions;

// Builds, starts and watches a local instance of the platform from a source checkout the user chose.
// Lives on the GUI thread; `phase` is what views read.
class LocalServerController : public QObject
{
    Q_OBJECT

public:
    struct Phase
    {
        enum class Kind { failed, idle, building, starting, running };

        Kind kind = Kind::idle;
        QString message; // the failure text, only for failed

        static Phase failed(const QString &message) { return {Kind::failed, message}; }
        static Phase idle() { return {Kind::idle, {}}; }
        static Phase building() { return {Kind::building, {}}; }
        static Phase starting() { return {Kind::starting, {}}; }
        static Phase running() { return {Kind::running, {}}; }

        bool isBusy() const { return kind == Kind::building || kind == Kind::starting || kind == Kind::running; }
        bool operator==(const Phase &) const = default;
    };

    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // The durations and the shell are fixed in the app; tests scale them down.
    struct Options
    {
        int pollCount = 60;
        std::chrono::milliseconds pollInterval{500};
        std::chrono::milliseconds probeTimeout{2000};
        // How long the server's process group gets to end after SIGTERM before it is killed.
        std::chrono::milliseconds terminateGrace{2000};
        QString shell; // empty: the user's login shell
        Clock clock;   // empty: the monotonic clock
    };

    explicit LocalServerController(QObject *parent = nullptr);
    explicit LocalServerController(Options options, QObject *parent = nullptr);
    ~LocalServerController() override;

    Phase phase() const { return m_phase; }
    // What is kept of the build's and the server's output (for tests).
    QString outputTail() const;

    // One attempt to run the platform from `repo` (the checkout's root folder), answered at `origin`;
    // returns at once while another attempt is under way. Reports only through phase().
    QCoro::Task<> start(QString repo, QUrl origin);
    // Begins an attempt without waiting for it, unless one is under way or began less than 15 s ago.
    // A platform found running (not started here) is probed first: when it no longer answers, the
    // phase leaves `running` and the attempt may begin.
    void startIfNeeded(const QString &repo, const QUrl &origin);

    // The line of `tail` that best explains a failure.
    static QString lastOutputLine(const QString &tail);
    // `tail` followed by one chunk of output, kept to its last 4000 characters; a chunk that is not
    // valid UTF-8 on its own is dropped.
    static QString appendOutput(const QString &tail, const QByteArray &chunk);
    static QString watchdogScript(qint64 appPid);
    // The shell the server and the build run in: the user's shell when it is a known POSIX one.
    static QString loginShellFor(const QString &userShell);
    static QString loginShell();

    static constexpr int tailLength = 4000;

    // Only start() moves the phase in the app; tests and the gallery of views set it directly.
    void setPhase(const Phase &phase);

signals:
    void phaseChanged();

private:
    // A running shell of the server, and what is kept of an attempt's output; both are also reached
    // from the thread that watches a shell.
    struct Shell;
    struct Tail;

    QString lastOutputLine() const { return lastOutputLine(outputTail()); }
    QString shellPath() const;
    QCoro::Task<bool> healthy(QUrl origin);
    QCoro::Task<bool> runShell(QString command, QString cwd);
    QCoro::Task<> recheckFoundServer(QString repo, QUrl origin);
    // Follows a shell from its start to its end, which the phase then reports.
    QCoro::Task<> superviseShell(std::shared_ptr<Shell> shell, ChildProcessOptions options, quint64 attempt);
    void stopGroup(const std::shared_ptr<Shell> &shell) const;
    // SIGTERM to the group now, SIGKILL once the grace has passed.
    static void endGroup(pid_t group, std::chrono::milliseconds grace);
    void stopAll();

    Options m_options;
    Phase m_phase;
    QList<std::shared_ptr<Shell>> m_shells; // still running, the current attempt's last
    std::shared_ptr<Tail> m_tail;
    std::optional<std::chrono::steady_clock::time_point> m_lastAttempt;
    quint64 m_attempt = 0;       // tells the current attempt's shell from earlier ones
    bool m_foundRunning = false; // the current attempt found the platform up: no shell of ours runs it
    bool m_rechecking = false;
    std::optional<CancelToken> m_buildCancel;
};
