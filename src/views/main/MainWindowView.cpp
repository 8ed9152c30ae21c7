/*
 * Builds the main window's content and keeps it in step with the application state. Signals from
 * the state lead to route, which switches an outer stack between an onboarding view and a working
 * layout. The working layout holds a toolbar, two banners and an inner stack with one page chosen
 * by contentFor. Pages are made on demand and retired with deleteLater when replaced, so the
 * QPointer members go null once those widgets are destroyed. Every sheet and alert goes through
 * one SheetPresenter under a string key, and each sync method compares the state with what is
 * shown, then presents, updates or dismisses. Drops are accepted only while canDeploy holds, and
 * updateActions enables the choose-folder shortcut by a similar rule.
 */
#include "MainWindowView.h"
#include "DeploySheet.h"
#include "GitInstallSheet.h"

#include "CLIInstaller.h"
#include "CLIRelinkBanner.h"
#include "CouldNotOpenAlert.h"
#include "DeleteConfirmSheet.h"
#include "DeployFlow.h"
#include "DropOverlayView.h"
#include "EmptyStateView.h"
#include "MainTexts.h"
#include "NoHostView.h"
#include "OV.h"
#include "OnboardingView.h"
#include "RollbackConfirmSheet.h"
#include "SheetPresenter.h"
#include "SignInView.h"
#include "SiteListView.h"
#include "ToolbarView.h"
#include "UnreachableBanner.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

using Kind = AppState::Status::Kind;

// Keys under which the presenter tracks each sheet and alert. Presenting, dismissing and the
// presented or queued checks all look things up by these strings.
const QString MainWindowView::gitInstallKey = QStringLiteral("gitInstall");
const QString MainWindowView::rollbackKey = QStringLiteral("rollbackConfirm");
const QString MainWindowView::deleteKey = QStringLiteral("deleteConfirm");
const QString MainWindowView::rollbackAlertKey = QStringLiteral("rollbackFailed");
const QString MainWindowView::deleteAlertKey = QStringLiteral("deleteFailed");
const QString MainWindowView::collabAlertKey = QStringLiteral("collabHiccup");
const QString MainWindowView::openAlertKey = QStringLiteral("couldNotOpen");

namespace {

// The first local file among the dropped URLs; other URLs are not folders to deploy.
std::optional<QString> firstLocalFile(const QMimeData *mime)
{
    // A null mime pointer also gives nullopt, so callers can pass event->mimeData() without
    // checking it.
    if (!mime || !mime->hasUrls())
        return std::nullopt;
    const QList<QUrl> urls = mime->urls();
    // Scans in drop order and stops at the first local file. For example, a web link followed by
    // two files gives the first file's path, and a drop of only web links gives nullopt.
    for (const QUrl &url : urls) {
        if (url.isLocalFile())
            return url.toLocalFile();
    }
    return std::nullopt;
}

} // namespace

// The default factories build the real sheets. The second constructor accepts others, and an empty
// std::function makes the matching sync method present nothing.
MainWindowView::SheetFactories MainWindowView::defaultSheetFactories()
{
    return {
        [](AppState &state, const QSharedPointer<DeployFlow> &flow) -> QDialog * {
            return new DeploySheet(state, flow);
        },
        [](AppState &state) -> QDialog * { return new GitInstallSheet(state); },
    };
}

// Delegates, so both constructors share one setup path.
MainWindowView::MainWindowView(AppState &state, Updater &updater, QWidget *parent)
    : MainWindowView(state, updater, defaultSheetFactories(), parent)
{}

