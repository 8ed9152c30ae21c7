#include "OrrinvaleApp.h"

#include "AppState.h"
#include "Button.h"
#include "ChildProcess.h"
#include "DeployFlow.h"
#include "ErrorTexts.h"
#include "FolderDialog.h"
#include "MainWindow.h"
#include "MenuBarIcon.h"
#include "MenuBarView.h"
#include "OnboardingView.h"
#include "RecentSiteRow.h"
#include "SettingsWindow.h"
#include "SingleInstance.h"
#include "SiteRow.h"
#include "TemporaryFolder.h"
#include "TrayPanel.h"
#include "TrayTexts.h"
#include "Updater.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMetaMethod>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

const char *statusName(const AppState::Status &status)
{
    using Kind = AppState::Status::Kind;
    switch (status.kind) {
    case Kind::unreachable:
        return "unreachable";
    case Kind::notTeam:
        return "notTeam";
    case Kind::noHost:
        return "noHost";
    case Kind::connecting:
        return "connecting";
    case Kind::connected:
        return "connected";
    case Kind::signedOut:
        return "signedOut";
    }
    return "?";
}

// The state object's real services; the folder chooser is the one that needs a widget.
AppState::Services services()
{
    AppState::Services services;
    services.chooseFolder = &FolderDialog::choose;
    return services;
}

void trace(const QByteArray &line)
{
    std::fprintf(stderr, "ov-trace: %s\n", line.constData());
    std::fflush(stderr);
}

// Reports the first-run guide's step and primary button each time the button is drawn differently.
class OnboardingSteps : public QObject
{
public:
    explicit OnboardingSteps(OnboardingView *view) : QObject(view), m_view(view)
    {
        view->primaryButton()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::Paint)
            return false;
        static const char *const names[] = {"welcome", "setup", "signIn"};
        const QAbstractButton *button = m_view->primaryButton();
        const QByteArray line = QByteArray(names[int(m_view->step())]) + ", “" + button->text().toUtf8() + "” " +
                                (button->isEnabled() ? "enabled" : "disabled");
        if (line != m_last) {
            m_last = line;
            trace("onboarding: " + line);
        }
        return false;
    }

private:
    OnboardingView *m_view;
    QByteArray m_last;
};

// Reports each top-level window as it appears (sheets, menus, popups), with where it is, so an
// X session test can find what to click; and follows the first-run guide whenever it appears.
class WindowShows : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto *guide = qobject_cast<OnboardingView *>(watched); guide && !guide->property("ovTraced").toBool()) {
                guide->setProperty("ovTraced", true);
                new OnboardingSteps(guide);
            }
            // What the folder chooser's field holds, so a test that pastes a path presses Return only
            // once the field has all of it.
            if (auto *chooser = qobject_cast<QFileDialog *>(watched);
                chooser && !chooser->property("ovTraced").toBool()) {
                chooser->setProperty("ovTraced", true);
                if (auto *field = chooser->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                    connect(field, &QLineEdit::textChanged, chooser,
                            [](const QString &text) { trace("folder chooser field: " + text.toUtf8()); });
            }
        }
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            const auto *widget = static_cast<QWidget *>(watched);
            if (widget->isWindow()) {
                const QRect r = widget->frameGeometry();
                trace(QByteArray("window shown: ") + widget->metaObject()->className() + " id " +
                      QByteArray::number(quint64(widget->winId())) + " at " + QByteArray::number(r.x()) + ',' +
                      QByteArray::number(r.y()) + ' ' + QByteArray::number(r.width()) + 'x' +
                      QByteArray::number(r.height()));
            }
        }
        return false;
    }
};

// Reports where the site rows are on screen whenever that changes after the main window drew
// itself, so an X session test can point at a row.
class RowPositions : public QObject
{
public:
    explicit RowPositions(QWidget *window) : QObject(window), m_window(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest)
            QTimer::singleShot(0, this, &RowPositions::report);
        return false;
    }

