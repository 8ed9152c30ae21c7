#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrlQuery>
#include <functional>
#include <optional>
#include <utility>

class QTcpServer;
class FakeHostConnection;
class FakeHostGate;

// A stand-in for the platform host: a small HTTP/1.1 server on a loopback address that answers every API
// endpoint over an in-memory team, checks the bearer token, records every request and can be told,
// path by path, to answer something else, late, never, or to drop the connection. It also serves each
// site's published files at the site's address (<name>.localhost), as the Host header names it.
//
// Every answer closes its connection ("connection: close"). Request bodies may come with a
// content-length or chunked. Paths are matched with duplicate leading slashes collapsed, so an origin
// with a trailing "/" ("//api/me") still reaches its endpoint; the recorded target keeps the slashes.
class FakePlatformHost : public QObject
{
    Q_OBJECT

public:
    using Header = std::pair<QByteArray, QByteArray>;

    struct Request
    {
        QByteArray method;
        QByteArray target; // exactly as sent, query included
        QByteArray path;   // the target without its query, still percent-encoded
        QUrlQuery query;
        QList<Header> headers; // in the order received, names as sent
        QByteArray body;       // empty when bodies are not kept (see setKeepBodies)
        qint64 bodySize = 0;
        bool complete = true; // false when the connection was dropped before the whole body arrived

        // First header of that name, compared case-insensitively; none when absent.
        std::optional<QByteArray> header(const QByteArray &name) const;
        QList<QByteArray> headerNames() const; // lower-cased, in order
        // The path with duplicate leading slashes collapsed: what endpoints and scripts match.
        QByteArray routePath() const;
    };

    struct Response
    {
        int status = 200;
        QList<Header> headers; // content-length and connection are added
        QByteArray body;

        static Response json(int status, const QJsonValue &value);
        static Response error(int status, const QString &error, const QString &code);
    };

    // What to do instead of (or before) the endpoint's own answer for one path.
    struct Script
    {
        QByteArray method;              // only requests with this method; empty: any
        std::optional<int> status;      // answer this status and `body` instead of the endpoint
        std::optional<QByteArray> body; // given alone: answered with status 200
        QByteArray contentType = "application/json";
        QList<Header> headers;           // extra answer headers
        int delayMs = 0;                 // wait this long before answering
        bool hang = false;               // never answer; the connection stays open until the client leaves
        bool hold = false;               // answer only once release() is called for the path
        bool closeWithoutAnswer = false; // read the whole request, then close without a word
        qint64 dropAfterBodyBytes = -1;  // reset the connection once this many body bytes arrived
        std::optional<QByteArray> raw;   // written as is instead of an HTTP answer, then closed
    };

    // Serves every path below a prefix (e.g. "/git/"), with access to the whole request.
    using PrefixHandler = std::function<QCoro::Task<Response>(Request)>;

    struct ReceivedDeploy
    {
        QString site;
        QByteArray archive; // empty when bodies are not kept
        qint64 size = 0;
    };

    // A site's files as the host serves them: archive member name (raw bytes) → contents.
    using SiteFiles = QHash<QByteArray, QByteArray>;

    explicit FakePlatformHost(QObject *parent = nullptr);
    ~FakePlatformHost() override;

    // Listens on a loopback address: 127.0.0.1, ::1 alone, or another one such as 127.0.0.2 (port 0: any
    // free port). Site addresses (<name>.localhost) lead to 127.0.0.1, so a host on another IPv4
    // loopback address listens on 127.0.0.1 too, on the same port.
    bool listen(quint16 port = 0, const QHostAddress &address = QHostAddress(QHostAddress::LocalHost));
    quint16 port() const;
    QString origin() const; // "http://<address>:<port>", e.g. "http://127.0.0.1:8787" or "http://[::1]:8787"
    // Stops listening and drops every open connection.
    void close();
    // Connections that brought a request and are not yet closed (a client that gave up shows as one
    // fewer). A connection the client never sent anything on is not counted: an HTTP client may open
    // one for a queued request, send that request on another connection that came free first, and
    // keep the unused one for later.
    int openConnectionCount() const;

    // The bearer token every /api/ request must carry (401 otherwise); empty lets every request in.
    void setToken(const QString &token);
    QString token() const;

