#include "FakePlatformHost.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

Q_DECLARE_METATYPE(FakePlatformHost::Script)

// The stand-in host's own wire behaviour, which the client tests take for granted: framing of request
// bodies, the hooks other fixtures build on, and the scripted failures.
class TestFakeHost : public QObject
{
    Q_OBJECT

private:
    struct Exchange
    {
        QByteArray answer;
        bool closed = false;
    };

    // Sends raw bytes and collects everything until the host closes (or the wait ends).
    Exchange send(const QByteArray &bytes, int waitMs = 5000)
    {
        QTcpSocket socket;
        Exchange exchange;
        connect(&socket, &QTcpSocket::readyRead, &socket, [&] { exchange.answer += socket.readAll(); });
        QSignalSpy closed(&socket, &QTcpSocket::disconnected);
        socket.connectToHost(QHostAddress::LocalHost, m_host->port());
        socket.write(bytes);
        exchange.closed = closed.wait(waitMs);
        exchange.answer += socket.readAll();
        return exchange;
    }

    static int statusOf(const QByteArray &answer)
    {
        return answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0;
    }

    static QByteArray bodyOf(const QByteArray &answer)
    {
        const qsizetype end = answer.lastIndexOf("\r\n\r\n");
        return end < 0 ? QByteArray() : answer.mid(end + 4);
    }

    std::unique_ptr<FakePlatformHost> m_host;

private slots:
    void init()
    {
        m_host = std::make_unique<FakePlatformHost>();
        QVERIFY(m_host->listen());
        m_host->setToken(QStringLiteral("tok"));
    }

    void cleanup() { m_host.reset(); }

    // What another fixture (the git service) sees through a prefix handler, with a chunked upload that
    // asks for "100 Continue" first.
    void prefixHandlerGetsTheWholeChunkedRequest()
    {
        FakePlatformHost::Request seen;
        m_host->setPrefixHandler(QStringLiteral("/git/"),
                                 [&seen](FakePlatformHost::Request request) -> QCoro::Task<FakePlatformHost::Response> {
                                     seen = request;
                                     co_return FakePlatformHost::Response{
                                         201, {{"content-type", "application/x-test"}}, "got " + request.body};
                                 });
        const Exchange exchange = send("POST /git/my-site/git-receive-pack?service=x HTTP/1.1\r\n"
                                       "Host: 127.0.0.1\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n"
                                       "Git-Protocol: version=2\r\n\r\n"
                                       "5\r\nhello\r\n7;ext=1\r\n, world\r\n0\r\nX-Trailer: 1\r\n\r\n");
        QVERIFY(exchange.closed);
        QVERIFY(exchange.answer.startsWith("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 "));
        QVERIFY(exchange.answer.contains("content-type: application/x-test\r\n"));
        QCOMPARE(bodyOf(exchange.answer), QByteArray("got hello, world"));
        QCOMPARE(seen.method, QByteArray("POST"));
        QCOMPARE(seen.path, QByteArray("/git/my-site/git-receive-pack"));
        QCOMPARE(seen.query.queryItemValue(QStringLiteral("service")), QStringLiteral("x"));
        QCOMPARE(seen.header("git-protocol"), std::optional<QByteArray>("version=2"));
        QCOMPARE(seen.body, QByteArray("hello, world"));
        QCOMPARE(m_host->requestCount(), 1);
    }

    void bearerTokenIsChecked_data()
    {
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<int>("status");
        QTest::newRow("none") << QByteArray() << 401;
        QTest::newRow("wrong") << QByteArray("Authorization: Bearer nope\r\n") << 401;
        QTest::newRow("not bearer") << QByteArray("Authorization: tok\r\n") << 401;
        QTest::newRow("right") << QByteArray("Authorization: Bearer tok\r\n") << 200;
        QTest::newRow("header name in any case") << QByteArray("authorization: Bearer tok\r\n") << 200;
    }
    void bearerTokenIsChecked()
    {
        QFETCH(QByteArray, authorization);
        QFETCH(int, status);
        const Exchange exchange = send("GET /api/me HTTP/1.1\r\nHost: x\r\n" + authorization + "\r\n");
        QCOMPARE(statusOf(exchange.answer), status);
        const QJsonObject body = QJsonDocument::fromJson(bodyOf(exchange.answer)).object();
        if (status == 401)
            QCOMPARE(body.value("code").toString(), QStringLiteral("unauthenticated"));
        else
            QCOMPARE(body.value("handle").toString(), QStringLiteral("ada"));
    }

