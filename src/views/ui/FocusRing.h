#pragma once

#include <QList>
#include <QRectF>

class QPainter;
class QWidget;

// Keyboard focus made visible. A control shows a ring while it holds focus that came from the
// keyboard (Tab, Backtab, a shortcut), never after a click or a focus set by the program, unless that
// focus took over from a control that showed one (moveTo). One watcher on the application notes where
// each focus came from (QWidget keeps no such flag); the kit's controls draw their ring themselves,
// and a line edit gets one from a frame laid just outside it.
namespace FocusRing {

// Starts the watcher once; every kit control calls it when it is made.
void watch();
// Whether the widget holds focus that came from the keyboard.
bool isShown(const QWidget *widget);
// The ring: a 2 px line in the accent colour along the inside of `rect`.
void draw(QPainter &painter, const QRectF &rect, qreal radius);
// Space a control leaves between its ring and what it draws inside it.
constexpr int inset = 3;

// Qt passes the focus of a control that is hidden or disabled on to the next control in the chain,
// where a key then acts on something the user never chose. A view that hides or disables the
// focused control moves the focus first: to the control that takes its place, or to the view itself,
// which takes no key.

// Whether the focus of the widget's window is on the widget or inside it.
bool holds(const QWidget *widget);
// Gives `to` the focus of its window, as a move of the program: the ring shows on it only when one
// showed where the focus was.
void moveTo(QWidget *to);
// Shows `shown` (or none) in place of the other `displays`, which take turns in one spot. Focus in a
// display that goes moves to the first control of the one shown, which takes its place, else to
// `fallback`.
void showOnly(const QList<QWidget *> &displays, QWidget *shown, QWidget *fallback);

} // namespace FocusRing