    // The team, as the records travel in JSON.
    void setIdentity(const QJsonObject &identity);
    QJsonObject identity() const;
    // Adds or replaces a site; `fields` override the defaults (url, hasPrevious false, team access).
    void addSite(const QString &name, const QJsonObject &fields = {});
    bool hasSite(const QString &name) const;
    QJsonObject site(const QString &name) const;
    QStringList siteNames() const;
    void addLib(const QString &name, const QString &version = QStringLiteral("1.0.0"));
    // Newest first in the answer; `ts` defaults to now and `user` to the signed-in user's e-mail.
    void addLog(const QString &site, const QString &kind, const QString &detail, const QString &ts = {},
                const QString &user = {});
    QString siteUrl(const QString &name) const;
    // Makes `files` what the site's address serves, as a deploy does (without recording one): the
    // version served before is the one a rollback brings back (a rollback swaps the two).
    void publishFiles(const QString &site, const SiteFiles &files);
    // What the site's address serves now; none when nothing was published (or rolled back to).
    std::optional<SiteFiles> publishedFiles(const QString &site) const;
    // A push that moved a site's main to `commit` publishes that commit as a deploy publishes an archive:
    // `files` (the commit's files) at the site's address, a new version in the site's history by the
    // signed-in user, and the commit as the site's published head while collaboration is on. False for
    // a site the team does not have.
    bool publishCommit(const QString &site, const SiteFiles &files, const QString &commit);

    void setScript(const QString &path, const Script &script);
    void clearScript(const QString &path);
    void clearScripts();
    // Lets held answers of the path go (every held answer when the path is empty).
    void release(const QString &path = {});
    int heldCount() const;

    void setPrefixHandler(const QString &prefix, PrefixHandler handler);
    void clearPrefixHandler(const QString &prefix);

    // Runs each time collaboration is turned on for a site, before the host answers, with the files
    // the site serves (none when nothing was published): the git endpoint makes the site's repository.
    using CollabEnabledHandler = std::function<QCoro::Task<>(QString site, SiteFiles files)>;
    void setCollabEnabledHandler(CollabEnabledHandler handler);

    QList<Request> requests() const { return m_requests; }
    int requestCount() const { return int(m_requests.size()); }
    QList<Request> requestsTo(const QString &path) const;
    Request lastRequest() const { return m_requests.isEmpty() ? Request() : m_requests.last(); }
    void clearRequests() { m_requests.clear(); }
    // Large uploads (benchmarks) need not be kept in memory: only their size is recorded then.
    void setKeepBodies(bool keep) { m_keepBodies = keep; }
    bool keepsBodies() const { return m_keepBodies; }

    QList<ReceivedDeploy> deploys() const { return m_deploys; }
    // The entry names of a gzip-compressed tar archive in archive order (runs tar; blocking).
    static QStringList archiveEntries(const QByteArray &archive);

    struct ArchiveMember
    {
        QByteArray name; // as stored in the archive
        char type = '0'; // the tar type flag
        QByteArray content;
        bool isFile() const { return type == '0' || type == '\0' || type == '7'; }
    };
    // The members of a gzip-compressed tar archive in archive order (runs gzip; blocking); none when it
    // is not one.
    static std::optional<QList<ArchiveMember>> archiveMembers(const QByteArray &archive);
    // The files of an archive a site's address may serve, by their names below the site: regular files
    // only, never a link, a name with "..", an absolute name, or a member whose real name an extended
    // header holds.
    static SiteFiles servableFiles(const QList<ArchiveMember> &members);

signals:
    void requestReceived(const FakePlatformHost::Request &request);
    void requestHeld(const QString &path);
    void deployReceived(const FakePlatformHost::ReceivedDeploy &deploy);

private:
    friend class FakeHostConnection;

    void onNewConnection();
    std::optional<Script> scriptFor(const Request &request) const;
    std::optional<Script> scriptFor(const QByteArray &method, const QByteArray &routePath) const;
    void record(const Request &request);
    QCoro::Task<> serve(FakeHostConnection *connection, Request request);
    QCoro::Task<Response> answer(Request request);
    Response answerApi(const Request &request);
    Response answerLogin(const Request &request) const;
    std::optional<QString> siteNamedBy(const Request &request) const;
    Response answerPage(const Request &request, const QString &site) const;
    Response deploy(const Request &request);
    Response rollback(const Request &request);
    Response siteAction(const Request &request, const QStringList &segments);
    QJsonObject accessAnswer(const QString &name) const;
    void touchSite(const QString &name, const QString &action);
    void publishVersion(const QString &name, const SiteFiles &files, qint64 fileCount);

    struct Published
    {
        std::optional<SiteFiles> current;
        std::optional<SiteFiles> previous;
    };

    QTcpServer *m_server = nullptr;
    QTcpServer *m_siteServer = nullptr; // on 127.0.0.1 when m_server listens on another loopback address
    QString m_token = QStringLiteral("fake-token");
    QJsonObject m_identity;
    QStringList m_siteOrder;
    QHash<QString, QJsonObject> m_sites;
    QJsonArray m_libs;
    QHash<QString, QJsonArray> m_logs;
    QList<std::pair<QString, Script>> m_scripts;
    QList<std::pair<QString, FakeHostGate *>> m_held;
    QList<std::pair<QString, PrefixHandler>> m_prefixHandlers;
    CollabEnabledHandler m_collabEnabled;
    QList<Request> m_requests;
    QList<ReceivedDeploy> m_deploys;
    QHash<QString, Published> m_published;
    bool m_keepBodies = true;
};
