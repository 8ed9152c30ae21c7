/*
 * Qt Test cases for the panels shown when the platform can't be reached or the user has no host,
 * must relink the command, must sign in, or has nothing deployed yet. Each test builds a fresh
 * Env, sets AppState (config, local checkout, local server phase, status, identity, errors),
 * builds one widget over that state, shows it with show() and then checks texts, visibility and
 * geometry. Many tests then change the state while the widget is shown and check that it follows
 * without being rebuilt. Data-driven tests pair an X_data slot, which fills named columns, with an
 * X slot that fetches them by the same names.
 */
#include "AddressToOpen.h"
#include "AppInfo.h"
#include "AvatarView.h"
#include "Button.h"
#include "CLIRelinkBanner.h"
#include "Desktop.h"
#include "ElidedLabel.h"
#include "EmptyStateView.h"
#include "LocalServerController.h"
#include "NoHostView.h"
#include "PlatformClient.h"
#include "RefusedConfigWrites.h"
#include "SignInView.h"
#include "Spinner.h"
#include "SubmitLineEdit.h"
#include "SymbolView.h"
#include "TextLabel.h"
#include "UnreachableBanner.h"
#include "views_fixture.h"

#include <QLineEdit>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using Phase = LocalServerController::Phase;
using PhaseKind = LocalServerController::Phase::Kind;
using namespace ViewsFixture;

// Registers the phase kind as a metatype, which QTest::addColumn<PhaseKind> and QFETCH need before
// it can be used as a column type.
Q_DECLARE_METATYPE(LocalServerController::Phase::Kind)

namespace {

// Shows a widget at a given width and its own preferred height, then waits until the window is
// exposed. A failing QVERIFY here only returns from this helper, so the calling test goes on,
// although it is already marked failed.
void show(QWidget &widget, int width = 900)
{
    // Only the width is chosen by the caller: 900 by default, 800 for the long failure message,
    // and 780 or 1400 for the host rows. The height follows sizeHint().
    widget.resize(width, widget.sizeHint().height());
    widget.show();
    // Waiting for exposure means that layout, geometry and the elided text reflect the real window
    // size before anything is compared.
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
}

} // namespace

// Each private slot is one test case. A slot whose name ends in _data supplies the rows for the
// slot of the same name without the suffix.
class TestBanners : public QObject
{
    Q_OBJECT

private slots:
    // The UnreachableBanner cases: texts per phase, live updates, the offer button, one-line
    // failures and host elision.
    void unreachableBanner_data();
    void unreachableBanner();
    void bannerFollowsPhaseAndCountdown();
    void offerStartsOrChooses_data();
    void offerStartsOrChooses();
    void failedMessageIsOneLine();
    void hostGivesWay_data();
    void hostGivesWay();

    // CLIRelinkBanner: the busy state, the error text and a retry.
    void relinkBusyErrorAndRetry();

    // NoHostView: the enable rule for Connect, what the host field submits, and the setup and save
    // errors.
    void connectRule_data();
    void connectRule();
    void hostFieldSubmitsAsTyped();
    void setupErrorShownPlain();
    void hostTheFileRefusesIsSaid();

    // SignInView: its variants, its buttons, plain-text rendering, and the fallback when no
    // browser opens.
    void signInVariants_data();
    void signInVariants();
    void signInActions();
    void signInTextsArePlain();
    void signInWithoutABrowserShowsTheAddress();

    void emptyState();
};

