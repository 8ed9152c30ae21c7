/*
 * Checks the tray icon's choice of look from status, deploy and build, and its drawing and pulse,
 * including frame caching and palette changes. Also checks app behaviour around its windows: one
 * start whichever appears first, sizing on small screens, closing and rebuilding, where focus
 * returns after a browser sign-in, and how failures and forwarded launches are reported. Most app
 * tests run against a FakePlatformHost chosen through OV_HOST and OV_TOKEN. main() gives the
 * offscreen platform three screen sizes.
 */
#include "AddressToOpen.h"
#include "AppInfo.h"
#include "AppState.h"
#include "BrowserStandIn.h"
#include "Button.h"
#include "DeployFlow.h"
#include "Desktop.h"
#include "FakePlatformHost.h"
#include "FolderDialog.h"
#include "MainWindow.h"
#include "MainWindowView.h"
#include "MenuBarIcon.h"
#include "MenuBarView.h"
#include "OnboardingView.h"
#include "OrrinvaleApp.h"
#include "RecentSiteRow.h"
#include "RefusedConfigWrites.h"
#include "SettingsWindow.h"
#include "Sheet.h"
#include "SheetPresenter.h"
#include "SingleInstance.h"
#include "TrayPanel.h"
#include "Updater.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoro/QCoroTask>
#include <QFileDialog>
#include <QImage>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "views_fixture.h"

using Kind = AppState::Status::Kind;
using Image = MenuBarIcon::Image;
using Look = MenuBarIcon::Look;

Q_DECLARE_METATYPE(AppState::Status)
Q_DECLARE_METATYPE(MenuBarIcon::Look)

namespace {

// Largest alpha and the colour of the most opaque pixel.
std::pair<int, QColor> strongestPixel(const QPixmap &pixmap)
{
    // Converted to ARGB32 so pixelColor reads alpha the same way whatever the pixmap's format.
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    int best = 0;
    QColor colour;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Strictly greater, so among equally opaque pixels the first in row order wins. A
            // fully clear pixmap returns alpha 0 and an invalid colour.
            if (c.alpha() > best) {
                best = c.alpha();
                colour = c;
            }
        }
    }
    return {best, colour};
}

// Bounding box of the visible pixels.
QRect inkBounds(const QPixmap &pixmap)
{
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 16)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

// The visible button under `root` that reads `text`.
QAbstractButton *buttonReading(QWidget *root, const QString &text)
{
    const auto buttons = root->findChildren<QAbstractButton *>();
    for (QAbstractButton *button : buttons)
        if (button->isVisibleTo(root) && button->text() == text)
            return button;
    return nullptr;
}

} // namespace

class TestMenuBarIcon : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void lookTable_data();
    void lookTable();
    void everyLookIsDrawn_data();
    void everyLookIsDrawn();
    void pulseReusesItsFramesAndTicksAsItDraws();
    void followsStatusAndDeploy();

    void startsOnceWhicheverComesFirst_data();
    void startsOnceWhicheverComesFirst();
    void mainWindowTitleAndSize_data();
    void mainWindowTitleAndSize();
    void mainWindowFitsItsScreen_data();
    void mainWindowFitsItsScreen();
    void closedMainWindowIsBuiltAfresh();
    void closeShortcut_data();
    void closeShortcut();
    void signInComesBackToItsWindow_data();
    void signInComesBackToItsWindow();
    void trayFailuresAreSaidThereOnce();
    void folderChooserIsTheOpenPanel();
    void folderChooserTakesItsResultOnce_data();
    void folderChooserTakesItsResultOnce();
    void laterLaunchesReachTheApp();
};

void TestMenuBarIcon::cleanup()
{
    // Tests set app info and both variables, and this resets them so each test starts from
    // defaults.
    AppInfo::clearOverrideForTesting();
    qunsetenv("OV_HOST");
    qunsetenv("OV_TOKEN");
}

