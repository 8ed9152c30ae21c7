/*
 * Drives the main window view over a fresh AppState and checks that it follows that state. The
 * checks cover which page is routed for each status, site list and filter, the banners and host
 * pill, drag-and-drop deploys, queued alerts, the toolbar's title, avatar and filter, the keyboard
 * shortcuts, and the sheets shown for deploys, Git install and confirmations. Each test builds a
 * Window: an optional callback prepares the state before MainWindowView is constructed, then the
 * test calls the state's setters and checks the view's widgets. Deploy and Git install sheets come
 * from small factories whose sheets call the state back when closed. Alerts and sheets go through
 * the view's presenter and appear later, so their tests poll presenter().current().
 */
#include "AddressToOpen.h"
#include "AppInfo.h"
#include "AvatarView.h"
#include "Button.h"
#include "CLIRelinkBanner.h"
#include "CouldNotOpenAlert.h"
#include "DeleteConfirmSheet.h"
#include "DeployFlow.h"
#include "DropOverlayView.h"
#include "ElidedLabel.h"
#include "EmptyStateView.h"
#include "HostPill.h"
#include "MainWindow.h"
#include "MainWindowView.h"
#include "NoHostView.h"
#include "PlatformClient.h"
#include "RollbackConfirmSheet.h"
#include "Sheet.h"
#include "SheetPresenter.h"
#include "SignInView.h"
#include "SiteListView.h"
#include "SubmitLineEdit.h"
#include "TextLabel.h"
#include "ToolbarView.h"
#include "UnreachableBanner.h"
#include "views_fixture.h"

#include <QAbstractButton>
#include <QAction>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QJsonObject>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QTest>

using Status = AppState::Status;
using Page = MainWindowView::Page;
using Phase = LocalServerController::Phase;
using PhaseKind = LocalServerController::Phase::Kind;
using namespace ViewsFixture;

// These types are used as QTest data columns, and QFETCH needs them known to Qt's meta-type
// system.
Q_DECLARE_METATYPE(AppState::Status)
Q_DECLARE_METATYPE(MainWindowView::Page)
Q_DECLARE_METATYPE(LocalServerController::Phase::Kind)
Q_DECLARE_METATYPE(OV::Role)

namespace {

// Stand-ins for the sheets of other view areas: each closes the way the real one does.
class StubDeploySheet : public Sheet
{
public:
    // The sheet keeps the flow it was built for, so deploySheetLifecycle can check that it matches
    // the state's current flow.
    StubDeploySheet(AppState &state, QSharedPointer<DeployFlow> flow) : Sheet(400), flow(flow), m_state(state) {}
    QSharedPointer<DeployFlow> flow;

protected:
    // Esc on the sheet ends here, which is why deployFlow() is already empty right after the key
    // press in deploySheetLifecycle.
    void onClose() override { m_state.cancelDeploy(); }

private:
    AppState &m_state;
};

class StubGitInstallSheet : public Sheet
{
public:
    explicit StubGitInstallSheet(AppState &state) : Sheet(400), m_state(state) {}

protected:
    // reject() leads here and clears the flag, which gitInstallSheet checks immediately
    // afterwards.
    void onClose() override { m_state.setShowGitInstallSheet(false); }

private:
    AppState &m_state;
};

// Passed to every MainWindowView built in these tests, so presenting a deploy or Git install sheet
// yields these small sheets.
MainWindowView::SheetFactories stubFactories()
{
    MainWindowView::SheetFactories factories;
    factories.deploySheet = [](AppState &state, const QSharedPointer<DeployFlow> &flow) {
        return new StubDeploySheet(state, flow);
    };
    factories.gitInstallSheet = [](AppState &state) { return new StubGitInstallSheet(state); };
    return factories;
}

QList<SiteInfo> someSites()
{
    // Two sites, alpha then beta. confirmationSheets indexes them 0 and 1 and compares them with
    // the values from a second call, so a fresh call must give equal values.
    return {AppStateFixture::site(QStringLiteral("alpha")), AppStateFixture::site(QStringLiteral("beta"))};
}

Identity ada()
{
    return Identity{
        QStringLiteral("u-ada"), QStringLiteral("Ada Lovelace"), QStringLiteral("ada@team.example.com"), {}, {}};
}

// A window on a fresh state, shown and active.
struct Window
{
    Env env;
    std::unique_ptr<MainWindowView> view;

