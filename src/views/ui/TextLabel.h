#pragma once

#include "OV.h"

#include <QLabel>

// A label for text: plain text always (outside text never renders as markup), bounded and cleaned by
// OV::shownText(), a pixel-sized font and a colour role that follows the appearance.
class TextLabel : public QLabel
{
    Q_OBJECT
public:
    explicit TextLabel(const QString &text = {}, double pixelSize = 13, QFont::Weight weight = QFont::Normal,
                       OV::Role role = OV::Role::textPrimary, QWidget *parent = nullptr);

    void setRole(OV::Role role);
    OV::Role role() const { return m_role; }
    void setPixelFont(double pixelSize, QFont::Weight weight = QFont::Normal);
    void setMonoFont(double pixelSize, QFont::Weight weight = QFont::Normal);
    // Holds OV::shownText() of the text. Hides QLabel::setText: call it through a TextLabel.
    void setText(const QString &text);
    // Sets the text only when it differs (no relayout on a refresh that changes nothing).
    void setTextIfChanged(const QString &text);

private:
    void applyRole();
    OV::Role m_role;
};
