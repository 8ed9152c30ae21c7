#pragma once

#include <QElapsedTimer>
#include <QFrame>

class AppState;
class Updater;

// The panel a click on the tray icon opens next to it. It closes on any click outside.
class TrayPanel : public QFrame
{
    Q_OBJECT

public:
    TrayPanel(AppState &state, Updater &updater, QWidget *parent = nullptr);

    // Opens the panel beside `anchor` (the icon's area, in screen coordinates), kept on its screen.
    void showNear(const QRect &anchor);
    // True right after the panel closed: the click that closed it must not reopen it.
    bool closedJustNow() const;

protected:
    void hideEvent(QHideEvent *event) override;

private:
    AppState &m_state;
    Updater &m_updater;
    QElapsedTimer m_closed;
};
