#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <expected>
#include <optional>

// The records the platform host answers with under /api/. Each is a plain value built with designated
// initialisers (`SiteAccess{.mode = SiteAccessMode::team}`) and read from JSON by a strict `fromJson`:
// the value must be an object, keys are exact, extra keys are ignored, a required field that is missing,
// null or of the wrong type fails, an optional field that is missing or null is absent, and one bad
// element anywhere fails the whole record. The error text says where decoding stopped (for debugging
// only: callers replace it with their own message).

// Who may open a site. `public` is a C++ keyword, hence `public_`; its raw text is "public".
enum class SiteAccessMode { team, restricted, public_ };

struct SiteAccess
{
    SiteAccessMode mode = SiteAccessMode::team;
    QStringList emails;
    std::optional<QString> owner;
    std::optional<bool> anyoneCanComment;

    // Used wherever a site carries no sharing settings: team, no e-mails, no owner, no comment flag.
    static SiteAccess teamDefault();

    static std::expected<SiteAccess, QString> fromJson(const QJsonValue &value);
    bool operator==(const SiteAccess &) const = default;
};

struct SiteCollabInfo
{
    bool enabled = false;
    std::optional<QString> head;

    static std::expected<SiteCollabInfo, QString> fromJson(const QJsonValue &value);
    bool operator==(const SiteCollabInfo &) const = default;
};

struct SiteInfo
{
    enum class LastAction { deploy, rollback };

    QString name;
    QString url;
    std::optional<QString> deployedAt;
    std::optional<QString> deployedBy;
    std::optional<LastAction> lastAction;
    bool hasPrevious = false;
    std::optional<QStringList> libs;
    std::optional<SiteAccess> access;
    std::optional<SiteCollabInfo> collab;

    QString id() const { return name; }

    static std::expected<SiteInfo, QString> fromJson(const QJsonValue &value);
    bool operator==(const SiteInfo &) const = default;
};

struct Identity
{
    QString id;
    QString name;
    QString email;
    QString avatar;
    QString handle;

    static std::expected<Identity, QString> fromJson(const QJsonValue &value);
    bool operator==(const Identity &) const = default;
};

struct LibInfo
{
    struct Manifest
    {
        QString name;
        QString version;
        QString description;
        QString author;

        static std::expected<Manifest, QString> fromJson(const QJsonValue &value);
        bool operator==(const Manifest &) const = default;
    };

    QString name;
    QString moduleUrl;
    QString skillUrl;
    Manifest manifest;

    QString id() const { return name; }

    static std::expected<LibInfo, QString> fromJson(const QJsonValue &value);
    bool operator==(const LibInfo &) const = default;
};

// One line of a site's activity log. Deliberately without equality.
struct LogEntry
{
    enum class Kind { api, ws, deploy };

    QString ts;
    Kind kind = Kind::api;
    QString user;
    QString detail;

    // ts-user-detail, joined without escaping: two entries can share an id, so never key a hash by it.
    QString id() const;

    static std::expected<LogEntry, QString> fromJson(const QJsonValue &value);
};

// Raw texts of the enumerations, as they travel in JSON; also their ids.
QString rawValue(SiteAccessMode mode);
QString rawValue(SiteInfo::LastAction action);
QString rawValue(LogEntry::Kind kind);

// Every case of an enumeration in declaration order (team, restricted, public_ for SiteAccessMode).
template <class E> const QList<E> &allCases();
template <> const QList<SiteAccessMode> &allCases<SiteAccessMode>();
template <> const QList<SiteInfo::LastAction> &allCases<SiteInfo::LastAction>();
template <> const QList<LogEntry::Kind> &allCases<LogEntry::Kind>();

// The case whose raw text equals `raw` exactly (case-sensitive), or none.
template <class E> std::optional<E> fromRawValue(const QString &raw)
{
    for (E value : allCases<E>()) {
        if (rawValue(value) == raw)
            return value;
    }
    return std::nullopt;
}

// Response records: one per endpoint, without equality.

struct SitesResponse
{
    QList<SiteInfo> sites;
    static std::expected<SitesResponse, QString> fromJson(const QJsonValue &value);
};

struct StatsResponse
{
    qint64 sites = 0;
    qint64 libs = 0;
    qint64 docs = 0;
    qint64 kvKeys = 0;
    qint64 deploysLast7d = 0;
    qint64 wsConnections = 0;
    static std::expected<StatsResponse, QString> fromJson(const QJsonValue &value);
};

struct LibsResponse
{
    QList<LibInfo> libs;
    static std::expected<LibsResponse, QString> fromJson(const QJsonValue &value);
};

struct LogsResponse
{
    QString site;
    QList<LogEntry> entries;
    static std::expected<LogsResponse, QString> fromJson(const QJsonValue &value);
};

struct DeployResponse
{
    bool ok = false;
    QString site;
    QString url;
    qint64 bytes = 0;
    qint64 files = 0;
    qint64 skipped = 0;
    static std::expected<DeployResponse, QString> fromJson(const QJsonValue &value);
};

struct RollbackResponse
{
    bool ok = false;
    QString site;
    QString url;
    static std::expected<RollbackResponse, QString> fromJson(const QJsonValue &value);
};

struct DeleteSiteResponse
{
    bool ok = false;
    QString site;
    static std::expected<DeleteSiteResponse, QString> fromJson(const QJsonValue &value);
};

struct SiteLibsResponse
{
    QString site;
    QStringList libs;
    static std::expected<SiteLibsResponse, QString> fromJson(const QJsonValue &value);
};

struct SiteAccessResponse
{
    QString site;
    SiteAccessMode mode = SiteAccessMode::team;
    QStringList emails;
    std::optional<QString> owner;
    std::optional<bool> anyoneCanComment;
    static std::expected<SiteAccessResponse, QString> fromJson(const QJsonValue &value);
};

struct CollabToggleResponse
{
    bool ok = false;
    QString site;
    bool enabled = false;
    static std::expected<CollabToggleResponse, QString> fromJson(const QJsonValue &value);
};

// The body of a failed call. Both fields are required: without `code` it is no error body at all.
struct ApiErrorBody
{
    QString error;
    QString code;
    static std::expected<ApiErrorBody, QString> fromJson(const QJsonValue &value);
};

namespace Models {

// Parses a whole response body as one JSON value of any kind, the literal `null` included.
// Fails on an empty body, on anything that is not exactly one JSON value and on invalid UTF-8.
std::expected<QJsonValue, QString> parseBody(const QByteArray &body);

// Decodes a whole response body as the record T; `null` fails like any other mismatch.
template <class T> std::expected<T, QString> decodeBody(const QByteArray &body)
{
    auto value = parseBody(body);
    if (!value)
        return std::unexpected(value.error());
    return T::fromJson(*value);
}

// For the calls whose record is optional: a body that is the literal `null` gives no record.
template <class T> std::expected<std::optional<T>, QString> decodeOptionalBody(const QByteArray &body)
{
    auto value = parseBody(body);
    if (!value)
        return std::unexpected(value.error());
    if (value->isNull())
        return std::optional<T>();
    auto record = T::fromJson(*value);
    if (!record)
        return std::unexpected(record.error());
    return std::optional<T>(std::move(*record));
}

} // namespace Models

namespace Date {

// Reads the records' RFC 3339 timestamps: YYYY-MM-DDTHH:MM:SS, an optional fraction of a second, then
// "Z" or ±HH:MM. Anything else (a bare date, no offset, a space for "T", an impossible date) gives
// none. The result is in UTC, to the millisecond (longer fractions are cut, not rounded).
std::optional<QDateTime> fromISO(const QString &text);

} // namespace Date
