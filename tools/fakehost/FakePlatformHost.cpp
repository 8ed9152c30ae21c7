/*
 * Runs a small HTTP/1.1 server that stands in for the platform in tests. Each accepted socket
 * becomes a FakeHostConnection, which parses one request, records it on the host and hands it to
 * serve. serve applies any test script (raw bytes, close, hang, delay, hold, fixed answer) before
 * falling back to answer. answer routes by Host header to published site pages, then to prefix
 * handlers, the login redirect and an in-memory JSON API for sites, libraries, logs, access,
 * collaboration, deploys and rollbacks. Deploys unpack the uploaded gzip tar through the gzip tool
 * and a tar header reader, and its servable files become the site's current version.
 */
#include "FakePlatformHost.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QJsonDocument>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace {

// Largest number of bytes buffered while the blank line that ends the request head is still
// missing. Past this the connection is answered with 431; 64 KiB is 65536 bytes.
constexpr qsizetype maxHeadSize = 64 * 1024;

// Maps the status codes the host sends to their HTTP reason phrases; any other code gets the
// generic phrase "Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Parses a request body as a JSON object. A parse error, an empty body or any other top-level
// value (array, number, string) gives nullopt, which callers turn into a 400.
std::optional<QJsonObject> jsonObject(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// Current UTC time in ISO 8601 with milliseconds, used for log timestamps and a site's deployedAt.
QString nowText()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// A site name is 1 to 63 characters of lowercase letters, digits and hyphens, not starting with a
// hyphen: "my-site" passes, while "-x", "My" and an empty name fail. The name also becomes a
// subdomain under .localhost in siteUrl.
bool isValidSiteName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9][a-z0-9-]{0,62}$"));
    return pattern.match(name).hasMatch();
}

} // namespace

// Lets a held answer go when the test says so.
class FakeHostGate : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    // Emitted once, by release, to let the held serve coroutine waiting on this gate go on.
    void released();
};

// One accepted connection: reads one request (head, then a content-length or chunked body), hands it
// to the host, writes the answer and closes.
class FakeHostConnection : public QObject
{
    Q_OBJECT
public:
    // Parented to the host so that close and openConnectionCount find it among the host's direct
    // children. The socket is reparented to the connection, so deleting the connection frees the
    // socket too.
    FakeHostConnection(FakePlatformHost *host, QTcpSocket *socket) : QObject(host), m_host(host), m_socket(socket)
    {
        socket->setParent(this);
        // Reading is driven entirely by readyRead; disconnected ends the connection from the
        // client side.
        connect(socket, &QTcpSocket::readyRead, this, &FakeHostConnection::onReadyRead);
        connect(socket, &QTcpSocket::disconnected, this, &FakeHostConnection::onDisconnected);
    }

    // Open and used: a connection its client opened ahead of need and never sent anything on is
    // not a request in progress.
    bool carriesRequest() const { return !m_closed && m_used; }

    // Builds the status line and the script or handler headers, then always adds content-length
    // from the body and connection: close, since each connection serves one request. A 404 with a
    // 12-byte body starts "HTTP/1.1 404 Not Found" and its head ends "content-length: 12",
    // "connection: close" and a blank line.
    void send(const FakePlatformHost::Response &response)
    {
        QByteArray head =
            "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
        for (const auto &[name, value] : response.headers)
            head += name + ": " + value + "\r\n";
        head += "content-length: " + QByteArray::number(response.body.size()) + "\r\nconnection: close\r\n\r\n";
        sendRaw(head + response.body);
    }

    void sendRaw(const QByteArray &bytes)
    {
        // A second answer, or one arriving after drop or a client disconnect, is discarded here
        // without touching the socket.
        if (m_closed)
            return;
        m_socket->write(bytes);
        finish();
    }

    // Closes after flushing what was written.
    void finish()
    {
        // The flag makes repeated calls harmless: the socket is disconnected and deletion
        // scheduled at most once.
        if (m_closed)
            return;
        m_closed = true;
        // disconnectFromHost lets pending writes go out first. When it can close at once the state
        // is already unconnected and the connection deletes itself here; otherwise the
        // disconnected signal does it in onDisconnected.
        m_socket->disconnectFromHost();
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            deleteLater();
    }

    // Resets the connection at once.
    void drop()
    {
        if (m_closed)
            return;
        m_closed = true;
        // abort discards unsent data and resets the socket immediately, so deletion can follow
        // right away.
        m_socket->abort();
        deleteLater();
    }

private:
    // Parser states: head until the blank line; body for a content-length body; chunkSize,
    // chunkData and chunkEnd loop once per chunk; trailers after the zero-size chunk until the
    // empty line; done once the request is complete or dropped.
    enum class Phase { head, body, chunkSize, chunkData, chunkEnd, trailers, done };

    // Marking the connection closed stops later send, sendRaw, finish or drop calls from touching
    // the socket. deleteLater is used because this runs inside the socket's own signal.
    void onDisconnected()
    {
        m_closed = true;
        deleteLater();
    }

    void onReadyRead()
    {
        // After a complete request, further bytes are read and thrown away so they do not pile up
        // in the socket.
        if (m_phase == Phase::done) {
            m_socket->readAll(); // one request per connection; the rest is ignored
            return;
        }
        const QByteArray bytes = m_socket->readAll();
        // Only non-empty reads mark the connection used, so an empty readyRead on a socket opened
        // ahead of need does not count as a request.
        m_used |= !bytes.isEmpty();
        m_buffer += bytes;
        // Runs the parser until it needs more bytes, the request is done, or an answer sent from
        // inside step (a 431 or 400) has closed the connection.
        while (!m_closed && m_phase != Phase::done) {
            if (!step())
                break;
        }
    }

