// One row of the site table against a state object filled by hand: the busy text and its order, the
// updated cell, the sharing cell, the address, the hover buttons and both menus.

#include "AppState.h"
#include "AvatarStack.h"
#include "CollabChip.h"
#include "CollabEngine.h"
#include "DeployFlow.h"
#include "FolderHold.h"
#include "ListTexts.h"
#include "LogsPopover.h"
#include "OV.h"
#include "PlatformClient.h"
#include "RelativeTimeTicker.h"
#include "SiteRow.h"
#include "tst_appstate_fixture.h"

#include <QAbstractButton>
#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace AppStateFixture;

namespace {

// Builds an ISO 8601 UTC timestamp that many seconds before the real clock's now. Cases that use
// it either pad past a unit boundary, as 3 * 3600 + 30 does, or sit on whole minutes, so a slow
// run still reads the same text.
QString isoAgo(qint64 seconds)
{
    return QDateTime::currentDateTimeUtc().addSecs(-seconds).toString(Qt::ISODate);
}

// Flattens a menu into its item texts, with an em dash for each separator. A whole menu layout,
// separators included, then compares as one list.
QStringList actionTexts(QMenu *menu)
{
    QStringList texts;
    for (QAction *action : menu->actions())
        texts.append(action->isSeparator() ? QStringLiteral("—") : action->text());
    return texts;
}

// Returns the first action whose text matches exactly, or null. Tests that trigger the result
// assume the item exists, and a null result is how they check that an item is absent.
QAction *action(QMenu *menu, const QString &text)
{
    for (QAction *a : menu->actions()) {
        if (a->text() == text)
            return a;
    }
    return nullptr;
}

// Bit flags let one int column combine several kinds of work. Each is a power of two, so they OR
// without overlap; for example deleting | deployingIt is 9, and all four together are 15.
enum Busy { deleting = 1, rollingBack = 2, collabBusy = 4, deployingIt = 8 };

} // namespace

class TestSiteRow : public QObject
{
    Q_OBJECT

private:
    // Supplies the services AppState is built from and records in opened every URL handed to it
    // for opening.
    Harness m_harness;
    // Rebuilt by init before every test, so no in-flight set, collab state or config carries over
    // from one test to the next.
    std::unique_ptr<AppState> m_state;

    // Called after the row exists, so the tests also check that the row follows state changes and
    // not only what it saw when it was built. The deploying flag installs a DeployFlow in its
    // deploying phase with no destination set.
    void markBusy(int busy, const QString &name)
    {
        if (busy & deleting)
            m_state->insertDeleteInFlight(name);
        if (busy & rollingBack)
            m_state->insertRollbackInFlight(name);
        if (busy & collabBusy)
            m_state->insertCollabBusy(name);
        if (busy & deployingIt) {
            auto flow = QSharedPointer<DeployFlow>::create(QStringLiteral("/tmp"), name);
            flow->setPhase(DeployFlow::Phase::deploying());
            m_state->setDeployFlow(flow);
        }
    }

private slots:
    // Each test starts from a reset environment, an empty list of opened URLs and a fresh AppState
    // over the harness services.
    void init()
    {
        resetEnvironment();
        m_harness.opened.clear();
        m_state = std::make_unique<AppState>(m_harness.services());
    }

    // Drops the state, then gives the shared ticker an empty clock. Some tests install a clock
    // lambda that captures a local variable, which no longer exists once the test returns.
    void cleanup()
    {
        m_state.reset();
        RelativeTimeTicker::shared().setClock({});
    }

    // The rows check a priority between busy sources. Deleting wins over deploying, syncing over
    // deploying and rolling back over syncing, and all four set (15) gives the deleting text.
    // Nothing busy gives an empty string.
    void busyTextFollowsItsOrder_data()
    {
        QTest::addColumn<int>("busy");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nothing") << 0 << QString();
        QTest::newRow("deploying") << int(deployingIt) << ListTexts::deploying();
        QTest::newRow("deleting while deploying") << (deleting | deployingIt) << ListTexts::deleting();
        QTest::newRow("syncing while deploying") << (collabBusy | deployingIt) << ListTexts::syncing();
        QTest::newRow("rolling back while syncing") << (rollingBack | collabBusy) << ListTexts::rollingBack();
        QTest::newRow("all at once") << (deleting | rollingBack | collabBusy | deployingIt) << ListTexts::deleting();
    }

