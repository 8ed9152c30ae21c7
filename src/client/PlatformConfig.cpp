/*
 * Turns a host as the user entered it into a stored origin text, a parsed URL and a display host.
 * The constructor normalises the text first, then parses it strictly, and falls back to an origin
 * that never resolves when parsing fails. isLocal, apiUrl and equality all read the stored text
 * rather than the URL, so the host keeps the case it was written in.
 */
#include "PlatformConfig.h"

namespace {
const QString kHttp = QStringLiteral("http://");
const QString kHttps = QStringLiteral("https://");

std::optional<QUrl> parseStrict(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return url;
}

// The host part of an origin text, exactly as written: QUrl::host() lower-cases it, and the local
// test is case-sensitive. Empty when the text has no authority.
QString hostPart(const QString &text)
{
    const qsizetype schemeEnd = text.indexOf(QStringLiteral("://"));
    if (schemeEnd < 0)
        return {};
    const qsizetype start = schemeEnd + 3;
    qsizetype end = text.size();
    for (const QChar stop : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = text.indexOf(stop, start);
        if (at >= 0 && at < end)
            end = at;
    }
    QString authority = text.mid(start, end - start);
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0)
        authority = authority.mid(at + 1);
    if (authority.startsWith(QLatin1Char('['))) {
        const qsizetype close = authority.indexOf(QLatin1Char(']'));
        return close >= 0 ? authority.left(close + 1) : authority;
    }
    const qsizetype colon = authority.indexOf(QLatin1Char(':'));
    return colon >= 0 ? authority.left(colon) : authority;
}
} // namespace

PlatformConfig::PlatformConfig() : PlatformConfig(QString())
{}

PlatformConfig::PlatformConfig(const QString &host)
{
    QString text;
    if (host.startsWith(kHttp) || host.startsWith(kHttps)) {
        qsizetype begin = 0;
        qsizetype end = host.size();
        while (begin < end && host.at(begin) == QLatin1Char('/'))
            ++begin;
        while (end > begin && host.at(end - 1) == QLatin1Char('/'))
            --end;
        text = host.mid(begin, end - begin);
    } else {
        text = kHttps + host;
    }

    if (const auto url = parseStrict(text)) {
        m_origin = *url;
        m_originText = text;
    } else {
        m_originText = fallbackOriginText();
        m_origin = QUrl(m_originText);
        m_isFallback = true;
    }

    if (text.startsWith(kHttps))
        m_host = text.mid(kHttps.size());
    else if (text.startsWith(kHttp))
        m_host = text.mid(kHttp.size());
    else
        m_host = text;
}

QString PlatformConfig::fallbackOriginText()
{
    return QStringLiteral("https://unreachable.invalid");
}

bool PlatformConfig::isLocal() const
{
    const QString name = hostPart(m_originText);
    return name == QLatin1String("localhost") || name == QLatin1String("127.0.0.1") ||
           name.endsWith(QLatin1String(".localhost"));
}

std::optional<QUrl> PlatformConfig::apiUrl(const QString &pathAndQuery) const
{
    return parseStrict(m_originText + pathAndQuery);
}

bool PlatformConfig::operator==(const PlatformConfig &other) const
{
    // The origin text decides the URL, so comparing it covers "equal origins".
    return m_originText == other.m_originText && m_host == other.m_host;
}
