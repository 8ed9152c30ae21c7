#pragma once

#include <QColor>
#include <QWidget>
#include <functional>

// A rounded rectangle behind its children: a fill and an optional border drawn inside the shape,
// both asked for at each paint so they follow the appearance and the owner's state.
class RoundedBox : public QWidget
{
    Q_OBJECT
public:
    using ColorSource = std::function<QColor()>;

    explicit RoundedBox(qreal radius = 8, QWidget *parent = nullptr);

    void setFill(ColorSource fill);
    void setBorder(ColorSource border, qreal width);
    QColor fillColor() const;
    QColor borderColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_radius;
    ColorSource m_fill;
    ColorSource m_border;
    qreal m_borderWidth = 0;
};