    // prepare runs before the view is constructed, so the view's first page already reflects the
    // prepared state. At 1000x760, the drag points used later, such as (500, 400) and (10, 10),
    // fall inside the view.
    explicit Window(std::function<void(AppState &)> prepare = {})
    {
        if (prepare)
            prepare(*env.state);
        view = std::make_unique<MainWindowView>(*env.state, env.updater, stubFactories());
        view->resize(1000, 760);
        view->show();
        view->activateWindow();
    }
    AppState &state() { return *env.state; }
    // Tests that press shortcuts or check focus call this first, since key events and focus need
    // the window to be active.
    bool active() { return QTest::qWaitForWindowActive(view.get()); }
};

// A remote configuration plus the connected status: the starting point at which drops are accepted
// (the "connected" row of drops_data).
void connectedTo(AppState &state)
{
    state.setConfig(remoteConfig());
    state.setStatus(Status::connected());
}

QMimeData *filesMime(const QList<QUrl> &urls)
{
    // The caller owns the returned object. Tests hold it in a unique_ptr because the drag events
    // built from it do not take ownership.
    auto *mime = new QMimeData;
    mime->setUrls(urls);
    return mime;
}

QMessageBox *shownAlert(MainWindowView &view)
{
    // Null when nothing is presented or when the presented item is not a QMessageBox, such as a
    // sheet.
    return qobject_cast<QMessageBox *>(view.presenter().current());
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void routing_data();
    void routing();
    void pagesSwitchInPlace();
    void bannerSlot_data();
    void bannerSlot();
    void relinkSlotFollowsTheInstaller();

    void drops_data();
    void drops();
    void onlyTheFirstFileIsDeployed();
    void overlayFollowsCanDeploy();

    void alertsOneAtATime();
    void alertFollowsItsError();
    void siteWithoutABrowserIsSaid_data();
    void siteWithoutABrowserIsSaid();
    void noBrowserLeavesOnlyWhatCanBeDone();

    void pill_data();
    void pill();
    void title();
    void avatarFollowsIdentity();
    void filterBinding();

    void startsWithoutFocusInTheFilter();
    void findShortcut();
    void chooseFolderShortcut_data();
    void chooseFolderShortcut();

    void deploySheetLifecycle();
    void gitInstallSheet();
    void confirmationSheets();
    void hostileTextsShownLiterally();
    void signInPanelNamesAnUnusableToken_data();
    void signInPanelNamesAnUnusableToken();
    void windowHostsTheView();
};

void TestMainWindow::initTestCase()
{
    // Fixing the style and the light appearance gives pill() a known palette when it compares a
    // grabbed pixel against OV::color.
    QApplication::setStyle(QStringLiteral("Fusion"));
    OV::setAppearance(OV::Appearance::light);
}

void TestMainWindow::cleanup()
{
    // Drops the AppInfo override that title() installs, so later tests see the normal info.
    AppInfo::clearOverrideForTesting();
}

void TestMainWindow::routing_data()
{
    QTest::addColumn<bool>("onboarding");
    QTest::addColumn<Status>("status");
    QTest::addColumn<bool>("sites");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<Page>("page");

    // No host wins regardless of sites or filter. Signed out and not team give the sign-in panel.
    // Connected with no sites gives the empty page only while the filter is empty; any filter,
    // even one space, keeps the list. Connecting and unreachable keep the list even with no sites,
    // and the onboarding rows override every status.
    QTest::newRow("no host") << false << Status::noHost() << false << "" << Page::noHost;
    QTest::newRow("no host, filter") << false << Status::noHost() << true << "a" << Page::noHost;
    QTest::newRow("signed out") << false << Status::signedOut() << true << "" << Page::signIn;
    QTest::newRow("not team") << false << Status::notTeam(QStringLiteral("m")) << false << "" << Page::signIn;
    QTest::newRow("connected, empty") << false << Status::connected() << false << "" << Page::empty;
    QTest::newRow("connected, empty, filter a") << false << Status::connected() << false << "a" << Page::siteList;
    QTest::newRow("connected, empty, filter space") << false << Status::connected() << false << " " << Page::siteList;
    QTest::newRow("connected, sites") << false << Status::connected() << true << "" << Page::siteList;
    QTest::newRow("connected, sites, filter") << false << Status::connected() << true << " " << Page::siteList;
    QTest::newRow("connecting, empty") << false << Status::connecting() << false << "" << Page::siteList;
    QTest::newRow("unreachable, empty") << false << Status::unreachable(3) << false << "" << Page::siteList;
    QTest::newRow("unreachable, sites, filter") << false << Status::unreachable(3) << true << "a" << Page::siteList;
    QTest::newRow("onboarding, connected") << true << Status::connected() << true << "" << Page::onboarding;
    QTest::newRow("onboarding, no host") << true << Status::noHost() << false << "" << Page::onboarding;
}

void TestMainWindow::routing()
{
    QFETCH(bool, onboarding);
    QFETCH(Status, status);
    QFETCH(bool, sites);
    QFETCH(QString, filter);
    QFETCH(Page, page);

    // contentFor is checked directly only outside onboarding. Onboarding is decided by the state,
    // not by contentFor's arguments.
    if (!onboarding)
        QCOMPARE(MainWindowView::contentFor(status, sites, filter), page);
    Window w([&](AppState &state) {
        state.setNeedsOnboarding(onboarding);
        state.setConfig(remoteConfig());
        state.setStatus(status);
        state.setSites(sites ? someSites() : QList<SiteInfo>());
        state.setFilter(filter);
    });
    QCOMPARE(w.view->page(), page);
    QWidget *shown = w.view->currentPage();
    // The page the view reports and the widget it actually shows must agree, and that widget must
    // be visible.
    QVERIFY(shown && shown->isVisible());
    switch (page) {
    case Page::onboarding:
        // During onboarding the toolbar does not exist at all, rather than being hidden.
        QVERIFY(!w.view->toolbar());
        QVERIFY(!w.view->findChild<ToolbarView *>());
        break;
    case Page::noHost:
        QVERIFY(qobject_cast<NoHostView *>(shown));
        break;
    case Page::signIn:
        QVERIFY(qobject_cast<SignInView *>(shown));
        // The sign-in panel carries a message only for the notTeam status. Signed out leaves it as
        // nullopt.
        QCOMPARE(static_cast<SignInView *>(shown)->notTeamMessage(),
                 status.kind == Status::Kind::notTeam ? std::optional(status.message) : std::nullopt);
        break;
    case Page::empty:
        QVERIFY(qobject_cast<EmptyStateView *>(shown));
        break;
    case Page::siteList:
        QVERIFY(qobject_cast<SiteListView *>(shown));
        break;
    }
    if (page != Page::onboarding)
        QVERIFY(w.view->toolbar()->isVisible());

    // Leaving onboarding brings the working layout with the page the status calls for.
    if (onboarding) {
        // Completing onboarding must land on exactly the page contentFor gives for the same
        // status, sites and filter.
        w.state().completeOnboarding();
        QCOMPARE(w.view->page(), MainWindowView::contentFor(status, sites, filter));
        QVERIFY(w.view->toolbar()->isVisible());
    }
}

void TestMainWindow::pagesSwitchInPlace()
{
    Window w([](AppState &state) {
        connectedTo(state);
        state.setSites(someSites());
    });
    // The QPointer shows whether the list widget is destroyed once the view leaves the list page.
    QPointer<QWidget> list = w.view->currentPage();
    QVERIFY(qobject_cast<SiteListView *>(list));
    // Statuses that keep the page keep its widget.
    w.state().setSites({AppStateFixture::site(QStringLiteral("gamma"))});
    w.state().setStatus(Status::unreachable(8));
    w.state().setStatus(Status::unreachable(7));
    w.state().setStatus(Status::connecting());
    QCOMPARE(w.view->currentPage(), list.data());

    // The host panel is built afresh each time it comes up: its field starts empty.
    w.state().setStatus(Status::noHost());
    auto *host = qobject_cast<NoHostView *>(w.view->currentPage());
    QVERIFY(host);
    // Leaving the list destroys its widget, possibly on a later event-loop pass, so the test waits
    // for the QPointer to clear.
    QTRY_VERIFY_WITH_TIMEOUT(!list, 10000);
    // Text typed here is gone after leaving the page and coming back, which shows that a new
    // NoHostView was built.
    host->hostField()->setText(QStringLiteral("half-typed"));
    w.state().setStatus(Status::connecting());
    w.state().setStatus(Status::noHost());
    host = qobject_cast<NoHostView *>(w.view->currentPage());
    QVERIFY(host);
    QVERIFY(host->hostField()->text().isEmpty());

    // The sign-in panel follows a new message without being rebuilt.
    w.state().setStatus(Status::notTeam(QStringLiteral("one")));
    QPointer<QWidget> signIn = w.view->currentPage();
    w.state().setStatus(Status::notTeam(QStringLiteral("two")));
    QCOMPARE(w.view->currentPage(), signIn.data());
    QCOMPARE(static_cast<SignInView *>(signIn.data())->explanation()->text(), QStringLiteral("two"));
    w.state().setStatus(Status::signedOut());
    // Moving to signed out clears the message on the same sign-in view.
    QCOMPARE(static_cast<SignInView *>(signIn.data())->notTeamMessage(), std::nullopt);
}

void TestMainWindow::bannerSlot_data()
{
    QTest::addColumn<Status>("status");
    QTest::addColumn<PhaseKind>("phase");
    // retryIn is the expected countdown. Rows with a local platform that is building or starting
    // show the starting text with the status's countdown, or 0 when the status has none. An idle
    // platform with an unreachable host shows "Can’t reach" with the host put in for %1. A failed
    // platform shows the failure text. Connected with failed or running, and connecting with idle,
    // show no banner.
    QTest::addColumn<int>("retryIn"); // -1: no banner
    QTest::addColumn<QString>("first");
    QTest::addColumn<Page>("page");

    const QString starting = QStringLiteral("Starting local platform");
    QTest::newRow("unreachable while building")
        << Status::unreachable(3) << PhaseKind::building << 3 << starting << Page::siteList;
    QTest::newRow("connected while starting")
        << Status::connected() << PhaseKind::starting << 0 << starting << Page::siteList;
    QTest::newRow("not team while starting")
        << Status::notTeam(QStringLiteral("personal account")) << PhaseKind::starting << 0 << starting << Page::signIn;
    QTest::newRow("unreachable, idle") << Status::unreachable(5) << PhaseKind::idle << 5 << "Can’t reach %1"
                                       << Page::siteList;
    QTest::newRow("unreachable, failed") << Status::unreachable(2) << PhaseKind::failed << 2 << "Local platform failed"
                                         << Page::siteList;
    QTest::newRow("connected, failed") << Status::connected() << PhaseKind::failed << -1 << "" << Page::siteList;
    QTest::newRow("connected, running") << Status::connected() << PhaseKind::running << -1 << "" << Page::siteList;
    QTest::newRow("connecting, idle") << Status::connecting() << PhaseKind::idle << -1 << "" << Page::siteList;
}

void TestMainWindow::bannerSlot()
{
    QFETCH(Status, status);
    QFETCH(PhaseKind, phase);
    QFETCH(int, retryIn);
    QFETCH(QString, first);
    QFETCH(Page, page);

    Window w([&](AppState &state) {
        state.setConfig(localConfig());
        state.setSites(someSites());
        state.setStatus(status);
        // Only the failed phase needs a message; the other kinds are built from the kind alone.
        state.localServer()->setPhase(phase == PhaseKind::failed ? Phase::failed(QStringLiteral("x"))
                                                                 : Phase{phase, {}});
    });
    QCOMPARE(w.view->page(), page);
    UnreachableBanner *banner = w.view->unreachableBanner();
    QCOMPARE(banner->isVisible(), retryIn >= 0);
    if (retryIn >= 0) {
        QCOMPARE(banner->retryIn(), retryIn);
        // For example, "Can’t reach %1" is compared as "Can’t reach " followed by
        // config()->host(). Texts without %1 are compared as they are.
        QCOMPARE(banner->firstText()->text(), first.contains(u"%1") ? first.arg(w.state().config()->host()) : first);
        // The banner sits above the content, below the toolbar.
        QVERIFY(banner->mapTo(w.view.get(), QPoint()).y() >= ToolbarView::rowHeight);
        QVERIFY(banner->mapTo(w.view.get(), QPoint(0, banner->height())).y() <=
                w.view->currentPage()->mapTo(w.view.get(), QPoint()).y());
    }
    // The countdown follows the status; the banner goes with it.
    w.state().localServer()->setPhase(Phase::idle());
    w.state().setStatus(Status::unreachable(1));
    QVERIFY(banner->isVisible());
    QCOMPARE(banner->secondText()->text(), QStringLiteral("retrying in 1s · deploys are paused"));
    w.state().setStatus(Status::connected());
    QVERIFY(!banner->isVisible());
}

void TestMainWindow::relinkSlotFollowsTheInstaller()
{
    // The relink banner is visible only while the installer reports a link that points elsewhere.
    Window w(connectedTo);
    QVERIFY(!w.view->relinkBanner()->isVisible());
    w.state().cli()->setStatus(CLIInstaller::Status::linkedElsewhere(QStringLiteral("/opt/old/libexec/orrinvale/ov")));
    QVERIFY(w.view->relinkBanner()->isVisible());
    w.state().cli()->setStatus(CLIInstaller::Status::linkedToThisApp());
    QVERIFY(!w.view->relinkBanner()->isVisible());
}

void TestMainWindow::drops_data()
{
    QTest::addColumn<bool>("onboarding");
    QTest::addColumn<bool>("config");
    QTest::addColumn<Status>("status");
    QTest::addColumn<bool>("accepted");

    // A drop is accepted only outside onboarding, with a configuration, and while connected or
    // connecting. The "no configuration" row uses connecting to show that the status alone is not
    // enough.
    QTest::newRow("connected") << false << true << Status::connected() << true;
    QTest::newRow("connecting") << false << true << Status::connecting() << true;
    QTest::newRow("onboarding") << true << true << Status::connected() << false;
    QTest::newRow("no configuration") << false << false << Status::connecting() << false;
    QTest::newRow("signed out") << false << true << Status::signedOut() << false;
    QTest::newRow("unreachable") << false << true << Status::unreachable(4) << false;
    QTest::newRow("not team") << false << true << Status::notTeam(QStringLiteral("m")) << false;
}

void TestMainWindow::drops()
{
    QFETCH(bool, onboarding);
    QFETCH(bool, config);
    QFETCH(Status, status);
    QFETCH(bool, accepted);

    Window w([&](AppState &state) {
        state.setNeedsOnboarding(onboarding);
        if (config)
            state.setConfig(remoteConfig());
        state.setStatus(status);
    });
    // canDeploy must agree with whether the drag is accepted.
    QCOMPARE(w.view->canDeploy(), accepted);
    QTemporaryDir folder;
    std::unique_ptr<QMimeData> mime(filesMime({QUrl::fromLocalFile(folder.path())}));
    const QPoint at(500, 400);
    QDragEnterEvent enter(at, Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.view.get(), &enter);
    QCOMPARE(enter.isAccepted(), accepted);
    // An accepted drag shows an overlay that covers the whole view and lets mouse events pass
    // through.
    QCOMPARE(w.view->dropOverlay()->isVisible(), accepted);
    if (accepted) {
        QCOMPARE(w.view->dropOverlay()->geometry(), w.view->rect());
        QVERIFY(w.view->dropOverlay()->testAttribute(Qt::WA_TransparentForMouseEvents));
    }

    QDropEvent drop(at, Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.view.get(), &drop);
    QCOMPARE(drop.isAccepted(), accepted);
    // After the drop the overlay is hidden, whether or not the drop was accepted.
    QVERIFY(!w.view->dropOverlay()->isVisible());
    if (accepted) {
        QTRY_VERIFY_WITH_TIMEOUT(w.state().deployFlow(), 10000);
        // The flow's folder is the cleaned form of the dropped path, so the expected value is
        // passed through QDir::cleanPath.
        QCOMPARE(w.state().deployFlow()->folder(), QDir::cleanPath(folder.path()));
    } else {
        // processEvents gives any queued deploy start a chance to run before the test checks that
        // none began.
        QCoreApplication::processEvents();
        QVERIFY(!w.state().deployFlow());
    }
}

void TestMainWindow::onlyTheFirstFileIsDeployed()
{
    Window w(connectedTo);
    QTemporaryDir one;
    QTemporaryDir two;
    QTemporaryDir three;
    // A link that is not a file comes first and is passed over.
    std::unique_ptr<QMimeData> mime(
        filesMime({QUrl(QStringLiteral("https://example.com/x")), QUrl::fromLocalFile(one.path()),
                   QUrl::fromLocalFile(two.path()), QUrl::fromLocalFile(three.path())}));
    // The web link is skipped and the first local file URL is chosen: the flow's folder is one,
    // and two and three are ignored.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.view.get(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPoint(10, 10), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.view.get(), &drop);
    QTRY_VERIFY_WITH_TIMEOUT(w.state().deployFlow(), 10000);
    QCOMPARE(w.state().deployFlow()->folder(), QDir::cleanPath(one.path()));
    // The flow's sheet is presented for it.
    QTRY_VERIFY_WITH_TIMEOUT(dynamic_cast<StubDeploySheet *>(w.view->presenter().current()), 10000);

    // Only links that are no files: nothing to deploy.
    std::unique_ptr<QMimeData> links(filesMime({QUrl(QStringLiteral("https://example.com/x"))}));
    // A drag that carries only non-file URLs is refused as soon as it enters.
    QDragEnterEvent linkEnter(QPoint(10, 10), Qt::CopyAction, links.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.view.get(), &linkEnter);
    QVERIFY(!linkEnter.isAccepted());
}

void TestMainWindow::overlayFollowsCanDeploy()
{
    Window w(connectedTo);
    QTemporaryDir folder;
    std::unique_ptr<QMimeData> mime(filesMime({QUrl::fromLocalFile(folder.path())}));
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.view.get(), &enter);
    QVERIFY(w.view->dropOverlay()->isVisible());
    // The overlay's live line names the configured host.
    QCOMPARE(w.view->dropOverlay()->liveLine()->text(), QStringLiteral("live on team.example.com in about 30 seconds"));
    // While a drag is over the view, the overlay follows canDeploy: signing out hides it,
    // reconnecting shows it again, and the drag leaving hides it and clears isDropTargeted.
    w.state().setStatus(Status::signedOut());
    QVERIFY(!w.view->dropOverlay()->isVisible());
    w.state().setStatus(Status::connected());
    QVERIFY(w.view->dropOverlay()->isVisible());
    QDragLeaveEvent leave;
    QApplication::sendEvent(w.view.get(), &leave);
    QVERIFY(!w.view->dropOverlay()->isVisible());
    QVERIFY(!w.view->isDropTargeted());
}

