/*
 * Fills a Sheet's content layout with a header row of symbol and wrapping title, the wrapping
 * body, the optional field, and a row of cancel then confirm pushed to the right, and makes
 * confirm the sheet's primary button. The labels are named "title" and "body" so they can be found
 * by object name.
 */
#include "ConfirmSheetLayout.h"

#include "Button.h"
#include "Sheet.h"
#include "SymbolView.h"
#include "TextLabel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace ConfirmSheetLayout {

void build(Sheet *sheet, const QString &symbol, OV::Role symbolRole, const QString &title, const QString &body,
           QWidget *field, Button *cancel, Button *confirm)
{
    QVBoxLayout *column = sheet->contentLayout();
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    auto *header = new QHBoxLayout;
    header->setSpacing(9);
    header->addWidget(new SymbolView(symbol, 16, symbolRole));
    auto *titleLabel = new TextLabel(title, 15, QFont::Bold, OV::Role::textPrimary);
    titleLabel->setObjectName(QStringLiteral("title"));
    titleLabel->setWordWrap(true);
    header->addWidget(titleLabel, 1);
    column->addLayout(header);

    auto *bodyLabel = new TextLabel(body, 12.5, QFont::Normal, OV::Role::textSecondary);
    bodyLabel->setObjectName(QStringLiteral("body"));
    bodyLabel->setWordWrap(true);
    column->addWidget(bodyLabel);
    // A null field adds nothing, leaving the buttons directly under the body.
    if (field)
        column->addWidget(field);

    column->addSpacing(4);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // The stretch pushes both buttons to the right end.
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    column->addLayout(buttons);
    sheet->setPrimaryButton(confirm);
}

} // namespace ConfirmSheetLayout
