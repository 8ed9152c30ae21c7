/*
 * A plain-text label that passes every text through OV::shownText. Its role's colour is written
 * into the palette, and written again on each appearance change.
 */
#include "TextLabel.h"

TextLabel::TextLabel(const QString &text, double pixelSize, QFont::Weight weight, OV::Role role, QWidget *parent)
    : QLabel(parent), m_role(role)
{
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setFont(OV::font(pixelSize, weight));
    setText(text);
    // Sets both palette roles, WindowText and Text, to the role's colour.
    applyRole();
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this,
            &TextLabel::applyRole);
}

void TextLabel::setRole(OV::Role role)
{
    // The same role leaves the palette untouched.
    if (m_role == role)
        return;
    m_role = role;
    applyRole();
}

void TextLabel::setPixelFont(double pixelSize, QFont::Weight weight)
{
    setFont(OV::font(pixelSize, weight));
}

void TextLabel::setMonoFont(double pixelSize, QFont::Weight weight)
{
    setFont(OV::monoFont(pixelSize, weight));
}

void TextLabel::setText(const QString &text)
{
    QLabel::setText(OV::shownText(text));
}

void TextLabel::setTextIfChanged(const QString &text)
{
    // Compared after shownText, since the label holds that form. Comparing the raw text would
    // differ whenever shownText alters it, and would set the text on every refresh.
    const QString shown = OV::shownText(text);
    if (this->text() != shown)
        QLabel::setText(shown);
}

void TextLabel::applyRole()
{
    QPalette p = palette();
    p.setColor(QPalette::WindowText, OV::color(m_role));
    p.setColor(QPalette::Text, OV::color(m_role));
    setPalette(p);
}
