#pragma once

#include <QWidget>

class AppState;
class MainWindowView;
class Updater;

// The main window, identifier "main". Closing it destroys it; the application builds a fresh one
// when it is opened again. It opens at its default size where the screen has room for that.
class MainWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr int defaultWidth = 1000;
    static constexpr int defaultHeight = 760;

    MainWindow(AppState &state, Updater &updater, QWidget *parent = nullptr);

    // The window's own title, the same for every build.
    static QString windowName();
    // Gives a top-level window the close command every desktop window has: every key the platform
    // binds to it (Cmd-W where the design comes from; Ctrl+W wherever the first one is Ctrl+F4).
    static void addCloseCommand(QWidget *window);
    // The title shown inside the window: "Orrinvale", or "Orrinvale Dev" for a build with its own
    // configuration folder.
    static QString title();

    MainWindowView *view() const { return m_view; }

    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    AppState &m_state;
    Updater &m_updater;
    MainWindowView *m_view;
    bool m_fitted = false;
};
