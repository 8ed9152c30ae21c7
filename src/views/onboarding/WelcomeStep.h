#pragma once

#include <QWidget>

// The first step of the first-run guide: what the app does in one sentence, a picture of it and three
// things it offers. Reads nothing and reacts to nothing.
class WelcomeStep : public QWidget
{
    Q_OBJECT
public:
    explicit WelcomeStep(QWidget *parent = nullptr);
};
