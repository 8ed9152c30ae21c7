/*
 * Paints a push button entirely by itself: an optional rounded fill and hairline, a focus ring,
 * and a centred row made of a symbol pixmap and a one-line label that is cut short with an
 * ellipsis when space runs out. The setters store colour roles, the symbol, font, padding, radius
 * and spacing. Setters that change the size call updateGeometry so layouts ask for sizeHint again;
 * the others only repaint. Hover comes from enter and leave events and, together with isDown and
 * isEnabled, decides the shading at paint time.
 */
#include "ShareButton.h"

#include "Symbols.h"

#include <QEnterEvent>
#include <QPainter>

ShareButton::ShareButton(const QString &text, QWidget *parent) : QPushButton(text, parent)
{
    setAutoDefault(false);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Colours are looked up from roles only at paint time, so a repaint is enough to follow a
    // light or dark switch.
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this,
            qOverload<>(&QWidget::update));
}

void ShareButton::setColors(OV::Role text, std::optional<OV::Role> fill, std::optional<OV::Role> stroke)
{
    m_text = text;
    m_fill = fill;
    m_stroke = stroke;
    update();
}

void ShareButton::setSymbol(const QString &symbolName, int pixelSize, bool trailing)
{
    // Returns early so callers such as the copy-link refresh can set the same symbol again without
    // forcing a relayout.
    if (m_symbol == symbolName && m_symbolSize == pixelSize && m_trailing == trailing)
        return;
    m_symbol = symbolName;
    m_symbolSize = pixelSize;
    m_trailing = trailing;
    updateGeometry();
    update();
}

void ShareButton::setSymbolRole(OV::Role role)
{
    m_symbolRole = role;
    update();
}

void ShareButton::setPixelFont(double pixelSize, QFont::Weight weight)
{
    setFont(OV::font(pixelSize, weight));
    updateGeometry();
}

void ShareButton::setPadding(int horizontal, int vertical)
{
    m_padX = horizontal;
    m_padY = vertical;
    updateGeometry();
}

void ShareButton::setRadius(double radius)
{
    m_radius = radius;
    update();
}

void ShareButton::setSpacing(int spacing)
{
    m_spacing = spacing;
    updateGeometry();
}

QSize ShareButton::sizeHint() const
{
    // Example: a label 60 px wide, a 14 px symbol, spacing 8, padding 16 by 10 and a font height
    // of 17 give 60+1+14+8+32 = 115 wide and max(17,14)+20 = 37 high.
    const QFontMetrics fm = fontMetrics();
    const QString label = text();
    // One pixel more than the rounded advance, so the label is never cut by rounding.
    int width = label.isEmpty() ? 0 : fm.horizontalAdvance(label) + 1;
    int height = label.isEmpty() ? 0 : fm.height();
    if (!m_symbol.isEmpty()) {
        // The spacing is added only when there is both a symbol and a label.
        width += m_symbolSize + (label.isEmpty() ? 0 : m_spacing);
        height = qMax(height, m_symbolSize);
    }
    return {width + 2 * m_padX, height + 2 * m_padY};
}

QSize ShareButton::minimumSizeHint() const
{
    // A layout never gives the button less than its content, so the label is only cut short when a
    // fixed size is forced on the button.
    return sizeHint();
}

void ShareButton::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QPushButton::enterEvent(event);
}

void ShareButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QPushButton::leaveEvent(event);
}

void ShareButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    // The half-pixel inset puts the 1 px stroke on whole pixels, so it is not clipped at the
    // widget's edge.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_fill || m_stroke) {
        QColor fill = m_fill ? OV::color(*m_fill) : QColor(Qt::transparent);
        // Pressing darkens the most. Hover lightens the fill in dark mode and only slightly
        // darkens it in light mode.
        if (m_fill && enabled && isDown())
            fill = fill.darker(112);
        else if (m_fill && enabled && m_hovered)
            fill = OV::isDark() ? fill.lighter(112) : fill.darker(104);
        if (!enabled)
            fill.setAlphaF(fill.alphaF() * 0.5f);
        p.setPen(m_stroke ? QPen(OV::color(*m_stroke), 1) : Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(shape, m_radius, m_radius);
    }
    if (hasFocus()) {
        QColor ring = OV::accent();
        ring.setAlphaF(0.55f);
        p.setPen(QPen(ring, 2));
        p.setBrush(Qt::NoBrush);
        // The ring is inset by 1 px and its radius is cut by 1, so it follows the shape; the
        // radius is clamped at zero.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), qMax(0.0, m_radius - 1), qMax(0.0, m_radius - 1));
    }
    // Buttons with no fill show hover and press by fading the label instead: to 0.8 on hover and
    // 0.6 when pressed. Disabled buttons fade to 0.4.
    const auto shade = [this, enabled](QColor color) {
        if (!m_fill && enabled && (m_hovered || isDown()))
            color.setAlphaF(color.alphaF() * (isDown() ? 0.6f : 0.8f));
        if (!enabled)
            color.setAlphaF(color.alphaF() * 0.4f);
        return color;
    };
    const QColor textColor = shade(OV::color(m_text));
    const QColor symbolColor = shade(OV::color(m_symbolRole.value_or(m_text)));
    const QFontMetrics fm = fontMetrics();
    const QString label = text();
    const int gap = (!m_symbol.isEmpty() && !label.isEmpty()) ? m_spacing : 0;
    const int symbolWidth = m_symbol.isEmpty() ? 0 : m_symbolSize;
    const int natural = label.isEmpty() ? 0 : fm.horizontalAdvance(label) + 1;
    // The label gets whatever is left after the padding, symbol and gap, but never more than its
    // natural width and never less than zero.
    const int textWidth = qMin(natural, qMax(0, width() - 2 * m_padX - symbolWidth - gap));
    // Centres the whole group. Example: width 115 and content 14+8+61 = 83 put x at 16.
    int x = (width() - (symbolWidth + gap + textWidth)) / 2;
    // Moves x past the symbol and the gap, so the same step works for a leading symbol and a
    // trailing one.
    const auto drawSymbol = [&] {
        p.drawPixmap(x, (height() - m_symbolSize) / 2,
                     Symbols::pixmap(m_symbol, symbolColor, m_symbolSize, devicePixelRatioF()));
        x += symbolWidth + gap;
    };
    if (!m_symbol.isEmpty() && !m_trailing)
        drawSymbol();
    if (!label.isEmpty()) {
        p.setPen(textColor);
        p.setFont(font());
        p.drawText(QRect(x, 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                   textWidth < natural ? fm.elidedText(label, Qt::ElideRight, textWidth) : label);
        // Moves x past the label and the gap, so a trailing symbol lands right after the text.
        x += textWidth + gap;
    }
    if (!m_symbol.isEmpty() && m_trailing)
        drawSymbol();
}