    // A conflict state is set first, so the idle row shows a chip. Busy is marked after
    // construction, then every source is cleared, to show the row goes back to its chip without
    // being rebuilt.
    void busyTextFollowsItsOrder()
    {
        QFETCH(int, busy);
        QFETCH(QString, expected);
        m_state->setCollabStates({{QStringLiteral("a"), CollabState::conflict({QStringLiteral("x")})}});
        SiteRow row(*m_state, site(QStringLiteral("a"), isoAgo(60)));
        markBusy(busy, QStringLiteral("a"));
        QCOMPARE(SiteRow::busyText(*m_state, QStringLiteral("a")), expected);
        if (expected.isEmpty()) {
            QCOMPARE(row.updatedCell(), SiteRow::UpdatedCell::chip);
        } else {
            // Busy hides the chip, and the text follows the state as it changes.
            QCOMPARE(row.updatedCell(), SiteRow::UpdatedCell::busy);
            QCOMPARE(row.updatedText(), expected);
        }
        // Each busy source is cleared on its own; the deploy flow is cleared by passing a null
        // pointer.
        m_state->setDeletesInFlight({});
        m_state->setRollbacksInFlight({});
        m_state->setCollabBusy({});
        m_state->setDeployFlow({});
        QCOMPARE(row.updatedCell(), SiteRow::UpdatedCell::chip);
    }

    // A deploy carries the host it began for: another host's site of the same name is not busy.
    void aDeployShowsOnlyUnderItsHost()
    {
        // Two configs that differ only in host, so the flow's destination is the one thing that
        // tells them apart.
        const PlatformConfig a(QStringLiteral("http://127.0.0.2:4100"));
        const PlatformConfig b(QStringLiteral("http://127.0.0.3:4100"));
        m_state->setConfig(a);
        SiteRow row(*m_state, site(QStringLiteral("portfolio"), isoAgo(60)));
        auto flow = QSharedPointer<DeployFlow>::create(QStringLiteral("/tmp/portfolio"), QStringLiteral("portfolio"));
        flow->setDestination(a);
        flow->setPhase(DeployFlow::Phase::deploying());
        // The flow is bound to host a. Switching the state to b leaves the flow in place, yet the
        // row shows the plain time and busyText is empty; switching back brings the deploying text
        // back.
        m_state->setDeployFlow(flow);
        QCOMPARE(row.updatedText(), ListTexts::deploying());
        m_state->setConfig(b);
        QCOMPARE(row.updatedCell(), SiteRow::UpdatedCell::time);
        QCOMPARE(SiteRow::busyText(*m_state, QStringLiteral("portfolio")), QString());
        m_state->setConfig(a);
        QCOMPARE(row.updatedText(), ListTexts::deploying());
    }

    // While an operation holds the site's folder (also once its sheet is closed), the row says so and
    // offers no other operation on it; once it lets go, the row is as before.
    void aHeldFolderShowsItsOperation()
    {
        QTemporaryDir folder;
        // Links the temporary folder to site blog. Taking a FolderHold on that path is then seen
        // as work on blog's folder.
        QVERIFY(PlatformClient::saveFolder(QStringLiteral("blog"), folder.path()).has_value());
        m_state->setConfig(PlatformConfig(QStringLiteral("h.example")));
        // An updates-available state gives the row an update button and menu item for the hold to
        // take away and give back.
        m_state->setCollabStates({{QStringLiteral("blog"), CollabState::updatesAvailable()}});
        SiteRow row(*m_state, site(QStringLiteral("blog"), isoAgo(60)));
        row.setHovered(true);
        const QString update = ListTexts::updateFolderButton();
        QVERIFY(row.hoverButtons().contains(update));

        // The hold alone, with no busy entry in AppState, makes the cell busy with the syncing
        // text. It also drops the update button and update-folder menu item, while reveal folder
        // stays.
        std::optional<FolderHold> hold = FolderHold::take(folder.path());
        QVERIFY(hold.has_value());
        QCOMPARE(row.updatedCell(), SiteRow::UpdatedCell::busy);
        QCOMPARE(row.updatedText(), ListTexts::syncing());
        QVERIFY(!row.hoverButtons().contains(update));
        std::unique_ptr<QMenu> menu(row.buildMenu());
        QVERIFY(!action(menu.get(), ListTexts::updateFolderMenu()));
        QVERIFY(action(menu.get(), ListTexts::revealFolder()));

        // Resetting the optional releases the hold. The row returns to its chip, button and menu
        // item with no further call on it.
        hold.reset();
        QCOMPARE(row.updatedCell(), SiteRow::UpdatedCell::chip);
        QVERIFY(row.hoverButtons().contains(update));
        menu.reset(row.buildMenu());
        QVERIFY(action(menu.get(), ListTexts::updateFolderMenu()));
    }

