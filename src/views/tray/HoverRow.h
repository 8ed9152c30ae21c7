#pragma once

#include <QAbstractButton>

class QHBoxLayout;

// A row of the tray panel: a plain button as wide as the panel whose whole area takes clicks and
// hover, lit with a faint rounded background while the pointer is over it.
class HoverRow : public QAbstractButton
{
    Q_OBJECT
public:
    explicit HoverRow(int verticalInset, QWidget *parent = nullptr);

    bool isHovered() const { return m_hovered; }

protected:
    // Adds a part of the content; parts never take the pointer from the row.
    void addPart(QWidget *part, int stretch = 0);
    QHBoxLayout *contentLayout() const { return m_layout; }
    // Called after the pointer entered or left the row.
    virtual void hoverChanged() {}

    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void setHovered(bool hovered);
    QHBoxLayout *m_layout;
    bool m_hovered = false;
};
