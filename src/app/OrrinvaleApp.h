#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>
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
    // `useTray`: whether the desktop offers a system tray. Without one the main window is the whole
    // application and closing it quits.
    explicit OrrinvaleApp(bool useTray, QObject *parent = nullptr);
    ~OrrinvaleApp() override;

    AppState &state() { return *m_state; }
    Updater &updater() { return *m_updater; }
    bool hasTray() const { return m_tray != nullptr; }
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

    // Writes status changes and the main window's comings and goings to stderr (smoke tests).
    void traceToStderr();

signals:
    void mainWindowOpened();
    void mainWindowClosed();
    void settingsShown();
    void panelOpened();

private:
    void showTray();

    // Declared first so that it is built first and destroyed last.
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<Updater> m_updater;
    QSystemTrayIcon *m_tray = nullptr;
    MenuBarIcon *m_icon = nullptr;
    std::unique_ptr<QMenu> m_trayMenu;
    QPointer<MainWindow> m_mainWindow;
    QPointer<SettingsWindow> m_settings;
    QPointer<TrayPanel> m_panel;
};
