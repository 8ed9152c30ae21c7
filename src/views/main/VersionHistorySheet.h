#pragma once

#include "Models.h"
#include "Sheet.h"

class AppState;
class HistoryRow;
class QStackedWidget;
class QVBoxLayout;

// A site's recent deploys and rollbacks, newest first (at most 8), from AppState::deployHistory: a
// spinner until the history is loaded, "No deploys recorded" when it is empty. Showing the sheet asks
// AppState to load the history again. "Roll back" on the second entry closes the sheet first and then
// asks for the rollback confirmation with rollbackRequested.
class VersionHistorySheet : public Sheet
{
    Q_OBJECT
public:
    static constexpr int shownEntries = 8;

    VersionHistorySheet(AppState &state, const SiteInfo &site, QWidget *parent = nullptr);

    const SiteInfo &site() const { return m_site; }
    enum class Content { loading, empty, entries };
    Content content() const;
    QList<HistoryRow *> rows() const { return m_rows; }

signals:
    void rollbackRequested(const SiteInfo &site);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    void requestRollback();

    AppState &m_state;
    SiteInfo m_site;
    bool m_loadAsked = false;
    QStackedWidget *m_stack;
    QVBoxLayout *m_rowsLayout;
    QList<HistoryRow *> m_rows;
};
