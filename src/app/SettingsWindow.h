#pragma once

#include <QWidget>

class AppState;
class Updater;

// The settings window, as large as the settings view; built afresh each time it is opened.
class SettingsWindow : public QWidget
{
    Q_OBJECT

public:
    SettingsWindow(AppState &state, Updater &updater, QWidget *parent = nullptr);
};
