#pragma once

#include <QWidget>
#include <initializer_list>

namespace Rows {

// A borderless row of widgets, vertically centred, `spacing` apart (a status next to its spinner
// or symbol, say).
QWidget *centred(int spacing, std::initializer_list<QWidget *> parts, QWidget *parent = nullptr);

} // namespace Rows
