// Pictures of the site list: the page with 0, 1, 12 and 2,000 sites, busy rows, every chip, a hovered
// row, the menu, the version history, the activity popup and the two confirmations.

#include "AppState.h"
#include "DeleteConfirmSheet.h"
#include "DeployFlow.h"
#include "Gallery.h"
#include "LogsPopover.h"
#include "PlatformConfig.h"
#include "RollbackConfirmSheet.h"
#include "SheetPresenter.h"
#include "SiteListView.h"
#include "SiteRow.h"
#include "SitesTable.h"
#include "VersionHistorySheet.h"

#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTcpServer>
#include <QTimer>
#include <QVBoxLayout>

namespace {

SiteInfo makeSite(const QString &name, std::optional<qint64> agoSeconds = std::nullopt,
                  std::optional<QString> by = std::nullopt)
{
    SiteInfo site;
    site.name = name;
    site.url = QStringLiteral("https://%1.sites.example.com/").arg(name);
    if (agoSeconds)
        site.deployedAt = galleryAgo(*agoSeconds);
    site.deployedBy = std::move(by);
    site.hasPrevious = true;
    return site;
}

void connectState(AppState &state)
{
    // Most list pictures call this first. listUnreachable deliberately leaves no config set.
    state.setConfig(PlatformConfig(QStringLiteral("platform.example.com")));
    state.setStatus(AppState::Status::connected());
}

// The page in a window of its own, with the window's sheet presenter.
struct Page
{
    QWidget *window;
    SiteListView *list;
};

// The window parents both the presenter and the list, so deleting the window frees all three. The
// list is returned as well so that steps run after show can reach it.
Page page(AppState &state)
{
    auto *window = new QWidget;
    window->setAutoFillBackground(true);
    auto *presenter = new SheetPresenter(window);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *list = new SiteListView(state, *presenter, window);
    layout->addWidget(list);
    return {window, list};
}

// Runs once the window is shown and laid out (rows exist only then).
void afterShow(QWidget *window, std::function<void()> step)
{
    // The zero-delay timer queues the step behind events already posted for showing and layout.
    // Using the window as context drops the step if the window is deleted before it fires.
    QTimer::singleShot(0, window, std::move(step));
}

// Access settings are assigned by index below, so they depend on the order of these appends.
// Reordering would move the access modes, and the long URL, onto other sites. Callers use the
// state and ignore the returned list.
QList<SiteInfo> twelveSites(AppState &state)
{
    QList<SiteInfo> sites;
    sites << makeSite(QStringLiteral("aurora-docs"), 40, QStringLiteral("jane.doe@team.example"));
    // 3 * 3600 + 60 = 10,860 seconds, three hours and one minute before galleryNow().
    SiteInfo rolled = makeSite(QStringLiteral("billing-portal"), 3 * 3600 + 60, QStringLiteral("sam.lee@team.example"));
    rolled.lastAction = SiteInfo::LastAction::rollback;
    sites << rolled;
    sites << makeSite(QStringLiteral("campaign-spring"), 26 * 3600);
    sites << makeSite(QStringLiteral("design-system"), 5 * 86400, QStringLiteral("kim@team.example"));
    sites << makeSite(QStringLiteral("events-2024"), 9 * 60);
    sites << makeSite(QStringLiteral("field-notes"), 2 * 3600);
    sites << makeSite(QStringLiteral("growth-dashboard"), 20 * 86400, QStringLiteral("ops"));
    sites << makeSite(QStringLiteral("hiring"), 7 * 3600);
    sites << makeSite(QStringLiteral("internal-wiki-with-a-rather-long-name-that-needs-cutting"), 50 * 86400);
    sites << makeSite(QStringLiteral("journal"));
    sites << makeSite(QStringLiteral("kiosk"), 3600);
    sites << makeSite(QStringLiteral("launch-plan"), 15 * 60);
    // Index 1 is billing-portal, restricted with no e-mails. Index 3 is design-system, restricted
    // with five. Index 4 is events-2024, public with one e-mail.
    sites[1].access = SiteAccess{.mode = SiteAccessMode::restricted};
    sites[2].access = SiteAccess{.mode = SiteAccessMode::public_};
    sites[3].access = SiteAccess{.mode = SiteAccessMode::restricted,
                                 .emails = {QStringLiteral("ann@team.example"), QStringLiteral("bo@team.example"),
                                            QStringLiteral("cy@team.example"), QStringLiteral("dee@team.example"),
                                            QStringLiteral("ed@team.example")}};
    sites[4].access = SiteAccess{.mode = SiteAccessMode::public_, .emails = {QStringLiteral("zoe@team.example")}};
    // Index 8 is the long-named wiki, which also gets an upper-case scheme and a long path.
    sites[8].url = QStringLiteral("HTTPS://internal-wiki.sites.example.com/a/very/long/path/that/is/elided/");
    state.setSites(sites);
    // Marks four different rows as busy: a delete, a rollback, collaboration work, and (below) a
    // deploy of kiosk.
    state.insertDeleteInFlight(QStringLiteral("events-2024"));
    state.insertRollbackInFlight(QStringLiteral("field-notes"));
    state.insertCollabBusy(QStringLiteral("hiring"));
    auto flow = QSharedPointer<DeployFlow>::create(QStringLiteral("/tmp/kiosk"), QStringLiteral("kiosk"));
    flow->setPhase(DeployFlow::Phase::deploying());
    state.setDeployFlow(flow);
    // Five collaboration states, each given to a different site. The other seven sites get no
    // entry.
    state.setCollabStates({
        {QStringLiteral("campaign-spring"), CollabState::conflict({QStringLiteral("index.html")})},
        {QStringLiteral("design-system"), CollabState::needsAttention(QStringLiteral("not on main"))},
        {QStringLiteral("growth-dashboard"), CollabState::updatesAvailable()},
        {QStringLiteral("launch-plan"), CollabState::resolved()},
        {QStringLiteral("aurora-docs"), CollabState::upToDate()},
    });
    return sites;
}

// The twelve sites, one of them with a version a keep settled and could not publish.
QWidget *listKeepUnpublished(GalleryContext &context)
{
    connectState(context.state);
    twelveSites(context.state);
    // The map sets aurora-docs to true. It is the only site given an entry.
    context.state.setUnpublishedKeeps({{QStringLiteral("aurora-docs"), true}});
    return page(context.state).window;
}

QWidget *listEmpty(GalleryContext &context)
{
    connectState(context.state);
    return page(context.state).window;
}

QWidget *listOne(GalleryContext &context)
{
    connectState(context.state);
    context.state.setSites({makeSite(QStringLiteral("portfolio"), 2 * 3600, QStringLiteral("jane.doe@team.example"))});
    return page(context.state).window;
}

QWidget *listTwelve(GalleryContext &context)
{
    connectState(context.state);
    twelveSites(context.state);
    return page(context.state).window;
}

QWidget *listHover(GalleryContext &context, const QString &name)
{
    connectState(context.state);
    twelveSites(context.state);
    // The rows are sorted by name before the page is built. rowFor then finds the row by name, and
    // if it returns null, nothing is hovered.
    context.state.setSortOrder(AppState::SortOrder::name);
    const Page p = page(context.state);
    afterShow(p.window, [list = p.list, name] {
        if (SiteRow *row = list->table()->rowFor(name))
            row->setHovered(true);
    });
    return p.window;
}

QWidget *listMany(GalleryContext &context)
{
    connectState(context.state);
    QList<SiteInfo> sites;
    // Names are zero-padded to four digits (7 gives "site-0007"), and ages grow by 3,700 seconds
    // each. The last site, i = 1999, is 7,396,300 seconds old, about 85.6 days.
    for (int i = 0; i < 2000; ++i)
        sites << makeSite(QStringLiteral("site-%1").arg(i, 4, 10, QLatin1Char('0')), qint64(i) * 3700);
    context.state.setSites(sites);
    const Page p = page(context.state);
    // Scrolls to half the scroll bar's range once the rows exist.
    afterShow(p.window,
              [list = p.list] { list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2); });
    return p.window;
}

