#include "DeploySheet.h"

#include "AppState.h"
#include "ConfirmPhase.h"
#include "DeployFlow.h"
#include "DeployingPhase.h"
#include "FailurePhase.h"
#include "SuccessPhase.h"

#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

DeploySheet::DeploySheet(AppState &state, QSharedPointer<DeployFlow> flow, QWidget *parent)
    : FittedSheet(sheetWidth, parent), m_state(state), m_flow(std::move(flow))
{
    setObjectName(QStringLiteral("deploySheet"));
    contentLayout()->setContentsMargins(20, 20, 20, 20);
    // Every assignment of the phase rebuilds the view, also an equal one ("Try again" re-enters confirm).
    connect(m_flow.get(), &DeployFlow::phaseChanged, this, &DeploySheet::showPhase);
    showPhase();
}

void DeploySheet::onClose()
{
    // A sheet left over from an earlier flow must not end the one the state holds now.
    if (m_state.deployFlow() == m_flow)
        m_state.cancelDeploy();
}

void DeploySheet::showPhase()
{
    if (m_phase) {
        // The old phase may be inside the click that changed the phase ("Try again"): let it finish.
        m_phase->hide();
        m_phase->deleteLater();
    }
    QWidget *phase = nullptr;
    QWidget *primary = nullptr;
    const DeployFlow::Phase current = m_flow->phase();
    switch (current.kind) {
    case DeployFlow::Phase::Kind::confirm: {
        auto *view = new ConfirmPhase(m_state, m_flow, this);
        connect(view, &ConfirmPhase::closeRequested, this, &DeploySheet::reject);
        primary = view->primaryButton();
        m_focusTarget = view->focusTarget();
        phase = view;
        break;
    }
    case DeployFlow::Phase::Kind::deploying: {
        auto *view = new DeployingPhase(m_state, m_flow, this);
        connect(view, &DeployingPhase::closeRequested, this, &DeploySheet::reject);
        m_focusTarget = nullptr;
        phase = view;
        break;
    }
    case DeployFlow::Phase::Kind::success: {
        auto *view = new SuccessPhase(m_state, m_flow, current.response, this);
        connect(view, &SuccessPhase::closeRequested, this, &DeploySheet::reject);
        primary = view->primaryButton();
        m_focusTarget = view->focusTarget();
        phase = view;
        break;
    }
    case DeployFlow::Phase::Kind::failure: {
        auto *view = new FailurePhase(m_state, m_flow, current.message, this);
        connect(view, &FailurePhase::closeRequested, this, &DeploySheet::reject);
        primary = view->primaryButton();
        m_focusTarget = view->focusTarget();
        phase = view;
        break;
    }
    }
    m_phase = phase;
    contentLayout()->addWidget(phase);
    // At once, not when the layout gets round to it: Return and the focus must reach the new phase.
    phase->show();
    setPrimaryButton(qobject_cast<QPushButton *>(primary));
    if (isVisible())
        focusPhase();
}

void DeploySheet::focusPhase()
{
    // After the new phase is in place, so the focus lands in it (the name field of the confirm phase).
    QTimer::singleShot(0, this, [this] {
        if (m_focusTarget)
            m_focusTarget->setFocus(Qt::OtherFocusReason);
    });
}

void DeploySheet::showEvent(QShowEvent *event)
{
    FittedSheet::showEvent(event);
    focusPhase();
}
