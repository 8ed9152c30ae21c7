#include "PlatformClient.h"

#include "LoopbackRouting.h"

#include <QBuffer>
#include <QCoro/QCoroNetworkReply>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

namespace {

constexpr std::chrono::milliseconds defaultIdleLimit{15000};
constexpr qint64 answerReadBuffer = 1024 * 1024;

QString timedOutText()
{
    return QStringLiteral("The request timed out.");
}

// Qt's own text for a connection the host closed, used where Qt reports only "Unknown error".
QString connectionClosedText()
{
    return QStringLiteral("Connection closed");
}

// Errors that mean the exchange itself broke off, even when a status line had already arrived.
bool isTransportFailure(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::UnknownNetworkError:
        return true;
    default:
        return false;
    }
}

bool hasDotSegment(const QUrl &url)
{
    const QStringList segments = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'));
    return segments.contains(QLatin1String(".")) || segments.contains(QLatin1String(".."));
}

QByteArray compactJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

const QString jsonType = QStringLiteral("application/json");

// A request body Qt can read only once. Qt's HTTP layer sends a request again by itself when the
// connection closes before the answer, rewinding the body for it; a rollback or a deploy must never
// reach the host twice, so once sending has begun the rewind is refused and the exchange fails instead.
class SendOnceBody : public QIODevice
{
public:
    SendOnceBody(QIODevice *source, QObject *parent) : QIODevice(parent), m_source(source)
    {
        m_source->setParent(this);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_source->size(); }
    bool seek(qint64 position) override
    {
        if (m_started && position != pos() && !answered())
            return false;
        return m_source->seek(position) && QIODevice::seek(position);
    }
    bool reset() override { return seek(0); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        m_started = true;
        return m_source->read(data, maxSize);
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    // A redirect (307, 308) sends the body anew after an answer arrived, which is wanted; Qt's own
    // resend comes only when no answer arrived.
    bool answered() const
    {
        const auto *reply = qobject_cast<const QNetworkReply *>(parent());
        return reply && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    }

    QIODevice *m_source;
    bool m_started = false;
};

} // namespace

PlatformClient::PlatformClient(QObject *parent) : QObject(parent), m_network(new QNetworkAccessManager(this))
{
    // Held in memory only, like a private browsing session: no disk cache, cookies thrown away with
    // the client, and no handler for authentication challenges, so no credentials are ever kept.
    m_network->setCache(nullptr);
    m_network->setCookieJar(new QNetworkCookieJar(m_network));
    // The bearer token must never travel to another origin.
    m_network->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    m_network->setTransferTimeout(int(defaultIdleLimit.count()));
}

PlatformClient::~PlatformClient() = default;

void PlatformClient::setTimeoutsForTesting(std::chrono::milliseconds idle, std::chrono::milliseconds whole)
{
    m_network->setTransferTimeout(int(idle.count()));
    m_wholeRequestLimit = whole;
}

std::expected<QByteArray, PlatformError> PlatformClient::mapResponse(int status, const QByteArray &body)
{
    if (status >= 200 && status <= 299)
        return body;
    const auto errorBody = Models::decodeBody<ApiErrorBody>(body);
    if (status == 403 && errorBody && errorBody->code == QLatin1String("not_team"))
        return std::unexpected(PlatformError::notTeam(errorBody->error));
    if (status == 401)
        return std::unexpected(PlatformError::unauthenticated());
    if (errorBody)
        return std::unexpected(PlatformError::api(errorBody->error));
    return std::unexpected(PlatformError::api(QStringLiteral("HTTP ") + QString::number(status)));
}

QString PlatformClient::encodedSiteName(const QString &site)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(site));
}

