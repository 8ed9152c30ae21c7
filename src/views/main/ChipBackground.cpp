/*
 * Paints a rounded rectangle in the chip colour over the whole widget and repaints when the
 * appearance changes.
 */
#include "ChipBackground.h"

#include "OV.h"

#include <QPainter>

ChipBackground::ChipBackground(qreal radius, QWidget *parent) : QWidget(parent), m_radius(radius)
{
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this,
            qOverload<>(&QWidget::update));
}

void ChipBackground::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(OV::chip());
    // A negative radius means half the height: a widget 24 px high gets radius 12, a capsule.
    const qreal radius = m_radius < 0 ? height() / 2.0 : m_radius;
    p.drawRoundedRect(QRectF(rect()), radius, radius);
}
