#pragma once

#include <QWidget>

class Spinner;
class SymbolView;
class WrapLabel;

// One step of a running deploy: a mark (done, under way, not yet) and its label.
class StageRow : public QWidget
{
    Q_OBJECT
public:
    enum class State { done, active, pending };

    explicit StageRow(QWidget *parent = nullptr);

    State state() const { return m_state; }
    void setState(State state);
    QString label() const;
    void setLabel(const QString &label);

private:
    State m_state = State::pending;
    SymbolView *m_symbol;
    Spinner *m_spinner;
    WrapLabel *m_label;
};
