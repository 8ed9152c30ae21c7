#include "Feature.h"

#include "SymbolView.h"
#include "TextLabel.h"
#include "WrapLabel.h"

#include <QVBoxLayout>

Feature::Feature(const QString &symbol, const QString &title, const QString &detail, QWidget *parent)
    : QWidget(parent), m_symbol(symbol), m_title(title), m_detail(detail)
{
    // Ignored: the tiles take equal shares of the row whatever their texts' widths.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHorizontalStretch(1);
    // Height-for-width lets the row give a tile more height when its detail wraps onto extra lines
    // at that tile's width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto *icon = new SymbolView(symbol, 15, OV::Role::accentDark, this);
    icon->setFixedSize(icon->width(), 20);
    column->addWidget(icon, 0, Qt::AlignLeft);
    auto *titleLabel = new TextLabel(title, 12.5, QFont::DemiBold, OV::Role::textPrimary, this);
    titleLabel->setObjectName(QStringLiteral("featureTitle"));
    column->addWidget(titleLabel);
    auto *detailLabel = new WrapLabel(detail, 11.5, QFont::Normal, OV::Role::textSecondary, this);
    detailLabel->setObjectName(QStringLiteral("featureDetail"));
    detailLabel->setLineSpacing(2);
    // The detail also ignores its text's width, so a long sentence wraps at the tile's share of
    // the row instead of widening the tile.
    QSizePolicy detailPolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    detailPolicy.setHeightForWidth(true);
    detailLabel->setSizePolicy(detailPolicy);
    column->addWidget(detailLabel);
    column->addStretch(1);
}
