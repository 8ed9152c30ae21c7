/*
 * Lays out a command row from a symbol, a label that takes the spare width and a mono hint, and
 * makes Ctrl+0 click the row.
 */
#include "MenuRowButton.h"

#include "SymbolView.h"
#include "TextLabel.h"

#include <QHBoxLayout>
#include <QShortcut>

MenuRowButton::MenuRowButton(const QString &symbol, const QString &label, const QString &shortcutHint, QWidget *parent)
    : HoverRow(6, parent), m_label(new TextLabel(label, 12.5)),
      m_hint(new TextLabel(shortcutHint, 10.5, QFont::Normal, OV::Role::textTertiary))
{
    contentLayout()->setSpacing(8);
    m_hint->setMonoFont(10.5);
    addPart(new SymbolView(symbol, 12, OV::Role::textSecondary));
    addPart(m_label, 1);
    addPart(m_hint);
    m_hint->setVisible(!shortcutHint.isEmpty());

    // Added in every row whatever its hint; it fires while the row's window is active and clicks
    // the row once per press, with no auto-repeat.
    auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_0), this);
    shortcut->setContext(Qt::WindowShortcut);
    shortcut->setAutoRepeat(false);
    connect(shortcut, &QShortcut::activated, this, &QAbstractButton::click);
}

QString MenuRowButton::label() const
{
    return m_label->text();
}

QString MenuRowButton::shortcutHint() const
{
    return m_hint->isVisibleTo(this) ? m_hint->text() : QString();
}