// The presenter, layout, overlay and actions are all made before the state signals are connected
// and before the initial route and sync calls at the end, which touch every one of them.
MainWindowView::MainWindowView(AppState &state, Updater &updater, SheetFactories factories, QWidget *parent)
    : QWidget(parent), m_state(state), m_updater(updater), m_factories(std::move(factories)),
      m_presenter(new SheetPresenter(this))
{
    setMinimumSize(minimumWidth, minimumHeight);
    setAcceptDrops(true);
    // The window's first focus lands here, not in the filter field: the toolbar starts unfocused.
    setFocusPolicy(Qt::StrongFocus);
    setFocus(Qt::OtherFocusReason);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Holds the onboarding view or the working layout; route retires one of them as it shows the
    // other.
    m_outer = new QStackedWidget(this);
    layout->addWidget(m_outer);

    // A direct child outside the layout, so it can cover the whole area. resizeEvent and
    // updateOverlay keep its geometry equal to rect().
    m_overlay = new DropOverlayView(this);
    m_overlay->hide();

    // One window-level action per key: two shortcuts with the same key in one window would cancel
    // each other out, and these must also fire while the filter field has the focus.
    m_find = new QAction(this);
    m_find->setShortcut(QKeySequence::Find);
    m_find->setShortcutContext(Qt::WindowShortcut);
    m_find->setAutoRepeat(false);
    // The toolbar is null during onboarding, and updateActions also disables this action then.
    connect(m_find, &QAction::triggered, this, [this] {
        if (m_toolbar)
            m_toolbar->focusFilter();
    });
    addAction(m_find);
    m_chooseFolder = new QAction(this);
    m_chooseFolder->setShortcut(MainTexts::chooseFolderShortcut());
    m_chooseFolder->setShortcutContext(Qt::WindowShortcut);
    // Held down, the key opens one chooser.
    m_chooseFolder->setAutoRepeat(false);
    // The state object lives as long as the application: the chooser runs to its end.
    connect(m_chooseFolder, &QAction::triggered, this, [this] { m_state.chooseFolderAndDeploy(); });
    addAction(m_chooseFolder);

    // Three alerts of one shape. Each slot reads its error from the state, clears only that error
    // when dismissed, and keeps the open box. The order here fixes indices 0, 1 and 2, which the
    // connections below use.
    m_alerts = {
        {{rollbackAlertKey, MainTexts::rollbackFailed(), [this]() -> const auto &{return m_state.rollbackError();
}
, [this] { m_state.setRollbackError(std::nullopt); },
{}
}
, {deleteAlertKey, MainTexts::deleteFailed(), [this]() -> const auto &{return m_state.deleteError();
}
, [this] { m_state.setDeleteError(std::nullopt); },
{}
}
,
{
    collabAlertKey, MainTexts::collabHiccup(), [this]() -> const auto &
    {
        return m_state.collabError();
    }
    , [this] { m_state.setCollabError(std::nullopt); },
    {}
}
}
}
;

// Any of these four changes can alter which page is due. route rebuilds only when the page
// actually changes.
for (auto signal :
     {&AppState::needsOnboardingChanged, &AppState::statusChanged, &AppState::sitesChanged, &AppState::filterChanged})
    connect(&m_state, signal, this, &MainWindowView::route);
// The unreachable banner depends on the status and the local server phase, and the relink banner
// depends on the CLI status, so a change to any of them re-evaluates both banners.
connect(&m_state, &AppState::statusChanged, this, &MainWindowView::updateBanners);
connect(m_state.localServer(), &LocalServerController::phaseChanged, this, &MainWindowView::updateBanners);
connect(m_state.cli(), &CLIInstaller::statusChanged, this, &MainWindowView::updateBanners);
connect(&m_state, &AppState::configChanged, this, [this] {
    updateOverlay();
    updateActions();
    // A confirmation names a site of the host it was asked on.
    for (const QString &key : {rollbackKey, deleteKey})
        m_presenter->dismiss(key);
    // The targets are cleared together with their sheets, so the getters report no target after
    // the host changes.
    m_rollbackTarget.reset();
    m_deleteTarget.reset();
});
connect(&m_state, &AppState::deployFlowChanged, this, &MainWindowView::syncDeploySheet);
connect(&m_state, &AppState::showGitInstallSheetChanged, this, &MainWindowView::syncGitInstallSheet);
// These indices match the order of m_alerts above.
connect(&m_state, &AppState::rollbackErrorChanged, this, [this] { syncAlert(m_alerts[0]); });
connect(&m_state, &AppState::deleteErrorChanged, this, [this] { syncAlert(m_alerts[1]); });
connect(&m_state, &AppState::collabErrorChanged, this, [this] { syncAlert(m_alerts[2]); });
connect(&m_state, &AppState::openErrorChanged, this, &MainWindowView::syncOpenAlert);
connect(&m_state, &AppState::openErrorAddressChanged, this, &MainWindowView::syncOpenAlert);
// Repaints on an appearance change, because paintEvent fills the area with the theme's canvas
// colour.
connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this,
        qOverload<>(&QWidget::update));

