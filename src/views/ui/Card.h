#pragma once

#include <QWidget>

// The background of panels: a rounded card with a hairline border (strong or not) and a faint shadow.
// Lay the content out on it like on any widget.
class Card : public QWidget
{
    Q_OBJECT
public:
    explicit Card(bool strong = false, QWidget *parent = nullptr);
    bool isStrong() const { return m_strong; }
    void setStrong(bool strong);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_strong;
};
