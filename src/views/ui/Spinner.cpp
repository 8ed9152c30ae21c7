/*
 * Draws an indeterminate spinner: a faint full circle, with a 100° arc over it that a timer turns
 * 30° per frame. The timer runs only while the widget is shown.
 */
#include "Spinner.h"

#include "OV.h"

#include <QPainter>

Spinner::Spinner(int pixelSize, QWidget *parent) : QWidget(parent), m_size(pixelSize)
{
    setFixedSize(m_size, m_size);
    // 1000 / 24 truncates to 41 ms, about 24 frames a second. Twelve 30° steps make one turn in
    // about half a second.
    m_timer.setInterval(1000 / 24);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

QSize Spinner::sizeHint() const
{
    return {m_size, m_size};
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The stroke is an eighth of the size but never under 1.5: 16 px gives 2, and 12 px gives 1.5.
    // The rect is inset by it so the stroke stays inside.
    const qreal pen = qMax(1.5, m_size / 8.0);
    const QRectF r = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    QColor track = OV::textTertiary();
    track.setAlphaF(0.35f);
    p.setPen(QPen(track, pen));
    p.drawEllipse(r);
    p.setPen(QPen(OV::textSecondary(), pen, Qt::SolidLine, Qt::RoundCap));
    // Qt counts angles in sixteenths of a degree, counterclockwise; negating m_angle turns the arc
    // clockwise.
    p.drawArc(r, -m_angle * 16, 100 * 16);
}

void Spinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer.start();
}

void Spinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}
