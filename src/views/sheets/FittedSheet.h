#pragma once

#include "Sheet.h"

// A sheet that keeps its width and takes the height its content needs at that width, wrapped text
// included, after every change of the content; Sheet fits it, within its screen, so what can grow
// without bound belongs in a SheetScrollArea or is cut.
class FittedSheet : public Sheet
{
    Q_OBJECT
public:
    explicit FittedSheet(int width, QWidget *parent = nullptr);
};
