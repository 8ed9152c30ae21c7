#pragma once

#include "Sheet.h"

// A sheet that keeps its width and takes the height its content needs at that width, wrapped text
// included, after every change of the content.
class FittedSheet : public Sheet
{
    Q_OBJECT
public:
    explicit FittedSheet(int width, QWidget *parent = nullptr);

protected:
    bool event(QEvent *event) override;

private:
    void fitHeight();
    int m_width;
};
