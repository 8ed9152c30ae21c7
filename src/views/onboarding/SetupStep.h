#pragma once

#include "LoginItemMirror.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <chrono>
#include <functional>

class RowsCard;
class AppState;
class Button;
class OVToggle;
class QTimer;
class Spinner;
class TextLabel;

// The second step of the first-run guide: git, the companion command-line tool and opening at login,
// none of them required. While the step is on screen it checks for git (off the GUI thread) every few
// seconds until git is found, so its row turns to "Installed" on its own once the installer is done.
class SetupStep : public QWidget
{
    Q_OBJECT
public:
    // How the step looks for git. One set for the process: tests and the gallery replace it and put
    // the defaults back with resetProbeSettings().
    struct ProbeSettings
    {
        // The wait between two checks while git is missing.
        std::chrono::milliseconds interval{3000};
        // One check that stores its finding in the state; empty: AppState::checkGitTools.
        std::function<QCoro::Task<>(AppState &)> check;
    };
    static ProbeSettings &probeSettings();
    static void resetProbeSettings();

    explicit SetupStep(AppState &state, LoginItemMirror::Backend loginItem = LoginItemMirror::Backend::system(),
                       QWidget *parent = nullptr);

    bool installPrompted() const { return m_installPrompted; }
    LoginItemMirror *loginItem() const { return m_loginItem; }
    OVToggle *loginToggle() const { return m_loginToggle; }
    // What the git row shows, for tests: "checking", "installed", "install" or "waiting".
    QString gitDisplay() const { return m_gitDisplay; }
    // A check is running or the next one is due.
    bool isProbing() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // One pass: check, and while git is still missing and the step is shown, schedule the next.
    QCoro::Task<> probe();
    void promptInstall();
    void refreshGit();

    AppState &m_state;
    LoginItemMirror *m_loginItem;
    bool m_installPrompted = false;
    bool m_checking = false;
    QTimer *m_probeTimer;
    QString m_gitDisplay;

    RowsCard *m_card;
    Spinner *m_gitChecking;
    QWidget *m_gitInstalled;
    Button *m_gitInstall;
    QWidget *m_gitWaiting;
    OVToggle *m_loginToggle;
};
