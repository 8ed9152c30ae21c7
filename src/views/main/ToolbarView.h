#pragma once

#include <QLineEdit>
#include <QWidget>

class AppState;
class AvatarView;
class Button;
class HostPill;
class TextLabel;

// The first row of the main window: logo and title, the host pill, the site filter and the
// signed-in person's avatar.
class ToolbarView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int rowHeight = 52;

    explicit ToolbarView(AppState &state, QWidget *parent = nullptr);

    // Moves the keyboard focus into the filter field.
    void focusFilter();

    // "Orrinvale", or "Orrinvale Dev" for a build with a configuration folder of its own (present,
    // even empty).
    static QString title();

    QLineEdit *filterField() const { return m_filter; }
    Button *clearButton() const { return m_clear; }
    HostPill *hostPill() const { return m_pill; }
    AvatarView *avatar() const { return m_avatar; }
    TextLabel *titleLabel() const { return m_title; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void updatePill();
    void updateFilter();
    void updateAvatar();
    void applyFilterColors();

    AppState &m_state;
    TextLabel *m_title;
    HostPill *m_pill;
    QLineEdit *m_filter;
    Button *m_clear;
    AvatarView *m_avatar;
};
