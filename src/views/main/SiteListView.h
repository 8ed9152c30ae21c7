#pragma once

#include "Models.h"

#include <QWidget>

class AppState;
class QListWidget;
class SheetPresenter;

// Minimal stand-in for the project list page until the real page is merged: the filtered site
// names, one per line. Keeps the page's agreed constructor and signals. The window destroys the
// page when it shows another one.
class SiteListView : public QWidget
{
    Q_OBJECT
public:
    SiteListView(AppState &state, SheetPresenter &presenter, QWidget *parent = nullptr);

    QListWidget *list() const { return m_list; }

signals:
    // A row or the version history asks the window for a confirmation sheet.
    void rollbackRequested(const SiteInfo &site);
    void deleteRequested(const SiteInfo &site);

private:
    void refresh();

    AppState &m_state;
    QListWidget *m_list;
    QStringList m_names;
};
