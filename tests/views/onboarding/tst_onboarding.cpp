#include "AddressToOpen.h"
#include "AppInfo.h"
#include "AppState.h"
#include "Button.h"
#include "CLIInstaller.h"
#include "CLIStatusControl.h"
#include "Desktop.h"
#include "ElidedLabel.h"
#include "FakePlatformHost.h"
#include "GitRunLog.h"
#include "LoginItemMirror.h"
#include "MainWindowView.h"
#include "OV.h"
#include "OVToggle.h"
#include "OnboardingView.h"
#include "PlatformClient.h"
#include "SetupRow.h"
#include "SetupStep.h"
#include "SheetServices.h"
#include "SignInStep.h"
#include "SubmitLineEdit.h"
#include "ToolbarView.h"
#include "WelcomeStep.h"
#include "WrapLabel.h"

#include "BrowserStandIn.h"
#include "RefusedConfigWrites.h"
#include "heldkey_fixture.h"
#include "tst_appstate_fixture.h"
#include "views_fixture.h"

#include <QApplication>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalBlocker>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace std::chrono_literals;
using Status = AppState::Status;
using Step = OnboardingView::Step;
using PrimaryKind = OnboardingView::Primary::Kind;
using Account = SignInStep::Account;
using ViewFixture::Config;
using ViewFixture::configure;
using ViewFixture::person;
using ViewFixture::visibleChild;
using ViewFixture::visibleTexts;

// Lets these types travel through QTest data columns and QFETCH.
Q_DECLARE_METATYPE(AppState::Status)
Q_DECLARE_METATYPE(OnboardingView::Primary::Kind)
Q_DECLARE_METATYPE(SignInStep::Account)
Q_DECLARE_METATYPE(ViewFixture::Config)

namespace {

// The guide on a fresh state object, in a window of the main window's size.
struct Guide
{
    // Owns the state. Members are destroyed in reverse order, so the view goes first, then the
    // login fake, then the state the view refers to.
    ViewsFixture::Env env;
    ViewFixture::FakeLoginItem login;
    std::unique_ptr<OnboardingView> view;

    // `prepare` runs before the view exists, so the view's first build already reflects the
    // prepared state. Changes made after this reach it only through the state's signals.
    explicit Guide(std::function<void(AppState &)> prepare = {})
    {
        if (prepare)
            prepare(state());
        view = std::make_unique<OnboardingView>(state(), login.backend());
        // The size the main window uses for the guide (see
        // mainWindowShowsTheGuideUntilItIsFinished), so layout and focus behave as they do there.
        view->resize(1000, 760);
    }
    AppState &state() { return *env.state; }
    void show()
    {
        view->show();
        view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
    }
    // Null while another step shows. Each step gets a new widget when it comes up, so the pointer
    // is only good until the next move.
    SignInStep *signInStep() const { return qobject_cast<SignInStep *>(view->stepView()); }
    SetupStep *setupStep() const { return qobject_cast<SetupStep *>(view->stepView()); }
    Button *button(const char *name) const { return view->findChild<Button *>(QString::fromLatin1(name)); }
};

// The identity used wherever a signed-in person is needed. The expected texts use its address and
// the display name person() gives it.
Identity ada()
{
    return person(QStringLiteral("ada@h.example"));
}

// The host text with its port set to `port` (added when it has none).
QString withPort(QString host, const QString &port)
{
    // Strips a trailing ":digits" and appends the new port. For example, "h.example:8080" with
    // "40000" gives "h.example:40000", and "h.example" with "40000" gives the same.
    host.remove(QRegularExpression(QStringLiteral(":\\d+$")));
    return host + u':' + port;
}

// The dot's centre as drawn, once the colour change has run its course.
QColor dotColor(QWidget *dots, int index)
{
    // Grabs the dots widget as drawn. The grab can be in device pixels, so logical positions are
    // scaled by the grab's width over the widget's width.
    const QImage image = dots->grab().toImage();
    const qreal scale = image.width() / qreal(dots->width());
    // Samples 3 logical pixels in from the top and from each dot's left edge, with dots 12 pixels
    // apart. At scale 2, dot 1 is read at device pixel (30, 6).
    return image.pixelColor(QPoint(int((index * 12 + 3) * scale), int(3 * scale)));
}

} // namespace

class TestOnboarding : public QObject
{
    Q_OBJECT

private:
    // A new host for each test, deleted in cleanup(), so no scripts or held requests carry over.
    FakePlatformHost *m_host = nullptr;

    // The stand-in host as the built-in default, so a sign-in without a configured host reaches it.
    void defaultHostIsTheStandIn()
    {
        QJsonObject info = AppInfo::object();
        info.insert(QStringLiteral("OVDefaultHost"), m_host->origin());
        AppInfo::setOverrideForTesting(info);
    }
    PlatformConfig hostConfig() const { return PlatformConfig(m_host->origin()); }

private slots:
    void init()
    {
        AppStateFixture::resetEnvironment();
        // Fixes the light palette, so dotColor() compares against the same accent and border
        // colours every time.
        OV::setAppearance(OV::Appearance::light);
        m_host = new FakePlatformHost(this);
        // Every later request in the test goes to this listening socket.
        QVERIFY(m_host->listen());
    }
    void cleanup()
    {
        delete m_host;
        m_host = nullptr;
        AppInfo::clearOverrideForTesting();
        // Probe timing, probe checks and sheet services are statics that tests replace, so they go
        // back to their defaults here.
        SetupStep::resetProbeSettings();
        SheetServices::reset();
        // Clears the settings store, including the flag that finishing onboarding writes.
        QSettings(QStringLiteral("Orrinvale"), QStringLiteral("Orrinvale")).clear();
    }

    // ---- The flow ----

    void steps()
    {
        // Raw values 0 to 2 map to steps. Anything outside that range gives nullopt instead of a
        // step.
        QCOMPARE(OnboardingView::stepFromRaw(0), std::optional(Step::welcome));
        QCOMPARE(OnboardingView::stepFromRaw(2), std::optional(Step::signIn));
        QCOMPARE(OnboardingView::stepFromRaw(3), std::nullopt);
        QCOMPARE(OnboardingView::stepFromRaw(-1), std::nullopt);
        // The order the guide moves through and the dots show.
        QCOMPARE(OnboardingView::allSteps(), (QList<Step>{Step::welcome, Step::setup, Step::signIn}));
    }

    void primaryButton_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("editing");
        QTest::addColumn<bool>("identity");
        QTest::addColumn<Status>("status");
        QTest::addColumn<bool>("signingIn");
        QTest::addColumn<PrimaryKind>("kind");
        QTest::addColumn<QString>("label");

