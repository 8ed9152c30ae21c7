/*
 * Drives PlatformClient end to end against a FakePlatformHost that listens on loopback, and checks
 * how statuses, bodies, transport failures, timeouts, cancellation, tokens, redirects, site names
 * and uploads turn into records or PlatformError kinds. Before each test, init() deletes the
 * config file, clears OV_TOKEN, starts a new host that accepts the token "tok" and knows the site
 * "my-site", and stores "tok" for that host's origin, so every test begins signed in. cleanup()
 * destroys the host. The private helper call() runs a named endpoint to completion through await()
 * and folds its typed result into an Outcome, so data tables for different endpoints can share one
 * set of comparisons. pathOf() gives the path on the host that the same name is scripted on.
 * EndlessAnswer is a bare TCP server for answers too large for the fake host to build.
 */
#include "FakePlatformHost.h"
#include "PlatformClient.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

// Registers the error kind with the meta-type system so it can be a QTest data column and be read
// back with QFETCH.
Q_DECLARE_METATYPE(PlatformError::Kind)

namespace {

// What any call came to, reduced so that one table can compare calls of different record types.
struct Outcome
{
    // True when the call produced a value rather than a PlatformError.
    bool ok = false;
    // Meaningful only when ok is true: it is false for a value that is an empty optional, such as
    // an identity answered with null, and true for any other value.
    bool hasRecord = false;
    // Filled only when ok is false; on success it stays default-constructed.
    PlatformError error;
};

// The requires clause picks the branch at compile time. For a T that is itself an optional, as for
// currentIdentity or deployHistory, hasRecord follows that optional. For every other T, any
// success counts as a record.
template <class T> Outcome outcomeOf(const std::expected<T, PlatformError> &result)
{
    Outcome outcome;
    outcome.ok = result.has_value();
    if (!result)
        outcome.error = result.error();
    else if constexpr (requires { result->has_value(); })
        outcome.hasRecord = result->has_value();
    else
        outcome.hasRecord = true;
    return outcome;
}

template <class T> QString errorText(const std::expected<T, PlatformError> &result)
{
    // Empty on success, so QVERIFY2 messages carry text only when the call failed.
    return result ? QString() : result.error().description();
}

QByteArray siteJson(const QString &name)
{
    const QString text = QStringLiteral("{\"sites\":[{\"name\":\"%1\",\"url\":\"https://%1.example.com\","
                                        "\"hasPrevious\":false}]}");
    // QString::arg replaces every %1 marker, so both places receive the same name.
    return text.arg(name).toUtf8();
}

// A host whose answer body never seems to end: after the given head it streams filler, a mebibyte at a
// time as the client takes it, until `cap` bytes went out or the client went away.
class EndlessAnswer : public QObject
{
public:
    // Wires the handlers before listening. The server listens on the IPv4 loopback address on a
    // port the system chooses, and origin() reports that port.
    EndlessAnswer(QByteArray head, qint64 cap) : m_head(std::move(head)), m_cap(cap)
    {
        // Each connection collects request bytes until the blank line that ends the header block,
        // and only then answers. m_request and m_answering live on the object, so the head goes
        // out once, to the first request that completes.
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                m_request += socket->readAll();
                // Any request body is ignored: the answer starts as soon as the header block has
                // ended.
                if (!m_answering && m_request.contains("\r\n\r\n")) {
                    m_answering = true;
                    socket->write(m_head);
                    feed(socket);
                }
            });
            // Each drain of the socket calls feed again. This pumps the filler at the pace the
            // client reads, with at most one chunk queued at a time.
            connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { feed(socket); });
            // Lets the test wait until the client gives up the connection instead of reading on.
            connect(socket, &QTcpSocket::disconnected, this, [this] { m_clientLeft = true; });
        });
        m_server.listen(QHostAddress::LocalHost);
    }
    // Uses the numeric loopback address so that name resolution plays no part.
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    qint64 bodySent() const { return m_sent; }
    bool clientLeft() const { return m_clientLeft; }

private:
    // Writes only while answering, while still connected and once the previous chunk has fully
    // left the buffer. Because of this backpressure m_sent grows only as the client consumes data.
    // With a cap of 160 MiB, at most 160 chunks go out before the host closes the connection.
    void feed(QTcpSocket *socket)
    {
        // One mebibyte of spaces, built once. Spaces are valid JSON whitespace, so a body that
        // opened with "[" stays unfinished rather than turning malformed.
        static const QByteArray filler(1 << 20, ' ');
        if (!m_answering || socket->state() != QAbstractSocket::ConnectedState || socket->bytesToWrite() > 0)
            return;
        // Reaching the cap means the client kept reading the whole time. The host then closes, and
        // the test's bodySent check fails, because bodySent now equals the cap.
        if (m_sent >= m_cap) {
            socket->disconnectFromHost();
            return;
        }
        // Counts the bytes handed to the socket, not the bytes that arrived at the client.
        m_sent += socket->write(filler);
    }

    QTcpServer m_server;
    QByteArray m_head;
    QByteArray m_request;
    qint64 m_cap;
    qint64 m_sent = 0;
    bool m_answering = false;
    bool m_clientLeft = false;
};

} // namespace

// QtTest runs each private slot as a test function, and a slot named with a _data suffix supplies
// the rows for the slot of the same name. initTestCase runs once, and init and cleanup run around
// every test function and every data row.
class TestPlatformClient : public QObject
{
    Q_OBJECT

private:
    // Blocks the caller while the coroutine runs an event loop until it finishes. Test code can
    // then read in sequence while the client and the fake host still exchange data on the same
    // thread.
    template <typename T> static T await(QCoro::Task<T> task) { return QCoro::waitFor(std::move(task)); }

    // The named call of the endpoint table against `config`.
    static Outcome call(PlatformClient &client, const QString &name, const PlatformConfig &config,
                        CancelToken cancel = {})
    {
        // Each name maps to one endpoint. history and logs both ask for "my-site", the site that
        // init registers.
        if (name == QLatin1String("me"))
            return outcomeOf(await(client.me(config, cancel)));
        if (name == QLatin1String("identity"))
            return outcomeOf(await(client.currentIdentity(config, cancel)));
        if (name == QLatin1String("sites"))
            return outcomeOf(await(client.sites(config, cancel)));
        if (name == QLatin1String("history"))
            return outcomeOf(await(client.deployHistory(QStringLiteral("my-site"), config, cancel)));
        if (name == QLatin1String("logs"))
            return outcomeOf(await(client.logs(QStringLiteral("my-site"), config, cancel)));
        // Aborts the whole test binary, so a misspelled call name in a data row cannot pass
        // silently.
        qFatal("unknown call");
    }

