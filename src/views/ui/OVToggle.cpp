/*
 * Draws a labelled switch whose knob position, from 0 to 1, is animated separately from the
 * logical value that the owner sets. A click only emits a request. setValue records the value and
 * then either jumps the position or animates it. Geometry and paint both read the position, so
 * tests see what is drawn.
 */
#include "OVToggle.h"

#include "FocusRing.h"
#include "OV.h"

#include <QPainter>

namespace {
constexpr int spacing = 8;
}

OVToggle::OVToggle(const QString &label, QWidget *parent) : QAbstractButton(parent)
{
    setText(label);
    // The state lives in m_value; a checkable button would flip its own checked state on each
    // click.
    setCheckable(false);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFont(OV::font(13));
    FocusRing::watch();
    m_animation.setDuration(150);
    m_animation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_position = v.toReal();
        update();
    });
    // Asks for the opposite of the current value; m_value stays as it is until the owner calls
    // setValue.
    connect(this, &QAbstractButton::clicked, this, [this] { emit toggleRequested(!m_value); });
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this,
            qOverload<>(&QWidget::update));
}

void OVToggle::setValue(bool on)
{
    if (m_value == on)
        return;
    m_value = on;
    m_animation.stop();
    // While hidden, the knob jumps straight to its end.
    if (!isVisible()) {
        m_position = on ? 1 : 0;
        update();
        return;
    }
    // Starting from the current position lets a reversal midway run back from where the knob is.
    m_animation.setStartValue(m_position);
    m_animation.setEndValue(on ? 1.0 : 0.0);
    m_animation.start();
}

// With width 100 and height 28, the track spans x 59 to 97 and y 3 to 25.
QRectF OVToggle::trackRect() const
{
    // Room for the focus ring all round the switch.
    return QRectF(width() - FocusRing::inset - trackWidth, (height() - trackHeight) / 2.0, trackWidth, trackHeight);
}

QRectF OVToggle::knobRect() const
{
    const QRectF track = trackRect();
    // The travel is 38 − 18 − 4 = 16 px, leaving 2 px at each end, so the knob's left edge is at
    // track.left() + 2 when off and + 18 when on.
    const qreal travel = trackWidth - knobSize - 4;
    return QRectF(track.left() + 2 + travel * m_position, track.top() + 2, knobSize, knobSize);
}

bool OVToggle::focusNextPrevChild(bool next)
{
    // Qt asks this when it disables the focused switch, to pass the focus on to the next control,
    // where Space would act unasked. A disabled switch takes no key, and Tab still leaves it: the
    // key goes to its parent.
    if (!isEnabled() && window()->focusWidget() == this && isVisible())
        return true;
    return QAbstractButton::focusNextPrevChild(next);
}

QSize OVToggle::sizeHint() const
{
    // The ring's room before the switch lies within the spacing after a label.
    const int lead = text().isEmpty() ? FocusRing::inset : fontMetrics().horizontalAdvance(text()) + spacing;
    // For example, a label 50 px wide gives 58 + 38 + 3 = 99 px, with a height of at least 28 px.
    return {lead + trackWidth + FocusRing::inset, qMax(trackHeight + 2 * FocusRing::inset, fontMetrics().height())};
}

QSize OVToggle::minimumSizeHint() const
{
    return sizeHint();
}

void OVToggle::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!text().isEmpty()) {
        p.setPen(isEnabled() ? OV::textPrimary() : OV::textTertiary());
        p.drawText(QRect(0, 0, int(trackRect().left()) - spacing, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
    const QColor off = OV::toggleOff();
    const QColor on = OV::accent();
    const qreal t = m_position;
    // Each channel runs straight from the off colour at 0 to the accent at 1.
    QColor fill =
        QColor::fromRgbF(off.redF() + (on.redF() - off.redF()) * t, off.greenF() + (on.greenF() - off.greenF()) * t,
                         off.blueF() + (on.blueF() - off.blueF()) * t);
    if (!isEnabled())
        fill.setAlphaF(0.5f);
    const QRectF track = trackRect();
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(track, trackHeight / 2.0, trackHeight / 2.0);
    const QRectF knob = knobRect();
    p.setBrush(QColor(0, 0, 0, 48));
    p.drawEllipse(knob.translated(0, 1));
    p.setBrush(Qt::white);
    p.drawEllipse(knob);
    if (FocusRing::isShown(this)) {
        const qreal in = FocusRing::inset;
        // The capsule is grown by inset on each side, and the radius by the same amount, so the
        // ring stays concentric.
        FocusRing::draw(p, track.adjusted(-in, -in, in, in), trackHeight / 2.0 + in);
    }
}