// One row per combination of phase, config kind and checkout. The expected texts may hold %1,
// which the test fills with the host. An empty offer means the offer button must be hidden.
void TestBanners::unreachableBanner_data()
{
    QTest::addColumn<PhaseKind>("phase");
    QTest::addColumn<int>("config"); // 0 none, 1 remote, 2 local
    QTest::addColumn<bool>("repo");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("offer"); // empty: hidden
    QTest::addColumn<bool>("spinner");

    // With no config the test fills %1 with "orrinvale", so that row expects "Can’t reach
    // orrinvale".
    const QString cantReach = QStringLiteral("Can’t reach %1");
    // The count matches the setRetryIn(7) call made in the test.
    const QString retrying = QStringLiteral("retrying in 7s · deploys are paused");
    // Building and starting show the spinner and no offer. In the starting row, "%1" in the second
    // text becomes the host.
    QTest::newRow("building") << PhaseKind::building << 2 << true << "Starting local platform"
                              << "building platform packages…"
                              << "" << true;
    QTest::newRow("starting") << PhaseKind::starting << 2 << true << "Starting local platform"
                              << "waiting for %1…"
                              << "" << true;
    // Failed rows show the phase message "it broke" as the second text. The offer appears only
    // with a local config: "Run locally…" without a checkout, "Start local platform" with one, and
    // none at all for a remote config.
    QTest::newRow("failed, local, no repo") << PhaseKind::failed << 2 << false << "Local platform failed"
                                            << "it broke"
                                            << "Run locally…" << false;
    QTest::newRow("failed, local, repo") << PhaseKind::failed << 2 << true << "Local platform failed"
                                         << "it broke"
                                         << "Start local platform" << false;
    QTest::newRow("failed, remote") << PhaseKind::failed << 1 << true << "Local platform failed"
                                    << "it broke"
                                    << "" << false;
    // Idle rows follow the same offer rule as the failed rows. The running row hides the offer
    // even though it has a local config and a checkout.
    QTest::newRow("idle, local, no repo")
        << PhaseKind::idle << 2 << false << cantReach << retrying << "Run locally…" << false;
    QTest::newRow("idle, local, repo") << PhaseKind::idle << 2 << true << cantReach << retrying
                                       << "Start local platform" << false;
    QTest::newRow("running, local") << PhaseKind::running << 2 << true << cantReach << retrying << "" << false;
    QTest::newRow("idle, remote") << PhaseKind::idle << 1 << false << cantReach << retrying << "" << false;
    QTest::newRow("idle, no config") << PhaseKind::idle << 0 << false << cantReach << retrying << "" << false;
}

void TestBanners::unreachableBanner()
{
    QFETCH(PhaseKind, phase);
    QFETCH(int, config);
    QFETCH(bool, repo);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, offer);
    QFETCH(bool, spinner);

    // Each row gets its own Env, so nothing carries over between rows.
    Env env;
    // A config value of 0 sets no config at all.
    if (config == 1)
        env.state->setConfig(remoteConfig());
    else if (config == 2)
        env.state->setConfig(localConfig());
    if (repo)
        env.state->setLocalRepo(QStringLiteral("/src/orrinvale"));
    // Only a failed phase carries a message. Every other kind is built with an empty second
    // member.
    env.state->localServer()->setPhase(phase == PhaseKind::failed ? Phase::failed(QStringLiteral("it broke"))
                                                                  : Phase{phase, {}});
    UnreachableBanner banner(*env.state);
    banner.setRetryIn(7);
    show(banner);

    // This host fallback must match the one the banner uses when no config is set.
    const QString host = config == 0 ? QStringLiteral("orrinvale") : env.state->config()->host();
    // Only expected texts that hold %1 get the host substituted. For example, "waiting for %1…"
    // becomes "waiting for " plus the local config's host plus "…".
    QCOMPARE(banner.firstText()->text(), first.contains(u"%1") ? first.arg(host) : first);
    QCOMPARE(banner.secondText()->text(), second.contains(u"%1") ? second.arg(host) : second);
    QCOMPARE(banner.offerButton()->isVisible(), !offer.isEmpty());
    // The offer text is compared only when the button is expected to be shown.
    if (!offer.isEmpty())
        QCOMPARE(banner.offerButton()->text(), offer);
    QCOMPARE(banner.spinner()->isVisible(), spinner);
}

