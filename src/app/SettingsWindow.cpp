/*
 * Puts a settings view in a top-level window that deletes itself on close, while a fixed-size
 * layout holds the window to the view's size hint.
 */
#include "SettingsWindow.h"

#include "MainWindow.h"
#include "SettingsView.h"

#include <QVBoxLayout>

SettingsWindow::SettingsWindow(AppState &state, Updater &updater, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("settings"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Settings"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(new SettingsView(state, updater, this));

    // Closes with the same keys as the main window.
    MainWindow::addCloseCommand(this);
}
