#include "MenuBarView.h"

#include "AddressToOpen.h"
#include "AppState.h"
#include "Button.h"
#include "ElidedLabel.h"
#include "LocalServerController.h"
#include "MenuRowButton.h"
#include "RecentSiteRow.h"
#include "StatusDot.h"
#include "TextLabel.h"
#include "TrayTexts.h"
#include "UpdateFramework.h"
#include "Updater.h"
#include "WrapLabel.h"

#include <QHBoxLayout>
#include <QHash>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The most lines the wrapped title and the second line of the header take each, the last ending in
// "…" when the text goes on: a host or address of any length keeps the buttons on the screen.
constexpr int maxHeaderLines = 4;

// The thin horizontal separator between the panel's blocks.
class Divider : public QWidget
{
public:
    Divider()
    {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this,
                qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), OV::border()); }
};

QHBoxLayout *inset(QVBoxLayout *column, int left, int top, int right, int bottom)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(left, top, right, bottom);
    row->setSpacing(0);
    column->addLayout(row);
    return row;
}

Button *barButton(const QString &text, const char *name)
{
    auto *button = new Button(text, Button::Kind::plain);
    button->setObjectName(QLatin1String(name));
    button->setPixelSize(11, QFont::Normal);
    button->setButtonHeight(18);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

QString hostOf(const AppState &state)
{
    return state.config() ? state.config()->host() : TrayTexts::noHostName();
}

} // namespace

MenuBarView::MenuBarView(AppState &state, Updater &updater, QWidget *parent)
    : QWidget(parent), m_state(state), m_updater(updater), m_dot(new StatusDot(8, OV::Role::textSecondary)),
      m_oneLineTitle(new ElidedLabel({}, Qt::ElideRight)),
      m_title(new WrapLabel({}, 12.5, QFont::DemiBold, OV::Role::textPrimary)),
      m_detail(new WrapLabel({}, 11, QFont::Normal, OV::Role::textSecondary)), m_recentBlock(new QWidget),
      m_recentRows(new QVBoxLayout),
      m_openRow(new MenuRowButton(QStringLiteral("macwindow"), TrayTexts::openApp(), TrayTexts::openAppHint())),
      m_settings(barButton(TrayTexts::settings(), "settingsButton")), m_auth(barButton({}, "authButton")),
      m_updates(barButton(TrayTexts::checkForUpdates(), "updatesButton")),
      m_quit(barButton(TrayTexts::quit(), "quitButton"))
{
    setFixedWidth(panelWidth);
    m_openRow->setObjectName(QStringLiteral("openRow"));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Status header.
    auto *header = new QVBoxLayout;
    header->setContentsMargins(14, 10, 14, 10);
    header->setSpacing(3);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(7);
    titleRow->addWidget(m_dot, 0, Qt::AlignVCenter);
    m_oneLineTitle->setFont(OV::font(12.5, QFont::DemiBold));
    m_title->setObjectName(QStringLiteral("statusTitle"));
    m_detail->setObjectName(QStringLiteral("statusDetail"));
    m_oneLineTitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    titleRow->addWidget(m_oneLineTitle, 1);
    m_title->setMaximumLines(maxHeaderLines);
    titleRow->addWidget(m_title, 1);
    header->addLayout(titleRow);
    // A host without a break point (one long name) wraps inside the name rather than run off the edge.
    m_detail->setMonoFont(11);
    m_detail->setMaximumLines(maxHeaderLines);
    auto *detailRow = new QHBoxLayout;
    detailRow->setContentsMargins(15, 0, 0, 0);
    detailRow->addWidget(m_detail);
    header->addLayout(detailRow);
    column->addLayout(header);

    // What could not be done from here, said where it was asked for.
    auto *notices = new QVBoxLayout;
    notices->setContentsMargins(14, 0, 14, 10);
    notices->setSpacing(6);
    m_failure = new WrapLabel({}, 11, QFont::Normal, OV::Role::danger, this);
    m_failure->setObjectName(QStringLiteral("failureText"));
    notices->addWidget(m_failure);
    m_address = new AddressToOpen(TrayTexts::openByHand(), TrayTexts::copy(), this);
    notices->addWidget(m_address);
    m_siteAddress = new AddressToOpen(TrayTexts::openSiteByHand(), TrayTexts::copy(), this);
    m_siteAddress->setObjectName(QStringLiteral("siteAddressToOpen"));
    notices->addWidget(m_siteAddress);
    column->addLayout(notices);
    inset(column, 10, 0, 10, 0)->addWidget(new Divider);

    // Recently deployed sites.
    auto *recent = new QVBoxLayout(m_recentBlock);
    recent->setContentsMargins(0, 0, 0, 0);
    recent->setSpacing(0);
    auto *caption = new TextLabel(TrayTexts::recentlyDeployed(), 9.5, QFont::DemiBold, OV::Role::textTertiary);
    QFont captionFont = caption->font();
    captionFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    caption->setFont(captionFont);
    inset(recent, 14, 10, 14, 4)->addWidget(caption);
    m_recentRows->setContentsMargins(6, 0, 6, 0);
    m_recentRows->setSpacing(0);
    recent->addLayout(m_recentRows);
    inset(recent, 10, 6, 10, 0)->addWidget(new Divider);
    column->addWidget(m_recentBlock);

    // Open the main window.
    inset(column, 6, 6, 6, 0)->addWidget(m_openRow);

    // Bottom bar.
    auto *bar = inset(column, 14, 8, 14, 10);
    bar->setSpacing(12);
    for (Button *button : {m_settings, m_auth, m_updates})
        bar->addWidget(button, 0, Qt::AlignVCenter);
    bar->addStretch(1);
    bar->addWidget(m_quit, 0, Qt::AlignVCenter);
    m_updates->setVisible(Updater::isEnabled());

    connect(m_openRow, &QAbstractButton::clicked, this, [this] {
        emit dismissRequested();
        emit openWindowRequested();
    });
    connect(m_settings, &QAbstractButton::clicked, this, [this] {
        emit dismissRequested();
        emit settingsRequested();
    });
    connect(m_auth, &QAbstractButton::clicked, this, &MenuBarView::runAuthAction);
    connect(m_updates, &QAbstractButton::clicked, this, &MenuBarView::checkForUpdates);
    connect(m_quit, &QAbstractButton::clicked, this, &MenuBarView::quitRequested);

    for (auto signal : {&AppState::statusChanged, &AppState::configChanged, &AppState::identityChanged,
                        &AppState::sitesChanged, &AppState::isDeployingChanged, &AppState::isSigningInChanged})
        connect(&m_state, signal, this, &MenuBarView::refresh);
    connect(&m_state, &AppState::signInAddressChanged, this, &MenuBarView::refresh);
    connect(&m_state, &AppState::signInErrorChanged, this, [this] {
        // The browser's page sends the user back to the app: the failure of a sign-in begun here waits
        // here, whether or not the panel is open when it comes.
        if (m_state.signInError() && m_signInStarted && !m_signOutFailed) {
            m_signInFailed = true;
            m_signInFailureSeen = isVisible();
        }
        refreshNotices();
    });
    connect(&m_state, &AppState::isSigningInChanged, this, [this] {
        // The panel is open only while the user works in it: a sign-in that starts then began here.
        if (m_state.isSigningIn() && isVisible()) {
            m_signInStarted = true;
            m_signInFailed = false;
        } else if (!m_state.isSigningIn()) {
            m_signInStarted = false;
        }
    });

    connect(m_state.localServer(), &LocalServerController::phaseChanged, this, &MenuBarView::refresh);
    connect(&m_updater, &Updater::canCheckChanged, this, &MenuBarView::refresh);
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this,
            qOverload<>(&QWidget::update));
    refresh();
}

