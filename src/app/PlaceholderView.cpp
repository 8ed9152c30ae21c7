/*
 * Builds a centred column of logo, semibold title and wrapped, dimmed caption, with equal
 * stretches above and below so the group sits in the middle of whatever height the widget gets.
 */
#include "PlaceholderView.h"

#include <QLabel>
#include <QPainter>
#include <QSvgRenderer>
#include <QVBoxLayout>

PlaceholderView::PlaceholderView(const QString &title, const QString &caption, int logoSize, QWidget *parent)
    : QWidget(parent)
{
    const qreal ratio = devicePixelRatioF();
    // The pixmap is sized in device pixels and then tagged with the ratio, so a logoSize of 64 on
    // a 2x screen paints 128×128 pixels yet lays out as 64×64 and stays sharp.
    QPixmap logo(QSize(logoSize, logoSize) * ratio);
    logo.fill(Qt::transparent);
    {
        // The painter lives only in this block, so it has finished with the pixmap before the
        // ratio is set and the label takes it.
        QPainter painter(&logo);
        QSvgRenderer(QStringLiteral(":/resources/Logo.svg")).render(&painter);
    }
    logo.setDevicePixelRatio(ratio);

    auto *logoLabel = new QLabel(this);
    logoLabel->setPixmap(logo);
    logoLabel->setAlignment(Qt::AlignCenter);

    auto *titleLabel = new QLabel(title, this);
    // Plain text keeps markup in the title from being read as rich text.
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setAlignment(Qt::AlignCenter);
    QFont titleFont = titleLabel->font();
    titleFont.setPixelSize(20);
    titleFont.setWeight(QFont::DemiBold);
    titleLabel->setFont(titleFont);

    auto *captionLabel = new QLabel(caption, this);
    captionLabel->setTextFormat(Qt::PlainText);
    captionLabel->setAlignment(Qt::AlignCenter);
    captionLabel->setWordWrap(true);
    QFont captionFont = captionLabel->font();
    captionFont.setPixelSize(13);
    captionLabel->setFont(captionFont);
    captionLabel->setForegroundRole(QPalette::PlaceholderText);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(10);
    layout->addStretch(1);
    layout->addWidget(logoLabel);
    layout->addSpacing(6);
    layout->addWidget(titleLabel);
    layout->addWidget(captionLabel);
    layout->addStretch(1);
}
