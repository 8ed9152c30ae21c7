#include "LoopbackCallbackServer.h"

#include "NextSignal.h"
#include "PlatformClient.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <utility>

namespace {

// Reads are taken in pieces of at most this size, and the head limit is checked after each piece.
constexpr qint64 readChunk = 8192;

const QByteArray successPage = QByteArrayLiteral(
    "<!doctype html><meta charset=\"utf-8\"><title>Signed in to Orrinvale</title>\n"
    "<body style=\"font-family:-apple-system,system-ui,sans-serif;margin:14vh auto;max-width:26rem;color:#14132B\">\n"
    "<h1 style=\"font-size:1.25rem\">Signed in to Orrinvale</h1>\n"
    "<p style=\"color:#6C6B87\">You can close this tab — the app is ready.</p>");

// Said at once, in the browser and in the app: otherwise the sign-in would wait until its time ran out.
const QByteArray unusableTokenPage = QByteArrayLiteral(
    "<!doctype html><meta charset=\"utf-8\"><title>Sign-in failed</title>\n"
    "<body style=\"font-family:-apple-system,system-ui,sans-serif;margin:14vh auto;max-width:26rem;color:#14132B\">\n"
    "<h1 style=\"font-size:1.25rem\">Sign-in failed</h1>\n"
    "<p style=\"color:#6C6B87\">The platform host’s sign-in returned an unusable token. You can close this tab and "
    "try again in Orrinvale.</p>");

// The token arrived, but the sign-in did not end with a stored, working session: the app says why.
const QByteArray failedPage = QByteArrayLiteral(
    "<!doctype html><meta charset=\"utf-8\"><title>Sign-in failed</title>\n"
    "<body style=\"font-family:-apple-system,system-ui,sans-serif;margin:14vh auto;max-width:26rem;color:#14132B\">\n"
    "<h1 style=\"font-size:1.25rem\">Sign-in failed</h1>\n"
    "<p style=\"color:#6C6B87\">Orrinvale could not finish the sign-in. You can close this tab — the app says what "
    "went wrong.</p>");

QByteArray withHead(const QByteArray &status, const QByteArray &page)
{
    return "HTTP/1.1 " + status +
           "\r\ncontent-type: text/html; charset=utf-8\r\ncontent-length: " + QByteArray::number(page.size()) +
           "\r\nconnection: close\r\n\r\n" + page;
}

const QByteArray notFoundPage = QByteArrayLiteral("<!doctype html><title>Orrinvale</title>");

// The value of the first query item with this exact name; none when that item has no "=".
std::optional<QString> firstQueryValue(const QString &query, QLatin1StringView name)
{
    for (const QString &item : query.split(u'&')) {
        const qsizetype equals = item.indexOf(u'=');
        const QString itemName = QUrl::fromPercentEncoding((equals < 0 ? item : item.left(equals)).toUtf8());
        if (itemName != name)
            continue;
        if (equals < 0)
            return std::nullopt;
        // fromPercentEncoding leaves '+' alone, as the callback's token needs.
        return QUrl::fromPercentEncoding(item.mid(equals + 1).toUtf8());
    }
    return std::nullopt;
}

} // namespace

LoopbackCallbackServer::LoopbackCallbackServer(QObject *parent)
    : QObject(parent), m_expectedState(QUuid::createUuid().toString(QUuid::Id128).toUpper())
{}

LoopbackCallbackServer::~LoopbackCallbackServer()
{
    settle(false);
    if (m_listener)
        m_listener->close();
    const QList<QTcpSocket *> reading = m_reading.keys();
    for (QTcpSocket *socket : reading)
        drop(socket);
}

std::expected<quint16, PlatformError> LoopbackCallbackServer::start()
{
    auto *listener = new QTcpServer(this);
    connect(listener, &QTcpServer::newConnection, this, &LoopbackCallbackServer::accept);
    // Loopback only: nothing outside this computer can reach the callback.
    if (!listener->listen(QHostAddress(QHostAddress::LocalHost), 0)) {
        const QString error = listener->errorString();
        delete listener;
        return std::unexpected(PlatformError::system(error));
    }
    m_listener = listener;
    const quint16 port = listener->serverPort();
    if (port == 0)
        return std::unexpected(PlatformError::api(QStringLiteral("Could not open a local port for sign-in.")));
    return port;
}

QCoro::Task<LoopbackCallbackServer::Result> LoopbackCallbackServer::waitForToken()
{
    if (!m_result)
        co_await nextSignal(this, &LoopbackCallbackServer::resultRecorded);
    co_return *m_result;
}

void LoopbackCallbackServer::finish(const Result &result)
{
    if (m_result)
        return;
    m_result = result;
    emit resultRecorded();
}

void LoopbackCallbackServer::settle(bool signedIn)
{
    if (m_signedIn)
        return;
    m_signedIn = signedIn;
    const QList<QPointer<QTcpSocket>> held = std::exchange(m_held, {});
    for (const QPointer<QTcpSocket> &socket : held) {
        if (socket)
            send(socket, signedIn ? answer(Verdict::Kind::callback) : failedAnswer());
    }
}

void LoopbackCallbackServer::stop()
{
    finish(std::unexpected(PlatformError::cancelled()));
    settle(false);
    if (m_listener) {
        m_listener->close();
        m_listener->deleteLater();
        m_listener = nullptr;
    }
    // Nobody will wait for what these might still send.
    const QList<QTcpSocket *> reading = m_reading.keys();
    for (QTcpSocket *socket : reading)
        drop(socket);
}

