#pragma once

#include "OV.h"

#include <QString>

class Button;
class QHBoxLayout;
class QWidget;
class SymbolView;
class WrapLabel;

// Pieces the collaboration sheets share: the header (symbol and bold title), the full-width
// agent-copy button and the close row.
namespace SheetParts {

struct Header
{
    QHBoxLayout *layout;
    SymbolView *symbol;
    WrapLabel *title;
};
Header header(const QString &symbolName, OV::Role symbolRole, const QString &title, QWidget *parent);

// Accent-filled, as wide as the sheet; its symbol and text are set by the owner.
Button *agentCopyButton(QWidget *parent);

// "Close" at the trailing end; the sheet connects it to its close action.
QHBoxLayout *closeRow(QWidget *parent, Button **close);

} // namespace SheetParts