void TestMainWindow::alertsOneAtATime()
{
    Window w(connectedTo);
    QVERIFY(QTest::qWaitForWindowExposed(w.view.get()));
    // The markup in this text must show as characters: informativeText keeps it unchanged and the
    // box uses plain text.
    const QString rollbackText = QStringLiteral("rollback <b>1</b> & more");
    w.state().setRollbackError(rollbackText);
    w.state().setDeleteError(QStringLiteral("delete 2"));

    QTRY_VERIFY_WITH_TIMEOUT(shownAlert(*w.view), 10000);
    QMessageBox *box = shownAlert(*w.view);
    QCOMPARE(box->windowTitle(), QStringLiteral("Rollback failed"));
    QCOMPARE(box->informativeText(), rollbackText);
    QCOMPARE(box->textFormat(), Qt::PlainText);
    // The delete alert is queued under deleteAlertKey while the rollback alert is shown. The
    // rollback error was set first, so it is shown first.
    QVERIFY(w.view->presenter().isQueued(MainWindowView::deleteAlertKey));

    // Dismissing clears its own error only; the next alert follows.
    box->buttons().first()->click();
    QCOMPARE(w.state().rollbackError(), std::nullopt);
    QCOMPARE(w.state().deleteError(), std::optional(QStringLiteral("delete 2")));
    // The test waits for a different box, because the dismissed one can still be current for a
    // moment.
    QTRY_VERIFY_WITH_TIMEOUT(shownAlert(*w.view) && shownAlert(*w.view) != box, 10000);
    box = shownAlert(*w.view);
    QCOMPARE(box->windowTitle(), QStringLiteral("Delete failed"));
    QCOMPARE(box->informativeText(), QStringLiteral("delete 2"));

    w.state().setCollabError(QStringLiteral("merge went wrong"));
    w.state().setRollbackError(QStringLiteral("again"));
    // Errors set while an alert is up do not replace it.
    QCOMPARE(shownAlert(*w.view), box);
    // Escape dismisses the box just as the button does and clears only deleteError. The collab
    // alert comes next, before the second rollback error, which was set after it.
    QTest::keyClick(box, Qt::Key_Escape);
    QCOMPARE(w.state().deleteError(), std::nullopt);
    QCOMPARE(w.state().collabError(), std::optional(QStringLiteral("merge went wrong")));
    QCOMPARE(w.state().rollbackError(), std::optional(QStringLiteral("again")));
    QTRY_VERIFY_WITH_TIMEOUT(shownAlert(*w.view) && shownAlert(*w.view)->windowTitle() == u"Collaboration hiccup",
                             10000);
    shownAlert(*w.view)->buttons().first()->click();
    QCOMPARE(w.state().collabError(), std::nullopt);
    QTRY_VERIFY_WITH_TIMEOUT(shownAlert(*w.view) && shownAlert(*w.view)->windowTitle() == u"Rollback failed", 10000);
    QCOMPARE(shownAlert(*w.view)->informativeText(), QStringLiteral("again"));
}

