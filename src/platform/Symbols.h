#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>

// The icon set: each symbol name the views use, drawn from the Material Icons font compiled into the
// binary, in any colour and size.
namespace Symbols {
// The font's ligature for a symbol name; empty for a name the table does not know.
QString ligature(const QString &symbolName);
// The icon font at a pixel size (loaded from the resources on first use).
QFont font(int pixelSize);
// The symbol drawn into a square pixmap of `pixelSize` logical pixels at the given device pixel ratio.
QPixmap pixmap(const QString &symbolName, const QColor &color, int pixelSize, qreal devicePixelRatio = 1.0);
QIcon icon(const QString &symbolName, const QColor &color, int pixelSize);
} // namespace Symbols
