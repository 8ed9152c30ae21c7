#include "Format.h"

#include <QLocale>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <utility>

namespace {

// Whole seconds from date to now, truncated toward zero; saturates instead of overflowing.
qint64 elapsedSeconds(const QDateTime &date, const QDateTime &now)
{
    if (!date.isValid() || !now.isValid())
        return 0;
    qint64 msecs = 0;
    if (__builtin_sub_overflow(now.toMSecsSinceEpoch(), date.toMSecsSinceEpoch(), &msecs))
        msecs = now > date ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return msecs / 1000;
}

// One user-perceived character, so an emoji sequence or a letter with its combining marks stays whole.
qsizetype firstGraphemeLength(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = finder.toNextBoundary();
    return end > 0 ? end : text.size();
}

QString fromIcu(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

icu::UnicodeString toIcu(const QString &text)
{
    return icu::UnicodeString(reinterpret_cast<const char16_t *>(text.utf16()), int32_t(text.size()));
}

// Building a pattern generator costs far more than formatting, and list and log views format
// while drawing, so each thread keeps its formatters by locale, zone and skeleton.
const icu::SimpleDateFormat *dateFormatter(const Format::DateContext &context, const char *skeleton)
{
    icu::Locale locale =
        context.locale.isEmpty() ? icu::Locale::getDefault() : icu::Locale(context.locale.toUtf8().constData());
    // ICU takes a set but empty LC_ALL for a locale name and lands on the root locale, which spells
    // months as "M01"; read that as the POSIX locale, as ICU itself does for "C".
    if (context.locale.isEmpty() && *locale.getLanguage() == '\0')
        locale = icu::Locale("en_US_POSIX");
    std::unique_ptr<icu::TimeZone> zone(context.timeZone.isEmpty()
                                            ? icu::TimeZone::createDefault()
                                            : icu::TimeZone::createTimeZone(toIcu(context.timeZone)));
    if (locale.isBogus() || !zone)
        return nullptr;

    icu::UnicodeString zoneId;
    zone->getID(zoneId);
    const QString key = QString::fromUtf8(locale.getName()) + u'\n' + fromIcu(zoneId) + u'\n' + QLatin1String(skeleton);

    thread_local std::map<QString, std::unique_ptr<icu::SimpleDateFormat>> cache;
    if (auto found = cache.find(key); found != cache.end())
        return found->second.get();

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status) || !generator)
        return nullptr;
    const icu::UnicodeString pattern =
        generator->getBestPattern(icu::UnicodeString(skeleton, -1, US_INV), UDATPG_MATCH_HOUR_FIELD_LENGTH, status);
    if (U_FAILURE(status))
        return nullptr;
    auto formatter = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status))
        return nullptr;
    formatter->adoptTimeZone(zone.release());
    if (cache.size() >= 32) // callers name few contexts; this only bounds a caller that names many
        cache.clear();
    return cache.emplace(key, std::move(formatter)).first->second.get();
}

QString formatDate(const QDateTime &date, const Format::DateContext &context, const char *skeleton,
                   const QString &fallbackFormat)
{
    if (!date.isValid())
        return {};
    if (const auto *formatter = dateFormatter(context, skeleton)) {
        icu::UnicodeString text;
        formatter->format(static_cast<UDate>(date.toMSecsSinceEpoch()), text);
        if (!text.isEmpty())
            return fromIcu(text);
    }
    // Only when ICU has no data for the locale: still a readable text, in the process's time zone.
    return QLocale::system().toString(date.toLocalTime(), fallbackFormat);
}

QString upperFirstGrapheme(const QString &word)
{
    const qsizetype length = firstGraphemeLength(word);
    return word.left(length).toUpper() + word.mid(length);
}

} // namespace

