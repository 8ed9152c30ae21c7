/*
 * Builds a setup row and its icon tile. The tile paints an accent-tinted rounded square with the
 * symbol centred at 15 px. The row places the tile, a two-label text column and an optional
 * trailing control side by side. Both widgets repaint when the appearance changes, so their
 * colours follow it.
 */
#include "SetupRow.h"

#include "OV.h"
#include "Symbols.h"
#include "WrapLabel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

IconTile::IconTile(const QString &symbol, QWidget *parent) : QWidget(parent), m_symbol(symbol)
{
    setFixedSize(34, 34);
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this,
            qOverload<>(&QWidget::update));
}

void IconTile::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(OV::accentTint());
    p.drawRoundedRect(QRectF(rect()), 8, 8);
    constexpr int size = 15;
    // Centring on the 34 px tile: a 15 px symbol starts at (34 − 15) / 2 = 9 px, because integer
    // division drops the half pixel.
    p.drawPixmap((width() - size) / 2, (height() - size) / 2,
                 Symbols::pixmap(m_symbol, OV::accentDark(), size, devicePixelRatioF()));
}

SetupRow::SetupRow(const QString &symbol, const QString &title, const QString &detail, QWidget *trailing,
                   QWidget *parent)
    : QWidget(parent), m_symbol(symbol), m_title(title), m_detail(detail), m_trailing(trailing)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 14, 16, 14);
    row->setSpacing(14);
    row->addWidget(new IconTile(symbol, this), 0, Qt::AlignVCenter);

    auto *text = new QVBoxLayout;
    text->setSpacing(3);
    // Both texts wrap rather than widen the card; the control keeps its own width.
    QSizePolicy wrapping(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Height-for-width lets each label grow taller as the row narrows, since the Ignored width
    // gives it no minimum of its own.
    wrapping.setHeightForWidth(true);
    auto *titleLabel = new WrapLabel(title, 13, QFont::DemiBold, OV::Role::textPrimary, this);
    titleLabel->setObjectName(QStringLiteral("rowTitle"));
    titleLabel->setSizePolicy(wrapping);
    text->addWidget(titleLabel);
    auto *detailLabel = new WrapLabel(detail, 11.5, QFont::Normal, OV::Role::textSecondary, this);
    detailLabel->setObjectName(QStringLiteral("rowDetail"));
    detailLabel->setLineSpacing(2);
    detailLabel->setSizePolicy(wrapping);
    text->addWidget(detailLabel);
    row->addLayout(text, 1);
    // The least the flexible space before the control may shrink to; the text column takes the rest.
    row->addSpacing(12);
    // A null trailing control leaves the row with text only. A given control is reparented to the
    // row, which then owns it.
    if (trailing) {
        trailing->setParent(this);
        row->addWidget(trailing, 0, Qt::AlignVCenter | Qt::AlignRight);
    }
}
