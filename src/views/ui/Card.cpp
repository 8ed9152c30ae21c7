/*
 * Paints a rounded card with a faint shadow one pixel below it, bordered in the strong or normal
 * border colour, and repaints when the appearance changes.
 */
#include "Card.h"

#include "OV.h"

#include <QPainter>

Card::Card(bool strong, QWidget *parent) : QWidget(parent), m_strong(strong)
{
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this,
            qOverload<>(&QWidget::update));
}

void Card::setStrong(bool strong)
{
    m_strong = strong;
    update();
}

void Card::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The bottom is pulled in 1.5 px to leave room for the shadow drawn one pixel lower.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -1.5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 8));
    p.drawRoundedRect(r.translated(0, 1), 12, 12);
    p.setBrush(OV::card());
    p.setPen(QPen(m_strong ? OV::borderStrong() : OV::border(), 1));
    p.drawRoundedRect(r, 12, 12);
}
