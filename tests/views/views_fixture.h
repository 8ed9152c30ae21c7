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
#include <QTest>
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

// What a view shows, read back the way a person sees it.

#include "AppState.h"
#include "ElidedLabel.h"
#include "LoginItemMirror.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QStringList>
#include <QWidget>

namespace ViewFixture {

// The texts of every label and button shown inside `root` (as they would be if `root` were shown),
// in creation order.
inline QStringList visibleTexts(const QWidget *root)
{
    QStringList texts;
    const auto widgets = root->findChildren<QWidget *>();
    for (const QWidget *w : widgets) {
        if (!w->isVisibleTo(root))
            continue;
        QString text;
        if (const auto *label = qobject_cast<const QLabel *>(w))
            text = label->text();
        else if (const auto *elided = qobject_cast<const ElidedLabel *>(w))
            text = elided->text();
        else if (const auto *button = qobject_cast<const QAbstractButton *>(w))
            text = button->text();
        if (!text.isEmpty())
            texts.append(text);
    }
    return texts;
}

enum class Config { none, remote, local };

// No platform host, the remote host "h.example", or a local development platform.
inline void configure(AppState &state, Config config)
{
    if (config == Config::remote)
        state.setConfig(PlatformConfig(QStringLiteral("h.example")));
    else if (config == Config::local)
        state.setConfig(PlatformConfig(QStringLiteral("http://localhost:4321")));
}

inline Identity person(const QString &email)
{
    Identity who;
    who.id = QStringLiteral("u-") + email;
    who.name = QStringLiteral("Ada Lovelace");
    who.email = email;
    return who;
}

template <typename T> T *visibleChild(const QWidget *root, const QString &name)
{
    T *child = root->findChild<T *>(name);
    return child && child->isVisibleTo(root) ? child : nullptr;
}

// A login item the test answers for, counting the calls.
struct FakeLoginItem
{
    bool enabled = false;
    bool registerFails = false;
    bool unregisterFails = false;
    // What the item reports after a failed registration (a desktop that kept an older entry, say).
    bool enabledAfterFailure = false;
    int registers = 0;
    int unregisters = 0;

    LoginItemMirror::Backend backend()
    {
        return {
            [this] { return enabled; },
            [this]() -> std::optional<QString> {
                ++registers;
                if (registerFails) {
                    enabled = enabledAfterFailure;
                    return QStringLiteral("denied");
                }
                enabled = true;
                return std::nullopt;
            },
            [this]() -> std::optional<QString> {
                ++unregisters;
                if (unregisterFails)
                    return QStringLiteral("denied");
                enabled = false;
                return std::nullopt;
            },
        };
    }
};

// The folder chooser the app opened, while it is on screen.
inline QFileDialog *openFolderDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<QFileDialog *>(widget);
        if (dialog && dialog->objectName() == u"folderDialog" && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

} // namespace ViewFixture

// The host fields' table: a host as configured (empty: none), what the field shows for it (the host
// as it must be typed to keep its origin), whether only the port is edited before saving, and the
// origin afterwards (empty: none).
inline void addHostFieldRows()
{
    QTest::addColumn<QString>("configured");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("editPort");
    QTest::addColumn<QString>("origin");
    QTest::newRow("https host") << "h.example:8443"
                                << "h.example:8443" << false << "https://h.example:8443";
    QTest::newRow("https host, port edited") << "h.example:8443"
                                             << "h.example:8443" << true << "https://h.example:40000";
    QTest::newRow("http host with port") << "http://127.0.0.2:33194"
                                         << "http://127.0.0.2:33194" << false << "http://127.0.0.2:33194";
    QTest::newRow("http host, port edited") << "http://127.0.0.2:33194/"
                                            << "http://127.0.0.2:33194" << true << "http://127.0.0.2:40000";
    QTest::newRow("localhost") << "localhost"
                               << "localhost" << false << "https://localhost";
    QTest::newRow("localhost, port added") << "localhost"
                                           << "localhost" << true << "https://localhost:40000";
    QTest::newRow("no host") << ""
                             << "" << false << "";
}

// Screens of the sizes people meet, for a test's main() before it builds the application.

#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QScreen>
#include <QSize>
#include <QTemporaryDir>
#include <algorithm>

namespace ViewFixture {

// Under QT_QPA_PLATFORM=offscreen, gives the platform one screen of each size, side by side from
// x = 0 (the first is the primary), 96 dpi, no task bar; the file written into `dir` must stay until
// the application is gone. On any other platform the real screens stay.
inline void useOffscreenScreens(const QTemporaryDir &dir, const QList<QSize> &sizes)
{
    if (qgetenv("QT_QPA_PLATFORM") != "offscreen" || !dir.isValid())
        return;
    QJsonArray screens;
    int x = 0;
    for (const QSize &size : sizes) {
        screens.append(QJsonObject{{"name", QStringLiteral("screen%1x%2").arg(size.width()).arg(size.height())},
                                   {"x", x},
                                   {"y", 0},
                                   {"width", size.width()},
                                   {"height", size.height()},
                                   {"logicalDpi", 96},
                                   {"dpr", 1}});
        x += size.width();
    }
    const QString path = dir.filePath(QStringLiteral("screens.json"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(QJsonObject{{"screens", screens}}).toJson()) > 0) {
        file.close();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(path));
    }
}

// The screen of that size, if the platform has one.
inline QScreen *screenOfSize(const QSize &size)
{
    const auto screens = QGuiApplication::screens();
    const auto found = std::ranges::find_if(screens, [&size](const QScreen *screen) { return screen->size() == size; });
    return found == screens.end() ? nullptr : *found;
}

} // namespace ViewFixture
