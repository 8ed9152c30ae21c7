#include "SingleInstance.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTimer>
#include <QVariant>

namespace {

// Set on a connection once its line was taken, so late data is not read again.
constexpr char doneProperty[] = "ovLineTaken";

QString safeFileName(const QString &name)
{
    QString out;
    for (QChar c : name)
        out += (c.isLetterOrNumber() && c.unicode() < 128) || c == u'.' || c == u'-' || c == u'+' ? c : u'_';
    return out.isEmpty() ? QStringLiteral("app") : out;
}

} // namespace

SingleInstance::SingleInstance(const QString &name, QObject *parent)
    : QObject(parent), m_name(name), m_server(new QLocalServer(this))
{
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::socketPath(const QString &name)
{
    // $XDG_RUNTIME_DIR (owner-only by the standard); Qt substitutes a private folder when it is unset.
    // Without a usable one there is no channel: a shared folder would let another user take the name.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        return {};
    return dir + u'/' + safeFileName(name) + QStringLiteral(".instance");
}

SingleInstance::ForwardResult SingleInstance::forward(const QString &name, const QString &message,
                                                      std::chrono::milliseconds timeout)
{
    QByteArray payload = message.toUtf8();
    if (payload.size() > maxMessageBytes || payload.contains('\n') || payload.contains('\r'))
        payload.clear();
    payload += '\n';

    const QString path = socketPath(name);
    if (path.isEmpty())
        return ForwardResult::noPrimary;
    const QDeadlineTimer deadline(timeout);
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(int(deadline.remainingTime()))) {
        const auto error = socket.error();
        if (error == QLocalSocket::ServerNotFoundError || error == QLocalSocket::ConnectionRefusedError)
            return ForwardResult::noPrimary;
        return ForwardResult::failed;
    }
    socket.write(payload);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
            return ForwardResult::failed;
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(int(deadline.remainingTime()));
    return ForwardResult::delivered;
}

bool SingleInstance::listen()
{
    if (m_server->isListening())
        return true;
    const QString path = socketPath(m_name);
    if (path.isEmpty())
        return false;
    // With access options Qt moves a fresh socket over whatever file is there, so a live copy must be
    // detected first. A file nobody answers on was left by a copy that crashed and may go.
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(500))
        return false;
    QLocalServer::removeServer(path);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    return m_server->listen(path);
}

bool SingleInstance::isListening() const
{
    return m_server->isListening();
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        // Qt stops reading from the socket once this much is buffered, so a sender cannot make us
        // hold more than one message.
        socket->setReadBufferSize(maxMessageBytes + 1);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readLine(socket); });
        auto *timer = new QTimer(socket);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        timer->start(m_connectionTimeout);
        readLine(socket);
    }
}

void SingleInstance::readLine(QLocalSocket *socket)
{
    if (socket->property(doneProperty).toBool())
        return;
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > maxMessageBytes) {
            // Full buffer and still no end of line: too long.
            socket->setProperty(doneProperty, true);
            socket->abort();
            socket->deleteLater();
        }
        return;
    }
    QByteArray line = socket->readLine(maxMessageBytes + 2);
    socket->setProperty(doneProperty, true);
    socket->disconnectFromServer();
    if (!line.endsWith('\n'))
        return;
    line.chop(1);
    deliver(line);
}

void SingleInstance::deliver(const QByteArray &line)
{
    if (line.isEmpty()) {
        emit showRequested();
        return;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(line);
    if (decoder.hasError())
        return;
    const QUrl link(text, QUrl::StrictMode);
    if (!link.isValid() || link.scheme().isEmpty())
        return;
    emit linkReceived(link);
}
