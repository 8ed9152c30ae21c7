// Pictures of the main window in every connection status, with its banners, panels and drop overlay,
// with ordinary, long and hostile texts.

#include "AppInfo.h"
#include "AppState.h"
#include "CLIInstaller.h"
#include "CouldNotOpenAlert.h"
#include "Gallery.h"
#include "LocalServerController.h"
#include "MainTexts.h"
#include "MainWindowView.h"
#include "NoHostView.h"
#include "PanelParts.h"
#include "SubmitLineEdit.h"
#include "TextLabel.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QUrl>

namespace {

using Status = AppState::Status;
using Phase = LocalServerController::Phase;

// The usual picture size for the main window. Most main-window entries in the registration list
// pass it, while the three alert entries pass an empty size.
const QSize windowSize(1000, 760);
// The smallest size the view allows, built from its own minimum width and height. The setup-error,
// sign-in-error and hostile entries use it so that long texts are seen at the width where they
// wrap most.
const QSize smallestWindow(MainWindowView::minimumWidth, MainWindowView::minimumHeight);

// Tags, an entity and a long dotted name in one host. The hostile pictures give it to
// PlatformConfig, so every place the host is printed shows whether markup is rendered or kept as
// written.
const QString hostileHost = QStringLiteral("<b>x</b>&amp;-a-very-long-platform-host-name.internal.example.com");
// Tags, an ampersand and a link in one sentence. The hostile pictures reuse it for the not-team
// status, the sign-in error, the CLI error and the local failure.
const QString hostileText = QStringLiteral("<b>x</b> & <a href=\"https://evil.example\">click</a> — stays plain text");

// One identity shared by the connected pictures. hostile() copies it and overwrites the name and
// the email.
Identity ada()
{
    Identity identity;
    identity.id = QStringLiteral("u-ada");
    identity.name = QStringLiteral("Ada Lovelace");
    identity.email = QStringLiteral("ada@team.example.com");
    return identity;
}

QList<SiteInfo> demoSites()
{
    QList<SiteInfo> sites;
    for (const char *name : {"hello-world", "team-docs", "launch-page", "design-system", "q3-report"}) {
        SiteInfo site;
        site.name = QString::fromLatin1(name);
        site.url = QStringLiteral("https://%1.team.example.com").arg(site.name);
        site.deployedAt = galleryAgo(14 * 86400);
        sites.append(site);
    }
    return sites;
}

// The window's content as the main window shows it, for a state already filled in.
QWidget *window(GalleryContext &c)
{
    // A new view over the context's state and updater. Each picture fills the state first and
    // calls this last; noHostNotSaved is the one exception, editing the panel's widgets after
    // construction.
    return new MainWindowView(c.state, c.updater);
}

// Puts the state in a connected session: onboarding off, a config (the team host unless one is
// given), an identity, and the connected status set last. Most pictures start here and then
// override the status, identity or other fields.
void connected(AppState &state, const PlatformConfig &config = PlatformConfig(QStringLiteral("team.example.com")))
{
    state.setNeedsOnboarding(false);
    state.setConfig(config);
    state.setIdentity(ada());
    state.setStatus(Status::connected());
}

// Only the onboarding flag is set: no config, identity or status. The window therefore opens on
// the guide, as the onboarding pictures also rely on.
QWidget *onboarding(GalleryContext &c)
{
    c.state.setNeedsOnboarding(true);
    return window(c);
}

// Onboarding off and the noHost status, with nothing else filled in.
QWidget *noHost(GalleryContext &c)
{
    c.state.setNeedsOnboarding(false);
    c.state.setStatus(Status::noHost());
    return window(c);
}

QWidget *noHostSetupError(GalleryContext &c)
{
    c.state.setNeedsOnboarding(false);
    c.state.setStatus(Status::noHost());
    // localSetupErrorText is given a deep, long path, and the entry uses smallestWindow, so the
    // picture shows how that path wraps at the narrowest width.
    c.state.setLocalSetupError(
        AppState::localSetupErrorText(QStringLiteral("/home/ada/src/some/deeply/nested/checkout-that-is-not-it")));
    return window(c);
}

// A host the configuration file refused: the panel stays and says why.
QWidget *noHostNotSaved(GalleryContext &c)
{
    c.state.setNeedsOnboarding(false);
    c.state.setStatus(Status::noHost());
    // The view must exist before its panel's widgets can be edited, so the state setters run first
    // and the field edits come after.
    QWidget *w = window(c);
    // If the built view holds no NoHostView, the edits are skipped and the picture is just the
    // plain no-host panel.
    if (auto *panel = w->findChild<NoHostView *>()) {
        panel->hostField()->setText(QStringLiteral("http://127.0.0.3:8787"));
        // The reason text is passed through MainTexts::hostNotSaved and set with
        // PanelParts::setWrappedText. The label is then shown explicitly so the error row appears.
        PanelParts::setWrappedText(panel->hostError(), MainTexts::hostNotSaved(QStringLiteral(
                                                           "/home/ada/.config/ov/config.json: Read-only file system")));
        panel->hostError()->show();
    }
    return w;
}

// A sign-in no browser could be started for: the address to open by hand.
QWidget *signingInWithoutBrowser(GalleryContext &c)
{
    connected(c.state);
    // connected() is undone in part: the identity is cleared and the status becomes signedOut. The
    // sign-in flag and an address are then added, giving a sign-in in progress with an address to
    // open by hand.
    c.state.setIdentity(std::nullopt);
    c.state.setStatus(Status::signedOut());
    c.state.setIsSigningIn(true);
    c.state.setSignInAddress(
        QUrl(QStringLiteral("https://h.example/auth/login?cli_port=40123&cli_state=3F2A9C1B7D4E4F0A8B6C5D2E1F0A9B8C")));
    return window(c);
}

QWidget *signedOut(GalleryContext &c)
{
    connected(c.state);
    c.state.setIdentity(std::nullopt);
    c.state.setStatus(Status::signedOut());
    return window(c);
}

QWidget *signingIn(GalleryContext &c)
{
    connected(c.state);
    // Unlike signedOut and signInFailed, the identity from connected() is kept here; only the
    // status and the signing-in flag change.
    c.state.setStatus(Status::signedOut());
    c.state.setIsSigningIn(true);
    return window(c);
}

QWidget *signInFailed(GalleryContext &c)
{
    connected(c.state);
    c.state.setIdentity(std::nullopt);
    c.state.setStatus(Status::signedOut());
    c.state.setSignInError(
        QStringLiteral("The browser sign-in did not finish: the page was closed before it answered."));
    return window(c);
}

QWidget *notTeam(GalleryContext &c)
{
    connected(c.state);
    // The message holds a newline, so the not-team text spans two lines.
    c.state.setStatus(Status::notTeam(QStringLiteral(
        "ada@gmail.com is a personal account.\nAsk your team’s admin for an invite, then sign in again.")));
    return window(c);
}

QWidget *connecting(GalleryContext &c)
{
    connected(c.state);
    c.state.setIdentity(std::nullopt);
    c.state.setStatus(Status::connecting());
    return window(c);
}

QWidget *unreachable(GalleryContext &c)
{
    connected(c.state);
    // Sites are added before the unreachable status, so the banner is pictured over a filled list.
    c.state.setSites(demoSites());
    c.state.setStatus(Status::unreachable(5));
    return window(c);
}

QWidget *unreachableLocal(GalleryContext &c)
{
    // A localhost address as the host and no sites, for the unreachable state on a local platform.
    connected(c.state, PlatformConfig(QStringLiteral("http://localhost:4321")));
    c.state.setStatus(Status::unreachable(3));
    return window(c);
}

QWidget *empty(GalleryContext &c)
{
    connected(c.state);
    return window(c);
}

QWidget *sites(GalleryContext &c)
{
    connected(c.state);
    c.state.setSites(demoSites());
    return window(c);
}

QWidget *filtered(GalleryContext &c)
{
    connected(c.state);
    c.state.setSites(demoSites());
    // The two letters "te" occur in the names team-docs and design-system but not in hello-world,
    // launch-page or q3-report. They also occur in every URL's team host.
    c.state.setFilter(QStringLiteral("te"));
    return window(c);
}

QWidget *localBuilding(GalleryContext &c)
{
    // localBuilding keeps a connecting status while the local server is in its building phase.
    // localStarting below keeps connected and adds sites.
    connected(c.state, PlatformConfig(QStringLiteral("http://localhost:4321")));
    c.state.setLocalRepo(QStringLiteral("/home/ada/src/orrinvale"));
    c.state.setStatus(Status::connecting());
    c.state.localServer()->setPhase(Phase::building());
    return window(c);
}

QWidget *localStarting(GalleryContext &c)
{
    connected(c.state, PlatformConfig(QStringLiteral("http://localhost:4321")));
    c.state.setLocalRepo(QStringLiteral("/home/ada/src/orrinvale"));
    c.state.setSites(demoSites());
    c.state.localServer()->setPhase(Phase::starting());
    return window(c);
}

QWidget *localFailed(GalleryContext &c)
{
    connected(c.state, PlatformConfig(QStringLiteral("http://localhost:4321")));
    c.state.setLocalRepo(QStringLiteral("/home/ada/src/orrinvale"));
    c.state.setStatus(Status::unreachable(6));
    // A long build log with a newline-separated exit status and compiler line, so the failed phase
    // shows how multi-line tool output is laid out.
    c.state.localServer()->setPhase(Phase::failed(
        QStringLiteral("couldn’t build @orrinvale/shared — ERR_PNPM_RECURSIVE_RUN_FIRST_FAIL  @orrinvale/shared@0.1.0 "
                       "build: `tsc -p tsconfig.json`\nExit status 2\nsrc/index.ts(4,1): error TS1005")));
    return window(c);
}

QWidget *relink(GalleryContext &c)
{
    connected(c.state);
    c.state.setSites(demoSites());
    // The CLI is linked to another install's path, with an error from a cancelled prompt, over a
    // filled site list.
    c.state.cli()->setStatus(
        CLIInstaller::Status::linkedElsewhere(QStringLiteral("/opt/Orrinvale-old/libexec/orrinvale/ov")));
    c.state.cli()->setError(QStringLiteral("Password prompt cancelled."));
    return window(c);
}

QWidget *relinkBusyWithBanner(GalleryContext &c)
{
    connected(c.state);
    // An unreachable banner and the relink control at once, with the control busy.
    c.state.setStatus(Status::unreachable(8));
    c.state.cli()->setStatus(
        CLIInstaller::Status::linkedElsewhere(QStringLiteral("/opt/Orrinvale-old/libexec/orrinvale/ov")));
    c.state.cli()->setBusy(true);
    return window(c);
}

QWidget *dropOverlay(GalleryContext &c)
{
    connected(c.state);
    c.state.setSites(demoSites());
    // The view is built and resized directly, not through window(), so it has the registered size
    // before the event arrives. The drag point (400, 300) lies inside 1000 by 760.
    auto *view = new MainWindowView(c.state, c.updater);
    view->resize(windowSize);
    // A folder dragged over the window: the overlay covers it.
    auto *mime = new QMimeData;
    // One local-file URL, the temp folder, so the drag carries a folder.
    mime->setUrls({QUrl::fromLocalFile(QDir::tempPath())});
    QDragEnterEvent enter(QPoint(400, 300), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers the enter event synchronously, so the view has reacted by the time it is
    // returned. No leave or drop event follows, so the overlay stays up in the picture.
    QApplication::sendEvent(view, &enter);
    delete mime;
    return view;
}

QWidget *hostile(GalleryContext &c)
{
    // Every text the window shows is made hostile at once: the host, a name with tags, an overlong
    // email, the status, the sign-in error, the filter and the CLI error.
    connected(c.state, PlatformConfig(hostileHost));
    Identity identity = ada();
    identity.name = QStringLiteral("<i>Ada</i> & Co");
    identity.email = QStringLiteral("ada.lovelace+a-very-long-alias-for-testing@subdomain.team.example.com");
    c.state.setIdentity(identity);
    // The hostile line, a newline and an unbroken word of 12 w's repeated 8 times, which is 96
    // letters.
    c.state.setStatus(Status::notTeam(hostileText + QStringLiteral("\n") + QString(12, QLatin1Char('w')).repeated(8)));
    c.state.setSignInError(hostileText);
    c.state.setFilter(QStringLiteral("<b>x</b>&"));
    c.state.cli()->setStatus(CLIInstaller::Status::linkedElsewhere(QStringLiteral("/opt/x")));
    // The hostile line, a space and 80 z's, giving a single word too long to wrap.
    c.state.cli()->setError(hostileText + QStringLiteral(" ") + QString(80, QLatin1Char('z')));
    return window(c);
}

QWidget *hostileEmpty(GalleryContext &c)
{
    connected(c.state, PlatformConfig(hostileHost));
    // Only the hostile host, with no sites, at the smallest size.
    return window(c);
}

QWidget *hostileBanner(GalleryContext &c)
{
    connected(c.state, PlatformConfig(QStringLiteral("http://") + QString(60, QLatin1Char('l')) +
                                      QStringLiteral(".localhost:4321")));
    c.state.setStatus(Status::unreachable(4));
    // The local failure text is the hostile line, a newline and 200 e's, so the banner shows both
    // markup and a very long unbroken word.
    c.state.localServer()->setPhase(Phase::failed(hostileText + QStringLiteral("\n") + QString(200, QLatin1Char('e'))));
    return window(c);
}

QWidget *devTitle(GalleryContext &c)
{
    // Only the title reads the information dictionary, while the view is built.
    QJsonObject info = AppInfo::object();
    // A copy of the real app information with only OVConfigDir replaced, installed as an override.
    info.insert(QStringLiteral("OVConfigDir"), QString());
    AppInfo::setOverrideForTesting(info);
    connected(c.state);
    QWidget *view = window(c);
    // Cleared right after construction, so no later picture is built while the override is in
    // place.
    AppInfo::clearOverrideForTesting();
    return view;
}

// An address no browser could be started for, and a folder no file manager could show.
QWidget *couldNotOpen(GalleryContext &, bool folder, bool bidi = false)
{
    // A right-to-left override in a site's address: shown marked, never reordering what follows.
    if (bidi)
        return new CouldNotOpenAlert(AppState::noBrowserText(),
                                     QStringLiteral("https://spring-launch.sites.example/\u202Elmth.exe"), {});
    // bidi is tested before folder, so a call with both true still shows the browser alert with
    // the marked address.
    if (folder)
        return new CouldNotOpenAlert(AppState::noFileManagerText(),
                                     QStringLiteral("/home/ada/Orrinvale/spring-launch-landing-page"), {});
    // The default case: no browser, with a long site address.
    return new CouldNotOpenAlert(AppState::noBrowserText(),
                                 QStringLiteral("https://spring-launch-landing-page.sites.example/"), {});
}

// Each entry is a name, a builder and a size. readme-main-window reuses empty(), so it shows the
// same state as main-connected-empty under another name.
const GalleryRegistration registration({
    {QStringLiteral("alert-could-not-open"), [](GalleryContext &c) { return couldNotOpen(c, false); }, {}},
    {QStringLiteral("alert-could-not-open-folder"), [](GalleryContext &c) { return couldNotOpen(c, true); }, {}},
    {QStringLiteral("alert-could-not-open-bidi"), [](GalleryContext &c) { return couldNotOpen(c, false, true); }, {}},
    {QStringLiteral("main-onboarding"), onboarding, windowSize},
    {QStringLiteral("main-nohost"), noHost, windowSize},
    {QStringLiteral("main-nohost-setup-error"), noHostSetupError, smallestWindow},
    {QStringLiteral("main-signedout"), signedOut, windowSize},
    {QStringLiteral("main-signedout-signing-in"), signingIn, windowSize},
    {QStringLiteral("main-nohost-not-saved"), noHostNotSaved, windowSize},
    {QStringLiteral("main-signedout-no-browser"), signingInWithoutBrowser, windowSize},
    {QStringLiteral("main-signedout-error"), signInFailed, smallestWindow},
    {QStringLiteral("main-notteam"), notTeam, windowSize},
    {QStringLiteral("main-connecting"), connecting, windowSize},
    {QStringLiteral("main-unreachable"), unreachable, windowSize},
    {QStringLiteral("main-unreachable-local"), unreachableLocal, windowSize},
    {QStringLiteral("main-connected-empty"), empty, windowSize},
    {QStringLiteral("main-connected-sites"), sites, windowSize},
    {QStringLiteral("main-connected-filtered"), filtered, windowSize},
    {QStringLiteral("main-local-building"), localBuilding, windowSize},
    {QStringLiteral("main-local-starting"), localStarting, windowSize},
    {QStringLiteral("main-local-failed"), localFailed, windowSize},
    {QStringLiteral("main-relink"), relink, windowSize},
    {QStringLiteral("main-relink-busy-unreachable"), relinkBusyWithBanner, windowSize},
    {QStringLiteral("main-drop-overlay"), dropOverlay, windowSize},
    {QStringLiteral("main-hostile-notteam"), hostile, smallestWindow},
    {QStringLiteral("main-hostile-empty"), hostileEmpty, smallestWindow},
    {QStringLiteral("main-hostile-banner"), hostileBanner, smallestWindow},
    {QStringLiteral("main-dev-title"), devTitle, windowSize},
    {QStringLiteral("readme-main-window"), empty, windowSize},
});

} // namespace
