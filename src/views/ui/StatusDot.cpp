#include "StatusDot.h"

#include <QPainter>

StatusDot::StatusDot(int diameter, OV::Role role, QWidget *parent) : QWidget(parent), m_role(role)
{
    setFixedSize(diameter, diameter);
    // The colour is resolved when painting, so a change of appearance only needs a repaint.
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this,
            qOverload<>(&QWidget::update));
}

void StatusDot::setRole(OV::Role role)
{
    if (role == m_role)
        return;
    m_role = role;
    update();
}

void StatusDot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(OV::color(m_role));
    p.drawEllipse(QRectF(rect()));
}