// The banner is built once, and the test then changes the state under it.
void TestBanners::bannerFollowsPhaseAndCountdown()
{
    Env env;
    env.state->setConfig(localConfig());
    env.state->setLocalRepo(QStringLiteral("/src/orrinvale"));
    UnreachableBanner banner(*env.state);
    banner.setRetryIn(8);
    show(banner);
    // With a local config, a checkout and no phase set, the offer is expected to be visible.
    QVERIFY(banner.offerButton()->isVisible());
    // Zero still uses the same wording, giving "0s".
    banner.setRetryIn(0);
    QCOMPARE(banner.secondText()->text(), QStringLiteral("retrying in 0s · deploys are paused"));
    // Moving to starting hides the offer and replaces the title, with no rebuild.
    env.state->localServer()->setPhase(Phase::starting());
    QVERIFY(!banner.offerButton()->isVisible());
    QCOMPARE(banner.firstText()->text(), QStringLiteral("Starting local platform"));
    // The checkout is removed before the failure, so the offer takes the no-checkout wording.
    env.state->setLocalRepo(std::nullopt);
    env.state->localServer()->setPhase(Phase::failed(QStringLiteral("x")));
    QCOMPARE(banner.offerButton()->text(), QStringLiteral("Run locally…"));
}

void TestBanners::offerStartsOrChooses_data()
{
    QTest::addColumn<bool>("repo");
    QTest::newRow("with a checkout: starts it") << true;
    QTest::newRow("without one: asks for it") << false;
}

// Clicking the offer either starts the local server from the checkout or, with no checkout, asks
// for a folder.
void TestBanners::offerStartsOrChooses()
{
    QFETCH(bool, repo);
    Env env;
    env.state->setConfig(localConfig());
    // The temporary directory is an existing, empty folder that is removed when the test returns.
    // It is used only in the checkout row.
    QTemporaryDir checkout;
    if (repo)
        env.state->setLocalRepo(checkout.path());
    UnreachableBanner banner(*env.state);
    show(banner);
    QVERIFY(banner.offerButton()->isVisible());
    banner.offerButton()->click();
    if (repo) {
        // start() leaves idle at once, which hides the offer; the chooser is never asked.
        QVERIFY(env.state->localServer()->phase().kind != PhaseKind::idle);
        QVERIFY(!banner.offerButton()->isVisible());
        // No folder request is made when a checkout is known.
        QVERIFY(env.harness.folderRequests.isEmpty());
        // The empty checkout is expected to end in failed. Waiting for it lets the run finish
        // before the directory goes away.
        QTRY_COMPARE_WITH_TIMEOUT(env.state->localServer()->phase().kind, PhaseKind::failed, 60000);
    } else {
        // The folder request arrives asynchronously, hence the polling wait, and the phase stays
        // idle.
        QTRY_COMPARE_WITH_TIMEOUT(env.harness.folderRequests.size(), 1, 10000);
        QCOMPARE(env.state->localServer()->phase().kind, PhaseKind::idle);
    }
}

void TestBanners::failedMessageIsOneLine()
{
    Env env;
    env.state->setConfig(localConfig());
    // The message has three lines, markup, an ampersand and 300 trailing x's, so it cannot fit in
    // 800 pixels.
    const QString message = QStringLiteral("couldn’t build @orrinvale/shared — first line of a long story\n"
                                           "second line <b>bold?</b> & more\nthird line ") +
                            QString(300, QLatin1Char('x'));
    env.state->localServer()->setPhase(Phase::failed(message));
    UnreachableBanner banner(*env.state);
    show(banner, 800);
    // displayedText() is what is drawn after cutting. text() keeps the whole string.
    const QString shown = banner.secondText()->displayedText();
    QVERIFY(!shown.contains(u'\n'));
    // Only the first line is drawn, and it ends in an ellipsis.
    QVERIFY(shown.endsWith(u'…'));
    QVERIFY(shown.startsWith(QStringLiteral("couldn’t build")));
    // The tooltip is built from the full message, not from the cut text.
    QCOMPARE(banner.secondText()->toolTip(), OV::escapedToolTip(message));
    // A short message that fits still has the whole of it as its tooltip.
    env.state->localServer()->setPhase(Phase::failed(QStringLiteral("short")));
    // A message that fits is drawn unchanged.
    QCOMPARE(banner.secondText()->displayedText(), QStringLiteral("short"));
    QCOMPARE(banner.secondText()->toolTip(), OV::escapedToolTip(QStringLiteral("short")));
}