    // Consumes what it can from the buffer; false when it needs more bytes.
    bool step()
    {
        // Each case either advances the phase and returns true so the loop continues, or returns
        // false to wait for the next readyRead.
        switch (m_phase) {
        case Phase::head: {
            // Waits for the blank line. A head past maxHeadSize bytes without one gets a 431,
            // which closes the connection and so stops the loop in onReadyRead.
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end < 0) {
                if (m_buffer.size() > maxHeadSize)
                    send(FakePlatformHost::Response::error(431, QStringLiteral("request head too large"),
                                                           QStringLiteral("head_too_large")));
                return false;
            }
            parseHead(m_buffer.left(end));
            // The four bytes of CR LF CR LF go too, leaving in the buffer only body bytes that
            // arrived together with the head.
            m_buffer.remove(0, end + 4);
            return true;
        }
        case Phase::body: {
            // Takes at most what the content-length still owes. With 10 bytes remaining and 25
            // buffered, 10 go to the body, 15 stay in the buffer, and the request completes. The
            // case always returns false, since the body either ended or needs more bytes.
            const qint64 take = qMin<qint64>(m_remaining, m_buffer.size());
            appendBody(m_buffer.left(take));
            m_buffer.remove(0, take);
            m_remaining -= take;
            // appendBody may have reset the connection for a script that cuts the upload short.
            if (m_closed)
                return false;
            if (m_remaining == 0) {
                complete();
                return false;
            }
            return false;
        }
        case Phase::chunkSize: {
            // Reads one hex size line and ignores any chunk extension after ';': "1a;name=x" gives
            // 26 bytes. Size 0 moves to trailers and any other size to chunkData; a line that is
            // not hex gets a 400.
            const qsizetype end = m_buffer.indexOf("\r\n");
            if (end < 0)
                return false;
            QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 2);
            const qsizetype extension = line.indexOf(';');
            if (extension >= 0)
                line.truncate(extension);
            bool ok = false;
            m_remaining = line.trimmed().toLongLong(&ok, 16);
            if (!ok || m_remaining < 0) {
                send(
                    FakePlatformHost::Response::error(400, QStringLiteral("bad chunk"), QStringLiteral("bad_request")));
                return false;
            }
            m_phase = m_remaining == 0 ? Phase::trailers : Phase::chunkData;
            return true;
        }
        case Phase::chunkData: {
            // Same accounting as a content-length body, but per chunk: once the chunk is fully
            // read, the CR LF after it is expected next.
            const qint64 take = qMin<qint64>(m_remaining, m_buffer.size());
            appendBody(m_buffer.left(take));
            m_buffer.remove(0, take);
            m_remaining -= take;
            if (m_closed)
                return false;
            if (m_remaining > 0)
                return false;
            m_phase = Phase::chunkEnd;
            return true;
        }
        case Phase::chunkEnd:
            // Skips the two bytes that follow each chunk's data without checking what they are.
            if (m_buffer.size() < 2)
                return false;
            m_buffer.remove(0, 2);
            m_phase = Phase::chunkSize;
            return true;
        case Phase::trailers: {
            // Skips trailer lines one at a time; the empty line (end == 0) ends the request.
            const qsizetype end = m_buffer.indexOf("\r\n");
            if (end < 0)
                return false;
            m_buffer.remove(0, end + 2);
            if (end == 0)
                complete();
            return true;
        }
        case Phase::done:
            return false;
        }
        return false;
    }

    void parseHead(const QByteArray &head)
    {
        // Splits on LF and trims each line, so heads with CR LF and with bare LF both parse. The
        // request line's first two words become method and target, and the target splits at its
        // first '?' into path and query.
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        m_request.method = requestLine.value(0);
        m_request.target = requestLine.value(1);
        const qsizetype question = m_request.target.indexOf('?');
        m_request.path = question < 0 ? m_request.target : m_request.target.left(question);
        if (question >= 0)
            m_request.query = QUrlQuery(QString::fromUtf8(m_request.target.mid(question + 1)));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            // Lines without a name before the colon are skipped; names keep their case and
            // repeated headers are all kept.
            if (colon <= 0)
                continue;
            m_request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        // The script is looked up as soon as the head is known, before any body arrives, so a
        // script's dropAfterBodyBytes can cut the upload while it is still being read.
        m_script = m_host->scriptFor(m_request);

        // A client that sent Expect: 100-continue waits for this interim answer before sending the
        // body.
        if (m_request.header("expect").value_or(QByteArray()).toLower() == "100-continue")
            m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");

        // Chunked encoding takes precedence over content-length. A missing or non-numeric
        // content-length counts as 0, and a negative one is clamped to 0.
        if (m_request.header("transfer-encoding").value_or(QByteArray()).toLower().contains("chunked")) {
            m_phase = Phase::chunkSize;
        } else {
            m_remaining = qMax<qint64>(0, m_request.header("content-length").value_or("0").trimmed().toLongLong());
            m_phase = Phase::body;
        }
        // A script that drops after 0 body bytes resets the connection right after the head.
        if (dropDue())
            return;
        // A request with no body completes at once, which sets the phase to done and ends the
        // parse loop.
        if (m_phase == Phase::body && m_remaining == 0)
            complete();
    }

    void appendBody(const QByteArray &bytes)
    {
        // With a drop script, only bytes up to the drop point are counted. With dropAfterBodyBytes
        // 100 and 80 already read, a 50-byte read keeps 20, reaching 100 and triggering the drop.
        QByteArray part = bytes;
        if (m_script && m_script->dropAfterBodyBytes >= 0)
            part.truncate(qMax<qint64>(0, m_script->dropAfterBodyBytes - m_request.bodySize));
        // The body is stored only when the host keeps bodies; bodySize counts either way, so later
        // size checks still work.
        if (m_host->keepsBodies())
            m_request.body += part;
        m_request.bodySize += part.size();
        dropDue();
    }

    bool dropDue()
    {
        // A negative limit, or no script, means no drop. Once the counted body reaches the limit,
        // the request is recorded as incomplete and the connection reset without any answer.
        if (!m_script || m_script->dropAfterBodyBytes < 0 || m_request.bodySize < m_script->dropAfterBodyBytes)
            return false;
        m_request.complete = false;
        m_phase = Phase::done;
        m_host->record(m_request);
        drop();
        return true;
    }

    void complete()
    {
        // Recording happens before serving, so a test sees the request through requestsTo and
        // requestReceived even while its answer is held or delayed.
        m_phase = Phase::done;
        m_host->record(m_request);
        m_host->serve(this, m_request);
    }

    FakePlatformHost *m_host;
    QTcpSocket *m_socket;
    QByteArray m_buffer;
    FakePlatformHost::Request m_request;
    // Script chosen from the method and path when the head was parsed; nullopt when none applies.
    std::optional<FakePlatformHost::Script> m_script;
    Phase m_phase = Phase::head;
    // Bytes still owed by the current content-length body or the current chunk.
    qint64 m_remaining = 0;
    // Set by finish, drop or a client disconnect; guards every later write to the socket.
    bool m_closed = false;
    bool m_used = false;
};

// Case-insensitive lookup that returns the first header of that name. nullopt means absent, so
// callers can tell a missing header from an empty one.
std::optional<QByteArray> FakePlatformHost::Request::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

