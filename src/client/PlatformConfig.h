#pragma once

#include <QMetaType>
#include <QString>
#include <QUrl>
#include <optional>

// The platform host the app talks to: its normalised origin and the text shown for it.
//
// The origin is kept twice: as the parsed URL and as the normalised text it came from. Token keys,
// equality and API URLs use the text, because QUrl lower-cases the host and the companion tool keys
// its tokens by the text exactly as written.
class PlatformConfig
{
public:
    // Same as PlatformConfig(QString()): an origin with no host, which talks to nothing.
    PlatformConfig();
    // Normalises a host as the user entered it (already trimmed by the caller). Never fails: an
    // input that does not parse as a URL gets fallbackOriginText() as its origin.
    explicit PlatformConfig(const QString &host);

    // Reserved name that never resolves, so every request to it fails as unreachable.
    static QString fallbackOriginText();

    const QUrl &origin() const { return m_origin; }
    const QString &originText() const { return m_originText; }
    const QString &host() const { return m_host; }
    bool isFallback() const { return m_isFallback; }

    // The origin's host is exactly "localhost" or "127.0.0.1", or ends with ".localhost" (case-sensitive).
    bool isLocal() const;

    // originText() + pathAndQuery (e.g. "/api/sites?x=1") parsed strictly; nothing when it does not parse.
    std::optional<QUrl> apiUrl(const QString &pathAndQuery) const;

    bool operator==(const PlatformConfig &other) const;

private:
    QUrl m_origin;
    QString m_originText;
    QString m_host;
    bool m_isFallback = false;
};

Q_DECLARE_METATYPE(PlatformConfig)