void TestMenuBarIcon::lookTable_data()
{
    QTest::addColumn<AppState::Status>("status");
    QTest::addColumn<bool>("deploying");
    QTest::addColumn<std::optional<QString>>("configDir");
    QTest::addColumn<Look>("expected");

    // An empty optional means a release build. Any value, even an empty string (the last row
    // below), means a dev build.
    const std::optional<QString> release;
    const QList<std::pair<const char *, AppState::Status>> warning = {
        {"unreachable", AppState::Status::unreachable(8)},
        {"notTeam", AppState::Status::notTeam(QStringLiteral("no"))},
        {"signedOut", AppState::Status::signedOut()},
    };
    const QList<std::pair<const char *, AppState::Status>> usable = {
        {"noHost", AppState::Status::noHost()},
        {"connecting", AppState::Status::connecting()},
        {"connected", AppState::Status::connected()},
    };
    // Every warning status gets the triangle whatever the build, and it never pulses, even while
    // deploying.
    const Look triangle{Image::warningTriangle, MenuBarIcon::triangleSize, false};

    for (const auto &[name, status] : warning) {
        for (bool deploying : {false, true}) {
            QTest::addRow("%s, %s", name, deploying ? "deploying" : "idle")
                << status << deploying << release << triangle;
            QTest::addRow("%s, %s, dev build", name, deploying ? "deploying" : "idle")
                << status << deploying << std::optional<QString>(QStringLiteral("x")) << triangle;
        }
    }
    for (const auto &[name, status] : usable) {
        // Usable statuses draw the glyph at 22 in a release and the solid glyph at 18 in a dev
        // build. They pulse exactly while deploying; e.g. "connecting, deploying" expects {glyph,
        // 22, true}.
        QTest::addRow("%s, idle", name) << status << false << release << Look{Image::glyph, 22, false};
        QTest::addRow("%s, deploying", name) << status << true << release << Look{Image::glyph, 22, true};
        QTest::addRow("%s, idle, dev build", name)
            << status << false << std::optional<QString>(QStringLiteral("x")) << Look{Image::solidGlyph, 18, false};
        QTest::addRow("%s, deploying, dev build with empty folder", name)
            << status << true << std::optional<QString>(QString()) << Look{Image::solidGlyph, 18, true};
    }
}

void TestMenuBarIcon::lookTable()
{
    QFETCH(AppState::Status, status);
    QFETCH(bool, deploying);
    QFETCH(std::optional<QString>, configDir);
    QFETCH(Look, expected);

    const Look look = MenuBarIcon::look(status, deploying, configDir);
    // The image enum is cast to int so QCOMPARE can compare and print it.
    QCOMPARE(int(look.image), int(expected.image));
    QCOMPARE(look.size, expected.size);
    QCOMPARE(look.pulsing, expected.pulsing);
}

void TestMenuBarIcon::everyLookIsDrawn_data()
{
    QTest::addColumn<Look>("look");
    QTest::newRow("triangle") << Look{Image::warningTriangle, MenuBarIcon::triangleSize, false};
    QTest::newRow("glyph") << Look{Image::glyph, 22, false};
    QTest::newRow("solid glyph") << Look{Image::solidGlyph, 18, false};
}

void TestMenuBarIcon::everyLookIsDrawn()
{
    QFETCH(Look, look);
    const QColor tint(QStringLiteral("#3366cc"));

    // There is no fallback image, so each one must be there and be drawn in the tint.
    for (qreal ratio : {1.0, 2.0}) {
        // The pixmap is the canvas size times the ratio: at ratio 2, twice the canvas on each
        // side.
        const QPixmap full = MenuBarIcon::render(look, 1.0, tint, ratio);
        QCOMPARE(full.size(), QSize(MenuBarIcon::canvasSize, MenuBarIcon::canvasSize) * ratio);
        const auto [alpha, colour] = strongestPixel(full);
        // A fully opaque pixel in exactly the tint shows the image exists and is tinted.
        QCOMPARE(alpha, 255);
        QCOMPARE(colour.rgb(), tint.rgb());
        const QRect ink = inkBounds(full);
        // The ink spans 70% to 100% of the look's size at this ratio. For size 22 at ratio 2, that
        // allows 31 to 44 pixels.
        QVERIFY2(ink.width() >= look.size * ratio * 0.7 && ink.width() <= look.size * ratio,
                 qPrintable(QString::number(ink.width())));

        const QPixmap dimmed = MenuBarIcon::render(look, MenuBarIcon::dimmedOpacity, tint, ratio);
        // The dimmed render's strongest alpha is 255 × dimmedOpacity rounded, within 2 for
        // blending.
        QVERIFY(qAbs(strongestPixel(dimmed).first - qRound(255 * MenuBarIcon::dimmedOpacity)) <= 2);
    }
}

