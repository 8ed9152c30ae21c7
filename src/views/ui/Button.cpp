/*
 * Paints a push button itself instead of using the style. The kind picks fill, border and text
 * colours; optional fill and text roles override them; hover, press, disabled and focus states
 * adjust the result. sizeHint() and paintEvent() measure the label and symbol the same way, so the
 * width a layout grants fits the drawn content. Setters that change size call updateGeometry(),
 * while those that change only colours call update().
 */
#include "Button.h"

#include "FocusRing.h"
#include "OV.h"
#include "Symbols.h"

#include <QEnterEvent>
#include <QPainter>

Button::Button(const QString &text, Kind kind, QWidget *parent) : QPushButton(text, parent), m_kind(kind)
{
    setAutoDefault(false);
    setCursor(Qt::PointingHandCursor);
    setFont(OV::font(13, QFont::Medium));
    setAttribute(Qt::WA_Hover);
    FocusRing::watch();
    // Theme colours are read at paint time, so an appearance change only needs a repaint.
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this,
            qOverload<>(&QWidget::update));
}

void Button::setKind(Kind kind)
{
    if (m_kind == kind)
        return;
    m_kind = kind;
    update();
}

void Button::setSymbol(const QString &symbolName)
{
    m_symbol = symbolName;
    updateGeometry();
    update();
}

void Button::setPixelSize(double pixelSize, QFont::Weight weight)
{
    setFont(OV::font(pixelSize, weight));
    updateGeometry();
}

void Button::setButtonHeight(int height)
{
    m_height = height;
    updateGeometry();
}

void Button::setFillRole(OV::Role role)
{
    m_fillRole = role;
    update();
}

void Button::setTextRole(OV::Role role)
{
    m_textRole = role;
    update();
}

QSize Button::sizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    // The label is measured as shown, with a doubled ampersand counted once.
    const QString label = text().replace(QStringLiteral("&&"), QStringLiteral("&"));
    int width = fm.horizontalAdvance(label);
    if (!m_symbol.isEmpty())
        width += fm.height() + (label.isEmpty() ? 0 : 6);
    const int pad = m_kind == Kind::plain ? 4 : 14;
    // For example, a 60 px label with a symbol in a 16 px high font gives 60 + 16 + 6 = 82. Adding
    // 2 × 14 padding for a non-plain kind makes 110 × 28 at the default height.
    return {width + 2 * pad, m_height};
}

QSize Button::minimumSizeHint() const
{
    // Same as the hint, so a layout never squeezes the button below its content.
    return sizeHint();
}

void Button::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QPushButton::enterEvent(event);
}

void Button::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QPushButton::leaveEvent(event);
}

void Button::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    QColor fill;
    QColor stroke;
    QColor textColor;
    switch (m_kind) {
    case Kind::primary:
        fill = OV::accent();
        textColor = OV::isDark() ? OV::hexColor(u"#0F0F1E") : QColor(Qt::white);
        break;
    case Kind::destructive:
        fill = OV::danger();
        textColor = Qt::white;
        break;
    case Kind::secondary:
        fill = OV::chip();
        stroke = OV::border();
        textColor = OV::textPrimary();
        break;
    case Kind::plain:
        textColor = OV::textSecondary();
        break;
    }
    if (m_kind == Kind::plain && m_hovered && enabled)
        textColor = OV::textPrimary();
    // A fill role is ignored on a plain button, which draws no bezel.
    if (m_fillRole && m_kind != Kind::plain) {
        fill = OV::color(*m_fillRole);
        textColor = Qt::white;
    }
    // Applied last, so it wins even over the white text of a tinted fill.
    if (m_textRole)
        textColor = OV::color(*m_textRole);
    // A focused button draws its bezel inside the ring, with a gap, so the ring shows on an accent fill too.
    const bool focusRing = FocusRing::isShown(this);
    if (fill.isValid()) {
        if (isDown())
            fill = fill.darker(115);
        else if (m_hovered && enabled)
            fill = OV::isDark() ? fill.lighter(112) : fill.darker(106);
        if (!enabled)
            fill.setAlphaF(0.45f);
        const qreal in = focusRing ? FocusRing::inset : 0;
        // The half-pixel inset centres the 1 px border on pixels, and the corner radius shrinks by
        // half the focus inset.
        const QRectF r = QRectF(rect()).adjusted(0.5 + in, 0.5 + in, -0.5 - in, -0.5 - in);
        p.setPen(stroke.isValid() ? QPen(stroke, 1) : Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(r, 7 - in / 2, 7 - in / 2);
    }
    if (!enabled)
        textColor.setAlphaF(0.5f);
    if (focusRing)
        FocusRing::draw(p, QRectF(rect()), 8);
    const QString label = text().replace(QStringLiteral("&&"), QStringLiteral("&"));
    const QFontMetrics fm = fontMetrics();
    const int iconSize = m_symbol.isEmpty() ? 0 : fm.height();
    const int gap = (!m_symbol.isEmpty() && !label.isEmpty()) ? 6 : 0;
    // Content is centred; when it is wider than the button it starts at 0, and the text is elided
    // to the room left after the symbol.
    const int contentWidth = qMin(width(), iconSize + gap + fm.horizontalAdvance(label));
    int x = (width() - contentWidth) / 2;
    if (iconSize > 0) {
        p.drawPixmap(x, (height() - iconSize) / 2, Symbols::pixmap(m_symbol, textColor, iconSize, devicePixelRatioF()));
        x += iconSize + gap;
    }
    p.setPen(textColor);
    p.setFont(font());
    p.drawText(QRect(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft,
               fm.elidedText(label, Qt::ElideRight, width() - x));
}
