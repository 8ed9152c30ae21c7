/*
 * Turns JSON from the platform API into typed records, and maps the enum types to and from their
 * raw strings. Each record's fromJson wraps the value in an ObjectReader and calls required or
 * optional once per field. Each call picks a decodeValue overload by the field's C++ type: string,
 * bool, integer, enum, list, or a nested record through the Record concept. The first failure is
 * kept, prefixed with its key (and "[i]" for list elements), so a nested error reads like
 * "manifest: name: missing". parseBody turns raw bytes into one JSON value, and Date::fromISO
 * parses strict ISO 8601 timestamps into UTC.
 */
#include "Models.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QTime>

namespace {

using Error = std::unexpected<QString>;

// Decoders for one JSON value of each field type. Each returns the decoded value or why it failed.

std::expected<QString, QString> decodeValue(const QJsonValue &value, QString *)
{
    // The unnamed pointer parameter is only a type tag that chooses the overload, and callers pass
    // a null pointer of the field's type. Any JSON value that is not a string fails here, even a
    // number.
    if (!value.isString())
        return Error(QStringLiteral("expected a string"));
    return value.toString();
}

std::expected<bool, QString> decodeValue(const QJsonValue &value, bool *)
{
    // Only JSON true and false pass; 0, 1 and "true" all fail.
    if (!value.isBool())
        return Error(QStringLiteral("expected true or false"));
    return value.toBool();
}

std::expected<qint64, QString> decodeValue(const QJsonValue &value, qint64 *)
{
    // toInteger gives its fallback for anything that is not a whole number within qint64; asking with two
    // different fallbacks tells a genuine value apart from the fallback.
    if (!value.isDouble())
        return Error(QStringLiteral("expected an integer"));
    // A whole number such as 42 gives 42 for both fallbacks and is accepted. 3.5 or 1e20 gives 0
    // and then 1, so the pair differs and the value is rejected.
    const qint64 a = value.toInteger(0);
    const qint64 b = value.toInteger(1);
    if (a != b)
        return Error(QStringLiteral("expected an integer within 64 bits"));
    return a;
}

template <class E> std::expected<E, QString> decodeEnum(const QJsonValue &value)
{
    if (!value.isString())
        return Error(QStringLiteral("expected a string"));
    if (auto e = fromRawValue<E>(value.toString()))
        return *e;
    // The message quotes the received text, so an enum value the client does not know shows up as
    // it arrived.
    return Error(QStringLiteral("unknown value \"%1\"").arg(value.toString()));
}

// These three overloads only forward to decodeEnum. A new enum field type needs its own overload
// here, because the Record template accepts only types that have a matching fromJson.
std::expected<SiteAccessMode, QString> decodeValue(const QJsonValue &value, SiteAccessMode *)
{
    return decodeEnum<SiteAccessMode>(value);
}

std::expected<SiteInfo::LastAction, QString> decodeValue(const QJsonValue &value, SiteInfo::LastAction *)
{
    return decodeEnum<SiteInfo::LastAction>(value);
}

std::expected<LogEntry::Kind, QString> decodeValue(const QJsonValue &value, LogEntry::Kind *)
{
    return decodeEnum<LogEntry::Kind>(value);
}

// Matches any type whose static fromJson takes a QJsonValue and returns std::expected<T, QString>.
// Nested records such as LibInfo::Manifest therefore decode through the same path as top-level
// responses.
template <class T>
concept Record = requires(const QJsonValue &v)
{
    {
        T::fromJson(v)
        } -> std::same_as<std::expected<T, QString>>;
};

template <Record T> std::expected<T, QString> decodeValue(const QJsonValue &value, T *)
{
    return T::fromJson(value);
}

// An empty array gives an empty list. The first bad element ends decoding with its index: if
// element 2 is not a string, the error is "[2]: expected a string".
template <class T> std::expected<QList<T>, QString> decodeList(const QJsonValue &value)
{
    if (!value.isArray())
        return Error(QStringLiteral("expected an array"));
    const QJsonArray array = value.toArray();
    QList<T> list;
    list.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        auto element = decodeValue(array.at(i), static_cast<T *>(nullptr));
        if (!element)
            return Error(QStringLiteral("[%1]: %2").arg(i).arg(element.error()));
        list.append(std::move(*element));
    }
    return list;
}

// An exact, non-template match for string lists, preferred over the QList<T> template below. Both
// lead to decodeList<QString>.
std::expected<QStringList, QString> decodeValue(const QJsonValue &value, QStringList *)
{
    return decodeList<QString>(value);
}