void TestMainWindow::alertFollowsItsError()
{
    Window w(connectedTo);
    QVERIFY(QTest::qWaitForWindowExposed(w.view.get()));
    // A shown alert updates its text in place when its error changes.
    w.state().setDeleteError(QStringLiteral("first"));
    QTRY_VERIFY_WITH_TIMEOUT(shownAlert(*w.view), 10000);
    QPointer<QMessageBox> box = shownAlert(*w.view);
    w.state().setDeleteError(QStringLiteral("second"));
    QCOMPARE(box->informativeText(), QStringLiteral("second"));
    // Cleared elsewhere: the alert goes without clearing anything else.
    w.state().setCollabError(QStringLiteral("waiting"));
    w.state().setDeleteError(std::nullopt);
    // Clearing the error from the state closes the alert. The collab error set before it then gets
    // its own alert and is still set.
    QTRY_VERIFY_WITH_TIMEOUT(!box, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(shownAlert(*w.view) && shownAlert(*w.view)->windowTitle() == u"Collaboration hiccup",
                             10000);
    QCOMPARE(w.state().collabError(), std::optional(QStringLiteral("waiting")));
}

// Open on a site, or a folder, with no browser or file manager to start: an alert says so at once,
// wide enough for its title and the address, which it shows in a selectable field with a button that
// copies it.
void TestMainWindow::siteWithoutABrowserIsSaid_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("address");
    // The field shows U+202E replaced by U+FFFD, while the copy button puts the address on the
    // clipboard unchanged.
    QTest::addColumn<QString>("shown"); // what the field shows: bidirectional controls marked
    const QString site = QStringLiteral("https://blog-with-a-long-name.sites.example/and/a/path");
    const QString path = QStringLiteral("/home/ada/Orrinvale/a-folder-with-a-rather-long-name/inside");
    QTest::newRow("a site's address") << false << site << site;
    QTest::newRow("a folder") << true << path << path;
    QTest::newRow("a site's address with a right-to-left override")
        << false << QStringLiteral("https://blog.sites.example/\u202Elmth.exe")
        << QStringLiteral("https://blog.sites.example/\uFFFDlmth.exe");
    QTest::newRow("a folder with a right-to-left override")
        << true << QStringLiteral("/home/ada/Orrinvale/\u202Etxt.exe")
        << QStringLiteral("/home/ada/Orrinvale/\uFFFDtxt.exe");
}