void TestMenuBarIcon::pulseReusesItsFramesAndTicksAsItDraws()
{
    AppState state;
    MenuBarIcon icon(state);
    QList<double> opacities;
    // A reused icon gives a cache key already in the set, so the set counts distinct images.
    QSet<qint64> drawn; // distinct images handed to the tray
    connect(&icon, &MenuBarIcon::iconChanged, this, [&](const QIcon &image) {
        opacities << icon.opacity();
        drawn << image.cacheKey();
    });

    const Look pulsing{Image::glyph, 22, true};
    icon.setLook(pulsing);
    // A pulse starts at full opacity.
    QCOMPARE(icon.opacity(), 1.0);
    QVERIFY(icon.m_pulse->isActive());
    QCOMPARE(icon.m_pulse->intervalAsDuration(), MenuBarIcon::frameInterval);

    // Every tick draws a frame: none is computed and then skipped.
    int ticks = 0;
    connect(icon.m_pulse, &QTimer::timeout, this, [&ticks] { ++ticks; });
    const qsizetype before = opacities.size();
    // Real timer ticks, allowed up to 20 s so a slow machine still passes.
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= 5, 20000);
    icon.m_pulse->stop();
    // One iconChanged per tick: the frame count equals the tick count.
    QCOMPARE(opacities.size() - before, qsizetype(ticks));

    // A few thousand frames (several minutes of a deploy) reuse one fixed set of images.
    icon.setLook(Look{Image::glyph, 22, false});
    // Turning the pulse off then on restarts it. The timer is then stopped so frames are driven by
    // hand below.
    icon.setLook(pulsing);
    icon.m_pulse->stop();
    opacities.clear();
    for (int i = 0; i < 5000; ++i)
        icon.nextFrame();
    // Five thousand frames still leave only one pulse's frames in the cache.
    QCOMPARE(icon.cachedFrameCount(), MenuBarIcon::framesPerPulse);
    // drawn still holds the icons from the timed ticks above, hence a bound of two pulses' worth.
    QVERIFY2(drawn.size() <= 2 * MenuBarIcon::framesPerPulse, qPrintable(QString::number(drawn.size())));
    const auto [lowest, highest] = std::minmax_element(opacities.cbegin(), opacities.cend());
    // Across the frames the opacity reaches exactly dimmedOpacity at the bottom and 1.0 at the
    // top.
    QCOMPARE(*lowest, MenuBarIcon::dimmedOpacity);
    QCOMPARE(*highest, 1.0);

    // Another palette renders the frames again, once, and drops the old ones.
    const QPalette original = QGuiApplication::palette();
    QPalette dark = original;
    dark.setColor(QPalette::WindowText, QColor(QStringLiteral("#e0e0e0")));
    QGuiApplication::setPalette(dark);
    drawn.clear();
    for (int i = 0; i < 3 * MenuBarIcon::framesPerPulse; ++i)
        icon.nextFrame();
    QCOMPARE(icon.cachedFrameCount(), MenuBarIcon::framesPerPulse);
    // Three pulses under the new palette produce exactly framesPerPulse distinct icons: each frame
    // is drawn once, then reused.
    QCOMPARE(drawn.size(), MenuBarIcon::framesPerPulse);
    // Restored so later tests see the usual palette.
    QGuiApplication::setPalette(original);

    // The deploy ends: full opacity at once, and the pulse stops.
    icon.setLook(Look{Image::glyph, 22, false});
    QCOMPARE(icon.opacity(), 1.0);
    QVERIFY(!icon.m_pulse->isActive());

    // The next deploy fades from full opacity again.
    opacities.clear();
    icon.setLook(pulsing);
    // The first icon of the new pulse is at full opacity, and the next frame is dimmer.
    QCOMPARE(opacities.value(0), 1.0);
    icon.nextFrame();
    QVERIFY(opacities.value(1) < 1.0);
}

void TestMenuBarIcon::followsStatusAndDeploy()
{
    AppState state;
    state.setStatus(AppState::Status::connected());
    MenuBarIcon icon(state);
    QCOMPARE(icon.currentLook(), (Look{Image::glyph, 22, false}));

    auto flow = QSharedPointer<DeployFlow>::create(QStringLiteral("/tmp/site"), QStringLiteral("site"));
    state.setDeployFlow(flow);
    // A deploy flow alone does not pulse; only its deploying phase does.
    QCOMPARE(icon.currentLook().pulsing, false);
    flow->setPhase(DeployFlow::Phase::deploying());
    QCOMPARE(icon.currentLook(), (Look{Image::glyph, 22, true}));

    // A warning outranks a running deploy.
    state.setStatus(AppState::Status::unreachable(8));
    QCOMPARE(icon.currentLook().image, Image::warningTriangle);
    QCOMPARE(icon.currentLook().pulsing, false);
    state.setStatus(AppState::Status::connecting());
    // With the warning gone, the deploy that is still running pulses again.
    QCOMPARE(icon.currentLook(), (Look{Image::glyph, 22, true}));

    flow->setPhase(DeployFlow::Phase::failure(QStringLiteral("boom")));
    // A failure phase ends the pulse and restores full opacity.
    QCOMPARE(icon.currentLook(), (Look{Image::glyph, 22, false}));
    QCOMPARE(icon.opacity(), 1.0);
}

