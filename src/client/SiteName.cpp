#include "SiteName.h"

namespace {

constexpr qsizetype maxLength = 63;

bool isNameChar(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           c == QLatin1Char('-');
}

bool isRunSeparator(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('_') || c == QLatin1Char('.');
}

} // namespace

const QSet<QString> &SiteName::reserved()
{
    static const QSet<QString> names{QStringLiteral("api"), QStringLiteral("ws"), QStringLiteral("sdk"),
                                     QStringLiteral("www"), QStringLiteral("ov"), QStringLiteral("admin")};
    return names;
}

bool SiteName::isValid(const QString &text)
{
    if (reserved().contains(text))
        return false;
    if (text.isEmpty() || text.size() > maxLength || text.front() == QLatin1Char('-'))
        return false;
    // Every allowed character is a single ASCII code unit, so checking code units also rejects any
    // letter carrying a combining mark (the mark itself is not allowed).
    for (QChar c : text) {
        if (!isNameChar(c))
            return false;
    }
    return true;
}

QString SiteName::derive(const QString &fromFolderName)
{
    // Full Unicode lower-casing, independent of the locale (İ becomes i + combining dot).
    const QString lower = fromFolderName.toLower();

    // Runs of space, "_" and "." become one "-" before anything is deleted, so "a - b" keeps a single
    // separator; then every code unit outside [a-z0-9-] goes (a surrogate pair is two such units).
    QString kept;
    kept.reserve(lower.size());
    bool inRun = false;
    for (QChar c : lower) {
        if (isRunSeparator(c)) {
            if (!inRun)
                kept.append(QLatin1Char('-'));
            inRun = true;
            continue;
        }
        inRun = false;
        if (isNameChar(c))
            kept.append(c);
    }

    // Deletions can bring hyphens together: collapse every run of them.
    QString collapsed;
    collapsed.reserve(kept.size());
    for (QChar c : kept) {
        if (c == QLatin1Char('-') && collapsed.endsWith(QLatin1Char('-')))
            continue;
        collapsed.append(c);
    }

    qsizetype begin = 0;
    qsizetype end = collapsed.size();
    while (begin < end && collapsed.at(begin) == QLatin1Char('-'))
        ++begin;
    while (end > begin && collapsed.at(end - 1) == QLatin1Char('-'))
        --end;

    // Cut after stripping: a name cut in front of a "-" keeps it, which is still a valid name.
    return collapsed.mid(begin, std::min(end - begin, maxLength));
}
