/*
 * Helpers that the main window's panels share. One lays a card out in the middle of a page and
 * hands back the card's column; others make centred labels for fixed markup or for wrapping text;
 * one styles a line edit in the app's colours. A label from wrapped must get its text through
 * setWrappedText, which reads the width limit that wrapped stored on it.
 */
#include "PanelParts.h"

#include "Card.h"
#include "TextLabel.h"

#include <QLineEdit>
#include <QVBoxLayout>

namespace PanelParts {

QVBoxLayout *centredCard(QWidget *page, int spacing, int marginX, int marginY)
{
    // The outer layout is installed on page, so page must not already have one.
    auto *outer = new QVBoxLayout(page);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->setSpacing(0);
    // Equal stretch above and below keeps the card vertically centred, and the Maximum policy
    // keeps it from growing past its size hint.
    outer->addStretch(1);
    auto *card = new Card(false, page);
    card->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    outer->addWidget(card, 0, Qt::AlignHCenter);
    outer->addStretch(1);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(marginX, marginY, marginX, marginY);
    column->setSpacing(spacing);
    return column;
}

TextLabel *fixedHtml(const QString &html, double pixelSize, OV::Role role, QWidget *parent)
{
    auto *label = new TextLabel(QString(), pixelSize, QFont::Normal, role, parent);
    label->setTextFormat(Qt::RichText);
    label->setText(html);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

TextLabel *wrapped(double pixelSize, OV::Role role, int maxWidth, QWidget *parent)
{
    auto *label = new TextLabel(QString(), pixelSize, QFont::Normal, role, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    // The limit is kept as a dynamic property so that setWrappedText can read it later without a
    // separate argument.
    label->setProperty("wrapWidth", maxWidth);
    return label;
}

void setWrappedText(TextLabel *label, const QString &text)
{
    // A wrapping label in a centred card gets the height of its one-line size hint; give it the
    // width its longest line needs (at most the limit) and the height of the lines at that width.
    label->setTextIfChanged(text);
    const int limit = label->property("wrapWidth").toInt();
    const QFontMetrics fm(label->font());
    int natural = 0;
    // Measured as shown: the label holds the text bounded.
    for (const QString &line : label->text().split(QLatin1Char('\n')))
        natural = qMax(natural, fm.horizontalAdvance(line) + 1);
    // The lower bound of 1 keeps an empty text from getting a zero width.
    const int width = qBound(1, natural, limit);
    // The height is never less than one line, even for an empty text.
    label->setFixedSize(width, qMax(fm.height(), label->heightForWidth(width)));
}

void styleField(QLineEdit *field)
{
    // The style is rebuilt from the current colours on each appearance change, and the connection
    // has field as its context, so it ends when the field is destroyed.
    const auto apply = [field] {
        field->setStyleSheet(
            QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 6px; padding: 0 7px;"
                           " background: %2; color: %3; }"
                           "QLineEdit:focus { border-color: %4; }")
                .arg(OV::borderStrong().name(), OV::card().name(), OV::textPrimary().name(), OV::accent().name()));
    };
    apply();
    field->setFixedHeight(28);
    QObject::connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, field, apply);
}

} // namespace PanelParts
