/*
 * The project list page: a scroll area whose centred column, capped at a maximum width, holds the
 * header, a no-match line, the sites table and a drop hint. The table follows the filtered sites
 * on every filteredSitesChanged. Its share and history requests open sheets through the sheet
 * presenter under fixed keys, and its rollback and delete requests pass on as this view's own
 * signals. Conflict and attention sheets are not opened by the user: they follow the state's
 * targets, synced once per event-loop turn after related changes. All of the page's sheets are
 * dismissed when the page is hidden or destroyed.
 */
#include "SiteListView.h"

#include "AppState.h"
#include "DropHint.h"
#include "ListTexts.h"
#include "OV.h"
#include "PageHeader.h"
#include "SheetPresenter.h"
#include "SitesTable.h"
#include "TextLabel.h"
#include "VersionHistorySheet.h"

#include "AttentionSheet.h"
#include "ConflictSheet.h"
#include "ShareSheet.h"
#include <QDialog>
#include <QHBoxLayout>

#include <QHideEvent>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

// ---- The sheets of the sharing and collaboration area ----

QDialog *SiteListView::makeShareSheet(const QString &site)
{
    // Each maker returns a new sheet for the named site; callers treat a null result as nothing to
    // open.
    return new ShareSheet(m_state, site);
}

QDialog *SiteListView::makeConflictSheet(const QString &site)
{
    return new ConflictSheet(m_state, site);
}

QDialog *SiteListView::makeAttentionSheet(const QString &site)
{
    return new AttentionSheet(m_state, site);
}

// ---- The page ----

SiteListView::SiteListView(AppState &state, SheetPresenter &presenter, QWidget *parent)
    : QScrollArea(parent), m_state(state), m_presenter(&presenter), m_header(new PageHeader(state)),
      m_noMatch(new TextLabel({}, 13, QFont::Normal, OV::Role::textSecondary)), m_table(new SitesTable(state)),
      m_dropHint(new DropHint(state))
{
    // A resizable widget with horizontal scrolling off makes the page follow the viewport's width,
    // so only vertical scrolling happens.
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto *page = new QWidget;
    auto *column = new QWidget;
    // The capped column sits between two equal stretches, so a wider window centres it.
    column->setMaximumWidth(maximumPageWidth);
    auto *stack = new QVBoxLayout(column);
    stack->setContentsMargins(40, 28, 40, 24);
    stack->setSpacing(20);
    stack->addWidget(m_header);
    m_noMatch->setAlignment(Qt::AlignHCenter);
    m_noMatch->setContentsMargins(0, 48, 0, 48);
    m_noMatch->setWordWrap(true);
    // It starts hidden, and reload shows it only when a typed filter matches nothing.
    m_noMatch->hide();
    stack->addWidget(m_noMatch);
    stack->addWidget(m_table);
    auto *hint = new QVBoxLayout;
    hint->setContentsMargins(0, 4, 0, 0);
    hint->addWidget(m_dropHint, 0, Qt::AlignHCenter);
    stack->addLayout(hint);
    stack->addStretch();
    auto *centring = new QHBoxLayout(page);
    centring->setContentsMargins(0, 0, 0, 0);
    centring->addStretch();
    centring->addWidget(column, 1);
    centring->addStretch();
    setWidget(page);

    // The viewport paints the canvas colour, and the page does not fill its own background, so the
    // canvas shows through; both are applied again on each appearance change.
    const auto applyColours = [this, page] {
        QPalette p = palette();
        p.setColor(QPalette::Window, OV::canvas());
        viewport()->setPalette(p);
        viewport()->setAutoFillBackground(true);
        page->setAutoFillBackground(false);
    };
    applyColours();
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this, applyColours);

    // The table is given the viewport, and is told to update its visible rows after each scroll,
    // resize and show below.
    m_table->setViewport(viewport());
    connect(m_table, &SitesTable::shareRequested, this, &SiteListView::openShareSheet);
    connect(m_table, &SitesTable::historyRequested, this, &SiteListView::openHistorySheet);
    connect(m_table, &SitesTable::rollbackRequested, this, &SiteListView::rollbackRequested);
    connect(m_table, &SitesTable::deleteRequested, this, &SiteListView::deleteRequested);

    connect(&m_state, &AppState::filteredSitesChanged, this, &SiteListView::reload);
    // These four signals only schedule a sync of the collaboration sheets; the rows reload on
    // filteredSitesChanged alone.
    for (auto signal : {&AppState::sitesChanged, &AppState::collabStatesChanged, &AppState::conflictTargetChanged,
                        &AppState::attentionTargetChanged})
        connect(&m_state, signal, this, &SiteListView::scheduleCollabSync);
    reload();
}

