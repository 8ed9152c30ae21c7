/*
 * Builds the setup step and runs its git probe. The constructor lays out a header, a card of three
 * setup rows (git, command-line tool, open at login) and a footnote. The git row holds four
 * displays, and refreshGit shows the one chosen from AppState's gitToolsInstalled and from whether
 * the installer was asked for. Each call to probe runs one check through probeSettings. While git
 * is reported missing and the step is visible, it arms the single-shot timer, whose timeout calls
 * probe again. showEvent starts this chain and hideEvent stops the timer.
 */
#include "SetupStep.h"

#include "RowsCard.h"

#include "Rows.h"

#include "AppState.h"
#include "Button.h"
#include "CLIInstaller.h"
#include "CLIStatusControl.h"
#include "FocusRing.h"
#include "OVToggle.h"
#include "OnboardingTexts.h"
#include "SetupRow.h"
#include "SheetServices.h"
#include "Spinner.h"
#include "StepHeader.h"
#include "SymbolView.h"
#include "TextLabel.h"
#include "WrapLabel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

SetupStep::ProbeSettings &SetupStep::probeSettings()
{
    // A function-local static: one settings object for the process, built on first use and shared
    // by every SetupStep.
    static ProbeSettings settings;
    return settings;
}

void SetupStep::resetProbeSettings()
{
    // Assigning a default-built value restores the 3000 ms interval and empties check, so probe
    // falls back to AppState::checkGitTools.
    probeSettings() = ProbeSettings();
}

SetupStep::SetupStep(AppState &state, LoginItemMirror::Backend loginItem, QWidget *parent)
    : QWidget(parent), m_state(state), m_loginItem(new LoginItemMirror(std::move(loginItem), this)),
      m_probeTimer(new QTimer(this))
{
    // Single-shot, so each pass schedules at most one successor and passes never pile up through
    // the timer.
    m_probeTimer->setSingleShot(true);
    connect(m_probeTimer, &QTimer::timeout, this, &SetupStep::probe);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(22);
    column->addWidget(new StepHeader(OnboardingTexts::setupTitle(), OnboardingTexts::setupSubtitle(), this));

    // Git: one of four displays, chosen from the state and whether the installer was asked.
    auto *gitStatus = new QWidget;
    auto *gitLayout = new QHBoxLayout(gitStatus);
    gitLayout->setContentsMargins(0, 0, 0, 0);
    m_gitChecking = new Spinner(Spinner::small);
    m_gitChecking->setObjectName(QStringLiteral("gitChecking"));
    m_gitInstalled =
        Rows::centred(5, {new SymbolView(QStringLiteral("checkmark.circle.fill"), 12, OV::Role::accent),
                          new TextLabel(OnboardingTexts::installed(), 12, QFont::Medium, OV::Role::textSecondary)});
    m_gitInstalled->setObjectName(QStringLiteral("gitInstalled"));
    m_gitInstall = new Button(OnboardingTexts::install(), Button::Kind::secondary);
    m_gitInstall->setObjectName(QStringLiteral("gitInstallButton"));
    m_gitInstall->setButtonHeight(24);
    m_gitInstall->setPixelSize(12);
    auto *openAgain = new Button(OnboardingTexts::openAgain(), Button::Kind::plain);
    openAgain->setObjectName(QStringLiteral("gitOpenAgainButton"));
    openAgain->setPixelSize(11.5, QFont::Medium);
    openAgain->setTextRole(OV::Role::accentDark);
    openAgain->setButtonHeight(20);
    m_gitWaiting = Rows::centred(
        7, {new Spinner(Spinner::small),
            new TextLabel(OnboardingTexts::waitingForInstaller(), 11.5, QFont::Normal, OV::Role::textSecondary),
            openAgain});
    m_gitWaiting->setObjectName(QStringLiteral("gitWaiting"));
    // All four start hidden; the refreshGit call at the end of the constructor shows the one that
    // fits.
    for (QWidget *display :
         {static_cast<QWidget *>(m_gitChecking), m_gitInstalled, static_cast<QWidget *>(m_gitInstall), m_gitWaiting}) {
        display->hide();
        gitLayout->addWidget(display, 0, Qt::AlignVCenter);
    }
    connect(m_gitInstall, &QPushButton::clicked, this, &SetupStep::promptInstall);
    connect(openAgain, &QPushButton::clicked, this, &SetupStep::promptInstall);

    m_loginToggle = new OVToggle;
    m_loginToggle->setObjectName(QStringLiteral("loginToggle"));
    m_loginToggle->setAccessibleName(OnboardingTexts::openAtLoginTitle());
    // The toggle is seeded from the mirror before the two are connected. After that each follows
    // the other: a toggle request goes to the mirror, and the mirror's valueChanged sets the
    // toggle.
    m_loginToggle->setValue(m_loginItem->value());
    connect(m_loginToggle, &OVToggle::toggleRequested, m_loginItem, &LoginItemMirror::setValue);
    connect(m_loginItem, &LoginItemMirror::valueChanged, m_loginToggle, &OVToggle::setValue);

    m_card = new RowsCard(this);
    m_card->setObjectName(QStringLiteral("setupCard"));
    auto *rows = new QVBoxLayout(m_card);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    auto *gitRow = new SetupRow(QStringLiteral("terminal"), OnboardingTexts::gitTitle(), OnboardingTexts::gitDetail(),
                                gitStatus, m_card);
    gitRow->setObjectName(QStringLiteral("gitRow"));
    rows->addWidget(gitRow);
    rows->addWidget(m_card->addDivider());
    auto *cliRow = new SetupRow(
        QStringLiteral("chevron.left.forwardslash.chevron.right"), OnboardingTexts::commandLineTitle(),
        OnboardingTexts::commandLineDetail(CLIInstaller::commandName()), new CLIStatusControl(m_state), m_card);
    cliRow->setObjectName(QStringLiteral("cliRow"));
    rows->addWidget(cliRow);
    rows->addWidget(m_card->addDivider());
    auto *loginRow = new SetupRow(QStringLiteral("menubar.arrow.up.rectangle"), OnboardingTexts::openAtLoginTitle(),
                                  OnboardingTexts::openAtLoginDetail(), m_loginToggle, m_card);
    loginRow->setObjectName(QStringLiteral("loginRow"));
    rows->addWidget(loginRow);
    column->addWidget(m_card);

    auto *footnote = new WrapLabel(OnboardingTexts::footnote(), 11.5, QFont::Normal, OV::Role::textTertiary, this);
    footnote->setObjectName(QStringLiteral("footnote"));
    column->addWidget(footnote);

    // Any change in the stored git finding redraws the git row, including one written by a probe
    // pass.
    connect(&m_state, &AppState::gitToolsInstalledChanged, this, &SetupStep::refreshGit);
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, m_card,
            qOverload<>(&QWidget::update));
    refreshGit();
}

