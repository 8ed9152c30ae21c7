// Pictures of the first-run guide: every step, and the setup and sign-in steps in each of their
// states, in the main window at its usual size.

#include "AppShots.h"
#include "AppState.h"
#include "CLIInstaller.h"
#include "Gallery.h"
#include "MainWindowView.h"
#include "OnboardingTexts.h"
#include "OnboardingView.h"
#include "SetupStep.h"
#include "SheetServices.h"
#include "SignInStep.h"
#include "SubmitLineEdit.h"
#include "WrapLabel.h"

#include <QAbstractButton>

namespace {

using Status = AppState::Status;

// The size every onboarding entry is registered with.
const QSize windowSize(1000, 760);

// The guide as the main window shows it, moved on to `step`; the state is filled in already.
OnboardingView *guide(QWidget *window, OnboardingView::Step step)
{
    // The window is cast to MainWindowView without a check, so callers must pass one. qobject_cast
    // then yields null when the current page is not the guide, for example when onboarding was not
    // switched on, and go() is skipped.
    auto *view = qobject_cast<OnboardingView *>(static_cast<MainWindowView *>(window)->currentPage());
    if (view)
        view->go(int(step));
    return view;
}

QWidget *window(GalleryContext &c, OnboardingView::Step step)
{
    // Set before the view is built, so the window opens on the guide that guide() looks for.
    c.state.setNeedsOnboarding(true);
    // The pictures show the state they set, not what a real git check would find.
    SetupStep::probeSettings().check = [](AppState &) -> QCoro::Task<> { co_return; };
    // promptInstall is replaced with an empty function before the view exists, in the same way as
    // the probe check above.
    SheetServices::current().promptInstall = [] {};
    QWidget *w = new MainWindowView(c.state, c.updater);
    // The returned guide is not used; only the move to the requested step matters.
    guide(w, step);
    return w;
}

QWidget *welcome(GalleryContext &c)
{
    return window(c, OnboardingView::Step::welcome);
}

// git takes nullopt, true or false in the entries, paired with the checking, installed and install
// pictures. The CLI status is set on the same state before the window is built.
QWidget *setup(GalleryContext &c, std::optional<bool> git, CLIInstaller::Status cli, bool prompted = false)
{
    c.state.setGitToolsInstalled(git);
    c.state.cli()->setStatus(cli);
    QWidget *w = window(c, OnboardingView::Step::setup);
    // With prompted set, the button named gitInstallButton is clicked after the view exists, so
    // the picture shows the step after a click. If no such button is found, nothing is clicked.
    if (prompted) {
        auto *install = w->findChild<QAbstractButton *>(QStringLiteral("gitInstallButton"));
        if (install)
            install->click();
    }
    return w;
}

QWidget *signIn(GalleryContext &c)
{
    return window(c, OnboardingView::Step::signIn);
}

// The remote team host. Most sign-in pictures start here, while the local and hostile ones set
// their own config.
void remote(AppState &state)
{
    state.setConfig(PlatformConfig(QStringLiteral("team.example.com")));
}

const GalleryRegistration registration({
    {QStringLiteral("onboarding-welcome"), welcome, windowSize},
    {QStringLiteral("onboarding-setup-checking"),
     [](GalleryContext &c) { return setup(c, std::nullopt, CLIInstaller::Status::checking()); }, windowSize},
    {QStringLiteral("onboarding-setup-installed"),
     [](GalleryContext &c) {
         // The version is set on the CLI before setup() builds the window, so the installed step
         // has it from the start.
         c.state.cli()->setVersion(QStringLiteral("1.2.3"));
         return setup(c, true, CLIInstaller::Status::linkedToThisApp());
     },
     windowSize},
    {QStringLiteral("onboarding-setup-install"),
     [](GalleryContext &c) {
         // A cancelled-prompt error kept alongside the notInstalled status.
         c.state.cli()->setError(QStringLiteral("Password prompt cancelled."));
         return setup(c, false, CLIInstaller::Status::notInstalled());
     },
     windowSize},
    {QStringLiteral("onboarding-setup-waiting"),
     [](GalleryContext &c) {
         // A busy CLI together with a clicked install button gives the waiting picture.
         c.state.cli()->setBusy(true);
         return setup(c, false, CLIInstaller::Status::notInstalled(), true);
     },
     windowSize},
    {QStringLiteral("onboarding-signin-not-signed-in"),
     [](GalleryContext &c) {
         // No config is set; the status alone is noHost.
         c.state.setStatus(Status::noHost());
         return signIn(c);
     },
     windowSize},
    {QStringLiteral("onboarding-signin-editing"),
     [](GalleryContext &c) {
         remote(c.state);
         c.state.setStatus(Status::signedOut());
         QWidget *w = signIn(c);
         if (auto *step = w->findChild<SignInStep *>()) {
             // change() runs first, then the field gets a host with two leading spaces, as a user
             // might type it.
             step->change();
             step->hostField()->setText(QStringLiteral("  other-team.example.com"));
         }
         return w;
     },
     windowSize},
    {QStringLiteral("onboarding-signin-not-saved"),
     [](GalleryContext &c) {
         remote(c.state);
         c.state.setStatus(Status::signedOut());
         QWidget *w = signIn(c);
         if (auto *step = w->findChild<SignInStep *>()) {
             step->change();
             step->hostField()->setText(QStringLiteral("other-team.example.com"));
             // The error label is found by its object name and filled directly. If either the step
             // or the label is missing, the picture is just the editing state.
             if (auto *error = step->findChild<WrapLabel *>(QStringLiteral("hostError"))) {
                 error->setText(OnboardingTexts::hostNotSaved(
                     QStringLiteral("/home/ada/.config/ov/config.json: Read-only file system")));
                 error->show();
             }
         }
         return w;
     },
     windowSize},
    {QStringLiteral("onboarding-signin-no-browser"),
     [](GalleryContext &c) {
         remote(c.state);
         c.state.setStatus(Status::signedOut());
         c.state.setIsSigningIn(true);
         c.state.setSignInAddress(QUrl(
             QStringLiteral("https://h.example/auth/login?cli_port=40123&cli_state=3F2A9C1B7D4E4F0A8B6C5D2E1F0A9B8C")));
         return signIn(c);
     },
     windowSize},
    {QStringLiteral("onboarding-signin-waiting"),
     [](GalleryContext &c) {
         remote(c.state);
         c.state.setStatus(Status::signedOut());
         c.state.setIsSigningIn(true);
         return signIn(c);
     },
     windowSize},
    {QStringLiteral("onboarding-signin-signed-in"),
     [](GalleryContext &c) {
         remote(c.state);
         // AppShots::person() supplies the identity for the signed-in, local and not-team
         // pictures.
         c.state.setIdentity(AppShots::person());
         c.state.setStatus(Status::connected());
         return signIn(c);
     },
     windowSize},
    {QStringLiteral("onboarding-signin-local"),
     [](GalleryContext &c) {
         // A localhost config instead of remote(), connected with an identity.
         c.state.setConfig(PlatformConfig(QStringLiteral("http://localhost:4321")));
         c.state.setIdentity(AppShots::person());
         c.state.setStatus(Status::connected());
         return signIn(c);
     },
     windowSize},
    {QStringLiteral("onboarding-signin-notteam"),
     [](GalleryContext &c) {
         remote(c.state);
         c.state.setIdentity(AppShots::person());
         c.state.setStatus(Status::notTeam(
             QStringLiteral("ada@analytical.example is a personal account. Ask a team admin to invite you, then sign "
                            "in again with the invited address.")));
         return signIn(c);
     },
     windowSize},
    {QStringLiteral("onboarding-signin-unreachable"),
     [](GalleryContext &c) {
         remote(c.state);
         c.state.setStatus(Status::unreachable(6));
         return signIn(c);
     },
     windowSize},
    {QStringLiteral("onboarding-signin-connecting"),
     [](GalleryContext &c) {
         remote(c.state);
         c.state.setStatus(Status::connecting());
         return signIn(c);
     },
     windowSize},
    {QStringLiteral("onboarding-signin-error"),
     [](GalleryContext &c) {
         remote(c.state);
         c.state.setStatus(Status::signedOut());
         c.state.setSignInError(QStringLiteral("The browser sign-in did not come back: the loopback listener timed out "
                                               "after 5 minutes without a callback."));
         return signIn(c);
     },
     windowSize},
    {QStringLiteral("onboarding-signin-hostile"),
     [](GalleryContext &c) {
         // The same hostile host as the main-window pictures. The two adjacent literals below join
         // into a single unbroken run of a's inside the not-team text.
         c.state.setConfig(
             PlatformConfig(QStringLiteral("<b>x</b>&amp;-a-very-long-platform-host-name.internal.example.com")));
         c.state.setStatus(
             Status::notTeam(QStringLiteral("<b>x</b> & <a href=\"https://evil.example\">click</a> — "
                                            "stays plain text, and a very long word "
                                            "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                                            "aaaaaaaaaaaaaaaaaaaaaaaaaaa wraps too")));
         // A short sign-in error with tags and an ampersand, shown alongside the not-team text.
         c.state.setSignInError(QStringLiteral("<i>refused</i> & gone"));
         return signIn(c);
     },
     windowSize},
});

} // namespace