// Signals report only later changes, so the page, sheets and alerts the state already calls for
// are shown here.
route();
syncDeploySheet();
syncGitInstallSheet();
for (AlertSlot &slot : m_alerts)
    syncAlert(slot);
syncOpenAlert();
}

MainWindowView::~MainWindowView() = default;

// For example, connected with no sites and an empty filter gives empty. The same status with a
// filter of one space gives siteList.
MainWindowView::Page MainWindowView::contentFor(const AppState::Status &status, bool hasSites, const QString &filter)
{
    switch (status.kind) {
    case Kind::noHost:
        return Page::noHost;
    case Kind::signedOut:
    case Kind::notTeam:
        return Page::signIn;
    case Kind::connected:
        return !hasSites && filter.isEmpty() ? Page::empty : Page::siteList;
    case Kind::connecting:
    case Kind::unreachable:
        return Page::siteList;
    }
    // Reached only for a kind outside the listed cases, and falls back to the list.
    return Page::siteList;
}

// An unreachable status gives its own countdown. Otherwise a local server that is building or
// starting shows the banner with 0, and anything else hides it. When both apply, the status's
// value wins.
std::optional<int> MainWindowView::bannerRetryIn(const AppState::Status &status,
                                                 const LocalServerController::Phase &phase)
{
    using PhaseKind = LocalServerController::Phase::Kind;
    if (status.kind == Kind::unreachable)
        return status.retryIn;
    if (phase.kind == PhaseKind::building || phase.kind == PhaseKind::starting)
        return 0;
    return std::nullopt;
}

bool MainWindowView::canDeploy() const
{
    const Kind kind = m_state.status().kind;
    // Only the three listed kinds are refused. Connecting and connected pass, and so does noHost
    // whenever a config is present.
    return !m_state.needsOnboarding() && m_state.config().has_value() && kind != Kind::unreachable &&
           kind != Kind::notTeam && kind != Kind::signedOut;
}

QWidget *MainWindowView::currentPage() const
{
    // The page widget is null during onboarding, so the onboarding view stands in for it.
    return m_page == Page::onboarding ? m_onboarding.data() : m_pageWidget.data();
}

ToolbarView *MainWindowView::toolbar() const
{
    return m_toolbar;
}

UnreachableBanner *MainWindowView::unreachableBanner() const
{
    return m_banner;
}

CLIRelinkBanner *MainWindowView::relinkBanner() const
{
    return m_relink;
}

QString MainWindowView::deployKey(const DeployFlow &flow)
{
    // One key per flow id. A new flow replaces the old sheet, while repeated signals for the same
    // flow keep it.
    return QStringLiteral("deploy:") + flow.id().toString(QUuid::WithoutBraces);
}