bool SetupStep::isProbing() const
{
    // True both while a check runs and in the gap before the next one, so showEvent never starts a
    // second chain beside a live one.
    return m_checking || m_probeTimer->isActive();
}

void SetupStep::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Each time the step comes on screen, unless a pass is already under way.
    if (!event->spontaneous() && !isProbing())
        probe();
}

void SetupStep::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Off screen, no further checks; one already running still stores its finding.
    if (!event->spontaneous())
        m_probeTimer->stop();
}

QCoro::Task<> SetupStep::probe()
{
    // A call while a check is still awaited returns at once, so at most one check runs per step.
    if (m_checking)
        co_return;
    m_checking = true;
    // The step may be destroyed while the check is awaited, so the guard is tested on resumption
    // before any member is touched.
    QPointer<SetupStep> self(this);
    AppState &state = m_state;
    // The function is copied, so replacing probeSettings during the await does not change this
    // pass.
    const auto check = probeSettings().check;
    if (check)
        co_await check(state);
    else
        co_await state.checkGitTools();
    if (!self)
        co_return;
    // Cleared before the next pass is scheduled, so from here isProbing reflects only the timer.
    m_checking = false;
    // Found, or not known (nothing could be checked): the probe ends.
    if (state.gitToolsInstalled() == std::optional<bool>(false) && isVisible())
        m_probeTimer->start(probeSettings().interval);
}

void SetupStep::promptInstall()
{
    // The installer runs by itself in its own window; the step keeps checking for git meanwhile.
    SheetServices::current().promptInstall();
    // Set after the prompt so that refreshGit turns a missing git from "install" to "waiting".
    // Nothing here clears the flag, so the row stays on "waiting" until git is found.
    m_installPrompted = true;
    refreshGit();
}

void SetupStep::refreshGit()
{
    // An empty optional means nothing is known yet and shows the spinner. True shows Installed.
    // False shows Install, or the waiting line once the installer has been prompted.
    const std::optional<bool> installed = m_state.gitToolsInstalled();
    QWidget *shown = nullptr;
    if (!installed) {
        shown = m_gitChecking;
        m_gitDisplay = QStringLiteral("checking");
    } else if (*installed) {
        shown = m_gitInstalled;
        m_gitDisplay = QStringLiteral("installed");
    } else if (!m_installPrompted) {
        shown = m_gitInstall;
        m_gitDisplay = QStringLiteral("install");
    } else {
        shown = m_gitWaiting;
        m_gitDisplay = QStringLiteral("waiting");
    }
    // "Install…" gives way to "Open again"; focus in a display that goes without a control to take
    // its place waits on the step, which the guide hands on to its primary button.
    FocusRing::showOnly({m_gitChecking, m_gitInstalled, m_gitInstall, m_gitWaiting}, shown, this);
}
