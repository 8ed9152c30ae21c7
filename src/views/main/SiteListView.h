#pragma once

#include "Models.h"

#include <QPointer>
#include <QScrollArea>
#include <optional>

class AppState;
class DropHint;
class PageHeader;
class QDialog;
class SheetPresenter;
class SitesTable;
class TextLabel;

// The project list page: header with the count and "New project", the site table (or "No projects
// match “…”"), and the drop hint, centred at most 1120 px wide in a scrolling page.
//
// It owns the sheets about one site that are not confirmations: sharing and version history (asked for
// by a row), conflict and attention (asked for through AppState::conflictTarget and attentionTarget,
// shown while the page is on screen and the site is listed). The rollback and delete confirmations
// belong to the main window, which presents them on rollbackRequested and deleteRequested.
class SiteListView : public QScrollArea
{
    Q_OBJECT
public:
    static constexpr int maximumPageWidth = 1120;

    SiteListView(AppState &state, SheetPresenter &presenter, QWidget *parent = nullptr);
    ~SiteListView() override;

    // Presenter keys of the page's sheets.
    static QString shareKey();
    static QString historyKey();
    static QString conflictKey();
    static QString attentionKey();

    // The sites whose sharing or history sheet is open (a copy taken when the row asked).
    const std::optional<SiteInfo> &shareTarget() const { return m_shareTarget; }
    const std::optional<SiteInfo> &historyTarget() const { return m_historyTarget; }

    // The site of that name in AppState::sites (the first one), as the conflict and attention sheets
    // look it up.
    std::optional<SiteInfo> targetSite(const std::optional<QString> &name) const;

    PageHeader *header() const { return m_header; }
    SitesTable *table() const { return m_table; }
    DropHint *dropHint() const { return m_dropHint; }
    // "No projects match “…”", hidden while something matches or nothing is typed.
    TextLabel *noMatchLabel() const { return m_noMatch; }

public slots:
    void openShareSheet(const SiteInfo &site);
    void openHistorySheet(const SiteInfo &site);

signals:
    void rollbackRequested(const SiteInfo &site);
    void deleteRequested(const SiteInfo &site);

protected:
    // The sheets of the sharing and collaboration area, made here and nowhere else. Each returns the
    // sheet to present, or nullptr while that area provides none.
    virtual QDialog *makeShareSheet(const QString &site);
    virtual QDialog *makeConflictSheet(const QString &site);
    virtual QDialog *makeAttentionSheet(const QString &site);

    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    enum class CollabSheet { conflict, attention };
    void reload();
    void scheduleCollabSync();
    void syncCollabSheet(CollabSheet which);
    bool hasCollabContent(CollabSheet which, const QString &site) const;
    void dismissPageSheets();

    AppState &m_state;
    QPointer<SheetPresenter> m_presenter;
    PageHeader *m_header;
    TextLabel *m_noMatch;
    SitesTable *m_table;
    DropHint *m_dropHint;
    std::optional<SiteInfo> m_shareTarget;
    std::optional<SiteInfo> m_historyTarget;
    std::optional<QString> m_conflictShown;
    std::optional<QString> m_attentionShown;
    bool m_collabSyncPending = false;
};
