#include "MainWindow.h"

#include "AppState.h"
#include "MainWindowView.h"
#include "PlatformClient.h"
#include "Sheet.h"

#include <QAction>
#include <QScreen>
#include <QVBoxLayout>

MainWindow::MainWindow(AppState &state, Updater &updater, QWidget *parent)
    : QWidget(parent), m_state(state), m_updater(updater)
{
    setObjectName(QStringLiteral("main"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(windowName());
    resize(defaultWidth, defaultHeight);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new MainWindowView(state, updater, this);
    layout->addWidget(m_view);

    addCloseCommand(this);
}

void MainWindow::addCloseCommand(QWidget *window)
{
    auto *closeWindow = new QAction(window);
    closeWindow->setShortcuts(QKeySequence::Close);
    closeWindow->setShortcutContext(Qt::WindowShortcut);
    closeWindow->setAutoRepeat(false);
    connect(closeWindow, &QAction::triggered, window, &QWidget::close);
    window->addAction(closeWindow);
}

QString MainWindow::windowName()
{
    return QStringLiteral("Orrinvale");
}

QString MainWindow::title()
{
    return PlatformClient::configDirOverride() ? QStringLiteral("Orrinvale Dev") : QStringLiteral("Orrinvale");
}

void MainWindow::setVisible(bool visible)
{
    // Before it first reaches the screen it opens on: no larger than that screen's available area less
    // the room a window manager's title bar and frame take (as for sheets), so the bottom rows of the
    // list are never under the screen's edge. The layout keeps the view's minimum size.
    if (visible && !m_fitted) {
        m_fitted = true;
        if (const QScreen *on = screen()) {
            const QSize room = on->availableGeometry().size() - QSize(Sheet::screenMargin, Sheet::screenMargin);
            resize(size().boundedTo(room));
        }
    }
    QWidget::setVisible(visible);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_state.start();
}