QString MenuBarView::subtitle(const AppState &state)
{
    QStringList parts{hostOf(state), TrayTexts::siteCount(state.sites().size())};
    // Only a deploy to the host shown; one to a host left shows in its own sheet.
    if (state.isDeployingHere())
        parts.append(TrayTexts::oneDeploying());
    if (state.localServer()->phase().kind == LocalServerController::Phase::Kind::running)
        parts.append(TrayTexts::localServer());
    return parts.join(TrayTexts::separator());
}

std::optional<MenuBarView::AuthAction> MenuBarView::authAction(const AppState &state)
{
    if (!state.config() || state.config()->isLocal())
        return std::nullopt;
    using Kind = AppState::Status::Kind;
    const Kind kind = state.status().kind;
    if (kind == Kind::notTeam || kind == Kind::signedOut) {
        if (state.isSigningIn())
            return std::nullopt;
        return AuthAction{TrayTexts::signIn(), true};
    }
    return AuthAction{TrayTexts::signOut(), false};
}

QString MenuBarView::titleText() const
{
    return isTitleOneLine() ? m_oneLineTitle->text() : m_title->text();
}

bool MenuBarView::isTitleOneLine() const
{
    return m_oneLineTitle->isVisibleTo(this);
}

QString MenuBarView::detailText() const
{
    return m_detail->text();
}

QList<RecentSiteRow *> MenuBarView::recentRows() const
{
    return m_recentBlock->isVisibleTo(this) ? m_rows : QList<RecentSiteRow *>();
}

void MenuBarView::showEvent(QShowEvent *event)
{
    // Relative times move on only when the panel is drawn anew; opening it is such a time.
    refresh();
    if (m_signInFailed)
        m_signInFailureSeen = true;
    QWidget::showEvent(event);
}

void MenuBarView::hideEvent(QHideEvent *event)
{
    // A failure is said once, in the panel that was open when it happened (or, for a sign-in that
    // ended in the browser, the first time the panel opens after).
    m_signOutFailed = false;
    m_openFailed = false;
    m_openFailure.clear();
    if (m_signInFailureSeen)
        m_signInFailed = false;
    refreshNotices();
    QWidget::hideEvent(event);
}

QString MenuBarView::failureText() const
{
    return m_failure->isVisibleTo(this) ? m_failure->text() : QString();
}

