#pragma once

#include <QRectF>

class QPainter;
class QWidget;

// Keyboard focus made visible. A control shows a ring while it holds focus that came from the
// keyboard (Tab, Backtab, a shortcut), never after a click or a focus set by the program. One watcher
// on the application notes where each focus came from (QWidget keeps no such flag); the kit's controls
// draw their ring themselves, and a line edit gets one from a frame laid just outside it.
namespace FocusRing {

// Starts the watcher once; every kit control calls it when it is made.
void watch();
// Whether the widget holds focus that came from the keyboard.
bool isShown(const QWidget *widget);
// The ring: a 2 px line in the accent colour along the inside of `rect`.
void draw(QPainter &painter, const QRectF &rect, qreal radius);
// Space a control leaves between its ring and what it draws inside it.
constexpr int inset = 3;

} // namespace FocusRing
