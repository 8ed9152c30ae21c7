#pragma once

#include <QAbstractButton>
#include <QVariantAnimation>

// The app's switch: the label, then a 38 × 22 capsule with a white knob. It does not change itself:
// a click (on the label or the switch) emits toggleRequested with the asked-for value, and the owner
// sets `value` (at once for a local setting, or when the platform host has answered). Disabled while
// its change is under way, it keeps the focus a click or a key gave it.
class OVToggle : public QAbstractButton
{
    Q_OBJECT
public:
    static constexpr int trackWidth = 38;
    static constexpr int trackHeight = 22;
    static constexpr int knobSize = 18;

    explicit OVToggle(const QString &label = {}, QWidget *parent = nullptr);

    bool value() const { return m_value; }
    void setValue(bool on);
    // The knob as drawn now, for tests; at rest at the leading end when off, the trailing end when on.
    QRectF knobRect() const;
    // The capsule, at the trailing end with room for the focus ring around it.
    QRectF trackRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void toggleRequested(bool on);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    bool m_value = false;
    qreal m_position = 0; // 0 off … 1 on
    QVariantAnimation m_animation;
};
