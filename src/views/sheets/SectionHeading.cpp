/*
 * Sets up a size-13 demi-bold label in the secondary text role with zero contents margins.
 */
#include "SectionHeading.h"

SectionHeading::SectionHeading(const QString &text, QWidget *parent)
    : TextLabel(text, 13, QFont::DemiBold, OV::Role::textSecondary, parent)
{
    setContentsMargins(0, 0, 0, 0);
}