template <class T> std::expected<QList<T>, QString> decodeValue(const QJsonValue &value, QList<T> *)
{
    return decodeList<T>(value);
}

// Reads the fields of one object in declaration order; the first failure sticks and ends the record.
class ObjectReader
{
public:
    // A value that is not an object sets the error at once. Every later field call then returns
    // early, and finish reports "expected an object".
    explicit ObjectReader(const QJsonValue &value)
    {
        if (value.isObject())
            m_object = value.toObject();
        else
            m_error = QStringLiteral("expected an object");
    }

    // An absent key and an explicit JSON null both count as missing, so {"name": null} fails with
    // "name: missing".
    template <class T> void required(const char *key, T &out)
    {
        if (m_error)
            return;
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull()) {
            m_error = QStringLiteral("%1: missing").arg(QLatin1String(key));
            return;
        }
        read(key, value, out);
    }

    // An absent or null value leaves the field empty. A value that is present but of the wrong
    // type still fails the whole record.
    template <class T> void optional(const char *key, std::optional<T> &out)
    {
        if (m_error)
            return;
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull()) {
            out.reset();
            return;
        }
        // The value is decoded into a temporary, so out is set only when decoding succeeds. This
        // requires T to be default-constructible.
        T decoded{};
        read(key, value, decoded);
        if (!m_error)
            out = std::move(decoded);
    }

    // A record with any failed field is thrown away whole, never returned partly filled.
    template <class T> std::expected<T, QString> finish(T &&record)
    {
        if (m_error)
            return Error(*m_error);
        return std::move(record);
    }

private:
    // The key is put in front of the inner message, so failures in nested records and lists build
    // a path such as "libs: [0]: manifest: author: missing".
    template <class T> void read(const char *key, const QJsonValue &value, T &out)
    {
        auto decoded = decodeValue(value, static_cast<T *>(nullptr));
        if (decoded)
            out = std::move(*decoded);
        else
            m_error = QStringLiteral("%1: %2").arg(QLatin1String(key), decoded.error());
    }

    QJsonObject m_object;
    std::optional<QString> m_error;
};

} // namespace

// These strings are the values on the wire, and decodeEnum's lookup has to agree with them. The
// return after each switch is reached only for a value outside the listed enumerators.
QString rawValue(SiteAccessMode mode)
{
    switch (mode) {
    case SiteAccessMode::team:
        return QStringLiteral("team");
    case SiteAccessMode::restricted:
        return QStringLiteral("restricted");
    case SiteAccessMode::public_:
        return QStringLiteral("public");
    }
    return {};
}

QString rawValue(SiteInfo::LastAction action)
{
    switch (action) {
    case SiteInfo::LastAction::deploy:
        return QStringLiteral("deploy");
    case SiteInfo::LastAction::rollback:
        return QStringLiteral("rollback");
    }
    return {};
}

QString rawValue(LogEntry::Kind kind)
{
    switch (kind) {
    case LogEntry::Kind::api:
        return QStringLiteral("api");
    case LogEntry::Kind::ws:
        return QStringLiteral("ws");
    case LogEntry::Kind::deploy:
        return QStringLiteral("deploy");
    }
    return {};
}

// Each list names every enumerator of its type, so it must gain any case that is added to
// rawValue.
template <> const QList<SiteAccessMode> &allCases<SiteAccessMode>()
{
    static const QList<SiteAccessMode> cases{SiteAccessMode::team, SiteAccessMode::restricted, SiteAccessMode::public_};
    return cases;
}

template <> const QList<SiteInfo::LastAction> &allCases<SiteInfo::LastAction>()
{
    static const QList<SiteInfo::LastAction> cases{SiteInfo::LastAction::deploy, SiteInfo::LastAction::rollback};
    return cases;
}

template <> const QList<LogEntry::Kind> &allCases<LogEntry::Kind>()
{
    static const QList<LogEntry::Kind> cases{LogEntry::Kind::api, LogEntry::Kind::ws, LogEntry::Kind::deploy};
    return cases;
}

// Team mode with no listed emails and no owner; whether anyone can comment stays unset rather than
// false.
SiteAccess SiteAccess::teamDefault()
{
    return SiteAccess{
        .mode = SiteAccessMode::team, .emails = {}, .owner = std::nullopt, .anyoneCanComment = std::nullopt};
}

// mode and emails must be present. owner and anyoneCanComment may be absent or null.
std::expected<SiteAccess, QString> SiteAccess::fromJson(const QJsonValue &value)
{
    SiteAccess r;
    ObjectReader in(value);
    in.required("mode", r.mode);
    in.required("emails", r.emails);
    in.optional("owner", r.owner);
    in.optional("anyoneCanComment", r.anyoneCanComment);
    return in.finish(std::move(r));
}

