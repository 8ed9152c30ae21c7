/*
 * Builds the settings form as five stacked sections: platform host, account, command-line tool,
 * updates and launch at login. Each section is a rounded group with an optional header and footer.
 * The constructor creates every widget, connects the AppState, CLIInstaller and Updater signals to
 * the refresh methods and runs each refresh once, so every section mirrors those objects. The only
 * local copies are the host text last put into the field and the login-item mirror. Typed host
 * text reaches AppState only through applyHost, guarded by hostChanged. A non-spontaneous show
 * refills the host field and re-reads the login item and update date.
 */
#include "SettingsView.h"

#include "AddressToOpen.h"
#include "AppInfo.h"
#include "AppState.h"
#include "AvatarView.h"
#include "Button.h"
#include "CLIStatusControl.h"
#include "ElidedLabel.h"
#include "FocusRing.h"
#include "Format.h"
#include "HostInput.h"
#include "OVToggle.h"
#include "PlatformClient.h"
#include "SettingsTexts.h"
#include "Spinner.h"
#include "SubmitLineEdit.h"
#include "TextLabel.h"
#include "TokenNotice.h"
#include "UpdateFramework.h"
#include "Updater.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QShowEvent>
#include <QStringList>
#include <QVBoxLayout>

namespace {

// One group of the form: a rounded frame holding its rows.
class FormGroup : public QWidget
{
public:
    // Rows sit inside 12 by 10 px margins. The group repaints on an appearance change, so its
    // border and card colours follow the new appearance.
    FormGroup() : m_rows(new QVBoxLayout(this))
    {
        m_rows->setContentsMargins(12, 10, 12, 10);
        m_rows->setSpacing(8);
        connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this,
                qOverload<>(&QWidget::update));
    }
    QVBoxLayout *rows() const { return m_rows; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(OV::border(), 1));
        p.setBrush(OV::card());
        // The rectangle is inset by half a pixel so the 1 px pen falls on whole pixels, and no
        // edge is clipped by the widget's bounds.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }

private:
    QVBoxLayout *m_rows;
};

// Adds a section (header above the group, footer below it) to the form; returns the group's rows.
QVBoxLayout *addSection(QVBoxLayout *form, const QString &header, const QString &footer, TextLabel **footerLabel = {})
{
    auto *section = new QVBoxLayout;
    section->setSpacing(5);
    // An empty header adds no title, as in the host and launch-at-login sections.
    if (!header.isEmpty()) {
        auto *title = new TextLabel(header, 12, QFont::DemiBold, OV::Role::textSecondary);
        title->setContentsMargins(12, 0, 12, 0);
        section->addWidget(title);
    }
    auto *group = new FormGroup;
    section->addWidget(group);
    // A footer label is made when there is footer text or when the caller asks for the label back.
    // The command-line section asks for it so refreshCli can rewrite the footer later. The call
    // addSection(form, {}, {}) yields a bare group.
    if (!footer.isEmpty() || footerLabel) {
        auto *note = new TextLabel({}, 11, QFont::Normal, OV::Role::textSecondary);
        note->setTextFormat(Qt::RichText); // built from constant texts only, see footerHtml
        note->setText(SettingsView::footerHtml(footer));
        note->setWordWrap(true);
        note->setContentsMargins(12, 0, 12, 0);
        section->addWidget(note);
        if (footerLabel)
            *footerLabel = note;
    }
    form->addLayout(section);
    return group->rows();
}

