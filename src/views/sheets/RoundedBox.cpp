/*
 * Paints a rounded rectangle behind its children. The fill and border colours come from callbacks
 * that run at each paint, and an appearance change triggers a repaint. Either callback may be
 * unset, and an unset, invalid or fully transparent colour is not drawn.
 */
#include "RoundedBox.h"

#include "OV.h"

#include <QPainter>

RoundedBox::RoundedBox(qreal radius, QWidget *parent) : QWidget(parent), m_radius(radius)
{
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this,
            qOverload<>(&QWidget::update));
}

void RoundedBox::setFill(ColorSource fill)
{
    m_fill = std::move(fill);
    update();
}

void RoundedBox::setBorder(ColorSource border, qreal width)
{
    m_border = std::move(border);
    m_borderWidth = width;
    update();
}

QColor RoundedBox::fillColor() const
{
    // An unset source gives an invalid QColor, which paintEvent skips.
    return m_fill ? m_fill() : QColor();
}

QColor RoundedBox::borderColor() const
{
    return m_border ? m_border() : QColor();
}

void RoundedBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor fill = fillColor();
    const QColor border = borderColor();
    if (fill.isValid() && fill.alpha() > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    }
    if (border.isValid() && border.alpha() > 0 && m_borderWidth > 0) {
        // A pen is centred on its path, so insetting by half its width keeps the stroke inside the
        // widget. Shrinking the radius by the same half makes the curve follow the fill's edge;
        // e.g. width 2 and radius 8 give an inset of 1 and a radius of 7.
        const qreal half = m_borderWidth / 2;
        p.setPen(QPen(border, m_borderWidth));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), m_radius - half, m_radius - half);
    }
}