namespace Format {

QColor HsbColor::toQColor() const
{
    return QColor::fromHsvF(float(hue), float(saturation), float(brightness), float(opacity));
}

QString relative(const QDateTime &date, const QDateTime &now, const DateContext &context)
{
    const qint64 s = elapsedSeconds(date, now);
    if (s < 5)
        return QStringLiteral("just now");
    if (s < 60)
        return QStringLiteral("%1s ago").arg(s);
    if (s < 3600)
        return QStringLiteral("%1m ago").arg(s / 60);
    if (s < 86400)
        return QStringLiteral("%1h ago").arg(s / 3600);
    if (s < 172800)
        return QStringLiteral("Yesterday");
    if (s <= 604799)
        return QStringLiteral("%1d ago").arg(s / 86400);
    if (s <= 5443199)
        return QStringLiteral("%1w ago").arg(s / 604800);
    return formatDate(date, context, "yMMMd", QStringLiteral("MMM d, yyyy"));
}

QDateTime relativeChangesAt(const QDateTime &date, const QDateTime &now)
{
    if (!date.isValid() || !now.isValid())
        return {};
    // The elapsed second at which the text of relative() moves on, by the same table.
    const qint64 s = elapsedSeconds(date, now);
    qint64 next = 0;
    if (s < 5)
        next = 5;
    else if (s < 60)
        next = s + 1;
    else if (s < 3600)
        next = (s / 60 + 1) * 60;
    else if (s < 86400)
        next = (s / 3600 + 1) * 3600;
    else if (s < 172800)
        next = 172800;
    else if (s <= 604799)
        next = (s / 86400 + 1) * 86400;
    else if (s <= 5443199)
        next = (s / 604800 + 1) * 604800;
    else
        return {};
    return date.addMSecs(next * 1000);
}

QString relativeShort(const QDateTime &date, const QDateTime &now)
{
    const qint64 s = elapsedSeconds(date, now);
    if (s <= 59)
        return QStringLiteral("%1s").arg(std::max<qint64>(s, 1));
    if (s <= 3599)
        return QStringLiteral("%1m").arg(s / 60);
    if (s < 86400)
        return QStringLiteral("%1h").arg(s / 3600);
    if (s <= 604799)
        return QStringLiteral("%1d").arg(s / 86400);
    return QStringLiteral("%1w").arg(s / 604800);
}

QString initials(const QString &name)
{
    // Only the plain space separates words; a tab belongs to the word it sits in.
    const QStringList words = name.split(u' ', Qt::SkipEmptyParts);
    QString letters;
    for (qsizetype i = 0; i < std::min<qsizetype>(words.size(), 2); ++i)
        letters += words[i].left(firstGraphemeLength(words[i]));
    // QString::toUpper applies the full, locale-independent mapping (ß → SS).
    return letters.toUpper();
}

HsbColor seedColor(const QString &seed)
{
    // FNV-1a, 32 bit: stable across runs and machines, unlike qHash.
    std::uint32_t hash = 2166136261u;
    for (const char byte : seed.toUtf8()) {
        hash ^= static_cast<std::uint8_t>(byte);
        hash *= 16777619u;
    }
    return {.hue = double(hash % 360) / 360.0, .saturation = 0.45, .brightness = 0.62, .opacity = 1.0};
}

QString actor(const QString &user)
{
    const qsizetype at = user.indexOf(u'@');
    if (at <= 0)
        return user;
    QStringList pieces;
    QString piece;
    for (const QChar c : QStringView(user).left(at)) {
        if (c == u'.' || c == u'_' || c == u'-') {
            if (!piece.isEmpty())
                pieces << std::exchange(piece, QString());
        } else {
            piece += c;
        }
    }
    if (!piece.isEmpty())
        pieces << piece;
    if (pieces.isEmpty())
        return user;
    for (QString &word : pieces)
        word = upperFirstGrapheme(word);
    return pieces.join(u' ');
}

QString fileSize(qint64 bytes)
{
    if (bytes < 0)
        return u'-' +
               fileSize(bytes == std::numeric_limits<qint64>::min() ? std::numeric_limits<qint64>::max() : -bytes);
    if (bytes == 1)
        return QStringLiteral("1 byte");
    if (bytes < 1000)
        return QStringLiteral("%1 bytes").arg(bytes);
    struct Unit
    {
        const char *name;
        int decimals;
    };
    static constexpr Unit units[] = {{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}};
    double value = double(bytes) / 1000.0;
    for (size_t i = 0; i < std::size(units); ++i) {
        const double scale = std::pow(10.0, units[i].decimals);
        const double rounded = std::round(value * scale) / scale;
        // 999,950 bytes round to 1000 KB, which is written as the next unit.
        if (rounded >= 1000.0 && i + 1 < std::size(units)) {
            value /= 1000.0;
            continue;
        }
        QString number = QString::number(rounded, 'f', units[i].decimals);
        if (number.contains(u'.')) {
            while (number.endsWith(u'0'))
                number.chop(1);
            if (number.endsWith(u'.'))
                number.chop(1);
        }
        return number + u' ' + QLatin1String(units[i].name);
    }
    return {};
}

QString timestamp(const QDateTime &date, const DateContext &context)
{
    // "J" is the locale's hour cycle without a day-period marker.
    return formatDate(date, context, "MMMdJJmmss", QStringLiteral("MMM d HH:mm:ss"));
}

} // namespace Format