// Each row holds a host too long or short for the window. "whole" is the banner's own text, which
// must never be cut. "cut" is the prefix of the text that holds the host.
void TestBanners::hostGivesWay_data()
{
    QTest::addColumn<PhaseKind>("phase");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("repo");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("whole"); // the banner's own text, never cut
    QTest::addColumn<QString>("cut");   // the text holding the host, cut where the host is ("": whole)

    // 200 h's plus the suffix come to 213 characters. No row's width can show that in full, even
    // 1400 pixels.
    const QString longRemote = QString(200, u'h') + QStringLiteral(".team.example");
    // 7 + 200 + 15 = 222 characters, so the local host is cut as well, with or without the offer.
    const QString longLocal = QStringLiteral("http://") + QString(200, u'h') + QStringLiteral(".localhost:4321");
    const QString retrying = QStringLiteral("retrying in 7s · deploys are paused");
    const QString cantReach = QStringLiteral("Can’t reach ");
    QTest::newRow("unreachable, long host, narrowest window")
        << PhaseKind::idle << longRemote << false << 780 << retrying << cantReach;
    QTest::newRow("unreachable, long host, wider window")
        << PhaseKind::idle << longRemote << false << 1400 << retrying << cantReach;
    QTest::newRow("unreachable, long local host, with the offer")
        << PhaseKind::idle << longLocal << true << 780 << retrying << cantReach;
    QTest::newRow("unreachable, long local host, running")
        << PhaseKind::running << longLocal << true << 780 << retrying << cantReach;
    // A short host fits, so its text must be shown whole.
    QTest::newRow("unreachable, short host")
        << PhaseKind::idle << QStringLiteral("team.example.com") << false << 780 << retrying << QString();
    // While starting, the host sits in the second text after "waiting for ", and the banner's own
    // text is the first.
    QTest::newRow("starting, long local host")
        << PhaseKind::starting << longLocal << true << 780 << QStringLiteral("Starting local platform")
        << QStringLiteral("waiting for ");
}

void TestBanners::hostGivesWay()
{
    QFETCH(PhaseKind, phase);
    QFETCH(QString, host);
    QFETCH(bool, repo);
    QFETCH(int, width);
    QFETCH(QString, whole);
    QFETCH(QString, cut);

    Env env;
    // The config is built straight from the host string, so local and remote hosts differ only by
    // their text.
    env.state->setConfig(PlatformConfig(host));
    // In the idle row with a checkout, this makes the offer button take space to the right.
    if (repo)
        env.state->setLocalRepo(QStringLiteral("/src/orrinvale"));
    env.state->localServer()->setPhase(Phase{phase, {}});
    UnreachableBanner banner(*env.state);
    banner.setRetryIn(7);
    show(banner, width);

    // In every phase but starting the host leads, as in "Can’t reach <host>". Starting reverses
    // which label holds the host.
    const bool hostFirst = phase != PhaseKind::starting;
    ElidedLabel *own = hostFirst ? banner.secondText() : banner.firstText();
    ElidedLabel *withHost = hostFirst ? banner.firstText() : banner.secondText();
    QCOMPARE(own->displayedText(), whole);
    const QString shown = withHost->displayedText();
    if (cut.isEmpty()) {
        QCOMPARE(shown, withHost->text());
    } else {
        // The text must be longer than the prefix plus one character. With "Can’t reach " (12
        // characters) that means at least 14: the prefix, at least one host character and the
        // ellipsis.
        QVERIFY2(shown.startsWith(cut) && shown.size() > cut.size() + 1, qPrintable(shown));
        // The text must be really cut: it ends in an ellipsis and differs from the full text.
        QVERIFY2(shown.endsWith(u'…') && shown != withHost->text(), qPrintable(shown));
    }
    // The two texts side by side, then the flexible space, then the offer.
    const QRect first = banner.firstText()->geometry();
    const QRect second = banner.secondText()->geometry();
    QVERIFY(first.right() < second.left());
    // The gap between the two texts is at most 10 pixels. On failure the message shows the actual
    // gap.
    QVERIFY2(second.left() - first.right() <= 10, qPrintable(QString::number(second.left() - first.right())));
    // At least 20 pixels are left between the second text and the banner's right edge.
    QVERIFY(second.right() < banner.width() - 20);
    if (banner.offerButton()->isVisible())
        QVERIFY(second.right() < banner.offerButton()->geometry().left());
}

