#include "OrrinvaleApp.h"

#include "AppState.h"
#include "FolderDialog.h"
#include "MainWindow.h"
#include "MenuBarIcon.h"
#include "SettingsWindow.h"
#include "SingleInstance.h"
#include "TrayPanel.h"
#include "Updater.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdio>

namespace {

const char *statusName(const AppState::Status &status)
{
    using Kind = AppState::Status::Kind;
    switch (status.kind) {
    case Kind::unreachable:
        return "unreachable";
    case Kind::notTeam:
        return "notTeam";
    case Kind::noHost:
        return "noHost";
    case Kind::connecting:
        return "connecting";
    case Kind::connected:
        return "connected";
    case Kind::signedOut:
        return "signedOut";
    }
    return "?";
}

// The state object's real services; the folder chooser is the one that needs a widget.
AppState::Services services()
{
    AppState::Services services;
    services.chooseFolder = &FolderDialog::choose;
    return services;
}

void trace(const QByteArray &line)
{
    std::fprintf(stderr, "ov-trace: %s\n", line.constData());
    std::fflush(stderr);
}

// Reports once when the main window has drawn itself while the state holds sites (the startup
// benchmark waits for it).
class FirstFilledPaint : public QObject
{
public:
    FirstFilledPaint(QWidget *window, const AppState &state) : QObject(window), m_state(state)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest && !m_state.sites().isEmpty()) {
            watched->removeEventFilter(this);
            const QByteArray line =
                "main window: painted with " + QByteArray::number(m_state.sites().size()) + " sites";
            // The window paints while it handles this event; report once that is done.
            QTimer::singleShot(0, this, [this, line] {
                trace(line);
                deleteLater();
            });
        }
        return false;
    }

private:
    const AppState &m_state;
};

} // namespace

OrrinvaleApp::OrrinvaleApp(bool useTray, QObject *parent)
    : QObject(parent), m_state(std::make_unique<AppState>(services())), m_updater(std::make_unique<Updater>())
{
    if (!useTray)
        return;
    m_tray = new QSystemTrayIcon(this);
    m_tray->setToolTip(MainWindow::title());
    m_icon = new MenuBarIcon(*m_state, this);
    m_tray->setIcon(m_icon->icon());
    connect(m_icon, &MenuBarIcon::iconChanged, m_tray, &QSystemTrayIcon::setIcon);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            togglePanel();
    });

    // Some tray hosts never report a click and only offer the menu.
    m_trayMenu = std::make_unique<QMenu>();
    m_trayMenu->addAction(tr("Open Orrinvale"), this, &OrrinvaleApp::showMainWindow);
    m_trayMenu->addAction(tr("Settings…"), this, &OrrinvaleApp::showSettings);
    m_trayMenu->addSeparator();
    m_trayMenu->addAction(tr("Quit"), qApp, &QCoreApplication::quit);
    m_tray->setContextMenu(m_trayMenu.get());
}

OrrinvaleApp::~OrrinvaleApp()
{
    // The windows read the state, so they go before it.
    delete m_panel;
    delete m_settings;
    delete m_mainWindow;
    delete m_tray;
    m_tray = nullptr;
    // The icon follows the state's signals, so it goes before the state too.
    delete m_icon;
    m_icon = nullptr;
}

MainWindow *OrrinvaleApp::mainWindow() const
{
    return m_mainWindow;
}

SettingsWindow *OrrinvaleApp::settingsWindow() const
{
    return m_settings;
}

TrayPanel *OrrinvaleApp::trayPanel() const
{
    return m_panel;
}

void OrrinvaleApp::launch(const std::optional<QUrl> &link)
{
    showTray();
    showMainWindow();
    if (link)
        handleLink(*link);
}

void OrrinvaleApp::showTray()
{
    if (!m_tray)
        return;
    m_tray->show();
    m_icon->appear();
}

void OrrinvaleApp::showMainWindow()
{
    if (!m_mainWindow) {
        m_mainWindow = new MainWindow(*m_state, *m_updater);
        connect(m_mainWindow, &MainWindow::settingsRequested, this, &OrrinvaleApp::showSettings);
        connect(m_mainWindow, &QObject::destroyed, this, [this] {
            emit mainWindowClosed();
            // Without a tray nothing would be left to bring the application back.
            if (!m_tray)
                QCoreApplication::quit();
        });
        emit mainWindowOpened();
    }
    m_mainWindow->show();
    m_mainWindow->raise();
    m_mainWindow->activateWindow();
}

void OrrinvaleApp::showSettings()
{
    if (!m_settings)
        m_settings = new SettingsWindow(*m_state, *m_updater);
    m_settings->show();
    m_settings->raise();
    m_settings->activateWindow();
}

void OrrinvaleApp::togglePanel()
{
    if (!m_panel)
        m_panel = new TrayPanel(*m_state, *m_updater);
    if (m_panel->isVisible()) {
        m_panel->hide();
        return;
    }
    if (m_panel->closedJustNow())
        return;
    QRect anchor = m_tray ? m_tray->geometry() : QRect();
    // Often empty on StatusNotifierItem hosts: then the pointer marks where the icon is.
    if (!anchor.isValid() || anchor.isEmpty())
        anchor = QRect(QCursor::pos(), QSize(1, 1));
    m_panel->showNear(anchor);
}

void OrrinvaleApp::handleLink(const QUrl &link)
{
    showMainWindow();
    m_state->handleDeepLink(link);
}

void OrrinvaleApp::listenTo(SingleInstance &instance)
{
    connect(&instance, &SingleInstance::showRequested, this, &OrrinvaleApp::showMainWindow);
    connect(&instance, &SingleInstance::linkReceived, this, &OrrinvaleApp::handleLink);
}

void OrrinvaleApp::traceToStderr()
{
    trace(QByteArray("tray: ") + (m_tray ? "available" : "unavailable"));
    trace(QByteArray("status: ") + statusName(m_state->status()));
    connect(m_state.get(), &AppState::statusChanged, this,
            [this] { trace(QByteArray("status: ") + statusName(m_state->status())); });
    connect(m_state.get(), &AppState::filterChanged, this,
            [this] { trace(QByteArray("filter: ") + m_state->filter().toUtf8()); });
    connect(this, &OrrinvaleApp::mainWindowOpened, this, [this] {
        trace("main window: opened");
        new FirstFilledPaint(m_mainWindow, *m_state);
    });
    connect(this, &OrrinvaleApp::mainWindowClosed, this, [] { trace("main window: closed"); });
    if (m_mainWindow)
        trace("main window: opened");
}
