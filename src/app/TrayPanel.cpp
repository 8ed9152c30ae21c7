#include "TrayPanel.h"

#include "MainWindow.h"
#include "PlaceholderView.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

TrayPanel::TrayPanel(AppState &state, Updater &updater, QWidget *parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint), m_state(state), m_updater(updater)
{
    setObjectName(QStringLiteral("trayPanel"));
    setFrameShape(QFrame::StyledPanel);
    setFixedSize(320, 360);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PlaceholderView(MainWindow::title(), tr("Recent sites will appear here."), 48, this));
}

void TrayPanel::showNear(const QRect &anchor)
{
    QScreen *screen = QGuiApplication::screenAt(anchor.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), size());

    const int gap = 4;
    int x = anchor.center().x() - width() / 2;
    // Below an icon in the upper half of the screen, above one in the lower half.
    int y = anchor.center().y() < available.center().y() ? anchor.bottom() + gap : anchor.top() - height() - gap;
    x = qBound(available.left(), x, qMax(available.left(), available.right() - width() + 1));
    y = qBound(available.top(), y, qMax(available.top(), available.bottom() - height() + 1));
    move(x, y);
    show();
    raise();
    activateWindow();
}

bool TrayPanel::closedJustNow() const
{
    return m_closed.isValid() && m_closed.elapsed() < 300;
}

void TrayPanel::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    m_closed.start();
}
