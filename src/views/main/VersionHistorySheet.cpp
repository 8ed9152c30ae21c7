/*
 * A sheet listing a site's deploy history on a three-page stack: a spinner while no history is
 * held, a message for an empty one, and HistoryRow widgets otherwise. The first show asks AppState
 * to load the history. rebuild runs on each deployHistoryChanged and picks the page from
 * AppState::deployHistory for this site's name. A row's rollback request closes the sheet and then
 * emits the site as rollbackRequested.
 */
#include "VersionHistorySheet.h"

#include "AppState.h"
#include "Button.h"
#include "HistoryRow.h"
#include "ListTexts.h"
#include "Spinner.h"
#include "TextLabel.h"

#include <QHBoxLayout>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
// These values are the stack indices, so they must follow the order in which the constructor adds
// the pages.
enum Page { loadingPage, emptyPage, entriesPage };
}

VersionHistorySheet::VersionHistorySheet(AppState &state, const SiteInfo &site, QWidget *parent)
    : Sheet(440, parent), m_state(state), m_site(site), m_stack(new QStackedWidget)
{
    QVBoxLayout *column = contentLayout();
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);

    auto *title = new TextLabel(ListTexts::historyTitle(site.name), 15, QFont::Bold, OV::Role::textPrimary);
    // Wraps so a long site name does not widen the sheet.
    title->setWordWrap(true);
    column->addWidget(title);

    auto *loading = new QWidget;
    auto *loadingLayout = new QHBoxLayout(loading);
    loadingLayout->setContentsMargins(0, 20, 0, 20);
    loadingLayout->addStretch();
    loadingLayout->addWidget(new Spinner(Spinner::small));
    loadingLayout->addStretch();
    m_stack->addWidget(loading);

    auto *empty = new QWidget;
    auto *emptyLayout = new QVBoxLayout(empty);
    emptyLayout->setContentsMargins(0, 16, 0, 16);
    emptyLayout->addWidget(new TextLabel(ListTexts::noDeploysRecorded(), 12.5, QFont::Normal, OV::Role::textSecondary));
    m_stack->addWidget(empty);

    auto *entries = new QWidget;
    m_rowsLayout = new QVBoxLayout(entries);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(10);
    m_stack->addWidget(entries);
    column->addWidget(m_stack);

    auto *footer = new QHBoxLayout;
    footer->addStretch();
    auto *done = new Button(ListTexts::done(), Button::Kind::primary);
    footer->addWidget(done);
    column->addLayout(footer);
    setPrimaryButton(done);
    connect(done, &QAbstractButton::clicked, this, &QDialog::accept);

    connect(&m_state, &AppState::deployHistoryChanged, this, &VersionHistorySheet::rebuild);
    rebuild();
}

VersionHistorySheet::Content VersionHistorySheet::content() const
{
    switch (m_stack->currentIndex()) {
    case emptyPage:
        return Content::empty;
    case entriesPage:
        return Content::entries;
    default:
        // Any other index, including the loading page, reads as loading.
        return Content::loading;
    }
}

void VersionHistorySheet::showEvent(QShowEvent *event)
{
    Sheet::showEvent(event);
    // m_loadAsked makes only the first show ask for a load; later shows use the history AppState
    // already holds.
    if (!m_loadAsked) {
        m_loadAsked = true;
        // AppState keeps the outcome; the content follows deployHistory.
        m_state.loadDeployHistory(m_site.name);
    }
}

void VersionHistorySheet::rebuild()
{
    const auto it = m_state.deployHistory().constFind(m_site.name);
    // Old rows are deleted on every rebuild, whichever page follows.
    qDeleteAll(m_rows);
    m_rows.clear();
    // A dropped history (the site deleted, the data cleared) shows the spinner again.
    if (it == m_state.deployHistory().cend()) {
        m_stack->setCurrentIndex(loadingPage);
    } else if (it->isEmpty()) {
        m_stack->setCurrentIndex(emptyPage);
    } else {
        // At most shownEntries rows are made, each given its position i.
        for (int i = 0; i < qMin<qsizetype>(shownEntries, it->size()); ++i) {
            auto *row = new HistoryRow(m_state, it->at(i), i, m_site);
            connect(row, &HistoryRow::rollbackRequested, this, &VersionHistorySheet::requestRollback);
            m_rowsLayout->addWidget(row);
            m_rows.append(row);
        }
        m_stack->setCurrentIndex(entriesPage);
    }
    // The stack is as tall as its current page only.
    for (int i = 0; i < m_stack->count(); ++i) {
        // Pages other than the current one get an Ignored vertical policy so their heights do not
        // count; adjustSize then fits the stack to the shown page.
        m_stack->widget(i)->setSizePolicy(QSizePolicy::Preferred,
                                          i == m_stack->currentIndex() ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    }
    m_stack->adjustSize();
}

void VersionHistorySheet::requestRollback()
{
    // One sheet at a time: this one goes first, then the confirmation is asked for.
    const SiteInfo site = m_site;
    accept();
    emit rollbackRequested(site);
}
