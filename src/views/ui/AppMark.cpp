/*
 * Paints the logo from a bundled SVG, loaded once for all marks and scaled to a fixed square.
 */
#include "AppMark.h"

#include <QPainter>
#include <QSvgRenderer>

AppMark::AppMark(int pixelSize, QWidget *parent) : QWidget(parent)
{
    setFixedSize(pixelSize, pixelSize);
}

void AppMark::paintEvent(QPaintEvent *)
{
    static QSvgRenderer renderer(QStringLiteral(":/resources/Logo.svg"));
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(rect()));
}
