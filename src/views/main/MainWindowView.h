#pragma once

#include "AppState.h"
#include "LocalServerController.h"
#include "Models.h"

#include <QPointer>
#include <QSharedPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>

class CLIRelinkBanner;
class DeployFlow;
class DropOverlayView;
class QAction;
class QDialog;
class CouldNotOpenAlert;
class QMessageBox;
class QStackedWidget;
class SheetPresenter;
class ToolbarView;
class UnreachableBanner;
class Updater;

// The content of the main window: the first-run guide while onboarding is due, otherwise the toolbar,
// the banners and the page the connection status calls for. It takes dropped folders over its whole
// area, shows the window's sheets and alerts one at a time, and owns Ctrl+F and Ctrl+D.
class MainWindowView : public QWidget
{
    Q_OBJECT
public:
    enum class Page { onboarding, noHost, signIn, empty, siteList };

    // How the sheets of other view areas are made; a factory left empty shows nothing.
    struct SheetFactories
    {
        std::function<QDialog *(AppState &, const QSharedPointer<DeployFlow> &)> deploySheet;
        std::function<QDialog *(AppState &)> gitInstallSheet;
    };
    static SheetFactories defaultSheetFactories();

    static constexpr int minimumWidth = 780;
    static constexpr int minimumHeight = 520;

    MainWindowView(AppState &state, Updater &updater, QWidget *parent = nullptr);
    MainWindowView(AppState &state, Updater &updater, SheetFactories factories, QWidget *parent = nullptr);
    ~MainWindowView() override;

    SheetPresenter &presenter() const { return *m_presenter; }

    // The content for a status; `filter` is tested as typed, not trimmed.
    static Page contentFor(const AppState::Status &status, bool hasSites, const QString &filter);
    // The unreachable banner's countdown, or none when no banner shows.
    static std::optional<int> bannerRetryIn(const AppState::Status &status, const LocalServerController::Phase &phase);
    // Onboarding is done, a host is configured and the status lets deploys through.
    bool canDeploy() const;

    Page page() const { return m_page; }
    QWidget *currentPage() const;
    // Absent while onboarding shows.
    ToolbarView *toolbar() const;
    UnreachableBanner *unreachableBanner() const;
    CLIRelinkBanner *relinkBanner() const;
    DropOverlayView *dropOverlay() const { return m_overlay; }
    bool isDropTargeted() const { return m_dropTargeted; }
    const std::optional<SiteInfo> &rollbackTarget() const { return m_rollbackTarget; }
    const std::optional<SiteInfo> &deleteTarget() const { return m_deleteTarget; }
    QAction *findAction() const { return m_find; }
    QAction *chooseFolderAction() const { return m_chooseFolder; }

    // Presenter keys of the window's own sheets and alerts.
    static QString deployKey(const DeployFlow &flow);
    static const QString gitInstallKey;
    static const QString rollbackKey;
    static const QString deleteKey;
    static const QString rollbackAlertKey;
    static const QString deleteAlertKey;
    static const QString collabAlertKey;
    static const QString openAlertKey;

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    struct AlertSlot
    {
        QString key;
        QString title;
        std::function<const std::optional<QString> &()> error;
        std::function<void()> clear;
        QPointer<QMessageBox> box;
    };

    void route();
    void showPage(Page page);
    QWidget *makePage(Page page);
    void buildWorkingLayout();
    void retire(QWidget *widget);
    void updateBanners();
    void updateOverlay();
    void updateActions();
    void setDropTargeted(bool targeted);
    void syncDeploySheet();
    void syncGitInstallSheet();
    void syncAlert(AlertSlot &slot);
    void syncOpenAlert();
    void presentRollback(const SiteInfo &site);
    void presentDelete(const SiteInfo &site);
    void presentConfirmation(const QString &key, QDialog *sheet, const SiteInfo &site, std::optional<SiteInfo> &target,
                             QPointer<QDialog> &shown);

    AppState &m_state;
    Updater &m_updater;
    SheetFactories m_factories;
    SheetPresenter *m_presenter;
    QStackedWidget *m_outer;
    QPointer<QWidget> m_onboarding;
    QPointer<QWidget> m_working;
    QPointer<ToolbarView> m_toolbar;
    QPointer<UnreachableBanner> m_banner;
    QPointer<CLIRelinkBanner> m_relink;
    QPointer<QStackedWidget> m_content;
    QPointer<QWidget> m_pageWidget;
    Page m_page = Page::onboarding;
    DropOverlayView *m_overlay;
    bool m_dropTargeted = false;
    QAction *m_find;
    QAction *m_chooseFolder;
    QString m_deployKey;
    std::optional<SiteInfo> m_rollbackTarget;
    std::optional<SiteInfo> m_deleteTarget;
    QPointer<QDialog> m_rollbackSheet;
    QPointer<QDialog> m_deleteSheet;
    std::array<AlertSlot, 3> m_alerts;
    QPointer<CouldNotOpenAlert> m_openAlert;
};