// Each branch builds its side if needed, shows it and retires the other. The overlay and the
// actions are then re-evaluated, because both depend on what is showing.
void MainWindowView::route()
{
    if (m_state.needsOnboarding()) {
        if (!m_onboarding) {
            // Made afresh each time onboarding comes up, so it starts at the welcome step.
            m_onboarding = new OnboardingView(m_state, m_outer);
            m_outer->addWidget(m_onboarding);
        }
        m_outer->setCurrentWidget(m_onboarding);
        retire(m_working);
        // These are set to null at once rather than left to QPointer. QPointer would keep pointing
        // at the widgets until deleteLater runs, and later code tests these members for null.
        m_working = nullptr;
        m_toolbar = nullptr;
        m_banner = nullptr;
        m_relink = nullptr;
        m_content = nullptr;
        // A null page widget makes the next showPage build a page even if it names the same page.
        m_page = Page::onboarding;
        m_pageWidget = nullptr;
    } else {
        if (!m_working)
            buildWorkingLayout();
        m_outer->setCurrentWidget(m_working);
        retire(m_onboarding);
        m_onboarding = nullptr;
        showPage(contentFor(m_state.status(), !m_state.sites().isEmpty(), m_state.filter()));
    }
    updateOverlay();
    updateActions();
}

// Builds the toolbar, banners and inner stack each time onboarding is left. The inner stack gets
// stretch 1, so the page takes all the height the toolbar and banners leave.
void MainWindowView::buildWorkingLayout()
{
    m_working = new QWidget(m_outer);
    auto *column = new QVBoxLayout(m_working);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_toolbar = new ToolbarView(m_state, m_working);
    column->addWidget(m_toolbar);
    m_banner = new UnreachableBanner(m_state, m_working);
    column->addWidget(m_banner);
    m_relink = new CLIRelinkBanner(m_state, m_working);
    column->addWidget(m_relink);
    m_content = new QStackedWidget(m_working);
    column->addWidget(m_content, 1);
    m_outer->addWidget(m_working);
    // No page exists yet, so the showPage that follows in route always builds one.
    m_pageWidget = nullptr;
    // The banner signals may have fired while this layout did not exist, so the banners are set
    // for the current state here.
    updateBanners();
}

void MainWindowView::showPage(Page page)
{
    // When the same page is already shown, nothing is rebuilt. A sign-in page still gets its
    // not-team message refreshed, since a switch between signedOut and notTeam keeps that page.
    if (page == m_page && m_pageWidget) {
        if (page == Page::signIn) {
            const AppState::Status &status = m_state.status();
            static_cast<SignInView *>(m_pageWidget.data())
                ->setNotTeamMessage(status.kind == Kind::notTeam ? std::optional(status.message) : std::nullopt);
        }
        return;
    }
    // A page is built each time it comes up and goes when another replaces it, so it starts clean
    // (an empty host field) and takes its own sheets with it.
    QWidget *old = m_pageWidget;
    // The new page is added and made current before the old one is retired, so the stack is never
    // left without a current page.
    m_page = page;
    m_pageWidget = makePage(page);
    m_content->addWidget(m_pageWidget);
    m_content->setCurrentWidget(m_pageWidget);
    retire(old);
}

QWidget *MainWindowView::makePage(Page page)
{
    switch (page) {
    case Page::noHost:
        return new NoHostView(m_state, m_content);
    case Page::signIn: {
        const AppState::Status &status = m_state.status();
        return new SignInView(m_state, status.kind == Kind::notTeam ? std::optional(status.message) : std::nullopt,
                              m_content);
    }
    case Page::empty:
        return new EmptyStateView(m_state, m_content);
    case Page::siteList:
    case Page::onboarding: {
        // The list gets the shared presenter for its own sheets and reports rollback and delete
        // requests back here, where the confirmation sheets are made.
        auto *list = new SiteListView(m_state, *m_presenter, m_content);
        connect(list, &SiteListView::rollbackRequested, this, &MainWindowView::presentRollback);
        connect(list, &SiteListView::deleteRequested, this, &MainWindowView::presentDelete);
        return list;
    }
    }
    return nullptr;
}

void MainWindowView::retire(QWidget *widget)
{
    if (!widget)
        return;
    // Later, not now: the change may come from a click inside the page being replaced.
    if (auto *stack = qobject_cast<QStackedWidget *>(widget->parentWidget()))
        stack->removeWidget(widget);
    widget->hide();
    widget->deleteLater();
}