// Lowercased header names in arrival order, repeats included.
QList<QByteArray> FakePlatformHost::Request::headerNames() const
{
    QList<QByteArray> names;
    for (const auto &header : headers)
        names.append(header.first.toLower());
    return names;
}

// Collapses leading slashes, so "//api/me" routes as "/api/me"; slashes further along stay as they
// are.
QByteArray FakePlatformHost::Request::routePath() const
{
    QByteArray route = path;
    while (route.startsWith("//"))
        route.remove(0, 1);
    return route;
}

// Objects and arrays are serialised compactly and null as "null"; any other value (string, number,
// bool) leaves the body empty.
FakePlatformHost::Response FakePlatformHost::Response::json(int status, const QJsonValue &value)
{
    QByteArray body;
    if (value.isObject())
        body = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    else if (value.isArray())
        body = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    else if (value.isNull())
        body = "null";
    return {status, {{"content-type", "application/json"}}, body};
}

// Error bodies have the shape {"error": message, "code": code}.
FakePlatformHost::Response FakePlatformHost::Response::error(int status, const QString &error, const QString &code)
{
    return json(status, QJsonObject{{QStringLiteral("error"), error}, {QStringLiteral("code"), code}});
}

FakePlatformHost::FakePlatformHost(QObject *parent) : QObject(parent), m_server(new QTcpServer(this))
{
    // Default identity; addSite takes the owner email from it and addLog the default user.
    m_identity = QJsonObject{{QStringLiteral("id"), QStringLiteral("u1")},
                             {QStringLiteral("name"), QStringLiteral("Ada Lovelace")},
                             {QStringLiteral("email"), QStringLiteral("ada@example.com")},
                             {QStringLiteral("avatar"), QStringLiteral("https://example.com/a.png")},
                             {QStringLiteral("handle"), QStringLiteral("ada")}};
    connect(m_server, &QTcpServer::newConnection, this, &FakePlatformHost::onNewConnection);
}

FakePlatformHost::~FakePlatformHost() = default;

bool FakePlatformHost::listen(quint16 port, const QHostAddress &address)
{
    const QHostAddress sites(QHostAddress::LocalHost);
    const bool alsoSites = address.protocol() == QAbstractSocket::IPv4Protocol && address != sites;
    // Any free port on the one address may be taken on the other: a few tries find one free on both.
    for (int attempt = 0; attempt < (port == 0 ? 20 : 1); ++attempt) {
        // With port 0 each attempt takes a fresh free port; with a fixed port a single failure
        // ends it.
        if (!m_server->listen(address, port))
            return false;
        if (!alsoSites)
            return true;
        if (!m_siteServer) {
            m_siteServer = new QTcpServer(this);
            connect(m_siteServer, &QTcpServer::newConnection, this, &FakePlatformHost::onNewConnection);
        }
        // The main server's port may already be taken on loopback. The main server is then closed
        // and, for port 0, the next attempt picks another port.
        if (m_siteServer->listen(sites, m_server->serverPort()))
            return true;
        m_server->close();
    }
    return false;
}

quint16 FakePlatformHost::port() const
{
    return m_server->serverPort();
}

QString FakePlatformHost::origin() const
{
    const QHostAddress address = m_server->serverAddress();
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        return QStringLiteral("http://[%1]:%2").arg(address.toString()).arg(port());
    return QStringLiteral("http://%1:%2").arg(address.toString()).arg(port());
}

void FakePlatformHost::close()
{
    // Stops accepting on both servers and resets every connection. Held or delayed answers then
    // find their peer deleted and give up.
    m_server->close();
    if (m_siteServer)
        m_siteServer->close();
    for (FakeHostConnection *connection : findChildren<FakeHostConnection *>(Qt::FindDirectChildrenOnly))
        connection->drop();
}

int FakePlatformHost::openConnectionCount() const
{
    int count = 0;
    // Counts only connections that have received bytes and are not closed, so idle connections
    // opened ahead of need do not count.
    for (FakeHostConnection *connection : findChildren<FakeHostConnection *>(Qt::FindDirectChildrenOnly)) {
        if (connection->carriesRequest())
            ++count;
    }
    return count;
}

void FakePlatformHost::onNewConnection()
{
    // Both servers share this slot, so each call drains pending sockets from both. Every
    // connection is owned by the host through its QObject parent.
    for (QTcpServer *server : {m_server, m_siteServer}) {
        while (QTcpSocket *socket = server ? server->nextPendingConnection() : nullptr)
            new FakeHostConnection(this, socket);
    }
}

void FakePlatformHost::setToken(const QString &token)
{
    // An empty token turns off the bearer check in answerApi and makes answerLogin hand out
    // "fake-token".
    m_token = token;
}

QString FakePlatformHost::token() const
{
    return m_token;
}

void FakePlatformHost::setIdentity(const QJsonObject &identity)
{
    m_identity = identity;
}

QJsonObject FakePlatformHost::identity() const
{
    return m_identity;
}

QString FakePlatformHost::siteUrl(const QString &name) const
{
    return QStringLiteral("http://%1.localhost:%2/").arg(name).arg(port());
}

void FakePlatformHost::addSite(const QString &name, const QJsonObject &fields)
{
    // Defaults first, then every given field overrides them.
    QJsonObject site{{QStringLiteral("name"), name},
                     {QStringLiteral("url"), siteUrl(name)},
                     {QStringLiteral("hasPrevious"), false},
                     {QStringLiteral("libs"), QJsonArray()},
                     {QStringLiteral("access"), QJsonObject{{QStringLiteral("mode"), QStringLiteral("team")},
                                                            {QStringLiteral("emails"), QJsonArray()},
                                                            {QStringLiteral("owner"), m_identity.value("email")}}}};
    for (auto it = fields.begin(); it != fields.end(); ++it)
        site.insert(it.key(), it.value());
    // A new name is appended to m_siteOrder so listings keep insertion order; adding an existing
    // name replaces its record but keeps its place.
    if (!m_sites.contains(name))
        m_siteOrder.append(name);
    m_sites.insert(name, site);
}

bool FakePlatformHost::hasSite(const QString &name) const
{
    return m_sites.contains(name);
}

QJsonObject FakePlatformHost::site(const QString &name) const
{
    return m_sites.value(name);
}

QStringList FakePlatformHost::siteNames() const
{
    return m_siteOrder;
}

