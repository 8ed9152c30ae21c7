/*
 * Shows a capsule label for one site's collaboration state. refresh derives the text and warning
 * look from the site's entry in AppState's collabStates, and, for an up-to-date site, from whether
 * a keep went unpublished; it runs at construction, on site change and on both AppState signals.
 * sizeHint measures the text plus padding, and paintEvent draws the capsule at exactly that size,
 * in warning or accent colours. Empty text gives a 0 by 0 size and no painting, so the chip
 * disappears from its row.
 */
#include "CollabChip.h"

#include "AppState.h"
#include "ListTexts.h"
#include "OV.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace {
constexpr int horizontalPad = 8;
constexpr double verticalPad = 2.5;

QFont chipFont()
{
    return OV::font(10.5, QFont::DemiBold);
}
} // namespace

CollabChip::CollabChip(AppState &state, const QString &site, QWidget *parent)
    : QWidget(parent), m_state(state), m_site(site)
{
    setFont(chipFont());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&m_state, &AppState::collabStatesChanged, this, &CollabChip::refresh);
    connect(&m_state, &AppState::unpublishedKeepsChanged, this, &CollabChip::refresh);
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this,
            qOverload<>(&QWidget::update));
    refresh();
}

void CollabChip::setSite(const QString &site)
{
    if (m_site == site)
        return;
    m_site = site;
    refresh();
}

void CollabChip::refresh()
{
    QString text;
    bool warning = false;
    // A site with no entry, like an up-to-date one with nothing unpublished, leaves the text
    // empty.
    const auto it = m_state.collabStates().constFind(m_site);
    if (it != m_state.collabStates().cend()) {
        switch (it->kind) {
        case CollabState::Kind::conflict:
            text = ListTexts::chipConflict();
            warning = true;
            break;
        case CollabState::Kind::needsAttention:
            text = ListTexts::chipNeedsAttention();
            warning = true;
            break;
        case CollabState::Kind::updatesAvailable:
            text = ListTexts::chipUpdatesAvailable();
            break;
        case CollabState::Kind::resolved:
            text = ListTexts::chipPublishing();
            break;
        case CollabState::Kind::upToDate:
            // A keep settled the conflict here and could not publish it: that version is not live.
            if (m_state.isKeepUnpublished(m_site)) {
                text = ListTexts::chipNotPublished();
                warning = true;
            }
            break;
        }
    }
    // Nothing changed: no layout or repaint.
    if (text == m_text && warning == m_warning)
        return;
    // The size depends on the text alone, so a change of look alone only needs a repaint.
    const bool resized = text != m_text;
    m_text = text;
    m_warning = warning;
    if (resized)
        updateGeometry();
    update();
}

QSize CollabChip::sizeHint() const
{
    if (m_text.isEmpty())
        return {0, 0};
    const QFontMetricsF fm(font());
    // For example text 40.3 px wide gives 41 + 2 * 8 = 57 px; the height adds 2.5 px above and
    // below before rounding up.
    return {qCeil(fm.horizontalAdvance(m_text)) + 2 * horizontalPad, qCeil(fm.height() + 2 * verticalPad)};
}

QSize CollabChip::minimumSizeHint() const
{
    // Never squeezed: the surrounding layout gives way instead.
    return sizeHint();
}

void CollabChip::paintEvent(QPaintEvent *)
{
    if (m_text.isEmpty())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QSize hint = sizeHint();
    // Width comes from the hint, not the widget, so the capsule hugs the text even if the layout
    // gives the widget more room.
    const QRectF capsule(0, (height() - hint.height()) / 2.0, hint.width(), hint.height());
    QColor fill;
    QColor textColor;
    if (m_warning) {
        textColor = OV::warning();
        fill = OV::warning();
        // The warning fill is the warning colour at 12% opacity, under text in that colour at full
        // strength.
        fill.setAlphaF(0.12f);
    } else {
        textColor = OV::accentDark();
        fill = OV::accentTint();
    }
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    // A radius of half the height gives fully round ends.
    p.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    p.setPen(textColor);
    p.setFont(font());
    p.drawText(capsule, Qt::AlignCenter | Qt::TextSingleLine, m_text);
}
