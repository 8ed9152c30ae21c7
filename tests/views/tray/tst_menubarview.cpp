/*
 * Exercises the tray's menu bar view, its panel and its recent-site rows against an AppState that
 * each test builds on a Harness's services and drives through setters such as setConfig,
 * setStatus, setIdentity, setSites and setDeployFlow. The view is built before the setters run, so
 * what it shows comes from following the state's signals, and data-driven slots pair a _data
 * function with QFETCH and QTEST so each row covers one status, host or layout. Layout tests show
 * the TrayPanel near a fake tray icon on offscreen laptop-sized screens and check that the panel,
 * its buttons and its wrapped labels stay inside the available area. Other tests log the requests
 * the view emits to its host, check failure texts and the addresses offered when no browser opens,
 * and check relative times, hover tint and shortcuts.
 */
#include "AddressToOpen.h"
#include "AppState.h"
#include "DeployFlow.h"
#include "Desktop.h"
#include "FakePlatformHost.h"
#include "LocalServerController.h"
#include "MenuBarView.h"
#include "MenuRowButton.h"
#include "PlatformClient.h"
#include "RecentSiteRow.h"
#include "RelativeTimeTicker.h"
#include "TrayPanel.h"
#include "Updater.h"
#include "WrapLabel.h"

#include "BrowserStandIn.h"
#include "RefusedConfigWrites.h"
#include "tst_appstate_fixture.h"
#include "views_fixture.h"

#include <QApplication>
#include <QClipboard>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>

using namespace AppStateFixture;
using Status = AppState::Status;
using ViewFixture::Config;
using ViewFixture::configure;
using ViewFixture::person;

namespace {

// Builds a UTC ISO timestamp `seconds` before now, so a site's deploy time yields a known relative
// text; recentSites gives ago(5 * 60 + 10) and expects "5m".
QString ago(qint64 seconds)
{
    // A negative count makes addSecs move back in time; the ISO form is what the rows parse.
    return QDateTime::currentDateTimeUtc().addSecs(-seconds).toString(Qt::ISODate);
}

// A deploy flow already in the deploying phase for `site`, which tests use as the running deploy
// that the view counts in the header and marks on the row.
QSharedPointer<DeployFlow> runningDeploy(const QString &site)
{
    // The folder under /tmp need not exist: the flow is only put in a phase, never run.
    auto flow = QSharedPointer<DeployFlow>::create(QStringLiteral("/tmp/") + site, site);
    flow->setPhase(DeployFlow::Phase::deploying());
    return flow;
}

// Sends a synthetic enter or leave event straight to the widget, so its hover state changes
// without moving the real cursor.
void hover(QWidget *widget, bool inside)
{
    if (inside) {
        // Local, window and screen positions are the same arbitrary point a few pixels inside the
        // widget.
        QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
        QApplication::sendEvent(widget, &enter);
    } else {
        // A leave has no event class of its own in Qt, so a plain QEvent of type Leave is sent.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(widget, &leave);
    }
}

// Everything the view asks of its host, in order.
struct Requests
{
    // One entry per emitted request, appended in emission order, so a test compares the whole
    // sequence at once.
    QStringList log;
    // The lambdas capture `this` with no context object, so the Requests must stay alive while the
    // view can still emit these signals.
    explicit Requests(MenuBarView &view)
    {
        QObject::connect(&view, &MenuBarView::dismissRequested, [this] { log << QStringLiteral("dismiss"); });
        QObject::connect(&view, &MenuBarView::openWindowRequested, [this] { log << QStringLiteral("open window"); });
        QObject::connect(&view, &MenuBarView::settingsRequested, [this] { log << QStringLiteral("settings"); });
        QObject::connect(&view, &MenuBarView::quitRequested, [this] { log << QStringLiteral("quit"); });
    }
};

// A panel on a fresh state object whose services are the test's.
struct Panel
{
    // Members are built in declaration order: the harness first, since the state takes its
    // services, then the updater, then the view, which needs both; destruction runs in reverse,
    // view first.
    Harness harness;
    AppState state{harness.services()};
    Updater updater;
    // Built before any test calls a setter, so each check also shows the view reacts to later
    // state changes.
    MenuBarView view{state, updater};
};

} // namespace

class TestMenuBarView : public QObject
{
    Q_OBJECT

private slots:
    // Each test starts from a reset environment, so settings or tokens saved by an earlier test do
    // not reach it.
    void init() { resetEnvironment(); }