private:
    void report()
    {
        QByteArray line;
        const auto rows = m_window->findChildren<SiteRow *>();
        for (const SiteRow *row : rows) {
            if (!row->isVisible())
                continue;
            const QPoint at = row->mapToGlobal(QPoint(0, 0));
            line += ' ' + row->site().name.toUtf8() + '@' + QByteArray::number(at.x()) + ',' +
                    QByteArray::number(at.y()) + ',' + QByteArray::number(row->width()) + 'x' +
                    QByteArray::number(row->height());
        }
        if (line == m_last)
            return;
        m_last = line;
        trace("rows:" + line);
    }

    QWidget *m_window;
    QByteArray m_last;
};

// Reports where a window's named buttons are, from its top left corner, whenever that changes as the
// window is shown, laid out or drawn, so an X session test can click one.
class ButtonPositions : public QObject
{
public:
    // Once for each window.
    static void follow(QWidget *window, const QByteArray &name)
    {
        if (window->property("ovButtonsTraced").toBool())
            return;
        window->setProperty("ovButtonsTraced", true);
        new ButtonPositions(window, name);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Resize:
        case QEvent::LayoutRequest:
        case QEvent::UpdateRequest:
            QTimer::singleShot(0, this, &ButtonPositions::report);
            break;
        default:
            break;
        }
        return false;
    }

private:
    ButtonPositions(QWidget *window, const QByteArray &name) : QObject(window), m_window(window), m_name(name)
    {
        window->installEventFilter(this);
        QTimer::singleShot(0, this, &ButtonPositions::report);
    }

    void report()
    {
        QByteArrayList lines;
        const auto buttons = m_window->findChildren<QAbstractButton *>();
        for (const QAbstractButton *button : buttons) {
            if (button->objectName().isEmpty() || !button->isVisibleTo(m_window))
                continue;
            const QPoint at = button->mapTo(m_window, QPoint(0, 0));
            lines.append(m_name + ": button " + button->objectName().toUtf8() + " “" + button->text().toUtf8() +
                         "” at " + QByteArray::number(at.x()) + ',' + QByteArray::number(at.y()) + ' ' +
                         QByteArray::number(button->width()) + 'x' + QByteArray::number(button->height()));
        }
        if (lines == m_last)
            return;
        m_last = lines;
        for (const QByteArray &line : lines)
            trace(line);
    }

    QWidget *m_window;
    QByteArray m_name;
    QByteArrayList m_last;
};

// Reports once when the main window has drawn itself while the state holds sites (the startup
// benchmark waits for it).
class FirstFilledPaint : public QObject
{
public:
    FirstFilledPaint(QWidget *window, const AppState &state) : QObject(window), m_state(state)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest && !m_state.sites().isEmpty()) {
            watched->removeEventFilter(this);
            const QByteArray line =
                "main window: painted with " + QByteArray::number(m_state.sites().size()) + " sites";
            // The window paints while it handles this event; report once that is done.
            QTimer::singleShot(0, this, [this, line] {
                trace(line);
                deleteLater();
            });
        }
        return false;
    }

private:
    const AppState &m_state;
};
int terminationPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(terminationPipe[1], &byte, 1);
}

} // namespace

OrrinvaleApp::OrrinvaleApp(std::function<bool()> trayAvailable, QObject *parent)
    : QObject(parent), m_state(std::make_unique<AppState>(services())), m_updater(std::make_unique<Updater>()),
      m_trayAvailable(trayAvailable ? std::move(trayAvailable) : &QSystemTrayIcon::isSystemTrayAvailable)
{
    connect(qApp, &QCoreApplication::aboutToQuit, this, &OrrinvaleApp::stopWork);

    m_tray = new QSystemTrayIcon(this);
    m_tray->setToolTip(MainWindow::title());
    m_icon = new MenuBarIcon(*m_state, this);
    m_tray->setIcon(m_icon->icon());
    connect(m_icon, &MenuBarIcon::iconChanged, m_tray, &QSystemTrayIcon::setIcon);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            togglePanel();
    });

    // Some tray hosts never report a click and only offer the menu.
    m_trayMenu = std::make_unique<QMenu>();
    m_trayMenu->addAction(TrayTexts::openApp(), this, &OrrinvaleApp::showMainWindow);
    m_trayMenu->addAction(TrayTexts::settings(), this, &OrrinvaleApp::showSettings);
    m_trayMenu->addSeparator();
    m_trayMenu->addAction(TrayTexts::quit(), this, &OrrinvaleApp::quit);
    m_tray->setContextMenu(m_trayMenu.get());
    followTrayHost();

    connect(m_state.get(), &AppState::isSigningInChanged, this, &OrrinvaleApp::followSignIn);
    connect(m_state.get(), &AppState::identityChanged, this, &OrrinvaleApp::returnFromSignIn);
    connect(m_state.get(), &AppState::statusChanged, this, &OrrinvaleApp::returnFromSignIn);
}