    // Each row is one mix of deploy time, author, rollback flag and collab state, with the
    // expected cell kind, text, tooltip and warning flag. An up-to-date state still shows the
    // time; the other collab states show a chip.
    void updatedCellPerState_data()
    {
        QTest::addColumn<std::optional<QString>>("deployedAt");
        QTest::addColumn<std::optional<QString>>("deployedBy");
        QTest::addColumn<bool>("rolledBack");
        QTest::addColumn<std::optional<CollabState>>("collab");
        QTest::addColumn<int>("cell");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("toolTip");
        QTest::addColumn<bool>("warning");
        using C = SiteRow::UpdatedCell;
        const std::optional<QString> none;
        const std::optional<CollabState> noCollab;
        // 3 h 30 s rounds down to 3h. The author email comes out in both the text and the tooltip
        // as a capitalised two-word name taken from the part before the at sign.
        QTest::newRow("deploy with author")
            << std::optional(isoAgo(3 * 3600 + 30)) << std::optional(QStringLiteral("jane.doe@x.example")) << false
            << noCollab << int(C::time) << QStringLiteral("3h ago · Jane Doe") << QStringLiteral("By Jane Doe")
            << false;
        // A rollback prefixes the time with its own words and is the only row here flagged as a
        // warning. Without an author the tooltip is empty and no name is appended.
        QTest::newRow("rollback without author")
            << std::optional(isoAgo(3 * 3600 + 30)) << none << true << noCollab << int(C::time)
            << QStringLiteral("Rolled back 3h ago") << QString() << true;
        // A time that does not parse counts as no deploy at all: the author is then ignored and
        // the none cell shows the no-deploys text.
        QTest::newRow("unparsable time") << std::optional(QStringLiteral("yesterday-ish"))
                                         << std::optional(QStringLiteral("bob")) << false << noCollab << int(C::none)
                                         << ListTexts::noDeploysYet() << QString() << false;
        QTest::newRow("no time") << none << none << false << noCollab << int(C::none) << ListTexts::noDeploysYet()
                                 << QString() << false;
        QTest::newRow("up to date shows the time")
            << std::optional(isoAgo(120)) << none << false << std::optional(CollabState::upToDate()) << int(C::time)
            << QStringLiteral("2m ago") << QString() << false;
        QTest::newRow("conflict chip") << std::optional(isoAgo(120)) << none << false
                                       << std::optional(CollabState::conflict({QStringLiteral("f")})) << int(C::chip)
                                       << ListTexts::chipConflict() << QString() << false;
        // With no deploy time the chip still wins, so the collab state outranks the missing-time
        // text.
        QTest::newRow("attention chip") << none << none << false
                                        << std::optional(CollabState::needsAttention(QString())) << int(C::chip)
                                        << ListTexts::chipNeedsAttention() << QString() << false;
        QTest::newRow("updates chip") << none << none << false << std::optional(CollabState::updatesAvailable())
                                      << int(C::chip) << ListTexts::chipUpdatesAvailable() << QString() << false;
        // A resolved state shows a publishing chip rather than a time.
        QTest::newRow("resolved chip") << none << none << false << std::optional(CollabState::resolved())
                                       << int(C::chip) << QStringLiteral("Publishing…") << QString() << false;
    }

    void updatedCellPerState()
    {
        QFETCH(std::optional<QString>, deployedAt);
        QFETCH(std::optional<QString>, deployedBy);
        QFETCH(bool, rolledBack);
        QFETCH(std::optional<CollabState>, collab);
        QFETCH(int, cell);
        QFETCH(QString, text);
        QFETCH(QString, toolTip);
        QFETCH(bool, warning);
        // With no collab value the site gets no state entry at all, which is a different case from
        // an explicit upToDate.
        if (collab)
            m_state->setCollabStates({{QStringLiteral("a"), *collab}});
        // site() with only a name and no time is the default fixture; here the time comes from the
        // row, possibly empty.
        SiteInfo info = site(QStringLiteral("a"), deployedAt);
        info.deployedBy = deployedBy;
        if (rolledBack)
            info.lastAction = SiteInfo::LastAction::rollback;
        SiteRow row(*m_state, info);
        QCOMPARE(int(row.updatedCell()), cell);
        QCOMPARE(row.updatedText(), text);
        QCOMPARE(row.updatedToolTip(), toolTip);
        QCOMPARE(row.updatedIsWarning(), warning);
    }

    // Only conflict sets conflictTarget and only needsAttention sets attentionTarget. Clicking the
    // updates-available or resolved chip sets neither.
    void chipClickSetsTheTargetItsStateNames_data()
    {
        QTest::addColumn<CollabState>("collab");
        QTest::addColumn<bool>("conflict");
        QTest::addColumn<bool>("attention");
        QTest::newRow("conflict") << CollabState::conflict({QStringLiteral("f")}) << true << false;
        QTest::newRow("needs attention") << CollabState::needsAttention(QStringLiteral("not on main")) << false << true;
        QTest::newRow("updates available") << CollabState::updatesAvailable() << false << false;
        QTest::newRow("resolved") << CollabState::resolved() << false << false;
    }