void FakePlatformHost::addLib(const QString &name, const QString &version)
{
    // Module and skill URLs are built from origin() at the time of the call.
    m_libs.append(QJsonObject{{QStringLiteral("name"), name},
                              {QStringLiteral("moduleUrl"), QStringLiteral("%1/libs/%2/index.js").arg(origin(), name)},
                              {QStringLiteral("skillUrl"), QStringLiteral("%1/libs/%2/SKILL.md").arg(origin(), name)},
                              {QStringLiteral("manifest"),
                               QJsonObject{{QStringLiteral("name"), name},
                                           {QStringLiteral("version"), version},
                                           {QStringLiteral("description"), QStringLiteral("The %1 library").arg(name)},
                                           {QStringLiteral("author"), QStringLiteral("Platform team")}}}});
}

void FakePlatformHost::addLog(const QString &site, const QString &kind, const QString &detail, const QString &ts,
                              const QString &user)
{
    QJsonArray &entries = m_logs[site];
    // Newest entries go first, so the logs endpoint's limit keeps the latest. An empty ts takes
    // the current time and an empty user the identity's email.
    entries.prepend(QJsonObject{{QStringLiteral("ts"), ts.isEmpty() ? nowText() : ts},
                                {QStringLiteral("kind"), kind},
                                {QStringLiteral("user"), user.isEmpty() ? m_identity.value("email").toString() : user},
                                {QStringLiteral("detail"), detail}});
}

void FakePlatformHost::publishFiles(const QString &site, const SiteFiles &files)
{
    Published &published = m_published[site];
    // The old current version becomes previous and the new files become current; on a site's first
    // publish, previous stays nullopt.
    published.previous = std::exchange(published.current, files);
}

std::optional<FakePlatformHost::SiteFiles> FakePlatformHost::publishedFiles(const QString &site) const
{
    // nullopt when the site never published or has been deleted.
    return m_published.value(site).current;
}

void FakePlatformHost::setScript(const QString &path, const Script &script)
{
    // Scripts pile up; scriptFor searches from the newest, so a later script for the same path and
    // method shadows earlier ones until cleared.
    m_scripts.append({path, script});
}

void FakePlatformHost::clearScript(const QString &path)
{
    // Removes every script for that path, whatever method it names.
    m_scripts.removeIf([&path](const auto &entry) { return entry.first == path; });
}

void FakePlatformHost::clearScripts()
{
    m_scripts.clear();
}

void FakePlatformHost::release(const QString &path)
{
    // An empty path releases every held request. The list is copied and pruned before any signal
    // fires, since a released serve may resume inside emit and hold a new request, appending to
    // m_held.
    const auto held = m_held;
    m_held.removeIf([&path](const auto &entry) { return path.isEmpty() || entry.first == path; });
    for (const auto &[heldPath, gate] : held) {
        if (path.isEmpty() || heldPath == path) {
            emit gate->released();
            gate->deleteLater();
        }
    }
}

int FakePlatformHost::heldCount() const
{
    return int(m_held.size());
}

void FakePlatformHost::setPrefixHandler(const QString &prefix, PrefixHandler handler)
{
    // One handler per prefix: an existing one is replaced and the new one goes to the end. answer
    // tries prefixes in list order, so the earliest match wins when prefixes overlap.
    clearPrefixHandler(prefix);
    m_prefixHandlers.append({prefix, std::move(handler)});
}

void FakePlatformHost::clearPrefixHandler(const QString &prefix)
{
    m_prefixHandlers.removeIf([&prefix](const auto &entry) { return entry.first == prefix; });
}

void FakePlatformHost::setCollabEnabledHandler(CollabEnabledHandler handler)
{
    // Runs after a successful POST to /api/collab/<site>/enable, with the site's published files,
    // before that answer goes out.
    m_collabEnabled = std::move(handler);
}

QList<FakePlatformHost::Request> FakePlatformHost::requestsTo(const QString &path) const
{
    QList<Request> matching;
    for (const Request &request : m_requests) {
        // Matches either the normalised or the raw path, so "/api/me" also finds requests sent as
        // "//api/me"; the query is part of neither.
        if (request.routePath() == path.toUtf8() || request.path == path.toUtf8())
            matching.append(request);
    }
    return matching;
}

QStringList FakePlatformHost::archiveEntries(const QByteArray &archive)
{
    // Lists a gzipped tar's entry names with the tar tool reading from stdin. Failing to start
    // within 10 s, not finishing within 60 s, or a nonzero exit gives an empty list.
    QProcess tar;
    tar.start(QStringLiteral("tar"), {QStringLiteral("-tzf"), QStringLiteral("-")});
    if (!tar.waitForStarted(10000))
        return {};
    tar.write(archive);
    tar.closeWriteChannel();
    if (!tar.waitForFinished(60000) || tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0)
        return {};
    QStringList entries = QString::fromUtf8(tar.readAllStandardOutput()).split(QLatin1Char('\n'));
    if (!entries.isEmpty() && entries.last().isEmpty())
        entries.removeLast();
    return entries;
}

