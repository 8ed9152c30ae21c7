#pragma once

#include "HoverRow.h"

class TextLabel;

// A command row of the tray panel: a symbol, a label and an optional shortcut hint. The row always
// answers Ctrl+0 itself, whatever hint it draws.
class MenuRowButton : public HoverRow
{
    Q_OBJECT
public:
    // `shortcutHint` empty: nothing is drawn at the trailing edge.
    MenuRowButton(const QString &symbol, const QString &label, const QString &shortcutHint = {},
                  QWidget *parent = nullptr);

    QString label() const;
    QString shortcutHint() const;

private:
    TextLabel *m_label;
    TextLabel *m_hint;
};
