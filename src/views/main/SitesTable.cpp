/*
 * Shows the site list as a rounded card with a header and a rows area, creating SiteRow widgets
 * only for sites near the scroll viewport. setSites stores the list and a name-to-index map, sizes
 * the rows area to the full list height, and calls updateVisibleRows. That method also runs on
 * every resize or move of the table or the rows area, and when a row's pinned state changes. It
 * works out the visible index range, frees rows that leave it, hands those rows to sites that
 * enter it, and keeps each pinned row on its site while that site is listed. Released rows are
 * hidden and kept in m_spare, so widgets are reused and never deleted here.
 */
#include "SitesTable.h"

#include "AppState.h"
#include "OV.h"
#include "SiteRow.h"
#include "TableHeader.h"

#include <QCursor>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QVBoxLayout>

namespace {

// Corner radius of the card, used for the fill, the clip and the outline in
// SitesTable::paintEvent.
constexpr int cardRadius = 12;

// Holds the rows at their positions and draws the dividers between them (only where it is asked to
// paint, so 2,000 rows cost nothing while scrolled away).
class RowsArea : public QWidget
{
public:
    RowsArea(SitesTable *table, const QList<SiteInfo> &sites) : QWidget(table), m_table(table), m_sites(sites) {}

protected:
    // Only rows whose band meets the exposed rect get a divider, and the loop stops before the
    // last listed row, so the final row has none. Example: 3 sites, exposed 0..200: first 0, last
    // min(2, 200/57 + 1) = 2, so dividers at SiteRow::rowHeight and 57 + SiteRow::rowHeight.
    void paintEvent(QPaintEvent *event) override
    {
        QPainter p(this);
        const QRect area = event->rect();
        const qsizetype count = m_sites.size();
        const qsizetype first = qMax<qsizetype>(0, area.top() / SitesTable::rowPitch);
        const qsizetype last = qMin<qsizetype>(count - 1, area.bottom() / SitesTable::rowPitch + 1);
        const QColor divider = OV::rowDivider();
        for (qsizetype i = first; i < last; ++i)
            p.fillRect(0, int(i) * SitesTable::rowPitch + SiteRow::rowHeight, width(), 1, divider);
    }
    // The visible range is measured from this widget's position inside the viewport, so any change
    // to its size or place re-runs the row placement.
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        m_table->updateVisibleRows();
    }
    void moveEvent(QMoveEvent *event) override
    {
        QWidget::moveEvent(event);
        m_table->updateVisibleRows();
    }

private:
    SitesTable *m_table;
    // Refers to the table's own list, so a divider pass always sees the list that setSites last
    // stored.
    const QList<SiteInfo> &m_sites;
};

} // namespace

SitesTable::SitesTable(AppState &state, QWidget *parent)
    : QWidget(parent), m_state(state), m_header(new TableHeader(state))
{
    m_rowsArea = new RowsArea(this, m_sites);
    // Zero height until setSites gives it a list, so an empty table adds no height under the
    // header.
    m_rowsArea->setFixedHeight(0);
    // Inside the card's 1 px border, which the rows must not cover.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    layout->addWidget(m_header);
    // Leaves the 1 px gap where paintEvent draws the line under the header.
    layout->addSpacing(1);
    layout->addWidget(m_rowsArea);
    // Repaints the card and the header band with the colors OV gives after an appearance change.
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this,
            qOverload<>(&QWidget::update));
}

void SitesTable::setViewport(QWidget *viewport)
{
    m_viewport = viewport;
    updateVisibleRows();
}

void SitesTable::setSites(const QList<SiteInfo> &sites)
{
    // An equal list returns before anything is rebuilt, so rows, hover and open menus stay as they
    // are.
    if (sites == m_sites)
        return;
    const bool resized = sites.size() != m_sites.size();
    m_sites = sites;
    m_indexByName.clear();
    m_indexByName.reserve(m_sites.size());
    // QHash::insert replaces an existing key, so a name listed twice maps to its last index.
    for (qsizetype i = 0; i < m_sites.size(); ++i)
        m_indexByName.insert(m_sites.at(i).name, i);
    // Height is count × rowPitch − 1, since the last row has no divider under it: 3 sites give 170
    // px. Only a change in count changes it.
    if (resized)
        m_rowsArea->setFixedHeight(m_sites.isEmpty() ? 0 : int(m_sites.size()) * rowPitch - 1);
    updateVisibleRows();
    m_rowsArea->update();
}

int SitesTable::rowTop(const QString &name) const
{
    const auto it = m_indexByName.constFind(name);
    if (it == m_indexByName.cend())
        return -1;
    // Adds the rows area's offset inside the table, so the result is in the table's coordinates:
    // index 2 with the rows area at y 40 gives 154.
    return m_rowsArea->y() + int(*it) * rowPitch;
}

std::pair<qsizetype, qsizetype> SitesTable::visibleRange() const
{
    const qsizetype count = m_sites.size();
    // Without a viewport (including one destroyed since, which clears the QPointer) every site
    // counts as visible; an empty list gives the empty range.
    if (!m_viewport || count == 0)
        return {0, count};
    // The viewport's top-left in rows-area coordinates: a positive y means the rows area is
    // scrolled up by that much.
    const QPoint origin = m_rowsArea->mapFrom(m_viewport, QPoint(0, 0));
    const int top = origin.y();
    const int bottom = top + m_viewport->height();
    // Example: top 600 and a viewport 400 high give first = 600/57 − 4 = 6 and last = 1000/57 + 1
    // + 4 = 22, so rows 6 through 21. Both ends are clamped to 0..count, and last never falls
    // below first.
    const qsizetype first = qBound<qsizetype>(0, qsizetype(top / rowPitch - overscan), count);
    const qsizetype last = qBound<qsizetype>(first, qsizetype(bottom / rowPitch + 1 + overscan), count);
    return {first, last};
}

