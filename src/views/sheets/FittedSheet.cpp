#include "FittedSheet.h"

#include <QEvent>
#include <QVBoxLayout>

FittedSheet::FittedSheet(int width, QWidget *parent) : Sheet(width, parent), m_width(width)
{
    // A layout that sets the window's minimum and maximum size from its content would also set
    // the width; here the width is fixed and the height follows from it.
    contentLayout()->setSizeConstraint(QLayout::SetNoConstraint);
    setFixedWidth(width);
    fitHeight();
}

bool FittedSheet::event(QEvent *event)
{
    const bool handled = Sheet::event(event);
    if (event->type() == QEvent::LayoutRequest)
        fitHeight();
    return handled;
}

void FittedSheet::fitHeight()
{
    QLayout *layout = contentLayout();
    const int height =
        layout->hasHeightForWidth() ? layout->totalHeightForWidth(m_width) : layout->totalSizeHint().height();
    if (height > 0 && height != this->height())
        setFixedHeight(height);
}