void MainWindowView::updateBanners()
{
    // Both banners are absent during onboarding and are skipped then. buildWorkingLayout calls
    // this again once they exist.
    if (m_banner) {
        const std::optional<int> retryIn = bannerRetryIn(m_state.status(), m_state.localServer()->phase());
        // The countdown is set only when there is one; a hidden banner keeps its last value.
        if (retryIn)
            m_banner->setRetryIn(*retryIn);
        m_banner->setVisible(retryIn.has_value());
    }
    if (m_relink)
        m_relink->setVisible(m_state.cli()->status().kind == CLIInstaller::Status::Kind::linkedElsewhere);
}

void MainWindowView::updateOverlay()
{
    // The host label is refreshed even when visibility does not change, since a config change also
    // calls this.
    m_overlay->setHost(MainTexts::hostLabel(m_state.config()));
    const bool show = m_dropTargeted && canDeploy();
    // Geometry and raise are applied only when the overlay goes from hidden to shown, which keeps
    // it above pages added since it was last shown.
    if (show == m_overlay->isVisible())
        return;
    if (show) {
        m_overlay->setGeometry(rect());
        m_overlay->raise();
    }
    m_overlay->setVisible(show);
}

// The choose-folder rule depends on the page. It is always on for the empty page. On the list page
// it needs a config and a status other than unreachable, notTeam or signedOut. It is off on every
// other page and during onboarding.
void MainWindowView::updateActions()
{
    const bool working = !m_state.needsOnboarding();
    m_find->setEnabled(working);
    bool choose = false;
    if (working && m_page == Page::empty) {
        choose = true;
    } else if (working && m_page == Page::siteList) {
        // The list page's "New project" rule.
        const Kind kind = m_state.status().kind;
        choose = m_state.config().has_value() && kind != Kind::unreachable && kind != Kind::notTeam &&
                 kind != Kind::signedOut;
    }
    m_chooseFolder->setEnabled(choose);
}

void MainWindowView::setDropTargeted(bool targeted)
{
    // Only a real change reaches updateOverlay.
    if (m_dropTargeted == targeted)
        return;
    m_dropTargeted = targeted;
    updateOverlay();
}

void MainWindowView::dragEnterEvent(QDragEnterEvent *event)
{
    // A drag that cannot end in a deploy is turned away at once, so the pointer shows it.
    if (!firstLocalFile(event->mimeData()) || !canDeploy()) {
        event->ignore();
        return;
    }
    // The copy action tells the source that its files are not moved.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    setDropTargeted(true);
}

void MainWindowView::dragMoveEvent(QDragMoveEvent *event)
{
    // canDeploy is checked again on every move, because the state can change in the middle of a
    // drag. The mime data was already vetted on enter.
    if (!canDeploy()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void MainWindowView::dragLeaveEvent(QDragLeaveEvent *event)
{
    setDropTargeted(false);
    QWidget::dragLeaveEvent(event);
}

void MainWindowView::dropEvent(QDropEvent *event)
{
    // The overlay goes away on every outcome, accepted or not.
    setDropTargeted(false);
    const std::optional<QString> folder = firstLocalFile(event->mimeData());
    // Both checks repeat here, because the state may have changed since the drag entered.
    if (!canDeploy() || !folder) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // After the drag has ended; whether it is a folder and whether a deploy may begin is the state's
    // decision.
    AppState *state = &m_state;
    QMetaObject::invokeMethod(
        state, [state, path = *folder] { state->beginDeploy(path); }, Qt::QueuedConnection);
}

void MainWindowView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Keeps the overlay covering the whole view even while it is hidden.
    m_overlay->setGeometry(rect());
}

void MainWindowView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), OV::canvas());
}