bool LoopbackCallbackServer::isListening() const
{
    return m_listener && m_listener->isListening();
}

void LoopbackCallbackServer::accept()
{
    while (m_listener && m_listener->hasPendingConnections()) {
        QTcpSocket *socket = m_listener->nextPendingConnection();
        // Owned here rather than by the listener, so an answer being written survives stop().
        socket->setParent(nullptr);
        if (m_arrivals.size() >= readingLimit)
            drop(m_arrivals.first());
        m_reading.insert(socket, {});
        m_arrivals.append(socket);
        auto *deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, this, [this, socket] {
            if (m_reading.contains(socket))
                drop(socket);
        });
        deadline->start(headTimeout);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { receive(socket); });
        connect(socket, &QTcpSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError error) {
            // The peer ending its stream is not a failure: what it sent before still counts.
            if (error == QAbstractSocket::RemoteHostClosedError)
                receive(socket);
            if (m_reading.contains(socket))
                drop(socket);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            receive(socket);
            if (m_reading.contains(socket))
                drop(socket);
        });
        receive(socket);
    }
}

void LoopbackCallbackServer::receive(QTcpSocket *socket)
{
    auto buffer = m_reading.find(socket);
    if (buffer == m_reading.end())
        return;
    while (socket->bytesAvailable() > 0) {
        const QByteArray chunk = socket->read(readChunk);
        if (chunk.isEmpty())
            return;
        buffer->append(chunk);
        // Checked before looking for the end of the head: a read that reaches the limit is never
        // answered, even when it completed the head.
        if (buffer->size() >= headLimit) {
            drop(socket);
            return;
        }
        const QString text = QString::fromUtf8(*buffer);
        const qsizetype headEnd = text.indexOf(QLatin1StringView("\r\n\r\n"));
        if (headEnd >= 0) {
            respond(socket, requestLine(text.left(headEnd)));
            return;
        }
    }
}

void LoopbackCallbackServer::respond(QTcpSocket *socket, const QString &line)
{
    m_reading.remove(socket);
    m_arrivals.removeOne(socket);
    disconnect(socket, nullptr, this, nullptr);
    const Verdict verdict = judge(line, m_expectedState);

    // The socket cleans up after itself once the answer is out, with or without this object.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::errorOccurred, socket, &QObject::deleteLater);
    if (verdict.kind == Verdict::Kind::callback) {
        // The browser learns the outcome once the sign-in knows it.
        if (m_signedIn)
            send(socket, *m_signedIn ? answer(verdict.kind) : failedAnswer());
        else
            m_held.append(socket);
    } else {
        send(socket, answer(verdict.kind));
    }

    if (verdict.kind == Verdict::Kind::callback)
        finish(verdict.token);
    else if (verdict.kind == Verdict::Kind::unusableToken)
        finish(std::unexpected(unusableTokenError()));
}

void LoopbackCallbackServer::send(QTcpSocket *socket, const QByteArray &answer)
{
    if (socket->state() == QAbstractSocket::ConnectedState) {
        socket->write(answer);
        socket->disconnectFromHost();
    } else {
        socket->abort();
        socket->deleteLater();
    }
}

void LoopbackCallbackServer::drop(QTcpSocket *socket)
{
    m_reading.remove(socket);
    m_arrivals.removeOne(socket);
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
}

QString LoopbackCallbackServer::requestLine(const QString &head)
{
    const QStringList lines = head.split(QLatin1StringView("\r\n"));
    for (const QString &line : lines) {
        if (!line.isEmpty())
            return line;
    }
    return {};
}

LoopbackCallbackServer::Verdict LoopbackCallbackServer::judge(const QString &requestLine, const QString &expectedState)
{
    // Only U+0020 separates; the method and the version are not examined.
    const QStringList pieces = requestLine.split(u' ', Qt::SkipEmptyParts);
    const QString target = pieces.size() >= 2 ? pieces.at(1) : QStringLiteral("/");
    const QUrl url(QStringLiteral("http://127.0.0.1") + target, QUrl::StrictMode);
    if (!url.isValid() || url.path(QUrl::FullyDecoded) != QLatin1StringView("/callback") || !url.hasQuery())
        return {};
    const QString query = url.query(QUrl::FullyEncoded);
    const std::optional<QString> token = firstQueryValue(query, QLatin1StringView("token"));
    const std::optional<QString> state = firstQueryValue(query, QLatin1StringView("state"));
    if (!token || token->isEmpty() || !state || *state != expectedState)
        return {};
    // Only the right state may end the sign-in, with an unusable token as with a good one.
    if (!PlatformClient::isSendableToken(*token))
        return {Verdict::Kind::unusableToken, *token};
    return {Verdict::Kind::callback, *token};
}

PlatformError LoopbackCallbackServer::unusableTokenError()
{
    return PlatformError::api(QStringLiteral("The platform host’s sign-in returned an unusable token."));
}

QByteArray LoopbackCallbackServer::answer(Verdict::Kind kind)
{
    const QByteArray &page = kind == Verdict::Kind::callback        ? successPage
                             : kind == Verdict::Kind::unusableToken ? unusableTokenPage
                                                                    : notFoundPage;
    const QByteArray status = kind == Verdict::Kind::callback        ? QByteArrayLiteral("200 OK")
                              : kind == Verdict::Kind::unusableToken ? QByteArrayLiteral("400 Bad Request")
                                                                     : QByteArrayLiteral("404 Not Found");
    return withHead(status, page);
}

QByteArray LoopbackCallbackServer::failedAnswer()
{
    return withHead(QByteArrayLiteral("500 Internal Server Error"), failedPage);
}
