/*
 * A clickable line, a folder symbol and a hint text centred together, that opens the folder
 * chooser. refresh recomputes the text from AppState on config and status changes, disables the
 * button while deploys are paused, and remeasures only when the text changes. measure caches the
 * full text width and an elided copy for the current width, and also runs on resize and font
 * change. sizeHint asks for the full text but minimumSizeHint only for the symbol, so in a narrow
 * row the text is cut with "…".
 */
#include "DropHint.h"

#include "AppState.h"
#include "ListTexts.h"
#include "OV.h"
#include "PageHeader.h"
#include "Symbols.h"

#include <QEvent>
#include <QPainter>

namespace {
constexpr int symbolSize = 15;
constexpr int gap = 8;
} // namespace

DropHint::DropHint(AppState &state, QWidget *parent) : QAbstractButton(parent), m_state(state)
{
    setFont(OV::font(12.5));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    // A long host in the paused text gives way (cut with "…") rather than widen the page.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setToolTip(ListTexts::chooseFolderToolTip());
    connect(this, &QAbstractButton::clicked, this, [this] { m_state.chooseFolderAndDeploy(); });
    connect(&m_state, &AppState::configChanged, this, &DropHint::refresh);
    connect(&m_state, &AppState::statusChanged, this, &DropHint::refresh);
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this,
            qOverload<>(&QWidget::update));
    refresh();
}

QString DropHint::hintText(const AppState &state)
{
    if (!PageHeader::deploysPaused(state))
        return ListTexts::dropHint();
    // Without a config the text names a fallback label instead of a host.
    const QString host = state.config() ? OV::shownText(state.config()->host()) : ListTexts::noHostLabel();
    using Kind = AppState::Status::Kind;
    const Kind kind = state.status().kind;
    // Not being on the team or signed out asks for sign-in; any other paused status says the host
    // cannot be reached.
    if (kind == Kind::notTeam || kind == Kind::signedOut)
        return ListTexts::pausedUntilSignIn(host);
    return ListTexts::pausedUnreachable(host);
}

void DropHint::refresh()
{
    const QString text = hintText(m_state);
    if (text != m_text) {
        m_text = text;
        measure();
        updateGeometry();
    }
    // Set on every refresh, not just on a text change, so the enabled state always follows the
    // paused state.
    setEnabled(!PageHeader::deploysPaused(m_state));
    update();
}

void DropHint::measure()
{
    const QFontMetrics fm = fontMetrics();
    m_textWidth = fm.horizontalAdvance(m_text);
    // The text's room is the width after the symbol and gap; qMax keeps a very narrow widget from
    // passing a negative width.
    m_elided = fm.elidedText(m_text, Qt::ElideRight, qMax(0, width() - symbolSize - gap));
}

QSize DropHint::sizeHint() const
{
    // For example a 200 px text asks for 15 + 8 + 200 + 2 = 225 px.
    return {symbolSize + gap + m_textWidth + 2, qMax(symbolSize, fontMetrics().height()) + 4};
}

QSize DropHint::minimumSizeHint() const
{
    return {symbolSize, sizeHint().height()};
}

void DropHint::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QColor colour = OV::textTertiary();
    // Disabled is the tertiary colour at 70% opacity; hover brightens the enabled line to
    // secondary.
    if (!isEnabled())
        colour.setAlphaF(0.7f);
    else if (underMouse())
        colour = OV::textSecondary();
    // Symbol and text are centred as one group; when the text is wider than the room it counts as
    // the room and x becomes 0.
    const int textWidth = qMin(m_textWidth, width() - symbolSize - gap);
    int x = qMax(0, (width() - symbolSize - gap - textWidth) / 2);
    p.drawPixmap(x, (height() - symbolSize) / 2,
                 Symbols::pixmap(QStringLiteral("folder.badge.plus"), colour, symbolSize, devicePixelRatioF()));
    x += symbolSize + gap;
    p.setPen(colour);
    p.drawText(QRect(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, m_elided);
}

void DropHint::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    measure();
}

void DropHint::changeEvent(QEvent *event)
{
    // A new font changes the text width, so the cache and size hint are renewed.
    if (event->type() == QEvent::FontChange) {
        measure();
        updateGeometry();
    }
    QAbstractButton::changeEvent(event);
}