OrrinvaleApp::~OrrinvaleApp()
{
    // The windows read the state, so they go before it.
    delete m_panel;
    delete m_settings;
    delete m_mainWindow;
    delete m_tray;
    m_tray = nullptr;
    // The icon follows the state's signals, so it goes before the state too.
    delete m_icon;
    m_icon = nullptr;
}

MainWindow *OrrinvaleApp::mainWindow() const
{
    return m_mainWindow;
}

SettingsWindow *OrrinvaleApp::settingsWindow() const
{
    return m_settings;
}

TrayPanel *OrrinvaleApp::trayPanel() const
{
    return m_panel;
}

void OrrinvaleApp::launch(const std::optional<QUrl> &link)
{
    showTray();
    showMainWindow();
    if (link)
        handleLink(*link);
}

void OrrinvaleApp::showTray()
{
    // Shown even without a tray: the desktop may start one later (an autostart entry can run first).
    m_tray->show();
    m_icon->appear();
}

void OrrinvaleApp::followTrayHost()
{
    // Qt docks the icon only into a tray that is there when the icon is shown. The X11 platform
    // announces a tray that starts later only through its native interface, a QObject whose class
    // is not public; platforms without that signal need nothing of this.
    auto *native = reinterpret_cast<QObject *>(QGuiApplication::platformNativeInterface());
    if (!native)
        return;
    const int signal = native->metaObject()->indexOfSignal("systemTrayWindowChanged(QScreen*)");
    const int slot = metaObject()->indexOfSlot("onTrayHostChanged()");
    if (signal < 0 || slot < 0)
        return;
    connect(native, native->metaObject()->method(signal), this, metaObject()->method(slot));
}

void OrrinvaleApp::onTrayHostChanged()
{
    if (!m_tray->isVisible() || !m_trayAvailable())
        return;
    // Showing again docks the icon into the tray that is there now.
    m_tray->hide();
    m_tray->show();
    emit trayHostChanged();
}

void OrrinvaleApp::stopWork()
{
    m_state->shutDown();
    ChildProcess::endAll();
    // After the children: an archiver must not write into a folder being removed.
    TemporaryFolder::removeAll();
}