void TestBanners::relinkBusyErrorAndRetry()
{
    Env env;
    CLIRelinkBanner banner(*env.state);
    show(banner);
    // The title is built from the installer's command name, so it follows whatever name that
    // returns.
    const QString title =
        QStringLiteral("The %1 command points at an old copy of Orrinvale").arg(CLIInstaller::commandName());
    QCOMPARE(banner.titleText()->text(), title);
    QVERIFY(banner.relinkButton()->isVisible());
    QVERIFY(!banner.errorText()->isVisible());

    // A failed run leaves its text; the next click removes it as the new run starts.
    env.state->cli()->setError(QStringLiteral("Password prompt cancelled."));
    QVERIFY(banner.errorText()->isVisible());
    QCOMPARE(banner.errorText()->text(), QStringLiteral("Password prompt cancelled."));
    // The runner's result is set before the click. Its markup is later compared verbatim as the
    // error text.
    env.runner->result = QStringLiteral("pkexec failed <b>&</b>");
    banner.relinkButton()->click();
    // runs counts the runs that were started. The click starts one asynchronously, hence the
    // polling wait.
    QTRY_COMPARE_WITH_TIMEOUT(env.runner->runs, 1, 10000);
    // The run is expected to stay busy until release() below. During that time the button is
    // hidden, the spinner shows and the old error is gone.
    QVERIFY(env.state->cli()->busy());
    QVERIFY(!banner.relinkButton()->isVisible());
    QVERIFY(banner.spinner()->isVisible());
    QVERIFY(!banner.errorText()->isVisible());

    env.runner->release();
    // Once the run ends, the button comes back, the spinner goes, and the runner's result is shown
    // as the new error.
    QTRY_VERIFY_WITH_TIMEOUT(!env.state->cli()->busy(), 30000);
    QVERIFY(banner.relinkButton()->isVisible());
    QVERIFY(!banner.spinner()->isVisible());
    QVERIFY(banner.errorText()->isVisible());
    QCOMPARE(banner.errorText()->text(), QStringLiteral("pkexec failed <b>&</b>"));
}

// Input made only of whitespace, including a no-break space, keeps Connect disabled. A host padded
// with whitespace enables it.
void TestBanners::connectRule_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("empty") << "" << false;
    QTest::newRow("space") << " " << false;
    QTest::newRow("tab") << "\t" << false;
    QTest::newRow("spaces and tabs") << " \t  \t" << false;
    QTest::newRow("no-break space") << QStringLiteral("\u00A0") << false;
    QTest::newRow("host") << "team.example.com" << true;
    QTest::newRow("padded host") << "  team.example.com\t" << true;
}

// The same input is checked twice: against the static rule, and on the live button after typing it
// key by key.
void TestBanners::connectRule()
{
    QFETCH(QString, input);
    QFETCH(bool, enabled);
    QCOMPARE(NoHostView::canConnect(input), enabled);
    Env env;
    env.state->setStatus(AppState::Status::noHost());
    NoHostView view(*env.state);
    show(view);
    // The field starts empty, with the default host only as placeholder text.
    QVERIFY(view.hostField()->text().isEmpty());
    QVERIFY(!view.connectButton()->isEnabled());
    QCOMPARE(view.hostField()->placeholderText(), AppInfo::defaultHost());
    view.hostField()->setFocus();
    QTest::keyClicks(view.hostField(), input);
    QCOMPARE(view.connectButton()->isEnabled(), enabled);
}

