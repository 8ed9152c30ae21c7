#include "UrlButton.h"

#include "OV.h"
#include "SheetTexts.h"
#include "Symbols.h"

#include <QPainter>
#include <QRegularExpression>

namespace {

constexpr int padH = 12;
constexpr int padV = 10;
constexpr int arrowSize = 12;

} // namespace

UrlButton::UrlButton(QWidget *parent) : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFont(OV::monoFont(13));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this,
            qOverload<>(&QWidget::update));
}

void UrlButton::setUrl(const QString &url)
{
    m_url = url;
    m_label = OV::shownText(withoutScheme(url));
    // paintEvent draws m_label itself; the button text is set separately.
    setText(OV::buttonText(m_label));
    setToolTip(OV::escapedToolTip(SheetTexts::openUrl(url)));
    updateGeometry();
    update();
}

QString UrlButton::withoutScheme(const QString &url)
{
    static const QRegularExpression scheme(QStringLiteral("^https?://"));
    return QString(url).remove(scheme);
}

QSize UrlButton::sizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    // Label + 24 px padding + 8 px gap + 12 px arrow wide; text height + 20 px tall.
    return {fm.horizontalAdvance(m_label) + 2 * padH + 8 + arrowSize, fm.height() + 2 * padV};
}

QSize UrlButton::minimumSizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    // Leaves room for about three "…" widths of text, so a cut address still shows something.
    return {2 * padH + 8 + arrowSize + fm.horizontalAdvance(QStringLiteral("…")) * 3, fm.height() + 2 * padV};
}

void UrlButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = OV::accent();
    // The fill is 8% accent at rest, 12% under the pointer and 16% while pressed.
    fill.setAlphaF(isDown() ? 0.16f : (underMouse() ? 0.12f : 0.08f));
    QColor border = OV::accent();
    border.setAlphaF(0.6f);
    p.setPen(QPen(border, 1));
    p.setBrush(fill);
    // The half-pixel inset puts the 1 px border on whole pixels.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);

    const QRect inner = rect().adjusted(padH, 0, -padH, 0);
    // QRect::right() is left + width − 1, so the +1 puts the arrow flush with the inner edge.
    const QRect arrow(inner.right() - arrowSize + 1, (height() - arrowSize) / 2, arrowSize, arrowSize);
    p.drawPixmap(arrow.topLeft(),
                 Symbols::pixmap(QStringLiteral("arrow.up.right"), OV::accent(), arrowSize, devicePixelRatioF()));
    // Ends 8 px before the arrow, the same gap the size hints count.
    const QRect textRect(inner.left(), 0, arrow.left() - 8 - inner.left(), height());
    p.setPen(OV::accent());
    p.setFont(font());
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
               fontMetrics().elidedText(m_label, Qt::ElideRight, textRect.width()));
    if (hasFocus()) {
        QColor ring = OV::accent();
        ring.setAlphaF(0.55f);
        p.setPen(QPen(ring, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }
}