// Gives holder a margin-free row layout, so a row widget takes only its contents' space and can be
// shown or hidden as one unit.
QHBoxLayout *row(QWidget *holder, int spacing)
{
    auto *layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// A compact secondary button; the object name is how tests find it.
Button *smallButton(const QString &text, const char *name)
{
    auto *button = new Button(text, Button::Kind::secondary);
    button->setObjectName(QLatin1String(name));
    button->setPixelSize(12);
    button->setButtonHeight(22);
    return button;
}

// Error labels start hidden and wrap long reasons; showText reveals them only while there is an
// error.
TextLabel *redText(const char *name)
{
    auto *label = new TextLabel({}, 11, QFont::Normal, OV::Role::systemRed);
    label->setObjectName(QLatin1String(name));
    label->setWordWrap(true);
    label->hide();
    return label;
}

// nullopt clears and hides the label. Any value, even an empty string, shows it.
void showText(TextLabel *label, const std::optional<QString> &text)
{
    label->setTextIfChanged(text.value_or(QString()));
    label->setVisible(text.has_value());
}

} // namespace

// Delegates using the system login item. The other constructor takes a backend so a fake can stand
// in.
SettingsView::SettingsView(AppState &state, Updater &updater, QWidget *parent)
    : SettingsView(state, updater, LoginItemMirror::Backend::system(), parent)
{}