void TestBanners::hostFieldSubmitsAsTyped()
{
    Env env;
    env.state->setStatus(AppState::Status::noHost());
    NoHostView view(*env.state);
    show(view);
    // The spy counts configChanged from this point on, so the blank submit must add nothing.
    QSignalSpy configChanges(env.state.get(), &AppState::configChanged);
    view.hostField()->setFocus();
    // A blank host reaches setHost(), which ignores it: nothing changes.
    QTest::keyClicks(view.hostField(), QStringLiteral(" "));
    QTest::keyClick(view.hostField(), Qt::Key_Return);
    QCOMPARE(configChanges.count(), 0);
    QCOMPARE(env.state->status(), AppState::Status::noHost());
    // The field is cleared so the blank is not prefixed to the host typed next.
    view.hostField()->clear();
    QTest::keyClicks(view.hostField(), QStringLiteral("  team.example.com "));
    QTest::keyClick(view.hostField(), Qt::Key_Return);
    QVERIFY(env.state->config().has_value());
    // The saved host is trimmed, so "  team.example.com " becomes "team.example.com".
    QCOMPARE(env.state->config()->host(), QStringLiteral("team.example.com"));
    // The host is saved and the status moves on (the refresh decides where to).
    QVERIFY(env.state->status() != AppState::Status::noHost());
}

// A host the configuration file refuses is not taken up: the panel stays, says why with the file and
// the reason, and a later host the file keeps connects and takes the text away.
void TestBanners::hostTheFileRefusesIsSaid()
{
    Env env;
    // With nothing saved, reloading is expected to leave the status at noHost.
    env.state->reloadConfig();
    QCOMPARE(env.state->status(), AppState::Status::noHost());
    NoHostView view(*env.state);
    show(view);
    QVERIFY(!view.hostError()->isVisible());
    // setText fills the field directly. Only Return is sent as a key.
    view.hostField()->setText(QStringLiteral("http://127.0.0.3:9"));
    {
        // The guard lives only inside this block, so the Return press happens while it is in scope
        // and the later Connect click after it is gone.
        const RefusedConfigWrites refused;
        QTest::keyClick(view.hostField(), Qt::Key_Return);
    }
    QVERIFY(!env.state->config().has_value());
    QCOMPARE(env.state->status(), AppState::Status::noHost());
    QVERIFY(view.hostError()->isVisible());
    // Only the fixed start (with the config file path) and the closing ")." are checked. The
    // reason in between is not.
    const QString start = QStringLiteral("Not connected — the host could not be saved (") +
                          PlatformClient::configFilePath() + QStringLiteral(": ");
    QVERIFY2(view.hostError()->text().startsWith(start) && view.hostError()->text().endsWith(QStringLiteral(").")),
             qPrintable(view.hostError()->text()));
    // No host can be resolved afterwards, so nothing was stored.
    QVERIFY(!PlatformClient::resolveHost().has_value());

    // The same host, submitted through Connect once the guard is gone, is saved, resolves, and
    // clears the error.
    view.connectButton()->click();
    QCOMPARE(env.state->config(), std::optional<PlatformConfig>(PlatformConfig(QStringLiteral("http://127.0.0.3:9"))));
    QCOMPARE(PlatformClient::resolveHost(), std::optional<QString>(QStringLiteral("http://127.0.0.3:9")));
    QVERIFY(!view.hostError()->isVisible());
}

void TestBanners::setupErrorShownPlain()
{
    Env env;
    NoHostView view(*env.state);
    show(view);
    QVERIFY(!view.setupError()->isVisible());
    // The path holds markup and an ampersand, which must come through as literal text.
    const QString error = AppState::localSetupErrorText(QStringLiteral("/tmp/<b>not</b> & it"));
    env.state->setLocalSetupError(error);
    QVERIFY(view.setupError()->isVisible());
    QCOMPARE(view.setupError()->text(), error);
    // Plain text format keeps that markup from being rendered.
    QCOMPARE(view.setupError()->textFormat(), Qt::PlainText);
    // The label is at most 320 pixels wide and taller than one line, so the text wraps rather than
    // being cut.
    QVERIFY(view.setupError()->width() <= 320);
    QVERIFY(view.setupError()->height() > view.setupError()->fontMetrics().height()); // wraps, fully shown
    // "Run locally" still asks for a folder while the error is shown.
    view.runLocallyButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(env.harness.folderRequests.size(), 1, 10000);
    // Clearing the error with nullopt hides the label again.
    env.state->setLocalSetupError(std::nullopt);
    QVERIFY(!view.setupError()->isVisible());
}