void TestMenuBarIcon::startsOnceWhicheverComesFirst_data()
{
    QTest::addColumn<bool>("iconFirst");
    QTest::newRow("tray icon first") << true;
    QTest::newRow("main window first") << false;
}

void TestMenuBarIcon::startsOnceWhicheverComesFirst()
{
    QFETCH(bool, iconFirst);

    FakePlatformHost host;
    QVERIFY(host.listen());
    host.setToken(QStringLiteral("secret"));
    host.addSite(QStringLiteral("alpha"));
    qputenv("OV_HOST", host.origin().toUtf8());
    qputenv("OV_TOKEN", "secret");

    AppState state;
    Updater updater;
    // Held in unique_ptrs so either can be made first and both are destroyed when the test ends.
    std::unique_ptr<MenuBarIcon> icon;
    std::unique_ptr<MainWindow> window;
    auto showIcon = [&] {
        icon = std::make_unique<MenuBarIcon>(state);
        icon->appear();
    };
    auto showWindow = [&] {
        window = std::make_unique<MainWindow>(state, updater);
        // Not deleted on close, so the unique_ptr stays its only owner.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->show();
    };

    // Whichever comes first starts the state on its own...
    iconFirst ? showIcon() : showWindow();
    QTRY_COMPARE_WITH_TIMEOUT(state.status(), AppState::Status::connected(), 10000);
    QCOMPARE(state.sites().size(), 1);

    // ...and the second start does nothing: still one refresh loop, so one round of requests.
    iconFirst ? showWindow() : showIcon();
    // 400 ms for a second refresh loop to show itself. One request each to /api/sites and /api/me
    // means there is one loop.
    QTest::qWait(400);
    QCOMPARE(host.requestsTo(QStringLiteral("/api/sites")).size(), 1);
    QCOMPARE(host.requestsTo(QStringLiteral("/api/me")).size(), 1);
}

void TestMenuBarIcon::mainWindowTitleAndSize_data()
{
    QTest::addColumn<QJsonObject>("info");
    QTest::addColumn<QString>("title");

    QJsonObject release = AppInfo::object();
    // The release row has no OVConfigDir key. devEmpty has the key with an empty string, and still
    // reads as dev.
    release.remove(QStringLiteral("OVConfigDir"));
    QJsonObject devEmpty = release;
    devEmpty.insert(QStringLiteral("OVConfigDir"), QString());
    QJsonObject dev = release;
    dev.insert(QStringLiteral("OVConfigDir"), QStringLiteral("~/.config/ov-dev"));

    QTest::newRow("release") << release << QStringLiteral("Orrinvale");
    QTest::newRow("dev, empty folder") << devEmpty << QStringLiteral("Orrinvale Dev");
    QTest::newRow("dev") << dev << QStringLiteral("Orrinvale Dev");
}

void TestMenuBarIcon::mainWindowTitleAndSize()
{
    QFETCH(QJsonObject, info);
    QFETCH(QString, title);

    AppInfo::setOverrideForTesting(info);
    AppState state;
    Updater updater;
    MainWindow window(state, updater);
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    QCOMPARE(MainWindow::title(), title);
    // The window itself is "Orrinvale" in every build; only the title inside it tells a dev build.
    QCOMPARE(window.windowTitle(), QStringLiteral("Orrinvale"));
    QCOMPARE(window.objectName(), QStringLiteral("main"));
    QCOMPARE(window.size(), QSize(1000, 760));
}

void TestMenuBarIcon::mainWindowFitsItsScreen_data()
{
    QTest::addColumn<QSize>("screenSize");
    QTest::addColumn<bool>("keepsDefault");
    // Only 1920×1080 must keep the default size. On the two smaller screens only the fit and the
    // minimum are checked.
    QTest::newRow("1280x720") << QSize(1280, 720) << false;
    QTest::newRow("1366x768") << QSize(1366, 768) << false;
    QTest::newRow("1920x1080") << QSize(1920, 1080) << true;
}

