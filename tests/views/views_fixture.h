#pragma once

// Shared pieces of the view tests: a state object on the test harness's services (manual waits, a
// recording folder chooser, a local platform that cannot build) whose companion-tool installer
// runs through a privileged runner the test holds, and helpers to find what a view shows.

#include "AppState.h"
#include "CLIInstaller.h"
#include "CancelToken.h"
#include "OV.h"
#include "PrivilegedRunner.h"
#include "Updater.h"
#include "tst_appstate_fixture.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QSettings>
#include <QWidget>
#include <memory>

// The password prompt: each run waits until the test releases it, then answers `result`.
class GatedRunner : public PrivilegedRunner
{
public:
    int runs = 0;
    std::optional<QString> result;

    QCoro::Task<std::optional<QString>> run(QStringList, QString) override
    {
        ++runs;
        const CancelToken gate = m_gate;
        if (!gate.isCancelled())
            co_await qCoro(gate.notifier(), &CancelState::cancelled);
        co_return result;
    }

    // Lets the waiting run (and every later one) answer.
    void release() { m_gate.cancel(); }
    void rearm() { m_gate = CancelToken(); }

private:
    CancelToken m_gate;
};

namespace ViewsFixture {

struct Env
{
    AppStateFixture::Harness harness;
    std::shared_ptr<GatedRunner> runner = std::make_shared<GatedRunner>();
    std::unique_ptr<AppState> state;
    Updater updater;

    Env()
    {
        AppStateFixture::resetEnvironment();
        harness.runner = runner;
        AppState::Services services = harness.services();
        state = std::make_unique<AppState>(services);
        state->setNeedsOnboarding(false);
    }
};

inline PlatformConfig remoteConfig()
{
    return PlatformConfig(QStringLiteral("team.example.com"));
}

inline PlatformConfig localConfig()
{
    return PlatformConfig(QStringLiteral("http://localhost:4321"));
}

// The one visible widget of type T under `root` whose object name is `name` (any name when empty).
template <typename T> T *visibleChild(QWidget *root, const QString &name = {})
{
    const auto all = root->findChildren<T *>(name);
    for (T *w : all) {
        if (w->isVisibleTo(root))
            return w;
    }
    return nullptr;
}

} // namespace ViewsFixture