std::optional<QList<FakePlatformHost::ArchiveMember>> FakePlatformHost::archiveMembers(const QByteArray &archive)
{
    // Decompresses with gzip, then walks the tar stream in 512-byte blocks itself, so names, types
    // and contents come back without extracting anything to disk. A malformed header, bad checksum
    // or truncated content makes the whole result nullopt, as does an archive with no members.
    QProcess gzip;
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-dc")});
    if (!gzip.waitForStarted(10000))
        return std::nullopt;
    gzip.write(archive);
    gzip.closeWriteChannel();
    if (!gzip.waitForFinished(60000) || gzip.exitStatus() != QProcess::NormalExit || gzip.exitCode() != 0)
        return std::nullopt;
    const QByteArray tar = gzip.readAllStandardOutput();

    constexpr qsizetype block = 512;
    // Reads a fixed-width header field up to its first NUL.
    const auto field = [&tar](qsizetype at, qsizetype size) {
        const QByteArray bytes = tar.mid(at, size);
        const qsizetype end = bytes.indexOf('\0');
        return end < 0 ? bytes : bytes.left(end);
    };
    // Numeric header fields are octal text padded with NULs or spaces; an empty field counts as 0.
    const auto octal = [&](qsizetype at, qsizetype size) -> std::optional<qint64> {
        if (quint8(tar.at(at)) & 0x80)
            return std::nullopt; // base-256 sizes: far beyond anything a site holds
        const QByteArray text = field(at, size).trimmed();
        if (text.isEmpty())
            return 0;
        bool ok = false;
        const qint64 value = text.toLongLong(&ok, 8);
        return ok && value >= 0 ? std::optional(value) : std::nullopt;
    };

    QList<ArchiveMember> members;
    qsizetype at = 0;
    while (at < tar.size()) {
        if (at + block > tar.size())
            return std::nullopt;
        const QByteArray header = tar.mid(at, block);
        // A block of all zero bytes marks the end of the archive.
        if (header.count('\0') == block)
            break;
        // The checksum tells a header from anything else gzip might have unpacked (some writers sum
        // signed bytes).
        qint64 sum = 0;
        qint64 signedSum = 0;
        for (qsizetype i = 0; i < block; ++i) {
            // The eight checksum bytes themselves are summed as spaces, as the tar format defines.
            const bool checksum = i >= 148 && i < 156;
            sum += checksum ? ' ' : quint8(header.at(i));
            signedSum += checksum ? ' ' : qint8(header.at(i));
        }
        // Offsets 148 and 124 are the tar header's checksum and size fields.
        const std::optional<qint64> stored = octal(at + 148, 8);
        const std::optional<qint64> size = octal(at + 124, 12);
        // A member whose content would run past the unpacked data is rejected rather than cut
        // short.
        if (!stored || (*stored != sum && *stored != signedSum) || !size || at + block + *size > tar.size())
            return std::nullopt;
        ArchiveMember member;
        // Only the POSIX form keeps a name prefix; other forms keep other fields there.
        const QByteArray prefix = header.mid(257, 6) == QByteArray("ustar\0", 6) ? field(at + 345, 155) : QByteArray();
        member.name = prefix.isEmpty() ? field(at, 100) : prefix + '/' + field(at, 100);
        // Raw type flag byte at offset 156, read later by servableFiles and isFile.
        member.type = header.at(156);
        member.content = tar.mid(at + block, *size);
        members.append(member);
        // Content is padded to whole blocks: a 700-byte member advances 512 bytes of header plus
        // 1024 of content.
        at += block + (*size + block - 1) / block * block;
    }
    if (members.isEmpty())
        return std::nullopt;
    return members;
}

// Keeps regular files under normalised relative paths: "./a//b.txt" becomes "a/b.txt", while
// absolute names and any name with a ".." part are skipped.
FakePlatformHost::SiteFiles FakePlatformHost::servableFiles(const QList<ArchiveMember> &members)
{
    SiteFiles files;
    bool renamed = false; // the member before was an extended header: this one's real name is not its own
    bool renamedAll = false;
    for (const ArchiveMember &member : members) {
        // named is taken before this member's own type updates the flags, so an 'x', 'L' or 'K'
        // header skips only the next member, while a 'g' header skips every member after it.
        const bool named = !renamed && !renamedAll;
        renamed = member.type == 'x' || member.type == 'L' || member.type == 'K';
        renamedAll = renamedAll || member.type == 'g';
        if (!named || !member.isFile() || member.name.startsWith('/'))
            continue;
        QByteArrayList parts;
        bool escapes = false;
        for (const QByteArray &part : member.name.split('/')) {
            escapes = escapes || part == "..";
            if (!part.isEmpty() && part != ".")
                parts.append(part);
        }
        if (!escapes && !parts.isEmpty())
            files.insert(parts.join('/'), member.content); // a later member of the same name wins, as in tar
    }
    return files;
}

std::optional<FakePlatformHost::Script> FakePlatformHost::scriptFor(const Request &request) const
{
    // Scripts match the normalised path, so a test scripting "/api/me" also catches "//api/me".
    return scriptFor(request.method, request.routePath());
}

std::optional<FakePlatformHost::Script> FakePlatformHost::scriptFor(const QByteArray &method,
                                                                    const QByteArray &routePath) const
{
    // The newest script for a path wins.
    for (auto it = m_scripts.crbegin(); it != m_scripts.crend(); ++it) {
        if (it->first.toUtf8() != routePath)
            continue;
        // A script with an empty method matches any method.
        if (!it->second.method.isEmpty() && it->second.method != method)
            continue;
        return it->second;
    }
    return std::nullopt;
}

void FakePlatformHost::record(const Request &request)
{
    // Every request, complete or dropped, is kept in arrival order for requestsTo.
    m_requests.append(request);
    emit requestReceived(request);
}

// Takes the request by value because the connection holding the original may be deleted while this
// coroutine waits. The QPointers let it check after each wait whether the host or the connection
// is gone.
QCoro::Task<> FakePlatformHost::serve(FakeHostConnection *connection, Request request)
{
    QPointer<FakePlatformHost> self(this);
    QPointer<FakeHostConnection> peer(connection);
    // Looked up again rather than taken from the connection, so a script set or cleared after the
    // head arrived still applies.
    const std::optional<Script> script = scriptFor(request);
    if (script) {
        // Script options are checked in this order: raw bytes, close without answer, hang, then
        // delay and hold, both of which can apply before a fixed or computed answer.
        if (script->raw) {
            peer->sendRaw(*script->raw);
            co_return;
        }
        if (script->closeWithoutAnswer) {
            peer->finish();
            co_return;
        }
        // A hang leaves the connection open with no answer until the client gives up or close
        // drops it.
        if (script->hang)
            co_return;
        if (script->delayMs > 0) {
            // After a delay the answer is skipped if the host or the connection was deleted
            // meanwhile.
            co_await QCoro::sleepFor(std::chrono::milliseconds(script->delayMs));
            if (!self || !peer)
                co_return;
        }
        // A held request waits under its route path until release; requestHeld lets a test wait
        // for the hold to begin.
        if (script->hold) {
            const QString path = QString::fromUtf8(request.routePath());
            auto *gate = new FakeHostGate(this);
            m_held.append({path, gate});
            emit requestHeld(path);
            co_await qCoro(gate, &FakeHostGate::released);
            if (!self || !peer)
                co_return;
        }
        // A script with a status or a body answers with fixed content, and its contentType is
        // added only when the body is not empty. A script with neither falls through to the normal
        // answer, with its headers appended.
        if (script->status || script->body) {
            Response response{script->status.value_or(200), script->headers, script->body.value_or(QByteArray())};
            if (!response.body.isEmpty())
                response.headers.prepend({"content-type", script->contentType});
            peer->send(response);
            co_return;
        }
    }
    // The host or the connection may be gone once a prefix or collaboration handler has awaited,
    // hence the check before sending.
    const Response response = co_await answer(request);
    if (self && peer) {
        Response withExtras = response;
        if (script)
            withExtras.headers += script->headers;
        peer->send(withExtras);
    }
}

