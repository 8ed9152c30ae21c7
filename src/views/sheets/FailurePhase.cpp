/*
 * Builds the failure view of the deploy sheet: a red header, the host's message with a
 * destination-host note inside a scroll area, and "Close" and "Try again" buttons. "Close" only
 * re-emits closeRequested to the owner. "Try again" rewinds the shared DeployFlow to its confirm
 * phase and packing stage. The host note is worked out once at construction and again on every
 * configChanged from AppState, by comparing the flow's destination with the current configuration.
 */
#include "FailurePhase.h"

#include "AppState.h"
#include "Button.h"
#include "DeployFlow.h"
#include "ErrorTexts.h"
#include "Sheet.h"
#include "SheetParts.h"
#include "SheetTexts.h"
#include "WrapLabel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

FailurePhase::FailurePhase(AppState &state, QSharedPointer<DeployFlow> flow, const QString &message, QWidget *parent)
    : QWidget(parent), m_state(state), m_flow(std::move(flow))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    column->addLayout(SheetParts::header(QStringLiteral("exclamationmark.triangle.fill"), OV::Role::systemRed,
                                         SheetTexts::deployFailed(), this)
                          .layout);

    // The host's message, of any length, scrolls inside the sheet: "Close" and "Try again" stay on the
    // screen.
    auto *middle = new QWidget;
    auto *middleColumn = new QVBoxLayout(middle);
    middleColumn->setContentsMargins(0, 0, 0, 0);
    auto *text = new WrapLabel(message, 12.5, QFont::Normal, OV::Role::textSecondary);
    text->setObjectName(QStringLiteral("message"));
    ErrorTexts::mark(text);
    middleColumn->addWidget(text);
    // The list behind the sheet may be another host's by now, with a site of the same name.
    m_hostNote = new WrapLabel({}, 11.5, QFont::Normal, OV::Role::textSecondary);
    m_hostNote->setObjectName(QStringLiteral("hostNote"));
    middleColumn->addWidget(m_hostNote);
    column->addWidget(new SheetScrollArea(middle, this));

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto *close = new Button(SheetTexts::close(), Button::Kind::secondary, this);
    close->setObjectName(QStringLiteral("closeButton"));
    buttons->addWidget(close);
    m_tryAgain = new Button(SheetTexts::tryAgain(), Button::Kind::primary, this);
    m_tryAgain->setObjectName(QStringLiteral("tryAgainButton"));
    buttons->addWidget(m_tryAgain);
    column->addLayout(buttons);

    connect(close, &QPushButton::clicked, this, &FailurePhase::closeRequested);
    connect(m_tryAgain, &QPushButton::clicked, this, &FailurePhase::tryAgain);
    connect(&m_state, &AppState::configChanged, this, &FailurePhase::refreshHostNote);
    // Run once here so the note's text and visibility match the configuration from the start, not
    // only after the first change.
    refreshHostNote();
}

void FailurePhase::refreshHostNote()
{
    const std::optional<PlatformConfig> destination = m_flow->destination();
    // A flow without a destination never shows the note. Otherwise the optional is compared with
    // the current configuration by value, so the note shows only when a destination exists and
    // differs from it.
    const bool elsewhere = destination && destination != m_state.config();
    m_hostNote->setText(elsewhere ? SheetTexts::failedElsewhere(destination->host()) : QString());
    m_hostNote->setVisible(elsewhere);
}

QString FailurePhase::hostNoteText() const
{
    // isVisibleTo(this) checks the label's own hidden flag relative to this widget. The text is
    // reported even before the phase itself is shown, and it stays empty whenever refreshHostNote
    // has hidden the label.
    return m_hostNote->isVisibleTo(this) ? m_hostNote->text() : QString();
}

// The try-again button is both the primary button and the focus target.
QWidget *FailurePhase::primaryButton() const
{
    return m_tryAgain;
}

QWidget *FailurePhase::focusTarget() const
{
    return m_tryAgain;
}

void FailurePhase::tryAgain()
{
    // Everything else of the flow (folder, counts, typed name, times) stays as it is.
    m_flow->setPhase(DeployFlow::Phase::confirm());
    // setStage is skipped when the stage is already packing.
    if (m_flow->stage() != DeployStage::packing())
        m_flow->setStage(DeployStage::packing());
}
