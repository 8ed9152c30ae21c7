/*
 * Maps the symbol names the views use to ligature names of the Material Icons font and draws them.
 * A name is looked up in a fixed table to get its ligature text. That text, drawn in the icon font
 * loaded once from the application resources, is shaped into a single glyph. pixmap draws the
 * glyph centred in a transparent square, and icon wraps that pixmap at the application's device
 * pixel ratio.
 */
#include "Symbols.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>

namespace {

const QHash<QString, QString> &table()
{
    // Built once, on the first call, as a function-local static. Keys are the names callers pass;
    // values are the font's ligature words.
    static const QHash<QString, QString> map{
        {QStringLiteral("antenna.radiowaves.left.and.right"), QStringLiteral("wifi_tethering")},
        {QStringLiteral("arrow.triangle.merge"), QStringLiteral("merge_type")},
        {QStringLiteral("arrow.up"), QStringLiteral("arrow_upward")},
        {QStringLiteral("arrow.up.right"), QStringLiteral("north_east")},
        {QStringLiteral("arrow.uturn.backward"), QStringLiteral("undo")},
        {QStringLiteral("bubble.left"), QStringLiteral("chat_bubble_outline")},
        {QStringLiteral("bubble.left.and.bubble.right"), QStringLiteral("forum")},
        {QStringLiteral("checkmark"), QStringLiteral("check")},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("check_circle")},
        {QStringLiteral("chevron.down"), QStringLiteral("expand_more")},
        {QStringLiteral("chevron.left"), QStringLiteral("chevron_left")},
        {QStringLiteral("chevron.right"), QStringLiteral("chevron_right")},
        {QStringLiteral("chevron.left.forwardslash.chevron.right"), QStringLiteral("code")},
        {QStringLiteral("circle"), QStringLiteral("radio_button_unchecked")},
        {QStringLiteral("cursorarrow.motionlines"), QStringLiteral("ads_click")},
        {QStringLiteral("doc.on.clipboard"), QStringLiteral("content_paste")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("content_copy")},
        {QStringLiteral("doc.text"), QStringLiteral("description")},
        {QStringLiteral("ellipsis"), QStringLiteral("more_horiz")},
        {QStringLiteral("exclamationmark.circle"), QStringLiteral("error_outline")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("warning_amber")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("warning")},
        {QStringLiteral("folder"), QStringLiteral("folder_open")},
        {QStringLiteral("folder.badge.plus"), QStringLiteral("create_new_folder")},
        {QStringLiteral("folder.fill"), QStringLiteral("folder")},
        {QStringLiteral("gearshape"), QStringLiteral("settings")},
        {QStringLiteral("globe"), QStringLiteral("language")},
        {QStringLiteral("link"), QStringLiteral("link")},
        {QStringLiteral("lock"), QStringLiteral("lock")},
        {QStringLiteral("macwindow"), QStringLiteral("web_asset")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("search")},
        {QStringLiteral("menubar.arrow.up.rectangle"), QStringLiteral("open_in_browser")},
        {QStringLiteral("person.2"), QStringLiteral("people_outline")},
        {QStringLiteral("person.badge.key"), QStringLiteral("vpn_key")},
        {QStringLiteral("person.badge.plus"), QStringLiteral("person_add_alt")},
        {QStringLiteral("person.crop.circle"), QStringLiteral("account_circle")},
        {QStringLiteral("person.crop.circle.badge.checkmark"), QStringLiteral("how_to_reg")},
        {QStringLiteral("person.crop.circle.badge.exclamationmark"), QStringLiteral("person_off")},
        {QStringLiteral("plus"), QStringLiteral("add")},
        {QStringLiteral("power"), QStringLiteral("power_settings_new")},
        {QStringLiteral("puzzlepiece.extension"), QStringLiteral("extension")},
        {QStringLiteral("sparkles"), QStringLiteral("auto_awesome")},
        {QStringLiteral("square.stack.3d.up"), QStringLiteral("layers")},
        {QStringLiteral("terminal"), QStringLiteral("terminal")},
        {QStringLiteral("trash"), QStringLiteral("delete_outline")},
        {QStringLiteral("wrench.and.screwdriver"), QStringLiteral("build")},
        {QStringLiteral("xmark"), QStringLiteral("close")},
        {QStringLiteral("xmark.circle.fill"), QStringLiteral("cancel")},
    };
    return map;
}

QString fontFamily()
{
    // Registered once. A failed registration returns an id whose family list is empty, so the font
    // is then requested by its usual family name and is found only if it is installed on the
    // system.
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QStringLiteral("Material Icons") : families.first();
    }();
    return family;
}

} // namespace

namespace Symbols {

QString ligature(const QString &symbolName)
{
    // QHash::value returns an empty QString for an unknown name, which pixmap treats as nothing to
    // draw.
    return table().value(symbolName);
}

QFont font(int pixelSize)
{
    QFont f(fontFamily());
    // A size of zero or below becomes 1, because QFont rejects non-positive pixel sizes.
    f.setPixelSize(qMax(1, pixelSize));
    // Without font merging, characters the icon font lacks are not taken from another font.
    f.setStyleStrategy(QFont::NoFontMerging);
    return f;
}

QPixmap pixmap(const QString &symbolName, const QColor &color, int pixelSize, qreal devicePixelRatio)
{
    const int side = qMax(1, pixelSize);
    // The backing store is in device pixels, for example 24 × 2.0 gives 48×48. The ratio set on
    // the next line makes it 24 logical pixels again, so drawing below uses logical coordinates.
    QPixmap pm(QSize(side, side) * devicePixelRatio);
    pm.setDevicePixelRatio(devicePixelRatio);
    // Filled before the early return, so an unknown name yields an empty, transparent square
    // rather than uninitialised pixels.
    pm.fill(Qt::transparent);
    const QString glyph = ligature(symbolName);
    if (glyph.isEmpty())
        return pm;
    QPainter p(&pm);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(color);
    p.setFont(font(side));
    // The ligature word drawn in the icon font becomes one glyph, centred in the square.
    p.drawText(QRect(0, 0, side, side), Qt::AlignCenter, glyph);
    return pm;
}

QIcon icon(const QString &symbolName, const QColor &color, int pixelSize)
{
    // Without a QGuiApplication, qGuiApp is null and a ratio of 1.0 is used.
    const qreal dpr = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    return QIcon(pixmap(symbolName, color, pixelSize, dpr));
}

} // namespace Symbols