void TestMainWindow::siteWithoutABrowserIsSaid()
{
    QFETCH(bool, folder);
    QFETCH(QString, address);
    QFETCH(QString, shown);
    Window w(connectedTo);
    QVERIFY(QTest::qWaitForWindowExposed(w.view.get()));
    // For a folder the test sets the error and its address directly. For a site it goes through
    // openSite with the harness refusing to open a browser, which still records one attempt in
    // opened.
    if (folder) {
        w.state().setOpenErrorAddress(address);
        w.state().setOpenError(AppState::noFileManagerText());
    } else {
        w.env.harness.browserOpens = false;
        SiteInfo site;
        site.name = QStringLiteral("blog");
        site.url = address;
        w.state().openSite(site);
        QCOMPARE(w.env.harness.opened.size(), 1);
    }
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<CouldNotOpenAlert *>(w.view->presenter().current()), 10000);
    auto *alert = qobject_cast<CouldNotOpenAlert *>(w.view->presenter().current());
    QVERIFY(QTest::qWaitForWindowExposed(alert));
    QCOMPARE(alert->windowTitle(), QStringLiteral("Could not open"));
    QCOMPARE(alert->address()->message(),
             folder ? QStringLiteral("No file manager could be opened. Copy the folder’s path and open it by hand:")
                    : QStringLiteral("No browser could be opened. Copy the address and open it by hand:"));
    QLineEdit *field = alert->address()->field();
    QCOMPARE(field->text(), shown);
    QVERIFY(field->isReadOnly());
    QVERIFY(field->isVisible());
    // Wide enough for the title and the whole address on one line.
    QVERIFY(alert->width() >= CouldNotOpenAlert::alertWidth);
    // The field is at least as wide as the shown text's advance in its own font, so the whole
    // address fits on one line. The field's width is printed if the check fails.
    QVERIFY2(field->width() >= field->fontMetrics().horizontalAdvance(shown),
             qPrintable(QString::number(field->width())));
    alert->address()->findChild<QAbstractButton *>(QStringLiteral("copyAddressButton"))->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), address);
    // Copying leaves the alert open.
    QVERIFY(alert->isVisible());
    // OK clears both openError and openErrorAddress, after which the presenter shows nothing.
    alert->okButton()->click();
    QCOMPARE(w.state().openError(), std::nullopt);
    QCOMPARE(w.state().openErrorAddress(), std::nullopt);
    QTRY_VERIFY(!w.view->presenter().current());
}

// Once no browser could be opened for a sign-in, the panel no longer says it waits for one: the
// address to open by hand and Cancel remain.
void TestMainWindow::noBrowserLeavesOnlyWhatCanBeDone()
{
    // Built outside a Window: a SignInView on its own state, with no main window around it.
    AppStateFixture::Harness harness;
    AppState state(harness.services());
    state.setConfig(PlatformConfig(QStringLiteral("h.example")));
    state.setStatus(AppState::Status::signedOut());
    SignInView view(state, std::nullopt);
    view.resize(600, 500);
    view.show();
    // While signing in with no address, the waiting text shows. Once a sign-in address is set, the
    // waiting text hides, the address field appears and the waiting row stays visible.
    state.setIsSigningIn(true);
    QVERIFY(ViewFixture::visibleChild<QWidget>(&view, QStringLiteral("waitingText")));
    state.setSignInAddress(QUrl(QStringLiteral("https://h.example/auth/login?cli_port=1&cli_state=s")));
    QVERIFY(!ViewFixture::visibleChild<QWidget>(&view, QStringLiteral("waitingText")));
    QVERIFY(ViewFixture::visibleChild<AddressToOpen>(&view, QStringLiteral("addressToOpen")));
    QVERIFY(view.waitingRow()->isVisible());
    // Cancelling the sign-in removes the address field.
    state.cancelSignIn();
    QVERIFY(!ViewFixture::visibleChild<AddressToOpen>(&view, QStringLiteral("addressToOpen")));
}

void TestMainWindow::pill_data()
{
    QTest::addColumn<bool>("config");
    QTest::addColumn<Status>("status");
    QTest::addColumn<OV::Role>("dot");
    QTest::addColumn<QString>("tip");

    // Each status maps to one dot role. The tooltip is given raw here and compared after
    // OV::escapedToolTip, so markup in a not-team message reaches the tooltip as text. The no-host
    // row has no configuration.
    QTest::newRow("unreachable") << true << Status::unreachable(3) << OV::Role::danger << "Unreachable";
    QTest::newRow("not team") << true << Status::notTeam(QStringLiteral("Personal <b>account</b> & more"))
                              << OV::Role::warning << "Personal <b>account</b> & more";
    QTest::newRow("no host") << false << Status::noHost() << OV::Role::textTertiary << "No platform host configured";
    QTest::newRow("connecting") << true << Status::connecting() << OV::Role::textTertiary << "Connecting…";
    QTest::newRow("connected") << true << Status::connected() << OV::Role::accent << "Connected";
    QTest::newRow("signed out") << true << Status::signedOut() << OV::Role::warning << "Not signed in";
}

