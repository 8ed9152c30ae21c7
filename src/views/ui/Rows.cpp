/*
 * Builds a bare row of widgets, vertically centred, with no margins and the given spacing.
 */
#include "Rows.h"

#include <QHBoxLayout>

QWidget *Rows::centred(int spacing, std::initializer_list<QWidget *> parts, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget *part : parts)
        layout->addWidget(part, 0, Qt::AlignVCenter);
    return row;
}
