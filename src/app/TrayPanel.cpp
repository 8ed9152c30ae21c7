#include "TrayPanel.h"

#include "MenuBarView.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

TrayPanel::TrayPanel(AppState &state, Updater &updater, QWidget *parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint), m_view(new MenuBarView(state, updater, this))
{
    setObjectName(QStringLiteral("trayPanel"));
    setFrameShape(QFrame::NoFrame);

    // The panel is as large as the view, which is 300 wide and as tall as its content.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(m_view);
    connect(m_view, &MenuBarView::dismissRequested, this, &QWidget::hide);
}

void TrayPanel::showNear(const QRect &anchor)
{
    m_anchor = anchor;
    ensurePolished();
    layout()->activate();
    place();
    show();
    raise();
    activateWindow();
}

void TrayPanel::place()
{
    QScreen *screen = QGuiApplication::screenAt(m_anchor.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), size());

    const int gap = 4;
    int x = m_anchor.center().x() - width() / 2;
    // Below an icon in the upper half of the screen, above one in the lower half.
    int y = m_anchor.center().y() < available.center().y() ? m_anchor.bottom() + gap : m_anchor.top() - height() - gap;
    x = qBound(available.left(), x, qMax(available.left(), available.right() - width() + 1));
    y = qBound(available.top(), y, qMax(available.top(), available.bottom() - height() + 1));
    move(x, y);
}

bool TrayPanel::closedJustNow() const
{
    return m_closed.isValid() && m_closed.elapsed() < 300;
}

void TrayPanel::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    // The header may change while the panel is open; it keeps its side of the icon and its screen.
    if (isVisible())
        place();
}

void TrayPanel::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    m_closed.start();
}