std::expected<SiteCollabInfo, QString> SiteCollabInfo::fromJson(const QJsonValue &value)
{
    SiteCollabInfo r;
    ObjectReader in(value);
    in.required("enabled", r.enabled);
    in.optional("head", r.head);
    return in.finish(std::move(r));
}

// Only name, url and hasPrevious are required. access and collab decode through their own
// fromJson, and a failure inside them fails the whole site.
std::expected<SiteInfo, QString> SiteInfo::fromJson(const QJsonValue &value)
{
    SiteInfo r;
    ObjectReader in(value);
    in.required("name", r.name);
    in.required("url", r.url);
    in.optional("deployedAt", r.deployedAt);
    in.optional("deployedBy", r.deployedBy);
    in.optional("lastAction", r.lastAction);
    in.required("hasPrevious", r.hasPrevious);
    in.optional("libs", r.libs);
    in.optional("access", r.access);
    in.optional("collab", r.collab);
    return in.finish(std::move(r));
}

std::expected<Identity, QString> Identity::fromJson(const QJsonValue &value)
{
    Identity r;
    ObjectReader in(value);
    in.required("id", r.id);
    in.required("name", r.name);
    in.required("email", r.email);
    in.required("avatar", r.avatar);
    in.required("handle", r.handle);
    return in.finish(std::move(r));
}

std::expected<LibInfo::Manifest, QString> LibInfo::Manifest::fromJson(const QJsonValue &value)
{
    Manifest r;
    ObjectReader in(value);
    in.required("name", r.name);
    in.required("version", r.version);
    in.required("description", r.description);
    in.required("author", r.author);
    return in.finish(std::move(r));
}

std::expected<LibInfo, QString> LibInfo::fromJson(const QJsonValue &value)
{
    LibInfo r;
    ObjectReader in(value);
    in.required("name", r.name);
    in.required("moduleUrl", r.moduleUrl);
    in.required("skillUrl", r.skillUrl);
    in.required("manifest", r.manifest);
    return in.finish(std::move(r));
}

// Joins the timestamp, user and detail with "-", so two entries that agree on all three fields get
// the same id.
QString LogEntry::id() const
{
    return ts + QLatin1Char('-') + user + QLatin1Char('-') + detail;
}

// kind must be one of the raw strings that rawValue(LogEntry::Kind) gives.
std::expected<LogEntry, QString> LogEntry::fromJson(const QJsonValue &value)
{
    LogEntry r;
    ObjectReader in(value);
    in.required("ts", r.ts);
    in.required("kind", r.kind);
    in.required("user", r.user);
    in.required("detail", r.detail);
    return in.finish(std::move(r));
}

std::expected<SitesResponse, QString> SitesResponse::fromJson(const QJsonValue &value)
{
    SitesResponse r;
    ObjectReader in(value);
    in.required("sites", r.sites);
    return in.finish(std::move(r));
}

std::expected<StatsResponse, QString> StatsResponse::fromJson(const QJsonValue &value)
{
    StatsResponse r;
    ObjectReader in(value);
    in.required("sites", r.sites);
    in.required("libs", r.libs);
    in.required("docs", r.docs);
    in.required("kvKeys", r.kvKeys);
    in.required("deploysLast7d", r.deploysLast7d);
    in.required("wsConnections", r.wsConnections);
    return in.finish(std::move(r));
}

std::expected<LibsResponse, QString> LibsResponse::fromJson(const QJsonValue &value)
{
    LibsResponse r;
    ObjectReader in(value);
    in.required("libs", r.libs);
    return in.finish(std::move(r));
}

std::expected<LogsResponse, QString> LogsResponse::fromJson(const QJsonValue &value)
{
    LogsResponse r;
    ObjectReader in(value);
    in.required("site", r.site);
    in.required("entries", r.entries);
    return in.finish(std::move(r));
}

std::expected<DeployResponse, QString> DeployResponse::fromJson(const QJsonValue &value)
{
    DeployResponse r;
    ObjectReader in(value);
    in.required("ok", r.ok);
    in.required("site", r.site);
    in.required("url", r.url);
    in.required("bytes", r.bytes);
    in.required("files", r.files);
    in.required("skipped", r.skipped);
    return in.finish(std::move(r));
}

