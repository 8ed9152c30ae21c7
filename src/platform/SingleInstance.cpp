#include "SingleInstance.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>
#include <QVariant>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

std::chrono::milliseconds listenDelay{0};

// An exclusive advisory lock on a file, held while the object lives. Waits a bounded time for
// another copy to let go: that copy only probes and listens while it holds the lock.
class LaunchLock
{
public:
    explicit LaunchLock(const QString &path)
    {
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd < 0)
            return;
        const QDeadlineTimer deadline(std::chrono::seconds(10));
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || deadline.hasExpired()) {
                ::close(m_fd);
                m_fd = -1;
                return;
            }
            QThread::msleep(10);
        }
        m_held = true;
    }
    ~LaunchLock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // closing lets go of the lock
    }
    LaunchLock(const LaunchLock &) = delete;
    LaunchLock &operator=(const LaunchLock &) = delete;

    bool held() const { return m_held; }

private:
    int m_fd = -1;
    bool m_held = false;
};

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

SingleInstance::Launch SingleInstance::claimOrHandOver(const QString &message)
{
    // A copy that wins the turn to listen just before this one is reached on the second round.
    for (int attempt = 0; attempt < 2; ++attempt) {
        switch (forward(m_name, message)) {
        case ForwardResult::delivered:
            return Launch::handedOver;
        case ForwardResult::failed:
            return Launch::noAnswer;
        case ForwardResult::noPrimary:
            if (listen())
                return Launch::serving;
            break;
        }
    }
    return Launch::noChannel;
}

bool SingleInstance::listen()
{
    if (m_server->isListening())
        return true;
    const QString path = socketPath(m_name);
    if (path.isEmpty())
        return false;
    // Without taking turns, a copy launched at the same moment could remove the socket this one has
    // just made, and both would serve.
    const LaunchLock lock(path + QStringLiteral(".lock"));
    if (!lock.held())
        return false;
    // With access options Qt moves a fresh socket over whatever file is there, so a live copy must be
    // detected first. A file nobody answers on was left by a copy that crashed and may go.
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(500))
        return false;
    if (listenDelay.count() > 0)
        QThread::msleep(ulong(listenDelay.count()));
    QLocalServer::removeServer(path);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    return m_server->listen(path);
}

void SingleInstance::setListenDelayForTesting(std::chrono::milliseconds delay)
{
    listenDelay = delay;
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
