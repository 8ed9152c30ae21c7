#pragma once

#include "OV.h"

#include <QPushButton>

// A button drawn as text alone in a colour role (no bezel); dimmed while disabled.
class TextButton : public QPushButton
{
    Q_OBJECT
public:
    explicit TextButton(const QString &text = {}, OV::Role role = OV::Role::accentDark, QWidget *parent = nullptr);
    void setPixelFont(double pixelSize, QFont::Weight weight);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The label as drawn at the current width.
    QString displayedText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    OV::Role m_role;
};
