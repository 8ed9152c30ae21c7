#pragma once

#include "TextLabel.h"

// The title above a section of the share sheet; it adds no padding of its own.
class SectionHeading : public TextLabel
{
    Q_OBJECT
public:
    explicit SectionHeading(const QString &text, QWidget *parent = nullptr);
};
