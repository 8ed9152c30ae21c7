#pragma once

#include <QSharedPointer>
#include <QWidget>

class AppState;
class Button;
class DeployFlow;
class WrapLabel;

// The deploy sheet after a failed deploy: the message as received, "Close" and "Try again" (back to
// the confirm phase of the same flow).
class FailurePhase : public QWidget
{
    Q_OBJECT
public:
    FailurePhase(AppState &state, QSharedPointer<DeployFlow> flow, const QString &message, QWidget *parent = nullptr);

    QWidget *primaryButton() const;
    QWidget *focusTarget() const;
    // The host the failed deploy went to, when the app shows another one now; empty otherwise.
    QString hostNoteText() const;

signals:
    void closeRequested();

private:
    void tryAgain();
    void refreshHostNote();

    AppState &m_state;
    QSharedPointer<DeployFlow> m_flow;
    Button *m_tryAgain;
    WrapLabel *m_hostNote;
};
