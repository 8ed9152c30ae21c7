#pragma once

#include <QWidget>

// The logo mark, 24 × 24 unless sized otherwise.
class AppMark : public QWidget
{
    Q_OBJECT
public:
    explicit AppMark(int pixelSize = 24, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