    void chipClickSetsTheTargetItsStateNames()
    {
        QFETCH(CollabState, collab);
        QFETCH(bool, conflict);
        QFETCH(bool, attention);
        m_state->setCollabStates({{QStringLiteral("a"), collab}});
        SiteRow row(*m_state, site(QStringLiteral("a")));
        // The row is sized and shown so the chip is laid out. The chip's parent widget is the
        // clickable button, found by cast.
        row.resize(1000, SiteRow::rowHeight);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        auto *chipButton = qobject_cast<QAbstractButton *>(row.chip()->parentWidget());
        QVERIFY(chipButton);
        chipButton->click();
        QCOMPARE(m_state->conflictTarget() == QStringLiteral("a"), conflict);
        QCOMPARE(m_state->attentionTarget() == QStringLiteral("a"), attention);
    }

    // A keep that settled the folder's conflict and could not publish it: the row says the kept version
    // is not published, and its chip opens the conflict sheet that offers to publish it.
    void keptVersionNotPublished_data()
    {
        QTest::addColumn<CollabState>("collab");
        QTest::addColumn<QString>("chip"); // empty: the time shows
        QTest::newRow("up to date") << CollabState::upToDate() << ListTexts::chipNotPublished();
        QTest::newRow("updates available") << CollabState::updatesAvailable() << ListTexts::chipUpdatesAvailable();
        QTest::newRow("conflict again") << CollabState::conflict({QStringLiteral("f")}) << ListTexts::chipConflict();
    }
    // With an unpublished keep marked for site a, up to date swaps its time for the not-published
    // chip. A pending update or a new conflict keeps its own chip text. The warning look and the
    // click that targets the conflict sheet hold in the same two cases, not for updates available.
    void keptVersionNotPublished()
    {
        QFETCH(CollabState, collab);
        QFETCH(QString, chip);
        m_state->setCollabStates({{QStringLiteral("a"), collab}});
        SiteRow row(*m_state, site(QStringLiteral("a"), isoAgo(120)));
        row.resize(1000, SiteRow::rowHeight);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        // Before any keep is marked, only the up-to-date state shows the time; the other two
        // already show chips.
        if (collab.kind == CollabState::Kind::upToDate)
            QCOMPARE(row.updatedCell(), SiteRow::UpdatedCell::time);

        m_state->setUnpublishedKeeps({{QStringLiteral("a"), true}});
        QCOMPARE(row.updatedCell(), SiteRow::UpdatedCell::chip);
        QCOMPARE(row.updatedText(), chip);
        QCOMPARE(row.chip()->isWarning(), collab.kind != CollabState::Kind::updatesAvailable);
        auto *chipButton = qobject_cast<QAbstractButton *>(row.chip()->parentWidget());
        QVERIFY(chipButton);
        chipButton->click();
        QCOMPARE(m_state->conflictTarget() == QStringLiteral("a"), collab.kind != CollabState::Kind::updatesAvailable);
        // Opening the sheet on a folder merging nothing keeps what it is to show.
        QCOMPARE(m_state->unpublishedKeeps(), (AppState::KeptSides{{QStringLiteral("a"), true}}));
        // The target is cleared by hand here, so the click in the next case cannot be confused
        // with one from this case.
        m_state->setConflictTarget(std::nullopt);

        // Published since: the time shows again.
        m_state->setUnpublishedKeeps({});
        // Once the keeps map is empty, up to date goes back to the time and the other states keep
        // their chips.
        QCOMPARE(row.updatedCell(),
                 collab.kind == CollabState::Kind::upToDate ? SiteRow::UpdatedCell::time : SiteRow::UpdatedCell::chip);
    }