QCoro::Task<FakePlatformHost::Response> FakePlatformHost::answer(Request request)
{
    // Routing order: site host names first, then prefix handlers, the login page, the JSON API,
    // and a 404 page for anything else.
    if (const std::optional<QString> site = siteNamedBy(request))
        co_return answerPage(request, *site);
    const QByteArray route = request.routePath();
    for (const auto &[prefix, handler] : m_prefixHandlers) {
        if (route.startsWith(prefix.toUtf8())) {
            const PrefixHandler serveIt = handler; // stays alive while it runs, even if replaced meanwhile
            co_return co_await serveIt(std::move(request));
        }
    }
    if (route == "/auth/login")
        co_return answerLogin(request);
    if (route.startsWith("/api/")) {
        const Response response = answerApi(request);
        // As on the platform, the site has its repository by the time the switch is answered.
        const QByteArrayList segments = route.mid(5).split('/');
        // Only a 200 answer triggers the handler: "/api/collab/blog/enable" splits into collab,
        // blog and enable, giving site "blog".
        if (response.status == 200 && request.method == "POST" && m_collabEnabled && segments.size() == 3 &&
            segments.at(0) == "collab" && segments.at(2) == "enable") {
            const QString site = QUrl::fromPercentEncoding(segments.at(1));
            const CollabEnabledHandler handler = m_collabEnabled; // stays alive while it runs
            const SiteFiles files = publishedFiles(site).value_or(SiteFiles());
            co_await handler(site, files);
        }
        co_return response;
    }
    co_return Response{404, {{"content-type", "text/html; charset=utf-8"}}, "<!doctype html><title>Not found</title>"};
}

// "<site>.localhost" with any port names a site the team has; any other host is the platform's own.
std::optional<QString> FakePlatformHost::siteNamedBy(const Request &request) const
{
    // Lowercased, then cut at the last colon: "Blog.localhost:8080" gives "blog", which must then
    // be a known site.
    QString host = QString::fromUtf8(request.header("host").value_or(QByteArray())).toLower();
    const qsizetype colon = host.lastIndexOf(u':');
    if (colon >= 0)
        host.truncate(colon);
    if (!host.endsWith(QLatin1String(".localhost")))
        return std::nullopt;
    host.chop(int(qstrlen(".localhost")));
    if (!m_sites.contains(host))
        return std::nullopt;
    return host;
}

FakePlatformHost::Response FakePlatformHost::answerPage(const Request &request, const QString &site) const
{
    const auto page = [](int status, const QByteArray &title) {
        return Response{
            status, {{"content-type", "text/html; charset=utf-8"}}, "<!doctype html><title>" + title + "</title>"};
    };
    // Serves only GET, from the site's current published files.
    if (request.method != "GET")
        return page(405, "Method not allowed");
    const std::optional<SiteFiles> files = m_published.value(site).current;
    // The path after its leading slash is percent-decoded, and the root maps to index.html;
    // "/docs/" looks up "docs/" literally.
    QByteArray name = QByteArray::fromPercentEncoding(request.path.mid(1));
    if (name.isEmpty())
        name = "index.html";
    if (!files || !files->contains(name))
        return page(404, "Not found");
    static const QList<std::pair<QByteArray, QByteArray>> types{{".html", "text/html; charset=utf-8"},
                                                                {".htm", "text/html; charset=utf-8"},
                                                                {".css", "text/css; charset=utf-8"},
                                                                {".js", "text/javascript; charset=utf-8"},
                                                                {".mjs", "text/javascript; charset=utf-8"},
                                                                {".json", "application/json"},
                                                                {".txt", "text/plain; charset=utf-8"},
                                                                {".svg", "image/svg+xml"},
                                                                {".png", "image/png"},
                                                                {".jpg", "image/jpeg"},
                                                                {".jpeg", "image/jpeg"},
                                                                {".gif", "image/gif"},
                                                                {".webp", "image/webp"},
                                                                {".ico", "image/x-icon"},
                                                                {".wasm", "application/wasm"}};
    const QByteArray lower = name.toLower();
    QByteArray type = "application/octet-stream";
    // Every suffix is checked and the last match wins; "a.min.js" matches only ".js", and a name
    // with no listed suffix stays application/octet-stream.
    for (const auto &[suffix, mime] : types) {
        if (lower.endsWith(suffix))
            type = mime;
    }
    return Response{200, {{"content-type", type}, {"x-content-type-options", "nosniff"}}, files->value(name)};
}

FakePlatformHost::Response FakePlatformHost::answerLogin(const Request &request) const
{
    bool ok = false;
    const int port = request.query.queryItemValue(QStringLiteral("cli_port")).toInt(&ok);
    const QString state = request.query.queryItemValue(QStringLiteral("cli_state"), QUrl::FullyDecoded);
    if (request.method != "GET" || !ok || port < 1 || port > 65535 || state.isEmpty())
        return Response{400, {{"content-type", "text/html; charset=utf-8"}}, "<!doctype html><title>Bad login</title>"};
    const QString token = m_token.isEmpty() ? QStringLiteral("fake-token") : m_token;
    const QByteArray location = "http://127.0.0.1:" + QByteArray::number(port) +
                                "/callback?token=" + QUrl::toPercentEncoding(token) +
                                "&state=" + QUrl::toPercentEncoding(state);
    return Response{302,
                    {{"location", location}, {"content-type", "text/html; charset=utf-8"}},
                    "<!doctype html><title>Signing in</title>"};
}