QWidget *listNoMatch(GalleryContext &context)
{
    connectState(context.state);
    twelveSites(context.state);
    // No twelve-site name contains "zz", and the filter text includes tag characters.
    context.state.setFilter(QStringLiteral("<b>zz</b>"));
    return page(context.state).window;
}

QWidget *listFiltered(GalleryContext &context)
{
    connectState(context.state);
    twelveSites(context.state);
    // Some of the twelve names contain "in", for example billing-portal and hiring, while others
    // such as kiosk do not.
    context.state.setFilter(QStringLiteral("in"));
    return page(context.state).window;
}

QWidget *listSignedOut(GalleryContext &context)
{
    connectState(context.state);
    // The config from connectState stays set, and only the status is switched to signed out.
    context.state.setStatus(AppState::Status::signedOut());
    context.state.setSites({makeSite(QStringLiteral("portfolio"), 2 * 3600)});
    return page(context.state).window;
}

QWidget *listUnreachable(GalleryContext &context)
{
    // Nothing sets a config here, unlike the other list pages.
    context.state.setStatus(AppState::Status::unreachable(5));
    context.state.setSites({makeSite(QStringLiteral("portfolio"), 2 * 3600)});
    return page(context.state).window;
}

QWidget *rowMenu(GalleryContext &context)
{
    connectState(context.state);
    SiteInfo site = makeSite(QStringLiteral("portfolio"), 3600);
    // With hasPrevious cleared, the menu is built for a site marked as having no previous version.
    site.hasPrevious = false;
    auto *row = new SiteRow(context.state, site);
    // The delete is marked in flight after the row is constructed but before buildMenu, so the
    // menu is built while that state holds.
    context.state.insertDeleteInFlight(site.name);
    QMenu *menu = row->buildMenu();
    // Clearing the parent while keeping the menu's own flags makes it a top-level window the
    // gallery can draw. The row has no parent and is not returned, so it is deleted when the menu
    // is destroyed.
    menu->setParent(nullptr, menu->windowFlags());
    QObject::connect(menu, &QObject::destroyed, row, &QObject::deleteLater);
    return menu;
}

