/*
 * Resolves the app's named colours for the current appearance, which is judged from the
 * application palette's window lightness at each call. It also builds the dark and light palettes
 * that setAppearance installs. Around these sit a hex reader used for every table entry, a hash
 * that picks one of six tint pairs for a seed, and font helpers. A notifier relays palette and
 * theme changes, and the text guards that labels pass outside text through complete the file.
 */
#include "OV.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <algorithm>
#include <array>

namespace OV {

namespace {

QColor dynamic(const char *dark, const char *light)
{
    // Nothing is cached: each call checks the appearance again.
    return hexColor(QString::fromLatin1(isDark() ? dark : light));
}

struct TintRow
{
    const char *lightBg, *lightFg, *darkBg, *darkFg;
};

// Fields follow TintRow's order; the six here match the modulus in seedTintRow.
constexpr std::array<TintRow, 6> tintRows{{
    {"#DCE6FA", "#2B58A8", "#222C48", "#8FB2F2"},
    {"#D8F1EE", "#1E7368", "#20393A", "#7CD2C6"},
    {"#FBEBD6", "#B0640E", "#3C3226", "#F0B466"},
    {"#EAE5FA", "#5A3FAE", "#2C2748", "#B49CF2"},
    {"#FAE3EE", "#B03068", "#3E2638", "#F096BE"},
    {"#DAEEF9", "#1F6A92", "#213542", "#7FC8EA"},
}};

} // namespace

bool isDark()
{
    // Lightness runs from 0 to 255, so a window of lightness 127 counts as dark and one of 128 as
    // light.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

QPalette palette(Appearance appearance)
{
    const bool dark = appearance == Appearance::dark;
    auto pick = [dark](const char *d, const char *l) { return hexColor(QString::fromLatin1(dark ? d : l)); };
    QPalette p;
    const QColor window = pick("#0F0F1E", "#FFFFFF");
    const QColor text = pick("#EEEEF8", "#14132B");
    const QColor base = pick("#1A1A2E", "#FFFFFF");
    const QColor button = pick("#24243C", "#EEEEF4");
    const QColor disabledText = pick("#66658A", "#A2A1B8");
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, pick("#1F1F35", "#F7F7FB"));
    p.setColor(QPalette::ToolTipBase, pick("#24243C", "#FFFFFF"));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabledText);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, pick("#8B86E6", "#28236D"));
    p.setColor(QPalette::HighlightedText, dark ? QColor(Qt::black) : QColor(Qt::white));
    p.setColor(QPalette::Link, pick("#8B86E6", "#28236D"));
    p.setColor(QPalette::Light, pick("#3D3D5C", "#FFFFFF"));
    p.setColor(QPalette::Midlight, pick("#2D2D47", "#E3E3EC"));
    p.setColor(QPalette::Mid, pick("#2D2D47", "#CFCFDC"));
    p.setColor(QPalette::Dark, pick("#0A0A16", "#A2A1B8"));
    p.setColor(QPalette::Shadow, Qt::black);
    // setColor without a group sets every group, so only the Disabled group differs, with dimmed
    // text.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    return p;
}

void setAppearance(Appearance appearance)
{
    // Qt then sends ApplicationPaletteChange to the application, which AppearanceNotifier relays.
    QApplication::setPalette(palette(appearance));
}

