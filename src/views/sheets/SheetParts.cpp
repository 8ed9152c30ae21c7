/*
 * Builds the header, the agent-copy button and the close row that the collaboration sheets share.
 * Every widget is parented to the given `parent` and gets an object name so it can be looked up
 * later. The returned layouts have no parent widget, so the caller must add them to its own
 * layout.
 */
#include "SheetParts.h"

#include "Button.h"
#include "SheetTexts.h"
#include "SymbolView.h"
#include "WrapLabel.h"

#include <QHBoxLayout>

namespace SheetParts {

Header header(const QString &symbolName, OV::Role symbolRole, const QString &title, QWidget *parent)
{
    auto *layout = new QHBoxLayout;
    layout->setSpacing(9);
    auto *symbol = new SymbolView(symbolName, 16, symbolRole, parent);
    symbol->setObjectName(QStringLiteral("headerSymbol"));
    layout->addWidget(symbol);
    auto *label = new WrapLabel(title, 15, QFont::Bold, OV::Role::textPrimary, parent);
    label->setObjectName(QStringLiteral("title"));
    // The title gets stretch 1, so the symbol keeps its 16-pixel size and the title takes the
    // remaining width and wraps.
    layout->addWidget(label, 1);
    return {layout, symbol, label};
}

Button *agentCopyButton(QWidget *parent)
{
    // Starts with no text. It expands across the sheet's width and keeps a fixed height of 36.
    auto *button = new Button({}, Button::Kind::primary, parent);
    button->setObjectName(QStringLiteral("copyButton"));
    button->setPixelSize(13, QFont::DemiBold);
    button->setButtonHeight(36);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

QHBoxLayout *closeRow(QWidget *parent, Button **close)
{
    auto *row = new QHBoxLayout;
    // The stretch in front pushes the button to the trailing end.
    row->addStretch(1);
    *close = new Button(SheetTexts::close(), Button::Kind::secondary, parent);
    (*close)->setObjectName(QStringLiteral("closeButton"));
    row->addWidget(*close);
    return row;
}

} // namespace SheetParts