FakePlatformHost::Response FakePlatformHost::answerApi(const Request &request)
{
    // When a token is set, every API call needs exactly "Authorization: Bearer <token>"; with no
    // token, any request passes.
    if (!m_token.isEmpty() && request.header("authorization") != "Bearer " + m_token.toUtf8())
        return Response::error(401, QStringLiteral("Not signed in"), QStringLiteral("unauthenticated"));

    QStringList segments;
    // Segments after "/api/" are percent-decoded one by one, so an encoded slash inside a name
    // stays within its segment.
    for (const QByteArray &raw : request.routePath().mid(5).split('/'))
        segments.append(QUrl::fromPercentEncoding(raw));
    const QByteArray &method = request.method;
    const QString first = segments.value(0);
    const auto notAllowed = [] {
        return Response::error(405, QStringLiteral("method not allowed"), QStringLiteral("method_not_allowed"));
    };

    // Single-segment routes: deploy and rollback take POST and the rest GET; an unknown single
    // segment falls through to the 404 at the end.
    if (segments.size() == 1) {
        if (first == QLatin1String("deploy"))
            return method == "POST" ? deploy(request) : notAllowed();
        if (first == QLatin1String("rollback"))
            return method == "POST" ? rollback(request) : notAllowed();
        if (method != "GET")
            return notAllowed();
        if (first == QLatin1String("me"))
            return Response::json(200, m_identity);
        if (first == QLatin1String("sites")) {
            QJsonArray sites;
            for (const QString &name : m_siteOrder)
                sites.append(m_sites.value(name));
            return Response::json(200, QJsonObject{{QStringLiteral("sites"), sites}});
        }
        if (first == QLatin1String("stats")) {
            // Only sites, libs and deploysLast7d are counted, the last over every deploy received;
            // the other figures are always zero.
            return Response::json(200, QJsonObject{{QStringLiteral("sites"), m_sites.size()},
                                                   {QStringLiteral("libs"), m_libs.size()},
                                                   {QStringLiteral("docs"), 0},
                                                   {QStringLiteral("kvKeys"), 0},
                                                   {QStringLiteral("deploysLast7d"), m_deploys.size()},
                                                   {QStringLiteral("wsConnections"), 0}});
        }
        if (first == QLatin1String("libs"))
            return Response::json(200, QJsonObject{{QStringLiteral("libs"), m_libs}});
    }
    if (first == QLatin1String("logs") && segments.size() == 2) {
        if (method != "GET")
            return notAllowed();
        const QString name = segments.at(1);
        if (!m_sites.contains(name))
            return Response::error(404, QStringLiteral("site not found"), QStringLiteral("not_found"));
        bool ok = false;
        // A missing, non-numeric or negative limit means 100; entries are newest first, so the
        // limit keeps the most recent ones.
        int limit = request.query.queryItemValue(QStringLiteral("limit")).toInt(&ok);
        if (!ok || limit < 0)
            limit = 100;
        const QJsonArray all = m_logs.value(name);
        QJsonArray entries;
        for (qsizetype i = 0; i < all.size() && i < limit; ++i)
            entries.append(all.at(i));
        return Response::json(200, QJsonObject{{QStringLiteral("site"), name}, {QStringLiteral("entries"), entries}});
    }
    // Sends /api/sites/<name>, /api/sites/<name>/<action> and /api/collab/<name>/enable on to
    // siteAction.
    if ((first == QLatin1String("sites") && segments.size() >= 2 && segments.size() <= 3) ||
        (first == QLatin1String("collab") && segments.size() == 3 && segments.at(2) == QLatin1String("enable")))
        return siteAction(request, segments);
    return Response::error(404, QStringLiteral("not found"), QStringLiteral("not_found"));
}

FakePlatformHost::Response FakePlatformHost::siteAction(const Request &request, const QStringList &segments)
{
    const QString name = segments.at(1);
    const QString action = segments.value(2);
    const QByteArray &method = request.method;
    const auto notAllowed = [] {
        return Response::error(405, QStringLiteral("method not allowed"), QStringLiteral("method_not_allowed"));
    };
    const auto badRequest = [] {
        return Response::error(400, QStringLiteral("bad request body"), QStringLiteral("bad_request"));
    };
    // An unknown site gives 404 before the method is checked.
    if (!m_sites.contains(name))
        return Response::error(404, QStringLiteral("site not found"), QStringLiteral("not_found"));
    QJsonObject site = m_sites.value(name);

    // POST turns collaboration on and DELETE turns it off, also dropping the recorded head commit.
    if (segments.at(0) == QLatin1String("collab")) {
        if (method != "POST" && method != "DELETE")
            return notAllowed();
        const bool enabled = method == "POST";
        QJsonObject collab = site.value(QStringLiteral("collab")).toObject();
        collab.insert(QStringLiteral("enabled"), enabled);
        if (!enabled)
            collab.remove(QStringLiteral("head"));
        site.insert(QStringLiteral("collab"), collab);
        m_sites.insert(name, site);
        return Response::json(200, QJsonObject{{QStringLiteral("ok"), true},
                                               {QStringLiteral("site"), name},
                                               {QStringLiteral("enabled"), enabled}});
    }

    // DELETE on the bare site path removes its record, its place in the order, its logs and its
    // published files.
    if (action.isEmpty()) {
        if (method != "DELETE")
            return notAllowed();
        m_sites.remove(name);
        m_siteOrder.removeAll(name);
        m_logs.remove(name);
        m_published.remove(name);
        return Response::json(200, QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("site"), name}});
    }

    if (action == QLatin1String("libs")) {
        if (method != "POST")
            return notAllowed();
        // Expects {"lib": name, "enabled": bool}, and the library must be one added with addLib.
        // The list stays sorted and free of repeats: enabling a library already on leaves the list
        // unchanged.
        const auto body = jsonObject(request.body);
        if (!body || !body->value("lib").isString() || !body->value("enabled").isBool())
            return badRequest();
        const QString lib = body->value("lib").toString();
        bool known = false;
        for (const QJsonValue &info : std::as_const(m_libs))
            known = known || info.toObject().value("name").toString() == lib;
        if (!known)
            return Response::error(404, QStringLiteral("unknown library"), QStringLiteral("unknown_lib"));
        QStringList libs;
        for (const QJsonValue &value : site.value(QStringLiteral("libs")).toArray())
            libs.append(value.toString());
        libs.removeAll(lib);
        if (body->value("enabled").toBool())
            libs.append(lib);
        libs.sort();
        site.insert(QStringLiteral("libs"), QJsonArray::fromStringList(libs));
        m_sites.insert(name, site);
        return Response::json(200, QJsonObject{{QStringLiteral("site"), name},
                                               {QStringLiteral("libs"), QJsonArray::fromStringList(libs)}});
    }

    if (action == QLatin1String("access")) {
        if (method != "PUT")
            return notAllowed();
        // Partial update: only fields present in the body change. mode must be team, restricted or
        // public and emails an array of strings; the recorded owner is kept.
        const auto body = jsonObject(request.body);
        if (!body)
            return badRequest();
        QJsonObject access = site.value(QStringLiteral("access")).toObject();
        if (body->contains("mode")) {
            const QString mode = body->value("mode").toString();
            if (mode != QLatin1String("team") && mode != QLatin1String("restricted") && mode != QLatin1String("public"))
                return badRequest();
            access.insert(QStringLiteral("mode"), mode);
        }
        if (body->contains("emails")) {
            if (!body->value("emails").isArray())
                return badRequest();
            for (const QJsonValue &email : body->value("emails").toArray()) {
                if (!email.isString())
                    return badRequest();
            }
            access.insert(QStringLiteral("emails"), body->value("emails"));
        }
        if (body->contains("anyoneCanComment")) {
            if (!body->value("anyoneCanComment").isBool())
                return badRequest();
            access.insert(QStringLiteral("anyoneCanComment"), body->value("anyoneCanComment"));
        }
        site.insert(QStringLiteral("access"), access);
        m_sites.insert(name, site);
        return Response::json(200, accessAnswer(name));
    }
    return Response::error(404, QStringLiteral("not found"), QStringLiteral("not_found"));
}

