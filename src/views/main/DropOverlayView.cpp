/*
 * A translucent layer that ignores mouse input, so drag events reach the widgets below. It washes
 * the window with the canvas colour and draws an accent panel inset by 28 px, with a symbol, a
 * title, the "live on" line and a rename hint centred vertically between two stretches. setHost
 * rewrites the live line; the constructor sets it once with a fallback host. Colours are read in
 * paintEvent, so an appearance change only needs update().
 */
#include "DropOverlayView.h"

#include "ElidedLabel.h"
#include "MainTexts.h"
#include "OV.h"
#include "SymbolView.h"
#include "TextLabel.h"

#include <QPainter>
#include <QVBoxLayout>

namespace {
constexpr int inset = 28;
}

DropOverlayView::DropOverlayView(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *column = new QVBoxLayout(this);
    // The extra 24 px at the sides keeps the text clear of the panel's rounded edges.
    column->setContentsMargins(inset + 24, inset, inset + 24, inset);
    column->setSpacing(12);
    column->addStretch(1);
    column->addWidget(new SymbolView(QStringLiteral("folder.badge.plus"), 34, OV::Role::accent, this), 0,
                      Qt::AlignHCenter);
    column->addWidget(new TextLabel(MainTexts::dropTitle(), 20, QFont::Bold, OV::Role::textPrimary, this), 0,
                      Qt::AlignHCenter);
    m_live = new ElidedLabel(QString(), Qt::ElideMiddle, this);
    m_live->setFont(OV::monoFont(12.5));
    m_live->setRole(OV::Role::textSecondary);
    column->addWidget(m_live, 0, Qt::AlignHCenter);
    column->addWidget(new TextLabel(MainTexts::dropRename(), 11.5, QFont::Normal, OV::Role::textTertiary, this), 0,
                      Qt::AlignHCenter);
    column->addStretch(1);
    setHost(MainTexts::hostFallback());
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this,
            qOverload<>(&QWidget::update));
}

void DropOverlayView::setHost(const QString &host)
{
    // Only the part of the host the label can show is copied into the line (it is set at every status
    // change); the label bounds the line.
    m_live->setText(MainTexts::dropLive().arg(host.left(OV::maxShownCharacters + 1)));
}

void DropOverlayView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor wash = OV::canvas();
    wash.setAlphaF(0.72f);
    // The canvas colour at 72% opacity dims the window under the panel.
    p.fillRect(rect(), wash);
    QColor fill = OV::accent();
    fill.setAlphaF(0.08f);
    QColor stroke = OV::accent();
    stroke.setAlphaF(0.8f);
    // The 1.5 px line lies inside the rounded shape.
    const QRectF shape = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(shape, 22, 22);
    p.setPen(QPen(stroke, 1.5));
    p.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so the shape shrinks by half the 1.5 px width and the radius
    // by the same 0.75, keeping the line's outer edge on the fill's edge.
    p.drawRoundedRect(shape.adjusted(0.75, 0.75, -0.75, -0.75), 21.25, 21.25);
}
