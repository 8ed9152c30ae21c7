#include "MainWindow.h"

#include "AppState.h"
#include "MainWindowView.h"
#include "PlatformClient.h"

#include <QAction>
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

    // The window command every desktop window has (Cmd-W where the design comes from).
    auto *closeWindow = new QAction(this);
    closeWindow->setShortcut(QKeySequence(QKeySequence::Close));
    closeWindow->setShortcutContext(Qt::WindowShortcut);
    closeWindow->setAutoRepeat(false);
    connect(closeWindow, &QAction::triggered, this, &QWidget::close);
    addAction(closeWindow);
}

QString MainWindow::windowName()
{
    return QStringLiteral("Orrinvale");
}

QString MainWindow::title()
{
    return PlatformClient::configDirOverride() ? QStringLiteral("Orrinvale Dev") : QStringLiteral("Orrinvale");
}

void MainWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_state.start();
}
