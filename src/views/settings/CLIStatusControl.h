#pragma once

#include <QWidget>

class AppState;
class QPushButton;
class TextLabel;

// Where the companion command-line tool stands, as the installer last found it, with the one action
// that fits: "Install…" or "Relink…". Keeps no state of its own.
class CLIStatusControl : public QWidget
{
    Q_OBJECT
public:
    explicit CLIStatusControl(AppState &state, QWidget *parent = nullptr);

    // The install action this control and the settings window share. pkexec's own prompt cannot say
    // what it is for, so the app first says it in its own window; declining does nothing.
    static void install(AppState &state, QWidget *window);
    // The same for removing the link.
    static void remove(AppState &state, QWidget *window);

    // What shows now, for tests: "busy", "checking", "installed", "other", "unavailable", "install", "relink".
    QString display() const { return m_display; }
    QString errorText() const;

private:
    void refresh();
    // Shows one display; the control is as wide as that display and keeps it at its trailing edge.
    void showOnly(QWidget *display);
    AppState &m_state;
    QString m_display;
    QList<QWidget *> m_displays;
    QWidget *m_busyRow;
    QWidget *m_checking;
    QWidget *m_installedRow;
    TextLabel *m_other;
    TextLabel *m_unavailable;
    QWidget *m_actionRow;
    TextLabel *m_error;
    QPushButton *m_action;
};
