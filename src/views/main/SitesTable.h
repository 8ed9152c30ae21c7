#pragma once

#include "Models.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

class AppState;
class SiteRow;
class TableHeader;

// The card holding the site table: column titles, then one row per site. Only the rows that can be
// seen through the scrolling viewport exist as widgets (plus a few either side); a row keeps its site
// for as long as that site stays in view, so a refresh that keeps the names keeps the rows (and their
// hover, menu and popup), and a refresh that changes nothing touches nothing.
class SitesTable : public QWidget
{
    Q_OBJECT
public:
    static constexpr int rowPitch = 57; // a 56 px row and a 1 px divider
    static constexpr int overscan = 4;  // rows made beyond each edge of the viewport

    explicit SitesTable(AppState &state, QWidget *parent = nullptr);

    // The widget through which the table is seen (the scroll area's viewport); without one every row
    // counts as visible.
    void setViewport(QWidget *viewport);
    // Shows these sites in this order; an equal list changes nothing.
    void setSites(const QList<SiteInfo> &sites);
    const QList<SiteInfo> &sites() const { return m_sites; }
    // Places the rows for what the viewport shows now (after a scroll or a resize).
    void updateVisibleRows();

    TableHeader *header() const { return m_header; }
    // The row showing that site now, or nullptr when the site is out of view or not listed.
    SiteRow *rowFor(const QString &name) const { return m_rows.value(name); }
    // Rows that exist now (in view, pinned, or waiting for reuse).
    int rowWidgetCount() const { return int(m_rows.size() + m_spare.size()); }
    // The table's y of a site's row, or -1.
    int rowTop(const QString &name) const;

signals:
    void shareRequested(const SiteInfo &site);
    void historyRequested(const SiteInfo &site);
    void rollbackRequested(const SiteInfo &site);
    void deleteRequested(const SiteInfo &site);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    SiteRow *takeRow();
    void releaseRow(SiteRow *row);
    void placeRow(SiteRow *row, qsizetype index);
    std::pair<qsizetype, qsizetype> visibleRange() const;

    AppState &m_state;
    TableHeader *m_header;
    QWidget *m_rowsArea;
    QPointer<QWidget> m_viewport;
    QList<SiteInfo> m_sites;
    QHash<QString, qsizetype> m_indexByName;
    QHash<QString, SiteRow *> m_rows;
    QList<SiteRow *> m_spare;
};