    // Gives the path a script is registered under. "me" and "identity" share /api/me, and
    // "history" and "logs" share /api/logs/my-site. The limit query the client adds, as the texts
    // in statusMapping show, is left out here.
    static QString pathOf(const QString &name)
    {
        if (name == QLatin1String("me") || name == QLatin1String("identity"))
            return QStringLiteral("/api/me");
        if (name == QLatin1String("history") || name == QLatin1String("logs"))
            return QStringLiteral("/api/logs/my-site");
        return QStringLiteral("/api/") + name;
    }

    // Built anew on every use, so after init or a test replaces m_host it points at the new host's
    // port.
    PlatformConfig hostConfig() const { return PlatformConfig(m_host->origin()); }

    // Stores the token for the current host's origin, as a sign-in would, and fails the test if
    // saving it fails.
    void signIn(const QString &token) { QVERIFY(PlatformClient::saveToken(token, hostConfig()).has_value()); }

    // Serves as HOME for the whole run; it is removed when the test object is destroyed.
    QTemporaryDir m_home;
    std::unique_ptr<FakePlatformHost> m_host;

private slots:
    void initTestCase()
    {
        // Never touch a real configuration file, even when run outside the isolating wrapper.
        QVERIFY(m_home.isValid());
        // Changes the environment of this process only. Clearing OV_HOST and OV_TOKEN keeps values
        // from the shell that runs the tests out of every test.
        qputenv("HOME", QFile::encodeName(m_home.path()));
        qunsetenv("OV_HOST");
        qunsetenv("OV_TOKEN");
    }

    void init()
    {
        // Removing the file drops tokens left by the previous test, such as "stale" or "second".
        // OV_TOKEN is cleared again because the token tests set it.
        QFile::remove(PlatformClient::configFilePath());
        qunsetenv("OV_TOKEN");
        // A fresh host gives a new port, a request count of zero and no scripts.
        m_host = std::make_unique<FakePlatformHost>();
        QVERIFY(m_host->listen());
        // The host accepts only this token: wrongTokenIsNotSignedIn shows that another token is
        // unauthenticated. Tests that only inspect the sent header set it to empty.
        m_host->setToken(QStringLiteral("tok"));
        m_host->addSite(QStringLiteral("my-site"));
        // Signs in after listen, because the stored token is keyed by the origin, and the origin
        // includes the port.
        signIn(QStringLiteral("tok"));
    }

    // Destroying the host closes its listener and connections before the next init.
    void cleanup() { m_host.reset(); }

