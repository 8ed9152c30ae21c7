/*
 * Makes a whole tray row one button. Content widgets sit in its horizontal layout but let the
 * pointer through, so clicks and hover land on the row. The row's hover flag drives the faint
 * background and the hoverChanged hook.
 */
#include "HoverRow.h"

#include "OV.h"

#include <QHBoxLayout>
#include <QPainter>

HoverRow::HoverRow(int verticalInset, QWidget *parent) : QAbstractButton(parent), m_layout(new QHBoxLayout(this))
{
    m_layout->setContentsMargins(8, verticalInset, 8, verticalInset);
    // Rows are clicked, not reached with the keyboard.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this,
            qOverload<>(&QWidget::update));
}

void HoverRow::addPart(QWidget *part, int stretch)
{
    // Without this, a click on a label or icon would go to that part instead of the row.
    part->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_layout->addWidget(part, stretch, Qt::AlignVCenter);
}

void HoverRow::paintEvent(QPaintEvent *)
{
    if (!m_hovered)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = OV::textPrimary();
    fill.setAlphaF(0.07f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), 6, 6);
}

void HoverRow::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    setHovered(true);
}

void HoverRow::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    setHovered(false);
}

void HoverRow::setHovered(bool hovered)
{
    // Repeated enter or leave events neither call the hook again nor repaint.
    if (m_hovered == hovered)
        return;
    m_hovered = hovered;
    hoverChanged();
    update();
}