SiteListView::~SiteListView()
{
    // The presenter may already be gone when the window goes down.
    if (m_presenter)
        dismissPageSheets();
}

QString SiteListView::shareKey()
{
    // Each key names one sheet slot in the presenter, so dismissing a key closes whichever sheet
    // of that kind is up, whatever its site.
    return QStringLiteral("siteList.share");
}

QString SiteListView::historyKey()
{
    return QStringLiteral("siteList.history");
}

QString SiteListView::conflictKey()
{
    return QStringLiteral("siteList.conflict");
}

QString SiteListView::attentionKey()
{
    return QStringLiteral("siteList.attention");
}

void SiteListView::reload()
{
    // Example: 12 sites and the filter "zz" matching none gives an empty list, the no-match text
    // shown and the table hidden; no sites with an empty filter hides both, and the header counts
    // 0.
    const QList<SiteInfo> shown = m_state.filteredSites();
    m_header->setShownCount(shown.size());
    const bool nothing = shown.isEmpty();
    const QString filter = m_state.filter();
    // Tested as typed: a filter of spaces lists every site and never reads "No projects match".
    const bool noMatch = nothing && !filter.isEmpty();
    if (noMatch)
        m_noMatch->setTextIfChanged(ListTexts::noMatch(filter));
    // Visibility is set only when it actually changes.
    if (m_noMatch->isHidden() == noMatch)
        m_noMatch->setVisible(noMatch);
    m_table->setSites(shown);
    if (m_table->isHidden() != nothing)
        m_table->setVisible(!nothing);
}

// Looks the name up among all sites, not only the filtered ones, and returns the first match, so a
// filtered-out site can still be the target of a sheet.
std::optional<SiteInfo> SiteListView::targetSite(const std::optional<QString> &name) const
{
    if (!name)
        return std::nullopt;
    for (const SiteInfo &site : m_state.sites()) {
        if (site.name == *name)
            return site;
    }
    return std::nullopt;
}

void SiteListView::openShareSheet(const SiteInfo &site)
{
    if (!m_presenter)
        return;
    // Another site's sheet makes way for this one.
    m_presenter->dismiss(shareKey());
    // The target is cleared before the sheet is made, so a null sheet leaves no stale target.
    m_shareTarget.reset();
    QDialog *sheet = makeShareSheet(site.name);
    if (!sheet)
        return;
    m_shareTarget = site;
    // Only a target that still names this site is cleared: after sharing A and then B, A's late
    // finished signal leaves B's target in place.
    connect(sheet, &QDialog::finished, this, [this, name = site.name] {
        if (m_shareTarget && m_shareTarget->name == name)
            m_shareTarget.reset();
    });
    m_presenter->present(shareKey(), sheet);
}

void SiteListView::openHistorySheet(const SiteInfo &site)
{
    if (!m_presenter)
        return;
    m_presenter->dismiss(historyKey());
    // The target is set before the sheet is presented, and the finished handler clears it in the
    // same way as for sharing.
    m_historyTarget = site;
    auto *sheet = new VersionHistorySheet(m_state, site);
    connect(sheet, &QDialog::finished, this, [this, name = site.name] {
        if (m_historyTarget && m_historyTarget->name == name)
            m_historyTarget.reset();
    });
    // The sheet has closed by then, so the confirmation does not queue behind it.
    connect(sheet, &VersionHistorySheet::rollbackRequested, this, &SiteListView::rollbackRequested);
    m_presenter->present(historyKey(), sheet);
}