// Not-team rows use the exclamation symbol and "Sign out". Signed-out rows use the checkmark and
// "Sign in…". An empty button means the waiting row replaces both buttons.
void TestBanners::signInVariants_data()
{
    QTest::addColumn<bool>("notTeam");
    QTest::addColumn<bool>("signingIn");
    QTest::addColumn<bool>("identity");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<QString>("button"); // the visible action button, "" for the waiting row

    const QString signedOutTitle = QStringLiteral("Sign in to team.example.com");
    const QString notTeamTitle = QStringLiteral("This account can’t manage sites");
    const QString checkmark = QStringLiteral("person.crop.circle.badge.checkmark");
    const QString exclamation = QStringLiteral("person.crop.circle.badge.exclamationmark");
    QTest::newRow("signed out") << false << false << false << signedOutTitle << checkmark << "Sign in…";
    QTest::newRow("signed out, identity known") << false << false << true << signedOutTitle << checkmark << "Sign in…";
    QTest::newRow("signed out, signing in") << false << true << false << signedOutTitle << checkmark << "";
    QTest::newRow("not team") << true << false << true << notTeamTitle << exclamation << "Sign out";
    QTest::newRow("not team, signing in") << true << true << true << notTeamTitle << exclamation << "";
}

void TestBanners::signInVariants()
{
    QFETCH(bool, notTeam);
    QFETCH(bool, signingIn);
    QFETCH(bool, identity);
    QFETCH(QString, title);
    QFETCH(QString, symbol);
    QFETCH(QString, button);

    Env env;
    env.state->setConfig(remoteConfig());
    // The identity's id, name and email are set, and its last two members are left empty.
    if (identity)
        env.state->setIdentity(Identity{
            QStringLiteral("u1"), QStringLiteral("Ada Lovelace"), QStringLiteral("ada@team.example.com"), {}, {}});
    env.state->setIsSigningIn(signingIn);
    const QString message = QStringLiteral("Personal accounts can’t manage sites.");
    // Passing a not-team message selects that variant. nullopt gives the signed-out variant.
    SignInView view(*env.state, notTeam ? std::optional(message) : std::nullopt);
    show(view);

    QCOMPARE(view.titleText()->text(), title);
    QCOMPARE(view.symbol()->symbolName(), symbol);
    // The signed-out explanation has a fixed line break after "your".
    QCOMPARE(view.explanation()->text(),
             notTeam ? message
                     : QStringLiteral("Orrinvale uses your team account. We’ll open your\nbrowser to finish, then "
                                      "bring you right back."));
    QCOMPARE(view.identityChip()->isVisible(), identity);
    if (identity)
        QCOMPARE(view.email()->text(), QStringLiteral("ada@team.example.com"));
    QCOMPARE(view.waitingRow()->isVisible(), signingIn);
    QCOMPARE(view.signInButton()->isVisible(), button == u"Sign in…");
    QCOMPARE(view.signOutButton()->isVisible(), button == u"Sign out");
    // Both buttons keep their labels even while hidden.
    QCOMPARE(view.signInButton()->text(), QStringLiteral("Sign in…"));
    QCOMPARE(view.signOutButton()->text(), QStringLiteral("Sign out"));
}

void TestBanners::signInActions()
{
    Env env;
    env.state->setConfig(remoteConfig());
    // The status is set to not-team before the view is built with the matching message.
    env.state->setStatus(AppState::Status::notTeam(QStringLiteral("no")));
    env.state->setIdentity(Identity{QStringLiteral("u1"), QStringLiteral("Ada"), QStringLiteral("a@x"), {}, {}});
    SignInView view(*env.state, QStringLiteral("no"));
    show(view);
    // A sign-in under way replaces "Sign out" with the waiting row; its Cancel ends it.
    env.state->setIsSigningIn(true);
    QVERIFY(!view.signOutButton()->isVisible());
    QVERIFY(view.waitingRow()->isVisible());
    // Cancel clears the signing-in flag and brings "Sign out" back.
    view.cancelButton()->click();
    QVERIFY(!env.state->isSigningIn());
    QVERIFY(view.signOutButton()->isVisible());
    // Signing out sets the status to signedOut, drops the identity and hides its chip.
    view.signOutButton()->click();
    QCOMPARE(env.state->status(), AppState::Status::signedOut());
    QVERIFY(!env.state->identity());
    QVERIFY(!view.identityChip()->isVisible());
    // The signed-out variant now: the error of a failed sign-in shows under the action.
    view.setNotTeamMessage(std::nullopt);
    QVERIFY(view.signInButton()->isVisible());
    QVERIFY(!view.errorText()->isVisible());
    // The error label appears only once a sign-in error is set.
    env.state->setSignInError(QStringLiteral("The sign-in timed out."));
    QVERIFY(view.errorText()->isVisible());
    QCOMPARE(view.errorText()->text(), QStringLiteral("The sign-in timed out."));
}