    // No access info reads as the whole team, and a mode alone gives its text. Any emails replace
    // the text with avatar letters: the first three are shown and the rest become an overflow
    // count, so five emails give A, B, C and +2.
    void sharingCell_data()
    {
        QTest::addColumn<std::optional<SiteAccess>>("access");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("letters");
        QTest::addColumn<QString>("overflow");
        // The fifth email holds markup, so the tooltip check proves the list goes through
        // OV::escapedToolTip and not in raw form.
        const QStringList five{QStringLiteral("ann@x"), QStringLiteral("bo@x"), QStringLiteral("cy@x"),
                               QStringLiteral("dee@x"), QStringLiteral("<b>ed</b>@x")};
        QTest::newRow("no access is the team")
            << std::optional<SiteAccess>() << ListTexts::team() << QStringList() << QString();
        QTest::newRow("restricted") << std::optional(SiteAccess{.mode = SiteAccessMode::restricted})
                                    << ListTexts::onlyYou() << QStringList() << QString();
        QTest::newRow("public") << std::optional(SiteAccess{.mode = SiteAccessMode::public_})
                                << ListTexts::anyoneWithLink() << QStringList() << QString();
        QTest::newRow("public with people shows the people")
            << std::optional(SiteAccess{.mode = SiteAccessMode::public_, .emails = five}) << QString()
            << QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")} << QStringLiteral("+2");
        // Exactly three emails show all three letters with an empty overflow. This holds under
        // restricted mode too, so emails win over the mode text.
        QTest::newRow("three people, no overflow")
            << std::optional(SiteAccess{.mode = SiteAccessMode::restricted, .emails = five.mid(0, 3)}) << QString()
            << QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")} << QString();
    }

    void sharingCell()
    {
        QFETCH(std::optional<SiteAccess>, access);
        QFETCH(QString, text);
        QFETCH(QStringList, letters);
        QFETCH(QString, overflow);
        SiteInfo info = site(QStringLiteral("a"));
        info.access = access;
        SiteRow row(*m_state, info);
        QCOMPARE(row.sharingText(), text);
        QCOMPARE(row.avatars()->isHidden(), letters.isEmpty());
        QCOMPARE(row.avatars()->letters(), letters);
        QCOMPARE(row.avatars()->overflowText(), overflow);
        // The tooltip lists every email joined by a comma and a space, not only the three shown
        // letters.
        if (access && !access->emails.isEmpty())
            QCOMPARE(row.avatars()->toolTip(), OV::escapedToolTip(access->emails.join(QStringLiteral(", "))));
    }

