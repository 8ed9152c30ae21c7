#include "StageRow.h"

#include "Spinner.h"
#include "SymbolView.h"
#include "WrapLabel.h"

#include <QHBoxLayout>

StageRow::StageRow(QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // The mark's cell is as wide as the widest mark, so the labels line up.
    auto *mark = new QWidget(this);
    mark->setFixedSize(14, 14);
    auto *markLayout = new QHBoxLayout(mark);
    markLayout->setContentsMargins(0, 0, 0, 0);
    m_symbol = new SymbolView(QStringLiteral("circle"), 14, OV::Role::quaternary, mark);
    m_spinner = new Spinner(Spinner::mini, mark);
    markLayout->addWidget(m_symbol, 0, Qt::AlignCenter);
    markLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_spinner->hide();
    row->addWidget(mark);
    m_label = new WrapLabel({}, 12, QFont::Normal, OV::Role::textTertiary, this);
    m_label->setMonoFont(12);
    row->addWidget(m_label, 1);
}

void StageRow::setState(State state)
{
    m_state = state;
    m_spinner->setVisible(state == State::active);
    m_symbol->setVisible(state != State::active);
    if (state == State::done) {
        m_symbol->setSymbol(QStringLiteral("checkmark.circle.fill"));
        m_symbol->setRole(OV::Role::accent);
    } else {
        m_symbol->setSymbol(QStringLiteral("circle"));
        m_symbol->setRole(OV::Role::quaternary);
    }
    m_label->setRole(state == State::pending ? OV::Role::textTertiary : OV::Role::textPrimary);
}

QString StageRow::label() const
{
    return m_label->text();
}

void StageRow::setLabel(const QString &label)
{
    if (m_label->text() == label)
        return;
    m_label->setText(label);
    // A label that now wraps differently changes this row's height: said here, where the sheet
    // measuring its content sees it (a change deep inside nested widgets can go unnoticed).
    updateGeometry();
}