SettingsView::SettingsView(AppState &state, Updater &updater, LoginItemMirror::Backend loginItem, QWidget *parent)
    : QWidget(parent), m_state(state), m_updater(updater), m_loginItem(new LoginItemMirror(std::move(loginItem), this))
{
    // The fixed width is what lets the Ignored size policy on the path label and the footer
    // word-wrapping work, since nothing can widen the form.
    setFixedWidth(formWidth);
    auto *form = new QVBoxLayout(this);
    form->setContentsMargins(20, 20, 20, 20);
    form->setSpacing(18);

    // Platform host.
    QVBoxLayout *hostRows = addSection(form, {}, SettingsTexts::hostFooter());
    auto *fieldRow = new QHBoxLayout;
    fieldRow->setSpacing(10);
    fieldRow->addWidget(new TextLabel(SettingsTexts::server(), 13));
    m_host = new SubmitLineEdit;
    m_host->setObjectName(QStringLiteral("hostField"));
    m_host->setFont(OV::monoFont(12.5));
    // The placeholder shows the default host that an empty field stands for. The field is filled
    // from the config only by showConfiguredHost.
    m_host->setPlaceholderText(AppInfo::defaultHost());
    fieldRow->addWidget(m_host, 1);
    hostRows->addLayout(fieldRow);
    m_hostHint = new QWidget;
    m_hostHint->setObjectName(QStringLiteral("hostHint"));
    auto *hintRow = row(m_hostHint, 6);
    hintRow->addWidget(new TextLabel(SettingsTexts::pressReturnToApply(), 11, QFont::Normal, OV::Role::textSecondary));
    hintRow->addStretch(1);
    auto *apply = smallButton(SettingsTexts::apply(), "applyButton");
    hintRow->addWidget(apply);
    hostRows->addWidget(m_hostHint);
    m_hostSaveError = redText("hostSaveError");
    hostRows->addWidget(m_hostSaveError);
    // Return and Apply both go through applyHost. Every edit re-evaluates whether the hint row
    // with Apply should show.
    connect(m_host, &SubmitLineEdit::submitted, this, &SettingsView::applyHost);
    connect(m_host, &QLineEdit::textChanged, this, &SettingsView::refreshHostHint);
    connect(apply, &QAbstractButton::clicked, this, &SettingsView::applyHost);

    // Account.
    QVBoxLayout *accountRows = addSection(form, SettingsTexts::account(), SettingsTexts::accountFooter());
    // The account section stacks the waiting row, the manual-address box, the identity row and the
    // signed-out row. refreshAccount decides which of them show.
    m_signingIn = new QWidget;
    m_signingIn->setObjectName(QStringLiteral("signingInRow"));
    auto *waiting = row(m_signingIn, 9);
    m_waitingSpinner = new Spinner(Spinner::small);
    waiting->addWidget(m_waitingSpinner);
    m_waitingText = new TextLabel(SettingsTexts::waitingForBrowser(), 12.5);
    m_waitingText->setObjectName(QStringLiteral("waitingText"));
    waiting->addWidget(m_waitingText);
    waiting->addStretch(1);
    m_cancelSignIn = smallButton(SettingsTexts::cancel(), "cancelSignInButton");
    waiting->addWidget(m_cancelSignIn);
    accountRows->addWidget(m_signingIn);
    m_signInAddress = new AddressToOpen(SettingsTexts::openByHand(), SettingsTexts::copyAddress());
    accountRows->addWidget(m_signInAddress);

    m_identityRow = new QWidget;
    m_identityRow->setObjectName(QStringLiteral("identityRow"));
    auto *identity = row(m_identityRow, 10);
    m_avatar = new AvatarView({}, {}, 26);
    identity->addWidget(m_avatar);
    auto *names = new QVBoxLayout;
    names->setSpacing(1);
    m_identityName = new TextLabel({}, 12.5, QFont::Medium);
    m_identityName->setObjectName(QStringLiteral("identityName"));
    m_identityEmail = new TextLabel({}, 11, QFont::Normal, OV::Role::textSecondary);
    m_identityEmail->setObjectName(QStringLiteral("identityEmail"));
    m_identityEmail->setMonoFont(11);
    names->addWidget(m_identityName);
    names->addWidget(m_identityEmail);
    identity->addLayout(names, 1);
    m_signOut = smallButton(SettingsTexts::signOut(), "signOutButton");
    identity->addWidget(m_signOut);
    accountRows->addWidget(m_identityRow);

    m_signedOutRow = new QWidget;
    m_signedOutRow->setObjectName(QStringLiteral("signedOutRow"));
    auto *signedOut = row(m_signedOutRow, 6);
    m_accountText = new TextLabel({}, 12.5, QFont::Normal, OV::Role::textSecondary);
    m_accountText->setObjectName(QStringLiteral("accountText"));
    m_accountText->setWordWrap(true);
    signedOut->addWidget(m_accountText, 1);
    m_signIn = smallButton(SettingsTexts::signIn(), "signInButton");
    signedOut->addWidget(m_signIn);
    accountRows->addWidget(m_signedOutRow);
    m_signInError = redText("signInError");
    accountRows->addWidget(m_signInError);
    // A token that cannot be sent is never used, so the account would only read as signed out; this
    // says where the token is.
    auto *tokenNotice = new TextLabel({}, 11, QFont::Normal, OV::Role::warning);
    tokenNotice->setObjectName(QStringLiteral("tokenNotice"));
    tokenNotice->setWordWrap(true);
    accountRows->addWidget(tokenNotice);
    // Re-run on config, status and identity changes. With no config, or an empty notice for the
    // config, the label is hidden.
    const auto refreshTokenNotice = [this, tokenNotice] {
        const auto &config = m_state.config();
        const QString notice = config ? TokenNotice::text(*config) : QString();
        showText(tokenNotice, notice.isEmpty() ? std::nullopt : std::optional(notice));
    };
    for (auto signal : {&AppState::configChanged, &AppState::statusChanged, &AppState::identityChanged})
        connect(&m_state, signal, tokenNotice, refreshTokenNotice);
    refreshTokenNotice();
    // The buttons only ask the state to act; the rows follow through the state's signals into
    // refreshAccount.
    connect(m_cancelSignIn, &QAbstractButton::clicked, this, [this] { m_state.cancelSignIn(); });
    connect(m_signOut, &QAbstractButton::clicked, this, [this] { m_state.signOut(); });
    connect(m_signIn, &QAbstractButton::clicked, this, [this] { m_state.signIn(); });

    // Command line.
    QVBoxLayout *cliRows = addSection(form, SettingsTexts::commandLine(),
                                      SettingsTexts::commandLineFooter(CLIInstaller::commandName()), &m_cliFooter);
    // m_cliFooter was filled by addSection through the out-parameter, so it is set by the time
    // this line runs.
    m_cliFooter->setObjectName(QStringLiteral("cliFooter"));
    auto *cliRow = new QHBoxLayout;
    cliRow->setSpacing(10);
    auto *cliText = new QVBoxLayout;
    cliText->setSpacing(1);
    m_cliTitle = new TextLabel({}, 12.5, QFont::Medium);
    m_cliTitle->setObjectName(QStringLiteral("cliTitle"));
    cliText->addWidget(m_cliTitle);
    // The box carries the whole path as tooltip; the label adds its own only when it cuts the path.
    m_cliPathBox = new QWidget;
    m_cliPath = new ElidedLabel({}, Qt::ElideMiddle);
    m_cliPath->setObjectName(QStringLiteral("cliPath"));
    m_cliPath->setFont(OV::monoFont(11));
    m_cliPath->setRole(OV::Role::textSecondary);
    // The Ignored horizontal policy lets a long path shrink below its text width, so middle
    // elision takes effect instead of the row growing.
    m_cliPath->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    row(m_cliPathBox, 0)->addWidget(m_cliPath);
    cliText->addWidget(m_cliPathBox);
    cliRow->addLayout(cliText, 1);
    m_cliSpinner = new Spinner(Spinner::small);
    m_cliSpinner->setObjectName(QStringLiteral("cliSpinner"));
    cliRow->addWidget(m_cliSpinner, 0, Qt::AlignVCenter);
    m_cliButton = smallButton({}, "cliButton");
    cliRow->addWidget(m_cliButton, 0, Qt::AlignVCenter);
    cliRows->addLayout(cliRow);
    m_cliError = redText("cliError");
    cliRows->addWidget(m_cliError);
    // One button serves three actions: it removes the link when the tool is linked to this app,
    // and otherwise installs or relinks. refreshCli hides it for every kind with no action.
    connect(m_cliButton, &QAbstractButton::clicked, this, [this] {
        if (m_state.cli()->status().kind == CLIInstaller::Status::Kind::linkedToThisApp)
            CLIStatusControl::remove(m_state, window());
        else
            CLIStatusControl::install(m_state, window());
    });

    // Updates.
    QVBoxLayout *updateRows =
        addSection(form, SettingsTexts::updates(),
                   Updater::isEnabled() ? SettingsTexts::updatesFooter() : SettingsTexts::developmentFooter());
    auto *updatesRow = new QHBoxLayout;
    updatesRow->setSpacing(10);
    auto *versionText = new QVBoxLayout;
    versionText->setSpacing(1);
    auto *version = new TextLabel(SettingsTexts::appVersion(Updater::versionLabel()), 12.5, QFont::Medium);
    version->setObjectName(QStringLiteral("versionTitle"));
    versionText->addWidget(version);
    m_lastChecked = new TextLabel({}, 11, QFont::Normal, OV::Role::textSecondary);
    m_lastChecked->setObjectName(QStringLiteral("lastChecked"));
    m_lastChecked->setMonoFont(11);
    versionText->addWidget(m_lastChecked);
    updatesRow->addLayout(versionText, 1);
    m_checkUpdates = smallButton(SettingsTexts::checkForUpdates(), "checkUpdatesButton");
    updatesRow->addWidget(m_checkUpdates, 0, Qt::AlignVCenter);
    updateRows->addLayout(updatesRow);
    // In a development build only the version and the development footer show.
    m_lastChecked->setVisible(Updater::isEnabled());
    m_checkUpdates->setVisible(Updater::isEnabled());
    // controller() may be null; the click then does nothing.
    connect(m_checkUpdates, &QAbstractButton::clicked, this, [this] {
        if (UpdateFramework *controller = m_updater.controller())
            controller->checkForUpdates();
    });

    // Launch at login.
    QVBoxLayout *loginRows = addSection(form, {}, {});
    // The toggle only requests changes. The mirror decides the value, and its valueChanged,
    // including the revert after a failed call, sets the toggle.
    m_loginToggle = new OVToggle(SettingsTexts::launchAtLogin());
    m_loginToggle->setObjectName(QStringLiteral("loginToggle"));
    m_loginToggle->setValue(m_loginItem->value());
    loginRows->addWidget(m_loginToggle);
    connect(m_loginToggle, &OVToggle::toggleRequested, m_loginItem, &LoginItemMirror::setValue);
    connect(m_loginItem, &LoginItemMirror::valueChanged, m_loginToggle, &OVToggle::setValue);

    // A config change can change the configured host the hint compares against, and whether the
    // platform is local.
    connect(&m_state, &AppState::configChanged, this, [this] {
        refreshHostHint();
        refreshAccount();
    });
    for (auto signal : {&AppState::identityChanged, &AppState::isSigningInChanged, &AppState::signInErrorChanged,
                        &AppState::signInAddressChanged})
        connect(&m_state, signal, this, &SettingsView::refreshAccount);
    connect(&m_state, &AppState::hostSaveErrorChanged, this, &SettingsView::refreshHostSaveError);
    CLIInstaller *cli = m_state.cli();
    for (auto signal : {&CLIInstaller::statusChanged, &CLIInstaller::busyChanged, &CLIInstaller::errorChanged,
                        &CLIInstaller::versionChanged})
        connect(cli, signal, this, &SettingsView::refreshCli);
    connect(&m_updater, &Updater::canCheckChanged, this, &SettingsView::refreshUpdates);
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this,
            qOverload<>(&QWidget::update));

    // A first pass so every section matches the state before any signal arrives. The host field
    // itself stays empty until showEvent.
    refreshHostHint();
    refreshHostSaveError();
    refreshAccount();
    refreshCli();
    refreshUpdates();
}

