#pragma once

#include "OV.h"

#include <QString>

class Card;
class QLineEdit;
class QVBoxLayout;
class QWidget;
class TextLabel;

// Pieces the full-size panels of the main window share.
namespace PanelParts {

// Lays a card out in the middle of `page` and returns the card's column (items centred, `spacing`
// apart, inside the given margins).
QVBoxLayout *centredCard(QWidget *page, int spacing, int marginX, int marginY);
// A label for one of the few fixed texts that carry inline code: markup written here, never
// anything from outside.
TextLabel *fixedHtml(const QString &html, double pixelSize, OV::Role role, QWidget *parent);
// A label for outside text that wraps inside `maxWidth`, lines centred. Set its text with
// setWrappedText so its height follows the lines it needs.
TextLabel *wrapped(double pixelSize, OV::Role role, int maxWidth, QWidget *parent);
void setWrappedText(TextLabel *label, const QString &text);
// The rounded host field of the panels, in the app's colours.
void styleField(QLineEdit *field);
} // namespace PanelParts
