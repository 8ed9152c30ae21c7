#pragma once

// Pieces the pictures of the tray panel and the settings window share.

#include "Models.h"

#include <QVBoxLayout>
#include <QWidget>

namespace AppShots {

// Hosts a view the way its window does: as large as the view, whose height follows its wrapped lines.
inline QWidget *hosted(QWidget *view)
{
    auto *window = new QWidget;
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(view);
    return window;
}

inline Identity person()
{
    Identity who;
    who.id = QStringLiteral("u1");
    who.name = QStringLiteral("Ada Lovelace");
    who.email = QStringLiteral("ada@analytical.example");
    return who;
}

} // namespace AppShots