bool SettingsView::hostChanged() const
{
    const QString typed = m_host->text().trimmed();
    const QString configured = configuredHostInput();
    // Blank text never counts as a change, so clearing the field and pressing Return keeps the
    // current host.
    if (typed.isEmpty() || typed == configured)
        return false;
    // The field as it was given the configured host, left as it was: a host shown with its
    // bidirectional controls marked, or cut by the field's length limit, is no host the user typed.
    return !(m_hostShownFor == configured && typed == m_hostShown.trimmed());
}

void SettingsView::showConfiguredHost()
{
    // Records which configured input the field was filled for and what the field really holds, the
    // pair hostChanged compares against.
    m_hostShownFor = configuredHostInput();
    m_host->setTextIfChanged(OV::bidiControlsMarked(m_hostShownFor));
    // Known only once the field has taken it (and cut it to its length limit).
    m_hostShown = m_host->text();
    refreshHostHint();
}

QString SettingsView::configuredHostInput() const
{
    // Empty without a config, so hostChanged then counts any non-blank text as a change.
    return m_state.config() ? HostInput::forConfig(*m_state.config()) : QString();
}

void SettingsView::applyHost()
{
    if (!hostChanged())
        return;
    // The state object trims; the field then shows the host as the configuration derived it.
    m_state.setHost(m_host->text());
    // Without a config after setHost, the field keeps the text as typed.
    if (m_state.config())
        showConfiguredHost();
    refreshHostHint();
}

