#pragma once

#include "OV.h"

#include <QString>

class Button;
class Sheet;
class QWidget;

// The shared layout of the two confirmation sheets: symbol and title, the body text, an optional
// field, then the buttons at the right end.
namespace ConfirmSheetLayout {
void build(Sheet *sheet, const QString &symbol, OV::Role symbolRole, const QString &title, const QString &body,
           QWidget *field, Button *cancel, Button *confirm);
}