// Shown the first time, the window leaves room above it on its screen for a window manager's title
// bar and frame, so its last rows are never under the screen's edge.
void TestMenuBarIcon::mainWindowFitsItsScreen()
{
    QFETCH(QSize, screenSize);
    QFETCH(bool, keepsDefault);
    QScreen *screen = ViewFixture::screenOfSize(screenSize);
    // Skipped where no offscreen screen of this size exists.
    if (!screen)
        QSKIP("no screen of this size on this platform");

    AppState state;
    Updater updater;
    MainWindow window(state, updater);
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.setScreen(screen);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect available = screen->availableGeometry();
    // The window fits the available width and leaves Sheet::screenMargin free in height.
    QVERIFY2(window.width() <= available.width() && window.height() + Sheet::screenMargin <= available.height(),
             qPrintable(QStringLiteral("%1x%2").arg(window.width()).arg(window.height())));
    // Shrinking to fit never goes below the view's minimum size.
    QVERIFY(window.width() >= MainWindowView::minimumWidth && window.height() >= MainWindowView::minimumHeight);
    if (keepsDefault)
        QCOMPARE(window.size(), QSize(MainWindow::defaultWidth, MainWindow::defaultHeight));
}

void TestMenuBarIcon::closedMainWindowIsBuiltAfresh()
{
    OrrinvaleApp app([] { return true; });
    QSignalSpy opened(&app, &OrrinvaleApp::mainWindowOpened);
    app.launch();
    QVERIFY(app.hasTray());
    QPointer<MainWindow> first = app.mainWindow();
    QVERIFY(first && first->isVisible());
    QCOMPARE(opened.size(), 1);

    // Opening again while it is open brings the same window forward.
    app.showMainWindow();
    QCOMPARE(app.mainWindow(), first.data());

    QSignalSpy closed(&app, &OrrinvaleApp::mainWindowClosed);
    first->close();
    // The QPointer turns null once the closed window is deleted.
    QTRY_VERIFY(!first);
    QCOMPARE(closed.size(), 1);
    QVERIFY(!app.mainWindow());

    // Opening after a close builds a new window, so mainWindowOpened has fired twice.
    app.showMainWindow();
    QVERIFY(app.mainWindow());
    QVERIFY(app.mainWindow()->isVisible());
    QCOMPARE(opened.size(), 2);
}

void TestMenuBarIcon::closeShortcut_data()
{
    QTest::addColumn<QString>("window");
    QTest::newRow("main window") << QStringLiteral("main");
    QTest::newRow("settings window") << QStringLiteral("settings");
}

void TestMenuBarIcon::closeShortcut()
{
    QFETCH(QString, window);
    OrrinvaleApp app([] { return true; });
    app.launch();
    if (window == u"settings")
        app.showSettings();
    QPointer<QWidget> shown = window == u"main" ? static_cast<QWidget *>(app.mainWindow()) : app.settingsWindow();
    QVERIFY(shown);
    QVERIFY(QTest::qWaitForWindowActive(shown));
    // The key goes to the focused widget, or to the window itself, and it must belong to the
    // window under test.
    QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : shown.data();
    QCOMPARE(target->window(), shown.data());

    QTest::keyClick(target, Qt::Key_W, Qt::ControlModifier);
    // Ctrl+W closed the window and deleted it, which nulls the QPointer.
    QTRY_VERIFY(!shown);
}

void TestMenuBarIcon::signInComesBackToItsWindow_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("comesBack");
    QTest::newRow("main window's sign-in panel") << QStringLiteral("panel") << QStringLiteral("main");
    QTest::newRow("onboarding's sign-in step") << QStringLiteral("onboarding") << QStringLiteral("main");
    QTest::newRow("settings window") << QStringLiteral("settings") << QStringLiteral("settings");
    // The tray panel closes as it starts the sign-in, with another program in front.
    QTest::newRow("tray panel") << QStringLiteral("tray") << QStringLiteral("main");
}

