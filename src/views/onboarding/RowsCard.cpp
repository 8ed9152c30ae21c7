/*
 * Paints the card as a rounded, bordered fill and repaints when the appearance changes. The
 * widgets from addDivider only hold 1 px of layout space; the card paints a line at each one's
 * current y.
 */
#include "RowsCard.h"

#include "OV.h"

#include <QPainter>

RowsCard::RowsCard(QWidget *parent) : QWidget(parent)
{
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this,
            qOverload<>(&QWidget::update));
}

QWidget *RowsCard::addDivider()
{
    auto *line = new QWidget(this);
    line->setFixedHeight(1);
    line->setObjectName(QStringLiteral("rowDivider"));
    m_dividers.append(line);
    return line;
}

void RowsCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(OV::border(), 1));
    p.setBrush(OV::surfaceSubtle());
    // The half-pixel inset keeps the 1 px antialiased border crisp and wholly inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    // Drawn here, inside the border, rather than by the line widgets themselves.
    for (const QWidget *line : std::as_const(m_dividers))
        p.fillRect(QRect(1, line->y(), width() - 2, 1), OV::rowDivider());
}
