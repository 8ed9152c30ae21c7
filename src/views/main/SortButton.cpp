/*
 * A column title that sets AppState's sort order to its own value when clicked, and draws an up
 * arrow while that order is active. The arrow widens the button, so each sortOrderChanged triggers
 * updateGeometry as well as a repaint. sizeHint adds the gap and the arrow only for the active
 * button.
 */
#include "SortButton.h"

#include "OV.h"
#include "Symbols.h"

#include <QPainter>

namespace {
constexpr int arrowSize = 11;
constexpr int gap = 6;
} // namespace

SortButton::SortButton(AppState &state, const QString &title, AppState::SortOrder order, QWidget *parent)
    : QAbstractButton(parent), m_state(state), m_title(title), m_order(order)
{
    setFont(OV::font(12, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(title);
    connect(this, &QAbstractButton::clicked, this, [this] { m_state.setSortOrder(m_order); });
    connect(&m_state, &AppState::sortOrderChanged, this, [this] {
        updateGeometry();
        update();
    });
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this,
            qOverload<>(&QWidget::update));
}

bool SortButton::isActive() const
{
    return m_state.sortOrder() == m_order;
}

QSize SortButton::sizeHint() const
{
    int width = fontMetrics().horizontalAdvance(m_title);
    // Example: a 40 px title grows to 57 px when active (6 gap + 11 arrow).
    if (isActive())
        width += gap + arrowSize;
    return {width, qMax(fontMetrics().height(), arrowSize)};
}

QSize SortButton::minimumSizeHint() const
{
    // Same as sizeHint, so a layout never squeezes the title.
    return sizeHint();
}

void SortButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Primary text color only while the button is held down.
    p.setPen(isDown() ? OV::textPrimary() : OV::textSecondary());
    const int textWidth = fontMetrics().horizontalAdvance(m_title);
    p.drawText(QRect(0, 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, m_title);
    if (isActive())
        p.drawPixmap(textWidth + gap, (height() - arrowSize) / 2,
                     Symbols::pixmap(QStringLiteral("arrow.up"), OV::textTertiary(), arrowSize, devicePixelRatioF()));
}