// Gives the title for each status kind. The final return is reached only by a value outside the
// listed kinds.
QString SettingsView::cliTitle(const CLIInstaller::Status &status, const std::optional<QString> &version)
{
    using Kind = CLIInstaller::Status::Kind;
    switch (status.kind) {
    case Kind::linkedElsewhere:
        return SettingsTexts::pointsAtOldCopy();
    case Kind::otherInstall: {
        const auto source = status.otherInstallSource();
        return source ? SettingsTexts::alreadyInstalledFrom(*source) : SettingsTexts::alreadyInstalled();
    }
    case Kind::checking:
        return SettingsTexts::checking();
    case Kind::notInstalled:
        return SettingsTexts::notInstalled();
    case Kind::linkedToThisApp:
        // A tool that printed no version has no version to show.
        return version && !version->isEmpty() ? SettingsTexts::installedVersion(*version) : SettingsTexts::installed();
    case Kind::unavailable:
        return SettingsTexts::notInThisBuild();
    }
    return {};
}

// linkedElsewhere and otherInstall show the path the installer found, and linkedToThisApp shows
// the app's own link location. The other kinds show no path row.
std::optional<QString> SettingsView::cliPath(const CLIInstaller::Status &status)
{
    using Kind = CLIInstaller::Status::Kind;
    switch (status.kind) {
    case Kind::linkedElsewhere:
    case Kind::otherInstall:
        return status.path;
    case Kind::linkedToThisApp:
        return CLIInstaller::linkPath();
    default:
        return std::nullopt;
    }
}