QList<LogEntry> historyEntries(int count)
{
    QList<LogEntry> entries;
    for (int i = 0; i < count; ++i) {
        LogEntry entry;
        // Entry 5 gets a timestamp that is not a date. Each other entry is i * 5 hours plus 2
        // minutes old; for example, i = 3 gives 54,120 seconds. Users alternate between the two
        // addresses, and only entry 1 has the rollback detail.
        entry.ts = i == 5 ? QStringLiteral("sometime") : galleryAgo(qint64(i) * 5 * 3600 + 120);
        entry.kind = LogEntry::Kind::deploy;
        entry.user = i % 2 ? QStringLiteral("sam.lee@team.example") : QStringLiteral("jane.doe@team.example");
        entry.detail = i == 1 ? QStringLiteral("Rolled back to v7") : QStringLiteral("deployed 12 files");
        entries << entry;
    }
    return entries;
}

QWidget *history(GalleryContext &context, std::optional<int> entries, bool rollingBack)
{
    const SiteInfo site = makeSite(QStringLiteral("portfolio"), 3600);
    // With no count, no history is set for the site. This is what the "history-loading" picture
    // passes, while a count of 0 sets an empty list.
    if (entries)
        context.state.setDeployHistoryEntry(site.name, historyEntries(*entries));
    if (rollingBack)
        context.state.insertRollbackInFlight(site.name);
    return new VersionHistorySheet(context.state, site);
}

// Authors whose names are far wider than a row: the newest beside "Current", the next beside
// "Roll back", then a plain user name with no e-mail form.
QWidget *historyLongNames(GalleryContext &context)
{
    const SiteInfo site = makeSite(QStringLiteral("portfolio"), 3600);
    QList<LogEntry> entries = historyEntries(4);
    entries[0].user = QStringLiteral("maximiliana.alexandra.montgomery-fitzwilliam.de.la.vallee-poussin@team.example");
    entries[1].user = QStringLiteral("bartholomew.christophersen-oyelaran.wilhelmina@team.example");
    // 120 'w' characters with no @ sign.
    entries[2].user = QString(120, u'w');
    context.state.setDeployHistoryEntry(site.name, entries);
    return new VersionHistorySheet(context.state, site);
}

QWidget *logs(GalleryContext &context, int kind)
{
    auto *popup = new LogsPopover(context.state, makeSite(QStringLiteral("portfolio")));
    // The popup is made a frameless top-level window so it can be drawn on its own.
    popup->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    // Kind selects the picture: 0 loading, 1 empty, 2 entries, 3 host error, 4 not connected,
    // matching the registrations below.
    if (kind == 1) {
        popup->setEntries({});
    } else if (kind == 2) {
        QList<LogEntry> entries;
        const QStringList details{QStringLiteral("GET /api/kv/visits"), QStringLiteral("connected from 10.0.0.4"),
                                  QStringLiteral("deployed 12 files (48 KB)"),
                                  QStringLiteral("POST /api/docs/notes with a body that is far too long to fit")};
        for (int i = 0; i < 14; ++i) {
            LogEntry entry;
            // Entry 3 has an unreadable timestamp. The kind cycles through the first three
            // LogEntry::Kind values, every fourth entry comes from "system", and the four details
            // repeat. For example, i = 13 gives kind 1 and detail 1.
            entry.ts = i == 3 ? QStringLiteral("not-a-time") : galleryAgo(qint64(i) * 700);
            entry.kind = LogEntry::Kind(i % 3);
            entry.user = i % 4 == 0 ? QStringLiteral("system") : QStringLiteral("jane.doe@team.example");
            entry.detail = details.at(i % details.size());
            entries << entry;
        }
        popup->setEntries(entries);
    } else if (kind == 3) {
        popup->setError(QStringLiteral("The platform host did not answer."));
    } else if (kind == 4) {
        popup->setError(QStringLiteral("not connected"));
    }
    if (kind == 0) {
        // Still loading: a loopback listener that takes the request and never answers.
        auto *silent = new QTcpServer(popup);
        silent->listen(QHostAddress::LocalHost);
        context.state.setConfig(PlatformConfig(QStringLiteral("http://127.0.0.1:%1").arg(silent->serverPort())));
    }
    return popup;
}

