/*
 * Declares the panel for a signed-out user or a non-team account. The not-team message can change
 * after construction, and each change redraws the panel. The accessors hand out the panel's parts,
 * which are children created in the constructor.
 */
#pragma once

#include <QString>
#include <QWidget>
#include <optional>

class AddressToOpen;
class AppState;
class AvatarView;
class Button;
class ElidedLabel;
class QLabel;
class SymbolView;
class TextLabel;

// The panel shown while the user is signed out (no message) or signed in with an account that is
// not a team account (the platform host's message).
class SignInView : public QWidget
{
    Q_OBJECT
public:
    // A message picks the not-team form from the start; std::nullopt gives the sign-in form.
    SignInView(AppState &state, const std::optional<QString> &notTeamMessage, QWidget *parent = nullptr);

    // Setting the same value again does nothing, and any other value redraws at once.
    void setNotTeamMessage(const std::optional<QString> &message);
    std::optional<QString> notTeamMessage() const { return m_notTeamMessage; }

    SymbolView *symbol() const { return m_symbol; }
    ElidedLabel *titleText() const { return m_title; }
    TextLabel *explanation() const { return m_explanation; }
    QWidget *identityChip() const { return m_chip; }
    ElidedLabel *email() const { return m_email; }
    QWidget *waitingRow() const { return m_waiting; }
    Button *signInButton() const { return m_signIn; }
    Button *signOutButton() const { return m_signOut; }
    Button *cancelButton() const { return m_cancel; }
    TextLabel *errorText() const { return m_error; }

private:
    void refresh();

    AppState &m_state;
    std::optional<QString> m_notTeamMessage;
    SymbolView *m_symbol;
    ElidedLabel *m_title;
    TextLabel *m_explanation;
    QWidget *m_chip;
    AvatarView *m_avatar;
    ElidedLabel *m_email;
    QWidget *m_waiting;
    // Held as plain widgets because refresh only shows or hides them.
    QWidget *m_waitingSpinner;
    QWidget *m_waitingText;
    Button *m_cancel;
    Button *m_signIn;
    Button *m_signOut;
    TextLabel *m_error;
    // Its height is set in each refresh from heightForWidth at its fixed width.
    AddressToOpen *m_address;
};