void SiteListView::scheduleCollabSync()
{
    // Several fields change in one refresh; look once they have settled (and after a sheet's own
    // close action has finished closing it).
    if (m_collabSyncPending)
        return;
    // The flag stays set until the zero-delay timer runs, so a burst of signals gives one sync;
    // the timer has this as its context and never runs after the view is gone.
    m_collabSyncPending = true;
    QTimer::singleShot(0, this, [this] {
        m_collabSyncPending = false;
        // Conflict is synced first, then attention, each under its own key and field.
        syncCollabSheet(CollabSheet::conflict);
        syncCollabSheet(CollabSheet::attention);
    });
}

bool SiteListView::hasCollabContent(CollabSheet which, const QString &site) const
{
    // The site must still exist; a conflict needs nothing more, while attention also needs the
    // site's collaboration state to be needsAttention.
    if (!targetSite(site))
        return false;
    if (which == CollabSheet::conflict)
        return true;
    const auto state = m_state.collabStates().constFind(site);
    return state != m_state.collabStates().cend() && state->kind == CollabState::Kind::needsAttention;
}

void SiteListView::syncCollabSheet(CollabSheet which)
{
    if (!m_presenter)
        return;
    const bool conflict = which == CollabSheet::conflict;
    const QString key = conflict ? conflictKey() : attentionKey();
    const std::optional<QString> target = conflict ? m_state.conflictTarget() : m_state.attentionTarget();
    std::optional<QString> &shown = conflict ? m_conflictShown : m_attentionShown;
    // A field whose sheet the presenter neither shows nor queues is stale, because the sheet has
    // closed by itself, so it is cleared before the target is compared.
    if (shown && !m_presenter->isPresented(key) && !m_presenter->isQueued(key))
        shown.reset();

    // With no target, any sheet still shown is dismissed.
    if (!target) {
        if (shown)
            m_presenter->dismiss(key);
        shown.reset();
        return;
    }
    if (!hasCollabContent(which, *target)) {
        // Never an empty sheet: wait for the content; a sheet whose content went away closes, and
        // closing clears the field as its own close would.
        if (shown) {
            m_presenter->dismiss(key);
            shown.reset();
            if (conflict)
                m_state.setConflictTarget(std::nullopt);
            else
                m_state.setAttentionTarget(std::nullopt);
        }
        return;
    }
    // The same site already shown needs nothing.
    if (shown == target)
        return;
    if (shown) {
        m_presenter->dismiss(key);
        shown.reset();
    }
    // A hidden page opens nothing; showEvent schedules another sync once it is back.
    if (!isVisible())
        return;
    QDialog *sheet = conflict ? makeConflictSheet(*target) : makeAttentionSheet(*target);
    if (!sheet)
        return;
    // The field records the site only once a sheet exists.
    shown = target;
    m_presenter->present(key, sheet);
}

void SiteListView::dismissPageSheets()
{
    // Dismisses all four keys and clears the four fields, so a later sync or open starts from
    // scratch.
    for (const QString &key : {shareKey(), historyKey(), conflictKey(), attentionKey()})
        m_presenter->dismiss(key);
    m_shareTarget.reset();
    m_historyTarget.reset();
    m_conflictShown.reset();
    m_attentionShown.reset();
}

void SiteListView::scrollContentsBy(int dx, int dy)
{
    QScrollArea::scrollContentsBy(dx, dy);
    // Resizing and showing also call updateVisibleRows, so the rows follow what the viewport
    // shows.
    m_table->updateVisibleRows();
}

void SiteListView::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    m_table->updateVisibleRows();
}

void SiteListView::showEvent(QShowEvent *event)
{
    QScrollArea::showEvent(event);
    m_table->updateVisibleRows();
    // A non-spontaneous show, when the page is put back in the window rather than the window being
    // restored, syncs the collaboration sheets that were skipped while hidden.
    if (!event->spontaneous())
        scheduleCollabSync();
}

void SiteListView::hideEvent(QHideEvent *event)
{
    // A spontaneous hide, such as minimising the window, keeps the sheets.
    QScrollArea::hideEvent(event);
    // The page left the window (another panel took its place): its sheets go with it.
    if (!event->spontaneous() && m_presenter)
        dismissPageSheets();
}