    // The view is built first, so each row also shows that it follows the state's signals.
    void header_data()
    {
        // Inputs are the config, status, identity e-mail (empty means none) and whether a sign-in
        // runs; the rest are the expected dot role, title, whether the title stays on one line,
        // and detail text.
        QTest::addColumn<Config>("config");
        QTest::addColumn<Status>("status");
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("signingIn");
        QTest::addColumn<OV::Role>("dot");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("oneLine");
        QTest::addColumn<QString>("detail");

        QTest::newRow("connected") << Config::remote << Status::connected() << "a@b" << false << OV::Role::accent
                                   << "Connected as a@b" << true << "h.example · 0 sites";
        QTest::newRow("connecting, nobody known") << Config::remote << Status::connecting() << "" << false
                                                  << OV::Role::accent << "Connecting…" << true << "h.example · 0 sites";
        // While connecting with a known identity the title already names the person, exactly as
        // when connected.
        QTest::newRow("connecting as someone")
            << Config::remote << Status::connecting() << "a@b" << false << OV::Role::accent << "Connected as a@b"
            << true << "h.example · 0 sites";
        // The unreachable status carries the retry delay in seconds, which the detail repeats;
        // this title may wrap, so it is not one line.
        QTest::newRow("unreachable") << Config::remote << Status::unreachable(8) << "" << false << OV::Role::systemRed
                                     << "Can’t reach h.example" << false << "retrying in 8s · deploys are paused";
        // With no host configured the title names a fixed name instead of a host.
        QTest::newRow("unreachable, no host")
            << Config::none << Status::unreachable(3) << "" << false << OV::Role::systemRed << "Can’t reach orrinvale"
            << false << "retrying in 3s · deploys are paused";
        // The notTeam message holds markup; the test body checks that its raw tags never show as
        // visible text.
        QTest::newRow("not a team account, known person")
            << Config::remote << Status::notTeam(QStringLiteral("<b>join a team</b>")) << "a@b" << false
            << OV::Role::warning << "Not a team account" << false << "a@b";
        QTest::newRow("not a team account, nobody known")
            << Config::remote << Status::notTeam(QStringLiteral("join a team")) << "" << false << OV::Role::warning
            << "Not a team account" << false << "h.example";
        QTest::newRow("no host") << Config::none << Status::noHost() << "" << false << OV::Role::textSecondary
                                 << "No platform configured" << false << "open Orrinvale to connect";
        QTest::newRow("signed out") << Config::remote << Status::signedOut() << "" << false << OV::Role::warning
                                    << "Not signed in" << false << "h.example · sign in to see your sites";
        // A running sign-in keeps the signed-out title and dot and replaces only the detail with
        // the waiting text.
        QTest::newRow("signing in") << Config::remote << Status::signedOut() << "" << true << OV::Role::warning
                                    << "Not signed in" << false << "waiting for browser…";
    }
    void header()
    {
        QFETCH(Config, config);
        QFETCH(Status, status);
        QFETCH(QString, email);
        QFETCH(bool, signingIn);
        Panel panel;
        // A structured binding over Panel's four members in declaration order; each name is a
        // reference into `panel`.
        auto &[harness, state, updater, view] = panel;
        configure(state, config);
        state.setStatus(status);
        // An empty e-mail leaves the identity unset instead of setting a person with an empty
        // address.
        if (!email.isEmpty())
            state.setIdentity(person(email));
        state.setIsSigningIn(signingIn);

        QTEST(view.dotRole(), "dot");
        QTEST(view.titleText(), "title");
        QTEST(view.isTitleOneLine(), "oneLine");
        QTEST(view.detailText(), "detail");
        // All visible texts are joined with '|' so one contains check covers every label for
        // leaked markup.
        QVERIFY(!ViewFixture::visibleTexts(&view).join(u'|').contains(QStringLiteral("team</b>")));
    }

    // A host without a break point never runs off the panel's edge: it wraps inside the name.
    void longHostWraps_data()
    {
        QTest::addColumn<Status>("status");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("text");
        // One run of letters with no space or hyphen, so wrapping must break inside the name
        // itself.
        const QString host = QStringLiteral("platformstagingengineeringtoolsinternalclusterforeverything.example");
        // Each row names the WrapLabel (by object name) that carries the host and the full text it
        // must show.
        QTest::newRow("unreachable, title")
            << Status::unreachable(8) << "statusTitle" << QStringLiteral("Can’t reach ") + host;
        QTest::newRow("signed out, detail")
            << Status::signedOut() << "statusDetail" << host + QStringLiteral(" · sign in to see your sites");
        // With an empty notTeam message the detail is the host alone.
        QTest::newRow("not a team account, detail") << Status::notTeam(QString()) << "statusDetail" << host;
    }
    void longHostWraps()
    {
        QFETCH(Status, status);
        QFETCH(QString, label);
        // Built by hand rather than through Panel, since here the view must live inside a
        // TrayPanel.
        Harness harness;
        AppState state{harness.services()};
        Updater updater;
        // The same host the data rows expect, so the compared texts match.
        state.setConfig(
            PlatformConfig(QStringLiteral("platformstagingengineeringtoolsinternalclusterforeverything.example")));
        state.setStatus(status);
        // In the panel that holds it in the app, which gives the view the height its lines need.
        TrayPanel panel(state, updater);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        MenuBarView &view = *panel.view();
        auto *shown = view.findChild<WrapLabel *>(label);
        QVERIFY(shown);
        // QTRY because the label may become visible only after the panel's layout has run.
        QTRY_VERIFY(shown->isVisible());
        QTEST(shown->text(), "text");
        // Inside the panel, as tall as its wrapped lines, and able to narrow to any width.
        QVERIFY(shown->geometry().right() < view.width());
        // A minimum width no larger than the current one shows the label can narrow instead of
        // forcing the panel wider.
        QVERIFY(shown->minimumSizeHint().width() <= shown->width());
        // A height-for-width taller than one font line proves the text really wrapped.
        QVERIFY(shown->heightForWidth(shown->width()) > QFontMetrics(shown->font()).height());
        // And the label was given at least that height, so no wrapped line is clipped.
        QVERIFY(shown->height() >= shown->heightForWidth(shown->width()));
    }