void MenuBarView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), OV::canvas());
    p.setPen(OV::borderStrong());
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void MenuBarView::refresh()
{
    refreshHeader();
    refreshRecent();
    refreshBar();
    refreshNotices();
}

void MenuBarView::refreshNotices()
{
    const std::optional<QString> &error = m_state.signInError();
    if (!error) {
        m_signOutFailed = false;
        m_signInFailed = false;
    }
    const QString said = (m_signOutFailed || m_signInFailed) ? *error : QString();
    m_failure->setText(said);
    m_failure->setVisible(!said.isEmpty());
    m_address->setAddress(m_state.isSigningIn() ? m_state.signInAddress() : std::nullopt);
    // An address no browser took, for the user to open by hand.
    m_siteAddress->setAddressText(m_openFailed ? std::optional<QString>(m_openFailure) : std::nullopt);
}

void MenuBarView::refreshHeader()
{
    using Kind = AppState::Status::Kind;
    const AppState::Status status = m_state.status();
    const auto &identity = m_state.identity();
    const QString host = hostOf(m_state);
    QString title;
    QString detail;
    bool oneLine = false;
    switch (status.kind) {
    case Kind::connecting:
    case Kind::connected:
        m_dotRole = OV::Role::accent;
        title = identity ? TrayTexts::connectedAs(identity->email) : TrayTexts::connecting();
        detail = subtitle(m_state);
        oneLine = true;
        break;
    case Kind::unreachable:
        m_dotRole = OV::Role::systemRed;
        title = TrayTexts::cantReach(host);
        detail = TrayTexts::retryingIn(status.retryIn);
        break;
    case Kind::notTeam:
        // The host's message stays out of the panel.
        m_dotRole = OV::Role::warning;
        title = TrayTexts::notTeam();
        detail = identity ? identity->email : host;
        break;
    case Kind::noHost:
        m_dotRole = OV::Role::textSecondary;
        title = TrayTexts::noPlatform();
        detail = TrayTexts::openToConnect();
        break;
    case Kind::signedOut:
        m_dotRole = OV::Role::warning;
        title = TrayTexts::notSignedIn();
        // Once no browser could be opened, only what the user can do is said: the address below.
        detail = m_state.isSigningIn() && !m_state.signInAddress() ? TrayTexts::waitingForBrowser()
                                                                   : TrayTexts::signInToSee(host);
        break;
    }
    m_dot->setRole(m_dotRole);
    m_oneLineTitle->setVisible(oneLine);
    m_title->setVisible(!oneLine);
    if (oneLine)
        m_oneLineTitle->setText(title);
    else
        m_title->setText(title);
    m_detail->setText(detail);
}

void MenuBarView::refreshRecent()
{
    const QList<SiteInfo> recent = m_state.recentSites();
    QHash<QString, RecentSiteRow *> byName;
    for (RecentSiteRow *row : std::as_const(m_rows))
        byName.insert(row->site().name, row);

    // Rows are kept by site name; only a changed order or set of sites moves them.
    QList<RecentSiteRow *> rows;
    for (const SiteInfo &site : recent) {
        RecentSiteRow *row = byName.take(site.name);
        if (!row) {
            row = new RecentSiteRow(m_state, site, m_recentBlock);
            // Said here only, where it was asked for: never again in the main window.
            connect(row, &RecentSiteRow::openFailed, this, [this](const QString &address) {
                m_openFailed = true;
                m_openFailure = address;
                refreshNotices();
            });
        } else if (!(row->site() == site))
            row->setSite(site);
        else
            row->refresh();
        rows.append(row);
    }
    for (RecentSiteRow *gone : std::as_const(byName)) {
        m_recentRows->removeWidget(gone);
        gone->hide();
        gone->deleteLater(); // it may be the row whose click led here
    }
    if (rows != m_rows) {
        for (int i = 0; i < rows.size(); ++i) {
            m_recentRows->removeWidget(rows[i]);
            m_recentRows->insertWidget(i, rows[i]);
        }
        m_rows = rows;
    }
    m_recentBlock->setVisible(!m_rows.isEmpty());
}

void MenuBarView::refreshBar()
{
    const auto action = authAction(m_state);
    m_auth->setVisible(action.has_value());
    if (action && m_auth->text() != action->title) {
        m_auth->setText(action->title);
        m_auth->updateGeometry();
    }
    m_updates->setEnabled(m_updater.canCheck());
}

void MenuBarView::runAuthAction()
{
    const auto action = authAction(m_state);
    if (!action) {
        emit dismissRequested();
        return;
    }
    if (action->signsIn) {
        m_signInStarted = true;
        m_signInFailed = false;
        m_state.signIn();
        // Without a browser the panel stays open with the address to open by hand.
        if (!m_state.signInAddress())
            emit dismissRequested();
        return;
    }
    if (m_state.signOut()) {
        emit dismissRequested();
        return;
    }
    // The app is still signed in: the panel stays open and says why.
    m_signOutFailed = true;
    refreshNotices();
}

void MenuBarView::checkForUpdates()
{
    emit dismissRequested();
    if (UpdateFramework *controller = m_updater.controller())
        controller->checkForUpdates();
}
