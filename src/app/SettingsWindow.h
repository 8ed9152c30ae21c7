#pragma once

#include <QWidget>

class AppState;
class Updater;

// The settings window; built afresh each time it is opened.
class SettingsWindow : public QWidget
{
    Q_OBJECT

public:
    SettingsWindow(AppState &state, Updater &updater, QWidget *parent = nullptr);

private:
    AppState &m_state;
    Updater &m_updater;
};