    // Whatever the host, e-mail or sites, the panel and every button of it stay inside the available
    // area of the screen its icon is on, with the icon on the top or the bottom edge, also when the
    // panel grows while it is open. A header line that runs on is cut short.
    void staysWithinItsScreen_data()
    {
        // Inputs are the screen size, the edge the tray icon sits on, whether the panel opens
        // before the state changes, the status, host, e-mail, count of long-named recent sites,
        // and the object name of the header label expected to be cut.
        QTest::addColumn<QSize>("screenSize");
        QTest::addColumn<bool>("trayAtBottom");
        QTest::addColumn<bool>("opensFirst"); // opened while connected to a short host, then the state changes
        QTest::addColumn<Status>("status");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("email");   // empty: nobody known
        QTest::addColumn<int>("recent");      // recent sites with long names
        QTest::addColumn<QString>("cutLine"); // the header line cut short

        // Wide letters without a break point, so the host takes as many lines as it can.
        const QString hugeHost = QString(100000, u'w') + QStringLiteral(".test");
        // A thousand-letter local part makes the connected header's identity line very long.
        const QString longEmail = QString(1000, u'b') + QStringLiteral("@team.example");
        // Forty newline-separated lines, given as the e-mail, so the not-a-team detail has many
        // forced breaks.
        QString manyLines;
        for (int i = 0; i < 40; ++i)
            manyLines += QStringLiteral("line %1 of a strange address\n").arg(i);
        // Each state below is crossed with both screen sizes and both tray edges, so 6 × 2 × 2
        // gives 24 rows.
        const struct
        {
            const char *name;
            bool opensFirst;
            Status status;
            QString host;
            QString email;
            int recent;
            QString cutLine;
        } states[] = {
            {"unreachable, 100,000-character host", false, Status::unreachable(8), hugeHost, {}, 0, "statusTitle"},
            {"unreachable, 100,000-character host, five recent sites",
             false,
             Status::unreachable(8),
             hugeHost,
             {},
             5,
             "statusTitle"},
            {"turns unreachable with a 100,000-character host while open",
             true,
             Status::unreachable(8),
             hugeHost,
             {},
             5,
             "statusTitle"},
            {"signed out, 100,000-character host, five recent sites",
             false,
             Status::signedOut(),
             hugeHost,
             {},
             5,
             "statusDetail"},
            {"connected, 100,000-character host and 1,000-character e-mail, five recent sites", false,
             Status::connected(), hugeHost, longEmail, 5, "statusDetail"},
            {"not a team account, e-mail of many lines, five recent sites", false, Status::notTeam({}),
             QStringLiteral("h.example"), manyLines, 5, "statusDetail"},
        };
        for (const QSize screenSize : {QSize(1280, 720), QSize(1366, 768)}) {
            for (const bool bottom : {false, true}) {
                // addRow formats the row name printf-style, so the state's name is passed as a C
                // string for %s.
                for (const auto &state : states)
                    QTest::addRow("%dx%d, tray at the %s, %s", screenSize.width(), screenSize.height(),
                                  bottom ? "bottom" : "top", state.name)
                        << screenSize << bottom << state.opensFirst << state.status << state.host << state.email
                        << state.recent << state.cutLine;
            }
        }
    }
    void staysWithinItsScreen()
    {
        QFETCH(QSize, screenSize);
        QFETCH(bool, trayAtBottom);
        QFETCH(bool, opensFirst);
        QFETCH(Status, status);
        QFETCH(QString, host);
        QFETCH(QString, email);
        QFETCH(int, recent);
        QFETCH(QString, cutLine);
        // The offscreen platform is given both sizes in main, so the skip only happens on a
        // platform without them.
        QScreen *screen = ViewFixture::screenOfSize(screenSize);
        if (!screen)
            QSKIP("no screen of this size on this platform");

        Harness harness;
        AppState state{harness.services()};
        Updater updater;
        QList<SiteInfo> sites;
        // Each site's name is a thousand copies of one letter, 'a', 'b' and on, deployed one, two
        // and more minutes ago, so names and times are all distinct.
        for (int i = 0; i < recent; ++i)
            sites.append(site(QString(1000, QChar(u'a' + i)), ago(60 * (i + 1))));
        state.setSites(sites);
        // Applies the row's host, identity and status; it runs before the panel is built, or after
        // it opens for opensFirst rows.
        const auto enterTheState = [&] {
            state.setConfig(PlatformConfig(host));
            // An empty e-mail maps to nullopt, which also clears the identity set while opening
            // first.
            state.setIdentity(email.isEmpty() ? std::nullopt : std::optional(person(email)));
            state.setStatus(status);
        };
        // opensFirst rows open on a short connected header, so the panel is placed small and must
        // be moved when it grows.
        if (opensFirst) {
            configure(state, Config::remote);
            state.setIdentity(person(QStringLiteral("a@b")));
            state.setStatus(Status::connected());
        } else {
            enterTheState();
        }

        TrayPanel panel(state, updater);
        const QRect available = screen->availableGeometry();
        // A 22×22 icon 60 px in from the right; bottom() is inclusive, so bottom() - 21 puts the
        // icon's last row on the bottom edge.
        const QRect icon(available.right() - 60, trayAtBottom ? available.bottom() - 21 : available.top(), 22, 22);
        panel.showNear(icon);
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // Wrapped lines may take a few rounds of layout to reach their heights.
        const auto settled = [&panel] {
            if (panel.size() != panel.sizeHint())
                return false;
            const auto lines = panel.findChildren<WrapLabel *>();
            return std::ranges::all_of(lines, [](const WrapLabel *line) {
                return !line->isVisible() || line->height() >= line->heightForWidth(line->width());
            });
        };
        // The height before any change; opensFirst rows must end taller than this, proving the new
        // content reached the panel.
        const int openedHeight = panel.height();
        if (opensFirst)
            enterTheState();
        QTRY_VERIFY(settled() && (!opensFirst || panel.height() > openedHeight));
        // Every long-named site keeps its row; none is dropped to make room.
        QCOMPARE(panel.view()->recentRows().size(), recent);
        // frameGeometry includes the window frame, so the whole window, not only its client area,
        // must fit.
        QVERIFY2(available.contains(panel.frameGeometry()), qPrintable(QStringLiteral("panel %1x%2 at %3,%4")
                                                                           .arg(panel.width())
                                                                           .arg(panel.height())
                                                                           .arg(panel.x())
                                                                           .arg(panel.y())));
        // Object names of visible buttons, checked afterwards for the four the panel must offer in
        // every row.
        QStringList seen;
        const auto buttons = panel.findChildren<QAbstractButton *>();
        for (const QAbstractButton *button : buttons) {
            if (!button->isVisible())
                continue;
            seen << button->objectName();
            const QRect onScreen(button->mapToGlobal(QPoint(0, 0)), button->size());
            // Each visible button's rectangle, mapped to global coordinates, must lie inside the
            // available area.
            QVERIFY2(available.contains(onScreen), qPrintable(button->objectName() + u' ' + button->text()));
        }
        for (const char *name : {"openRow", "settingsButton", "authButton", "quitButton"})
            QVERIFY2(seen.contains(QLatin1String(name)), name);
        const auto *cut = panel.findChild<WrapLabel *>(cutLine);
        QVERIFY(cut && cut->isVisible());
        // layOutText at the label's width gives the height its whole text would need; a smaller
        // label height means the line was cut short rather than let grow.
        QVERIFY(cut->height() < WrapLabel::layOutText(cut->text(), cut->font(), QPointF(), cut->width()));
    }

