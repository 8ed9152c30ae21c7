#pragma once

#include <QWidget>

class AddressToOpen;
class AppState;
class AvatarView;
class Button;
class QSpacerItem;
class ElidedLabel;
class SubmitLineEdit;
class TextLabel;
class WrapLabel;

// The last step of the first-run guide: the platform host the app will talk to (changeable here), the
// account on it and the last sign-in failure. It never starts a sign-in itself; the guide's primary
// button does. Whether the host is being edited belongs to the guide, which hands it in and follows
// editingHostChanged().
class SignInStep : public QWidget
{
    Q_OBJECT
public:
    enum class Account { signedIn, waiting, unreachable, notTeam, connecting, notSignedIn };

    // Which account case shows for the state, first match wins: a known identity outside notTeam and
    // signedOut, a sign-in in progress, then the status.
    static Account accountFor(const AppState &state);
    // The configured host, else the built-in default.
    static QString shownHost(const AppState &state);

    SignInStep(AppState &state, bool editingHost, QWidget *parent = nullptr);

    bool editingHost() const { return m_editingHost; }
    QString hostInput() const;
    Account account() const { return m_account; }
    SubmitLineEdit *hostField() const { return m_field; }

    // Fills the field with the shown host as it must be typed to keep its origin, and opens it.
    void change();
    // Hands the trimmed text to the state and closes the field; blank text changes nothing, and the
    // configured host saved again is not handed on. A host the file refuses is not taken up: the field
    // stays open and the step says why.
    void saveHost();
    // Closes the field without saving; the typed text stays until the next change().
    void cancelEditing();

signals:
    void editingHostChanged(bool editing);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void setEditingHost(bool editing);
    void refreshHost();
    void refreshAccount();
    void refreshSaveButton();

    AppState &m_state;
    bool m_editingHost;
    Account m_account = Account::notSignedIn;

    QWidget *m_hostView;
    ElidedLabel *m_hostChip;
    QWidget *m_hostEdit;
    SubmitLineEdit *m_field;
    Button *m_save;

    QList<QWidget *> m_accountViews;
    QWidget *m_signedIn;
    AvatarView *m_avatar;
    TextLabel *m_name;
    TextLabel *m_email;
    QSpacerItem *m_badgeSpace;
    QWidget *m_badgeBox;
    TextLabel *m_badge;
    QWidget *m_waiting;
    QWidget *m_waitingSpinner;
    QWidget *m_waitingText;
    QWidget *m_unreachable;
    ElidedLabel *m_unreachableText;
    QWidget *m_notTeam;
    TextLabel *m_notTeamEmail;
    WrapLabel *m_notTeamMessage;
    QWidget *m_connecting;
    ElidedLabel *m_connectingText;
    QWidget *m_notSignedIn;

    WrapLabel *m_error;
    WrapLabel *m_hostError;
    AddressToOpen *m_address;
};