void TestBanners::signInTextsArePlain()
{
    Env env;
    // The string holds markup, an ampersand and a link.
    const QString hostile = QStringLiteral("<b>x</b> & <a href=\"https://evil.example\">y</a>");
    env.state->setSignInError(hostile);
    SignInView view(*env.state, hostile);
    show(view);
    // Both labels keep the text verbatim in plain text format, so no bold or link is rendered.
    QCOMPARE(view.explanation()->text(), hostile);
    QCOMPARE(view.explanation()->textFormat(), Qt::PlainText);
    QCOMPARE(view.errorText()->text(), hostile);
    QCOMPARE(view.errorText()->textFormat(), Qt::PlainText);
    // Without a configuration the host texts name "orrinvale".
    view.setNotTeamMessage(std::nullopt);
    QCOMPARE(view.titleText()->text(), QStringLiteral("Sign in to orrinvale"));
}

// No browser could be started for the sign-in: the panel shows the address to open by hand at once,
// beside the waiting row, and it goes with the sign-in.
void TestBanners::signInWithoutABrowserShowsTheAddress()
{
    // Every URL open now reports failure. The scope guard restores the default opener on any exit,
    // including a failed check.
    Desktop::setUrlOpenerForTesting([](const QUrl &) { return false; });
    const auto restore = qScopeGuard([] { Desktop::setUrlOpenerForTesting({}); });
    Env env;
    env.state->setConfig(remoteConfig());
    env.state->setStatus(AppState::Status::signedOut());
    SignInView view(*env.state, std::nullopt);
    show(view);
    // The address widget is a child of the view, found by type. It must exist before the sign-in
    // starts.
    auto *address = view.findChild<AddressToOpen *>();
    QVERIFY(!address->isVisible());
    view.signInButton()->click();
    QVERIFY(view.waitingRow()->isVisible());
    QVERIFY(address->isVisible());
    // Only the prefix is checked: the remote config host's login path and the cli_port query key.
    // The port value is not.
    QVERIFY2(address->field()->text().startsWith(QStringLiteral("https://team.example.com/auth/login?cli_port=")),
             qPrintable(address->field()->text()));
    QVERIFY(address->field()->isReadOnly());
    // Cancelling the sign-in hides the address together with the waiting row.
    view.cancelButton()->click();
    QVERIFY(!address->isVisible());
}

void TestBanners::emptyState()
{
    Env env;
    EmptyStateView view(*env.state);
    show(view);
    // Without a config the line names "orrinvale". Setting a remote config updates it at once.
    QCOMPARE(view.hostLine()->text(), QStringLiteral("It is live on orrinvale about 30 seconds later."));
    env.state->setConfig(remoteConfig());
    QCOMPARE(view.hostLine()->text(), QStringLiteral("It is live on team.example.com about 30 seconds later."));
    QCOMPARE(view.shortcutHint()->text(), QStringLiteral("or Ctrl+D"));
    QCOMPARE(view.chooseButton()->text(), QStringLiteral("Choose a folder…"));
    // Choose asks for a folder asynchronously, hence the polling wait.
    view.chooseButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(env.harness.folderRequests.size(), 1, 10000);
}

// QTEST_MAIN creates the application and runs every private slot. The moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestBanners)
#include "tst_banners.moc"