// Splits on backticks and escapes every part; odd-indexed parts, the ones between a pair, get a
// span in the mono family. Worked example: "a `b` c" splits into "a ", "b" and " c", so only "b"
// is styled. With an unmatched backtick, the text after it is styled.
QString SettingsView::footerHtml(const QString &text)
{
    const QString code = QStringLiteral("<span style=\"font-family:'%1'\">%2</span>");
    // The family name is escaped because it is placed inside the style attribute.
    const QString family = OV::monoFont(11).family().toHtmlEscaped();
    const QStringList parts = text.split(QLatin1Char('`'));
    QString html;
    for (qsizetype i = 0; i < parts.size(); ++i)
        html += i % 2 ? code.arg(family, parts[i].toHtmlEscaped()) : parts[i].toHtmlEscaped();
    return html;
}

void SettingsView::showEvent(QShowEvent *event)
{
    // Appearing (not a restore from the window system) refills the field and re-reads the login item.
    if (!event->spontaneous()) {
        // Refilling the field here discards any unapplied text left from the last time the view
        // was shown.
        showConfiguredHost();
        m_loginItem->reload();
        refreshUpdates();
    }
    QWidget::showEvent(event);
}

void SettingsView::paintEvent(QPaintEvent *)
{
    // Dark appearance fills with the canvas colour and light appearance with the subtle surface,
    // behind the card-coloured groups.
    QPainter(this).fillRect(rect(), OV::isDark() ? OV::canvas() : OV::surfaceSubtle());
}

void SettingsView::refreshHostHint()
{
    // The hint and Apply show only while the field holds a host that differs from the configured
    // one.
    m_hostHint->setVisible(hostChanged());
}

void SettingsView::refreshHostSaveError()
{
    const std::optional<QString> &reason = m_state.hostSaveError();
    // A reason is wrapped into the "used until the app quits" text; no reason hides the label.
    showText(m_hostSaveError, reason ? std::optional<QString>(SettingsTexts::hostNotSaved(*reason)) : std::nullopt);
}

void SettingsView::refreshAccount()
{
    const auto &config = m_state.config();
    // Sign In and Sign Out are offered only for a configured platform that is not local.
    const bool remote = config && !config->isLocal();
    const auto &identity = m_state.identity();
    const bool signingIn = m_state.isSigningIn();
    // The identity labels are filled only when there is an identity. Otherwise they keep their
    // last values, but their row is hidden.
    if (identity) {
        m_avatar->set(identity->name, identity->id);
        m_identityName->setTextIfChanged(identity->name);
        m_identityEmail->setTextIfChanged(identity->email);
    }
    m_accountText->setTextIfChanged(config && config->isLocal() ? SettingsTexts::localPlatform()
                                                                : SettingsTexts::notSignedIn());
    // Each part is paired with whether it should show; exactly one of the first three rows is
    // shown. Worked example: signing in with no identity shows only the waiting row. Signed in on
    // a remote platform, the identity row shows, and so does m_signIn inside the hidden signed-out
    // row.
    const std::pair<QWidget *, bool> parts[] = {{m_signingIn, signingIn},
                                                {m_identityRow, !signingIn && identity},
                                                {m_signedOutRow, !signingIn && !identity},
                                                {m_signOut, remote},
                                                {m_signIn, remote}};
    // Showing comes first, so the replacement button is already visible when focus is moved to it
    // in the hiding loop below.
    for (const auto &[part, shown] : parts) {
        if (shown)
            part->show();
    }
    // Focus on a part that goes moves to the button now in the row ("Sign In…" after "Sign Out"), else
    // to the form, never on down the form to the login switch, where Space would change a setting.
    QWidget *replacement = this;
    if (signingIn)
        replacement = m_cancelSignIn;
    else if (remote)
        replacement = identity ? m_signOut : m_signIn;
    for (const auto &[part, shown] : parts) {
        if (shown)
            continue;
        if (FocusRing::holds(part))
            FocusRing::moveTo(replacement);
        part->hide();
    }
    showText(m_signInError, m_state.signInError());
    // The address is passed only while signing in, so a stale address is cleared once the sign-in
    // ends.
    m_signInAddress->setAddress(signingIn ? m_state.signInAddress() : std::nullopt);
    // Once no browser could be opened, only what the user can do is said: the address, and Cancel.
    const bool noBrowser = signingIn && m_state.signInAddress();
    m_waitingSpinner->setVisible(!noBrowser);
    m_waitingText->setVisible(!noBrowser);
}

