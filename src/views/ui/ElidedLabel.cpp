/*
 * Draws one line of text elided to the widget's current width and repaints on appearance changes.
 * The stored text is already bounded by OV::shownText. Each change of text, width, mode or fixed
 * tooltip re-decides whether the whole text is offered as a tooltip.
 */
#include "ElidedLabel.h"

#include <QEvent>
#include <QPainter>

ElidedLabel::ElidedLabel(const QString &text, Qt::TextElideMode mode, QWidget *parent)
    : QWidget(parent), m_text(OV::shownText(text)), m_mode(mode)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The pen colour is looked up at each paint, so a repaint is all an appearance change needs.
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this,
            qOverload<>(&QWidget::update));
    updateToolTip();
}

void ElidedLabel::setText(const QString &text)
{
    const QString shown = OV::shownText(text);
    // Comparing the bounded form skips relayout when two long texts cut down to the same shown
    // text.
    if (m_text == shown)
        return;
    m_text = shown;
    // The size hint follows the text's width.
    updateGeometry();
    updateToolTip();
    update();
}

void ElidedLabel::setRole(OV::Role role)
{
    m_role = role;
    update();
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode)
{
    m_mode = mode;
    updateToolTip();
    update();
}

void ElidedLabel::setFixedToolTip(const QString &text)
{
    m_fixedToolTip = text;
    updateToolTip();
}

QString ElidedLabel::displayedText() const
{
    return fontMetrics().elidedText(m_text, m_mode, width());
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    return {fm.horizontalAdvance(m_text) + 1, fm.height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    // The label never asks to be narrower than three ellipsis widths.
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3, fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(OV::color(m_role));
    p.setFont(font());
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, displayedText());
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A new width can cut or uncut the text, which adds or drops the automatic tooltip.
    updateToolTip();
}

void ElidedLabel::changeEvent(QEvent *event)
{
    // New font metrics change both size hints.
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

void ElidedLabel::updateToolTip()
{
    if (!m_fixedToolTip.isEmpty()) {
        setToolTip(OV::escapedToolTip(m_fixedToolTip));
        return;
    }
    // With no fixed tooltip, the whole text becomes the tooltip only when eliding changed it at
    // the current width.
    const bool cut = displayedText() != m_text;
    setToolTip(cut ? OV::escapedToolTip(m_text) : QString());
}