void TestMainWindow::pill()
{
    QFETCH(bool, config);
    QFETCH(Status, status);
    QFETCH(OV::Role, dot);
    QFETCH(QString, tip);

    Window w([&](AppState &state) {
        if (config)
            state.setConfig(remoteConfig());
        state.setStatus(status);
    });
    HostPill *pill = w.view->toolbar()->hostPill();
    // The pill shows the configured host, or a fixed fallback name when there is no configuration.
    QCOMPARE(pill->host(), config ? QStringLiteral("team.example.com") : QStringLiteral("orrinvale"));
    QCOMPARE(pill->dotRole(), dot);
    QCOMPARE(pill->toolTip(), OV::escapedToolTip(tip));
    // The dot is drawn in that colour.
    const QImage image = pill->grab().toImage();
    // The point x = 9 + 3 = 12, at half the pill's height, is scaled by devicePixelRatio so that
    // it lands on the same spot in a high-DPI grab.
    const QColor centre = image.pixelColor(QPoint(9 + 3, pill->height() / 2) * image.devicePixelRatio());
    QCOMPARE(centre.name(), OV::color(dot).name());
    // The local platform's phase does not change the pill.
    w.state().localServer()->setPhase(Phase::building());
    QCOMPARE(pill->dotRole(), dot);
}

void TestMainWindow::title()
{
    {
        // The first window is destroyed at the end of this block, before the override is set for
        // the second one.
        Window w(connectedTo);
        QCOMPARE(w.view->toolbar()->titleLabel()->text(), QStringLiteral("Orrinvale"));
    }
    QJsonObject info = AppInfo::object();
    // With OVConfigDir present but holding an empty string, the title gains the " Dev" suffix.
    info.remove(QStringLiteral("OVConfigDir"));
    info.insert(QStringLiteral("OVConfigDir"), QString());
    AppInfo::setOverrideForTesting(info);
    Window w(connectedTo);
    QCOMPARE(w.view->toolbar()->titleLabel()->text(), QStringLiteral("Orrinvale Dev"));
}

void TestMainWindow::avatarFollowsIdentity()
{
    Window w(connectedTo);
    AvatarView *avatar = w.view->toolbar()->avatar();
    QVERIFY(!avatar->isVisible());
    Identity identity = ada();
    // The name keeps its markup. The initials are taken from the name as it stands, so "Ada
    // <i>Lovelace</i>" gives "A<".
    identity.name = QStringLiteral("Ada <i>Lovelace</i>");
    w.state().setIdentity(identity);
    // The avatar shows only while an identity is set, at 28x28. Its tooltip joins the name and the
    // email with " · " and is escaped.
    QVERIFY(avatar->isVisible());
    QCOMPARE(avatar->size(), QSize(28, 28));
    QCOMPARE(avatar->initials(), QStringLiteral("A<")); // outside text, drawn as it is
    QCOMPARE(avatar->toolTip(), OV::escapedToolTip(QStringLiteral("Ada <i>Lovelace</i> · ada@team.example.com")));
    w.state().setIdentity(std::nullopt);
    QVERIFY(!avatar->isVisible());
}

void TestMainWindow::filterBinding()
{
    Window w([](AppState &state) {
        connectedTo(state);
        state.setSites(someSites());
    });
    QLineEdit *field = w.view->toolbar()->filterField();
    Button *clear = w.view->toolbar()->clearButton();
    QCOMPARE(field->placeholderText(), QStringLiteral("Filter projects"));
    QVERIFY(!clear->isVisible());
    field->setFocus();
    // Each key press updates the state's filter at once, and the clear button shows only while the
    // field has text.
    QTest::keyClick(field, Qt::Key_A);
    QCOMPARE(w.state().filter(), QStringLiteral("a"));
    QVERIFY(clear->isVisible());
    QTest::keyClicks(field, QStringLiteral("bc"));
    // Typing x at position 1 of "abc" gives "axbc" with the cursor at 2. The state writing the
    // same text back into the field must not move the cursor.
    field->setCursorPosition(1);
    QTest::keyClick(field, Qt::Key_X);
    QCOMPARE(w.state().filter(), QStringLiteral("axbc"));
    QCOMPARE(field->cursorPosition(), 2); // the echo from the state moves nothing
    // A filter set in the state appears in the field verbatim, markup included.
    w.state().setFilter(QStringLiteral("<b>x</b>&"));
    QCOMPARE(field->text(), QStringLiteral("<b>x</b>&"));
    // The clear button empties both the state and the field and hides itself.
    clear->click();
    QCOMPARE(w.state().filter(), QString());
    QCOMPARE(field->text(), QString());
    QVERIFY(!clear->isVisible());
    QVERIFY(!field->acceptDrops());
}

void TestMainWindow::startsWithoutFocusInTheFilter()
{
    Window w(connectedTo);
    QVERIFY(w.active());
    // Activating the window does not put the focus in the filter.
    QVERIFY(!w.view->toolbar()->filterField()->hasFocus());
}

void TestMainWindow::findShortcut()
{
    Window w(connectedTo);
    QVERIFY(w.active());
    // Ctrl+F focuses the filter from the window, and text typed then becomes the state's filter.
    QTest::keyClick(w.view.get(), Qt::Key_F, Qt::ControlModifier);
    QVERIFY(w.view->toolbar()->filterField()->hasFocus());
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("be"));
    QCOMPARE(w.state().filter(), QStringLiteral("be"));
    // From the filter itself, and after the focus went elsewhere.
    QTest::keyClick(w.view->toolbar()->filterField(), Qt::Key_F, Qt::ControlModifier);
    QVERIFY(w.view->toolbar()->filterField()->hasFocus());

    // Not during onboarding: there is no toolbar.
    w.state().setNeedsOnboarding(true);
    QVERIFY(!w.view->findAction()->isEnabled());
    QTest::keyClick(w.view.get(), Qt::Key_F, Qt::ControlModifier);
    QVERIFY(!w.view->toolbar());
}

