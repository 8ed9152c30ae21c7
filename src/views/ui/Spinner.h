#pragma once

#include <QTimer>
#include <QWidget>

// A small indeterminate progress indicator: a rotating arc, 16 px ("small") or 12 px ("mini"). Its
// timer runs only while it is visible.
class Spinner : public QWidget
{
    Q_OBJECT
public:
    static constexpr int small = 16;
    static constexpr int mini = 12;

    explicit Spinner(int pixelSize = small, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    bool isSpinning() const { return m_timer.isActive(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_size;
    int m_angle = 0;
    QTimer m_timer;
};
