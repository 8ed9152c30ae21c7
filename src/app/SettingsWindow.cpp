#include "SettingsWindow.h"

#include "PlaceholderView.h"

#include <QVBoxLayout>

SettingsWindow::SettingsWindow(AppState &state, Updater &updater, QWidget *parent)
    : QWidget(parent), m_state(state), m_updater(updater)
{
    setObjectName(QStringLiteral("settings"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Settings"));
    resize(520, 380);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PlaceholderView(tr("Settings"), tr("Host and account settings will appear here."), 56, this));
}