void MainWindowView::syncDeploySheet()
{
    // Keys are compared rather than pointers. For example, flow A followed by flow B dismisses A's
    // key, stores B's key and presents B's sheet. A null flow after that dismisses B's sheet and
    // leaves the key empty.
    const QSharedPointer<DeployFlow> &flow = m_state.deployFlow();
    const QString key = flow ? deployKey(*flow) : QString();
    if (key == m_deployKey)
        return;
    if (!m_deployKey.isEmpty())
        m_presenter->dismiss(m_deployKey);
    // The key is recorded even when no sheet is made, so the factory is not asked again for the
    // same flow.
    m_deployKey = key;
    if (flow && m_factories.deploySheet) {
        if (QDialog *sheet = m_factories.deploySheet(m_state, flow))
            m_presenter->present(key, sheet);
    }
}

void MainWindowView::syncGitInstallSheet()
{
    if (!m_state.showGitInstallSheet()) {
        m_presenter->dismiss(gitInstallKey);
        return;
    }
    // With the flag set and the sheet already presented or queued, nothing new is made, so
    // repeated signals never stack duplicate sheets.
    if (m_presenter->isPresented(gitInstallKey) || m_presenter->isQueued(gitInstallKey) || !m_factories.gitInstallSheet)
        return;
    if (QDialog *sheet = m_factories.gitInstallSheet(m_state))
        m_presenter->present(gitInstallKey, sheet);
}

void MainWindowView::syncAlert(AlertSlot &slot)
{
    // No error: forget the box and dismiss it. An error while a box is open: update its text in
    // place instead of presenting a second box. Otherwise present a new alert and keep it.
    const std::optional<QString> &error = slot.error();
    if (!error) {
        slot.box = nullptr;
        m_presenter->dismiss(slot.key);
        return;
    }
    if (slot.box) {
        SheetPresenter::setAlertMessage(slot.box, *error);
        return;
    }
    // Dismissing clears this alert's own error and nothing else.
    slot.box = m_presenter->alert(slot.key, slot.title, *error, slot.clear);
}

void MainWindowView::syncOpenAlert()
{
    const std::optional<QString> &error = m_state.openError();
    if (!error) {
        m_openAlert = nullptr;
        m_presenter->dismiss(openAlertKey);
        return;
    }
    // A missing address becomes an empty string.
    const QString address = m_state.openErrorAddress().value_or(QString());
    if (m_openAlert) {
        m_openAlert->setFailure(*error, address);
        return;
    }
    // Also skipped while the presenter already holds this key, so a second alert never queues
    // behind the first.
    if (m_presenter->isPresented(openAlertKey) || m_presenter->isQueued(openAlertKey))
        return;
    // Dismissing clears this alert's own error and nothing else.
    m_openAlert = new CouldNotOpenAlert(*error, address, [this] {
        m_state.setOpenError(std::nullopt);
        m_state.setOpenErrorAddress(std::nullopt);
    });
    m_presenter->present(openAlertKey, m_openAlert);
}

void MainWindowView::presentRollback(const SiteInfo &site)
{
    // Each request builds a fresh sheet for the given site.
    presentConfirmation(rollbackKey, new RollbackConfirmSheet(m_state, site), site, m_rollbackTarget, m_rollbackSheet);
}

void MainWindowView::presentDelete(const SiteInfo &site)
{
    presentConfirmation(deleteKey, new DeleteConfirmSheet(m_state, site), site, m_deleteTarget, m_deleteSheet);
}

void MainWindowView::presentConfirmation(const QString &key, QDialog *sheet, const SiteInfo &site,
                                         std::optional<SiteInfo> &target, QPointer<QDialog> &shown)
{
    // A request for another site replaces the sheet; the target goes with the sheet that set it.
    m_presenter->dismiss(key);
    target = site;
    shown = sheet;
    // The target is cleared only if this sheet is still the current one. If a newer request
    // replaced it, the older sheet finishing must not clear the new site. The captured references
    // are members of this view, which is the connection's context.
    connect(sheet, &QDialog::finished, this, [&target, &shown, sheet] {
        if (shown == sheet)
            target.reset();
    });
    m_presenter->present(key, sheet);
}
