// The project list page against a state object filled by hand: header and hint per state, sorting,
// rows kept by site name across refreshes, only the rows in view built at 2,000 sites, and the sheets
// the page owns (sharing, history, conflict, attention) presented one at a time.

#include "AppState.h"
#include "Button.h"
#include "DropHint.h"
#include "HistoryRow.h"
#include "ListTexts.h"
#include "LogsPopover.h"
#include "PageHeader.h"
#include "RelativeTimeTicker.h"
#include "Sheet.h"
#include "SheetPresenter.h"
#include "SiteListView.h"
#include "SiteRow.h"
#include "SitesTable.h"
#include "SortButton.h"
#include "TableHeader.h"
#include "TextLabel.h"
#include "VersionHistorySheet.h"
#include "tst_appstate_fixture.h"

#include <QMenu>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>
#include <QVBoxLayout>

using namespace AppStateFixture;

// Registers AppState::Status with the meta-type system so it can serve as a QTest data column and
// be read back with QFETCH in newProjectAndHintFollowTheStatus.
Q_DECLARE_METATYPE(AppState::Status)

namespace {

// Stands in for the sheets of the sharing and collaboration area: closing runs the close action those
// sheets have (clearing the state's target).
class StubSheet : public Sheet
{
public:
    // The callback may be empty, and then closing does nothing beyond what Sheet itself does. The
    // label only gives the sheet some content to lay out.
    StubSheet(std::function<void()> onClose) : Sheet(300), m_onClose(std::move(onClose))
    {
        contentLayout()->addWidget(new TextLabel(QStringLiteral("stub")));
    }

protected:
    void onClose() override
    {
        // An empty callback, as the share stub passes, is skipped so that calling an empty
        // std::function cannot throw bad_function_call.
        if (m_onClose)
            m_onClose();
    }

private:
    std::function<void()> m_onClose;
};

// Replaces the page's sheet factories so that tests can see which sheets the page asked for, and
// in what order. Each request is recorded as a "kind:site" entry in made.
class TestablePage : public SiteListView
{
public:
    using SiteListView::SiteListView;
    // An entry is appended on every factory call. A repeated entry shows that a sheet was built
    // twice, and no entry shows that none was built.
    QStringList made;

protected:
    QDialog *makeShareSheet(const QString &site) override
    {
        made.append(QStringLiteral("share:") + site);
        return new StubSheet({});
    }
    QDialog *makeConflictSheet(const QString &site) override
    {
        made.append(QStringLiteral("conflict:") + site);
        // Closing this stub clears the conflict target, so reject() on the presented sheet empties
        // the state's target just as the test expects.
        return new StubSheet([this] { state().setConflictTarget(std::nullopt); });
    }
    QDialog *makeAttentionSheet(const QString &site) override
    {
        made.append(QStringLiteral("attention:") + site);
        return new StubSheet([this] { state().setAttentionTarget(std::nullopt); });
    }

public:
    // showPage sets this right after construction. state() dereferences it without a check, so the
    // stub close actions work only once it is set.
    AppState *appState = nullptr;
    AppState &state() { return *appState; }
};

// Names are padded to four digits, so i = 7 gives "site-0007". Name order then matches index
// order, and "site-19" matches exactly the 100 names site-1900 to site-1999 out of 2,000.
QList<SiteInfo> sites(int count, const QString &prefix = QStringLiteral("site-"))
{
    QList<SiteInfo> list;
    for (int i = 0; i < count; ++i)
        list.append(site(prefix + QString::number(i).rightJustified(4, u'0')));
    return list;
}

} // namespace

class TestSiteList : public QObject
{
    Q_OBJECT

private:
    // The harness lives for the whole run and records folder requests; init clears them so each
    // test counts only its own.
    Harness m_harness;
    std::unique_ptr<FakePlatformHost> m_host;
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<QWidget> m_window;
    SheetPresenter *m_presenter = nullptr;
    TestablePage *m_page = nullptr;

