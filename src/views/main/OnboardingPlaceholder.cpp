/*
 * Builds a centred column of the app mark, a welcome line and a start button, with equal stretch
 * above and below; the button tells the shared state that onboarding is complete.
 */
#include "OnboardingPlaceholder.h"

#include "AppMark.h"
#include "AppState.h"
#include "Button.h"
#include "MainTexts.h"
#include "TextLabel.h"

#include <QVBoxLayout>

OnboardingPlaceholder::OnboardingPlaceholder(AppState &state, QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setSpacing(16);
    column->addStretch(1);
    column->addWidget(new AppMark(64, this), 0, Qt::AlignHCenter);
    column->addWidget(new TextLabel(MainTexts::welcome(), 22, QFont::Bold, OV::Role::textPrimary, this), 0,
                      Qt::AlignHCenter);
    auto *start = new Button(MainTexts::getStarted(), Button::Kind::primary, this);
    column->addWidget(start, 0, Qt::AlignHCenter);
    column->addStretch(1);
    // The lambda holds the state by reference, so the state object must outlive this widget.
    connect(start, &QPushButton::clicked, this, [&state] { state.completeOnboarding(); });
}
