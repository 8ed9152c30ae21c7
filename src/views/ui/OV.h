#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>
#include <QString>
#include <QStringView>

// The app's own look: named colours that follow the appearance (dark or light), resolved each time
// they are asked for so a palette change recolours every view without rebuilding anything.
namespace OV {

enum class Appearance { dark, light };

// Dark when the application palette's window colour is dark.
bool isDark();
// Makes the whole application dark or light: sets a palette built from the colours below (the
// gallery, tests and a desktop without its own dark palette use this).
void setAppearance(Appearance appearance);
QPalette palette(Appearance appearance);

// Every colour the views use, by name. The text roles and accent come from the table; orange and red
// stand in for the system's warning and error colours.
enum class Role {
    canvas,
    toolbar,
    card,
    surfaceSubtle,
    rowDivider,
    accentSoft,
    chip,
    border,
    borderStrong,
    textPrimary,
    textSecondary,
    textTertiary,
    accent,
    accentTint,
    accentDark,
    toggleOff,
    danger,
    warning,
    systemOrange,
    systemRed,
    white,
    quaternary
};
QColor color(Role role);

QColor canvas();
QColor toolbar();
QColor card();
QColor surfaceSubtle();
QColor rowDivider();
QColor accentSoft();
QColor chip();
QColor border();
QColor borderStrong();
QColor textPrimary();
QColor textSecondary();
QColor textTertiary();
QColor accent();
QColor accentTint();
QColor accentDark();
QColor toggleOff();
QColor danger();
QColor warning();
QColor systemOrange();
QColor systemRed();

// A fixed colour from a hexadecimal text: the first character is dropped whatever it is, the rest
// read as a hexadecimal number (leading white space and "0x" accepted, stops at the first non-digit;
// nothing readable gives black); opaque.
QColor hexColor(QStringView text);

// A pastel background/foreground pair chosen by the FNV-1a hash of the seed's UTF-8 bytes.
struct Tint
{
    QColor bg;
    QColor fg;
};
int seedTintRow(const QString &seed);
Tint seedTint(const QString &seed);

// The system font at a pixel size (one design point is one logical pixel) and weight.
QFont font(double pixelSize, QFont::Weight weight = QFont::Normal);
// The monospaced face, for hosts, e-mail addresses, paths, site names and counters.
QFont monoFont(double pixelSize, QFont::Weight weight = QFont::Normal);

// Signals when the appearance may have changed (the application palette changed).
class AppearanceNotifier : public QObject
{
    Q_OBJECT
public:
    static AppearanceNotifier *instance();
signals:
    void appearanceChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
};

// Outside text (a host's message, git's output, a name) as a view may show it: cut after
// maxShownCharacters characters or maxShownLines lines with "…" appended, so a huge text cannot stall
// the layout, and with the explicit bidirectional controls (U+202A–U+202E, U+2066–U+2069) shown as
// U+FFFD, so they cannot reorder what is seen. Letters of right-to-left scripts stay as they are.
// Every label, alert and tooltip of the kit passes its text through here.
constexpr qsizetype maxShownCharacters = 1000;
constexpr int maxShownLines = 20;
QString shownText(const QString &text);
// The whole text with its explicit bidirectional controls shown as shownText() shows them, and
// nothing cut: what a person reads when the text is short enough to be shown whole.
QString bidiControlsMarked(const QString &text);

// Text safe to put into a rich-text tooltip: outside text is bounded as shownText() does, then escaped.
QString escapedToolTip(const QString &text);
// Outside text safe for a button's label: '&' is not taken for a mnemonic.
QString buttonText(const QString &text);

} // namespace OV
