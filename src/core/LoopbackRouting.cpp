#include "LoopbackRouting.h"

#include "NextSignal.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

using namespace std::chrono_literals;

namespace {

// Loopback answers at once, accepting or refusing; the limit only matters for a listener whose
// queue is full, and then the request itself goes on to meet its own time limits.
constexpr auto connectLimit = 2s;

enum class Reach { accepted, refused, noAnswer };

QCoro::Task<Reach> reach(QHostAddress address, quint16 port)
{
    QTcpSocket socket;
    bool accepted = false;
    bool timedOut = false;
    QObject::connect(&socket, &QAbstractSocket::connected, &socket, [&accepted] { accepted = true; });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &socket, [&socket, &timedOut] {
        timedOut = true;
        socket.abort();
    });
    limit.start(connectLimit);
    // A loopback connection may be settled inside connectToHost already; the state is looked at anew
    // after every change, since changes made while this waits are not replayed.
    socket.connectToHost(address, port);
    while (socket.state() == QAbstractSocket::HostLookupState || socket.state() == QAbstractSocket::ConnectingState)
        co_await nextSignal(&socket, &QAbstractSocket::stateChanged);
    socket.abort();
    if (accepted)
        co_return Reach::accepted;
    co_return timedOut ? Reach::noAnswer : Reach::refused;
}

} // namespace

QCoro::Task<QNetworkRequest> LoopbackRouting::routed(QNetworkRequest request)
{
    QUrl url = request.url();
    const QString name = url.host();
    if (name.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0 &&
        !name.endsWith(QLatin1String(".localhost"), Qt::CaseInsensitive))
        co_return request;
    QString authority = name;
    if (url.port() != -1)
        authority += QLatin1Char(':') + QString::number(url.port());
    request.setRawHeader("Host", authority.toUtf8());
    request.setPeerVerifyName(name);

    const int defaultPort = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
    const auto port = static_cast<quint16>(url.port(defaultPort));
    QHostAddress address(QHostAddress::LocalHost);
    // IPv6 only when IPv4 plainly refuses: a server on both, or on IPv4 alone, keeps the old road.
    if (co_await reach(address, port) == Reach::refused &&
        co_await reach(QHostAddress(QHostAddress::LocalHostIPv6), port) == Reach::accepted)
        address = QHostAddress(QHostAddress::LocalHostIPv6);
    url.setHost(address.toString());
    request.setUrl(url);
    co_return request;
}