QColor color(Role role)
{
    switch (role) {
    case Role::canvas:
        return canvas();
    case Role::toolbar:
        return toolbar();
    case Role::card:
        return card();
    case Role::surfaceSubtle:
        return surfaceSubtle();
    case Role::rowDivider:
        return rowDivider();
    case Role::accentSoft:
        return accentSoft();
    case Role::chip:
        return chip();
    case Role::border:
        return border();
    case Role::borderStrong:
        return borderStrong();
    case Role::textPrimary:
        return textPrimary();
    case Role::textSecondary:
        return textSecondary();
    case Role::textTertiary:
        return textTertiary();
    case Role::accent:
        return accent();
    case Role::accentTint:
        return accentTint();
    case Role::accentDark:
        return accentDark();
    case Role::toggleOff:
        return toggleOff();
    case Role::danger:
        return danger();
    case Role::warning:
        return warning();
    case Role::systemOrange:
        return systemOrange();
    case Role::systemRed:
        return systemRed();
    case Role::white:
        return QColor(Qt::white);
    case Role::quaternary: {
        QColor c = textPrimary();
        c.setAlphaF(0.1f);
        return c;
    }
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return textPrimary();
}

QColor canvas()
{
    return dynamic("#0F0F1E", "#FFFFFF");
}
QColor toolbar()
{
    return dynamic("#151527", "#FFFFFF");
}
QColor card()
{
    return dynamic("#1A1A2E", "#FFFFFF");
}
QColor surfaceSubtle()
{
    return dynamic("#1F1F35", "#F7F7FB");
}
QColor rowDivider()
{
    return dynamic("#27273F", "#ECECF2");
}
QColor accentSoft()
{
    return dynamic("#2A2758", "#E7E6F6");
}
QColor chip()
{
    return dynamic("#24243C", "#EEEEF4");
}
QColor border()
{
    return dynamic("#2D2D47", "#E3E3EC");
}
QColor borderStrong()
{
    return dynamic("#3D3D5C", "#CFCFDC");
}
QColor textPrimary()
{
    return dynamic("#EEEEF8", "#14132B");
}
QColor textSecondary()
{
    return dynamic("#9998B6", "#6C6B87");
}
QColor textTertiary()
{
    return dynamic("#66658A", "#A2A1B8");
}
QColor accent()
{
    return dynamic("#8B86E6", "#28236D");
}
QColor accentTint()
{
    return dynamic("#2A2758", "#ECEBF7");
}
QColor accentDark()
{
    return dynamic("#B8B4F2", "#1C1852");
}
QColor toggleOff()
{
    return dynamic("#3D3D5C", "#C8C8D8");
}
QColor danger()
{
    return dynamic("#F05A6C", "#D33A4E");
}
QColor warning()
{
    return dynamic("#E9A33A", "#CF8412");
}
QColor systemOrange()
{
    return dynamic("#FF9F0A", "#FF9500");
}
QColor systemRed()
{
    return dynamic("#FF453A", "#FF3B30");
}

QColor hexColor(QStringView text)
{
    // For example, "#1A2B3C" skips '#' and reads 0x1A2B3C, giving red 0x1A, green 0x2B and blue
    // 0x3C. An empty text reads nothing and gives black.
    QStringView rest = text.isEmpty() ? QStringView() : text.mid(1);
    qsizetype i = 0;
    while (i < rest.size() && rest[i].isSpace())
        ++i;
    if (i + 1 < rest.size() && rest[i] == u'0' && (rest[i + 1] == u'x' || rest[i + 1] == u'X')) {
        // "0x" is a prefix only when a digit follows; otherwise the 0 alone is read.
        if (i + 2 < rest.size() && isxdigit(rest[i + 2].unicode() < 128 ? rest[i + 2].unicode() : 0))
            i += 2;
    }
    quint64 value = 0;
    // Only the last six digits survive: "#1234567" gives 0x234567, so red is 0x23. A short text
    // such as "#FFF" gives 0x000FFF, so red is 0, green 0x0F and blue 0xFF.
    for (; i < rest.size(); ++i) {
        const char16_t c = rest[i].unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            break;
        // Only the low 24 bits matter; keep the number from overflowing on long texts.
        value = ((value << 4) | quint64(digit)) & 0xFFFFFFFFull;
    }
    return QColor::fromRgb(int((value >> 16) & 0xFF), int((value >> 8) & 0xFF), int(value & 0xFF));
}

int seedTintRow(const QString &seed)
{
    // FNV-1a in 32 bits starts at the offset basis. For each UTF-8 byte it XORs the byte in, then
    // multiplies by the FNV prime, wrapping mod 2^32.
    quint32 hash = 2166136261u;
    for (const char byte : seed.toUtf8()) {
        hash ^= quint32(quint8(byte));
        hash *= 16777619u;
    }
    // The same seed always lands on the same row, whatever the appearance.
    return int(hash % 6u);
}

Tint seedTint(const QString &seed)
{
    const TintRow &row = tintRows[size_t(seedTintRow(seed))];
    // The seed fixes only the row; which half is used follows the appearance at the time of the
    // call.
    const bool dark = isDark();
    return {hexColor(QString::fromLatin1(dark ? row.darkBg : row.lightBg)),
            hexColor(QString::fromLatin1(dark ? row.darkFg : row.lightFg))};
}

QFont font(double pixelSize, QFont::Weight weight)
{
    QFont f = QApplication::font();
    // A size below 0.5 would round to 0, which a font cannot take, so 1 is the floor; 12.6 gives
    // 13.
    f.setPixelSize(qMax(1, qRound(pixelSize)));
    f.setWeight(weight);
    return f;
}

QFont monoFont(double pixelSize, QFont::Weight weight)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(qMax(1, qRound(pixelSize)));
    f.setWeight(weight);
    return f;
}

AppearanceNotifier *AppearanceNotifier::instance()
{
    // Built once, parented to qApp and installed as its event filter, so the first call must come
    // after the application exists.
    static AppearanceNotifier *notifier = [] {
        auto *n = new AppearanceNotifier(qApp);
        qApp->installEventFilter(n);
        return n;
    }();
    return notifier;
}

bool AppearanceNotifier::eventFilter(QObject *watched, QEvent *event)
{
    // Only events sent to the application object itself count; events for single widgets pass by.
    if (watched == qApp && (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ThemeChange))
        emit appearanceChanged();
    return QObject::eventFilter(watched, event);
}

QString shownText(const QString &text)
{
    // Only the part that can be shown is read, so a text of megabytes costs no more than a short one.
    const qsizetype limit = std::min(text.size(), maxShownCharacters);
    qsizetype end = 0;
    int lines = 1;
    for (; end < limit; ++end) {
        if (text[end] == u'\n' && ++lines > maxShownLines)
            break;
    }
    // A text of exactly 1000 characters is not cut; one of 1001 is cut to 1000.
    const bool cut = end < text.size();
    // Dropping a high surrogate left at the end keeps half of a pair from being shown.
    if (cut && end > 0 && text[end - 1].isHighSurrogate())
        --end;
    QString shown = bidiControlsMarked(text.left(end));
    if (cut) {
        while (!shown.isEmpty() && shown.back().isSpace())
            shown.chop(1);
        shown += u'…';
    }
    return shown;
}

QString bidiControlsMarked(const QString &text)
{
    QString marked = text;
    for (QChar &c : marked) {
        const char16_t u = c.unicode();
        // Each control is replaced in place, so the length of the text stays the same.
        if ((u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069))
            c = QChar::ReplacementCharacter;
    }
    return marked;
}

QString escapedToolTip(const QString &text)
{
    // The text is bounded first, then escaped, so markup in it shows as literal characters inside
    // the <qt> rich-text wrapper.
    return QStringLiteral("<qt>%1</qt>").arg(shownText(text).toHtmlEscaped());
}

QString buttonText(const QString &text)
{
    QString t = text;
    // "Save & close" becomes "Save && close", which a button shows with one ampersand and no
    // mnemonic.
    return t.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace OV