void TestMenuBarIcon::signInComesBackToItsWindow()
{
    QFETCH(QString, from);
    QFETCH(QString, comesBack);
    // A team's host: 127.0.0.1 counts as a local platform, which offers no sign-in in Settings.
    FakePlatformHost host;
    QVERIFY(host.listen(0, QHostAddress(QStringLiteral("127.0.0.2"))));
    host.setToken(QStringLiteral("secret"));
    qputenv("OV_HOST", host.origin().toUtf8());
    BrowserStandIn browser(QStringLiteral("http"));
    // The browser's window, which holds the focus while the user signs in there.
    QWidget elsewhere;
    elsewhere.setWindowTitle(QStringLiteral("Browser"));
    elsewhere.resize(300, 200);
    const auto bringElsewhereForward = [&elsewhere] {
        elsewhere.show();
        elsewhere.raise();
        elsewhere.activateWindow();
        return QTest::qWaitForWindowActive(&elsewhere);
    };

    OrrinvaleApp app([] { return true; });
    AppState &state = app.state();
    // Only the onboarding row starts in the guide. The others show the main window's sign-in panel
    // or open elsewhere.
    state.setNeedsOnboarding(from == u"onboarding");
    app.launch();
    // No token is set, so the status settles on signed out; up to 30 s is allowed.
    QTRY_COMPARE_WITH_TIMEOUT(state.status().kind, Kind::signedOut, 30000);

    QAbstractButton *signIn = nullptr;
    if (from == u"panel") {
        QVERIFY(QTest::qWaitForWindowActive(app.mainWindow()));
        // The assignment runs inside QTRY_VERIFY, so it retries until such a button shows.
        QTRY_VERIFY(signIn = buttonReading(app.mainWindow(), QStringLiteral("Sign in…")));
    } else if (from == u"onboarding") {
        QVERIFY(QTest::qWaitForWindowActive(app.mainWindow()));
        auto *guide = app.mainWindow()->findChild<OnboardingView *>();
        QVERIFY(guide);
        // Step 2 is the sign-in step, as checked next.
        guide->go(2);
        QCOMPARE(guide->step(), OnboardingView::Step::signIn);
        signIn = guide->primaryButton();
    } else if (from == u"settings") {
        app.showSettings();
        QVERIFY(QTest::qWaitForWindowActive(app.settingsWindow()));
        // Settings reads "Sign In…" and the other places "Sign in…", and the match is exact.
        QTRY_VERIFY(signIn = buttonReading(app.settingsWindow(), QStringLiteral("Sign In…")));
    } else {
        // The browser window is active first, as when the tray is used with another program in
        // front.
        QVERIFY(bringElsewhereForward());
        app.togglePanel();
        QVERIFY(app.trayPanel() && app.trayPanel()->isVisible());
        QTRY_VERIFY(signIn = buttonReading(app.trayPanel(), QStringLiteral("Sign in…")));
    }
    QVERIFY(signIn->isEnabled());
    QTest::mouseClick(signIn, Qt::LeftButton);
    QTRY_COMPARE(browser.opened.size(), 1);
    QVERIFY(state.isSigningIn());

    // Focus sits in the browser when the login completes, so the app has to bring the right window
    // forward itself.
    QVERIFY(bringElsewhereForward());
    browser.finishLogin();
    QTRY_VERIFY_WITH_TIMEOUT(state.identity().has_value(), 30000);
    QWidget *expected = comesBack == u"main" ? static_cast<QWidget *>(app.mainWindow()) : app.settingsWindow();
    QVERIFY(expected);
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), expected, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!state.isSigningIn(), 30000);
    // Still active after signing in ends, so nothing took the focus away in between.
    QCOMPARE(QApplication::activeWindow(), expected);
}

