#include "FittedSheet.h"

#include <QVBoxLayout>

FittedSheet::FittedSheet(int width, QWidget *parent) : Sheet(width, parent)
{
    // A layout that sets the window's minimum and maximum size from its content would also set
    // the width; here the width is fixed and the height follows from it.
    contentLayout()->setSizeConstraint(QLayout::SetNoConstraint);
    setFixedWidth(width);
}
