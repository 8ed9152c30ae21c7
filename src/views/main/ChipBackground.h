#pragma once

#include <QWidget>

// A rounded surface in the chip colour to lay small controls out on; a radius below zero draws a
// capsule.
class ChipBackground : public QWidget
{
    Q_OBJECT
public:
    explicit ChipBackground(qreal radius, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_radius;
};