QJsonObject FakePlatformHost::accessAnswer(const QString &name) const
{
    // Mode defaults to team when missing; owner and anyoneCanComment appear only when recorded.
    const QJsonObject access = m_sites.value(name).value(QStringLiteral("access")).toObject();
    QJsonObject answer{{QStringLiteral("site"), name},
                       {QStringLiteral("mode"), access.value("mode").toString(QStringLiteral("team"))},
                       {QStringLiteral("emails"), access.value("emails").toArray()}};
    if (access.contains("owner"))
        answer.insert(QStringLiteral("owner"), access.value("owner"));
    if (access.contains("anyoneCanComment"))
        answer.insert(QStringLiteral("anyoneCanComment"), access.value("anyoneCanComment"));
    return answer;
}

void FakePlatformHost::touchSite(const QString &name, const QString &action)
{
    QJsonObject site = m_sites.value(name);
    // Stamps the site with the current time, the identity's email and the action name for the
    // sites listing.
    site.insert(QStringLiteral("deployedAt"), nowText());
    site.insert(QStringLiteral("deployedBy"), m_identity.value("email"));
    site.insert(QStringLiteral("lastAction"), action);
    m_sites.insert(name, site);
}

FakePlatformHost::Response FakePlatformHost::rollback(const Request &request)
{
    // Needs a JSON body with a string site naming a known site whose record says hasPrevious;
    // otherwise the answer is 400, 404 or 409.
    const auto body = jsonObject(request.body);
    if (!body || !body->value("site").isString())
        return Response::error(400, QStringLiteral("bad request body"), QStringLiteral("bad_request"));
    const QString name = body->value("site").toString();
    if (!m_sites.contains(name))
        return Response::error(404, QStringLiteral("site not found"), QStringLiteral("not_found"));
    if (!m_sites.value(name).value("hasPrevious").toBool())
        return Response::error(409, QStringLiteral("nothing to roll back to"), QStringLiteral("no_previous"));
    // The two versions swap places, as on the platform: rolling back again brings the newer one back, so
    // the site still has a previous version.
    Published &published = m_published[name];
    std::swap(published.current, published.previous);
    touchSite(name, QStringLiteral("rollback"));
    addLog(name, QStringLiteral("deploy"), QStringLiteral("rolled back"));
    return Response::json(200, QJsonObject{{QStringLiteral("ok"), true},
                                           {QStringLiteral("site"), name},
                                           {QStringLiteral("url"), m_sites.value(name).value("url")}});
}

// What every way of publishing records: the files served, the site's record and its history.
void FakePlatformHost::publishVersion(const QString &name, const SiteFiles &files, qint64 fileCount)
{
    const bool existed = m_sites.contains(name);
    // A first publish creates the site; hasPrevious becomes true only when the site already
    // existed.
    if (!existed)
        addSite(name);
    QJsonObject site = m_sites.value(name);
    site.insert(QStringLiteral("hasPrevious"), existed);
    m_sites.insert(name, site);
    publishFiles(name, files);
    touchSite(name, QStringLiteral("deploy"));
    addLog(name, QStringLiteral("deploy"), QStringLiteral("deployed %1 files").arg(fileCount));
}

bool FakePlatformHost::publishCommit(const QString &name, const SiteFiles &files, const QString &commit)
{
    // Publishes only to an existing site and reports false otherwise; the head commit is recorded
    // only while collaboration is enabled.
    if (!m_sites.contains(name))
        return false;
    publishVersion(name, files, files.size());
    QJsonObject site = m_sites.value(name);
    QJsonObject collab = site.value(QStringLiteral("collab")).toObject();
    // Switching collaboration off drops the head; a push does not bring it back.
    if (collab.value(QStringLiteral("enabled")).toBool()) {
        collab.insert(QStringLiteral("head"), commit);
        site.insert(QStringLiteral("collab"), collab);
        m_sites.insert(name, site);
    }
    return true;
}

FakePlatformHost::Response FakePlatformHost::deploy(const Request &request)
{
    // The site name comes from the query (?site=blog) and the archive from the request body.
    const QString name = request.query.queryItemValue(QStringLiteral("site"), QUrl::FullyDecoded);
    if (!isValidSiteName(name))
        return Response::error(400, QStringLiteral("invalid site name"), QStringLiteral("invalid_name"));
    // bodySize counts even when bodies are not kept, so an empty upload is caught either way.
    if (request.bodySize == 0)
        return Response::error(400, QStringLiteral("empty archive"), QStringLiteral("bad_archive"));
    // Counted as the app counts a folder before it deploys it: regular files and their sizes. Without
    // the body (see setKeepBodies) nothing can be counted or served.
    qint64 files = 0;
    qint64 bytes = 0;
    std::optional<QList<ArchiveMember>> members;
    if (m_keepBodies) {
        members = archiveMembers(request.body);
        if (!members)
            return Response::error(400, QStringLiteral("not a gzip-compressed tar archive"),
                                   QStringLiteral("bad_archive"));
        for (const ArchiveMember &member : std::as_const(*members)) {
            if (member.isFile()) {
                ++files;
                bytes += member.content.size();
            }
        }
    }
    // The deploy is recorded and announced before publishing, even when bodies are not kept and
    // the site then gets an empty file set.
    m_deploys.append({name, request.body, request.bodySize});
    emit deployReceived(m_deploys.constLast());
    publishVersion(name, members ? servableFiles(*members) : SiteFiles(), files);
    // skipped is always 0; bytes and files count only regular-file members, and both stay 0 when
    // bodies are not kept.
    return Response::json(200, QJsonObject{{QStringLiteral("ok"), true},
                                           {QStringLiteral("site"), name},
                                           {QStringLiteral("url"), siteUrl(name)},
                                           {QStringLiteral("bytes"), bytes},
                                           {QStringLiteral("files"), files},
                                           {QStringLiteral("skipped"), 0}});
}

#include "FakePlatformHost.moc"
