#pragma once

#include <QColor>
#include <QDateTime>
#include <QString>

// Short texts and colours for the views: relative times, initials, display names, timestamps.
// Every function is pure apart from the locale and time zone of the two date-style outputs,
// and may be called from any thread.
namespace Format {

// A colour in the hue-saturation-brightness model, each component in 0…1. Kept as plain
// numbers so callers and tests see the exact values; QColor quantises them.
struct HsbColor
{
    double hue = 0;
    double saturation = 0;
    double brightness = 0;
    double opacity = 1;

    QColor toQColor() const;
    bool operator==(const HsbColor &) const = default;
};

// Locale and time zone of the date-style outputs. Empty fields stand for the user's defaults
// (ICU's default locale, the process time zone); tests name them explicitly.
struct DateContext
{
    QString locale;   // an ICU locale id such as "en_US" or "de_DE"
    QString timeZone; // an IANA zone id such as "UTC" or "Europe/Berlin"
};

// "just now", "5s ago", "3m ago", "2h ago", "Yesterday", "4d ago", "8w ago", then the abbreviated date.
QString relative(const QDateTime &date, const QDateTime &now, const DateContext &context = {});
// The first moment after now at which relative(date, …) reads otherwise: a second on while the time
// is under a minute old, the next whole minute after that, and so on. Invalid when the text no longer
// changes (the date alone) or a date is invalid.
QDateTime relativeChangesAt(const QDateTime &date, const QDateTime &now);
// "1s", "5m", "2h", "3d", "52w": never an empty or zero count.
QString relativeShort(const QDateTime &date, const QDateTime &now);
// The upper-cased first characters of at most two space-separated words.
QString initials(const QString &name);
// A stable colour for a seed text: the same seed gives the same colour everywhere.
HsbColor seedColor(const QString &seed);
// "first.last@example.com" → "First Last"; anything without a usable local part stays as it is.
QString actor(const QString &user);
// A file size in decimal units, as file browsers show it: "512 bytes", "1 byte", "3 KB" (whole
// kilobytes), "1.2 MB" (one decimal), "1.23 GB" (two), with trailing zeros dropped.
QString fileSize(qint64 bytes);
// Abbreviated month, day, hour, minute and second, without year or AM/PM, as the locale arranges them.
QString timestamp(const QDateTime &date, const DateContext &context = {});

} // namespace Format