    void subtitle_data()
    {
        QTest::addColumn<int>("siteCount");
        QTest::addColumn<bool>("deploying");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("one site") << 1 << false << "h.example · 1 site";
        QTest::newRow("two sites") << 2 << false << "h.example · 2 sites";
        // The header counts every site, also those beyond the recent rows shown.
        QTest::newRow("twelve sites, all counted") << 12 << false << "h.example · 12 sites";
        QTest::newRow("a deploy runs") << 2 << true << "h.example · 2 sites · 1 deploying";
    }
    void subtitle()
    {
        QFETCH(int, siteCount);
        QFETCH(bool, deploying);
        Panel panel;
        auto &[harness, state, updater, view] = panel;
        configure(state, Config::remote);
        state.setStatus(Status::connected());
        QList<SiteInfo> sites;
        for (int i = 0; i < siteCount; ++i)
            sites.append(site(QStringLiteral("s%1").arg(i), ago(60 * (i + 1))));
        state.setSites(sites);
        if (deploying)
            state.setDeployFlow(runningDeploy(QStringLiteral("s0")));
        QTEST(view.detailText(), "subtitle");
        // The static subtitle, computed from the state alone, must match what the live view shows.
        QTEST(MenuBarView::subtitle(state), "subtitle");
        // A deploy that is only being confirmed is not running.
        if (deploying) {
            // Moving the same flow out of the deploying phase must drop the count from the live
            // detail.
            state.deployFlow()->setPhase(DeployFlow::Phase::failure(QStringLiteral("x")));
            QVERIFY(!view.detailText().contains(QStringLiteral("deploying")));
        }
    }

    // A deploy carries the host it began for: another host's team with a site of the same name sees
    // neither the row's mark nor the header's count, and the deploy's own host sees both again.
    void aDeployShowsOnlyUnderItsHost()
    {
        Panel panel;
        auto &[harness, state, updater, view] = panel;
        // Two configs that differ only in host; the detail shows the host without its scheme.
        const PlatformConfig a(QStringLiteral("http://127.0.0.2:4100"));
        const PlatformConfig b(QStringLiteral("http://127.0.0.3:4100"));
        state.setConfig(a);
        state.setStatus(Status::connected());
        state.setSites({site(QStringLiteral("portfolio"), ago(60)), site(QStringLiteral("blog"), ago(120))});
        QSharedPointer<DeployFlow> flow = runningDeploy(QStringLiteral("portfolio"));
        // The flow records `a` as its destination, which the view compares with the current
        // config.
        flow->setDestination(a);
        state.setDeployFlow(flow);
        // The first recent row is portfolio, deployed a minute ago, the newest.
        const auto trailing = [&view] { return view.recentRows().first()->trailingText(); };
        QCOMPARE(view.detailText(), QStringLiteral("127.0.0.2:4100 · 2 sites · 1 deploying"));
        QCOMPARE(trailing(), QStringLiteral("deploying…"));

        // Under `b` neither the count nor the row's mark shows, though a site named portfolio is
        // still listed.
        state.setConfig(b);
        QCOMPARE(view.detailText(), QStringLiteral("127.0.0.3:4100 · 2 sites"));
        QCOMPARE(view.recentRows().first()->nameText(), QStringLiteral("portfolio"));
        // Without the mark the row falls back to its elapsed time, one minute.
        QCOMPARE(trailing(), QStringLiteral("1m"));

        // Switching back shows both again, so the flow stayed in the state all along.
        state.setConfig(a);
        QCOMPARE(view.detailText(), QStringLiteral("127.0.0.2:4100 · 2 sites · 1 deploying"));
        QCOMPARE(trailing(), QStringLiteral("deploying…"));
    }

    void theLocalServerFollowsARunningDeploy()
    {
        FakePlatformHost host;
        host.setToken({});
        // The fake host must be listening before its origin is given to the local server.
        QVERIFY(host.listen());
        Panel panel;
        auto &[harness, state, updater, view] = panel;
        configure(state, Config::remote);
        state.setStatus(Status::connected());
        state.setSites({site(QStringLiteral("a"), ago(60)), site(QStringLiteral("b"), ago(120))});
        state.setDeployFlow(runningDeploy(QStringLiteral("a")));
        // A platform already answering at the origin counts as running at once.
        QCoro::waitFor(state.localServer()->start(harness.dir.path(), QUrl(host.origin())));
        QCOMPARE(state.localServer()->phase(), LocalServerController::Phase::running());
        // The local server adds its segment after the deploying count.
        QCOMPARE(view.detailText(), QStringLiteral("h.example · 2 sites · 1 deploying · local server"));
    }

