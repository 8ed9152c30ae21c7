/*
 * Builds the column-title row from two sort buttons, a plain sharing label and an untitled action
 * column. The name column stretches, while the other three have fixed widths of 160, 140 and 200
 * px, with 20 px side margins and 16 px spacing; these numbers line the titles up with the row
 * cells.
 */
#include "TableHeader.h"

#include "ListTexts.h"
#include "SortButton.h"
#include "TextLabel.h"

#include <QHBoxLayout>

TableHeader::TableHeader(AppState &state, QWidget *parent)
    : QWidget(parent), m_name(new SortButton(state, ListTexts::columnName(), AppState::SortOrder::name)),
      m_updated(new SortButton(state, ListTexts::columnUpdated(), AppState::SortOrder::mostRecent))
{
    // Same widths and spacing as the row's cells.
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 10, 20, 10);
    layout->setSpacing(16);
    auto *nameColumn = new QHBoxLayout;
    nameColumn->addWidget(m_name);
    nameColumn->addStretch();
    layout->addLayout(nameColumn, 1);
    auto *updated = new QWidget;
    updated->setFixedWidth(160);
    auto *updatedLayout = new QHBoxLayout(updated);
    updatedLayout->setContentsMargins(0, 0, 0, 0);
    updatedLayout->addWidget(m_updated);
    updatedLayout->addStretch();
    layout->addWidget(updated);
    auto *sharing = new TextLabel(ListTexts::columnSharing(), 12, QFont::Medium, OV::Role::textSecondary);
    sharing->setFixedWidth(140);
    layout->addWidget(sharing);
    // The action column has no title (a spacer would not take the spacing before it).
    auto *actions = new QWidget;
    // One pixel high, so it takes its width and the spacing before it without adding height.
    actions->setFixedSize(200, 1);
    layout->addWidget(actions);
}