void TestMainWindow::chooseFolderShortcut_data()
{
    QTest::addColumn<bool>("config");
    QTest::addColumn<Status>("status");
    QTest::addColumn<bool>("sites");
    QTest::addColumn<bool>("fromFilter");
    QTest::addColumn<bool>("fires");

    // Ctrl+D asks for a folder only where a deploy could start: the empty page or the list, with a
    // configuration, while connected or connecting. It does nothing when unreachable, without a
    // configuration, or on the sign-in or host panel. The fromFilter rows press it with the focus
    // in the filter.
    QTest::newRow("empty state") << true << Status::connected() << false << false << true;
    QTest::newRow("empty state, from the filter") << true << Status::connected() << false << true << true;
    QTest::newRow("list, connected") << true << Status::connected() << true << false << true;
    QTest::newRow("list, connected, from the filter") << true << Status::connected() << true << true << true;
    QTest::newRow("list, connecting") << true << Status::connecting() << true << false << true;
    QTest::newRow("list, connecting, no config") << false << Status::connecting() << true << false << false;
    QTest::newRow("list, unreachable") << true << Status::unreachable(3) << true << false << false;
    QTest::newRow("list, unreachable, from the filter") << true << Status::unreachable(3) << true << true << false;
    QTest::newRow("sign-in panel") << true << Status::signedOut() << true << false << false;
    QTest::newRow("host panel") << false << Status::noHost() << false << false << false;
}

void TestMainWindow::chooseFolderShortcut()
{
    QFETCH(bool, config);
    QFETCH(Status, status);
    QFETCH(bool, sites);
    QFETCH(bool, fromFilter);
    QFETCH(bool, fires);

    Window w([&](AppState &state) {
        if (config)
            state.setConfig(remoteConfig());
        state.setStatus(status);
        state.setSites(sites ? someSites() : QList<SiteInfo>());
    });
    QVERIFY(w.active());
    QWidget *target = w.view.get();
    if (fromFilter) {
        QTest::keyClick(w.view.get(), Qt::Key_F, Qt::ControlModifier);
        target = w.view->toolbar()->filterField();
        QVERIFY(target->hasFocus());
    }
    QTest::keyClick(target, Qt::Key_D, Qt::ControlModifier);
    if (fires) {
        // The harness records each folder request; exactly one is expected.
        QTRY_COMPARE_WITH_TIMEOUT(w.env.harness.folderRequests.size(), 1, 10000);
    } else {
        // processEvents lets any queued request through before the test checks that none came.
        QCoreApplication::processEvents();
        QCOMPARE(w.env.harness.folderRequests.size(), 0);
    }
    // Ctrl+D is handled as the shortcut and never types a character into the filter.
    if (fromFilter)
        QVERIFY(w.view->toolbar()->filterField()->text().isEmpty()); // the key did not reach the field
}

void TestMainWindow::deploySheetLifecycle()
{
    Window w(connectedTo);
    QVERIFY(QTest::qWaitForWindowExposed(w.view.get()));
    QTemporaryDir folder;
    // beginDeploy sets the flow at once; its sheet arrives later through the presenter.
    w.state().beginDeploy(folder.path());
    QVERIFY(w.state().deployFlow());
    QTRY_VERIFY_WITH_TIMEOUT(dynamic_cast<StubDeploySheet *>(w.view->presenter().current()), 10000);
    QPointer<StubDeploySheet> sheet = dynamic_cast<StubDeploySheet *>(w.view->presenter().current());
    QCOMPARE(sheet->flow, w.state().deployFlow());
    // Another assignment of the same flow changes nothing.
    w.state().setDeployFlow(w.state().deployFlow());
    QCOMPARE(w.view->presenter().current(), sheet.data());

    // Esc runs the sheet's close action: the deploy is cancelled and the flow ends.
    QTest::keyClick(sheet, Qt::Key_Escape);
    QVERIFY(!w.state().deployFlow());
    // The sheet is deleted later, so the test waits for the QPointer to clear.
    QTRY_VERIFY_WITH_TIMEOUT(!sheet, 10000);
    QCOMPARE(w.view->presenter().current(), nullptr);

    // A new flow gets a new sheet; a flow ended elsewhere closes its sheet without its close action.
    w.state().beginDeploy(folder.path());
    QTRY_VERIFY_WITH_TIMEOUT(dynamic_cast<StubDeploySheet *>(w.view->presenter().current()), 10000);
    sheet = dynamic_cast<StubDeploySheet *>(w.view->presenter().current());
    // A new flow for the same folder with the name "other". Setting it replaces the old sheet with
    // a new one bound to it.
    auto replacement = QSharedPointer<DeployFlow>::create(folder.path(), QStringLiteral("other"));
    w.state().setDeployFlow(replacement);
    QTRY_VERIFY_WITH_TIMEOUT(!sheet, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(dynamic_cast<StubDeploySheet *>(w.view->presenter().current()), 10000);
    QCOMPARE(dynamic_cast<StubDeploySheet *>(w.view->presenter().current())->flow, replacement);
    QCOMPARE(w.state().deployFlow(), replacement);
    // Clearing the flow with a null pointer dismisses its sheet.
    w.state().setDeployFlow({});
    QTRY_COMPARE_WITH_TIMEOUT(w.view->presenter().current(), nullptr, 10000);
}

void TestMainWindow::gitInstallSheet()
{
    Window w(connectedTo);
    QVERIFY(QTest::qWaitForWindowExposed(w.view.get()));
    w.state().setShowGitInstallSheet(true);
    QTRY_VERIFY_WITH_TIMEOUT(dynamic_cast<StubGitInstallSheet *>(w.view->presenter().current()), 10000);
    // reject() runs the sheet's close action, so the flag is false right away and the sheet then
    // goes.
    w.view->presenter().current()->reject();
    QVERIFY(!w.state().showGitInstallSheet());
    QTRY_COMPARE_WITH_TIMEOUT(w.view->presenter().current(), nullptr, 10000);
    w.state().setShowGitInstallSheet(true);
    QTRY_VERIFY_WITH_TIMEOUT(dynamic_cast<StubGitInstallSheet *>(w.view->presenter().current()), 10000);
    // Clearing the flag from the state also dismisses the sheet.
    w.state().setShowGitInstallSheet(false);
    QTRY_COMPARE_WITH_TIMEOUT(w.view->presenter().current(), nullptr, 10000);
}

void TestMainWindow::confirmationSheets()
{
    Window w([](AppState &state) {
        connectedTo(state);
        state.setSites(someSites());
    });
    QVERIFY(QTest::qWaitForWindowExposed(w.view.get()));
    auto *list = qobject_cast<SiteListView *>(w.view->currentPage());
    QVERIFY(list);
    const QList<SiteInfo> sites = someSites();

    // The list's signals present the confirm sheets, and the view records the site they target.
    emit list->rollbackRequested(sites[0]);
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<RollbackConfirmSheet *>(w.view->presenter().current()), 10000);
    QCOMPARE(qobject_cast<RollbackConfirmSheet *>(w.view->presenter().current())->site(), sites[0]);
    QCOMPARE(w.view->rollbackTarget(), std::optional(sites[0]));
    // Another site replaces the sheet.
    emit list->rollbackRequested(sites[1]);
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<RollbackConfirmSheet *>(w.view->presenter().current()) &&
                                 qobject_cast<RollbackConfirmSheet *>(w.view->presenter().current())->site() ==
                                     sites[1],
                             10000);
    QCOMPARE(w.view->rollbackTarget(), std::optional(sites[1]));
    // Rejecting the rollback sheet clears rollbackTarget. Escape on the delete sheet clears
    // deleteTarget the same way.
    w.view->presenter().current()->reject();
    QCOMPARE(w.view->rollbackTarget(), std::nullopt);

    emit list->deleteRequested(sites[1]);
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<DeleteConfirmSheet *>(w.view->presenter().current()), 10000);
    QCOMPARE(w.view->deleteTarget(), std::optional(sites[1]));
    QTest::keyClick(w.view->presenter().current(), Qt::Key_Escape);
    QCOMPARE(w.view->deleteTarget(), std::nullopt);
}