QWidget *rollbackSheet(GalleryContext &context, bool withAuthor)
{
    SiteInfo site = makeSite(QStringLiteral("billing-portal"), 3 * 3600 + 60);
    // Without an author, the site keeps makeSite's defaults: no deployedBy and no rollback as its
    // last action.
    if (withAuthor) {
        site.deployedBy = QStringLiteral("jane.doe@team.example");
        site.lastAction = SiteInfo::LastAction::rollback;
    }
    return new RollbackConfirmSheet(context.state, site);
}

QWidget *deleteSheet(GalleryContext &context, const QString &typed)
{
    auto *sheet = new DeleteConfirmSheet(context.state, makeSite(QStringLiteral("billing-portal")));
    // The typed name has leading spaces and a trailing tab around the site's name, unlike the
    // empty field of the "confirm-delete" picture.
    sheet->nameField()->setText(typed);
    return sheet;
}

// Most list pages use 1000×700. The twelve-site pages use 900 in height, and the narrow variant
// uses 760 in width.
const QSize pageSize(1000, 700);

// Most dialogs, sheets, the row menu and the popups pass an empty size, so they are drawn at their
// own size.
const GalleryRegistration registration({
    {QStringLiteral("list-0-sites"), listEmpty, pageSize},
    {QStringLiteral("list-1-site"), listOne, pageSize},
    {QStringLiteral("list-12-sites"), listTwelve, QSize(1000, 900)},
    {QStringLiteral("list-12-sites-narrow"), listTwelve, QSize(760, 900)},
    {QStringLiteral("list-keep-unpublished"), listKeepUnpublished, QSize(1000, 900)},
    {QStringLiteral("list-2000-sites"), listMany, pageSize},
    {QStringLiteral("list-hover"), [](GalleryContext &c) { return listHover(c, QStringLiteral("aurora-docs")); },
     pageSize},
    {QStringLiteral("list-hover-conflict"),
     [](GalleryContext &c) { return listHover(c, QStringLiteral("campaign-spring")); }, pageSize},
    {QStringLiteral("list-hover-busy-last"),
     [](GalleryContext &c) { return listHover(c, QStringLiteral("launch-plan")); }, QSize(1000, 900)},
    {QStringLiteral("list-no-match"), listNoMatch, pageSize},
    {QStringLiteral("list-filtered"), listFiltered, pageSize},
    {QStringLiteral("list-signed-out"), listSignedOut, pageSize},
    {QStringLiteral("list-unreachable-no-host"), listUnreachable, pageSize},
    {QStringLiteral("row-menu"), rowMenu, {}},
    {QStringLiteral("history-loading"), [](GalleryContext &c) { return history(c, std::nullopt, false); }, {}},
    {QStringLiteral("history-empty"), [](GalleryContext &c) { return history(c, 0, false); }, {}},
    {QStringLiteral("history-12"), [](GalleryContext &c) { return history(c, 12, false); }, {}},
    {QStringLiteral("history-rolling-back"), [](GalleryContext &c) { return history(c, 3, true); }, {}},
    {QStringLiteral("history-long-names"), historyLongNames, {}},
    {QStringLiteral("logs-loading"), [](GalleryContext &c) { return logs(c, 0); }, {}},
    {QStringLiteral("logs-empty"), [](GalleryContext &c) { return logs(c, 1); }, {}},
    {QStringLiteral("logs-entries"), [](GalleryContext &c) { return logs(c, 2); }, {}},
    {QStringLiteral("logs-error"), [](GalleryContext &c) { return logs(c, 3); }, {}},
    {QStringLiteral("logs-not-connected"), [](GalleryContext &c) { return logs(c, 4); }, {}},
    {QStringLiteral("confirm-rollback"), [](GalleryContext &c) { return rollbackSheet(c, true); }, {}},
    {QStringLiteral("confirm-rollback-current"), [](GalleryContext &c) { return rollbackSheet(c, false); }, {}},
    {QStringLiteral("confirm-delete"), [](GalleryContext &c) { return deleteSheet(c, QString()); }, {}},
    {QStringLiteral("confirm-delete-typed"),
     [](GalleryContext &c) { return deleteSheet(c, QStringLiteral("  billing-portal\t")); },
     {}},
});

} // namespace
