#pragma once

#include <QElapsedTimer>
#include <QFrame>
#include <QRect>

class AppState;
class MenuBarView;
class Updater;

// The panel a click on the tray icon opens next to it, holding the menu-bar view. It closes on any
// click outside and whenever the view asks.
class TrayPanel : public QFrame
{
    Q_OBJECT

public:
    TrayPanel(AppState &state, Updater &updater, QWidget *parent = nullptr);

    MenuBarView *view() const { return m_view; }

    // Opens the panel beside `anchor` (the icon's area, in screen coordinates), kept within its
    // screen's available area, also when it grows or shrinks while open.
    void showNear(const QRect &anchor);
    // True right after the panel closed: the click that closed it must not reopen it.
    bool closedJustNow() const;

protected:
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();

    MenuBarView *m_view;
    QRect m_anchor;
    QElapsedTimer m_closed;
};
