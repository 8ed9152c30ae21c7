#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class PrivilegedRunner;

// Makes the packaged companion tool reachable from terminals through a link in /usr/local/bin,
// and reports what a terminal would run under its command name.
class CLIInstaller : public QObject
{
    Q_OBJECT

public:
    struct Status
    {
        enum class Kind { linkedElsewhere, otherInstall, checking, notInstalled, linkedToThisApp, unavailable };
        Kind kind = Kind::checking;
        QString path; // linkedElsewhere and otherInstall only

        static Status linkedElsewhere(const QString &path) { return {Kind::linkedElsewhere, path}; }
        static Status otherInstall(const QString &path) { return {Kind::otherInstall, path}; }
        static Status checking() { return {Kind::checking, {}}; }
        static Status notInstalled() { return {Kind::notInstalled, {}}; }
        static Status linkedToThisApp() { return {Kind::linkedToThisApp, {}}; }
        static Status unavailable() { return {Kind::unavailable, {}}; }

        // Where another installation probably came from: "npm", "Homebrew", or nothing.
        std::optional<QString> otherInstallSource() const;

        friend bool operator==(const Status &, const Status &) = default;
    };

    // Where everything lives; production values come from defaults(), tests point them at a
    // temporary folder.
    struct Setup
    {
        QString helper;        // the packaged tool
        QString linkDirectory; // /usr/local/bin
        QString commandName;
        QString etcRoot;                // holds the optional "paths" file and "paths.d" folder
        std::optional<QString> shell;   // none: $SHELL, else the user's shell, else /bin/sh
        std::optional<QString> appPath; // none: this process's PATH at detection time
        std::chrono::milliseconds shellLimit{3000};
        std::chrono::milliseconds versionLimit{10000};

        static Setup defaults();
        QString linkPath() const;
    };

    explicit CLIInstaller(QObject *parent = nullptr);
    CLIInstaller(Setup setup, std::shared_ptr<PrivilegedRunner> runner, QObject *parent = nullptr);
    ~CLIInstaller() override;

    Status status() const { return m_status; }
    bool busy() const { return m_busy; }
    std::optional<QString> error() const { return m_error; }
    std::optional<QString> version() const { return m_version; }

    QCoro::Task<> detect();
    QCoro::Task<> install();
    // Only when the status is linkedToThisApp, and only a symbolic link at the link path that leads
    // to the packaged tool; anything else there is refused with a message in error().
    QCoro::Task<> remove();

    // Computed once per run.
    static QString commandName();
    static QUrl helperURL();
    static QString linkPath();

    // The packaged tool's place below the installation prefix. Also how a link into another copy
    // of the application is recognised.
    static QString helperRelativePath();
    // The configured command name when it is a plain file name, else "ov": it becomes part of a
    // path that is written with administrator rights.
    static QString commandNameFor(const std::optional<QString> &configured);
    static QString installPrompt(const QString &name);
    static QString removePrompt(const QString &name);
    // Why remove() left the item at the link path alone: it is not a link to the packaged tool.
    static QString removeRefusedText(const QString &linkPath, const QString &name);
    // Why install() left the item at the link path alone: it is neither missing nor a link into a
    // copy of this application.
    static QString installRefusedText(const QString &linkPath, const QString &name);

    static QString defaultShell();
    // The PATH directories of the user's login shell; empty when the shell cannot tell within
    // the limit.
    static QCoro::Task<QStringList> interactiveShellPath(QString shell,
                                                         std::chrono::milliseconds limit = std::chrono::seconds(3));
    // Blocking: reads files.
    static QStringList searchPath(const QStringList &shellPath, const QString &etcRoot, const QString &appPath);
    // Blocking: touches the file system.
    static Status classify(const QString &helper, const QString &linkPath, const QString &name,
                           const QStringList &searchPath);
    static QCoro::Task<std::optional<QString>>
    helperVersion(QString path, std::chrono::milliseconds limit = std::chrono::seconds(10));

    // The fields' setters, used by the operations; public so that tests and the gallery can show
    // every state. Each signals only a real change.
    void setStatus(const Status &status);
    void setBusy(bool busy);
    void setError(const std::optional<QString> &error);
    void setVersion(const std::optional<QString> &version);

signals:
    void statusChanged();
    void busyChanged();
    void errorChanged();
    void versionChanged();

private:
    // `refusal`, when given, runs off the main thread once the command is accepted: a text it
    // returns is the command's failure, and the prompt is not shown.
    QCoro::Task<> privileged(QStringList arguments, QString prompt,
                             std::function<std::optional<QString>()> refusal = {});

    Setup m_setup;
    std::shared_ptr<PrivilegedRunner> m_runner;
    Status m_status;
    bool m_busy = false;
    std::optional<QString> m_error;
    std::optional<QString> m_version;
};