        // Rows give the step as a relative move from welcome (see go() in backAndDots), so 2 lands
        // on sign-in.
        const Status connected = Status::connected();
        QTest::newRow("welcome") << 0 << false << false << Status::noHost() << false << PrimaryKind::advance
                                 << "Get started";
        QTest::newRow("setup, whatever the state")
            << 1 << false << false << connected << true << PrimaryKind::advance << "Continue";
        // An open host editor makes the primary wait even when the account is connected. The label
        // still reads "Sign in…".
        QTest::newRow("editing the host wins")
            << 2 << true << true << connected << false << PrimaryKind::waiting << "Sign in…";
        QTest::newRow("known, connected")
            << 2 << false << true << connected << false << PrimaryKind::finish << "Open Orrinvale";
        // With an identity known, an unreachable or still-connecting host still lets onboarding
        // finish.
        QTest::newRow("known, unreachable")
            << 2 << false << true << Status::unreachable(4) << false << PrimaryKind::finish << "Open Orrinvale";
        QTest::newRow("known, still connecting, sign-in task running")
            << 2 << false << true << Status::connecting() << true << PrimaryKind::finish << "Open Orrinvale";
        // A known identity that is signed out waits only while a sign-in task runs. Otherwise the
        // primary starts one.
        QTest::newRow("known but signed out, signing in")
            << 2 << false << true << Status::signedOut() << true << PrimaryKind::waiting << "Waiting for browser…";
        QTest::newRow("known but signed out")
            << 2 << false << true << Status::signedOut() << false << PrimaryKind::startSignIn << "Sign in…";
        QTest::newRow("known, not a team account")
            << 2 << false << true << Status::notTeam(QStringLiteral("m")) << false << PrimaryKind::signInAgain
            << "Sign in with another account…";
        // Without an identity, a running sign-in waits even though the account is not a team one.
        QTest::newRow("not a team account, signing in again")
            << 2 << false << false << Status::notTeam(QStringLiteral("m")) << true << PrimaryKind::waiting
            << "Waiting for browser…";
        // With no identity, an unreachable, connecting or connected host all wait with
        // "Connecting…". Only noHost and signedOut offer a sign-in.
        QTest::newRow("unreachable") << 2 << false << false << Status::unreachable(8) << false << PrimaryKind::waiting
                                     << "Connecting…";
        QTest::newRow("connecting") << 2 << false << false << Status::connecting() << false << PrimaryKind::waiting
                                    << "Connecting…";
        QTest::newRow("connected, identity not fetched yet")
            << 2 << false << false << connected << false << PrimaryKind::waiting << "Connecting…";
        QTest::newRow("no host") << 2 << false << false << Status::noHost() << false << PrimaryKind::startSignIn
                                 << "Sign in…";
        QTest::newRow("signed out") << 2 << false << false << Status::signedOut() << false << PrimaryKind::startSignIn
                                    << "Sign in…";
    }
    void primaryButton()
    {
        QFETCH(int, step);
        QFETCH(bool, editing);
        QFETCH(bool, identity);
        QFETCH(Status, status);
        QFETCH(bool, signingIn);
        QFETCH(PrimaryKind, kind);
        QFETCH(QString, label);

        Guide guide([&](AppState &state) {
            configure(state, Config::remote);
            if (identity)
                state.setIdentity(ada());
            state.setStatus(status);
            state.setIsSigningIn(signingIn);
        });
        // go() moves by the given number of steps from the current one. From welcome, 1 reaches
        // setup and 2 reaches sign-in.
        guide.view->go(step);
        if (editing)
            guide.signInStep()->change();
        const OnboardingView::Primary primary = guide.view->primary();
        QCOMPARE(primary.kind, kind);
        QCOMPARE(primary.label, label);
        QCOMPARE(guide.view->primaryButton()->text(), label);
        // The button is enabled for every kind but "waiting".
        QCOMPARE(guide.view->primaryButton()->isEnabled(), kind != PrimaryKind::waiting);
    }

    // Back leads one step down and is absent on the first step; moves past either end do nothing;
    // the dots follow.
    void backAndDots()
    {
        Guide guide;
        guide.show();
        OnboardingView &view = *guide.view;
        QWidget *dots = view.findChild<QWidget *>(QStringLiteral("stepDots"));
        // True only when the current dot has the accent colour and the other two have the strong
        // border colour.
        const auto dotsShow = [&](int current) {
            for (int i = 0; i < 3; ++i) {
                const QColor expected = i == current ? OV::accent() : OV::borderStrong();
                if (dotColor(dots, i) != expected)
                    return false;
            }
            return true;
        };
        QVERIFY(!view.backButton()->isVisible());
        QVERIFY(qobject_cast<WelcomeStep *>(view.stepView()));
        // QTRY, because the dot colours change over an animation before they settle.
        QTRY_VERIFY(dotsShow(0));

        view.primaryButton()->click();
        QCOMPARE(view.step(), Step::setup);
        QVERIFY(guide.setupStep());
        QVERIFY(view.backButton()->isVisible());
        QCOMPARE(view.backButton()->text(), QStringLiteral("Back"));
        QTRY_VERIFY(dotsShow(1));

        view.primaryButton()->click();
        QCOMPARE(view.step(), Step::signIn);
        QVERIFY(guide.signInStep());
        // go() clamps at the ends instead of wrapping.
        view.go(1); // past the last step
        QCOMPARE(view.step(), Step::signIn);
        QTRY_VERIFY(dotsShow(2));

        view.backButton()->click();
        QCOMPARE(view.step(), Step::setup);
        view.backButton()->click();
        QCOMPARE(view.step(), Step::welcome);
        QVERIFY(!view.backButton()->isVisible());
        view.go(-1); // below the first
        QCOMPARE(view.step(), Step::welcome);
        QTRY_VERIFY(dotsShow(0));

        // The card is centred, 620 wide, below the drag strip.
        QCOMPARE(view.card()->width(), OnboardingView::cardWidth);
        QCOMPARE(view.card()->geometry().center().x(), view.rect().center().x());
        QVERIFY(view.card()->y() >= OnboardingView::stripHeight);
        // The strip runs along the top at the full width, and the card starts at or below its
        // bottom edge.
        QCOMPARE(view.dragStrip()->geometry(), QRect(0, 0, view.width(), OnboardingView::stripHeight));
    }

    // Return runs the primary while it is enabled; the host field keeps Return for saving.
    void returnKey()
    {
        BrowserStandIn browser;
        Guide guide([](AppState &state) {
            configure(state, Config::remote);
            state.setStatus(Status::signedOut());
        });
        guide.show();
        OnboardingView &view = *guide.view;
        QTest::keyClick(&view, Qt::Key_Return);
        QCOMPARE(view.step(), Step::setup);
        // The keypad Enter key advances the guide just as Return does.
        QTest::keyClick(&view, Qt::Key_Enter);
        QCOMPARE(view.step(), Step::signIn);

        // Editing: Return in the field saves the host, and only that.
        SignInStep *step = guide.signInStep();
        step->change();
        SubmitLineEdit *field = step->hostField();
        QTRY_VERIFY(field->hasFocus());
        field->setText(QStringLiteral("   "));
        // A field of only spaces is not saved. The editor stays open and nothing changes.
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(view.editingHost());
        field->setText(QStringLiteral("other.example"));
        QTest::keyClick(field, Qt::Key_Return);
        // Saving closes the editor and writes the host. It starts no sign-in.
        QVERIFY(!view.editingHost());
        QCOMPARE(guide.state().config()->host(), QStringLiteral("other.example"));
        QVERIFY(!guide.state().isSigningIn());

        // Editing with the focus elsewhere: the primary is disabled, so Return does nothing.
        step->change();
        view.backButton()->setFocus();
        // With the editor open, the primary is disabled. Return on the focused Back button neither
        // goes back nor starts anything.
        QTest::keyClick(view.backButton(), Qt::Key_Return);
        QCOMPARE(view.step(), Step::signIn);
        QVERIFY(view.editingHost());
        QVERIFY(!guide.state().isSigningIn());

        // Done editing, signed out: Return starts the sign-in like the button.
        step->cancelEditing();
        QVERIFY(view.primaryButton()->isEnabled());
        QTest::keyClick(&view, Qt::Key_Return);
        QVERIFY(guide.state().isSigningIn());
        // Ends the sign-in started above, so it doesn't run on after the test.
        guide.state().cancelSignIn();
    }

    // Held down, Return runs the primary once: the guide moves one step, not to the end.
    void heldReturnMovesOneStep()
    {
        BrowserStandIn browser;
        Guide guide([](AppState &state) {
            configure(state, Config::remote);
            state.setStatus(Status::signedOut());
        });
        guide.show();
        // A held Return advances exactly once, from welcome to setup, and starts no sign-in.
        HeldKey::hold(guide.view->windowHandle());
        QCOMPARE(guide.view->step(), Step::setup);
        QVERIFY(!guide.state().isSigningIn());
        QTest::keyClick(guide.view->windowHandle(), Qt::Key_Return);
        // A fresh press still works after the hold.
        QCOMPARE(guide.view->step(), Step::signIn);
    }

    // Held down in the host field, Return saves once; its repeats do not go on to start a sign-in
    // once the field has closed.
    void heldReturnInTheHostFieldSavesOnce()
    {
        BrowserStandIn browser;
        Guide guide([](AppState &state) {
            configure(state, Config::remote);
            state.setStatus(Status::signedOut());
        });
        guide.show();
        guide.view->go(2);
        SignInStep *step = guide.signInStep();
        step->change();
        QTRY_VERIFY(step->hostField()->hasFocus());
        step->hostField()->setText(QStringLiteral("other.example"));
        // The spy is created after the text is set, so it counts only the saves made by the held
        // key.
        QSignalSpy configChanged(&guide.state(), &AppState::configChanged);
        HeldKey::hold(guide.view->windowHandle());
        // One save, even though the key repeats.
        QCOMPARE(configChanged.count(), 1);
        QCOMPARE(guide.state().config()->host(), QStringLiteral("other.example"));
        QVERIFY(!guide.view->editingHost());
        // The editor closed and no sign-in followed, although the primary would start one once the
        // editor is shut.
        QVERIFY(!guide.state().isSigningIn());
    }

    // With no host configured, "Sign in…" makes the built-in default the host, signs in against it,
    // and "Open Orrinvale" then ends onboarding. The stand-in on 127.0.0.1 counts as a local platform,
    // so the pass that the new host starts asks without a token; its refusal may arrive only once the
    // browser's token is stored, and must not take that token away.
    void signInWithoutAHostUsesTheDefault_data()
    {
        QTest::addColumn<bool>("lateRefusal");
        QTest::newRow("answers in order") << false;
        QTest::newRow("the first pass is refused after the token is stored") << true;
    }
    void signInWithoutAHostUsesTheDefault()
    {
        QFETCH(bool, lateRefusal);
        BrowserStandIn browser(QStringLiteral("http"));
        defaultHostIsTheStandIn();
        Guide guide([](AppState &state) {
            // Lets the finish click below show that it clears the flag.
            state.setNeedsOnboarding(true);
            state.setStatus(Status::noHost());
        });
        guide.show();
        guide.view->go(2);
        QCOMPARE(guide.view->primaryButton()->text(), QStringLiteral("Sign in…"));
        if (lateRefusal) // the pass's question waits until the sign-in checks its token too
            m_host->setScript(QStringLiteral("/api/me"), FakePlatformHost::Script{.hold = true});
        guide.view->primaryButton()->click();
        QVERIFY(guide.state().config());
        // The click made the default host the configuration, in the state and in the configuration
        // file.
        QCOMPARE(guide.state().config()->origin(), hostConfig().origin());
        QCOMPARE(AppStateFixture::readConfig().value(QStringLiteral("host")).toString(), m_host->origin());
        QVERIFY(guide.state().isSigningIn());
        QCOMPARE(guide.view->primaryButton()->text(), QStringLiteral("Waiting for browser…"));
        QVERIFY(!guide.view->primaryButton()->isEnabled());
        QCOMPARE(guide.signInStep()->account(), Account::waiting);
        QTRY_COMPARE(browser.opened.size(), 1);
        QCOMPARE(browser.opened.first().port(), int(m_host->port()));

        browser.finishLogin();
        if (lateRefusal) {
            // Waits until two /api/me requests are held, then releases both at once. The 20 s
            // limit allows for the real network round trips.
            QTRY_COMPARE_WITH_TIMEOUT(m_host->heldCount(), 2, 20000);
            m_host->release();
        }
        // The sign-in ends after the refresh that follows it; what it leaves stays.
        QTRY_VERIFY_WITH_TIMEOUT(!guide.state().isSigningIn(), 20000);
        // On failure, the message shows the sign-in error.
        QVERIFY2(!guide.state().signInError(), qPrintable(guide.state().signInError().value_or(QString())));
        // The late refusal did not remove the token that the browser sign-in stored.
        QVERIFY(PlatformClient::token(hostConfig()));
        QCOMPARE(guide.state().status(), Status::connected());
        QCOMPARE(guide.view->primary().kind, PrimaryKind::finish);
        QCOMPARE(guide.view->primaryButton()->text(), QStringLiteral("Open Orrinvale"));
        QCOMPARE(guide.signInStep()->account(), Account::signedIn);
        guide.view->primaryButton()->click();
        // Finishing clears the state's flag and stores onboardingCompleted in the settings.
        QVERIFY(!guide.state().needsOnboarding());
        QVERIFY(QSettings(QStringLiteral("Orrinvale"), QStringLiteral("Orrinvale"))
                    .value(QStringLiteral("onboardingCompleted"))
                    .toBool());
    }

    // The step says what failed where the sign-in was asked for: a session the configuration file
    // refuses to store (the browser's page says the sign-in failed, and nothing is stored), and a
    // sign-in no browser could be started for (the address to open by hand, at once).
    void signInFailuresAreSaidInTheStep_data()
    {
        QTest::addColumn<bool>("noBrowser");
        QTest::newRow("session refused by the file") << false;
        QTest::newRow("no browser to open") << true;
    }
    void signInFailuresAreSaidInTheStep()
    {
        QFETCH(bool, noBrowser);
        BrowserStandIn browser(QStringLiteral("http"));
        if (noBrowser)
            Desktop::setUrlOpenerForTesting([](const QUrl &) { return false; });
        // Puts the real opener back however the test ends, including on the early return and on a
        // failed QVERIFY.
        const auto restore = qScopeGuard([] { Desktop::setUrlOpenerForTesting({}); });
        Guide guide([this](AppState &state) {
            state.setConfig(hostConfig());
            state.setStatus(Status::signedOut());
        });
        guide.show();
        guide.view->go(2);
        SignInStep *step = guide.signInStep();
        std::optional<RefusedConfigWrites> refused;
        // Armed just before the click, so only writes made from the sign-in on are refused.
        if (!noBrowser)
            refused.emplace();
        guide.view->primaryButton()->click();
        QVERIFY(guide.state().isSigningIn());
        if (noBrowser) {
            auto *address = visibleChild<AddressToOpen>(step, QStringLiteral("addressToOpen"));
            QVERIFY(address);
            QCOMPARE(address->findChild<QLabel *>(QStringLiteral("addressMessage"))->text(),
                     QStringLiteral("No browser could be opened. Open this address to sign in:"));
            // The address is the host origin followed by the login path and a cli_port query.
            QVERIFY2(address->field()->text().startsWith(m_host->origin() + QStringLiteral("/auth/login?cli_port=")),
                     qPrintable(address->field()->text()));
            // Nothing says it waits for a browser that could not be opened.
            QVERIFY(!visibleChild<QWidget>(step, QStringLiteral("waitingText")));
            QVERIFY(!visibleTexts(guide.view.get()).join(u'|').contains(QStringLiteral("Waiting for")));
            QCOMPARE(guide.view->primaryButton()->text(), QStringLiteral("Sign in…"));
            // The label still offers a sign-in, but it stays disabled while the sign-in task runs.
            QVERIFY(!guide.view->primaryButton()->isEnabled());
            visibleChild<Button>(step, QStringLiteral("cancelSignInButton"))->click();
            // Cancel ends the sign-in and hides the address.
            QVERIFY(!visibleChild<AddressToOpen>(step, QStringLiteral("addressToOpen")));
            return;
        }
        QVERIFY(!visibleChild<AddressToOpen>(step, QStringLiteral("addressToOpen")));
        QTRY_COMPARE(browser.opened.size(), 1);
        browser.finishLogin();
        QTRY_VERIFY_WITH_TIMEOUT(!guide.state().isSigningIn(), 20000);
        // Lifts the write refusal before the file is read back.
        refused.reset();
        auto *error = visibleChild<WrapLabel>(step, QStringLiteral("signInError"));
        QVERIFY(error);
        const QString start = QStringLiteral("Sign-in failed: the session could not be saved (") +
                              PlatformClient::configFilePath() + QStringLiteral(": ");
        // The error names the configuration file path, followed by the reason.
        QVERIFY2(error->text().startsWith(start), qPrintable(error->text()));
        QVERIFY(!PlatformClient::token(hostConfig()));
        // With nothing stored, no identity request was made.
        QCOMPARE(m_host->requestsTo(QStringLiteral("/api/me")).size(), 0);
    }

    // When the control with the focus goes or turns off, the focus goes to the primary button as soon
    // as that takes input, never on to the step's controls ("Change", where Space would open the
    // host editor).
    void focusGoesToThePrimary_data()
    {
        // Each row picks how the focused control loses its focus. `label` is the text the primary
        // should show afterwards.
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("label");
        QTest::newRow("the browser sign-in ends") << "browser"
                                                  << "Open Orrinvale";
        QTest::newRow("the sign-in is cancelled elsewhere") << "cancel"
                                                            << "Sign in…";
        QTest::newRow("Cancel in the account row") << "cancelRow"
                                                   << "Sign in…";
        QTest::newRow("the host editor closes") << "editor"
                                                << "Sign in…";
        QTest::newRow("the step that held it goes") << "step"
                                                    << "Sign in…";
    }
    void focusGoesToThePrimary()
    {
        QFETCH(QString, how);
        QFETCH(QString, label);
        BrowserStandIn browser(QStringLiteral("http"));
        BrowserStandIn secureBrowser;
        Guide guide([this](AppState &state) {
            // Written to the file and then reloaded, so the state takes its host from the
            // configuration file.
            AppStateFixture::writeConfig({{QStringLiteral("host"), m_host->origin()}});
            state.reloadConfig();
            state.setStatus(Status::signedOut());
        });
        guide.show();
        OnboardingView &view = *guide.view;
        Button *primary = view.primaryButton();
        if (how == u"step") {
            view.go(1);
            // Tab focus on the login switch. Return then runs the primary, which moves to sign-in
            // and replaces the setup step that held the focus.
            guide.setupStep()->loginToggle()->setFocus(Qt::TabFocusReason);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            QCOMPARE(view.step(), Step::signIn);
        } else if (how == u"editor") {
            view.go(2);
            guide.signInStep()->change();
            QTRY_VERIFY(guide.signInStep()->hostField()->hasFocus());
            guide.signInStep()->hostField()->setText(QStringLiteral("other.example"));
            QTest::keyClick(guide.signInStep()->hostField(), Qt::Key_Return);
            QVERIFY(!view.editingHost());
        } else {
            view.go(2);
            primary->setFocus(Qt::TabFocusReason);
            // Space on the focused primary starts the sign-in. The button then turns disabled, so
            // the focus has to go elsewhere for a while.
            QTest::keyClick(primary, Qt::Key_Space);
            QVERIFY(guide.state().isSigningIn());
            QVERIFY(!primary->isEnabled());
            QTRY_COMPARE(browser.opened.size(), 1);
            if (how == u"browser") {
                browser.finishLogin();
            } else if (how == u"cancelRow") {
                auto *cancel = visibleChild<Button>(guide.signInStep(), QStringLiteral("cancelSignInButton"));
                cancel->setFocus(Qt::TabFocusReason);
                QTest::keyClick(cancel, Qt::Key_Space);
            } else {
                // Cancels from the state and not through any control, so no button in the step
                // takes part.
                guide.state().cancelSignIn();
            }
            QTRY_VERIFY_WITH_TIMEOUT(!guide.state().isSigningIn(), 20000);
        }
        QCOMPARE(primary->text(), label);
        // Whichever way the focus went, it ends on the primary button.
        QCOMPARE(QApplication::focusWidget(), primary);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        // Space acts on the primary: it did not open the host editor, which it would have done had
        // the focus landed on Change.
        QVERIFY(!view.editingHost());
        // Ends any sign-in that the Space press started.
        guide.state().cancelSignIn();
    }

    // With a host configured, "Sign in…" keeps it; Cancel in the account row ends the wait at once.
    void signInKeepsTheHostAndCancels()
    {
        BrowserStandIn browser(QStringLiteral("http"));
        // After the fixture's reset, which clears the environment and the configuration file.
        Guide guide([this](AppState &state) {
            AppStateFixture::writeConfig({{QStringLiteral("host"), m_host->origin()}});
            state.reloadConfig();
            state.setStatus(Status::signedOut());
        });
        guide.show();
        guide.view->go(2);
        // runPrimary() runs the same choice as a click.
        guide.view->runPrimary();
        // The configured host stays in place; the default host is not used.
        QCOMPARE(guide.state().config()->origin(), hostConfig().origin());
        QVERIFY(guide.state().isSigningIn());
        QTRY_COMPARE(browser.opened.size(), 1);
        auto *cancel = visibleChild<Button>(guide.view.get(), QStringLiteral("cancelSignInButton"));
        QVERIFY(cancel);
        QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
        cancel->click();
        // Cancel ends the sign-in at once, with no wait for the browser.
        QVERIFY(!guide.state().isSigningIn());
        QCOMPARE(guide.signInStep()->account(), Account::notSignedIn);
        QCOMPARE(guide.view->primaryButton()->text(), QStringLiteral("Sign in…"));
        QVERIFY(guide.view->primaryButton()->isEnabled());
    }

    // Not a team account: the button signs out (forgetting this host's token) and signs in again.
    void signInAgainForgetsTheToken()
    {
        BrowserStandIn browser(QStringLiteral("http"));
        // Every /api/sites request gets a 403 with the not_team code and a message holding markup
        // characters.
        m_host->setScript(
            QStringLiteral("/api/sites"),
            FakePlatformHost::Script{
                .status = 403,
                .body = QJsonDocument(QJsonObject{{QStringLiteral("error"), QStringLiteral("<b>ask</b> your admin")},
                                                  {QStringLiteral("code"), QStringLiteral("not_team")}})
                            .toJson()});
        Guide guide([this](AppState &state) {
            // The host comes from OV_HOST. The saved token belongs to that origin, so the reload
            // signs in with it.
            qputenv("OV_HOST", m_host->origin().toUtf8());
            // A failing QVERIFY here leaves only the lambda, but it still marks the test failed.
            QVERIFY(PlatformClient::saveToken(m_host->token(), hostConfig()).has_value());
            state.reloadConfig();
        });
        guide.show();
        guide.view->go(2);
        // Blocks until the refresh coroutine finishes, so the status reflects the scripted 403.
        QCoro::waitFor(guide.state().refresh());
        QCOMPARE(guide.state().status().kind, Status::Kind::notTeam);
        QVERIFY(guide.state().identity());
        QCOMPARE(guide.signInStep()->account(), Account::notTeam);
        auto *message = visibleChild<WrapLabel>(guide.view.get(), QStringLiteral("notTeamMessage"));
        QVERIFY(message);
        // The server's message reaches the row exactly as sent.
        QCOMPARE(message->text(), QStringLiteral("<b>ask</b> your admin"));
        QVERIFY(visibleTexts(guide.view.get()).contains(guide.state().identity()->email));

        QCOMPARE(guide.view->primaryButton()->text(), QStringLiteral("Sign in with another account…"));
        guide.view->primaryButton()->click();
        // The click removes this host's token before the new sign-in starts.
        QVERIFY(!PlatformClient::token(hostConfig()).has_value());
        QVERIFY(guide.state().isSigningIn());
        QCOMPARE(guide.view->primaryButton()->text(), QStringLiteral("Waiting for browser…"));
        QTRY_COMPARE(browser.opened.size(), 1);
    }

    // The case is chosen again when the button is pressed, not taken from the label shown.
    void clickActsOnTheStateAtThatMoment()
    {
        BrowserStandIn browser(QStringLiteral("http"));
        Guide guide([this](AppState &state) {
            AppStateFixture::writeConfig({{QStringLiteral("host"), m_host->origin()}});
            state.setNeedsOnboarding(true);
            state.reloadConfig();
            state.setIdentity(ada());
            state.setStatus(Status::connected());
        });
        guide.view->go(2);
        QCOMPARE(guide.view->primaryButton()->text(), QStringLiteral("Open Orrinvale"));
        {
            // Blocks the state's signals for this one change, so the view keeps the label it drew
            // for the connected state.
            const QSignalBlocker quiet(&guide.state());
            guide.state().setStatus(Status::signedOut());
        }
        QCOMPARE(guide.view->primaryButton()->text(), QStringLiteral("Open Orrinvale")); // not yet redrawn
        // The click re-reads the state. It starts a sign-in instead of finishing, and the
        // onboarding flag stays set.
        guide.view->primaryButton()->click();
        QVERIFY(guide.state().needsOnboarding());
        QVERIFY(guide.state().isSigningIn());
        QTRY_COMPARE(browser.opened.size(), 1);
    }

    // ---- Setup step ----

    // The probe checks off the GUI thread while git is missing, and the row turns from waiting to
    // "Installed" at the first check after git appears; then the checks stop.
    void probeFindsGitWithinOneTick()
    {
        int installs = 0;
        // Counts install prompts instead of calling the system installer.
        SheetServices::current().promptInstall = [&installs] { ++installs; };
        // Short interval, so the repeated checks happen within QTRY timeouts.
        SetupStep::probeSettings().interval = 100ms;
        GitRunLog log;
        // Every git run gets this scripted answer until the script is changed below.
        log.script("", "no git here\n", 1);
        Guide guide;
        guide.view->go(1);
        guide.show();
        SetupStep *step = guide.setupStep();
        // The display reads "checking" until the first probe returns.
        QCOMPARE(step->gitDisplay(), QStringLiteral("checking"));
        QTRY_COMPARE(step->gitDisplay(), QStringLiteral("install"));
        QCOMPARE(guide.state().gitToolsInstalled(), std::optional(false));

        auto *install = visibleChild<Button>(step, QStringLiteral("gitInstallButton"));
        QVERIFY(install);
        QCOMPARE(install->text(), QStringLiteral("Install…"));
        install->click();
        QCOMPARE(installs, 1);
        // Pressing Install prompts once and turns the row to waiting.
        QCOMPARE(step->gitDisplay(), QStringLiteral("waiting"));
        QVERIFY(visibleTexts(step).contains(QStringLiteral("Waiting for the system’s installer…")));
        // "Open again" prompts a second time and leaves the row waiting.
        visibleChild<Button>(step, QStringLiteral("gitOpenAgainButton"))->click();
        QCOMPARE(installs, 2);
        QCOMPARE(step->gitDisplay(), QStringLiteral("waiting"));

        // Still missing: the checks go on.
        QTRY_VERIFY(log.commands().size() >= 3);
        QVERIFY(step->isProbing());

        // Git arrives: the next check finds it (or the one already under way), and none follows.
        const int before = int(log.commands().size());
        log.script("git version 2.39.5\n", "", 0);
        QTRY_COMPARE(step->gitDisplay(), QStringLiteral("installed"));
        QVERIFY(!step->isProbing());
        // At most one command ran after the change: the check already under way, or the next one.
        QVERIFY(log.commands().size() - before <= 1);
        QCOMPARE(guide.state().gitToolsInstalled(), std::optional(true));
        // Once the probe has confirmed git, requireGitTools() succeeds and no install sheet is
        // asked for.
        QVERIFY(guide.state().requireGitTools()); // confirmed, no check needed
        QVERIFY(!guide.state().showGitInstallSheet());
    }

    // Leaving the step ends its probe; coming back starts over with "Install…".
    void leavingTheStepEndsTheProbe()
    {
        SheetServices::current().promptInstall = [] {};
        // An interval of 50 ms keeps the probe busy while the step is left.
        SetupStep::probeSettings().interval = 50ms;
        GitRunLog log;
        log.script("", "", 1);
        Guide guide;
        guide.view->go(1);
        guide.show();
        // Cleared when the step widget is destroyed.
        QPointer<SetupStep> step = guide.setupStep();
        QTRY_COMPARE(step->gitDisplay(), QStringLiteral("install"));
        visibleChild<Button>(step, QStringLiteral("gitInstallButton"))->click();
        QVERIFY(step->installPrompted());
        // Moves on to sign-in, which destroys the setup step and its probe. The destruction can
        // come after go() returns, hence QTRY.
        guide.view->go(1);
        QTRY_VERIFY(!step);

        guide.view->go(-1);
        SetupStep *again = guide.setupStep();
        // The rebuilt step has no memory of the earlier prompt.
        QVERIFY(!again->installPrompted());
        QCOMPARE(again->gitDisplay(), QStringLiteral("install"));
    }

    void setupRows()
    {
        // A check that does nothing, so no git runs and the state's preset value decides the row.
        SetupStep::probeSettings().check = [](AppState &) -> QCoro::Task<> { co_return; };
        Guide guide([](AppState &state) { state.setGitToolsInstalled(true); });
        guide.view->go(1);
        const QList<SetupRow *> rows = guide.setupStep()->findChildren<SetupRow *>();
        // The rows come in order: git, then the command-line tool, then open at login.
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(0)->title(), QStringLiteral("Git"));
        QCOMPARE(rows.at(0)->detail(), QStringLiteral("Editing projects together syncs folders with git, which your "
                                                      "system’s package manager installs for free."));
        QCOMPARE(guide.setupStep()->gitDisplay(), QStringLiteral("installed"));
        QVERIFY(rows.at(1)->detail().contains(QStringLiteral("Installs the ") + CLIInstaller::commandName() +
                                              QStringLiteral(" command;")));
        QCOMPARE(rows.at(2)->detail(),
                 QStringLiteral("Keep Orrinvale in your system tray so a folder drop is always one drag away."));
        QCOMPARE(guide.setupStep()->loginToggle()->accessibleName(), QStringLiteral("Open at login"));
    }

    void loginSwitch_data()
    {
        // The data columns set the fake login item's behaviour: whether it starts enabled, whether
        // registering fails, and whether it reports enabled after a failure.
        QTest::addColumn<bool>("startsEnabled");
        QTest::addColumn<bool>("registerFails");
        QTest::addColumn<bool>("enabledAfterFailure");
        QTest::addColumn<bool>("after");
        QTest::addColumn<int>("registers");
        QTest::addColumn<int>("unregisters");
        QTest::newRow("on") << false << false << false << true << 1 << 0;
        // Registering fails and the item still reads as off: the switch falls back to off, and one
        // unregister is sent.
        QTest::newRow("on fails, item stays off: back to off, one unregister")
            << false << true << false << false << 1 << 1;
        // Registering fails but the item reads as enabled afterwards: the switch follows the item
        // and stays on.
        QTest::newRow("on fails but the item is enabled: stays on") << false << true << true << true << 1 << 0;
        QTest::newRow("off") << true << false << false << false << 0 << 1;
    }
    void loginSwitch()
    {
        QFETCH(bool, startsEnabled);
        QFETCH(bool, registerFails);
        QFETCH(bool, enabledAfterFailure);
        SetupStep::probeSettings().check = [](AppState &) -> QCoro::Task<> { co_return; };
        Guide guide;
        guide.login.enabled = startsEnabled;
        guide.login.registerFails = registerFails;
        guide.login.enabledAfterFailure = enabledAfterFailure;
        guide.view->go(1);
        guide.show();
        OVToggle *toggle = guide.setupStep()->loginToggle();
        QCOMPARE(toggle->value(), startsEnabled);
        toggle->click();
        // QTEST compares with the named column of the current data row.
        QTEST(toggle->value(), "after");
        QTEST(guide.login.registers, "registers");
        QTEST(guide.login.unregisters, "unregisters");

        // The item is read again each time the step comes up, not while it shows.
        const bool now = guide.login.enabled;
        guide.login.enabled = !now;
        // Changing the fake item doesn't update the switch while the step shows.
        QCOMPARE(guide.setupStep()->loginToggle()->value(), now);
        guide.view->go(-1);
        guide.view->go(1);
        // Leaving the step and coming back builds a new step, which reads the item again.
        QCOMPARE(guide.setupStep()->loginToggle()->value(), !now);
    }

    // A button in the setup step that gives way (to "Open again", or to the wait for the password)
    // leaves the focus in its row, not on the login switch below, where Space would write an
    // autostart entry.
    void setupFocusStaysInItsRow_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("focused"); // empty: the command-line tool control itself
        QTest::newRow("developer tools") << "git"
                                         << "gitOpenAgainButton";
        QTest::newRow("command line") << "cli"
                                      << "";
    }
    void setupFocusStaysInItsRow()
    {
        QFETCH(QString, row);
        QFETCH(QString, focused);
        SheetServices::current().promptInstall = [] {};
        // Every check reports git as missing. The hour-long interval keeps a second check from
        // running during the test.
        SetupStep::probeSettings().check = [](AppState &state) -> QCoro::Task<> {
            state.setGitToolsInstalled(false);
            co_return;
        };
        SetupStep::probeSettings().interval = 1h;
        // The command-line tool reports that it is not installed, so its control offers an install
        // button.
        Guide guide([](AppState &state) { state.cli()->setStatus(CLIInstaller::Status::notInstalled()); });
        guide.view->go(1);
        guide.show();
        SetupStep *step = guide.setupStep();
        QTRY_COMPARE(step->gitDisplay(), QStringLiteral("install"));
        auto *cli = step->findChild<CLIStatusControl *>();
        auto *pressed = row == u"git" ? visibleChild<Button>(step, QStringLiteral("gitInstallButton"))
                                      : visibleChild<QPushButton>(cli, QString());
        QVERIFY(pressed);
        pressed->setFocus(Qt::TabFocusReason);
        QTest::keyClick(pressed, Qt::Key_Space);
        if (row == u"cli") { // asked first, then the password prompt
            QMessageBox *box = nullptr;
            // The assignment inside QTRY keeps the box found once it appears. Its accept-role
            // buttons are then clicked.
            QTRY_VERIFY((box = guide.view->findChild<QMessageBox *>()));
            for (QAbstractButton *button : box->buttons()) {
                if (box->buttonRole(button) == QMessageBox::AcceptRole)
                    button->click();
            }
            // The install job stays busy while the runner holds it.
            QVERIFY(guide.state().cli()->busy());
        }
        // For the command-line row, the focus is expected on the status control itself. For git,
        // it is on the named button.
        QWidget *expected = focused.isEmpty() ? static_cast<QWidget *>(cli) : step->findChild<QWidget *>(focused);
        QTRY_COMPARE(QApplication::focusWidget(), expected);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(guide.login.registers, 0);
        // Space on the focused widget neither registers a login item nor turns the switch on.
        QVERIFY(!step->loginToggle()->value());
        // Lets the held install job finish, so the control is no longer busy when the guide is
        // torn down.
        guide.env.runner->release();
        QTRY_VERIFY(!guide.state().cli()->busy());
    }

    // ---- Sign-in step ----

    void accountRow_data()
    {
        QTest::addColumn<Config>("config");
        QTest::addColumn<bool>("identity");
        QTest::addColumn<Status>("status");
        QTest::addColumn<bool>("signingIn");
        QTest::addColumn<Account>("account");
        QTest::addColumn<QString>("row");
        QTest::addColumn<QStringList>("texts");

        const QString mail = QStringLiteral("ada@h.example");
        // Each row names the one status widget expected visible and texts that must appear in it.
        QTest::newRow("no host") << Config::none << false << Status::noHost() << false << Account::notSignedIn
                                 << "notSignedInStatus" << QStringList{"Not signed in yet"};
        QTest::newRow("known but signed out")
            << Config::remote << true << Status::signedOut() << false << Account::notSignedIn << "notSignedInStatus"
            << QStringList{"Not signed in yet"};
        QTest::newRow("known, signed out, signing in")
            << Config::remote << true << Status::signedOut() << true << Account::waiting << "waitingStatus"
            << QStringList{"Waiting for your browser…", "Cancel"};
        QTest::newRow("signed in") << Config::remote << true << Status::connected() << false << Account::signedIn
                                   << "signedInStatus" << QStringList{"Ada Lovelace", mail};
        // A signed-in account whose host is unreachable still shows as signed in, with nothing
        // about reachability.
        QTest::newRow("signed in, unreachable: no word of it")
            << Config::remote << true << Status::unreachable(3) << false << Account::signedIn << "signedInStatus"
            << QStringList{"Ada Lovelace", mail};
        QTest::newRow("signed in, no configuration")
            << Config::none << true << Status::connecting() << false << Account::signedIn << "signedInStatus"
            << QStringList{"Ada Lovelace"};
        QTest::newRow("local platform") << Config::local << true << Status::connected() << false << Account::signedIn
                                        << "signedInStatus" << QStringList{"Ada Lovelace"};
        QTest::newRow("not a team account")
            << Config::remote << true << Status::notTeam(QStringLiteral("ask your admin")) << false << Account::notTeam
            << "notTeamStatus" << QStringList{mail};
        QTest::newRow("not a team account, nobody known")
            << Config::remote << false << Status::notTeam(QStringLiteral("ask your admin")) << false << Account::notTeam
            << "notTeamStatus" << QStringList{};
        QTest::newRow("unreachable") << Config::remote << false << Status::unreachable(5) << false
                                     << Account::unreachable << "unreachableStatus"
                                     << QStringList{"Can’t reach h.example — retrying"};
        QTest::newRow("connecting") << Config::remote << false << Status::connecting() << false << Account::connecting
                                    << "connectingStatus" << QStringList{"Connecting to h.example…"};
        // Connected without a fetched identity counts as still connecting.
        QTest::newRow("connected, identity not yet fetched")
            << Config::remote << false << Status::connected() << false << Account::connecting << "connectingStatus"
            << QStringList{"Connecting to h.example…"};
        // Without a configuration, the row names the built-in default host.
        QTest::newRow("connecting, default host")
            << Config::none << false << Status::connecting() << false << Account::connecting << "connectingStatus"
            << QStringList{QStringLiteral("Connecting to ") + AppInfo::defaultHost() + QStringLiteral("…")};
    }
    void accountRow()
    {
        QFETCH(Config, config);
        QFETCH(bool, identity);
        QFETCH(Status, status);
        QFETCH(bool, signingIn);
        QFETCH(Account, account);
        QFETCH(QString, row);
        QFETCH(QStringList, texts);
        Guide guide([&](AppState &state) {
            configure(state, config);
            if (identity)
                state.setIdentity(ada());
            state.setStatus(status);
            state.setIsSigningIn(signingIn);
        });
        guide.view->go(2);
        SignInStep *step = guide.signInStep();
        QCOMPARE(step->account(), account);
        // The static accountFor() gives the same answer as the live step.
        QCOMPARE(SignInStep::accountFor(guide.state()), account);
        const QStringList rows{"signedInStatus", "waitingStatus",    "unreachableStatus",
                               "notTeamStatus",  "connectingStatus", "notSignedInStatus"};
        for (const QString &name : rows)
            QCOMPARE(visibleChild<QWidget>(step, name) != nullptr, name == row);
        const QStringList shown = visibleTexts(visibleChild<QWidget>(step, row));
        for (const QString &text : texts)
            QVERIFY2(shown.contains(text), qPrintable(shown.join(u'|')));
        if (account == Account::signedIn) {
            const bool local = config == Config::local;
            auto *badge = visibleChild<QLabel>(step, QStringLiteral("badge"));
            // A local-platform configuration changes the badge text.
            QCOMPARE(badge->text(), local ? QStringLiteral("Local platform") : QStringLiteral("Signed in"));
        }
        if (account == Account::notTeam)
            QCOMPARE(visibleChild<QWidget>(step, QStringLiteral("notTeamEmail")) != nullptr, identity);
        // The chip shows the configured host, or the built-in default.
        auto *chip = step->findChild<ElidedLabel *>(QStringLiteral("hostChip"));
        QCOMPARE(chip->text(), SignInStep::shownHost(guide.state()));
        // With no configuration, the chip shows the default host; otherwise the configured host.
        QCOMPARE(chip->text(), config == Config::none ? AppInfo::defaultHost() : guide.state().config()->host());
    }

    // The last failure shows under the card, as plain text, even when empty, until it is cleared.
    void signInError()
    {
        Guide guide([](AppState &state) { state.setStatus(Status::signedOut()); });
        guide.view->go(2);
        SignInStep *step = guide.signInStep();
        QVERIFY(!visibleChild<WrapLabel>(step, QStringLiteral("signInError")));
        // The text is kept exactly as given, markup characters included.
        guide.state().setSignInError(QStringLiteral("<i>refused</i> & gone"));
        auto *error = visibleChild<WrapLabel>(step, QStringLiteral("signInError"));
        QVERIFY(error);
        QCOMPARE(error->text(), QStringLiteral("<i>refused</i> & gone"));
        QCOMPARE(error->role(), OV::Role::danger);
        guide.state().setSignInError(QString());
        // An empty string still shows the label. Only nullopt hides it.
        QVERIFY(visibleChild<WrapLabel>(step, QStringLiteral("signInError")));
        guide.state().setSignInError(std::nullopt);
        QVERIFY(!visibleChild<WrapLabel>(step, QStringLiteral("signInError")));
        QCOMPARE(step->findChild<WrapLabel *>(QStringLiteral("sessionNote"))->text(),
                 QStringLiteral("This is the same session the ov command-line tool uses — sign in once for both."));
    }

    // A token that cannot be sent is never used: the sign-in step says where it is.
    void unusableTokenIsNamed_data()
    {
        QTest::addColumn<QByteArray>("env");    // OV_TOKEN; null: unset
        QTest::addColumn<QString>("stored");    // the file's token for the host; null: none
        QTest::addColumn<QStringList>("notes"); // "file": the line naming the file
        const QString environment = QStringLiteral("environment");
        const QString file = QStringLiteral("file");
        QTest::newRow("no token") << QByteArray() << QString() << QStringList();
        // Carriage return, line feed, control characters, spaces and non-ASCII letters all make a
        // token unusable.
        QTest::newRow("OV_TOKEN with CR LF")
            << QByteArray("abc\r\nX-Injected: yes") << QString() << QStringList{environment};
        QTest::newRow("OV_TOKEN with a control character, good stored token")
            << QByteArray("abc\x01") << QStringLiteral("tok") << QStringList{environment};
        QTest::newRow("stored token with LF") << QByteArray() << QStringLiteral("abc\ndef") << QStringList{file};
        QTest::newRow("both unusable") << QByteArray("abc\r\n") << QStringLiteral("caf\u00E9")
                                       << QStringList{environment, file};
        // A good OV_TOKEN means the stored token is not named, even though it is unusable.
        QTest::newRow("good OV_TOKEN") << QByteArray("tok") << QStringLiteral("abc\ndef") << QStringList();
    }
    void unusableTokenIsNamed()
    {
        QFETCH(QByteArray, env);
        QFETCH(QString, stored);
        QFETCH(QStringList, notes);
        QStringList expected;
        // One expected line per note, in the rows' order: the environment line before the file
        // line.
        for (const QString &note : std::as_const(notes))
            expected << (note == QLatin1String("file")
                             ? QStringLiteral("The token saved for this host in ") + PlatformClient::configFilePath() +
                                   QStringLiteral(" isn’t used: it holds a line break, space or other character a "
                                                  "token can’t carry.")
                             : QStringLiteral("The token in OV_TOKEN isn’t used: it holds a line break, space or "
                                              "other character a token can’t carry."));
        // Sets OV_TOKEN and stores a token under the host's origin text in the file's "tokens"
        // object. A null value leaves that source untouched.
        const auto unusableTokens = [&env, &stored](const PlatformConfig &config) {
            if (!env.isNull())
                qputenv("OV_TOKEN", env);
            if (!stored.isNull())
                QVERIFY(PlatformClient::saveConfig(
                    {{QStringLiteral("tokens"), QJsonObject{{config.originText(), stored}}}}));
        };
        Guide guide([&](AppState &state) {
            // Runs before the view is built, so the step reads both sources when it comes up.
            unusableTokens(hostConfig());
            state.setConfig(hostConfig());
            state.setStatus(Status::signedOut());
        });
        guide.view->go(2);
        auto *notice = visibleChild<WrapLabel>(guide.signInStep(), QStringLiteral("tokenNotice"));
        QCOMPARE(notice != nullptr, !expected.isEmpty());
        if (notice)
            QCOMPARE(notice->text(), expected.join(u'\n'));
    }

    // Before a host is set the sign-in goes to the default one: its token is the one looked at.
    void unusableTokenIsNamedBeforeAHostIsSet()
    {
        defaultHostIsTheStandIn();
        Guide guide([this](AppState &state) {
            // A control character in OV_TOKEN, and a space in the token stored for the default
            // host's origin.
            qputenv("OV_TOKEN", "abc\x01");
            QVERIFY(PlatformClient::saveConfig(
                {{QStringLiteral("tokens"), QJsonObject{{hostConfig().originText(), "x y"}}}}));
            state.setStatus(Status::noHost());
        });
        guide.view->go(2);
        auto *notice = visibleChild<WrapLabel>(guide.signInStep(), QStringLiteral("tokenNotice"));
        QVERIFY(notice);
        QCOMPARE(notice->text(),
                 QStringLiteral("The token in OV_TOKEN isn’t used: it holds a line break, space or other character a "
                                "token can’t carry.\nThe token saved for this host in ") +
                     PlatformClient::configFilePath() +
                     QStringLiteral(" isn’t used: it holds a line break, space or other character a token can’t "
                                    "carry."));
    }

    void hostEditing_data()
    {
        QTest::addColumn<bool>("configured");
        QTest::addColumn<QString>("typed");
        // `saveEnabled` is the state of the Save button after typing. `stillEditing` is whether
        // the editor stays open after the action.
        QTest::addColumn<QString>("action"); // "save", "return" or "cancel"
        QTest::addColumn<bool>("saveEnabled");
        QTest::addColumn<bool>("stillEditing");
        QTest::addColumn<QString>("host"); // the configured host afterwards; empty: none
        QTest::addColumn<bool>("refused"); // the configuration file refuses writes
        // Surrounding spaces and tabs are trimmed before the host is saved.
        QTest::newRow("spaces around, saved") << true << "  new.example \t"
                                              << "save" << true << false << "new.example" << false;
        QTest::newRow("spaces around, Return") << true << " new.example "
                                               << "return" << true << false << "new.example" << false;
        QTest::newRow("first host") << false << "first.example"
                                    << "save" << true << false << "first.example" << false;
        // With only spaces, Save is disabled, and Return keeps the editor open without saving.
        QTest::newRow("only spaces") << true << "  \t "
                                     << "return" << false << true << "h.example" << false;
        // With only line breaks, Save is enabled, yet the editor stays open and nothing is saved.
        QTest::newRow("only line breaks") << true << "\n\n"
                                          << "save" << true << true << "h.example" << false;
        QTest::newRow("cancel") << true << "typed.example"
                                << "cancel" << true << false << "h.example" << false;
        QTest::newRow("cancel, none configured") << false << "typed.example"
                                                 << "cancel" << true << false << "" << false;
        // A host the file refuses is not taken up: the field stays open and the step says why.
        QTest::newRow("refused by the file, saved") << true << "new.example"
                                                    << "save" << true << true << "h.example" << true;
        QTest::newRow("refused by the file, first host, Return") << false << "first.example"
                                                                 << "return" << true << true << "" << true;
    }
    void hostEditing()
    {
        QFETCH(bool, configured);
        QFETCH(QString, typed);
        QFETCH(QString, action);
        QFETCH(bool, saveEnabled);
        QFETCH(bool, stillEditing);
        QFETCH(QString, host);
        QFETCH(bool, refused);
        Guide guide([&](AppState &state) {
            configure(state, configured ? Config::remote : Config::none);
            state.setStatus(configured ? Status::signedOut() : Status::noHost());
        });
        guide.show();
        guide.view->go(2);
        SignInStep *step = guide.signInStep();
        visibleChild<Button>(step, QStringLiteral("changeHostButton"))->click();
        QVERIFY(guide.view->editingHost());
        // The field starts with the configured host, or with the default when none is set.
        QCOMPARE(step->hostInput(), configured ? QStringLiteral("h.example") : AppInfo::defaultHost());
        QCOMPARE(step->hostField()->placeholderText(), AppInfo::defaultHost());
        QTRY_VERIFY(step->hostField()->hasFocus());
        step->hostField()->setText(typed);
        auto *save = visibleChild<Button>(step, QStringLiteral("saveHostButton"));
        QCOMPARE(save->isEnabled(), saveEnabled);
        // A snapshot of the file, to show that a refused write left it untouched.
        const QJsonObject before = AppStateFixture::readConfig();
        {
            // The refusal lasts only for the action itself. Cancel below runs with writes allowed.
            std::optional<RefusedConfigWrites> refusing;
            if (refused)
                refusing.emplace();
            if (action == u"save")
                save->click();
            else if (action == u"return")
                QTest::keyClick(step->hostField(), Qt::Key_Return);
            else
                visibleChild<Button>(step, QStringLiteral("cancelHostButton"))->click();
        }
        auto *hostError = visibleChild<WrapLabel>(step, QStringLiteral("hostError"));
        // The host error appears only when the write was refused.
        QCOMPARE(hostError != nullptr, refused);
        if (refused) {
            const QString start = QStringLiteral("Not connected — the host could not be saved (") +
                                  PlatformClient::configFilePath() + QStringLiteral(": ");
            QVERIFY2(hostError->text().startsWith(start), qPrintable(hostError->text()));
            QCOMPARE(AppStateFixture::readConfig(), before);
            // Cancel closes the field and the text with it.
            visibleChild<Button>(step, QStringLiteral("cancelHostButton"))->click();
            QVERIFY(!visibleChild<WrapLabel>(step, QStringLiteral("hostError")));
            QCOMPARE(guide.state().config() ? guide.state().config()->host() : QString(), host);
            return;
        }
        QCOMPARE(guide.view->editingHost(), stillEditing);
        QCOMPARE(step->editingHost(), stillEditing);
        QCOMPARE(guide.state().config() ? guide.state().config()->host() : QString(), host);
        // The field keeps what was typed, untrimmed, even after a save.
        QCOMPARE(step->hostInput(), typed); // left as typed
        QVERIFY(!guide.state().isSigningIn());
        if (!stillEditing) {
            const QString shown = host.isEmpty() ? AppInfo::defaultHost() : host;
            QCOMPARE(visibleChild<ElidedLabel>(step, QStringLiteral("hostChip"))->text(), shown);
            // The next Change starts from the shown host, not what was typed.
            step->change();
            // The next Change refills the field from the shown host and drops the old text.
            QCOMPARE(step->hostInput(), shown);
        }
    }

    // Change fills the field with the host as it must be typed to keep its origin: saved unedited it
    // changes nothing (no new session), and with only the port edited the scheme stays. Without a
    // host the built-in default is filled in and saved.
    void savingKeepsTheOrigin_data()
    {
        // Adds rows of configured host, expected field text, whether to edit the port, and
        // expected origin, then one row here with no host.
        addHostFieldRows();
        QTest::newRow("no host, port added") << ""
                                             << "" << true << "";
    }
    void savingKeepsTheOrigin()
    {
        QFETCH(QString, configured);
        QFETCH(QString, shown);
        QFETCH(bool, editPort);
        QFETCH(QString, origin);
        // With no host, the field shows the default host, and the expected origin is that host's,
        // given port 40000 when the port is edited.
        if (configured.isEmpty()) {
            shown = AppInfo::defaultHost();
            origin = PlatformConfig(editPort ? withPort(shown, QStringLiteral("40000")) : shown).originText();
        }
        Guide guide([&](AppState &state) {
            if (!configured.isEmpty())
                state.setConfig(PlatformConfig(configured));
            state.setStatus(configured.isEmpty() ? Status::noHost() : Status::signedOut());
        });
        guide.show();
        guide.view->go(2);
        SignInStep *step = guide.signInStep();
        visibleChild<Button>(step, QStringLiteral("changeHostButton"))->click();
        QCOMPARE(step->hostInput(), shown);
        QTRY_VERIFY(step->hostField()->hasFocus());
        // Only the port changes: the field keeps the rest of the shown text as is.
        if (editPort)
            step->hostField()->setText(withPort(shown, QStringLiteral("40000")));
        QTest::keyClick(step->hostField(), Qt::Key_Return);
        QVERIFY(!step->editingHost());
        QVERIFY(guide.state().config());
        QCOMPARE(guide.state().config()->originText(), origin);
        // Unedited, a configured host is not handed on: no new session, nothing written.
        QCOMPARE(AppStateFixture::readConfig().contains(QStringLiteral("host")), editPort || configured.isEmpty());
        QCOMPARE(visibleChild<ElidedLabel>(step, QStringLiteral("hostChip"))->text(), guide.state().config()->host());
    }

    // The guide keeps editingHost across steps; the step starts over with an empty field.
    void editingSurvivesLeavingTheStep()
    {
        Guide guide([](AppState &state) {
            configure(state, Config::remote);
            state.setStatus(Status::signedOut());
        });
        guide.show();
        guide.view->go(2);
        guide.signInStep()->change();
        // Leaving the step keeps the view's editingHost flag set.
        guide.view->go(-1);
        QVERIFY(guide.view->editingHost());
        guide.view->go(1);
        SignInStep *step = guide.signInStep();
        QVERIFY(step->editingHost());
        QVERIFY(visibleChild<QWidget>(step, QStringLiteral("hostEdit")));
        // The new step opens the editor, but its field starts empty.
        QCOMPARE(step->hostInput(), QString());
        QTRY_VERIFY(step->hostField()->hasFocus());
        // The open editor keeps the primary waiting, labelled "Sign in…".
        QCOMPARE(guide.view->primary().kind, PrimaryKind::waiting);
        QCOMPARE(guide.view->primaryButton()->text(), QStringLiteral("Sign in…"));
    }

    // ---- In the main window ----

    // Onboarding shows alone; finishing it stores the flag and brings the normal content. Shown again,
    // it starts over at the welcome step.
    void mainWindowShowsTheGuideUntilItIsFinished()
    {
        ViewsFixture::Env env;
        AppState &state = *env.state;
        state.setNeedsOnboarding(true);
        state.setConfig(ViewsFixture::remoteConfig());
        state.setIdentity(ada());
        state.setStatus(Status::connected());
        // No sheet factories are given, since this test opens no sheets.
        MainWindowView window(state, env.updater, MainWindowView::SheetFactories{});
        window.resize(1000, 760);
        window.show();
        QCOMPARE(window.page(), MainWindowView::Page::onboarding);
        auto *guide = qobject_cast<OnboardingView *>(window.currentPage());
        QVERIFY(guide);
        // No toolbar exists while the guide shows.
        QVERIFY(!window.toolbar());
        guide->go(2);
        QCOMPARE(guide->primaryButton()->text(), QStringLiteral("Open Orrinvale"));
        guide->primaryButton()->click();
        QVERIFY(!state.needsOnboarding());
        QVERIFY(QSettings(QStringLiteral("Orrinvale"), QStringLiteral("Orrinvale"))
                    .value(QStringLiteral("onboardingCompleted"))
                    .toBool());
        // Finishing switches the window to its empty page and shows the toolbar.
        QCOMPARE(window.page(), MainWindowView::Page::empty);
        QVERIFY(window.toolbar() && window.toolbar()->isVisible());
        QPointer<OnboardingView> gone(guide);
        // The old guide is destroyed after the page switch, not during the click.
        QTRY_VERIFY(!gone);

        state.setNeedsOnboarding(true);
        auto *fresh = qobject_cast<OnboardingView *>(window.currentPage());
        QVERIFY(fresh);
        QCOMPARE(fresh->step(), Step::welcome);
        // Setting the flag again builds a new guide at the welcome step, with the host editor
        // closed.
        QVERIFY(!fresh->editingHost());
    }
};

QTEST_MAIN(TestOnboarding)
#include "tst_onboarding.moc"
