#pragma once

#include <QWidget>

class AppState;
class Button;
class ElidedLabel;
class TextLabel;

// The panel shown while connected to a team without sites and no filter is set: offers to choose a
// folder to deploy (Ctrl+D is the window's action).
class EmptyStateView : public QWidget
{
    Q_OBJECT
public:
    explicit EmptyStateView(AppState &state, QWidget *parent = nullptr);

    // The explanation's second line, which names the host.
    ElidedLabel *hostLine() const { return m_hostLine; }
    Button *chooseButton() const { return m_choose; }
    TextLabel *shortcutHint() const { return m_hint; }

private:
    void updateHost();

    AppState &m_state;
    ElidedLabel *m_hostLine;
    Button *m_choose;
    TextLabel *m_hint;
};