    // Tests the static mapper alone, with no network. A 2xx status passes the body through
    // unchanged. Any other status becomes an error whose text is the body's "error" field when
    // there is one and "HTTP <status>" otherwise. A 401 is unauthenticated with the fixed text
    // "Not signed in", whatever the code.
    void mapResponse_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<PlatformError::Kind>("kind");
        QTest::addColumn<QString>("text");
        const QByteArray errorBody = R"({"error":"E","code":"other"})";
        // 199 lies just below the success range. With a parsed error body the text is "E"; without
        // a body it is "HTTP 199".
        QTest::newRow("199 is not success") << 199 << errorBody << false << PlatformError::Kind::api << "E";
        QTest::newRow("199 without body") << 199 << QByteArray() << false << PlatformError::Kind::api << "HTTP 199";
        // On success rows the kind and text columns are not read.
        QTest::newRow("200") << 200 << QByteArray("x") << true << PlatformError::Kind::api << "";
        QTest::newRow("299") << 299 << QByteArray("x") << true << PlatformError::Kind::api << "";
        QTest::newRow("300") << 300 << QByteArray() << false << PlatformError::Kind::api << "HTTP 300";
        QTest::newRow("401 with not_team code") << 401 << QByteArray(R"({"error":"E","code":"not_team"})") << false
                                                << PlatformError::Kind::unauthenticated << "Not signed in";
    }
    void mapResponse()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(PlatformError::Kind, kind);
        QFETCH(QString, text);
        const auto mapped = PlatformClient::mapResponse(status, body);
        QCOMPARE(mapped.has_value(), ok);
        if (ok) {
            // On success the value is exactly the body that came in.
            QCOMPARE(*mapped, body);
        } else {
            QCOMPARE(mapped.error().kind, kind);
            QCOMPARE(mapped.error().description(), text);
        }
    }

    // Every answer the host can give, through the real client and the wire.
    void statusMapping_data()
    {
        // The rows cover the 200, 299 and 300 boundaries, null against empty bodies for optional
        // and required records, failures to decode, and the rules for 401 and 403.
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("hasRecord");
        QTest::addColumn<PlatformError::Kind>("kind");
        QTest::addColumn<QString>("text");
        const QByteArray json = "application/json";
        const QByteArray html = "text/html";
        const auto api = PlatformError::Kind::api;
        const QByteArray identity =
            R"({"id":"u1","name":"Ada","email":"ada@example.com","avatar":"https://example.com/a.png","handle":"ada"})";
        const QByteArray htmlPage = "<!doctype html><html><body><h1>500 Internal Server Error</h1></body></html>";

        // 299 still counts as success and decodes the record, just as 200 does.
        QTest::newRow("200 record") << "sites" << 200 << siteJson("a") << json << true << true << api << "";
        QTest::newRow("299 record") << "sites" << 299 << siteJson("a") << json << true << true << api << "";
        QTest::newRow("300 error body") << "sites" << 300 << QByteArray(R"({"error":"moved","code":"x"})") << json
                                        << false << false << api << "moved";
        QTest::newRow("300 no body") << "sites" << 300 << QByteArray() << json << false << false << api << "HTTP 300";
        QTest::newRow("200 identity") << "me" << 200 << identity << json << true << true << api << "";
        // Optional records decode a body of null into an empty optional, so the outcome is ok with
        // hasRecord false. For the "me" and "sites" calls, null is a decode failure instead.
        QTest::newRow("null, optional identity")
            << "identity" << 200 << QByteArray("null") << json << true << false << api << "";
        // Whitespace around null is accepted the same way.
        QTest::newRow("null with spaces, optional history")
            << "history" << 200 << QByteArray(" null\n") << json << true << false << api << "";
        QTest::newRow("null, sign-in identity")
            << "me" << 200 << QByteArray("null") << json << false << false << api << "unexpected response for /api/me";
        QTest::newRow("null, sites") << "sites" << 200 << QByteArray("null") << json << false << false << api
                                     << "unexpected response for /api/sites";
        // An empty body is not null, so even the optional history fails. The text names the full
        // target with its query: limit=200 for history and limit=100 for logs.
        QTest::newRow("empty, optional history") << "history" << 200 << QByteArray() << json << false << false << api
                                                 << "unexpected response for /api/logs/my-site?limit=200";
        QTest::newRow("empty, logs") << "logs" << 200 << QByteArray() << json << false << false << api
                                     << "unexpected response for /api/logs/my-site?limit=100";
        // Malformed JSON and a single ill-typed element both reject the whole answer with the same
        // "unexpected response" text.
        QTest::newRow("malformed JSON") << "sites" << 200 << QByteArray(R"({"sites":[)") << json << false << false
                                        << api << "unexpected response for /api/sites";
        QTest::newRow("one bad element") << "sites" << 200 << QByteArray(R"({"sites":[{"name":1}]})") << json << false
                                         << false << api << "unexpected response for /api/sites";
        // A 401 yields "Not signed in" even though the body carries its own error text.
        QTest::newRow("401 with error body")
            << "sites" << 401 << QByteArray(R"({"error":"token expired","code":"expired"})") << json << false << false
            << PlatformError::Kind::unauthenticated << "Not signed in";
        // notTeam needs all three: status 403, code not_team and an error text. Without the error
        // field the answer falls back to api "HTTP 403", and any other code is api with the body's
        // text.
        QTest::newRow("403 not_team") << "sites" << 403
                                      << QByteArray(
                                             R"({"error":"You are not a member of this team","code":"not_team"})")
                                      << json << false << false << PlatformError::Kind::notTeam
                                      << "You are not a member of this team";
        QTest::newRow("403 other code") << "sites" << 403 << QByteArray(R"({"error":"No access","code":"forbidden"})")
                                        << json << false << false << api << "No access";
        QTest::newRow("403 not_team without error")
            << "sites" << 403 << QByteArray(R"({"code":"not_team"})") << json << false << false << api << "HTTP 403";
        QTest::newRow("403 without body")
            << "sites" << 403 << QByteArray() << json << false << false << api << "HTTP 403";
        // A body with an error field but no code is not used, so the text falls back to "HTTP
        // 404". Compare the 199 row in mapResponse, whose body carries a code.
        QTest::newRow("404 error without code")
            << "sites" << 404 << QByteArray(R"({"error":"x"})") << json << false << false << api << "HTTP 404";
        // An HTML error page gives no JSON to read, so only the status remains.
        QTest::newRow("500 HTML page") << "sites" << 500 << htmlPage << html << false << false << api << "HTTP 500";
        // A 5xx with both fields uses the body's text, here on the optional identity call.
        QTest::newRow("503 error body") << "identity" << 503 << QByteArray(R"({"error":"maintenance","code":"down"})")
                                        << json << false << false << api << "maintenance";
    }
    void statusMapping()
    {
        QFETCH(QString, call);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(bool, ok);
        QFETCH(bool, hasRecord);
        QFETCH(PlatformError::Kind, kind);
        QFETCH(QString, text);

        // The script replaces the host's normal answer for this one path.
        FakePlatformHost::Script script;
        script.status = status;
        script.body = body;
        script.contentType = contentType;
        m_host->setScript(pathOf(call), script);

        PlatformClient client;
        const Outcome outcome = TestPlatformClient::call(client, call, hostConfig());
        // Exactly one request: the client does not retry on any of these statuses.
        QCOMPARE(m_host->requestCount(), 1);
        QCOMPARE(outcome.ok, ok);
        if (ok) {
            QCOMPARE(outcome.hasRecord, hasRecord);
        } else {
            QCOMPARE(outcome.error.kind, kind);
            QCOMPARE(outcome.error.description(), text);
        }
        // A 401 leaves the stored token alone.
        QCOMPARE(PlatformClient::token(hostConfig()), std::optional<QString>(QStringLiteral("tok")));
    }

    // Each row breaks the exchange below HTTP in a different way.
    void transportFailures_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("connection refused") << "refused";
        QTest::newRow("closed without an answer") << "close";
        QTest::newRow("answer that is not HTTP") << "garbage";
        QTest::newRow("reset mid-upload") << "drop";
    }
    void transportFailures()
    {
        QFETCH(QString, failure);
        PlatformConfig config = hostConfig();
        FakePlatformHost::Script script;
        if (failure == QLatin1String("refused")) {
            // A second host is started only to get a free port and is then closed, so nothing
            // listens when the client connects. m_host is not involved, so this row skips the
            // request count check.
            FakePlatformHost gone;
            QVERIFY(gone.listen());
            config = PlatformConfig(gone.origin());
            gone.close();
        } else if (failure == QLatin1String("close")) {
            script.closeWithoutAnswer = true;
        } else if (failure == QLatin1String("garbage")) {
            // The reply is a line that is not an HTTP status line.
            script.raw = QByteArray("SSH-2.0-OpenSSH_9.2\r\n\r\n");
        } else {
            // The host reads 1000 bytes of the body and then drops the connection, long before the
            // 200000 bytes have gone out.
            script.dropAfterBodyBytes = 1000;
        }
        // Every row targets the rollback POST, a request that must not be repeated.
        m_host->setScript(QStringLiteral("/api/rollback"), script);

        PlatformClient client;
        // The body is large enough that the drop row breaks in the middle of the upload.
        QByteArray big(200000, 'x');
        const auto result = await(client.request<RollbackResponse>(
            QStringLiteral("POST"), QStringLiteral("/api/rollback"), PlatformClient::Body::data(big),
            QStringLiteral("application/json"), config));
        QVERIFY(!result);
        // All four failures map to unreachable.
        QCOMPARE(result.error().kind, PlatformError::Kind::unreachable);
        QVERIFY2(!result.error().description().isEmpty(), "the transport's own description is shown");
        QVERIFY2(result.error().description() != QLatin1String("Unknown error"), "a text that says what happened");
        // One attempt only, although Qt would send it again by itself: a rollback sent twice is done twice.
        if (failure != QLatin1String("refused"))
            QCOMPARE(m_host->requestCount(), 1);
        // complete is false because the host never received the whole body.
        if (failure == QLatin1String("drop"))
            QVERIFY(!m_host->lastRequest().complete);
    }

    // The host never answers. The first limit, for idle time, is 300 ms, and the second, for the
    // whole exchange, is 60 s, so only the idle limit can end the call.
    void idleTimeoutIsUnreachableNotCancelled()
    {
        FakePlatformHost::Script hang;
        hang.hang = true;
        m_host->setScript(QStringLiteral("/api/sites"), hang);
        PlatformClient client;
        client.setTimeoutsForTesting(300ms, 60s);
        QElapsedTimer clock;
        clock.start();
        const Outcome outcome = call(client, QStringLiteral("sites"), hostConfig());
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.error.kind, PlatformError::Kind::unreachable);
        // A timeout must read as unreachable with this text, apart from the cancelled kind that
        // cancellation() expects.
        QCOMPARE(outcome.error.description(), QStringLiteral("The request timed out."));
        // The bound is generous next to 300 ms. If the idle limit were not applied, the call would
        // run until the 60 s limit on the whole exchange.
        QVERIFY(clock.elapsed() < 10000);
    }

    void wholeRequestLimitIsUnreachable()
    {
        // Answers late but well within the idle limit: only the limit on the whole exchange ends it.
        FakePlatformHost::Script slow;
        // A 5 s delay is far below the 60 s idle limit but far above the 300 ms limit for the
        // whole exchange.
        slow.delayMs = 5000;
        m_host->setScript(QStringLiteral("/api/sites"), slow);
        PlatformClient client;
        client.setTimeoutsForTesting(60s, 300ms);
        const Outcome outcome = call(client, QStringLiteral("sites"), hostConfig());
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.error.kind, PlatformError::Kind::unreachable);
        QCOMPARE(outcome.error.description(), QStringLiteral("The request timed out."));
    }

    void cancellation()
    {
        FakePlatformHost::Script hang;
        hang.hang = true;
        m_host->setScript(QStringLiteral("/api/sites"), hang);
        PlatformClient client;
        CancelToken cancel;
        // Cancels from the host's requestReceived signal, so the cancel comes while the request is
        // in flight and the host is hanging. The lambda holds a copy of the token, and the test
        // relies on that copy sharing its cancelled state with the one passed to call.
        connect(m_host.get(), &FakePlatformHost::requestReceived, this, [cancel] { cancel.cancel(); });
        const Outcome outcome = call(client, QStringLiteral("sites"), hostConfig(), cancel);
        QVERIFY(!outcome.ok);
        QVERIFY(outcome.error.isCancellation());
        QCOMPARE(outcome.error.kind, PlatformError::Kind::cancelled);
        // The host sees the connection go away.
        QTRY_COMPARE(m_host->openConnectionCount(), 0);
    }

    // A token cancelled before the call yields a cancellation error, and no request reaches the
    // host.
    void cancelledBeforeSendingSendsNothing()
    {
        PlatformClient client;
        CancelToken cancel;
        cancel.cancel();
        const Outcome outcome = call(client, QStringLiteral("sites"), hostConfig(), cancel);
        QVERIFY(outcome.error.isCancellation());
        QCOMPARE(m_host->requestCount(), 0);
    }

    // Shows which Authorization value goes out. There is none without a token, and Bearer with the
    // stored token. A non-empty OV_TOKEN overrides the file, and an empty OV_TOKEN is ignored.
    void headers_data()
    {
        QTest::addColumn<QString>("storedToken");
        QTest::addColumn<QString>("environmentToken");
        QTest::addColumn<QByteArray>("authorization");
        QTest::newRow("no token") << QString() << QString() << QByteArray();
        QTest::newRow("stored token") << "tok" << QString() << QByteArray("Bearer tok");
        QTest::newRow("OV_TOKEN wins") << "tok"
                                       << "env-tok" << QByteArray("Bearer env-tok");
        QTest::newRow("empty OV_TOKEN falls through") << "tok"
                                                      << "" << QByteArray("Bearer tok");
    }
    void headers()
    {
        QFETCH(QString, storedToken);
        QFETCH(QString, environmentToken);
        QFETCH(QByteArray, authorization);
        // A null stored token is saved as nullopt, which, as the "no token" row expects, removes
        // the "tok" that init stored for this origin.
        QVERIFY(
            PlatformClient::saveToken(storedToken.isNull() ? std::nullopt : std::optional(storedToken), hostConfig()));
        if (!environmentToken.isNull())
            qputenv("OV_TOKEN", environmentToken.toUtf8());
        // With an empty token on the host, even the request without a token succeeds. The test
        // checks only what was sent.
        m_host->setToken(QString());

        PlatformClient client;
        QVERIFY(call(client, QStringLiteral("sites"), hostConfig()).ok);
        // "my-site" has no previous deploy, so the host refuses the rollback with this text. The
        // call serves only to produce a POST with a body to inspect.
        QVERIFY(await(client.rollback(QStringLiteral("my-site"), hostConfig())).error().description() ==
                QStringLiteral("nothing to roll back to"));

        const auto requests = m_host->requests();
        QCOMPARE(requests.size(), 2);
        const FakePlatformHost::Request get = requests.at(0);
        QCOMPARE(get.method, QByteArray("GET"));
        QCOMPARE(get.header("accept"), std::optional<QByteArray>("application/json"));
        // A GET has no body and so carries no content-type.
        QVERIFY(!get.header("content-type"));
        QCOMPARE(get.header("authorization"), authorization.isEmpty() ? std::nullopt : std::optional(authorization));
        // Our headers go out in the documented order: accept, content-type, Authorization.
        const FakePlatformHost::Request post = requests.at(1);
        const QList<QByteArray> names = post.headerNames();
        QVERIFY(names.indexOf("accept") < names.indexOf("content-type"));
        if (!authorization.isEmpty())
            QVERIFY(names.indexOf("content-type") < names.indexOf("authorization"));
        QCOMPARE(post.header("content-type"), std::optional<QByteArray>("application/json"));
        // The body is the compact JSON naming the site.
        QCOMPARE(post.body, QByteArray(R"({"site":"my-site"})"));
    }

    // The same client makes both calls, and the stored token changes in between. The second
    // request carrying "second" shows that the client reads the token afresh for each call.
    void tokenIsReadAnewForEveryCall()
    {
        // An empty token on the host lets both tokens pass.
        m_host->setToken(QString());
        PlatformClient client;
        QVERIFY(call(client, QStringLiteral("sites"), hostConfig()).ok);
        signIn(QStringLiteral("second"));
        QVERIFY(call(client, QStringLiteral("sites"), hostConfig()).ok);
        QCOMPARE(m_host->requests().at(0).header("authorization"), std::optional<QByteArray>("Bearer tok"));
        QCOMPARE(m_host->requests().at(1).header("authorization"), std::optional<QByteArray>("Bearer second"));
    }

    // A token that a header line cannot carry, from the environment or from the file, is never sent:
    // the request goes out without Authorization and nothing in the token becomes a header of its own.
    // The file, with every other host's token, stays as it was.
    void unsendableTokensAreNotSent_data()
    {
        // Every token is tried once from OV_TOKEN and once from the file. Only the last token,
        // made of printable ASCII, may go out.
        QTest::addColumn<bool>("fromEnvironment");
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("sent");
        const QList<std::tuple<const char *, QString, bool>> tokens{
            {"CR LF and a header", QStringLiteral("abc\r\nX-Injected: yes"), false},
            {"LF and a header", QStringLiteral("abc\nX-Injected: yes"), false},
            {"CR alone", QStringLiteral("abc\rdef"), false},
            {"NUL", QStringLiteral("abc") + QChar(0) + QStringLiteral("def"), false},
            {"control character", QStringLiteral("abc") + QChar(1) + QStringLiteral("def"), false},
            {"non-ASCII", QStringLiteral("caf\u00E9"), false},
            {"good token", QStringLiteral("good-Tok_1.2~+/="), true},
        };
        for (const bool fromEnvironment : {true, false}) {
            for (const auto &[name, token, sent] : tokens) {
                // An environment variable ends at its first NUL: no process can be handed one.
                if (fromEnvironment && token.contains(QChar(0)))
                    continue;
                // Row names read like "OV_TOKEN, CR alone" or "file, good token".
                QTest::addRow("%s, %s", fromEnvironment ? "OV_TOKEN" : "file", name)
                    << fromEnvironment << token << sent;
            }
        }
    }
    void unsendableTokensAreNotSent()
    {
        QFETCH(bool, fromEnvironment);
        QFETCH(QString, token);
        QFETCH(bool, sent);
        // Another origin's token, also unsendable, sits in the same file. That it survives byte
        // for byte shows the client does not rewrite the file while it rejects tokens.
        const QString other = QStringLiteral("https://other.example");
        QJsonObject tokens{{other, QStringLiteral("other\r\nX-Other: 1")}};
        if (fromEnvironment)
            qputenv("OV_TOKEN", token.toUtf8());
        else
            tokens.insert(hostConfig().originText(), token);
        // Writes the whole config document. before then snapshots its exact bytes for the check at
        // the end.
        QVERIFY(PlatformClient::saveConfig({{QStringLiteral("tokens"), tokens}}).has_value());
        QFile file(PlatformClient::configFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();
        // For good rows the host expects the token itself. For bad rows it expects "not-sent", a
        // token the client never has, so a request without the header is rejected as
        // unauthenticated.
        m_host->setToken(sent ? token : QStringLiteral("not-sent"));

        PlatformClient client;
        const Outcome outcome = call(client, QStringLiteral("sites"), hostConfig());
        QCOMPARE(outcome.ok, sent);
        if (!sent)
            QCOMPARE(outcome.error.kind, PlatformError::Kind::unauthenticated);
        QCOMPARE(m_host->requestCount(), 1);
        const FakePlatformHost::Request request = m_host->lastRequest();
        // No line from the token turned into a header of its own.
        QCOMPARE(request.header("x-injected"), std::nullopt);
        QCOMPARE(request.header("authorization"),
                 sent ? std::optional<QByteArray>("Bearer " + token.toUtf8()) : std::nullopt);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file still holds the same bytes, even in rows where the bad token was read from it.
        QCOMPARE(file.readAll(), before);
    }

    // A token the host does not know yields unauthenticated, and the stored token is kept rather
    // than deleted.
    void wrongTokenIsNotSignedIn()
    {
        signIn(QStringLiteral("stale"));
        PlatformClient client;
        const Outcome outcome = call(client, QStringLiteral("sites"), hostConfig());
        QCOMPARE(outcome.error.kind, PlatformError::Kind::unauthenticated);
        QCOMPARE(PlatformClient::token(hostConfig()), std::optional<QString>(QStringLiteral("stale")));
    }

    // The path contains a space. The client refuses it before connecting, with an api error whose
    // text is "bad URL: " followed by the path.
    void badUrlSendsNothing()
    {
        PlatformClient client;
        const auto result = await(client.request<SitesResponse>(QStringLiteral("GET"), QStringLiteral("/api/a b"),
                                                                std::nullopt, std::nullopt, hostConfig()));
        QVERIFY(!result);
        QCOMPARE(result.error(), PlatformError::api(QStringLiteral("bad URL: /api/a b")));
        QCOMPARE(m_host->requestCount(), 0);
    }

    // Each endpoint's method, target, body and content type on the wire, and its record decoded from
    // the host's in-memory team.
    void endpoints()
    {
        // Seeds the host with a lib, one log entry for "my-site", and "old-site" with hasPrevious
        // true, so that rollback can succeed. stats then reports 2 sites and 1 lib.
        m_host->addLib(QStringLiteral("charts"));
        m_host->addLog(QStringLiteral("my-site"), QStringLiteral("api"), QStringLiteral("GET /"));
        m_host->addSite(QStringLiteral("old-site"), {{QStringLiteral("hasPrevious"), true}});
        const PlatformConfig config = hostConfig();
        PlatformClient client;

        struct Expect
        {
            QByteArray method;
            QByteArray target;
            std::optional<QByteArray> contentType;
            QByteArray body;
        };
        // Inspects the last request. Bodies starting with "{" are compared as JSON documents, so
        // key order does not matter; other bodies are compared byte for byte. The final check,
        // requiring no spaces or newlines, also holds for empty bodies.
        const auto check = [this](const Expect &expect) {
            const FakePlatformHost::Request request = m_host->lastRequest();
            QCOMPARE(request.method, expect.method);
            QCOMPARE(request.target, expect.target);
            QCOMPARE(request.header("content-type"), expect.contentType);
            if (expect.body.startsWith('{'))
                QCOMPARE(QJsonDocument::fromJson(request.body), QJsonDocument::fromJson(expect.body));
            else
                QCOMPARE(request.body, expect.body);
            QVERIFY(!request.body.contains(' ') && !request.body.contains('\n')); // compact JSON
        };
        const std::optional<QByteArray> json("application/json");

        const auto me = await(client.me(config));
        QVERIFY(me);
        QCOMPARE(me->email, QStringLiteral("ada@example.com"));
        check({"GET", "/api/me", std::nullopt, {}});

        // identity hits /api/me as well. Its record is wrapped in an optional, which here must be
        // present.
        const auto identity = await(client.currentIdentity(config));
        QVERIFY(identity && identity->has_value());
        QCOMPARE((*identity)->handle, QStringLiteral("ada"));

        const auto sites = await(client.sites(config));
        QVERIFY(sites);
        QCOMPARE(sites->sites.size(), 2);
        check({"GET", "/api/sites", std::nullopt, {}});

        const auto stats = await(client.stats(config));
        QVERIFY(stats);
        QCOMPARE(stats->sites, 2);
        QCOMPARE(stats->libs, 1);
        check({"GET", "/api/stats", std::nullopt, {}});

        const auto libs = await(client.libs(config));
        QVERIFY(libs);
        QCOMPARE(libs->libs.value(0).name, QStringLiteral("charts"));
        check({"GET", "/api/libs", std::nullopt, {}});

        // history and logs share a path but ask for different limits, 200 and 100.
        const auto history = await(client.deployHistory(QStringLiteral("my-site"), config));
        QVERIFY(history && history->has_value());
        QCOMPARE((*history)->entries.size(), 1);
        check({"GET", "/api/logs/my-site?limit=200", std::nullopt, {}});

        const auto logs = await(client.logs(QStringLiteral("my-site"), config));
        QVERIFY(logs);
        QCOMPARE(logs->site, QStringLiteral("my-site"));
        check({"GET", "/api/logs/my-site?limit=100", std::nullopt, {}});

        const auto rollback = await(client.rollback(QStringLiteral("old-site"), config));
        QVERIFY(rollback && rollback->ok);
        check({"POST", "/api/rollback", json, R"({"site":"old-site"})"});

        const auto lib = await(client.setLib(QStringLiteral("charts"), true, QStringLiteral("my-site"), config));
        QVERIFY(lib);
        QCOMPARE(lib->libs, QStringList{QStringLiteral("charts")});
        check({"POST", "/api/sites/my-site/libs", json, R"({"lib":"charts","enabled":true})"});

        // The arguments are site, mode, emails, whether anyone can comment, and config. Only the
        // fields given appear in the JSON body, as this call and the next one show.
        const auto access =
            await(client.setAccess(QStringLiteral("my-site"), SiteAccessMode::restricted,
                                   QStringList{QStringLiteral("bo@example.com")}, std::nullopt, config));
        QVERIFY(access && access->has_value());
        QCOMPARE((*access)->mode, SiteAccessMode::restricted);
        check({"PUT", "/api/sites/my-site/access", json, R"({"mode":"restricted","emails":["bo@example.com"]})"});

        const auto comments =
            await(client.setAccess(QStringLiteral("my-site"), std::nullopt, std::nullopt, true, config));
        QVERIFY(comments && comments->has_value());
        QCOMPARE((*comments)->anyoneCanComment, std::optional<bool>(true));
        check({"PUT", "/api/sites/my-site/access", json, R"({"anyoneCanComment":true})"});

        // With all three fields nullopt, the client returns an empty optional and sends nothing,
        // so the request count stays as it was.
        const int before = m_host->requestCount();
        const auto nothing =
            await(client.setAccess(QStringLiteral("my-site"), std::nullopt, std::nullopt, std::nullopt, config));
        QVERIFY(nothing && !nothing->has_value());
        QCOMPARE(m_host->requestCount(), before);

        // Enabling POSTs "{}" as its body. Disabling uses DELETE with no body and no content-type.
        const auto enable = await(client.setCollab(true, QStringLiteral("my-site"), config));
        QVERIFY(enable && enable->enabled);
        check({"POST", "/api/collab/my-site/enable", json, "{}"});

        const auto disable = await(client.setCollab(false, QStringLiteral("my-site"), config));
        QVERIFY(disable && !disable->enabled);
        check({"DELETE", "/api/collab/my-site/enable", std::nullopt, {}});

        // Deletion runs last so that every earlier call still finds "my-site".
        const auto deleted = await(client.deleteSite(QStringLiteral("my-site"), config));
        QVERIFY(deleted && deleted->ok);
        check({"DELETE", "/api/sites/my-site", std::nullopt, {}});
        QVERIFY(!m_host->hasSite(QStringLiteral("my-site")));
    }

    // Percent-encoding keeps a name in one path segment. Slashes, query characters, plus and space
    // are encoded, and non-ASCII becomes its UTF-8 bytes, so é becomes C3 A9 and "café" becomes
    // "caf%C3%A9". Letters, digits, dashes and dots stay as they are.
    void siteNamesStayOneSegment_data()
    {
        QTest::addColumn<QString>("site");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("valid name unchanged") << "my-site-2"
                                              << "my-site-2";
        QTest::newRow("slash") << "a/b"
                               << "a%2Fb";
        QTest::newRow("query characters") << "a&b=c?d#e"
                                          << "a%26b%3Dc%3Fd%23e";
        QTest::newRow("plus and space") << "a+b c"
                                        << "a%2Bb%20c";
        QTest::newRow("dots inside stay") << "a..b"
                                          << "a..b";
        QTest::newRow("non-ASCII") << "café"
                                   << "caf%C3%A9";
    }
    void siteNamesStayOneSegment()
    {
        QFETCH(QString, site);
        QFETCH(QString, encoded);
        QCOMPARE(PlatformClient::encodedSiteName(site), encoded);

        // On the wire, every endpoint keeps the name in its one segment.
        PlatformClient client;
        const PlatformConfig config = hostConfig();
        await(client.deleteSite(site, config));
        QCOMPARE(m_host->lastRequest().target, (QStringLiteral("/api/sites/") + encoded).toUtf8());
        await(client.setLib(QStringLiteral("x"), true, site, config));
        QCOMPARE(m_host->lastRequest().target, (QStringLiteral("/api/sites/") + encoded + "/libs").toUtf8());
        await(client.setCollab(true, site, config));
        QCOMPARE(m_host->lastRequest().target, (QStringLiteral("/api/collab/") + encoded + "/enable").toUtf8());
        await(client.logs(site, config));
        QCOMPARE(m_host->lastRequest().target, (QStringLiteral("/api/logs/") + encoded + "?limit=100").toUtf8());
    }

    // A segment of exactly "." or ".." would be taken as the current or parent directory when a
    // URL is resolved. The client refuses both and sends nothing.
    void dotNamesAreRefused_data()
    {
        QTest::addColumn<QString>("site");
        QTest::newRow("dot") << ".";
        QTest::newRow("dot-dot") << "..";
    }
    void dotNamesAreRefused()
    {
        QFETCH(QString, site);
        PlatformClient client;
        const auto result = await(client.deleteSite(site, hostConfig()));
        QVERIFY(!result);
        // The error text shows the name unencoded.
        QCOMPARE(result.error(), PlatformError::api(QStringLiteral("bad URL: /api/sites/") + site));
        QCOMPARE(m_host->requestCount(), 0);
    }

    // A host told to listen on "localhost" often binds ::1 alone.
    void localhostNamesConnectToLoopback_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("ipv6Only");
        QTest::newRow("localhost") << "localhost" << false;
        QTest::newRow("subdomain of localhost") << "dev.localhost" << false;
        QTest::newRow("deeper and upper-case") << "A.B.LOCALHOST" << false;
        QTest::newRow("localhost, host on ::1 only") << "localhost" << true;
        QTest::newRow("subdomain of localhost, host on ::1 only") << "dev.localhost" << true;
    }
    void localhostNamesConnectToLoopback()
    {
        QFETCH(QString, name);
        QFETCH(bool, ipv6Only);
        if (ipv6Only) {
            // The assignment destroys the host from init. The new one gets the token but no site;
            // the sites call only has to succeed.
            m_host = std::make_unique<FakePlatformHost>();
            if (!m_host->listen(0, QHostAddress::LocalHostIPv6))
                QSKIP("no IPv6 loopback on this machine");
            m_host->setToken(QStringLiteral("tok"));
        }
        const PlatformConfig config(QStringLiteral("http://%1:%2").arg(name).arg(m_host->port()));
        QVERIFY(PlatformClient::saveToken(QStringLiteral("tok"), config));
        PlatformClient client;
        const Outcome outcome = call(client, QStringLiteral("sites"), config);
        QVERIFY2(outcome.ok, qPrintable(outcome.error.description()));
        // The Host header keeps the name in lower case rather than the loopback address:
        // "A.B.LOCALHOST" arrives as "a.b.localhost:<port>".
        QCOMPARE(m_host->lastRequest().header("host"),
                 std::optional<QByteArray>(QStringLiteral("%1:%2").arg(name.toLower()).arg(m_host->port()).toUtf8()));
        QCOMPARE(m_host->lastRequest().header("authorization"), std::optional<QByteArray>("Bearer tok"));
    }

    // A redirect to another origin, here another port, is not followed. The call ends as api "HTTP
    // 302", and the second host receives nothing, so the token never reaches it.
    void tokenNeverFollowsRedirectToAnotherOrigin()
    {
        FakePlatformHost elsewhere;
        QVERIFY(elsewhere.listen());
        FakePlatformHost::Script redirect;
        redirect.status = 302;
        redirect.headers = {{"location", (elsewhere.origin() + "/api/sites").toUtf8()}};
        m_host->setScript(QStringLiteral("/api/sites"), redirect);

        PlatformClient client;
        const Outcome outcome = call(client, QStringLiteral("sites"), hostConfig());
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.error, PlatformError::api(QStringLiteral("HTTP 302")));
        QCOMPARE(elsewhere.requestCount(), 0);
    }

    // A 307 to a relative Location stays on the same origin. It is followed, and the token goes
    // out again on the second request.
    void sameOriginRedirectIsFollowed()
    {
        FakePlatformHost::Script redirect;
        redirect.status = 307;
        redirect.headers = {{"location", "/api/sites"}};
        m_host->setScript(QStringLiteral("/api/old-sites"), redirect);
        PlatformClient client;
        const auto result = await(client.request<SitesResponse>(QStringLiteral("GET"), QStringLiteral("/api/old-sites"),
                                                                std::nullopt, std::nullopt, hostConfig()));
        QVERIFY2(result, qPrintable(errorText(result)));
        QCOMPARE(m_host->lastRequest().target, QByteArray("/api/sites"));
        QCOMPARE(m_host->lastRequest().header("authorization"), std::optional<QByteArray>("Bearer tok"));
    }

    // A body goes out once per attempt, but a redirect the client follows carries it again.
    void sameOriginRedirectKeepsTheBody()
    {
        // "old-site" has a previous deploy, so the rollback at the redirect target succeeds.
        m_host->addSite(QStringLiteral("old-site"), {{QStringLiteral("hasPrevious"), true}});
        FakePlatformHost::Script redirect;
        redirect.status = 307;
        redirect.headers = {{"location", "/api/rollback"}};
        m_host->setScript(QStringLiteral("/api/old-rollback"), redirect);
        PlatformClient client;
        const auto result = await(client.request<RollbackResponse>(
            QStringLiteral("POST"), QStringLiteral("/api/old-rollback"),
            PlatformClient::Body::data(R"({"site":"old-site"})"), QStringLiteral("application/json"), hostConfig()));
        QVERIFY2(result, qPrintable(errorText(result)));
        QCOMPARE(result->site, QStringLiteral("old-site"));
        // Two requests reach the host: the redirected one and the final one, and both carry the
        // body.
        QCOMPARE(m_host->requestCount(), 2);
        QCOMPARE(m_host->lastRequest().target, QByteArray("/api/rollback"));
        QCOMPARE(m_host->lastRequest().body, QByteArray(R"({"site":"old-site"})"));
    }

    // An answer far beyond any real list of sites is cut off early instead of being held in memory whole.
    void oversizedAnswerIsCutOff_data()
    {
        // The rows are a success head declaring 1610612736 bytes (1.5 × 2^30), a success head with
        // no length that ends at close, and an error page with no length.
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QString>("error");
        QTest::newRow("declared 1.5 GB") << QByteArray("HTTP/1.1 200 OK\r\ncontent-type: application/json\r\n"
                                                       "content-length: 1610612736\r\n\r\n[")
                                         << QStringLiteral("unexpected response for /api/sites");
        QTest::newRow("no declared length, ends at close")
            << QByteArray("HTTP/1.1 200 OK\r\ncontent-type: application/json\r\nconnection: close\r\n\r\n[")
            << QStringLiteral("unexpected response for /api/sites");
        QTest::newRow("error page without a declared length")
            << QByteArray("HTTP/1.1 500 Oops\r\ncontent-type: text/html\r\n"
                          "connection: close\r\n\r\n")
            << QStringLiteral("HTTP 500");
    }
    void oversizedAnswerIsCutOff()
    {
        QFETCH(QByteArray, head);
        QFETCH(QString, error);
        // Well past any sensible limit, yet small enough for a test to stream.
        constexpr qint64 streamed = 160 * 1024 * 1024;
        // The host streams until the client leaves or the cap is reached.
        EndlessAnswer host(head, streamed);
        PlatformClient client;
        const Outcome outcome = call(client, QStringLiteral("sites"), PlatformConfig(host.origin()));
        QVERIFY(!outcome.ok);
        // Cut-off success answers read as "unexpected response", while the 500 head yields the
        // plain "HTTP 500".
        QCOMPARE(outcome.error, PlatformError::api(error));
        // Waits until the client closes the connection.
        QTRY_VERIFY(host.clientLeft());
        // Fewer bytes than the cap were sent, which shows the client stopped before the host ran
        // out.
        QVERIFY2(host.bodySent() < streamed, QByteArray::number(host.bodySent()).constData());
    }

    // Builds a real gzip tar with one index.html of 20000 lines, uploads it as a file body, and
    // records each (sent, total) progress report.
    void fileBodyStreamsWithProgress()
    {
        QTemporaryDir dir;
        QFile page(dir.filePath(QStringLiteral("index.html")));
        QVERIFY(page.open(QIODevice::WriteOnly));
        // Each line holds a different number, so the archive keeps a real size.
        for (int i = 0; i < 20000; ++i)
            page.write(QByteArray::number(i * 7919) + "<p>\n");
        page.close();
        const QString archive = dir.filePath(QStringLiteral("site.tgz"));
        // Needs tar on PATH and requires exit status 0.
        QCOMPARE(QProcess::execute(QStringLiteral("tar"), {QStringLiteral("-czf"), archive, QStringLiteral("-C"),
                                                           dir.path(), QStringLiteral("index.html")}),
                 0);
        const qint64 size = QFileInfo(archive).size();

        PlatformClient client;
        QList<std::pair<qint64, qint64>> progress;
        const auto result = await(client.request<DeployResponse>(
            QStringLiteral("POST"), QStringLiteral("/api/deploy?site=my-site"), PlatformClient::Body::file(archive),
            QStringLiteral("application/gzip"), hostConfig(), [&progress](qint64 sent, qint64 total) {
                progress.append({sent, total});
            }));
        QVERIFY2(result, qPrintable(errorText(result)));
        QCOMPARE(result->bytes, page.size()); // the files' size, not the archive's
        QCOMPARE(result->files, 1);

        const FakePlatformHost::Request request = m_host->lastRequest();
        QCOMPARE(request.header("content-type"), std::optional<QByteArray>("application/gzip"));
        // content-length equals the archive size, so the file goes out with a known length.
        QCOMPARE(request.header("content-length"), std::optional<QByteArray>(QByteArray::number(size)));
        QCOMPARE(m_host->deploys().size(), 1);
        QCOMPARE(FakePlatformHost::archiveEntries(m_host->deploys().at(0).archive),
                 QStringList{QStringLiteral("index.html")});
        // Qt may add a closing (0, 0); what counts is that the whole file was reported sent.
        QVERIFY(progress.contains(std::make_pair(size, size)));
    }

    // Uploads a 64 MiB file and cancels on the first progress report with sent above zero. The
    // error must be a cancellation, the connection must close, and the host must record no deploy.
    void cancelMidUploadStopsSending()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("big.bin"));
        QFile big(path);
        QVERIFY(big.open(QIODevice::WriteOnly));
        // resize sets the size without writing data; the file reads as zeros.
        QVERIFY(big.resize(64 * 1024 * 1024));
        big.close();
        PlatformClient client;
        CancelToken cancel;
        const auto result = await(client.request<DeployResponse>(
            QStringLiteral("POST"), QStringLiteral("/api/deploy?site=my-site"), PlatformClient::Body::file(path),
            QStringLiteral("application/gzip"), hostConfig(),
            [cancel](qint64 sent, qint64) {
                if (sent > 0)
                    cancel.cancel();
            },
            cancel));
        QVERIFY(!result);
        QVERIFY(result.error().isCancellation());
        QTRY_COMPARE(m_host->openConnectionCount(), 0);
        QVERIFY(m_host->deploys().isEmpty());
    }

    // A file that does not exist gives a system error before anything is sent.
    void missingUploadFileSendsNothing()
    {
        PlatformClient client;
        const auto result = await(
            client.request<DeployResponse>(QStringLiteral("POST"), QStringLiteral("/api/deploy?site=my-site"),
                                           PlatformClient::Body::file(m_home.filePath(QStringLiteral("nope.tgz"))),
                                           QStringLiteral("application/gzip"), hostConfig()));
        QVERIFY(!result);
        QCOMPARE(result.error().kind, PlatformError::Kind::system);
        QCOMPARE(m_host->requestCount(), 0);
    }

    // The refresh runs three calls at once over the one client; a held answer does not stop the others.
    void concurrentCallsDoNotWaitForEachOther()
    {
        // hold keeps the sites answer back until release. stats and libs must finish meanwhile,
        // and all three tasks exist before the first await.
        FakePlatformHost::Script hold;
        hold.hold = true;
        m_host->setScript(QStringLiteral("/api/sites"), hold);
        PlatformClient client;
        const PlatformConfig config = hostConfig();
        auto sites = client.sites(config);
        auto stats = client.stats(config);
        auto libs = client.libs(config);
        QVERIFY(await(std::move(stats)));
        QVERIFY(await(std::move(libs)));
        // One held answer confirms the sites request arrived and is waiting.
        QTRY_COMPARE(m_host->heldCount(), 1);
        m_host->release(QStringLiteral("/api/sites"));
        const auto result = await(std::move(sites));
        QVERIFY(result);
        QCOMPARE(result->sites.value(0).name, QStringLiteral("my-site"));
    }
};

// QTEST_GUILESS_MAIN runs the tests with a QCoreApplication and no GUI. The moc include is needed
// because a Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestPlatformClient)
#include "tst_platformclient.moc"