    void addressLosesOnlyALowerCaseWebScheme_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("address");
        QTest::newRow("https with path") << "https://a.b/c/"
                                         << "a.b/c/";
        QTest::newRow("http with port") << "http://localhost:4321"
                                        << "localhost:4321";
        QTest::newRow("upper-case scheme stays") << "HTTPS://a"
                                                 << "HTTPS://a";
        QTest::newRow("other scheme stays") << "ftp://a"
                                            << "ftp://a";
        QTest::newRow("scheme not at the start") << "x https://a"
                                                 << "x https://a";
    }

    void addressLosesOnlyALowerCaseWebScheme()
    {
        QFETCH(QString, url);
        QFETCH(QString, address);
        QCOMPARE(SiteRow::address(url), address);
    }

    // Each state with an action puts its own button first (resolve, details or update folder),
    // followed by open and share. A conflict keeps its resolve button even while collab work is
    // busy.
    void hoverButtonsPerCollabState_data()
    {
        QTest::addColumn<std::optional<CollabState>>("collab");
        QTest::addColumn<int>("busy");
        QTest::addColumn<QStringList>("buttons");
        const QString open = ListTexts::open();
        const QString share = ListTexts::share();
        QTest::newRow("no state") << std::optional<CollabState>() << 0 << QStringList{open, share};
        QTest::newRow("up to date") << std::optional(CollabState::upToDate()) << 0 << QStringList{open, share};
        QTest::newRow("resolved") << std::optional(CollabState::resolved()) << 0 << QStringList{open, share};
        QTest::newRow("conflict") << std::optional(CollabState::conflict({QStringLiteral("f")})) << 0
                                  << QStringList{ListTexts::resolve(), open, share};
        QTest::newRow("conflict while busy") << std::optional(CollabState::conflict({QStringLiteral("f")}))
                                             << int(collabBusy) << QStringList{ListTexts::resolve(), open, share};
        QTest::newRow("needs attention") << std::optional(CollabState::needsAttention(QStringLiteral("x"))) << 0
                                         << QStringList{ListTexts::details(), open, share};
        QTest::newRow("updates") << std::optional(CollabState::updatesAvailable()) << 0
                                 << QStringList{ListTexts::updateFolderButton(), open, share};
    }

    void hoverButtonsPerCollabState()
    {
        QFETCH(std::optional<CollabState>, collab);
        QFETCH(int, busy);
        QFETCH(QStringList, buttons);
        if (collab)
            m_state->setCollabStates({{QStringLiteral("a"), *collab}});
        SiteRow row(*m_state, site(QStringLiteral("a")));
        markBusy(busy, QStringLiteral("a"));
        // Before hover the row has no buttons at all, and clearing hover removes them again.
        QCOMPARE(row.hoverButtons(), QStringList());
        row.setHovered(true);
        QCOMPARE(row.hoverButtons(), buttons);
        row.setHovered(false);
        QCOMPARE(row.hoverButtons(), QStringList());
    }

    // Share emits shareRequested carrying the site, open hands the site URL to the harness, and
    // resolve sets the conflict target to the site name.
    void hoverButtonsAct()
    {
        m_state->setCollabStates({{QStringLiteral("a"), CollabState::conflict({QStringLiteral("f")})}});
        SiteRow row(*m_state, site(QStringLiteral("a"), {}, QStringLiteral("https://a.example/")));
        QSignalSpy share(&row, &SiteRow::shareRequested);
        row.setHovered(true);
        row.hoverButton(ListTexts::share())->click();
        QCOMPARE(share.count(), 1);
        QCOMPARE(share.at(0).at(0).value<SiteInfo>().name, QStringLiteral("a"));
        row.hoverButton(ListTexts::open())->click();
        QCOMPARE(m_harness.opened, QList<QUrl>{QUrl(QStringLiteral("https://a.example/"))});
        row.hoverButton(ListTexts::resolve())->click();
        QCOMPARE(m_state->conflictTarget(), QStringLiteral("a"));
    }

    void openRefusesAddressesThatAreNotWebPages()
    {
        // A file URL is refused both by the hover button and by the browser menu item, so the
        // harness records nothing. The caller owns the menu from buildMenu, hence the delete.
        SiteRow row(*m_state, site(QStringLiteral("a"), {}, QStringLiteral("file:///etc/passwd")));
        row.setHovered(true);
        row.hoverButton(ListTexts::open())->click();
        QMenu *menu = row.buildMenu();
        action(menu, ListTexts::openInBrowser())->trigger();
        delete menu;
        QVERIFY(m_harness.opened.isEmpty());
    }

    // The menu has a fixed head and tail. Between them, a separator and reveal folder appear only
    // when a folder is saved, and update folder only when there is also a state that offers it.
    // Roll back is disabled only without a previous version, delete only while deleting, and every
    // other item stays enabled.
    void menuItemsAndTheirStates_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<std::optional<CollabState>>("collab");
        QTest::addColumn<bool>("hasPrevious");
        QTest::addColumn<int>("busy");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<bool>("rollBackEnabled");
        QTest::addColumn<bool>("deleteEnabled");
        const QStringList head{ListTexts::openInBrowser(), ListTexts::copyLink(), ListTexts::shareMenu()};
        const QStringList tail{QStringLiteral("—"), ListTexts::versionHistory(), ListTexts::logs(),
                               QStringLiteral("—"), ListTexts::rollBackMenu(),   ListTexts::deleteProject()};
        const std::optional<CollabState> none;
        const auto updates = std::optional(CollabState::updatesAvailable());
        QTest::newRow("no folder") << false << none << true << 0 << head + tail << true << true;
        // Without a saved folder no folder items appear, even when updates are available.
        QTest::newRow("updates but no folder") << false << updates << true << 0 << head + tail << true << true;
        QTest::newRow("folder") << true << none << true << 0
                                << head + QStringList{QStringLiteral("—"), ListTexts::revealFolder()} + tail << true
                                << true;
        QTest::newRow("folder with updates")
            << true << updates << true << 0
            << head + QStringList{QStringLiteral("—"), ListTexts::revealFolder(), ListTexts::updateFolderMenu()} + tail
            << true << true;
        // A needs-attention state whose reason is the engine's waits-to-be-put-back text also
        // offers update folder.
        QTest::newRow("folder whose failed step waits to be put back")
            << true << std::optional(CollabState::needsAttention(CollabEngine::waitsToBePutBackText())) << true << 0
            << head + QStringList{QStringLiteral("—"), ListTexts::revealFolder(), ListTexts::updateFolderMenu()} + tail
            << true << true;
        QTest::newRow("no previous version") << false << none << false << 0 << head + tail << false << true;
        // Roll back stays enabled while a rollback is already running; only hasPrevious false
        // turns it off.
        QTest::newRow("rolling back keeps roll back")
            << false << none << true << int(rollingBack) << head + tail << true << true;
        QTest::newRow("deleting") << false << none << true << int(deleting) << head + tail << true << false;
    }

    void menuItemsAndTheirStates()
    {
        QFETCH(bool, folder);
        QFETCH(std::optional<CollabState>, collab);
        QFETCH(bool, hasPrevious);
        QFETCH(int, busy);
        QFETCH(QStringList, items);
        QFETCH(bool, rollBackEnabled);
        QFETCH(bool, deleteEnabled);
        // The folder is registered by writing the config file with a path that does not exist. The
        // folder items appear from the config entry alone.
        if (folder)
            writeConfig(QJsonObject{{"folders", QJsonObject{{"a", "/nowhere/a"}}}});
        if (collab)
            m_state->setCollabStates({{QStringLiteral("a"), *collab}});
        SiteInfo info = site(QStringLiteral("a"));
        info.hasPrevious = hasPrevious;
        SiteRow row(*m_state, info);
        markBusy(busy, QStringLiteral("a"));
        std::unique_ptr<QMenu> menu(row.buildMenu());
        QCOMPARE(actionTexts(menu.get()), items);
        QCOMPARE(action(menu.get(), ListTexts::rollBackMenu())->isEnabled(), rollBackEnabled);
        QCOMPARE(action(menu.get(), ListTexts::deleteProject())->isEnabled(), deleteEnabled);
        // Every item other than roll back and delete must be enabled in every row; on failure the
        // item's text is printed.
        for (QAction *a : menu->actions()) {
            if (a->text() != ListTexts::rollBackMenu() && a->text() != ListTexts::deleteProject())
                QVERIFY2(a->isEnabled(), qPrintable(a->text()));
        }
    }

    // Copy link puts the full URL, query included, on the clipboard. Share, history, roll back and
    // delete each emit their own signal exactly once with a SiteInfo equal to the row's site. Open
    // in browser hands the URL to the harness.
    void menuActionsAskForTheirSheets()
    {
        SiteInfo info = site(QStringLiteral("a"), {}, QStringLiteral("https://a.example/x?y=1"));
        info.hasPrevious = true;
        SiteRow row(*m_state, info);
        QSignalSpy share(&row, &SiteRow::shareRequested);
        QSignalSpy history(&row, &SiteRow::historyRequested);
        QSignalSpy rollback(&row, &SiteRow::rollbackRequested);
        QSignalSpy remove(&row, &SiteRow::deleteRequested);
        std::unique_ptr<QMenu> menu(row.buildMenu());
        // The clipboard is seeded with other text so the comparison proves the copy replaced it.
        QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
        action(menu.get(), ListTexts::copyLink())->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("https://a.example/x?y=1"));
        for (const QString &item : {ListTexts::shareMenu(), ListTexts::versionHistory(), ListTexts::rollBackMenu(),
                                    ListTexts::deleteProject()})
            action(menu.get(), item)->trigger();
        for (QSignalSpy *spy : {&share, &history, &rollback, &remove}) {
            QCOMPARE(spy->count(), 1);
            QCOMPARE(spy->at(0).at(0).value<SiteInfo>(), info);
        }
        action(menu.get(), ListTexts::openInBrowser())->trigger();
        QCOMPARE(m_harness.opened, QList<QUrl>{QUrl(QStringLiteral("https://a.example/x?y=1"))});
    }

    // Logs creates one LogsPopover for the site, shown under the row, and pins the row while it is
    // open. A second showLogs reuses the same popup. Closing it destroys the popup, so the
    // QPointer becomes null, and unpins the row.
    void logsOpensOnePopupUnderTheRow()
    {
        SiteRow row(*m_state, site(QStringLiteral("a")));
        row.resize(900, SiteRow::rowHeight);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        QVERIFY(!row.isPinned());
        std::unique_ptr<QMenu> menu(row.buildMenu());
        action(menu.get(), ListTexts::logs())->trigger();
        QPointer<LogsPopover> popup = row.logsPopover();
        QVERIFY(popup);
        QVERIFY(popup->isVisible());
        QVERIFY(row.isPinned());
        QCOMPARE(popup->site().name, QStringLiteral("a"));
        // No configuration: the popup says so at once.
        QCOMPARE(popup->content(), LogsPopover::Content::error);
        QCOMPARE(popup->errorText(), ListTexts::notConnected());
        row.showLogs();
        QCOMPARE(row.logsPopover(), popup.data());
        popup->close();
        // QTRY_VERIFY polls the event loop, since the popup is not gone by the time close returns.
        QTRY_VERIFY(!popup);
        QVERIFY(!row.isPinned());
    }

    // Under a minute the text counts seconds; from 60 s it shows whole minutes rounded down, so
    // 119 s still reads 1m and 150 s reads 2m. The rollback variant only adds its prefix.
    void timeMovesOnWithoutANewRecord_data()
    {
        QTest::addColumn<bool>("rolledBack");
        QTest::addColumn<QStringList>("texts"); // at 0 s, 57 s, 60 s, 119 s and 150 s
        QTest::newRow("deploy with author")
            << false << QStringList{"just now · Ada", "57s ago · Ada", "1m ago · Ada", "1m ago · Ada", "2m ago · Ada"};
        QTest::newRow("rollback") << true
                                  << QStringList{"Rolled back just now · Ada", "Rolled back 57s ago · Ada",
                                                 "Rolled back 1m ago · Ada", "Rolled back 1m ago · Ada",
                                                 "Rolled back 2m ago · Ada"};
    }

    // A fake clock drives the shared ticker. The row's site record is never replaced: after each
    // tick the text moves on while site() stays equal to info.
    void timeMovesOnWithoutANewRecord()
    {
        QFETCH(bool, rolledBack);
        QFETCH(QStringList, texts);
        // A fixed UTC instant makes every elapsed time exact, independent of the machine's clock
        // or zone.
        const QDateTime deployed(QDate(2025, 5, 14), QTime(10, 30), QTimeZone::utc());
        QDateTime now = deployed;
        RelativeTimeTicker &ticker = RelativeTimeTicker::shared();
        ticker.setClock([&now] { return now; });
        SiteInfo info = site(QStringLiteral("a"), deployed.toString(Qt::ISODate));
        info.deployedBy = QStringLiteral("ada@x.example");
        if (rolledBack)
            info.lastAction = SiteInfo::LastAction::rollback;
        SiteRow row(*m_state, info);
        row.resize(900, SiteRow::rowHeight);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        QCOMPARE(row.updatedText(), texts.at(0));

        const QList<int> seconds{0, 57, 60, 119, 150};
        for (int i = 1; i < seconds.size(); ++i) {
            now = deployed.addSecs(seconds.at(i));
            // tick stands in for the timer firing, so each step runs at once instead of waiting
            // real seconds.
            ticker.tick();
            QCOMPARE(row.updatedText(), texts.at(i));
            QCOMPARE(row.site(), info);
        }
        // Past a minute the tick waits for the next whole minute, not the next second.
        QCOMPARE(ticker.nextDue(), deployed.addSecs(180));
        QCOMPARE(ticker.timerInterval(), 30000);
    }

    // The ticker watches only rows on screen. At 30 s the next due time is 31 s, the next second.
    // A hidden row drops out and reads the clock afresh when shown: 200 s reads 3m.
    void onlyARowOnScreenIsWatchedAndItReadsTheTimeWhenShown()
    {
        const QDateTime deployed(QDate(2025, 5, 14), QTime(10, 30), QTimeZone::utc());
        QDateTime now = deployed.addSecs(30);
        RelativeTimeTicker &ticker = RelativeTimeTicker::shared();
        ticker.setClock([&now] { return now; });
        SiteRow row(*m_state, site(QStringLiteral("a"), deployed.toString(Qt::ISODate)));
        // The text is computed from the clock at construction, even before the row is shown.
        QCOMPARE(row.updatedText(), QStringLiteral("30s ago"));
        QVERIFY(!ticker.isWatching(&row));
        row.resize(900, SiteRow::rowHeight);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        QVERIFY(ticker.isWatching(&row));
        QCOMPARE(ticker.nextDue(), deployed.addSecs(31));

        row.hide();
        QVERIFY(!ticker.isWatching(&row));
        // With no row watched the ticker reports -1 as its interval.
        QCOMPARE(ticker.timerInterval(), -1);
        now = deployed.addSecs(200);
        row.show();
        QCOMPARE(row.updatedText(), QStringLiteral("3m ago"));
        QVERIFY(ticker.isWatching(&row));

        // A site without a time is not watched.
        row.setSite(site(QStringLiteral("b")));
        QVERIFY(!ticker.isWatching(&row));
    }

    // setSite with an equal site leaves the text unchanged. A different site rebuilds the row: its
    // name, the no-deploys text, and a chip that follows collab states under the new name.
    void aNewSiteRebuildsTheRowAndAnEqualOneChangesNothing()
    {
        SiteRow row(*m_state, site(QStringLiteral("a"), isoAgo(120)));
        row.resize(900, SiteRow::rowHeight);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        row.setSite(site(QStringLiteral("a"), isoAgo(120)));
        QCOMPARE(row.updatedText(), QStringLiteral("2m ago"));
        row.setSite(site(QStringLiteral("b")));
        QCOMPARE(row.site().name, QStringLiteral("b"));
        QCOMPARE(row.updatedText(), ListTexts::noDeploysYet());
        // A state set after the switch, keyed by b, reaches the row, and the resolved state reads
        // as publishing.
        m_state->setCollabStates({{QStringLiteral("b"), CollabState::resolved()}});
        QCOMPARE(row.chip()->text(), ListTexts::chipPublishing());
    }
};

// QTEST_MAIN creates the application object the widget tests need and runs every private slot. The
// moc include is required because the Q_OBJECT class lives in this .cpp file.
QTEST_MAIN(TestSiteRow)
#include "tst_siterow.moc"
