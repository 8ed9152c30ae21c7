#pragma once

#include <QWidget>

// The card of the setup and sign-in steps: subtle fill, hairline border, rounded corners, and a
// divider line wherever a row asks for one with `addDivider`.
class RowsCard : public QWidget
{
public:
    explicit RowsCard(QWidget *parent = nullptr);

    // A 1 px line for the card's layout, painted across the card.
    QWidget *addDivider();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<QWidget *> m_dividers;
};
