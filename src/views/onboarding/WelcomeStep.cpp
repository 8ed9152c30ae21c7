/*
 * Lays out the welcome page from top to bottom: the header built from the shared onboarding texts,
 * the flow picture, then a row of three feature tiles. Everything is built once in the constructor
 * and is never refreshed.
 */
#include "WelcomeStep.h"

#include "Feature.h"
#include "FlowIllustration.h"
#include "OnboardingTexts.h"
#include "StepHeader.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

WelcomeStep::WelcomeStep(QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(22);
    column->addWidget(new StepHeader(OnboardingTexts::welcomeTitle(), OnboardingTexts::welcomeSubtitle(), this));
    column->addWidget(new FlowIllustration(this));
    // Each tile is added with stretch factor 1, so the three share the row's spare width equally.
    // The symbol names are passed to Feature exactly as written.
    auto *tiles = new QHBoxLayout;
    tiles->setSpacing(18);
    tiles->addWidget(new Feature(QStringLiteral("folder.badge.plus"), OnboardingTexts::dropFolderTitle(),
                                 OnboardingTexts::dropFolderDetail(), this),
                     1);
    tiles->addWidget(new Feature(QStringLiteral("person.2"), OnboardingTexts::chooseWhoTitle(),
                                 OnboardingTexts::chooseWhoDetail(), this),
                     1);
    tiles->addWidget(new Feature(QStringLiteral("arrow.triangle.merge"), OnboardingTexts::editTogetherTitle(),
                                 OnboardingTexts::editTogetherDetail(), this),
                     1);
    column->addLayout(tiles);
}
