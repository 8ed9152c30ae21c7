#pragma once

#include <QWidget>

class AppState;

// Stands where the first-run guide goes until that guide exists: the mark, a welcome and the button
// that finishes onboarding, so a first launch still reaches the working window.
class OnboardingPlaceholder : public QWidget
{
    Q_OBJECT
public:
    explicit OnboardingPlaceholder(AppState &state, QWidget *parent = nullptr);
};