    void loginSendsTheBrowserBackWithAToken_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("location");
        QTest::newRow("callback") << QByteArray("cli_port=5555&cli_state=ABC123") << 302
                                  << QByteArray("http://127.0.0.1:5555/callback?token=tok&state=ABC123");
        QTest::newRow("state is encoded") << QByteArray("cli_port=5555&cli_state=a%26b") << 302
                                          << QByteArray("http://127.0.0.1:5555/callback?token=tok&state=a%26b");
        QTest::newRow("no port") << QByteArray("cli_state=ABC") << 400 << QByteArray();
        QTest::newRow("port out of range") << QByteArray("cli_port=70000&cli_state=ABC") << 400 << QByteArray();
        QTest::newRow("no state") << QByteArray("cli_port=5555") << 400 << QByteArray();
    }
    void loginSendsTheBrowserBackWithAToken()
    {
        QFETCH(QByteArray, query);
        QFETCH(int, status);
        QFETCH(QByteArray, location);
        const Exchange exchange = send("GET /auth/login?" + query + " HTTP/1.1\r\nHost: x\r\n\r\n");
        QCOMPARE(statusOf(exchange.answer), status);
        if (!location.isEmpty())
            QVERIFY(exchange.answer.contains("location: " + location + "\r\n"));
    }

    void heldAnswersGoOnlyWhenReleased()
    {
        FakePlatformHost::Script hold;
        hold.hold = true;
        m_host->setScript(QStringLiteral("/api/sites"), hold);
        m_host->setScript(QStringLiteral("/api/stats"), hold);
        QSignalSpy held(m_host.get(), &FakePlatformHost::requestHeld);

        QTcpSocket sites;
        QTcpSocket stats;
        sites.connectToHost(QHostAddress::LocalHost, m_host->port());
        stats.connectToHost(QHostAddress::LocalHost, m_host->port());
        sites.write("GET /api/sites HTTP/1.1\r\nAuthorization: Bearer tok\r\n\r\n");
        stats.write("GET /api/stats HTTP/1.1\r\nAuthorization: Bearer tok\r\n\r\n");
        QTRY_COMPARE(held.size(), 2);
        QCOMPARE(m_host->heldCount(), 2);

        QSignalSpy statsClosed(&stats, &QTcpSocket::disconnected);
        m_host->release(QStringLiteral("/api/stats"));
        QVERIFY(statsClosed.wait(5000));
        QVERIFY(stats.readAll().startsWith("HTTP/1.1 200 "));
        QCOMPARE(sites.bytesAvailable(), 0);
        QCOMPARE(m_host->heldCount(), 1);

        QSignalSpy sitesClosed(&sites, &QTcpSocket::disconnected);
        m_host->release();
        QVERIFY(sitesClosed.wait(5000));
        QVERIFY(sites.readAll().startsWith("HTTP/1.1 200 "));
    }

    // What a client's spare connection looks like: accepted, never used. Only the request counts.
    void openConnectionsAreTheOnesCarryingARequest()
    {
        FakePlatformHost::Script hold;
        hold.hold = true;
        m_host->setScript(QStringLiteral("/api/libs"), hold);
        QTcpSocket spare;
        spare.connectToHost(QHostAddress::LocalHost, m_host->port());
        QVERIFY(spare.waitForConnected(5000));
        QTcpSocket libs;
        libs.connectToHost(QHostAddress::LocalHost, m_host->port());
        libs.write("GET /api/libs HTTP/1.1\r\nAuthorization: Bearer tok\r\n\r\n");
        // Accepted in order, so the spare is in by the time the request is held.
        QTRY_COMPARE(m_host->heldCount(), 1);
        QCOMPARE(m_host->openConnectionCount(), 1);

        libs.abort();
        QTRY_COMPARE(m_host->openConnectionCount(), 0);
        QCOMPARE(spare.state(), QAbstractSocket::ConnectedState);
    }

    void dropMidUploadKeepsWhatArrived()
    {
        FakePlatformHost::Script drop;
        drop.dropAfterBodyBytes = 500;
        m_host->setScript(QStringLiteral("/api/deploy"), drop);
        const Exchange exchange =
            send("POST /api/deploy?site=a HTTP/1.1\r\nContent-Length: 1000\r\n\r\n" + QByteArray(600, 'x'));
        QVERIFY(exchange.closed);
        QVERIFY(exchange.answer.isEmpty());
        QCOMPARE(m_host->requestCount(), 1);
        QCOMPARE(m_host->lastRequest().body.size(), 500);
        QVERIFY(!m_host->lastRequest().complete);
        QVERIFY(m_host->deploys().isEmpty());
    }

    void scriptedAnswers_data()
    {
        QTest::addColumn<FakePlatformHost::Script>("script");
        QTest::addColumn<QByteArray>("expected"); // the whole answer, or its status line
        FakePlatformHost::Script html;
        html.status = 500;
        html.body = "<html>oops</html>";
        html.contentType = "text/html";
        QTest::newRow("status and body") << html << QByteArray("HTTP/1.1 500 ");
        FakePlatformHost::Script raw;
        raw.raw = QByteArray("not http at all");
        QTest::newRow("raw bytes") << raw << QByteArray("not http at all");
        FakePlatformHost::Script silent;
        silent.closeWithoutAnswer = true;
        QTest::newRow("closed without answer") << silent << QByteArray();
        FakePlatformHost::Script other;
        other.method = "POST";
        other.status = 418;
        QTest::newRow("script for another method") << other << QByteArray("HTTP/1.1 200 ");
    }
    void scriptedAnswers()
    {
        QFETCH(FakePlatformHost::Script, script);
        QFETCH(QByteArray, expected);
        m_host->setScript(QStringLiteral("/api/me"), script);
        const Exchange exchange = send("GET /api/me HTTP/1.1\r\nAuthorization: Bearer tok\r\n\r\n");
        QVERIFY(exchange.closed);
        QVERIFY2(exchange.answer.startsWith(expected) && (!expected.isEmpty() || exchange.answer.isEmpty()),
                 exchange.answer.constData());
    }

    void doubleLeadingSlashStillRoutes()
    {
        const Exchange exchange = send("GET //api/me HTTP/1.1\r\nAuthorization: Bearer tok\r\n\r\n");
        QCOMPARE(statusOf(exchange.answer), 200);
        QCOMPARE(m_host->lastRequest().target, QByteArray("//api/me"));
        QCOMPARE(m_host->requestsTo(QStringLiteral("/api/me")).size(), 1);
    }

    void oversizedHeadIsRefused()
    {
        const Exchange exchange = send("GET /api/me HTTP/1.1\r\nX-Big: " + QByteArray(70 * 1024, 'a'));
        QCOMPARE(statusOf(exchange.answer), 431);
        QCOMPARE(m_host->requestCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestFakeHost)
#include "tst_fakehost.moc"
