#pragma once

#include "OV.h"

#include <QList>
#include <QWidget>
#include <optional>

class AddressToOpen;
class AppState;
class Button;
class ElidedLabel;
class MenuRowButton;
class QVBoxLayout;
class RecentSiteRow;
class StatusDot;
class Updater;
class WrapLabel;

// The content of the tray panel, 300 wide: the connection status in two lines, the five most
// recently deployed sites, a row that brings back the main window (Ctrl+0) and a bar of small
// buttons. It keeps no state: everything is read from the state object and the updater whenever
// they change and whenever the panel opens. What it cannot do itself (close the panel, show a
// window, quit) it asks for with its signals.
class MenuBarView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int panelWidth = 300;

    MenuBarView(AppState &state, Updater &updater, QWidget *parent = nullptr);

    // The second line of the connected header: host, site count, a running deploy, the local server.
    static QString subtitle(const AppState &state);
    // The sign-in or sign-out button of the bar, if any: its title and whether it signs in.
    struct AuthAction
    {
        QString title;
        bool signsIn = false;
        bool operator==(const AuthAction &) const = default;
    };
    static std::optional<AuthAction> authAction(const AppState &state);

    // What the header shows now.
    OV::Role dotRole() const { return m_dotRole; }
    QString titleText() const;
    bool isTitleOneLine() const;
    QString detailText() const;
    // The recent rows, newest first; empty when the block is absent.
    QList<RecentSiteRow *> recentRows() const;
    // What the panel says of an action it could not carry out: a refused sign-out's or a failed
    // sign-in's text (a recent site that did not open shows its address to open by hand instead).
    QString failureText() const;
    AddressToOpen *signInAddress() const { return m_address; }
    // A recent site's address no browser could be started for.
    AddressToOpen *siteAddress() const { return m_siteAddress; }

signals:
    // Close the panel (every action but Quit does so first).
    void dismissRequested();
    void openWindowRequested();
    void settingsRequested();
    // Terminate the application at once, without closing the panel or asking.
    void quitRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    void refreshHeader();
    void refreshRecent();
    void refreshBar();
    void refreshNotices();
    void runAuthAction();
    void checkForUpdates();

    AppState &m_state;
    Updater &m_updater;
    OV::Role m_dotRole = OV::Role::textSecondary;
    StatusDot *m_dot;
    ElidedLabel *m_oneLineTitle;
    WrapLabel *m_title;
    WrapLabel *m_detail;
    // A sign-out asked for here failed, or a site clicked here could not be opened; said until the
    // panel closes or the text goes.
    bool m_signOutFailed = false;
    bool m_openFailed = false;
    // A browser sign-in begun here is under way; one that failed is said here, also when the panel
    // opens only after it ended, until the panel has shown it and closes.
    bool m_signInStarted = false;
    bool m_signInFailed = false;
    bool m_signInFailureSeen = false;
    QString m_openFailure;
    WrapLabel *m_failure;
    AddressToOpen *m_address;
    AddressToOpen *m_siteAddress;
    QWidget *m_recentBlock;
    QVBoxLayout *m_recentRows;
    QList<RecentSiteRow *> m_rows;
    MenuRowButton *m_openRow;
    Button *m_settings;
    Button *m_auth;
    Button *m_updates;
    Button *m_quit;
};
