#pragma once

#include <QWidget>

class AppState;
class Button;
class ElidedLabel;
class Spinner;

// The strip shown while the companion tool's command points at another copy of the application;
// offers to relink it.
class CLIRelinkBanner : public QWidget
{
    Q_OBJECT
public:
    explicit CLIRelinkBanner(AppState &state, QWidget *parent = nullptr);

    ElidedLabel *titleText() const { return m_title; }
    ElidedLabel *errorText() const { return m_error; }
    Button *relinkButton() const { return m_relink; }
    Spinner *spinner() const { return m_spinner; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    AppState &m_state;
    ElidedLabel *m_title;
    ElidedLabel *m_error;
    Spinner *m_spinner;
    Button *m_relink;
};
