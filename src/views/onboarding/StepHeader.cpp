/*
 * Builds a step's heading as a zero-margin column with the title 8 px above a wrapping subtitle,
 * and reads both texts back from the labels.
 */
#include "StepHeader.h"

#include "TextLabel.h"
#include "WrapLabel.h"

#include <QVBoxLayout>

StepHeader::StepHeader(const QString &title, const QString &subtitle, QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // The object names give tests and style sheets a stable handle on each label.
    m_title = new TextLabel(title, 21, QFont::Bold, OV::Role::textPrimary, this);
    m_title->setObjectName(QStringLiteral("stepTitle"));
    m_subtitle = new WrapLabel(subtitle, 13, QFont::Normal, OV::Role::textSecondary, this);
    m_subtitle->setObjectName(QStringLiteral("stepSubtitle"));
    m_subtitle->setLineSpacing(3);
    column->addWidget(m_title);
    column->addWidget(m_subtitle);
}

QString StepHeader::title() const
{
    return m_title->text();
}

QString StepHeader::subtitle() const
{
    return m_subtitle->text();
}
