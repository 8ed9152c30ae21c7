#pragma once

#include "FittedSheet.h"

#include <QPointer>
#include <QSharedPointer>

class AppState;
class DeployFlow;

// The sheet every deploy passes through, from the chosen folder to its result: one of the confirm,
// deploying, success and failure phases, chosen by the flow's phase and rebuilt at each change of
// it. Every way of closing it ends the flow.
class DeploySheet : public FittedSheet
{
    Q_OBJECT
public:
    static constexpr int sheetWidth = 440;

    DeploySheet(AppState &state, QSharedPointer<DeployFlow> flow, QWidget *parent = nullptr);

    QSharedPointer<DeployFlow> flow() const { return m_flow; }
    // The phase shown now (ConfirmPhase, DeployingPhase, SuccessPhase or FailurePhase).
    QWidget *phaseView() const { return m_phase; }

protected:
    void onClose() override;
    void showEvent(QShowEvent *event) override;

private:
    void showPhase();
    void focusPhase();

    AppState &m_state;
    QSharedPointer<DeployFlow> m_flow;
    QPointer<QWidget> m_phase;
    QPointer<QWidget> m_focusTarget;
};