QCoro::Task<std::expected<PlatformClient::AnswerBody, PlatformError>>
PlatformClient::exchange(QString method, QString path, std::optional<Body> body, std::optional<QString> contentType,
                         PlatformConfig config, UploadProgress uploadProgress, CancelToken cancel)
{
    if (cancel.isCancelled())
        co_return std::unexpected(PlatformError::cancelled());
    const std::optional<QUrl> url = config.apiUrl(path);
    // A "." or ".." segment (a site named so, even percent-encoded) would be resolved away on the way
    // out and hit another endpoint.
    if (!url || hasDotSegment(*url))
        co_return std::unexpected(PlatformError::api(QStringLiteral("bad URL: ") + path));

    QNetworkRequest request(*url);
    request.setRawHeader("accept", "application/json");
    if (contentType)
        request.setRawHeader("content-type", contentType->toUtf8());
    const QMap<QString, QString> auth = authHeaders(config);
    for (auto it = auth.cbegin(); it != auth.cend(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    QPointer<PlatformClient> self(this);
    request = co_await LoopbackRouting::routed(std::move(request));
    if (!self || cancel.isCancelled())
        co_return std::unexpected(PlatformError::cancelled());

    const QByteArray verb = method.toLatin1();
    QNetworkReply *reply = nullptr;
    QMetaObject::Connection progressConnection;
    if (!body) {
        reply = m_network->sendCustomRequest(request, verb);
    } else if (body->kind == Body::Kind::data) {
        auto *bytes = new QBuffer;
        bytes->setData(body->bytes);
        bytes->open(QIODevice::ReadOnly);
        auto *device = new SendOnceBody(bytes, nullptr);
        reply = m_network->sendCustomRequest(request, verb, device);
        device->setParent(reply); // read by the reply, so it must live exactly as long
    } else {
        auto *file = new QFile(body->filePath);
        if (!file->open(QIODevice::ReadOnly)) {
            const QString text = body->filePath + QStringLiteral(": ") + file->errorString();
            delete file;
            co_return std::unexpected(PlatformError::system(text));
        }
        auto *device = new SendOnceBody(file, nullptr);
        reply = m_network->sendCustomRequest(request, verb, device);
        device->setParent(reply); // streamed by the reply, so it must live exactly as long
        if (uploadProgress)
            progressConnection = connect(reply, &QNetworkReply::uploadProgress, reply, uploadProgress);
    }

    // Aborts are queued so that the awaiting coroutine never resumes inside a caller's cancel() or
    // inside the timer's own slot.
    bool timedOut = false;
    auto abortLater = [reply] { QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection); };
    connect(cancel.notifier(), &CancelState::cancelled, reply, abortLater);
    auto *wholeLimit = new QTimer(reply);
    wholeLimit->setSingleShot(true);
    connect(wholeLimit, &QTimer::timeout, reply, [&timedOut, abortLater] {
        timedOut = true;
        abortLater();
    });
    wholeLimit->start(m_wholeRequestLimit);
    // The body is taken as it arrives and the exchange cut off once it passes the limit, so an endless
    // answer never holds more than that in memory. A bounded read buffer also makes Qt's network thread
    // pause between pieces, so the cut-off reaches it while the answer is still streaming in.
    bool tooLarge = false;
    QByteArray data;
    reply->setReadBufferSize(answerReadBuffer);
    const auto takeBody = [reply, &tooLarge, &data, abortLater] {
        if (tooLarge)
            return;
        if (reply->isOpen())
            data += reply->readAll();
        if (data.size() > answerLimit ||
            reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > answerLimit) {
            tooLarge = true;
            data.clear();
            abortLater();
        }
    };
    const QMetaObject::Connection headConnection = connect(reply, &QNetworkReply::metaDataChanged, reply, takeBody);
    const QMetaObject::Connection bodyConnection = connect(reply, &QNetworkReply::readyRead, reply, takeBody);

    co_await reply;

    wholeLimit->stop();
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    takeBody();
    // Only our own connections go: Qt's internal ones must stay, since an abort still has to reach the
    // transfer after `finished` resumed us.
    disconnect(progressConnection);
    disconnect(headConnection);
    disconnect(bodyConnection);
    disconnect(cancel.notifier(), nullptr, reply, nullptr);
    reply->deleteLater();

    if (cancel.isCancelled())
        co_return std::unexpected(PlatformError::cancelled());
    if (timedOut)
        co_return std::unexpected(PlatformError::unreachable(timedOutText()));
    if (tooLarge) {
        // The status still counts; only the body is dropped.
        const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 200;
        if (status >= 200 && status <= 299)
            co_return std::unexpected(unexpectedResponse(path));
        co_return std::unexpected(mapResponse(status, {}).error());
    }
    // A refused resend (see SendOnceBody): the connection closed before the answer came.
    if (error == QNetworkReply::ContentReSendError)
        co_return std::unexpected(PlatformError::unreachable(connectionClosedText()));
    if (isTransportFailure(error)) {
        // Nobody but the transfer time-out aborts a reply on its own.
        if (error == QNetworkReply::OperationCanceledError)
            co_return std::unexpected(PlatformError::unreachable(timedOutText()));
        // When the break-off races the refused resend, Qt may have no words for it at all.
        if (errorText.isEmpty() || errorText == QLatin1String("Unknown error"))
            co_return std::unexpected(PlatformError::unreachable(connectionClosedText()));
        co_return std::unexpected(PlatformError::unreachable(errorText));
    }
    if (statusAttribute.isValid()) {
        auto mapped = mapResponse(statusAttribute.toInt(), data);
        if (!mapped)
            co_return std::unexpected(mapped.error());
        co_return AnswerBody{*mapped};
    }
    if (error != QNetworkReply::NoError)
        co_return std::unexpected(PlatformError::unreachable(errorText));
    co_return std::unexpected(PlatformError::unreachable(QStringLiteral("no response")));
}

QCoro::Task<std::expected<Identity, PlatformError>> PlatformClient::me(PlatformConfig config, CancelToken cancel)
{
    co_return co_await request<Identity>(QStringLiteral("GET"), QStringLiteral("/api/me"), std::nullopt, std::nullopt,
                                         std::move(config), nullptr, std::move(cancel));
}

QCoro::Task<std::expected<std::optional<Identity>, PlatformError>>
PlatformClient::currentIdentity(PlatformConfig config, CancelToken cancel)
{
    co_return co_await request<std::optional<Identity>>(QStringLiteral("GET"), QStringLiteral("/api/me"), std::nullopt,
                                                        std::nullopt, std::move(config), nullptr, std::move(cancel));
}

QCoro::Task<std::expected<SitesResponse, PlatformError>> PlatformClient::sites(PlatformConfig config,
                                                                               CancelToken cancel)
{
    co_return co_await request<SitesResponse>(QStringLiteral("GET"), QStringLiteral("/api/sites"), std::nullopt,
                                              std::nullopt, std::move(config), nullptr, std::move(cancel));
}

QCoro::Task<std::expected<StatsResponse, PlatformError>> PlatformClient::stats(PlatformConfig config,
                                                                               CancelToken cancel)
{
    co_return co_await request<StatsResponse>(QStringLiteral("GET"), QStringLiteral("/api/stats"), std::nullopt,
                                              std::nullopt, std::move(config), nullptr, std::move(cancel));
}

QCoro::Task<std::expected<LibsResponse, PlatformError>> PlatformClient::libs(PlatformConfig config, CancelToken cancel)
{
    co_return co_await request<LibsResponse>(QStringLiteral("GET"), QStringLiteral("/api/libs"), std::nullopt,
                                             std::nullopt, std::move(config), nullptr, std::move(cancel));
}

QCoro::Task<std::expected<std::optional<LogsResponse>, PlatformError>>
PlatformClient::deployHistory(QString site, PlatformConfig config, CancelToken cancel)
{
    const QString path = QStringLiteral("/api/logs/") + encodedSiteName(site) + QStringLiteral("?limit=200");
    co_return co_await request<std::optional<LogsResponse>>(QStringLiteral("GET"), path, std::nullopt, std::nullopt,
                                                            std::move(config), nullptr, std::move(cancel));
}

QCoro::Task<std::expected<LogsResponse, PlatformError>> PlatformClient::logs(QString site, PlatformConfig config,
                                                                             CancelToken cancel)
{
    const QString path = QStringLiteral("/api/logs/") + encodedSiteName(site) + QStringLiteral("?limit=100");
    co_return co_await request<LogsResponse>(QStringLiteral("GET"), path, std::nullopt, std::nullopt, std::move(config),
                                             nullptr, std::move(cancel));
}

QCoro::Task<std::expected<RollbackResponse, PlatformError>>
PlatformClient::rollback(QString site, PlatformConfig config, CancelToken cancel)
{
    const QJsonObject body{{QStringLiteral("site"), site}};
    co_return co_await request<RollbackResponse>(QStringLiteral("POST"), QStringLiteral("/api/rollback"),
                                                 Body::data(compactJson(body)), jsonType, std::move(config), nullptr,
                                                 std::move(cancel));
}

QCoro::Task<std::expected<DeleteSiteResponse, PlatformError>>
PlatformClient::deleteSite(QString site, PlatformConfig config, CancelToken cancel)
{
    const QString path = QStringLiteral("/api/sites/") + encodedSiteName(site);
    co_return co_await request<DeleteSiteResponse>(QStringLiteral("DELETE"), path, std::nullopt, std::nullopt,
                                                   std::move(config), nullptr, std::move(cancel));
}

QCoro::Task<std::expected<SiteLibsResponse, PlatformError>>
PlatformClient::setLib(QString lib, bool enabled, QString site, PlatformConfig config, CancelToken cancel)
{
    const QString path = QStringLiteral("/api/sites/") + encodedSiteName(site) + QStringLiteral("/libs");
    const QJsonObject body{{QStringLiteral("lib"), lib}, {QStringLiteral("enabled"), enabled}};
    co_return co_await request<SiteLibsResponse>(QStringLiteral("POST"), path, Body::data(compactJson(body)), jsonType,
                                                 std::move(config), nullptr, std::move(cancel));
}

QCoro::Task<std::expected<std::optional<SiteAccessResponse>, PlatformError>>
PlatformClient::setAccess(QString site, std::optional<SiteAccessMode> mode, std::optional<QStringList> emails,
                          std::optional<bool> anyoneCanComment, PlatformConfig config, CancelToken cancel)
{
    QJsonObject body;
    if (mode)
        body.insert(QStringLiteral("mode"), rawValue(*mode));
    if (emails)
        body.insert(QStringLiteral("emails"), QJsonArray::fromStringList(*emails));
    if (anyoneCanComment)
        body.insert(QStringLiteral("anyoneCanComment"), *anyoneCanComment);
    if (body.isEmpty())
        co_return std::optional<SiteAccessResponse>();
    const QString path = QStringLiteral("/api/sites/") + encodedSiteName(site) + QStringLiteral("/access");
    auto answer = co_await request<SiteAccessResponse>(QStringLiteral("PUT"), path, Body::data(compactJson(body)),
                                                       jsonType, std::move(config), nullptr, std::move(cancel));
    if (!answer)
        co_return std::unexpected(answer.error());
    co_return std::optional<SiteAccessResponse>(std::move(*answer));
}

QCoro::Task<std::expected<CollabToggleResponse, PlatformError>>
PlatformClient::setCollab(bool enabled, QString site, PlatformConfig config, CancelToken cancel)
{
    const QString path = QStringLiteral("/api/collab/") + encodedSiteName(site) + QStringLiteral("/enable");
    if (enabled)
        co_return co_await request<CollabToggleResponse>(QStringLiteral("POST"), path,
                                                         Body::data(compactJson(QJsonObject())), jsonType,
                                                         std::move(config), nullptr, std::move(cancel));
    co_return co_await request<CollabToggleResponse>(QStringLiteral("DELETE"), path, std::nullopt, std::nullopt,
                                                     std::move(config), nullptr, std::move(cancel));
}