void OrrinvaleApp::quitOnTerminationSignals()
{
    if (::pipe2(terminationPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, &QCoreApplication::quit);
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

void OrrinvaleApp::showMainWindow()
{
    if (!m_mainWindow) {
        m_mainWindow = new MainWindow(*m_state, *m_updater);
        // Settings and Quit stay reachable from the keyboard when there is no tray panel to offer them.
        const auto addWindowAction = [this](const QKeySequence &keys, auto slot) {
            auto *action = new QAction(m_mainWindow);
            action->setShortcut(keys);
            action->setShortcutContext(Qt::WindowShortcut);
            // A held key acts once.
            action->setAutoRepeat(false);
            connect(action, &QAction::triggered, this, slot);
            m_mainWindow->addAction(action);
        };
        addWindowAction(QKeySequence(Qt::CTRL | Qt::Key_Comma), &OrrinvaleApp::showSettings);
        addWindowAction(QKeySequence(Qt::CTRL | Qt::Key_Q), &OrrinvaleApp::quit);
        connect(m_mainWindow, &QObject::destroyed, this, [this] {
            emit mainWindowClosed();
            // Without a tray nothing would be left to bring the application back.
            if (!m_trayAvailable())
                QCoreApplication::quit();
        });
        emit mainWindowOpened();
    }
    m_mainWindow->show();
    m_mainWindow->raise();
    m_mainWindow->activateWindow();
}

void OrrinvaleApp::showSettings()
{
    if (!m_settings)
        m_settings = new SettingsWindow(*m_state, *m_updater);
    m_settings->show();
    m_settings->raise();
    m_settings->activateWindow();
    emit settingsShown();
}

void OrrinvaleApp::quit()
{
    QCoreApplication::quit();
}

void OrrinvaleApp::togglePanel()
{
    if (!m_panel) {
        m_panel = new TrayPanel(*m_state, *m_updater);
        MenuBarView *view = m_panel->view();
        connect(view, &MenuBarView::openWindowRequested, this, &OrrinvaleApp::showMainWindow);
        connect(view, &MenuBarView::settingsRequested, this, &OrrinvaleApp::showSettings);
        connect(view, &MenuBarView::quitRequested, this, &OrrinvaleApp::quit);
    }
    if (m_panel->isVisible()) {
        m_panel->hide();
        return;
    }
    if (m_panel->closedJustNow())
        return;
    QRect anchor = m_tray ? m_tray->geometry() : QRect();
    // Often empty on StatusNotifierItem hosts: then the pointer marks where the icon is.
    if (!anchor.isValid() || anchor.isEmpty())
        anchor = QRect(QCursor::pos(), QSize(1, 1));
    m_panel->showNear(anchor);
    emit panelOpened();
}

void OrrinvaleApp::followSignIn()
{
    m_signInPending = m_state->isSigningIn();
    // A sign-in starts from a click in the window the user is in. The main window's panels and the
    // first-run guide start it there; the tray panel closes as it starts one, and the main window
    // is where its user comes back to.
    if (m_signInPending)
        m_signInFromSettings = m_settings && QApplication::activeWindow() == m_settings;
}

void OrrinvaleApp::returnFromSignIn()
{
    // The browser handed the session back: a sign-in under way sets the identity and `connecting`.
    if (!m_signInPending || !m_state->isSigningIn() || !m_state->identity() ||
        m_state->status().kind != AppState::Status::Kind::connecting)
        return;
    m_signInPending = false;
    QWidget *window = m_signInFromSettings && m_settings ? static_cast<QWidget *>(m_settings) : m_mainWindow.data();
    if (!window || !window->isVisible())
        return;
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    window->activateWindow();
}

void OrrinvaleApp::handleLink(const QUrl &link)
{
    showMainWindow();
    m_state->handleDeepLink(link);
}

void OrrinvaleApp::listenTo(SingleInstance &instance)
{
    connect(&instance, &SingleInstance::showRequested, this, &OrrinvaleApp::showMainWindow);
    connect(&instance, &SingleInstance::linkReceived, this, &OrrinvaleApp::handleLink);
}

void OrrinvaleApp::traceToStderr()
{
    trace(QByteArray("tray: ") + (m_trayAvailable() ? "available" : "unavailable"));
    connect(this, &OrrinvaleApp::trayHostChanged, this, [] { trace("tray host: changed"); });
    trace(QByteArray("status: ") + statusName(m_state->status()));
    connect(m_state.get(), &AppState::statusChanged, this,
            [this] { trace(QByteArray("status: ") + statusName(m_state->status())); });
    connect(m_state.get(), &AppState::filterChanged, this,
            [this] { trace(QByteArray("filter: ") + m_state->filter().toUtf8()); });
    // The sites with collaboration work under way, so a test can wait for that work to end.
    connect(m_state.get(), &AppState::collabBusyChanged, this, [this] {
        QStringList busy(m_state->collabBusy().cbegin(), m_state->collabBusy().cend());
        busy.sort();
        trace(QByteArray("collab busy:") + (busy.isEmpty() ? QByteArray() : ' ' + busy.join(u' ').toUtf8()));
    });
    connect(this, &OrrinvaleApp::mainWindowOpened, this, [this] {
        trace("main window: opened");
        new FirstFilledPaint(m_mainWindow, *m_state);
        new RowPositions(m_mainWindow);
    });
    connect(this, &OrrinvaleApp::mainWindowClosed, this, [] { trace("main window: closed"); });
    connect(this, &OrrinvaleApp::settingsShown, this, [this] {
        trace("settings: shown");
        ButtonPositions::follow(m_settings, "settings");
    });
    qApp->installEventFilter(new WindowShows(this));
    auto *errors = new ErrorTextWatch(this);
    qApp->installEventFilter(errors);
    connect(errors, &ErrorTextWatch::shown, this,
            [](const QString &text) { trace("error shown: " + QString(text).replace(u'\n', u' ').toUtf8()); });
    connect(m_state.get(), &AppState::needsOnboardingChanged, this, [this] {
        if (!m_state->needsOnboarding())
            trace("onboarding: finished");
    });
    connect(m_state.get(), &AppState::sitesChanged, this, [this] {
        QStringList names;
        for (const SiteInfo &site : m_state->sites())
            names.append(site.name);
        trace("sites: " + names.join(u' ').toUtf8());
    });
    connect(m_state.get(), &AppState::deployFlowChanged, this, [this] {
        const QSharedPointer<DeployFlow> flow = m_state->deployFlow();
        if (!flow) {
            trace("deploy: closed");
            return;
        }
        trace("deploy: " + flow->siteName().toUtf8() + " from " + flow->folder().toUtf8());
        connect(flow.get(), &DeployFlow::phaseChanged, this, [flow = flow.get()] {
            const DeployFlow::Phase phase = flow->phase();
            switch (phase.kind) {
            case DeployFlow::Phase::Kind::confirm:
                trace("deploy: confirm");
                break;
            case DeployFlow::Phase::Kind::deploying:
                trace("deploy: deploying");
                if (flow->destination())
                    trace("deploy: destination " + flow->destination()->host().toUtf8());
                break;
            case DeployFlow::Phase::Kind::success:
                trace("deploy: success " + phase.response.url.toUtf8());
                break;
            case DeployFlow::Phase::Kind::failure:
                trace("deploy: failure " + phase.message.toUtf8());
                break;
            }
        });
    });
    // What the rows say is under way and what the tray panel's header counts, as they change.
    auto lastBusy = std::make_shared<QByteArray>();
    const auto traceBusy = [this, lastBusy] {
        QByteArray line = "busy:";
        for (const SiteInfo &site : m_state->sites()) {
            const QString busy = SiteRow::busyText(*m_state, site.name);
            if (!busy.isEmpty())
                line += ' ' + site.name.toUtf8() + '=' + busy.toUtf8();
        }
        line += " | panel: " + MenuBarView::subtitle(*m_state).toUtf8();
        if (line == *lastBusy)
            return;
        *lastBusy = line;
        trace(line);
    };
    for (auto signal : {&AppState::sitesChanged, &AppState::configChanged, &AppState::isDeployingChanged,
                        &AppState::deployingSiteNameChanged, &AppState::folderUseChanged, &AppState::collabBusyChanged})
        connect(m_state.get(), signal, this, traceBusy);
    connect(this, &OrrinvaleApp::panelOpened, this, [this] {
        const auto rect = [](const QRect &r) {
            return QByteArray::number(r.x()) + ',' + QByteArray::number(r.y()) + ' ' + QByteArray::number(r.width()) +
                   'x' + QByteArray::number(r.height());
        };
        trace("panel: opened at " + rect(m_panel->frameGeometry()) + " beside icon " +
              rect(m_tray ? m_tray->geometry() : QRect()));
        QStringList names;
        for (const RecentSiteRow *row : m_panel->view()->recentRows())
            names.append(row->site().name);
        trace("panel: recent " + names.join(u' ').toUtf8());
        ButtonPositions::follow(m_panel, "panel");
    });
    if (m_mainWindow)
        trace("main window: opened");
}