    // Builds a fresh window, presenter and page. The page fills the window with zero margins, so
    // the size passed in is the page's size. Tests that need data at the first layout set it
    // before calling this.
    void showPage(QSize size = QSize(1000, 700))
    {
        m_window = std::make_unique<QWidget>();
        m_presenter = new SheetPresenter(m_window.get());
        auto *layout = new QVBoxLayout(m_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The page gets the state and presenter by reference. appState is set on the next line,
        // before any sheet can be made.
        m_page = new TestablePage(*m_state, *m_presenter, m_window.get());
        m_page->appState = m_state.get();
        layout->addWidget(m_page);
        m_window->resize(size);
        m_window->show();
        // Waits for exposure so that the geometry and visibility checks see a laid-out, shown
        // page.
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // Returns null when no row widget exists for the name, e.g. for a site outside the view,
    // filtered out or removed.
    SiteRow *row(const QString &name) const { return m_page->table()->rowFor(name); }

    // Walks the table's sites in list order and keeps rows that exist and are visible. Rows that
    // are built but hidden are therefore left out.
    QList<SiteRow *> rowsOnScreen() const
    {
        QList<SiteRow *> rows;
        for (const SiteInfo &s : m_page->table()->sites()) {
            if (SiteRow *r = row(s.name); r && r->isVisible())
                rows.append(r);
        }
        return rows;
    }

    // Sorts built rows by their drawn y position, not by list order, so the result is the order on
    // screen. Equal y values fall back to name through std::pair comparison.
    QStringList rowOrder() const
    {
        QList<std::pair<int, QString>> tops;
        for (const SiteInfo &s : m_page->table()->sites()) {
            if (SiteRow *r = row(s.name))
                tops.append({r->y(), r->site().name});
        }
        std::sort(tops.begin(), tops.end());
        QStringList names;
        for (const auto &t : tops)
            names.append(t.second);
        return names;
    }

private slots:
    // Runs before each test: resets the environment, starts a loopback host, points a new state at
    // it and marks the state connected.
    void init()
    {
        resetEnvironment();
        m_harness.folderRequests.clear();
        // The history and the activity popup ask the host: a stand-in on loopback.
        m_host = std::make_unique<FakePlatformHost>();
        QVERIFY(m_host->listen());
        // The host's token is exported before the AppState is built from the harness services.
        qputenv("OV_TOKEN", m_host->token().toUtf8());
        m_state = std::make_unique<AppState>(m_harness.services());
        m_state->setConfig(PlatformConfig(m_host->origin()));
        m_state->setStatus(AppState::Status::connected());
    }

    // The clock is cleared first because a test may install a lambda that refers to its own local
    // variable. The window, whose page holds references to the state, goes before the state, and
    // the state before the host.
    void cleanup()
    {
        RelativeTimeTicker::shared().setClock({});
        m_window.reset();
        m_state.reset();
        m_host.reset();
    }

    // Columns are the site count, the filter, the expected subtitle and the no-match line; an
    // empty line means the label is hidden. Among site-0000..site-0011, "1" matches site-0001,
    // site-0010 and site-0011, giving "3 of 12 projects".
    void subtitleAndNoMatchLine_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("noMatch");
        QTest::newRow("none") << 0 << QString() << "0 projects" << QString();
        QTest::newRow("one") << 1 << QString() << "1 project" << QString();
        QTest::newRow("three of twelve") << 12 << "1"
                                         << "3 of 12 projects" << QString();
        QTest::newRow("one of twelve") << 12 << "site-0011"
                                       << "1 of 12 projects" << QString();
        QTest::newRow("none of one") << 1 << "zz"
                                     << "0 of 1 project"
                                     << "No projects match “zz”";
        QTest::newRow("one of two") << 2 << "site-0001"
                                    << "1 of 2 projects" << QString();
        // A filter of only spaces matches every site but still switches the subtitle to the "of"
        // form.
        QTest::newRow("spaces list everything") << 3 << "  "
                                                << "3 of 3 projects" << QString();
        // The filter is echoed as typed, and the test also checks plain-text format so the tags
        // show as characters.
        QTest::newRow("markup stays text") << 2 << "<b>x</b>"
                                           << "0 of 2 projects"
                                           << "No projects match “<b>x</b>”";
        QTest::newRow("filter with nothing listed") << 0 << "a"
                                                    << "0 of 0 projects"
                                                    << "No projects match “a”";
    }

    // Sites and filter are set after showPage, so the page must follow state changes. The table
    // must be visible exactly when the filtered list is non-empty.
    void subtitleAndNoMatchLine()
    {
        QFETCH(int, count);
        QFETCH(QString, filter);
        QFETCH(QString, subtitle);
        QFETCH(QString, noMatch);
        showPage();
        m_state->setSites(sites(count));
        m_state->setFilter(filter);
        QCOMPARE(m_page->header()->subtitleLabel()->text(), subtitle);
        QCOMPARE(m_page->noMatchLabel()->isVisible(), !noMatch.isEmpty());
        if (!noMatch.isEmpty()) {
            QCOMPARE(m_page->noMatchLabel()->text(), noMatch);
            QCOMPARE(m_page->noMatchLabel()->textFormat(), Qt::PlainText);
        }
        QCOMPARE(m_page->table()->isVisible(), !m_state->filteredSites().isEmpty());
    }

    // enabled says whether the new-project button and drop hint respond; hint is the expected
    // text. Connected, connecting and the no-host status all leave them usable. Rows without a
    // configuration carry a fixed name in place of the host.
    void newProjectAndHintFollowTheStatus_data()
    {
        QTest::addColumn<bool>("configured");
        QTest::addColumn<AppState::Status>("status");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("hint");
        // Placeholder replaced in the test body with the configured host's label.
        const QString host = QStringLiteral("<host>"); // the configured host's label
        const QString open = ListTexts::dropHint();
        QTest::newRow("connected") << true << AppState::Status::connected() << true << open;
        QTest::newRow("connecting") << true << AppState::Status::connecting() << true << open;
        QTest::newRow("no host status") << true << AppState::Status::noHost() << true << open;
        QTest::newRow("unreachable") << true << AppState::Status::unreachable(3) << false
                                     << "Deploys are paused while " + host + " is unreachable";
        QTest::newRow("not a team member") << true << AppState::Status::notTeam(QStringLiteral("no")) << false
                                           << "Deploys are paused until you sign in to " + host;
        QTest::newRow("signed out") << true << AppState::Status::signedOut() << false
                                    << "Deploys are paused until you sign in to " + host;
        QTest::newRow("no configuration") << false << AppState::Status::connected() << false
                                          << QStringLiteral("Deploys are paused while orrinvale is unreachable");
        QTest::newRow("no configuration, signed out")
            << false << AppState::Status::signedOut() << false
            << QStringLiteral("Deploys are paused until you sign in to orrinvale");
    }

    void newProjectAndHintFollowTheStatus()
    {
        QFETCH(bool, configured);
        QFETCH(AppState::Status, status);
        QFETCH(bool, enabled);
        QFETCH(QString, hint);
        showPage();
        // Changed after the page is built: the page follows the state.
        if (!configured)
            m_state->setConfig(std::nullopt);
        m_state->setStatus(status);
        QCOMPARE(m_page->header()->newProjectButton()->isEnabled(), enabled);
        QCOMPARE(m_page->dropHint()->isEnabled(), enabled);
        // Only rows with a configuration are substituted; without one config() is empty and the
        // expected hint already holds the fixed name.
        if (configured)
            hint.replace(QStringLiteral("<host>"), m_state->config()->host());
        QCOMPARE(m_page->dropHint()->hintShown(), hint);
        QCOMPARE(m_page->dropHint()->toolTip(), QStringLiteral("Choose a folder to publish (Ctrl+D)"));
        QCOMPARE(m_page->header()->newProjectButton()->toolTip(),
                 QStringLiteral("Choose a folder to publish (Ctrl+D)"));
        // Two clicks should give two folder requests when enabled and none when disabled, so a
        // disabled control must not request a folder even when clicked from code.
        m_page->header()->newProjectButton()->click();
        m_page->dropHint()->click();
        QCOMPARE(m_harness.folderRequests.size(), enabled ? 2 : 0);
    }

    // Configuration and status are set before showPage, so the very first layout already holds the
    // huge hint.
    void longHostLeavesNewProjectInView()
    {
        // A host of 100,000 characters in the paused hint: the page keeps to its window, the hint is
        // cut to fit.
        m_state->setConfig(PlatformConfig(QString(100'000, u'h')));
        m_state->setStatus(AppState::Status::unreachable(3));
        showPage();
        const QRect page = m_page->viewport()->rect();
        Button *newProject = m_page->header()->newProjectButton();
        // Both rectangles are mapped into viewport coordinates and must lie wholly inside it. A
        // hint that grew to its full text would push past the viewport and fail here.
        QVERIFY(page.contains(QRect(newProject->mapTo(m_page->viewport(), QPoint()), newProject->size())));
        DropHint *hint = m_page->dropHint();
        QVERIFY(page.contains(QRect(hint->mapTo(m_page->viewport(), QPoint()), hint->size())));
    }

    // Most-recent order is active at start. Clicking the already active name button must not emit
    // sortOrderChanged again, so the count stays 1 until updated is clicked.
    void sortButtonsSetTheOrderOnce()
    {
        m_state->setSites(sites(3));
        showPage();
        SortButton *name = m_page->table()->header()->nameButton();
        SortButton *updated = m_page->table()->header()->updatedButton();
        QVERIFY(updated->isActive());
        QVERIFY(!name->isActive());
        QSignalSpy changed(m_state.get(), &AppState::sortOrderChanged);
        QTest::mouseClick(name, Qt::LeftButton);
        QCOMPARE(m_state->sortOrder(), AppState::SortOrder::name);
        QVERIFY(name->isActive());
        QVERIFY(!updated->isActive());
        QCOMPARE(changed.count(), 1);
        QTest::mouseClick(name, Qt::LeftButton);
        QCOMPARE(changed.count(), 1);
        QTest::mouseClick(updated, Qt::LeftButton);
        QCOMPARE(m_state->sortOrder(), AppState::SortOrder::mostRecent);
        QCOMPARE(changed.count(), 2);
    }

    // QPointer turns null if its widget is deleted, so comparing it with row() proves that the
    // same widget is reused, not merely one with equal content.
    void rowsAreKeptByNameAcrossRefreshes()
    {
        m_state->setSortOrder(AppState::SortOrder::name);
        QList<SiteInfo> list{site(QStringLiteral("a")), site(QStringLiteral("b")), site(QStringLiteral("c"))};
        m_state->setSites(list);
        showPage();
        QCOMPARE(rowOrder(), (QStringList{"a", "b", "c"}));
        QPointer<SiteRow> a = row(QStringLiteral("a"));
        QPointer<SiteRow> b = row(QStringLiteral("b"));
        QPointer<SiteRow> c = row(QStringLiteral("c"));
        // Hover and the open logs popup are per-row state that must survive the refresh below.
        b->setHovered(true);
        b->showLogs();
        QPointer<LogsPopover> popup = b->logsPopover();
        QVERIFY(popup && popup->isVisible());

        // New data and a new order: the same rows, moved, updated; hover and popup kept.
        list[1].deployedAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
        list[0].name = QStringLiteral("d");
        m_state->setSortOrder(AppState::SortOrder::mostRecent);
        m_state->setSites(list);
        QCOMPARE(rowOrder(), (QStringList{"b", "d", "c"}));
        QCOMPARE(row(QStringLiteral("b")), b.data());
        QCOMPARE(row(QStringLiteral("c")), c.data());
        QVERIFY(!row(QStringLiteral("a")));
        QVERIFY(b->isHovered());
        QCOMPARE(b->updatedText(), QStringLiteral("just now"));
        QVERIFY(popup && popup->isVisible());
        // b moved from second place to the top, so its reused row now sits at y 0.
        QCOMPARE(b->y(), 0);
        QVERIFY(b->site().deployedAt);

        // The same list again: nothing moves, nothing is made.
        const int made = m_page->table()->rowWidgetCount();
        const QRect where = c->geometry();
        emit m_state->sitesChanged();
        QCOMPARE(m_page->table()->rowWidgetCount(), made);
        QCOMPARE(c->geometry(), where);

        // The site with the open popup leaves the list: its popup goes with it.
        list.removeAt(1);
        m_state->setSites(list);
        QTRY_VERIFY(!popup);
        QVERIFY(!row(QStringLiteral("b")));
    }

    void onlyRowsInViewAreBuiltAtTwoThousandSites()
    {
        m_state->setSortOrder(AppState::SortOrder::name);
        m_state->setSites(sites(2000));
        showPage(QSize(1000, 700));
        // Integer division by rowPitch counts the whole rows that fit in 700 pixels. Two rows are
        // added for partial rows, plus overscan rows above and below.
        const int bound = 700 / SitesTable::rowPitch + 2 + 2 * SitesTable::overscan;
        QVERIFY2(m_page->table()->rowWidgetCount() <= bound,
                 qPrintable(QString::number(m_page->table()->rowWidgetCount())));
        QVERIFY(row(QStringLiteral("site-0000")));
        QVERIFY(!row(QStringLiteral("site-1999")));
        QCOMPARE(m_page->header()->subtitleLabel()->text(), QStringLiteral("2000 projects"));

        // At the bottom, the last site is built and the first dropped while the count stays under
        // the same bound, so widgets are recycled rather than piled up.
        m_page->verticalScrollBar()->setValue(m_page->verticalScrollBar()->maximum());
        QVERIFY(row(QStringLiteral("site-1999")));
        QVERIFY(!row(QStringLiteral("site-0000")));
        QVERIFY(m_page->table()->rowWidgetCount() <= bound);
        const QRect shown = row(QStringLiteral("site-1999"))->geometry();
        // Row tops are absolute in the table: index times rowPitch, so the last row sits at 1999 *
        // rowPitch.
        QCOMPARE(shown.top(), 1999 * SitesTable::rowPitch);

        // A keystroke narrows the list to a few rows, all built, at the top.
        m_state->setFilter(QStringLiteral("site-19"));
        QCOMPARE(m_page->table()->sites().size(), 100);
        m_state->setFilter(QStringLiteral("site-199"));
        QCOMPARE(m_page->table()->sites().size(), 10);
        QTRY_VERIFY(row(QStringLiteral("site-1990")));
        QCOMPARE(row(QStringLiteral("site-1990"))->y(), 0);
        QVERIFY(row(QStringLiteral("site-1999")));
    }

    // The ticker's clock reads now, which only the test moves; cleanup removes the clock because
    // the lambda refers to this local.
    void timesOnScreenMoveOnWithOneTicker()
    {
        // The clock stands still until the test moves it; the ticker's own timer does the rest.
        const QDateTime deployed(QDate(2025, 5, 14), QTime(10, 30), QTimeZone::utc());
        // 4.9 seconds after deploy every row still reads "just now", and the next change is due at
        // 5 seconds.
        QDateTime now = deployed.addMSecs(4'900);
        RelativeTimeTicker &ticker = RelativeTimeTicker::shared();
        ticker.setClock([&now] { return now; });
        QList<SiteInfo> list = sites(2000);
        for (SiteInfo &s : list)
            s.deployedAt = deployed.toString(Qt::ISODate);
        m_state->setSortOrder(AppState::SortOrder::name);
        m_state->setSites(list);
        showPage();
        // Collects the distinct texts of visible rows, so a one-element list means every row on
        // screen shows the same text.
        const auto texts = [this] {
            QSet<QString> shown;
            for (SiteRow *r : rowsOnScreen())
                shown.insert(r->updatedText());
            return QStringList(shown.cbegin(), shown.cend());
        };

        // One watch for each row on screen.
        const int onScreen = int(rowsOnScreen().size());
        QVERIFY(onScreen > 0);
        // Exactly the visible rows are watched; sites outside the view and hidden rows add no
        // watch.
        QCOMPARE(ticker.watchedCount(), onScreen);
        QCOMPARE(texts(), QStringList{"just now"});

        // The one timer renews every row on screen at once, with no change of the sites.
        QCOMPARE(ticker.nextDue(), deployed.addSecs(5));
        // Moving the clock fires nothing by itself. QTRY waits up to 20 seconds for the ticker's
        // own timer, and under a minute the next due time is one second on: 5 s, then 6 s.
        now = deployed.addSecs(5);
        QTRY_COMPARE_WITH_TIMEOUT(texts(), QStringList{"5s ago"}, 20000);
        QCOMPARE(ticker.nextDue(), deployed.addSecs(6));
        now = deployed.addSecs(125);
        QTRY_COMPARE_WITH_TIMEOUT(texts(), QStringList{"2m ago"}, 20000);
        // The site list is unchanged, so the new texts came from the ticker alone, not from a
        // refresh of the data.
        QCOMPARE(m_page->table()->sites(), list);
        // Nothing under a minute old: the timer waits for the next minute, not the next second.
        QCOMPARE(ticker.nextDue(), deployed.addSecs(180));
        QCOMPARE(ticker.timerInterval(), 55000);

        // Scrolled: the rows that left the screen are no longer watched, those that came read the time.
        m_page->verticalScrollBar()->setValue(m_page->verticalScrollBar()->maximum());
        QVERIFY(row(QStringLiteral("site-1999")));
        QCOMPARE(ticker.watchedCount(), int(rowsOnScreen().size()));
        QCOMPARE(texts(), QStringList{"2m ago"});

        // A keystroke leaves rows waiting for reuse: they are not watched.
        m_state->setFilter(QStringLiteral("site-199"));
        QTRY_COMPARE(rowsOnScreen().size(), 10);
        QVERIFY(m_page->table()->rowWidgetCount() > 10);
        QCOMPARE(ticker.watchedCount(), 10);

        // The page hidden, nothing is watched and no timer runs.
        m_window->hide();
        QCOMPARE(ticker.watchedCount(), 0);
        QCOMPARE(ticker.timerInterval(), -1);
    }

    // The site is given a previous version before its row is built. Triggering the row's menu
    // actions must reach the page as signals, and the delete signal carries the whole SiteInfo.
    void rowRequestsReachThePage()
    {
        SiteInfo info = site(QStringLiteral("a"));
        info.hasPrevious = true;
        m_state->setSites({info});
        showPage();
        QSignalSpy rollback(m_page, &SiteListView::rollbackRequested);
        QSignalSpy remove(m_page, &SiteListView::deleteRequested);
        // The menu is owned here and deleted at the end of the test.
        std::unique_ptr<QMenu> menu(row(QStringLiteral("a"))->buildMenu());
        for (QAction *action : menu->actions()) {
            if (action->text() == ListTexts::rollBackMenu() || action->text() == ListTexts::deleteProject())
                action->trigger();
        }
        QCOMPARE(rollback.count(), 1);
        QCOMPARE(remove.count(), 1);
        QCOMPARE(remove.at(0).at(0).value<SiteInfo>(), info);
    }

    // Hovering first lets the share hover button be found and clicked. The target and the
    // presenter's key then follow each share request.
    void shareSheetFollowsItsTarget()
    {
        m_state->setSites({site(QStringLiteral("a")), site(QStringLiteral("b"))});
        showPage();
        row(QStringLiteral("a"))->setHovered(true);
        row(QStringLiteral("a"))->hoverButton(ListTexts::share())->click();
        QCOMPARE(m_page->shareTarget()->name, QStringLiteral("a"));
        QCOMPARE(m_presenter->currentKey(), SiteListView::shareKey());
        // Another site replaces the sheet.
        m_page->openShareSheet(site(QStringLiteral("b")));
        QCOMPARE(m_page->made, (QStringList{"share:a", "share:b"}));
        QTRY_COMPARE(m_presenter->currentKey(), SiteListView::shareKey());
        QCOMPARE(m_page->shareTarget()->name, QStringLiteral("b"));
        // The share stub has no close action, so emptying shareTarget on reject comes from the
        // page itself.
        m_presenter->current()->reject();
        QVERIFY(!m_page->shareTarget());
    }

    // A target naming an unlisted site presents nothing and stays set. The 50 ms wait gives any
    // queued presentation a chance to appear before checking that none did.
    void conflictSheetWhileTheSiteIsListed()
    {
        m_state->setSites({site(QStringLiteral("a"))});
        showPage();
        m_state->setConflictTarget(QStringLiteral("zz"));
        QTest::qWait(50);
        QVERIFY(!m_presenter->current());
        QCOMPARE(m_state->conflictTarget(), QStringLiteral("zz")); // kept until its site appears

        m_state->setConflictTarget(QStringLiteral("a"));
        QTRY_COMPARE(m_presenter->currentKey(), SiteListView::conflictKey());
        QCOMPARE(m_page->made, QStringList{"conflict:a"});
        // Closing the sheet clears the target.
        m_presenter->current()->reject();
        QCOMPARE(m_state->conflictTarget(), std::nullopt);
        QTRY_VERIFY(!m_presenter->current());

        // The site goes away while its sheet is up: the sheet closes and the target is cleared.
        m_state->setConflictTarget(QStringLiteral("a"));
        QTRY_COMPARE(m_presenter->currentKey(), SiteListView::conflictKey());
        // Emptying the site list while the sheet is up must both close it and clear the target.
        m_state->setSites({});
        QTRY_VERIFY(!m_presenter->current());
        QCOMPARE(m_state->conflictTarget(), std::nullopt);
    }

    // A target set while the site is up to date shows nothing. When the state turns to needing
    // attention, the sheet appears without the target being set again, and clearing the target
    // from outside closes it.
    void attentionSheetOnlyForANeedsAttentionState()
    {
        m_state->setSites({site(QStringLiteral("a"))});
        m_state->setCollabStates({{QStringLiteral("a"), CollabState::upToDate()}});
        showPage();
        m_state->setAttentionTarget(QStringLiteral("a"));
        QTest::qWait(50);
        QVERIFY(!m_presenter->current());
        m_state->setCollabStates({{QStringLiteral("a"), CollabState::needsAttention(QStringLiteral("not on main"))}});
        QTRY_COMPARE(m_presenter->currentKey(), SiteListView::attentionKey());
        // Something else clears the target: the sheet goes.
        m_state->setAttentionTarget(std::nullopt);
        QTRY_VERIFY(!m_presenter->current());
        // Exactly one attention sheet was built across the whole sequence.
        QCOMPARE(m_page->made, QStringList{"attention:a"});
    }

    // Two entries for a are stored before the page is shown, so the history sheet built from the
    // menu lists two rows.
    void historyThenRollbackOneSheetAtATime()
    {
        SiteInfo info = site(QStringLiteral("a"));
        info.hasPrevious = true;
        m_state->setSites({info});
        LogEntry newest{.ts = QStringLiteral("2024-05-02T10:00:00Z"),
                        .kind = LogEntry::Kind::deploy,
                        .user = QStringLiteral("jane@x"),
                        .detail = QStringLiteral("deployed")};
        // The second entry is a copy that differs only in its timestamp.
        LogEntry older = newest;
        older.ts = QStringLiteral("2024-05-01T10:00:00Z");
        m_state->setDeployHistoryEntry(QStringLiteral("a"), {newest, older});
        showPage();
        std::unique_ptr<QMenu> menu(row(QStringLiteral("a"))->buildMenu());
        for (QAction *action : menu->actions()) {
            if (action->text() == ListTexts::versionHistory())
                action->trigger();
        }
        QCOMPARE(m_page->historyTarget()->name, QStringLiteral("a"));
        QTRY_COMPARE(m_presenter->currentKey(), SiteListView::historyKey());
        QPointer<VersionHistorySheet> history = qobject_cast<VersionHistorySheet *>(m_presenter->current());
        QVERIFY(history);
        QCOMPARE(history->rows().size(), 2);

        // The main window's part: present the confirmation when asked.
        bool historyGoneFirst = false;
        connect(m_page, &SiteListView::rollbackRequested, this, [&](const SiteInfo &site) {
            historyGoneFirst = !history || !history->isVisible();
            m_presenter->present(QStringLiteral("rollback"), new StubSheet({}));
            QCOMPARE(site, info);
        });
        // The page must close the history sheet and clear historyTarget before emitting
        // rollbackRequested, so the rollback sheet does not stack on top of history.
        QTest::mouseClick(history->rows().at(1)->rollBackButton(), Qt::LeftButton);
        QVERIFY(historyGoneFirst);
        QVERIFY(!m_page->historyTarget());
        QTRY_COMPARE(m_presenter->currentKey(), QStringLiteral("rollback"));
    }
};

// QTEST_MAIN supplies main with an application object suited to the widgets used. The moc include
// is needed because the Q_OBJECT class is defined in this file.
QTEST_MAIN(TestSiteList)
#include "tst_sitelist.moc"
