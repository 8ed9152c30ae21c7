/*
 * Draws a fixed-size circle filled with a colour derived from the seed, with the name's initials
 * in white on top.
 */
#include "AvatarView.h"

#include "Format.h"
#include "OV.h"

#include <QPainter>

AvatarView::AvatarView(const QString &name, const QString &seed, int size, QWidget *parent)
    : QWidget(parent), m_name(name), m_seed(seed), m_size(size)
{
    setFixedSize(size, size);
}

void AvatarView::set(const QString &name, const QString &seed)
{
    // An unchanged name and seed skip the repaint.
    if (m_name == name && m_seed == seed)
        return;
    m_name = name;
    m_seed = seed;
    update();
}

QString AvatarView::initials() const
{
    return Format::initials(OV::shownText(m_name));
}

void AvatarView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Format::seedColor(m_seed).toQColor());
    p.drawEllipse(QRectF(rect()));
    const QString text = initials();
    if (text.isEmpty())
        return;
    p.setPen(Qt::white);
    // The text height scales with the circle: a 32 px avatar gets 0.42 × 32 = 13.44 px type.
    p.setFont(OV::font(0.42 * m_size, QFont::DemiBold));
    p.drawText(rect(), Qt::AlignCenter, text);
}
