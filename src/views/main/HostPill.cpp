/*
 * Draws a rounded chip holding a status-coloured dot and a host label elided in the middle, and
 * sizes itself from the host's measured width. set() maps a status to a dot role and a tooltip,
 * and re-measures and asks for a new layout only when the shown host text changes; a role-only
 * change just repaints. measure() caches the full text width and the elided text, so painting and
 * size hints do no measuring; it runs on host, resize and font changes. Appearance changes
 * repaint, so the chip and dot colours follow the theme.
 */
#include "HostPill.h"

#include "MainTexts.h"

#include <QEvent>
#include <QPainter>

namespace {
// Left to right the pill is padX, dot, gap, text, padX; padY goes above and below the font height.
constexpr int dotSize = 6;
constexpr int gap = 6;
constexpr int padX = 9;
constexpr int padY = 4;
// A long host gives way to the filter field rather than pushing the window wider.
constexpr int maxTextWidth = 260;
} // namespace

HostPill::HostPill(QWidget *parent) : QWidget(parent)
{
    setFont(OV::monoFont(11));
    // Maximum: the pill may shrink below its hint, down to minimumSizeHint, but never grows past
    // it.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this,
            qOverload<>(&QWidget::update));
}

// Each status kind maps to one role; the return after the switch only covers a value outside the
// enum.
OV::Role HostPill::dotRoleFor(const AppState::Status &status)
{
    using Kind = AppState::Status::Kind;
    switch (status.kind) {
    case Kind::unreachable:
        return OV::Role::danger;
    case Kind::notTeam:
    case Kind::signedOut:
        return OV::Role::warning;
    case Kind::noHost:
    case Kind::connecting:
        return OV::Role::textTertiary;
    case Kind::connected:
        return OV::Role::accent;
    }
    return OV::Role::textTertiary;
}

QString HostPill::toolTipFor(const AppState::Status &status)
{
    using Kind = AppState::Status::Kind;
    switch (status.kind) {
    case Kind::unreachable:
        return MainTexts::pillUnreachable();
    case Kind::notTeam:
        // notTeam is the one kind whose tooltip is the status's own message rather than a fixed
        // text.
        return status.message;
    case Kind::noHost:
        return MainTexts::pillNoHost();
    case Kind::connecting:
        return MainTexts::pillConnecting();
    case Kind::connected:
        return MainTexts::pillConnected();
    case Kind::signedOut:
        return MainTexts::pillSignedOut();
    }
    return {};
}

void HostPill::set(const AppState::Status &status, const QString &host)
{
    const OV::Role role = dotRoleFor(status);
    // Set before the early return, so a new notTeam message under the same warning dot still
    // reaches the tooltip.
    const QString tip = OV::escapedToolTip(toolTipFor(status));
    if (tip != toolTip())
        setToolTip(tip);
    const QString shown = OV::shownText(host);
    if (role == m_dotRole && shown == m_host)
        return;
    // Only a text change alters the width; a role change needs just a repaint.
    const bool resized = shown != m_host;
    m_dotRole = role;
    m_host = shown;
    if (resized) {
        measure();
        updateGeometry();
    }
    update();
}

void HostPill::measure()
{
    const QFontMetrics fm = fontMetrics();
    m_hostWidth = fm.horizontalAdvance(m_host);
    // The text gets the width less both paddings, the dot and the gap: a 120 px pill leaves 120 −
    // 9 − 6 − 6 − 9 = 90 px; qMax keeps a very narrow pill from passing a negative width.
    m_elided = fm.elidedText(m_host, Qt::ElideMiddle, qMax(0, width() - padX - dotSize - gap - padX));
}

QSize HostPill::sizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    // The hint caps the text at maxTextWidth: a 400 px host gives 9 + 6 + 6 + 260 + 9 + 1 = 291
    // px, and measure() then elides to the width actually given.
    const int text = qMin(maxTextWidth, m_hostWidth);
    return {padX + dotSize + gap + text + padX + 1, fm.height() + 2 * padY};
}

QSize HostPill::minimumSizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    // The minimum leaves room for three ellipsis widths of text.
    return {padX + dotSize + gap + fm.horizontalAdvance(QStringLiteral("…")) * 3 + padX, fm.height() + 2 * padY};
}

void HostPill::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(OV::chip());
    p.drawRoundedRect(QRectF(rect()), 6, 6);
    p.setBrush(OV::color(m_dotRole));
    p.drawEllipse(QRectF(padX, (height() - dotSize) / 2.0, dotSize, dotSize));
    const int x = padX + dotSize + gap;
    // Same width as measure() used, so the elided text fits this rectangle.
    const QRect textRect(x, 0, width() - x - padX, height());
    p.setPen(OV::textSecondary());
    p.setFont(font());
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, m_elided);
}

void HostPill::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A new width needs a new elision.
    measure();
}

void HostPill::changeEvent(QEvent *event)
{
    // A font change alters both the measured width and the size hint, so geometry is re-requested
    // too.
    if (event->type() == QEvent::FontChange) {
        measure();
        updateGeometry();
    }
    QWidget::changeEvent(event);
}
