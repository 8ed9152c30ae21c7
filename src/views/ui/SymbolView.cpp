/*
 * Paints one named symbol, fixed to a square of its pixel size. The colour is an explicit one if
 * set, otherwise its role's colour, looked up at paint time. A change of appearance therefore only
 * needs the repaint connected below.
 */
#include "SymbolView.h"

#include "Symbols.h"

#include <QPainter>

SymbolView::SymbolView(const QString &symbolName, int pixelSize, OV::Role role, QWidget *parent)
    : QWidget(parent), m_name(symbolName), m_size(pixelSize), m_role(role)
{
    setFixedSize(sizeHint());
    // Clicks pass through to the widget underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this,
            qOverload<>(&QWidget::update));
}

void SymbolView::setSymbol(const QString &symbolName)
{
    if (m_name == symbolName)
        return;
    m_name = symbolName;
    update();
}

void SymbolView::setRole(OV::Role role)
{
    m_role = role;
    // An invalid colour tells paintEvent to use the role again.
    m_color = QColor();
    update();
}

void SymbolView::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void SymbolView::setPixelSize(int pixelSize)
{
    m_size = pixelSize;
    // The widget's size is fixed to the new pixel size, so the centring offsets in paintEvent stay
    // zero.
    setFixedSize(sizeHint());
    update();
}

QSize SymbolView::sizeHint() const
{
    return {m_size, m_size};
}

void SymbolView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QColor c = m_color.isValid() ? m_color : OV::color(m_role);
    // The device pixel ratio goes along with the logical size, for screens scaled above 1.
    const QPixmap pm = Symbols::pixmap(m_name, c, m_size, devicePixelRatioF());
    p.drawPixmap((width() - m_size) / 2, (height() - m_size) / 2, pm);
}
