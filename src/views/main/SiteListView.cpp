#include "SiteListView.h"

#include "AppState.h"
#include "OV.h"

#include <QListWidget>
#include <QVBoxLayout>

SiteListView::SiteListView(AppState &state, SheetPresenter &, QWidget *parent) : QWidget(parent), m_state(state)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(40, 28, 40, 24);
    m_list = new QListWidget(this);
    m_list->setFont(OV::font(13));
    m_list->setUniformItemSizes(true);
    column->addWidget(m_list);
    connect(&m_state, &AppState::filteredSitesChanged, this, &SiteListView::refresh);
    refresh();
}

void SiteListView::refresh()
{
    QStringList names;
    for (const SiteInfo &site : m_state.filteredSites())
        names.append(site.name);
    if (names == m_names)
        return;
    m_names = names;
    m_list->clear();
    m_list->addItems(names);
}
