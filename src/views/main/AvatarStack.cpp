/*
 * Draws up to shownCount overlapping letter circles for a list of addresses, then a "+N" text for
 * the rest, at a fixed size that matches what is painted. setEmails stores the list, puts every
 * address in the tooltip and asks for a new layout and a repaint. letters() and overflowText()
 * feed both sizeHint and paintEvent, so the measured width and the drawn width follow the same
 * numbers. Colours are read at paint time, so an appearance change only needs update().
 */
#include "AvatarStack.h"

#include "ListTexts.h"
#include "OV.h"

#include <QPainter>

namespace {
constexpr int overflowPad = 10;

QString firstLetter(const QString &text)
{
    if (text.isEmpty())
        return {};
    // A high surrogate takes its partner too, so a first character outside the basic plane is not
    // cut in half; a lone single unit stays one.
    const int length = text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1;
    return text.left(length).toUpper();
}
} // namespace

AvatarStack::AvatarStack(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this,
            qOverload<>(&QWidget::update));
}

void AvatarStack::setEmails(const QStringList &emails)
{
    // An unchanged list skips the tooltip, layout and repaint work.
    if (m_emails == emails)
        return;
    m_emails = emails;
    setToolTip(emails.isEmpty() ? QString() : OV::escapedToolTip(emails.join(QStringLiteral(", "))));
    updateGeometry();
    update();
}

QStringList AvatarStack::letters() const
{
    QStringList result;
    for (qsizetype i = 0; i < qMin<qsizetype>(shownCount, m_emails.size()); ++i)
        result.append(firstLetter(OV::shownText(m_emails.at(i))));
    return result;
}

QString AvatarStack::overflowText() const
{
    return m_emails.size() > shownCount ? ListTexts::moreCount(m_emails.size() - shownCount) : QString();
}

QSize AvatarStack::sizeHint() const
{
    const qsizetype circles = qMin<qsizetype>(shownCount, m_emails.size());
    if (circles == 0)
        return {0, circleSize};
    // Each circle after the first steps back by overlap: three circles give 3 * 22 - 2 * 6 = 54.
    int width = int(circles) * circleSize - int(circles - 1) * overlap;
    const QString more = overflowText();
    if (!more.isEmpty())
        width += -overlap + overflowPad + QFontMetrics(OV::font(10, QFont::DemiBold)).horizontalAdvance(more);
    return {width, circleSize};
}

QSize AvatarStack::minimumSizeHint() const
{
    return sizeHint();
}

void AvatarStack::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Centres the circles vertically when the widget is taller than one circle.
    const int top = (height() - circleSize) / 2;
    const QStringList shown = letters();
    p.setFont(OV::font(10, QFont::DemiBold));
    int x = 0;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const OV::Tint tint = OV::seedTint(m_emails.at(i));
        const QRectF circle(x, top, circleSize, circleSize);
        p.setPen(Qt::NoPen);
        p.setBrush(tint.bg);
        p.drawEllipse(circle);
        // The 2 px ring sits inside the circle's edge.
        p.setPen(QPen(OV::card(), 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(circle.adjusted(1, 1, -1, -1));
        p.setPen(tint.fg);
        p.drawText(circle, Qt::AlignCenter, shown.at(i));
        x += circleSize - overlap;
    }
    const QString more = overflowText();
    if (!more.isEmpty()) {
        x += overflowPad;
        p.setPen(OV::textSecondary());
        // The text gets the room from x to the right edge, centred on the circles' line.
        p.drawText(QRect(x, top, width() - x, circleSize), Qt::AlignVCenter | Qt::AlignLeft, more);
    }
}
