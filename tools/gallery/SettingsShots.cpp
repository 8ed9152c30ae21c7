// Pictures of the settings window and of the command-line tool control in each of its states.

#include "AppShots.h"
#include "AppState.h"
#include "CLIInstaller.h"
#include "CLIStatusControl.h"
#include "Gallery.h"
#include "SettingsView.h"
#include "SubmitLineEdit.h"
#include "TextLabel.h"

#include <QFormLayout>
#include <QTimer>

namespace {

// A login-item backend built from three lambdas. The first reports the given enabled value and the
// other two return an empty optional, so nothing outside the gallery is read.
LoginItemMirror::Backend loginItem(bool enabled)
{
    return {[enabled] { return enabled; }, [] { return std::optional<QString>(); },
            [] { return std::optional<QString>(); }};
}

QWidget *signedIn(GalleryContext &context)
{
    AppState &state = context.state;
    state.setConfig(PlatformConfig(QStringLiteral("h.example")));
    state.setIdentity(AppShots::person());
    state.setStatus(AppState::Status::connected());
    state.cli()->setStatus(CLIInstaller::Status::linkedToThisApp());
    state.cli()->setVersion(QStringLiteral("1.2.3"));
    // hosted() wraps the view. loginItem(true) is used only here and in the bidi picture; every
    // other settings picture passes false.
    return AppShots::hosted(new SettingsView(state, context.updater, loginItem(true)));
}

// A host with a right-to-left override in it, as the configuration file may hold it: shown marked.
QWidget *hostWithBidiControl(GalleryContext &context)
{
    AppState &state = context.state;
    // U+202E sits right after "team.", so everything after it would display in reverse order
    // unless the view marks it.
    state.setConfig(PlatformConfig(QStringLiteral("team.\u202Eelpmaxe")));
    state.setIdentity(AppShots::person());
    state.setStatus(AppState::Status::connected());
    state.cli()->setStatus(CLIInstaller::Status::linkedToThisApp());
    state.cli()->setVersion(QStringLiteral("1.2.3"));
    return AppShots::hosted(new SettingsView(state, context.updater, loginItem(true)));
}

QWidget *signingInWithoutBrowser(GalleryContext &context)
{
    AppState &state = context.state;
    state.setConfig(PlatformConfig(QStringLiteral("h.example")));
    // No identity and no status are set, only the signing-in flag and its address. The CLI is not
    // installed and the login item is off.
    state.setIsSigningIn(true);
    state.setSignInAddress(
        QUrl(QStringLiteral("https://h.example/auth/login?cli_port=40123&cli_state=3F2A9C1B7D4E4F0A8B6C5D2E1F0A9B8C")));
    state.cli()->setStatus(CLIInstaller::Status::notInstalled());
    return AppShots::hosted(new SettingsView(state, context.updater, loginItem(false)));
}

QWidget *signingIn(GalleryContext &context)
{
    AppState &state = context.state;
    state.setConfig(PlatformConfig(QStringLiteral("h.example")));
    state.setIdentity(AppShots::person());
    // An identity, a sign-in in progress and a sign-in error at once, with the CLI busy.
    state.setIsSigningIn(true);
    state.setSignInError(QStringLiteral("The sign-in page did not answer in time."));
    state.cli()->setStatus(CLIInstaller::Status::notInstalled());
    state.cli()->setBusy(true);
    auto *view = new SettingsView(state, context.updater, loginItem(false));
    QWidget *window = AppShots::hosted(view);
    // Typed after the view appeared, so the hint row shows.
    QTimer::singleShot(0, view, [view] {
        // If no SubmitLineEdit named hostField exists, nothing is typed.
        if (auto *field = view->findChild<SubmitLineEdit *>(QStringLiteral("hostField")))
            field->setText(QStringLiteral("https://new.example/"));
    });
    return window;
}

// The shared configuration file refuses writes: the sign-out did not happen, the host typed is used
// for the session only.
QWidget *notSaved(GalleryContext &context)
{
    AppState &state = context.state;
    // One reason string feeds both the sign-out error and the host save error, so both messages
    // name the same file.
    const QString reason = QStringLiteral("/home/ada/.config/ov/config.json: Read-only file system");
    state.setConfig(PlatformConfig(QStringLiteral("h.example")));
    state.setIdentity(AppShots::person());
    state.setStatus(AppState::Status::connected());
    state.setSignInError(QStringLiteral("Could not sign out: ") + reason);
    state.setHostSaveError(reason);
    state.cli()->setStatus(CLIInstaller::Status::linkedToThisApp());
    return AppShots::hosted(new SettingsView(state, context.updater, loginItem(false)));
}

QWidget *local(GalleryContext &context)
{
    AppState &state = context.state;
    state.setConfig(PlatformConfig(QStringLiteral("http://localhost:4321")));
    // A CLI found at a path under a node version manager's folder, reported as another install.
    state.cli()->setStatus(CLIInstaller::Status::otherInstall(
        QStringLiteral("/home/ada/.nvm/versions/node/v20.11.0/lib/node_modules/@orrinvale/cli/bin/ov")));
    return AppShots::hosted(new SettingsView(state, context.updater, loginItem(false)));
}

QWidget *noConfig(GalleryContext &context)
{
    AppState &state = context.state;
    // No config is set at all; only the CLI state, not installed with an error.
    state.cli()->setStatus(CLIInstaller::Status::notInstalled());
    state.cli()->setError(QStringLiteral("Password prompt cancelled."));
    return AppShots::hosted(new SettingsView(state, context.updater, loginItem(false)));
}

QWidget *elsewhere(GalleryContext &context)
{
    AppState &state = context.state;
    state.setConfig(PlatformConfig(QStringLiteral("h.example")));
    state.cli()->setStatus(
        CLIInstaller::Status::linkedElsewhere(QStringLiteral("/opt/Orrinvale-old/libexec/orrinvale/ov")));
    return AppShots::hosted(new SettingsView(state, context.updater, loginItem(false)));
}

// Every state of the control, each with its own state object (owned by the page).
QWidget *cliControls(GalleryContext &)
{
    // The page is the parent of every AppState made below, so each is deleted with it.
    auto *page = new QWidget;
    page->setAutoFillBackground(true);
    auto *form = new QFormLayout(page);
    form->setContentsMargins(24, 20, 24, 20);
    form->setHorizontalSpacing(24);
    form->setVerticalSpacing(14);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    struct Case
    {
        const char *name;
        CLIInstaller::Status status;
        bool busy;
        std::optional<QString> error;
    };
    // Ten cases, one per form row. The three otherInstall paths differ only in where the tool
    // lives.
    const QList<Case> cases{
        {"busy", CLIInstaller::Status::linkedToThisApp(), true, {}},
        {"checking", CLIInstaller::Status::checking(), false, {}},
        {"linked to this app (error kept)", CLIInstaller::Status::linkedToThisApp(), false, QStringLiteral("boom")},
        {"npm", CLIInstaller::Status::otherInstall(QStringLiteral("/x/node_modules/.bin/ov")), false, {}},
        {"Homebrew", CLIInstaller::Status::otherInstall(QStringLiteral("/opt/homebrew/bin/ov")), false, {}},
        {"other", CLIInstaller::Status::otherInstall(QStringLiteral("/usr/bin/ov")), false, {}},
        {"unavailable", CLIInstaller::Status::unavailable(), false, {}},
        {"not installed", CLIInstaller::Status::notInstalled(), false, {}},
        {"not installed, failed", CLIInstaller::Status::notInstalled(), false,
         QStringLiteral("Password prompt cancelled.")},
        {"linked elsewhere", CLIInstaller::Status::linkedElsewhere(QStringLiteral("/x")), false, {}},
    };
    for (const Case &c : cases) {
        // A separate AppState for each row, built from default Services, so each control reads
        // only its own case's CLI status, busy flag and error.
        auto *state = new AppState(AppState::Services{}, page);
        state->cli()->setStatus(c.status);
        state->cli()->setBusy(c.busy);
        state->cli()->setError(c.error);
        // The case name becomes the row label, beside a control bound to that row's state.
        form->addRow(new TextLabel(QString::fromLatin1(c.name), 12, QFont::Normal, OV::Role::textTertiary),
                     new CLIStatusControl(*state));
    }
    return page;
}

// The settings entries pass an empty size; only the control page is given a fixed 520 by 460.
const GalleryRegistration registration({
    {QStringLiteral("settings-signed-in"), signedIn, {}},
    {QStringLiteral("settings-host-bidi"), hostWithBidiControl, {}},
    {QStringLiteral("settings-signing-in"), signingIn, {}},
    {QStringLiteral("settings-signing-in-no-browser"), signingInWithoutBrowser, {}},
    {QStringLiteral("settings-not-saved"), notSaved, {}},
    {QStringLiteral("settings-local"), local, {}},
    {QStringLiteral("settings-no-config"), noConfig, {}},
    {QStringLiteral("settings-linked-elsewhere"), elsewhere, {}},
    {QStringLiteral("cli-control-states"), cliControls, QSize(520, 460)},
});

} // namespace
