/*
 * Draws the replace notice as one widget: an orange-tinted rounded background, a stack symbol, a
 * wrapped title in orange and the wrapped rollback note beneath it. layOut both measures (no
 * painter) and paints (with a painter), so heightForWidth and paintEvent share one set of
 * positions. setText stores the shown form of the text and relays out only when it changes.
 */
#include "ReplaceNotice.h"

#include "OV.h"
#include "SheetTexts.h"
#include "Symbols.h"
#include "WrapLabel.h"

#include <QPainter>
#include <cmath>

namespace {

constexpr int padding = 10;
constexpr int symbolSize = 14;
constexpr int indent = 20; // the text and the note start past the symbol
constexpr int gap = 4;

QFont titleFont()
{
    return OV::font(12, QFont::DemiBold);
}

QFont noteFont()
{
    return OV::font(11);
}

} // namespace

ReplaceNotice::ReplaceNotice(QWidget *parent) : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this,
            qOverload<>(&QWidget::update));
}

void ReplaceNotice::setText(const QString &text)
{
    // It names a site: outside text.
    const QString shown = OV::shownText(text);
    if (m_text == shown)
        return;
    m_text = shown;
    updateGeometry();
    update();
}

bool ReplaceNotice::hasHeightForWidth() const
{
    return true;
}

int ReplaceNotice::heightForWidth(int width) const
{
    return layOut(width, nullptr);
}

QSize ReplaceNotice::sizeHint() const
{
    // The hint's width is the wider of the unwrapped title and note, plus padding and indent; e.g.
    // a 250 px title and a 300 px note give 20 + 20 + 300 = 340.
    const int width = 2 * padding + indent +
                      std::max(QFontMetrics(titleFont()).horizontalAdvance(m_text),
                               QFontMetrics(noteFont()).horizontalAdvance(SheetTexts::rollbackNote()));
    return {width, heightForWidth(width)};
}

QSize ReplaceNotice::minimumSizeHint() const
{
    // Allows at least 40 px of text beside the indent. The height is left to heightForWidth.
    return {2 * padding + indent + 40, 0};
}

int ReplaceNotice::layOut(int width, QPainter *painter) const
{
    // The title and the note share this left edge and width, past the symbol's indent.
    const qreal textWidth = width - 2 * padding - indent;
    qreal y = padding;
    if (painter) {
        // This pen also colours the title drawn by layOutText below. The note switches to the
        // secondary colour afterwards.
        painter->setPen(OV::systemOrange());
        const qreal line = QFontMetricsF(titleFont()).lineSpacing();
        // Centres the symbol on the title's first line.
        painter->drawPixmap(QPointF(padding, y + (line - symbolSize) / 2),
                            Symbols::pixmap(QStringLiteral("square.stack.3d.up"), OV::systemOrange(), symbolSize,
                                            painter->device()->devicePixelRatioF()));
    }
    y += WrapLabel::layOutText(m_text, titleFont(), QPointF(padding + indent, y), textWidth, painter);
    y += gap;
    if (painter)
        painter->setPen(OV::textSecondary());
    y +=
        WrapLabel::layOutText(SheetTexts::rollbackNote(), noteFont(), QPointF(padding + indent, y), textWidth, painter);
    return int(std::ceil(y + padding));
}

void ReplaceNotice::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = OV::systemOrange();
    // A 9% alpha keeps the orange a faint tint behind the orange text.
    fill.setAlphaF(0.09f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), 8, 8);
    layOut(width(), &p);
}