// What fails in the tray panel while the main window is closed is said in the panel, and only there:
// a browser sign-in begun there that the configuration file refuses to keep, said when the panel opens
// again; a recent site no browser opened, never said again by an alert when the main window opens.
void TestMenuBarIcon::trayFailuresAreSaidThereOnce()
{
    FakePlatformHost host;
    QVERIFY(host.listen(0, QHostAddress(QStringLiteral("127.0.0.2"))));
    host.setToken(QStringLiteral("secret"));
    host.addSite(QStringLiteral("blog"));
    qputenv("OV_HOST", host.origin().toUtf8());
    BrowserStandIn browser(QStringLiteral("http"));
    OrrinvaleApp app([] { return true; });
    AppState &state = app.state();
    state.setNeedsOnboarding(false);
    app.launch();
    QTRY_COMPARE_WITH_TIMEOUT(state.status().kind, AppState::Status::Kind::signedOut, 30000);
    // With the main window gone, the tray panel is the only place left to report failures.
    app.mainWindow()->close();
    QTRY_VERIFY(!app.mainWindow());

    app.togglePanel();
    QVERIFY(app.trayPanel() && app.trayPanel()->isVisible());
    MenuBarView *view = app.trayPanel()->view();
    QAbstractButton *signIn = nullptr;
    QTRY_VERIFY(signIn = buttonReading(app.trayPanel(), QStringLiteral("Sign in…")));
    QTest::mouseClick(signIn, Qt::LeftButton);
    QTRY_COMPARE(browser.opened.size(), 1);
    // The panel hides as the sign-in starts.
    QVERIFY(!app.trayPanel()->isVisible());
    {
        RefusedConfigWrites refused;
        browser.finishLogin();
        QTRY_VERIFY_WITH_TIMEOUT(!state.isSigningIn(), 30000);
    }
    // The refused sign-in leaves its failure in state.signInError.
    QVERIFY(state.signInError().has_value());
    // Opened again as a click on the icon opens it (the click's own guard against reopening at once
    // set aside).
    const auto reopen = [&app] {
        app.trayPanel()->showNear(QRect(600, 0, 22, 22));
        return QTest::qWaitForWindowExposed(app.trayPanel());
    };
    QVERIFY(reopen());
    QCOMPARE(view->failureText(), *state.signInError());
    app.trayPanel()->hide();
    QVERIFY(reopen());
    // The second reopen shows no failure: it is reported once.
    QVERIFY(view->failureText().isEmpty());

    // Signed in now, with the host's sites in the panel; no browser opens the one clicked.
    qputenv("OV_TOKEN", "secret");
    app.trayPanel()->hide();
    // Reloads the config to pick up OV_TOKEN, then waits for one refresh to load the host's sites.
    state.reloadConfig();
    QCoro::waitFor(state.refresh());
    QTRY_VERIFY_WITH_TIMEOUT(!state.sites().isEmpty(), 30000);
    Desktop::setUrlOpenerForTesting([](const QUrl &) { return false; });
    // The scope guard restores the real URL opener even if a check below fails.
    const auto restore = qScopeGuard([] { Desktop::setUrlOpenerForTesting({}); });
    QVERIFY(reopen());
    QTRY_VERIFY(!view->recentRows().isEmpty());
    view->recentRows().first()->click();
    // Since no browser opened the site, the panel shows its address instead.
    QVERIFY(view->siteAddress()->isVisibleTo(view));
    app.showMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(app.mainWindow()));
    auto *main = app.mainWindow()->findChild<MainWindowView *>();
    QVERIFY(main);
    // Runs queued events, including any deferred showNext, before checking the presenter.
    QCoreApplication::processEvents();
    QVERIFY(!main->presenter().current());
    QVERIFY(!main->presenter().isQueued(MainWindowView::openAlertKey));
    // The main window neither shows nor queues an alert for the open failure, and openError stays
    // empty.
    QCOMPARE(state.openError(), std::nullopt);
}

using ViewFixture::openFolderDialog;

void TestMenuBarIcon::folderChooserIsTheOpenPanel()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("My Site"));
    QVERIFY(QDir().mkpath(folder));
    OrrinvaleApp app([] { return true; });
    AppState &state = app.state();

    // Cancelled: nothing is offered for a deploy.
    auto cancelled = state.chooseFolderAndDeploy();
    // The dialog opens asynchronously, so the test waits for it to appear.
    QTRY_VERIFY(openFolderDialog());
    QFileDialog *dialog = openFolderDialog();
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Choose a folder to deploy to orrinvale"));
    QCOMPARE(dialog->labelText(QFileDialog::Accept), QStringLiteral("Deploy"));
    QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
    QVERIFY(dialog->testOption(QFileDialog::ShowDirsOnly));
    QVERIFY(dialog->isModal());
    dialog->reject();
    QCoro::waitFor(std::move(cancelled));
    // Cancelling offers no deploy flow.
    QVERIFY(!state.deployFlow());

    // Chosen: the folder opens a deploy flow.
    auto chosen = state.chooseFolderAndDeploy();
    QTRY_VERIFY(openFolderDialog());
    dialog = openFolderDialog();
    dialog->setDirectory(folder);
    dialog->selectFile(folder);
    static_cast<QDialog *>(dialog)->accept(); // as the Deploy button does
    QCoro::waitFor(std::move(chosen));
    QVERIFY(state.deployFlow());
    QCOMPARE(state.deployFlow()->folder(), folder);
    // The site name comes from the folder name: "My Site" becomes "my-site".
    QCOMPARE(state.deployFlow()->siteName(), QStringLiteral("my-site"));
    QTRY_VERIFY(!openFolderDialog());
}

void TestMenuBarIcon::folderChooserTakesItsResultOnce_data()
{
    QTest::addColumn<QString>("second");
    // Return pressed again before the panel has gone finishes it a second time.
    QTest::newRow("accepted twice in a row") << QStringLiteral("accept");
    QTest::newRow("accepted, then cancelled") << QStringLiteral("reject");
    QTest::newRow("accepted again while the first is delivered") << QStringLiteral("nested");
}