void TestMainWindow::hostileTextsShownLiterally()
{
    // Markup and a link placed in the not-team message, the sign-in error, the failed phase, and
    // the CLI error. Each must be shown as literal characters.
    const QString hostile = QStringLiteral("<b>x</b> & <a href=\"https://evil.example\">y</a>");
    Window w([&](AppState &state) {
        state.setConfig(localConfig());
        state.setStatus(Status::notTeam(hostile));
        state.setSignInError(hostile);
        state.localServer()->setPhase(Phase::failed(hostile));
        state.cli()->setStatus(CLIInstaller::Status::linkedElsewhere(QStringLiteral("/x")));
        state.cli()->setError(hostile);
    });
    auto *signIn = qobject_cast<SignInView *>(w.view->currentPage());
    QVERIFY(signIn);
    QCOMPARE(signIn->explanation()->text(), hostile);
    QCOMPARE(signIn->explanation()->textFormat(), Qt::PlainText);
    QCOMPARE(w.view->unreachableBanner()->secondText()->text(), hostile);
    QCOMPARE(w.view->relinkBanner()->errorText()->text(), hostile);
    QCOMPARE(w.view->toolbar()->hostPill()->toolTip(), OV::escapedToolTip(hostile));
    // No label of the window renders outside text as markup: every rich-text label holds fixed text.
    const auto labels = w.view->findChildren<QLabel *>();
    for (QLabel *label : labels) {
        // A label in any rich format must not contain the link's text, so no outside text has
        // reached a label that renders markup.
        if (label->textFormat() != Qt::PlainText)
            QVERIFY2(!label->text().contains(u"evil"), qPrintable(label->text()));
    }
}

// A token that cannot be sent is never used: the sign-in panel says where it is, as plain text.
void TestMainWindow::signInPanelNamesAnUnusableToken_data()
{
    // A null env leaves OV_TOKEN as the environment had it, and a null stored token writes no file
    // entry. A control character, a line break or a non-ASCII character such as é makes a token
    // unusable. A usable OV_TOKEN gives no note even when the stored token is unusable, while an
    // unusable OV_TOKEN with a good stored token still gives the environment note.
    QTest::addColumn<QByteArray>("env");    // OV_TOKEN; null: unset
    QTest::addColumn<QString>("stored");    // the file's token for the host; null: none
    QTest::addColumn<QStringList>("notes"); // "file": the line naming the file
    const QString environment = QStringLiteral("environment");
    const QString file = QStringLiteral("file");
    QTest::newRow("no token") << QByteArray() << QString() << QStringList();
    QTest::newRow("OV_TOKEN with CR LF") << QByteArray("abc\r\nX-Injected: yes") << QString()
                                         << QStringList{environment};
    QTest::newRow("OV_TOKEN with a control character, good stored token")
        << QByteArray("abc\x01") << QStringLiteral("tok") << QStringList{environment};
    QTest::newRow("stored token with LF") << QByteArray() << QStringLiteral("abc\ndef") << QStringList{file};
    QTest::newRow("both unusable") << QByteArray("abc\r\n") << QStringLiteral("caf\u00E9")
                                   << QStringList{environment, file};
    QTest::newRow("good OV_TOKEN") << QByteArray("tok") << QStringLiteral("abc\ndef") << QStringList();
}

void TestMainWindow::signInPanelNamesAnUnusableToken()
{
    QFETCH(QByteArray, env);
    QFETCH(QString, stored);
    QFETCH(QStringList, notes);
    QStringList expected;
    // The expected lines follow the order of notes, so the environment note comes before the file
    // note.
    for (const QString &note : std::as_const(notes))
        expected << (note == QLatin1String("file")
                         ? QStringLiteral("The token saved for this host in ") + PlatformClient::configFilePath() +
                               QStringLiteral(" isn’t used: it holds a line break, space or other character a "
                                              "token can’t carry.")
                         : QStringLiteral("The token in OV_TOKEN isn’t used: it holds a line break, space or "
                                          "other character a token can’t carry."));
    // Called inside prepare, so OV_TOKEN and the saved file are in place before the state receives
    // its configuration. The token is saved under the configuration's originText.
    const auto unusableTokens = [&env, &stored](const PlatformConfig &config) {
        if (!env.isNull())
            qputenv("OV_TOKEN", env);
        if (!stored.isNull())
            QVERIFY(
                PlatformClient::saveConfig({{QStringLiteral("tokens"), QJsonObject{{config.originText(), stored}}}}));
    };
    Window w([&](AppState &state) {
        unusableTokens(remoteConfig());
        state.setConfig(remoteConfig());
        state.setStatus(Status::signedOut());
    });
    auto *signIn = qobject_cast<SignInView *>(w.view->currentPage());
    QVERIFY(signIn);
    auto *notice = visibleChild<QLabel>(signIn, QStringLiteral("tokenNotice"));
    // The notice exists exactly when some note is expected, and its lines are joined with a
    // newline.
    QCOMPARE(notice != nullptr, !expected.isEmpty());
    if (notice) {
        QCOMPARE(notice->text(), expected.join(u'\n'));
        QCOMPARE(notice->textFormat(), Qt::PlainText);
    }
}

void TestMainWindow::windowHostsTheView()
{
    Env env;
    env.state->setConfig(remoteConfig());
    env.state->setStatus(Status::connected());
    // The window hosts the view as its direct child. Once its layout is activated, the minimum
    // size is 780x520 and the starting size is 1000x760.
    MainWindow window(*env.state, env.updater);
    QVERIFY(window.view());
    QCOMPARE(window.view()->parentWidget(), &window);
    window.layout()->activate();
    QCOMPARE(window.minimumSize(), QSize(780, 520));
    QCOMPARE(window.size(), QSize(1000, 760));
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
