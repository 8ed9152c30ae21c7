#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class AppState;
class MainWindow;
class MenuBarIcon;
class QMenu;
class QSystemTrayIcon;
class SettingsWindow;
class SingleInstance;
class TrayPanel;
class Updater;

// The application: the one state object and updater of the process, and its scenes — the main
// window, the tray icon with its panel and menu, and the settings window.
class OrrinvaleApp : public QObject
{
    Q_OBJECT

public:
    // `trayAvailable` tells whether the desktop offers a system tray right now (empty: ask the
    // desktop). The tray icon is kept either way, since a tray may appear after launch; whether the
    // app keeps running without its main window is decided when that window closes.
    explicit OrrinvaleApp(std::function<bool()> trayAvailable = {}, QObject *parent = nullptr);
    ~OrrinvaleApp() override;

    AppState &state() { return *m_state; }
    Updater &updater() { return *m_updater; }
    bool hasTray() const { return m_trayAvailable(); }
    QSystemTrayIcon *trayIcon() const { return m_tray; }
    MenuBarIcon *menuBarIcon() const { return m_icon; }
    MainWindow *mainWindow() const;
    SettingsWindow *settingsWindow() const;
    TrayPanel *trayPanel() const;

    // Shows the tray icon and the main window, then handles the link the process was started with.
    void launch(const std::optional<QUrl> &link = std::nullopt);

    // Brings the main window to the front, building a new one when it was closed.
    void showMainWindow();
    void showSettings();
    void togglePanel();
    // Terminates at once: no question, also while a deploy runs.
    void quit();
    // A link of the application's URL scheme, from the command line or a later launch.
    void handleLink(const QUrl &link);
    // Takes what later launches hand over: a link, or the wish to see the main window.
    void listenTo(SingleInstance &instance);

    // Writes status and filter changes and the main window's comings and goings to stderr (smoke
    // tests).
    void traceToStderr();

    // SIGTERM, SIGINT and SIGHUP quit through the event loop, like the tray menu's Quit, so that the
    // clean-up on quitting runs. Call once the application object exists.
    static void quitOnTerminationSignals();

signals:
    void mainWindowOpened();
    void mainWindowClosed();
    void settingsShown();
    void panelOpened();
    // A system tray appeared (or was replaced) after launch and the icon was handed to it.
    void trayHostChanged();

private slots:
    void onTrayHostChanged();

private:
    void followSignIn();
    void returnFromSignIn();
    void showTray();
    void followTrayHost();
    // Runs as the application quits, after the event loop has stopped for good: nothing started
    // from it may outlive the process.
    void stopWork();

    // Declared first so that it is built first and destroyed last.
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<Updater> m_updater;
    std::function<bool()> m_trayAvailable;
    QSystemTrayIcon *m_tray = nullptr;
    MenuBarIcon *m_icon = nullptr;
    std::unique_ptr<QMenu> m_trayMenu;
    QPointer<MainWindow> m_mainWindow;
    QPointer<SettingsWindow> m_settings;
    QPointer<TrayPanel> m_panel;
    // A browser sign-in under way, and whether it was started from the settings window rather than
    // the main window or the tray panel: that window comes back to the front when the browser hands
    // the session back.
    bool m_signInPending = false;
    bool m_signInFromSettings = false;
};