std::expected<RollbackResponse, QString> RollbackResponse::fromJson(const QJsonValue &value)
{
    RollbackResponse r;
    ObjectReader in(value);
    in.required("ok", r.ok);
    in.required("site", r.site);
    in.required("url", r.url);
    return in.finish(std::move(r));
}

std::expected<DeleteSiteResponse, QString> DeleteSiteResponse::fromJson(const QJsonValue &value)
{
    DeleteSiteResponse r;
    ObjectReader in(value);
    in.required("ok", r.ok);
    in.required("site", r.site);
    return in.finish(std::move(r));
}

std::expected<SiteLibsResponse, QString> SiteLibsResponse::fromJson(const QJsonValue &value)
{
    SiteLibsResponse r;
    ObjectReader in(value);
    in.required("site", r.site);
    in.required("libs", r.libs);
    return in.finish(std::move(r));
}

std::expected<SiteAccessResponse, QString> SiteAccessResponse::fromJson(const QJsonValue &value)
{
    SiteAccessResponse r;
    ObjectReader in(value);
    in.required("site", r.site);
    in.required("mode", r.mode);
    in.required("emails", r.emails);
    in.optional("owner", r.owner);
    in.optional("anyoneCanComment", r.anyoneCanComment);
    return in.finish(std::move(r));
}

std::expected<CollabToggleResponse, QString> CollabToggleResponse::fromJson(const QJsonValue &value)
{
    CollabToggleResponse r;
    ObjectReader in(value);
    in.required("ok", r.ok);
    in.required("site", r.site);
    in.required("enabled", r.enabled);
    return in.finish(std::move(r));
}

std::expected<ApiErrorBody, QString> ApiErrorBody::fromJson(const QJsonValue &value)
{
    ApiErrorBody r;
    ObjectReader in(value);
    in.required("error", r.error);
    in.required("code", r.code);
    return in.finish(std::move(r));
}

std::expected<QJsonValue, QString> Models::parseBody(const QByteArray &body)
{
    // QJsonDocument only holds an object or an array, so the body is read as the single element of an
    // array; that also lets the literal null (and any other scalar) through. An empty body gives an empty
    // array and a body of several values (or one that tries to close the array early) fails.
    QByteArray wrapped;
    wrapped.reserve(body.size() + 3);
    wrapped.append('[').append(body).append("\n]");
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(wrapped, &error);
    if (error.error != QJsonParseError::NoError)
        return Error(QStringLiteral("not JSON: %1").arg(error.errorString()));
    const QJsonArray array = document.array();
    // An empty body leaves zero elements. A body such as "1,2" parses as two elements. Both give
    // this error, not a parse error.
    if (array.size() != 1)
        return Error(QStringLiteral("not exactly one JSON value"));
    return array.first();
}

std::optional<QDateTime> Date::fromISO(const QString &text)
{
    // \A…\z rather than ^…$: "$" would also match before a final line feed. [0-9] keeps other scripts'
    // digits out.
    static const QRegularExpression pattern(
        QStringLiteral("\\A([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})(?:\\.([0-9]+))?(Z|([+-])(["
                       "0-9]{2}):([0-9]{2}))\\z"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    // Converts one captured group to an int. It is used only for groups that matched, since an
    // unmatched group would read as 0.
    auto number = [&m](int group) { return m.capturedView(group).toInt(); };

    // QDate rejects impossible calendar dates, so "2023-02-30T00:00:00Z" gives no value.
    const QDate date(number(1), number(2), number(3));
    if (!date.isValid())
        return std::nullopt;

    int msec = 0;
    if (m.capturedLength(7) > 0) {
        // Milliseconds are the first three digits; further digits are cut.
        const QString fraction = (m.captured(7) + QStringLiteral("00")).left(3);
        msec = fraction.toInt();
    }
    // QTime rejects hour 24 and second 60, so "24:00:00" and leap seconds give no value.
    const QTime time(number(4), number(5), number(6), msec);
    if (!time.isValid())
        return std::nullopt;

    int offsetSeconds = 0;
    if (m.captured(8) != QLatin1String("Z")) {
        const int hours = number(10);
        const int minutes = number(11);
        // The pattern allows any two digits, so offsets beyond ±23:59 are turned away here.
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        // "+02:00" gives 7200 seconds. 10:00+02:00 then becomes 08:00 UTC below, and "-" reverses
        // the sign.
        offsetSeconds = (hours * 60 + minutes) * 60;
        if (m.capturedView(9) == QLatin1String("-"))
            offsetSeconds = -offsetSeconds;
    }

    // The wall-clock time at the given offset; the instant in UTC lies `offset` earlier.
    return QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
}