void SitesTable::updateVisibleRows()
{
    const auto [first, last] = visibleRange();
    QSet<QString> wanted;
    wanted.reserve(last - first);
    for (qsizetype i = first; i < last; ++i)
        wanted.insert(m_sites.at(i).name);

    // Rows out of view are freed, except one with an open menu or popup whose site is still listed:
    // it keeps its site until that closes. Freed rows take the sites coming into view first, so a
    // scroll moves rows instead of hiding and showing them.
    QList<SiteRow *> freed;
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        // A row is kept when its site is in range, or when it is pinned and its name is still
        // listed. A pinned row whose site has gone is freed like any other.
        const bool keep = wanted.contains(it.key()) || (it.value()->isPinned() && m_indexByName.contains(it.key()));
        if (keep) {
            ++it;
            continue;
        }
        // Popups are closed and hover is cleared before the row can be handed to another site.
        it.value()->closePopups();
        it.value()->setHovered(false);
        freed.append(it.value());
        it = m_rows.erase(it);
    }

    bool moved = false;
    QSet<QString> placed;
    for (qsizetype i = first; i < last; ++i) {
        const SiteInfo &site = m_sites.at(i);
        if (placed.contains(site.name))
            continue; // a repeated name has one row, at its first place
        placed.insert(site.name);
        SiteRow *row = m_rows.value(site.name);
        if (!row) {
            // A freed row is taken before a spare or a new one, so rows move rather than hide and
            // show.
            row = freed.isEmpty() ? takeRow() : freed.takeLast();
            m_rows.insert(site.name, row);
        }
        row->setSite(site);
        const QRect before = row->geometry();
        placeRow(row, i);
        // moved records whether any visible row changed geometry, which decides the hover recheck
        // below.
        moved = moved || row->geometry() != before;
    }
    // Only pinned rows outside the range reach here. They are placed at their listed index, so
    // they keep their place while scrolled away.
    for (auto it = m_rows.begin(); it != m_rows.end(); ++it) {
        if (placed.contains(it.key()))
            continue;
        const qsizetype index = m_indexByName.value(it.key());
        it.value()->setSite(m_sites.at(index));
        placeRow(it.value(), index);
    }
    // Freed rows that were not reused are hidden and parked in m_spare.
    for (SiteRow *row : std::as_const(freed))
        releaseRow(row);

    // Rows moved under a still pointer: the lit row is the one under it now.
    if (moved && m_rowsArea->underMouse()) {
        // Pinned rows are skipped, so a row with an open menu keeps its hover state.
        const QPoint pointer = m_rowsArea->mapFromGlobal(QCursor::pos());
        for (SiteRow *row : std::as_const(m_rows)) {
            if (!row->isPinned())
                row->setHovered(row->geometry().contains(pointer));
        }
    }
}

SiteRow *SitesTable::takeRow()
{
    if (!m_spare.isEmpty())
        return m_spare.takeLast();
    // New rows are children of the rows area and pass their requests on through the table's own
    // signals.
    auto *row = new SiteRow(m_state, m_rowsArea);
    connect(row, &SiteRow::shareRequested, this, &SitesTable::shareRequested);
    connect(row, &SiteRow::historyRequested, this, &SitesTable::historyRequested);
    connect(row, &SiteRow::rollbackRequested, this, &SitesTable::rollbackRequested);
    connect(row, &SiteRow::deleteRequested, this, &SitesTable::deleteRequested);
    // A closed menu or popup may free a row that is out of view.
    connect(row, &SiteRow::pinnedChanged, this, &SitesTable::updateVisibleRows, Qt::QueuedConnection);
    return row;
}

void SitesTable::releaseRow(SiteRow *row)
{
    row->hide();
    m_spare.append(row);
}

void SitesTable::placeRow(SiteRow *row, qsizetype index)
{
    // Each row spans the rows area's width at index × rowPitch; setGeometry is skipped when
    // nothing changed.
    const QRect geometry(0, int(index) * rowPitch, m_rowsArea->width(), SiteRow::rowHeight);
    if (row->geometry() != geometry)
        row->setGeometry(geometry);
    // Only the row at the final index is told it is last.
    row->setLastInTable(index == m_sites.size() - 1);
    if (row->isHidden())
        row->show();
}

void SitesTable::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by half a pixel so the 1 px outline falls on whole pixels.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(card, cardRadius, cardRadius);
    p.fillPath(shape, OV::card());
    p.save();
    // The header band and its line are clipped to the rounded shape so the top corners stay round;
    // restore drops the clip before the outline is stroked.
    p.setClipPath(shape);
    // headerBottom is the first pixel below the header, which the layout's 1 px spacing keeps free
    // for the line.
    const int headerBottom = m_header->geometry().bottom() + 1;
    p.fillRect(QRect(0, 0, width(), headerBottom), OV::surfaceSubtle());
    p.fillRect(QRect(0, headerBottom, width(), 1), OV::border());
    p.restore();
    p.setPen(QPen(OV::border(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
}

void SitesTable::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateVisibleRows();
}

void SitesTable::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    updateVisibleRows();
}
