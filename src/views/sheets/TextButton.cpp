/*
 * Draws a flat, bezel-less button as centred text in a colour role, sized to its label and cut
 * with "…" when the layout gives it less width. Every method measures the label with "&&" turned
 * back into "&", as paintEvent draws it, so the size hints, displayedText and the tooltip agree
 * with what is painted.
 */
#include "TextButton.h"

#include "FocusRing.h"

#include <QPainter>
#include <algorithm>

TextButton::TextButton(const QString &text, OV::Role role, QWidget *parent) : QPushButton(text, parent), m_role(role)
{
    // Without this, the button would become a dialog's default button whenever it holds focus.
    setAutoDefault(false);
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setFont(OV::font(11.5, QFont::Medium));
    FocusRing::watch();
    // The colour is looked up at paint time, so a repaint is enough to follow a new appearance.
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this,
            qOverload<>(&QWidget::update));
}

void TextButton::setPixelFont(double pixelSize, QFont::Weight weight)
{
    setFont(OV::font(pixelSize, weight));
    // A new font changes both size hints.
    updateGeometry();
}

QSize TextButton::sizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    const QString label = text().replace(QStringLiteral("&&"), QStringLiteral("&"));
    // Adds 4 px each way: a 60 px label with 14 px font height asks for 64×18.
    return {fm.horizontalAdvance(label) + 4, fm.height() + 4};
}

QSize TextButton::minimumSizeHint() const
{
    // A long name (a teammate's) gives way, cut at the end, rather than leave the row.
    const QFontMetrics fm = fontMetrics();
    const QString label = text().replace(QStringLiteral("&&"), QStringLiteral("&"));
    // The lesser of the whole label and "Keep …": a short label keeps its full width, while a
    // longer one may shrink to that width and be elided.
    return {std::min(fm.horizontalAdvance(label) + 4, fm.horizontalAdvance(QStringLiteral("Keep …")) + 4),
            fm.height() + 4};
}

QString TextButton::displayedText() const
{
    const QString label = text().replace(QStringLiteral("&&"), QStringLiteral("&"));
    return fontMetrics().elidedText(label, Qt::ElideRight, width());
}

void TextButton::resizeEvent(QResizeEvent *event)
{
    QPushButton::resizeEvent(event);
    const QString label = text().replace(QStringLiteral("&&"), QStringLiteral("&"));
    // The tooltip appears only while the label is cut; an empty string clears it.
    setToolTip(displayedText() == label ? QString() : OV::escapedToolTip(label));
}

void TextButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QColor color = OV::color(m_role);
    // Disabled draws at 40% opacity, and pressed draws the role colour darkened by darker(130).
    if (!isEnabled())
        color.setAlphaF(0.4f);
    else if (isDown())
        color = color.darker(130);
    p.setPen(color);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, displayedText());
    if (FocusRing::isShown(this))
        FocusRing::draw(p, QRectF(rect()), 4);
}