    void authAction_data()
    {
        QTest::addColumn<Config>("config");
        QTest::addColumn<Status>("status");
        QTest::addColumn<bool>("signingIn");
        QTest::addColumn<QString>("button"); // empty: none

        // With no host there is nothing to sign in to or out of, whatever the status says.
        QTest::newRow("no host configured") << Config::none << Status::noHost() << false << "";
        QTest::newRow("no host configured, connected") << Config::none << Status::connected() << false << "";
        // A local platform never shows an auth button, in any of these four statuses.
        for (const auto &[name, status] :
             {std::pair{"connected", Status::connected()}, std::pair{"signed out", Status::signedOut()},
              std::pair{"not a team account", Status::notTeam(QStringLiteral("m"))},
              std::pair{"unreachable", Status::unreachable(4)}})
            QTest::addRow("local platform, %s", name) << Config::local << status << false << "";
        QTest::newRow("signed out") << Config::remote << Status::signedOut() << false << "Sign in…";
        // While a sign-in runs, the button is hidden.
        QTest::newRow("signed out, signing in") << Config::remote << Status::signedOut() << true << "";
        QTest::newRow("not a team account")
            << Config::remote << Status::notTeam(QStringLiteral("m")) << false << "Sign in…";
        QTest::newRow("not a team account, signing in")
            << Config::remote << Status::notTeam(QStringLiteral("m")) << true << "";
        // With a remote host, every status other than signed out or not a team offers Sign out,
        // even noHost.
        QTest::newRow("connected") << Config::remote << Status::connected() << false << "Sign out";
        QTest::newRow("connecting") << Config::remote << Status::connecting() << false << "Sign out";
        QTest::newRow("unreachable") << Config::remote << Status::unreachable(2) << false << "Sign out";
        QTest::newRow("no host status with a host") << Config::remote << Status::noHost() << false << "Sign out";
    }
    void authAction()
    {
        QFETCH(Config, config);
        QFETCH(Status, status);
        QFETCH(bool, signingIn);
        QFETCH(QString, button);
        Panel panel;
        auto &[harness, state, updater, view] = panel;
        configure(state, config);
        state.setStatus(status);
        state.setIsSigningIn(signingIn);
        // visibleChild gives null when the button is absent or hidden, mapped here to the empty
        // text that means none.
        auto *auth = ViewFixture::visibleChild<QAbstractButton>(&view, QStringLiteral("authButton"));
        QCOMPARE(auth ? auth->text() : QString(), button);
        // The static authAction must agree with the button, an empty action mapping to empty text.
        const auto action = MenuBarView::authAction(state);
        QCOMPARE(action ? action->title : QString(), button);
    }

    void noUpdateButtonWithoutAFeed()
    {
        Panel panel;
        auto &[harness, state, updater, view] = panel;
        // Tests configure no update feed, so the updater is disabled and neither the button nor
        // its text may show.
        QVERIFY(!Updater::isEnabled());
        QVERIFY(!ViewFixture::visibleChild<QAbstractButton>(&view, QStringLiteral("updatesButton")));
        QVERIFY(!ViewFixture::visibleTexts(&view).contains(QStringLiteral("Check for Updates…")));
    }

    void recentSites()
    {
        Panel panel;
        auto &[harness, state, updater, view] = panel;
        configure(state, Config::remote);
        state.setStatus(Status::connected());
        // No sites means no rows and no section heading.
        QVERIFY(view.recentRows().isEmpty());
        QVERIFY(!ViewFixture::visibleTexts(&view).contains(QStringLiteral("RECENTLY DEPLOYED")));

        // Seven sites: one never deployed and one with an unparseable time get no row, the five
        // timed ones show newest first, and the header counts all seven.
        state.setSites({site(QStringLiteral("week"), ago(8 * 86400)), site(QStringLiteral("never")),
                        site(QStringLiteral("hours"), ago(3 * 3600 + 60)), site(QStringLiteral("days"), ago(2 * 86400)),
                        site(QStringLiteral("garbled"), QStringLiteral("yesterday")),
                        site(QStringLiteral("minutes"), ago(5 * 60 + 10)),
                        site(QStringLiteral("weeks"), ago(30 * 86400))});
        QVERIFY(ViewFixture::visibleTexts(&view).contains(QStringLiteral("RECENTLY DEPLOYED")));
        QStringList shown;
        for (const RecentSiteRow *row : view.recentRows())
            shown << row->nameText() + u' ' + row->trailingText();
        // Each unit is truncated: 3 h 1 m shows "3h", 8 days "1w", 30 days "4w".
        QCOMPARE(shown, (QStringList{"minutes 5m", "hours 3h", "days 2d", "week 1w", "weeks 4w"}));
        QCOMPARE(view.detailText(), QStringLiteral("h.example · 7 sites"));

        // Unchanged sites keep their rows; a newer deploy moves its row to the top.
        const QList<RecentSiteRow *> before = view.recentRows();
        // Adding a site 400 days old leaves the rows as the same objects in the same order.
        state.setSites(QList<SiteInfo>(state.sites()) << site(QStringLiteral("extra"), ago(400 * 86400)));
        QCOMPARE(view.recentRows(), before);
        QList<SiteInfo> sites = state.sites();
        // sites[0] is "week", the first given; a deploy 30 s ago makes it newest, and its row is
        // before.at(3) in minutes, hours, days, week, weeks order.
        sites[0].deployedAt = ago(30);
        state.setSites(sites);
        QCOMPARE(view.recentRows().first(), before.at(3));
        QCOMPARE(view.recentRows().first()->nameText(), QStringLiteral("week"));
        // The others keep their relative order behind it: minutes, hours, days, then weeks.
        QCOMPARE(view.recentRows().mid(1), before.mid(0, 3) << before.at(4));

        // Clearing the sites removes every row and the heading.
        state.setSites({});
        QVERIFY(view.recentRows().isEmpty());
        QVERIFY(!ViewFixture::visibleTexts(&view).contains(QStringLiteral("RECENTLY DEPLOYED")));
    }