void TestMenuBarIcon::folderChooserTakesItsResultOnce()
{
    QFETCH(QString, second);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("launch-notes"));
    QVERIFY(QDir().mkpath(folder));

    int results = 0;
    std::optional<QString> chosen;
    // The coroutine lambda is called at once with pointers to the locals, and counts each result
    // it receives.
    auto choosing = [](int *results, std::optional<QString> *chosen) -> QCoro::Task<> {
        *chosen = co_await FolderDialog::choose({QStringLiteral("Deploy"), QStringLiteral("Choose"), std::nullopt});
        ++*results;
    }(&results, &chosen);
    QTRY_VERIFY(openFolderDialog());
    QFileDialog *dialog = openFolderDialog();
    dialog->setDirectory(folder);
    dialog->selectFile(folder);
    if (second == u"nested") {
        // The nested case: a handler of finished calls done(Accepted) again while the first finish
        // is being delivered. The single-shot connection makes it run once.
        connect(
            dialog, &QDialog::finished, dialog, [dialog] { static_cast<QDialog *>(dialog)->done(QDialog::Accepted); },
            Qt::SingleShotConnection);
        static_cast<QDialog *>(dialog)->done(QDialog::Accepted);
    } else {
        static_cast<QDialog *>(dialog)->done(QDialog::Accepted);
        // A second finish straight after the first, either accepted again or rejected.
        static_cast<QDialog *>(dialog)->done(second == u"accept" ? QDialog::Accepted : QDialog::Rejected);
    }
    QCoro::waitFor(std::move(choosing));
    // Whatever else was queued for the finished panel is delivered now.
    QTest::qWait(50);
    // Exactly one result, the folder from the first accept, whatever the second finish was.
    QCOMPARE(results, 1);
    QCOMPARE(chosen, std::optional<QString>(folder));
    QTRY_VERIFY(!openFolderDialog());
}

void TestMenuBarIcon::laterLaunchesReachTheApp()
{
    FakePlatformHost host;
    QVERIFY(host.listen());
    host.setToken(QStringLiteral("secret"));
    qputenv("OV_HOST", host.origin().toUtf8());
    qputenv("OV_TOKEN", "secret");
    const QString channel = QStringLiteral("tst-menubaricon-channel");

    SingleInstance instance(channel);
    OrrinvaleApp app([] { return true; });
    // The app connects to the instance before it listens, so no forwarded launch arrives
    // unhandled.
    app.listenTo(instance);
    QVERIFY(instance.listen());
    app.launch();
    QTRY_VERIFY(app.state().config().has_value());
    QPointer<MainWindow> first = app.mainWindow();
    QVERIFY(first);
    first->close();
    QTRY_VERIFY(!first);

    // A link from a later launch opens the main window again and is handled once.
    QSignalSpy errors(&app.state(), &AppState::collabErrorChanged);
    // The link names a host other than the app's, so handling it sets collabError with that
    // message.
    QCOMPARE(SingleInstance::forward(channel, QStringLiteral("orrinvale://open?site=blog&host=example.com")),
             SingleInstance::ForwardResult::delivered);
    QTRY_COMPARE(errors.size(), 1);
    QCOMPARE(app.state().collabError(),
             std::optional<QString>(QStringLiteral("This link is for example.com, but the app is connected to ") +
                                    app.state().config()->host() + QStringLiteral(".")));
    QTRY_VERIFY(app.mainWindow() && app.mainWindow()->isVisible());
    QTest::qWait(100);
    // 100 ms more with no second error shows the link was handled only once.
    QCOMPARE(errors.size(), 1);

    // A launch without a link, or with one too long to send, only brings the window forward.
    app.state().setCollabError(std::nullopt);
    QPointer<MainWindow> second = app.mainWindow();
    second->close();
    QTRY_VERIFY(!second);
    errors.clear();
    QCOMPARE(SingleInstance::forward(channel,
                                     QStringLiteral("orrinvale://open?host=example.com&site=") + QString(5000, u'a')),
             SingleInstance::ForwardResult::delivered);
    QTRY_VERIFY(app.mainWindow() && app.mainWindow()->isVisible());
    QTest::qWait(100);
    // The overlong link is forwarded and brings the window forward, but sets no error.
    QCOMPARE(errors.size(), 0);
}

// Offscreen, the main window meets the screens of laptops people use and a larger one.
int main(int argc, char *argv[])
{
    QTemporaryDir screens;
    // Two laptop sizes and a larger screen, matching mainWindowFitsItsScreen's rows. The temporary
    // dir lives until qExec returns.
    ViewFixture::useOffscreenScreens(screens, {QSize(1366, 768), QSize(1280, 720), QSize(1920, 1080)});
    QApplication app(argc, argv);
    // Logical DPI is fixed at 96, so font-based sizes match across machines.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestMenuBarIcon test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_menubaricon.moc"
