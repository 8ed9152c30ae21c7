#pragma once

#include "CLIInstaller.h"
#include "LoginItemMirror.h"

#include <QWidget>

class AddressToOpen;
class AppState;
class AvatarView;
class Button;
class ElidedLabel;
class OVToggle;
class Spinner;
class SubmitLineEdit;
class TextLabel;
class Updater;

// The content of the settings window: one form, 440 wide, with the platform host, the account, the
// command-line tool, updates and launch at login. Besides the login-item mirror it keeps only the
// host being typed, refilled from the configuration when the view appears and after an apply.
class SettingsView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int formWidth = 440;

    SettingsView(AppState &state, Updater &updater, QWidget *parent = nullptr);
    SettingsView(AppState &state, Updater &updater, LoginItemMirror::Backend loginItem, QWidget *parent = nullptr);

    // The typed host, trimmed, is not empty and differs from the configured host as the field
    // shows it (with "http://" for an http origin) and from what the field was given for it: a field
    // the user has not edited never changes the host.
    bool hostChanged() const;
    // Saves the typed host and reconnects, then shows the host as the configuration holds it.
    void applyHost();
    // The field's text for the configured host (HostInput::forConfig); empty without one.
    QString configuredHostInput() const;
    // Fills the field with the configured host, its bidirectional controls marked as every view
    // marks them.
    void showConfiguredHost();

    static QString cliTitle(const CLIInstaller::Status &status, const std::optional<QString> &version);
    // The path line under the title, for the cases that have one.
    static std::optional<QString> cliPath(const CLIInstaller::Status &status);
    // A constant footer text as rich text: words between backticks become inline code.
    static QString footerHtml(const QString &text);

    LoginItemMirror *loginItem() const { return m_loginItem; }

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void refreshHostHint();
    void refreshHostSaveError();
    void refreshAccount();
    void refreshCli();
    void refreshUpdates();

    AppState &m_state;
    Updater &m_updater;
    LoginItemMirror *m_loginItem;

    SubmitLineEdit *m_host;
    // The text the field was last given for the configured host, and that host's field text.
    QString m_hostShown;
    QString m_hostShownFor;
    QWidget *m_hostHint;
    TextLabel *m_hostSaveError;

    QWidget *m_signingIn;
    Button *m_cancelSignIn;
    QWidget *m_identityRow;
    AvatarView *m_avatar;
    TextLabel *m_identityName;
    TextLabel *m_identityEmail;
    Button *m_signOut;
    QWidget *m_signedOutRow;
    TextLabel *m_accountText;
    Button *m_signIn;
    TextLabel *m_signInError;
    AddressToOpen *m_signInAddress;
    QWidget *m_waitingSpinner;
    QWidget *m_waitingText;

    TextLabel *m_cliTitle;
    QWidget *m_cliPathBox;
    ElidedLabel *m_cliPath;
    Spinner *m_cliSpinner;
    Button *m_cliButton;
    TextLabel *m_cliError;
    TextLabel *m_cliFooter = nullptr;

    TextLabel *m_lastChecked;
    Button *m_checkUpdates;

    OVToggle *m_loginToggle;
};
