#pragma once

#include <QSharedPointer>
#include <QWidget>

class AppState;
class Button;
class DeployFlow;

// The deploy sheet after a failed deploy: the message as received, "Close" and "Try again" (back to
// the confirm phase of the same flow).
class FailurePhase : public QWidget
{
    Q_OBJECT
public:
    FailurePhase(AppState &state, QSharedPointer<DeployFlow> flow, const QString &message, QWidget *parent = nullptr);

    QWidget *primaryButton() const;
    QWidget *focusTarget() const;

signals:
    void closeRequested();

private:
    void tryAgain();

    QSharedPointer<DeployFlow> m_flow;
    Button *m_tryAgain;
};