    void actions_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<Status>("statusAfter");
        // Inputs are the button's object name, the requests expected from it in order, and the
        // status after the click.
        QTest::newRow("open the main window")
            << "openRow" << QStringList{"dismiss", "open window"} << Status::connected();
        QTest::newRow("settings") << "settingsButton" << QStringList{"dismiss", "settings"} << Status::connected();
        // Sign out asks only to dismiss, and itself sets the state to signed out with no identity.
        QTest::newRow("sign out") << "authButton" << QStringList{"dismiss"} << Status::signedOut();
        // Quit neither closes the panel first nor asks, also while a deploy runs.
        QTest::newRow("quit") << "quitButton" << QStringList{"quit"} << Status::connected();
    }
    void actions()
    {
        QFETCH(QString, button);
        QFETCH(QStringList, requests);
        Panel panel;
        auto &[harness, state, updater, view] = panel;
        configure(state, Config::remote);
        state.setIdentity(person(QStringLiteral("a@b")));
        state.setStatus(Status::connected());
        // A running deploy is set so the quit row shows it neither asks nor waits while one runs.
        state.setDeployFlow(runningDeploy(QStringLiteral("s")));
        Requests seen(view);
        auto *target = view.findChild<QAbstractButton *>(button);
        QVERIFY(target);
        // click() emits synchronously, so the log is complete right after it.
        target->click();
        QCOMPARE(seen.log, requests);
        QTEST(state.status(), "statusAfter");
        // Only sign out clears the identity; every other action leaves it.
        QCOMPARE(state.identity().has_value(), button != QLatin1String("authButton"));
    }

    void signInStartsTheBrowserSignIn()
    {
        BrowserStandIn browser;
        Panel panel;
        auto &[harness, state, updater, view] = panel;
        configure(state, Config::remote);
        state.setStatus(Status::signedOut());
        Requests seen(view);
        view.findChild<QAbstractButton *>(QStringLiteral("authButton"))->click();
        // The only request is to close the panel; the sign-in itself runs in the state.
        QCOMPARE(seen.log, QStringList{"dismiss"});
        QVERIFY(state.isSigningIn());
        QCOMPARE(view.detailText(), QStringLiteral("waiting for browser…"));
        // While the sign-in runs the auth button is hidden, as authAction's data rows also
        // require.
        QVERIFY(!ViewFixture::visibleChild<QAbstractButton>(&view, QStringLiteral("authButton")));
        // The browser is opened later, so QTRY waits for it.
        QTRY_COMPARE(browser.opened.size(), 1);
        QCOMPARE(browser.opened.first().host(), QStringLiteral("h.example"));
        // Ends the attempt so nothing is left waiting once the test returns.
        state.cancelSignIn();
    }

    // What the bar's button cannot do is said in the panel, which stays open: a sign-out the
    // configuration file refuses (the app stays signed in) and a sign-in no browser could be started
    // for (with the address to open by hand). Closing the panel ends the sign-out's text.
    void failuresAreSaidInThePanel_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("sign out refused by the file") << "sign out";
        QTest::newRow("sign in without a browser") << "sign in";
        QTest::newRow("recent site without a browser") << "open";
    }
    void failuresAreSaidInThePanel()
    {
        QFETCH(QString, what);
        Harness harness;
        // The harness reports that no browser could be opened.
        harness.browserOpens = false;
        AppState state(harness.services());
        Updater updater;
        TrayPanel panel(state, updater);
        configure(state, Config::remote);
        // A saved token gives the sign-out something to remove from the configuration file.
        QVERIFY(PlatformClient::saveToken(QStringLiteral("tok"), *state.config()).has_value());
        if (what == u"sign in") {
            state.setStatus(Status::signedOut());
        } else {
            state.setIdentity(person(QStringLiteral("ada@h.example")));
            state.setStatus(Status::connected());
            SiteInfo site;
            site.name = QStringLiteral("blog");
            site.url = QStringLiteral("https://blog.sites.example");
            site.deployedAt = ago(60);
            state.setSites({site});
        }
        // Every URL fails to open; the scope guard restores the default opener when the test
        // returns, also from an early return.
        Desktop::setUrlOpenerForTesting([](const QUrl &) { return false; });
        const auto restore = qScopeGuard([] { Desktop::setUrlOpenerForTesting({}); });
        panel.showNear(QRect(600, 0, 22, 22));
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        MenuBarView &view = *panel.view();
        // The height before any failure; the panel must grow to say it.
        const int closedHeight = panel.height();
        {
            // Scoped so configuration writes are refused only during the click; the refusal ends
            // when the block closes.
            std::optional<RefusedConfigWrites> refused;
            if (what == u"sign out")
                refused.emplace();
            if (what == u"open")
                view.recentRows().first()->click();
            else
                view.findChild<QAbstractButton *>(QStringLiteral("authButton"))->click();
        }
        // Unlike successful actions, a failure keeps the panel open.
        QVERIFY(panel.isVisible());
        QTRY_VERIFY(panel.height() > closedHeight);
        if (what == u"sign in") {
            QVERIFY(state.isSigningIn());
            // Nothing waits for a browser that could not be opened: only what the user can do is said.
            QCOMPARE(view.detailText(), QStringLiteral("h.example · sign in to see your sites"));
            AddressToOpen *address = view.signInAddress();
            QVERIFY(address->isVisibleTo(&view));
            QCOMPARE(address->findChild<QLabel *>(QStringLiteral("addressMessage"))->text(),
                     QStringLiteral("No browser could be opened. Open this address to sign in:"));
            // The address starts with the host's login path and carries a port for the local
            // callback.
            const QString shown = address->field()->text();
            QVERIFY2(shown.startsWith(QStringLiteral("https://h.example/auth/login?cli_port=")), qPrintable(shown));
            address->findChild<QAbstractButton *>(QStringLiteral("copyAddressButton"))->click();
            // The copy button puts exactly the shown address on the clipboard.
            QCOMPARE(QGuiApplication::clipboard()->text(), shown);
            // The address goes with the sign-in.
            state.cancelSignIn();
            QVERIFY(!address->isVisibleTo(&view));
            return;
        }
        // Read once here for the two remaining cases.
        const QString said = view.failureText();
        if (what == u"open") {
            // The address to open by hand, with a button that copies it; said here and nowhere else, so
            // the main window opened later shows no alert of it.
            AddressToOpen *address = view.siteAddress();
            QVERIFY(address->isVisibleTo(&view));
            QCOMPARE(address->message(),
                     QStringLiteral("No browser could be opened. Copy the address and open it by hand:"));
            QCOMPARE(address->field()->text(), QStringLiteral("https://blog.sites.example"));
            QVERIFY(address->field()->isReadOnly());
            address->findChild<QAbstractButton *>(QStringLiteral("copyAddressButton"))->click();
            QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("https://blog.sites.example"));
            // An open failure is said only in the address box: no failure text and no open error
            // kept in the state.
            QVERIFY(said.isEmpty());
            QCOMPARE(state.openError(), std::nullopt);
            QCOMPARE(state.openErrorAddress(), std::nullopt);
        } else {
            // The sign-out message names the configuration file, then the reason.
            QVERIFY2(said.startsWith(QStringLiteral("Could not sign out: ") + PlatformClient::configFilePath() +
                                     QStringLiteral(": ")),
                     qPrintable(said));
            // A refused sign-out leaves the app connected.
            QCOMPARE(state.status(), Status::connected());
        }
        // Said once, in the panel that was open: the next opening starts clean.
        panel.hide();
        // Reopening near the same icon must start with no failure text and the address box hidden.
        panel.showNear(QRect(600, 0, 22, 22));
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QVERIFY(view.failureText().isEmpty());
        QVERIFY(!view.siteAddress()->isVisibleTo(&view));
    }

    // A browser sign-in begun in the panel ends in the browser, after the panel closed: its failure is
    // said when the panel opens again, once. One begun elsewhere is said where it began.
    void aFailedSignInWaitsForThePanel_data()
    {
        QTest::addColumn<bool>("begunHere");
        QTest::addColumn<bool>("openWhenItFails");
        QTest::newRow("begun here, the panel closed when it fails") << true << false;
        QTest::newRow("begun here, the panel open when it fails") << true << true;
        QTest::newRow("begun elsewhere") << false << false;
    }
    void aFailedSignInWaitsForThePanel()
    {
        QFETCH(bool, begunHere);
        QFETCH(bool, openWhenItFails);
        Harness harness;
        AppState state(harness.services());
        Updater updater;
        TrayPanel panel(state, updater);
        configure(state, Config::remote);
        state.setStatus(Status::signedOut());
        // Shows the panel near a fixed icon and returns whether it was exposed, so callers can
        // wrap it in QVERIFY.
        const auto open = [&panel] {
            panel.showNear(QRect(600, 0, 22, 22));
            return QTest::qWaitForWindowExposed(&panel);
        };
        MenuBarView &view = *panel.view();
        // Only compared as text; nothing is written to that path.
        const QString reason = QStringLiteral("Could not save the session to /ro/.config/ov/config.json: Permission "
                                              "denied");
        // Opening the panel before the sign-in starts is what marks the sign-in as begun here.
        if (begunHere)
            QVERIFY(open());
        // As the sign-in button does: the sign-in starts, the panel closes.
        state.setIsSigningIn(true);
        panel.hide();
        if (openWhenItFails)
            QVERIFY(open());
        // The error is set first, then the sign-in ends, with the panel open or closed as the row
        // says.
        state.setSignInError(reason);
        state.setIsSigningIn(false);
        if (!openWhenItFails)
            QVERIFY(open());
        // Only a sign-in begun here shows the reason, whether the panel was open or closed when it
        // failed.
        QCOMPARE(view.failureText(), begunHere ? reason : QString());
        panel.hide();
        QVERIFY(open());
        // Said once: the next opening shows nothing.
        QVERIFY(view.failureText().isEmpty());
        // The state still holds the error; only the panel's showing of it is spent.
        QCOMPARE(state.signInError(), std::optional(reason));
    }

    void ctrl0ClosesThePanelAndShowsTheMainWindow()
    {
        Harness harness;
        AppState state(harness.services());
        Updater updater;
        TrayPanel panel(state, updater);
        QWidget mainWindow;
        connect(panel.view(), &MenuBarView::openWindowRequested, &mainWindow, &QWidget::show);
        panel.showNear(QRect(600, 0, 22, 22));
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // The panel takes the view's fixed width.
        QCOMPARE(panel.width(), MenuBarView::panelWidth);
        // The panel is a popup and must be the active one before it gets the key.
        QTRY_COMPARE(QApplication::activePopupWidget(), &panel);
        // A single Ctrl+0 must both close the panel and ask for the main window.
        QTest::keyClick(&panel, Qt::Key_0, Qt::ControlModifier);
        QVERIFY(!panel.isVisible());
        QVERIFY(mainWindow.isVisible());
    }

    void elapsedText_data()
    {
        // Never deployed is nullopt; a bad or empty string must read the same dash.
        QTest::addColumn<std::optional<QString>>("deployedAt");
        QTest::addColumn<QString>("text");
        QTest::newRow("never deployed") << std::optional<QString>() << "—";
        QTest::newRow("not a time") << std::optional<QString>(QStringLiteral("garbage")) << "—";
        QTest::newRow("empty") << std::optional<QString>(QString()) << "—";
        // 45 s before the fixed now.
        QTest::newRow("45 s ago") << std::optional<QString>(QStringLiteral("2024-05-01T11:59:15Z")) << "45s";
        // 90 s truncates to whole minutes: "1m".
        QTest::newRow("90 s ago") << std::optional<QString>(QStringLiteral("2024-05-01T11:58:30Z")) << "1m";
        // Fractional seconds still parse: 2 h 59 m 59.75 s truncates to "2h".
        QTest::newRow("fractional seconds")
            << std::optional<QString>(QStringLiteral("2024-05-01T09:00:00.250Z")) << "2h";
        // A time ten minutes after now shows "1s" rather than a negative span.
        QTest::newRow("in the future") << std::optional<QString>(QStringLiteral("2024-05-01T12:10:00Z")) << "1s";
    }
    void elapsedText()
    {
        QFETCH(std::optional<QString>, deployedAt);
        // A fixed now, so expected texts do not depend on the wall clock.
        const QDateTime now = QDateTime::fromString(QStringLiteral("2024-05-01T12:00:00Z"), Qt::ISODate);
        QTEST(RecentSiteRow::elapsedText(deployedAt, now), "text");
    }

    // A row's time reads the clock all relative times on screen read, which the gallery fixes.
    void aRowTimeReadsTheSharedClock()
    {
        Harness harness;
        AppState state(harness.services());
        const QDateTime now = QDateTime::fromString(QStringLiteral("2024-05-01T12:00:00Z"), Qt::ISODate);
        // Fixes the shared ticker's clock; the guard hands it an empty function to restore the
        // wall clock.
        RelativeTimeTicker::shared().setClock([now] { return now; });
        const auto wallClock = qScopeGuard([] { RelativeTimeTicker::shared().setClock({}); });
        // The row is given no now, so its 45 s can only come from the shared clock.
        RecentSiteRow row(state, site(QStringLiteral("docs"), QStringLiteral("2024-05-01T11:59:15Z")));
        QCOMPARE(row.trailingText(), QStringLiteral("45s"));
    }

    void hoverShowsTheArrowAndTint()
    {
        Harness harness;
        AppState state(harness.services());
        RecentSiteRow row(state, site(QStringLiteral("docs"), ago(3 * 3600)));
        // A definite size so grab renders the row as laid out in the panel.
        row.resize(288, row.sizeHint().height());
        // Samples one pixel 3 px in at mid height, on the row's background.
        const auto background = [&row] { return row.grab().toImage().pixelColor(3, row.height() / 2); };
        const QColor plain = background();
        QVERIFY(!row.isArrowShown());
        hover(&row, true);
        QVERIFY(row.isHovered());
        QVERIFY(row.isArrowShown());
        // Hovering tints the background.
        QVERIFY(background() != plain);
        hover(&row, false);
        QVERIFY(!row.isArrowShown());
        // Leaving restores the exact plain color.
        QCOMPARE(background(), plain);
    }

    void aSiteBeingDeployedStillOpens()
    {
        Harness harness;
        AppState state(harness.services());
        RecentSiteRow row(state, site(QStringLiteral("docs"), ago(3 * 3600)));
        // A site whose name differs only in case, to show the deploy's site name is matched
        // exactly.
        RecentSiteRow other(state, site(QStringLiteral("Docs"), ago(3 * 3600)));
        state.setDeployFlow(runningDeploy(QStringLiteral("docs")));
        QCOMPARE(row.trailingText(), QStringLiteral("deploying…"));
        QCOMPARE(other.trailingText(), QStringLiteral("3h")); // names compare exactly
        hover(&row, true);
        // While its site is deploying the row shows no arrow, even hovered.
        QVERIFY(!row.isArrowShown());

        // The row follows setSite: the click opens the new address, and a site being deployed
        // still opens.
        SiteInfo moved = row.site();
        moved.url = QStringLiteral("https://docs-v2.h.example/");
        row.setSite(moved);
        row.click();
        QCOMPARE(harness.opened, QList<QUrl>{QUrl(QStringLiteral("https://docs-v2.h.example/"))});

        // With no flow, time and arrow return; the row is still hovered.
        state.setDeployFlow({});
        QCOMPARE(row.trailingText(), QStringLiteral("3h"));
        QVERIFY(row.isArrowShown());
    }

    void aRowOpensOnlyWebAddresses()
    {
        Harness harness;
        AppState state(harness.services());
        // A file: scheme address; clicking must open nothing.
        RecentSiteRow row(state, site(QStringLiteral("odd"), ago(60), QStringLiteral("file:///etc/passwd")));
        row.click();
        QVERIFY(harness.opened.isEmpty());
    }

    void aRowWithoutHintStillAnswersCtrl0()
    {
        QWidget window;
        // Built with no hint text; the shortcut must still work.
        auto *row = new MenuRowButton(QStringLiteral("macwindow"), QStringLiteral("Open"), {}, &window);
        QCOMPARE(row->shortcutHint(), QString());
        QVERIFY(!ViewFixture::visibleTexts(&window).contains(QStringLiteral("Ctrl+0")));
        QSignalSpy clicked(row, &QAbstractButton::clicked);
        window.show();
        // Shortcuts reach only an active window, so the test waits for it.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, Qt::Key_0, Qt::ControlModifier);
        // Exactly one click from the shortcut, though no hint is shown.
        QCOMPARE(clicked.size(), 1);

        // The hint is only the text shown beside the row.
        MenuRowButton hinted(QStringLiteral("macwindow"), QStringLiteral("Open"), QStringLiteral("Ctrl+0"));
        QCOMPARE(hinted.shortcutHint(), QStringLiteral("Ctrl+0"));
    }
};

// Offscreen, the panel meets the screens of laptops people use.
int main(int argc, char *argv[])
{
    // Holds the offscreen screens' configuration; it is set up before QApplication starts and
    // lives through qExec.
    QTemporaryDir screens;
    // The two sizes staysWithinItsScreen asks for, so its rows run rather than skip.
    ViewFixture::useOffscreenScreens(screens, {QSize(1366, 768), QSize(1280, 720)});
    QApplication app(argc, argv);
    // 96 DPI keeps pixel sizes independent of the host's settings.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestMenuBarView test;
    // Sets the source path QFINDTESTDATA resolves against.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_menubarview.moc"
