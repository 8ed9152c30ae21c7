#pragma once

// Shared pieces of the application-state tests: a sleeper the test advances by hand, and a
// stand-in platform host with a configuration file pointed at it.

#include "AppState.h"
#include "CLIInstaller.h"
#include "FakePlatformHost.h"
#include "LocalServerController.h"
#include "PlatformClient.h"
#include "PrivilegedRunner.h"
#include "Sleeper.h"

#include <QCoro/QCoroSignal>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <memory>

// Records every wait asked for; a wait ends only when the test calls advance() (or on cancel).
class ManualSleeper : public Sleeper
{
public:
    QList<std::chrono::milliseconds> requested;

    int pendingCount() const { return int(m_pending.size()); }

    QCoro::Task<> sleep(std::chrono::milliseconds duration, CancelToken cancel) override
    {
        requested.append(duration);
        if (cancel.isCancelled())
            co_return;
        // A cancel token serves as the gate: advance() "cancels" it to open it.
        CancelToken gate;
        CancelState *state = gate.notifier();
        QObject::connect(cancel.notifier(), &CancelState::cancelled, state, [state] { state->cancel(); });
        m_pending.append(gate);
        co_await qCoro(state, &CancelState::cancelled);
        m_pending.removeIf([state](const CancelToken &t) { return t.notifier() == state; });
    }

    // Ends the oldest wait; the code after it runs before this returns (up to its next wait).
    void advance()
    {
        QVERIFY(!m_pending.isEmpty());
        const CancelToken gate = m_pending.takeFirst();
        gate.cancel();
    }

private:
    QList<CancelToken> m_pending;
};

namespace AppStateFixture {

inline void resetEnvironment()
{
    qunsetenv("OV_HOST");
    qunsetenv("OV_TOKEN");
    qunsetenv("OV_ONBOARDING");
    QFile::remove(PlatformClient::configFilePath());
}

inline void writeConfig(const QJsonObject &object)
{
    QVERIFY(PlatformClient::saveConfig(object).has_value());
}

inline QJsonObject readConfig()
{
    QFile file(PlatformClient::configFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

inline QStringList paths(const QList<FakePlatformHost::Request> &requests)
{
    QStringList result;
    for (const auto &request : requests)
        result.append(QString::fromUtf8(request.method + ' ' + request.target));
    return result;
}

inline SiteInfo site(const QString &name, std::optional<QString> deployedAt = std::nullopt, QString url = {})
{
    SiteInfo info;
    info.name = name;
    info.url = url.isEmpty() ? QStringLiteral("https://") + name + QStringLiteral(".sites.example") : url;
    info.deployedAt = std::move(deployedAt);
    return info;
}

inline QStringList names(const QList<SiteInfo> &sites)
{
    QStringList result;
    for (const auto &s : sites)
        result.append(s.name);
    return result;
}

inline LibInfo lib(const QString &name)
{
    LibInfo info;
    info.name = name;
    info.manifest.name = name;
    return info;
}

// Services whose waits are manual, whose local platform builds with a shell that fails at once and
// whose companion-tool detection runs a shell that only counts its runs.
struct Harness
{
    std::shared_ptr<ManualSleeper> sleeper = std::make_shared<ManualSleeper>();
    QTemporaryDir dir;
    QList<QUrl> opened;
    // Whether the stand-in browser opens: false stands for a desktop without one.
    bool browserOpens = true;
    int activations = 0;
    std::optional<QString> chosenFolder;
    QList<AppState::FolderRequest> folderRequests;
    // The companion-tool installer's password prompt; none for tests that never install.
    std::shared_ptr<PrivilegedRunner> runner;

    // The companion-tool detection's shell may still be writing its log as the state goes; the
    // folder is removed once nothing is left in it rather than leaving it behind half removed.
    ~Harness()
    {
        for (int attempt = 0; attempt < 100 && !dir.remove(); ++attempt)
            QTest::qWait(20);
    }
    Harness() = default;
    Harness(const Harness &) = delete;
    Harness &operator=(const Harness &) = delete;

    QString cliLog() const { return dir.filePath(QStringLiteral("cli-runs.log")); }
    int cliRuns() const
    {
        QFile file(cliLog());
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return int(file.readAll().count('\n'));
    }

    AppState::Services services()
    {
        const QString shell = dir.filePath(QStringLiteral("counting-shell"));
        QFile script(shell);
        if (!script.exists() && script.open(QIODevice::WriteOnly)) {
            script.write("#!/bin/sh\necho run >> '" + cliLog().toUtf8() + "'\n");
            script.close();
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        AppState::Services services;
        services.sleeper = sleeper;
        services.openUrl = [this](const QUrl &url) {
            opened.append(url);
            return browserOpens;
        };
        services.activateApp = [this] { ++activations; };
        services.chooseFolder = [this](AppState::FolderRequest request) -> QCoro::Task<std::optional<QString>> {
            folderRequests.append(request);
            co_return chosenFolder;
        };
        services.makeLocalServer = [](QObject *parent) {
            LocalServerController::Options options;
            options.shell = QStringLiteral("/bin/false");
            options.probeTimeout = std::chrono::milliseconds(1000);
            return new LocalServerController(options, parent);
        };
        const QString helper = dir.filePath(QStringLiteral("no-helper"));
        const QString links = dir.filePath(QStringLiteral("bin"));
        const std::shared_ptr<PrivilegedRunner> privileged = runner;
        services.makeCli = [shell, helper, links, privileged](QObject *parent) {
            CLIInstaller::Setup setup = CLIInstaller::Setup::defaults();
            setup.shell = shell;
            setup.helper = helper;
            setup.linkDirectory = links;
            setup.appPath = QString();
            setup.shellLimit = std::chrono::milliseconds(2000);
            return new CLIInstaller(setup, privileged, parent);
        };
        return services;
    }
};

} // namespace AppStateFixture