void SettingsView::refreshCli()
{
    using Kind = CLIInstaller::Status::Kind;
    const CLIInstaller *cli = m_state.cli();
    const CLIInstaller::Status status = cli->status();
    m_cliTitle->setTextIfChanged(cliTitle(status, cli->version()));
    const std::optional<QString> path = cliPath(status);
    // An empty string clears the label when there is no path; the box is hidden below in that case
    // too.
    m_cliPath->setText(path.value_or(QString()));
    // The tooltip goes on the box, escaped for display, and an empty tooltip removes it.
    m_cliPathBox->setToolTip(path ? OV::escapedToolTip(*path) : QString());
    m_cliPathBox->setVisible(path.has_value());

    // Only three kinds carry an action. Checking, otherInstall and unavailable leave action empty,
    // which hides the button.
    QString action;
    if (status.kind == Kind::linkedElsewhere)
        action = SettingsTexts::relinkEllipsis();
    else if (status.kind == Kind::notInstalled)
        action = SettingsTexts::installEllipsis();
    else if (status.kind == Kind::linkedToThisApp)
        action = SettingsTexts::removeEllipsis();
    // The spinner stands in the button's place while a run is under way.
    m_cliSpinner->setVisible(cli->busy());
    const bool button = !cli->busy() && !action.isEmpty();
    // Gone while its command runs: the focus waits on the form, not on the login switch below.
    if (!button && FocusRing::holds(m_cliButton))
        FocusRing::moveTo(this);
    m_cliButton->setVisible(button);
    // Text and geometry are updated only on a change, so a repeated signal does not make the
    // layout recompute.
    if (m_cliButton->text() != action) {
        m_cliButton->setText(action);
        m_cliButton->updateGeometry();
    }
    showText(m_cliError, cli->error());
    // Without the tool in this build there is nothing to link.
    const QString footer = status.kind == Kind::unavailable
                               ? SettingsTexts::commandLineMissingFooter(CLIInstaller::commandName())
                               : SettingsTexts::commandLineFooter(CLIInstaller::commandName());
    m_cliFooter->setTextIfChanged(footerHtml(footer));
}

void SettingsView::refreshUpdates()
{
    // Without updates the date label and button stay hidden from construction, so nothing here
    // needs refreshing.
    if (!Updater::isEnabled())
        return;
    const UpdateFramework *controller = m_updater.controller();
    // No controller, or no recorded check, gives "not checked yet". Otherwise the date is shown
    // relative to the current UTC time.
    const std::optional<QDateTime> last = controller ? controller->lastUpdateCheckDate() : std::nullopt;
    m_lastChecked->setTextIfChanged(
        last ? SettingsTexts::lastChecked(Format::relative(*last, QDateTime::currentDateTimeUtc()))
             : SettingsTexts::notCheckedYet());
    // The button follows canCheck, refreshed on canCheckChanged and on each non-spontaneous show.
    m_checkUpdates->setEnabled(m_updater.canCheck());
}
