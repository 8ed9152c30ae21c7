/*
 * Tests the browser sign-in: PlatformClient::signIn opens a login address, a
 * LoopbackCallbackServer waits for the browser to come back with the sign-in's state and a token,
 * and the token is stored, then checked against FakePlatformHost's /api/me. The browser's callback
 * is answered only once that outcome is known. Browser is the http URL handler for the whole run:
 * it records each opened address and can follow the host's redirect to the listener, while
 * RawClient sends raw bytes to test head parsing, size limits, split reads and idle floods. init
 * gives every test a fresh listening host, a fresh client and no configuration file; cleanup drops
 * the OV_TOKEN override. The later tests call the server's static helpers (answer, requestLine,
 * judge) and its settle/finish/stop steps directly.
 */
#include "Desktop.h"
#include "FakePlatformHost.h"
#include "LoopbackCallbackServer.h"
#include "PlatformClient.h"
#include "RefusedConfigWrites.h"

#include <QCoro/QCoroTask>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The exact bytes the listener sends once the sign-in ended signed in. The content-length of 315
// is written by hand, so a change to the body must change it too (the escaped dash counts as three
// bytes). answersAreByteExact pins the whole answer at 414 bytes.
const QByteArray successAnswer = QByteArrayLiteral(
    "HTTP/1.1 200 OK\r\ncontent-type: text/html; charset=utf-8\r\ncontent-length: 315\r\nconnection: close\r\n\r\n"
    "<!doctype html><meta charset=\"utf-8\"><title>Signed in to Orrinvale</title>\n"
    "<body style=\"font-family:-apple-system,system-ui,sans-serif;margin:14vh auto;max-width:26rem;color:#14132B\">\n"
    "<h1 style=\"font-size:1.25rem\">Signed in to Orrinvale</h1>\n"
    "<p style=\"color:#6C6B87\">You can close this tab \xE2\x80\x94 the app is ready.</p>");
// What the browser shows when the platform sent it back with a token that cannot be used.
const QByteArray unusableTokenPage = QByteArrayLiteral(
    "<!doctype html><meta charset=\"utf-8\"><title>Sign-in failed</title>\n"
    "<body style=\"font-family:-apple-system,system-ui,sans-serif;margin:14vh auto;max-width:26rem;color:#14132B\">\n"
    "<h1 style=\"font-size:1.25rem\">Sign-in failed</h1>\n"
    "<p style=\"color:#6C6B87\">The platform host\xE2\x80\x99s sign-in returned an unusable token. You can close this "
    "tab and try again in Orrinvale.</p>");
// Compared with PlatformError's equality, so the text must match exactly what the client reports,
// apostrophe included.
const PlatformError unusableTokenError =
    PlatformError::api(QStringLiteral("The platform host\u2019s sign-in returned an unusable token."));
// What the browser shows when the token arrived but the sign-in did not end signed in.
const QByteArray failedPage = QByteArrayLiteral(
    "<!doctype html><meta charset=\"utf-8\"><title>Sign-in failed</title>\n"
    "<body style=\"font-family:-apple-system,system-ui,sans-serif;margin:14vh auto;max-width:26rem;color:#14132B\">\n"
    "<h1 style=\"font-size:1.25rem\">Sign-in failed</h1>\n"
    "<p style=\"color:#6C6B87\">Orrinvale could not finish the sign-in. You can close this tab \xE2\x80\x94 the app "
    "says "
    "what went wrong.</p>");
// Unlike the two hand-counted answers, the content-length here is computed from failedPage, so the
// page text can change freely.
const QByteArray failedAnswer = "HTTP/1.1 500 Internal Server Error\r\ncontent-type: text/html; charset=utf-8\r\n"
                                "content-length: " +
                                QByteArray::number(failedPage.size()) + "\r\nconnection: close\r\n\r\n" + failedPage;
// The answer to any request that is not this sign-in's callback. It is a 39-byte body, and
// answersAreByteExact pins the whole answer at 144 bytes.
const QByteArray notFoundAnswer = QByteArrayLiteral("HTTP/1.1 404 Not Found\r\ncontent-type: text/html; "
                                                    "charset=utf-8\r\ncontent-length: 39\r\nconnection: close\r\n\r\n"
                                                    "<!doctype html><title>Orrinvale</title>");

// A plain socket playing the browser: bytes go out exactly as given (also in tiny pieces, or with the
// sending side shut), and whatever comes back is collected while the test's event loop keeps running.
class RawClient
{
public:
    // m_fd stays -1 until connectTo runs, so a client that never connected closes nothing.
    ~RawClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // False when the port refuses the connection.
    bool connectTo(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }

    // Loops because ::send may take only part of the buffer. MSG_NOSIGNAL turns a write to a
    // closed peer into an error return instead of SIGPIPE. On error or a zero return, the rest is
    // dropped silently, and the test sees the effect through collect.
    void send(const QByteArray &bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += n;
        }
    }

    // Each piece on its own, with a turn of the event loop between, so the listener sees many reads.
    void sendInPieces(const QByteArray &bytes, qsizetype pieceSize)
    {
        // With pieceSize 1 and a 60-byte head, this makes 60 sends with a 2 ms event-loop turn
        // after each, so the listener must join the head across many reads.
        for (qsizetype i = 0; i < bytes.size(); i += pieceSize) {
            send(bytes.mid(i, pieceSize));
            QTest::qWait(2);
        }
    }

    // Half-close: the listener reads end of stream, while this side can still read whatever answer
    // comes back.
    void shutdownSending() { ::shutdown(m_fd, SHUT_WR); }

    // Reads until the peer closes or the time is up; true when the peer closed.
    bool collect(int timeoutMs = 5000)
    {
        // qWaitFor runs the lambda between event-loop turns, so the in-process listener gets to
        // accept, read and answer. Each call drains everything available without blocking. Zero
        // bytes (orderly close) or any error other than would-block (such as a reset) ends the
        // wait with true. An empty socket that is still open asks to keep waiting, so a timeout
        // returns false.
        return QTest::qWaitFor(
            [this] {
                char buffer[4096];
                for (;;) {
                    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
                    if (n > 0) {
                        m_received.append(buffer, n);
                        continue;
                    }
                    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                        return true; // closed, or reset
                    return false;
                }
            },
            timeoutMs);
    }

    // Everything collected so far, across every collect call.
    QByteArray received() const { return m_received; }

private:
    int m_fd = -1;
    QByteArray m_received;
};

// Used after a sign-in ends to show that the listener's port is closed.
bool portRefuses(quint16 port)
{
    RawClient client;
    return !client.connectTo(port);
}

// Empty text on success, so it can serve as a QVERIFY2 message.
template <class T> QString failureText(const std::expected<T, PlatformError> &result)
{
    return result ? QString() : result.error().description();
}

} // namespace

// Stands in for the desktop's browser: records every address it is asked to open and, when told to,
// loads it and follows the platform's redirect back to the listener as a browser would.
class Browser : public QObject
{
    Q_OBJECT

public:
    // Filled only by open(). port() and state() read the last entry, so at least one address must
    // have been opened before they are called.
    QList<QUrl> opened;
    // When false, open() only records the address. Tests that expect a callback then send it
    // themselves.
    bool followLogin = false;
    // 0 until the followed request finishes. Tests wait for it to change and then compare page.
    int pageStatus = 0;
    QByteArray page;

    // Reads cli_port from the query. A missing or non-numeric value gives 0.
    quint16 port() const
    {
        return quint16(QUrlQuery(opened.last()).queryItemValue(QStringLiteral("cli_port")).toUInt());
    }
    QString state() const { return QUrlQuery(opened.last()).queryItemValue(QStringLiteral("cli_state")); }

public slots:
    // Found by name through the "open" string given to QDesktopServices::setUrlHandler, so
    // renaming this slot breaks the routing.
    void open(const QUrl &url)
    {
        opened.append(url);
        if (!followLogin)
            return;
        QNetworkRequest request(url);
        // Lets the reply follow the host's redirect to the loopback listener, as a browser would.
        // The status and body recorded below are therefore the listener's answer, not the
        // redirect's.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        QNetworkReply *reply = m_network.get(request);
        // Status and body are set in the same handler, so a test that sees pageStatus change can
        // read page right away.
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            pageStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            page = reply->readAll();
            reply->deleteLater();
        });
    }

private:
    QNetworkAccessManager m_network;
};

class TestSignIn : public QObject
{
    Q_OBJECT

    Browser m_browser;
    // Rebuilt in init, so scripts, held requests and request logs never carry over between tests.
    std::unique_ptr<FakePlatformHost> m_host;
    std::unique_ptr<PlatformClient> m_client;

    // Each test's configuration points at its own host, so the stored-token key changes with the
    // host's origin.
    PlatformConfig config() const { return PlatformConfig(m_host->origin()); }
    // Looks up the token stored under this host's origin text. nullopt means there is no entry,
    // which differs from an entry holding an empty token.
    std::optional<QString> storedToken() const
    {
        const QMap<QString, QString> tokens = PlatformClient::storedTokens();
        const auto it = tokens.constFind(config().originText());
        return it == tokens.cend() ? std::nullopt : std::optional<QString>(*it);
    }
    // The browser's own request for the callback, sent straight to the listener.
    bool sendCallback(RawClient &client, const QString &token, const QString &state)
    {
        // Uses the port from the last opened login address, and fails when the listener has
        // already closed.
        if (!client.connectTo(m_browser.port()))
            return false;
        // A bare request line ended by a blank line. Token and state go into the target unencoded,
        // so callers pass only values that need no percent-encoding.
        client.send("GET /callback?state=" + state.toLatin1() + "&token=" + token.toLatin1() + " HTTP/1.1\r\n\r\n");
        return true;
    }
    // The same, and the answer it gets.
    QByteArray callback(const QString &token, const QString &state)
    {
        // "refused" can never equal one of the expected answers, so a closed listener shows up as
        // a comparison failure.
        RawClient client;
        if (!sendCallback(client, token, state))
            return "refused";
        client.collect();
        return client.received();
    }

private slots:
    // Each http address the code under test opens goes to m_browser instead of a real browser, for
    // the whole run.
    void initTestCase() { QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_browser, "open"); }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); }

    // Browser state is reset here because the Browser object outlives the tests. The configuration
    // file is removed so that no token stored by an earlier test is found.
    void init()
    {
        m_browser.opened.clear();
        m_browser.followLogin = false;
        m_browser.page.clear();
        m_browser.pageStatus = 0;
        m_host = std::make_unique<FakePlatformHost>();
        QVERIFY(m_host->listen());
        m_client = std::make_unique<PlatformClient>();
        QFile::remove(PlatformClient::configFilePath());
    }
    // The client goes before the host it may still be talking to.
    void cleanup()
    {
        qunsetenv("OV_TOKEN");
        m_client.reset();
        m_host.reset();
    }

    // The whole round: the browser loads the login page, the platform sends it back to the listener
    // with a token, the token is stored and checked.
    void signInThroughTheBrowser()
    {
        m_browser.followLogin = true;
        // waitFor runs the event loop, so the browser's request, the redirect, the callback and
        // the /api/me check all happen inside this call.
        const auto identity = QCoro::waitFor(m_client->signIn(config()));
        QVERIFY2(identity.has_value(), qPrintable(failureText(identity)));
        QCOMPARE(identity->email, m_host->identity().value(QStringLiteral("email")).toString());

        QCOMPARE(m_browser.opened.size(), 1);
        const QString login = m_browser.opened.first().toString(QUrl::FullyEncoded);
        // The query order is fixed, cli_port then cli_state, and the address is compared in its
        // fully encoded form.
        QCOMPARE(login, m_host->origin() + QStringLiteral("/auth/login?cli_port=") + QString::number(m_browser.port()) +
                            QStringLiteral("&cli_state=") + m_browser.state());
        // The state is 32 hexadecimal digits, upper case only.
        static const QRegularExpression statePattern(QStringLiteral("^[0-9A-F]{32}$"));
        QVERIFY(statePattern.match(m_browser.state()).hasMatch());
        // The browser's page is the body of successAnswer: the text after the first blank line,
        // with status line and headers cut off.
        QTRY_COMPARE(m_browser.pageStatus, 200);
        QCOMPARE(m_browser.page, successAnswer.mid(successAnswer.indexOf("\r\n\r\n") + 4));

        QCOMPARE(storedToken(), std::optional<QString>(m_host->token()));
        const auto checks = m_host->requestsTo(QStringLiteral("/api/me"));
        QCOMPARE(checks.size(), 1);
        // The check carries exactly the token the host handed out, as a Bearer authorization
        // header.
        QCOMPARE(checks.first().header("authorization").value_or(QByteArray()), "Bearer " + m_host->token().toUtf8());
        // Once the sign-in has ended, the listener no longer accepts connections.
        QVERIFY(portRefuses(m_browser.port()));
    }

    // Wrong callbacks are turned away and the wait goes on; the listener keeps answering until the
    // token has been checked, and closes after.
    void listenerLivesUntilTheCheckIsDone()
    {
        // A held script makes the host keep the /api/me request open until release(), which
        // freezes the sign-in mid-check.
        FakePlatformHost::Script hold;
        hold.hold = true;
        m_host->setScript(QStringLiteral("/api/me"), hold);
        // Not awaited: the coroutine runs up to its first suspension, so the browser has already
        // been asked to open the login address.
        auto task = m_client->signIn(config());
        QCOMPARE(m_browser.opened.size(), 1);
        const QString state = m_browser.state();

        // The state comparison is case-sensitive, so the lower-case form of the right state gets
        // the not-found page.
        QCOMPARE(callback(QStringLiteral("T"), state.toLower()), notFoundAnswer);
        // Changes only the first digit: "0…" becomes "1…", and anything else, such as "7…",
        // becomes "0…". The result always differs from the real state.
        const QString otherState = (state.startsWith(u'0') ? QStringLiteral("1") : QStringLiteral("0")) + state.mid(1);
        QCOMPARE(callback(QStringLiteral("T"), otherState), notFoundAnswer);
        // An empty token with the right state is turned away too, so only a callback with a token
        // can end the wait.
        QCOMPARE(callback(QString(), state), notFoundAnswer);
        // None of the wrong callbacks reached the host or stored anything.
        QCOMPARE(m_host->requestCount(), 0);
        QCOMPARE(storedToken(), std::nullopt);
        // The browser hears that it is signed in only once the token is checked.
        RawClient browser;
        QVERIFY(sendCallback(browser, m_host->token(), state));

        // The check is under way, and the token was already stored before it.
        QTRY_COMPARE(m_host->heldCount(), 1);
        QCOMPARE(storedToken(), std::optional<QString>(m_host->token()));
        RawClient later;
        // A second callback with the right state arrives while the check is pending. It must be
        // held and answered too, but it must not replace the token.
        QVERIFY(sendCallback(later, QStringLiteral("LATER"), state));
        // Neither callback is answered while the check is held. The listener withholds its answer
        // until the outcome is known.
        QVERIFY(!browser.collect(100));
        QCOMPARE(browser.received(), QByteArray());
        m_host->release();

        const auto identity = QCoro::waitFor(task);
        QVERIFY2(identity.has_value(), qPrintable(failureText(identity)));
        QVERIFY(browser.collect());
        // After release, both waiting connections get the success page, and the stored token is
        // still the first one.
        QCOMPARE(browser.received(), successAnswer);
        QVERIFY(later.collect());
        QCOMPARE(later.received(), successAnswer);
        QCOMPARE(storedToken(), std::optional<QString>(m_host->token()));
        QVERIFY(portRefuses(m_browser.port()));
    }

    // A failed check removes the token it just stored and passes the error on.
    void failedCheck_data()
    {
        QTest::addColumn<QString>("envToken");
        QTest::addColumn<QString>("callbackToken");
        // Empty means no script is set, and the host gives its own /api/me answer.
        QTest::addColumn<QByteArray>("answer"); // scripted /api/me body; empty: the host's own answer
        QTest::addColumn<QString>("error");
        QTest::addColumn<QByteArray>("sentAuthorization");
        // The host turns down a token it did not issue, so the check fails as not signed in.
        QTest::newRow("token refused") << QString() << QStringLiteral("WRONG") << QByteArray()
                                       << QStringLiteral("Not signed in") << QByteArray("Bearer WRONG");
        // With OV_TOKEN set, the check is sent with E even though fake-token arrived and was
        // stored. The check fails, and the new token is removed.
        QTest::newRow("OV_TOKEN wins over the new token")
            << QStringLiteral("E") << QStringLiteral("fake-token") << QByteArray() << QStringLiteral("Not signed in")
            << QByteArray("Bearer E");
        // A JSON null body is treated as an unexpected response, not as an identity.
        QTest::newRow("null identity") << QString() << QStringLiteral("fake-token") << QByteArray("null")
                                       << QStringLiteral("unexpected response for /api/me")
                                       << QByteArray("Bearer fake-token");
    }
    void failedCheck()
    {
        QFETCH(QString, envToken);
        QFETCH(QString, callbackToken);
        QFETCH(QByteArray, answer);
        QFETCH(QString, error);
        QFETCH(QByteArray, sentAuthorization);
        // Cleared again in cleanup, so the override applies only to this row.
        if (!envToken.isEmpty())
            qputenv("OV_TOKEN", envToken.toUtf8());
        if (!answer.isEmpty()) {
            FakePlatformHost::Script script;
            script.body = answer;
            m_host->setScript(QStringLiteral("/api/me"), script);
        }
        std::optional<QString> storedDuringCheck;
        // Samples the stored token whenever the host receives a request. This proves the token was
        // written before the check, not only after it.
        connect(m_host.get(), &FakePlatformHost::requestReceived, this,
                [this, &storedDuringCheck] { storedDuringCheck = storedToken(); });

        auto task = m_client->signIn(config());
        // A failed check answers the waiting browser with the 500 page.
        QCOMPARE(callback(callbackToken, m_browser.state()), failedAnswer);
        const auto identity = QCoro::waitFor(task);
        QVERIFY(!identity.has_value());
        QCOMPARE(identity.error().description(), error);
        // The token stored during the check is always the callback's, even in the OV_TOKEN row.
        QCOMPARE(storedDuringCheck, std::optional<QString>(callbackToken));
        QCOMPARE(m_host->lastRequest().header("authorization").value_or(QByteArray()), sentAuthorization);
        // The token is removed after the failed check, but the file it was written to remains.
        QCOMPARE(storedToken(), std::nullopt);
        QVERIFY(QFile::exists(PlatformClient::configFilePath()));
        QVERIFY(portRefuses(m_browser.port()));
    }

    // The platform sends the browser back with a token that could never be sent in a header: the
    // browser page and the sign-in say so at once, and nothing is stored or sent.
    void unusableTokenEndsTheSignInAtOnce_data()
    {
        QTest::addColumn<QString>("token");
        // Each token is one the platform could hand back but that cannot be sent in an HTTP
        // header.
        QTest::newRow("CR LF and a header") << QStringLiteral("abc\r\nX-Injected: yes");
        QTest::newRow("LF") << QStringLiteral("abc\ndef");
        QTest::newRow("NUL") << QStringLiteral("abc") + QChar(0) + QStringLiteral("def");
        QTest::newRow("control character") << QStringLiteral("abc") + QChar(1) + QStringLiteral("def");
        QTest::newRow("non-ASCII") << QStringLiteral("caf\u00E9");
    }
    void unusableTokenEndsTheSignInAtOnce()
    {
        QFETCH(QString, token);
        // The host's redirect will carry this token to the listener.
        m_host->setToken(token);
        m_browser.followLogin = true;
        auto task = m_client->signIn(config());
        // The browser's page is the first sign that the sign-in ended: it arrives with no check
        // and no storing.
        QTRY_VERIFY(m_browser.pageStatus != 0);
        QCOMPARE(m_browser.pageStatus, 400);
        QCOMPARE(m_browser.page, unusableTokenPage);
        const auto identity = QCoro::waitFor(task);
        QVERIFY(!identity.has_value());
        // The whole error is compared, not only its text.
        QCOMPARE(identity.error(), unusableTokenError);
        // The configuration file was never created, so nothing was written.
        QVERIFY(!QFile::exists(PlatformClient::configFilePath()));
        QCOMPARE(m_host->requestsTo(QStringLiteral("/api/me")).size(), 0);
        QVERIFY(portRefuses(m_browser.port()));
    }

    // A token the configuration file refuses: the browser's page says the sign-in failed, and the
    // sign-in fails with the file's path and the system's reason, checking nothing with the host.
    void tokenThatCannotBeStored()
    {
        // Already removed in init; removed again so this test does not depend on it.
        QFile::remove(PlatformClient::configFilePath());
        m_browser.followLogin = true;
        // Declared outside the block so that RefusedConfigWrites covers only the sign-in, and ends
        // before the checks below.
        std::expected<Identity, PlatformError> identity;
        {
            const RefusedConfigWrites refused;
            identity = QCoro::waitFor(m_client->signIn(config()));
        }
        QVERIFY(!identity.has_value());
        // The error must read as this prefix, the file's path, ": ", the system's reason and ")."
        // at the end.
        const QString start = QStringLiteral("Sign-in failed: the session could not be saved (") +
                              PlatformClient::configFilePath() + QStringLiteral(": ");
        const QString said = identity.error().description();
        // The size check needs at least one character between the prefix and the closing ")."
        // (prefix length plus 2), so the system's reason cannot be empty.
        QVERIFY2(said.startsWith(start) && said.endsWith(QStringLiteral(").")) && said.size() > start.size() + 2,
                 qPrintable(said));
        // The browser is told with the 500 page, the same one a failed check gets.
        QTRY_COMPARE(m_browser.pageStatus, 500);
        QCOMPARE(m_browser.page, failedPage);
        QCOMPARE(storedToken(), std::nullopt);
        // Nothing was checked with the host, because storing the token came first and failed.
        QCOMPARE(m_host->requestsTo(QStringLiteral("/api/me")).size(), 0);
        QVERIFY(portRefuses(m_browser.port()));
    }

    // No browser can be started: the caller hears of the address at once, and the wait goes on for
    // the address to be opened by hand.
    void noBrowserToOpen()
    {
        // The opener reports failure, standing in for a desktop where no browser can be started.
        Desktop::setUrlOpenerForTesting([](const QUrl &) { return false; });
        // Puts the default opener back even when a QCOMPARE below returns early.
        const auto restore = qScopeGuard([] { Desktop::setUrlOpenerForTesting({}); });
        QList<QUrl> toOpen;
        // The third argument receives the login address. It is called before signIn first
        // suspends, since toOpen holds the address as soon as the call returns.
        auto task = m_client->signIn(config(), {}, [&toOpen](const QUrl &login) { toOpen.append(login); });
        QCOMPARE(toOpen.size(), 1);
        // Apart from its query, the address the caller receives is the same login address the
        // browser would get.
        QCOMPARE(toOpen.first().toString(QUrl::RemoveQuery), m_host->origin() + QStringLiteral("/auth/login"));
        const QUrlQuery query(toOpen.first());
        RawClient browser;
        // The port and state come from the address handed to the caller, as a person opening it by
        // hand would use them.
        QVERIFY(browser.connectTo(quint16(query.queryItemValue(QStringLiteral("cli_port")).toUInt())));
        browser.send("GET /callback?state=" + query.queryItemValue(QStringLiteral("cli_state")).toLatin1() +
                     "&token=" + m_host->token().toLatin1() + " HTTP/1.1\r\n\r\n");
        const auto identity = QCoro::waitFor(task);
        QVERIFY2(identity.has_value(), qPrintable(failureText(identity)));
        QVERIFY(browser.collect());
        QCOMPARE(browser.received(), successAnswer);
    }

    void timesOut()
    {
        // Shortens the wait so the test ends in well under a second.
        m_client->setSignInTimeoutForTesting(std::chrono::milliseconds(300));
        QElapsedTimer clock;
        clock.start();
        const auto identity = QCoro::waitFor(m_client->signIn(config()));
        // 290 rather than 300 leaves room for timer coarseness.
        QVERIFY(clock.elapsed() >= 290);
        QVERIFY(!identity.has_value());
        QCOMPARE(identity.error(), PlatformError::api(QStringLiteral("Timed out waiting for the browser sign-in.")));
        QCOMPARE(m_browser.opened.size(), 1);
        QVERIFY(!QFile::exists(PlatformClient::configFilePath()));
        // A timeout never reaches the host.
        QCOMPARE(m_host->requestCount(), 0);
        QVERIFY(portRefuses(m_browser.port()));
    }

    void cancelled_data()
    {
        // Picks the moment cancel() is called relative to the sign-in.
        QTest::addColumn<int>("when"); // 0: before the start, 1: while waiting, 2: during the check
        QTest::newRow("before the start") << 0;
        QTest::newRow("while waiting for the browser") << 1;
        QTest::newRow("during the identity check") << 2;
    }
    void cancelled()
    {
        QFETCH(int, when);
        // The lambdas below capture copies of this token. The test relies on those copies
        // cancelling the same sign-in.
        CancelToken cancel;
        if (when == 0)
            cancel.cancel();
        if (when == 1)
            QTimer::singleShot(100, this, [cancel] { cancel.cancel(); });
        if (when == 2) {
            FakePlatformHost::Script hold;
            hold.hold = true;
            m_host->setScript(QStringLiteral("/api/me"), hold);
            // Cancels as soon as the host holds the /api/me request, so the cancellation lands
            // during the check.
            connect(m_host.get(), &FakePlatformHost::requestHeld, this, [cancel] { cancel.cancel(); });
        }
        auto task = m_client->signIn(config(), cancel);
        // Even when cancelled before the start, the login address is still opened.
        QCOMPARE(m_browser.opened.size(), 1); // the browser is opened all the same
        if (when == 2)
            QCOMPARE(callback(m_host->token(), m_browser.state()), failedAnswer);
        const auto identity = QCoro::waitFor(task);
        QVERIFY(!identity.has_value());
        QVERIFY(identity.error().isCancellation());
        QCOMPARE(storedToken(), std::nullopt);
        // The file exists only in case 2. There the token was stored and then removed; in the
        // earlier cases it was never written.
        QCOMPARE(QFile::exists(PlatformClient::configFilePath()), when == 2);
        QVERIFY(portRefuses(m_browser.port()));
        // Lets go of any held /api/me request before cleanup destroys the host.
        m_host->release();
    }

    // The client goes away while the browser has not come back: the late callback is still answered,
    // nothing of the gone client is used, no token is kept and the sign-in ends as cancelled.
    void clientGoneWhileWaitingForTheBrowser()
    {
        auto task = m_client->signIn(config());
        QCOMPARE(m_browser.opened.size(), 1);
        // Destroys the client while its sign-in is suspended, waiting for the browser.
        m_client.reset();
        // The late callback still gets an answer: the failure page.
        QCOMPARE(callback(m_host->token(), m_browser.state()), failedAnswer);
        const auto identity = QCoro::waitFor(task);
        QVERIFY(!identity.has_value());
        QVERIFY(identity.error().isCancellation());
        // No check reaches the host from a client that is gone.
        QCOMPARE(m_host->requestCount(), 0);
        QCOMPARE(storedToken(), std::nullopt);
        QVERIFY(portRefuses(m_browser.port()));
    }

    void answersAreByteExact()
    {
        using Kind = LoopbackCallbackServer::Verdict::Kind;
        // answer() builds each reply from the verdict kind alone. These comparisons pin every byte
        // the browser receives.
        QCOMPARE(LoopbackCallbackServer::answer(Kind::callback), successAnswer);
        QCOMPARE(LoopbackCallbackServer::answer(Kind::callback).size(), 414);
        QCOMPARE(LoopbackCallbackServer::answer(Kind::other), notFoundAnswer);
        QCOMPARE(LoopbackCallbackServer::answer(Kind::other).size(), 144);
        // The 400 answer is compared with a length computed from the page, not a hand-counted one.
        QCOMPARE(LoopbackCallbackServer::answer(Kind::unusableToken),
                 "HTTP/1.1 400 Bad Request\r\ncontent-type: text/html; charset=utf-8\r\ncontent-length: " +
                     QByteArray::number(unusableTokenPage.size()) + "\r\nconnection: close\r\n\r\n" +
                     unusableTokenPage);
    }

    // The login address is the origin's text as written, then the path: a trailing "/" doubles.
    void loginAddressFollowsTheOriginText_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("no trailing slash") << QStringLiteral("platform.example.com");
        QTest::newRow("trailing slash") << QStringLiteral("platform.example.com/");
    }
    void loginAddressFollowsTheOriginText()
    {
        QFETCH(QString, host);
        // The origin is given without a scheme. Its opened address is caught by the https handler
        // registered below.
        const PlatformConfig origin(host);
        CancelToken cancel;
        // Already cancelled, so the sign-in ends without waiting for a callback.
        cancel.cancel(); // the browser is opened all the same; nothing is sent to the host
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_browser, "open");
        const auto identity = QCoro::waitFor(m_client->signIn(origin, cancel));
        // Unset at once, so no later test routes https addresses to m_browser.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QVERIFY(!identity.has_value() && identity.error().isCancellation());
        QCOMPARE(m_browser.opened.size(), 1);
        QCOMPARE(m_browser.opened.first().toString(QUrl::FullyEncoded),
                 origin.originText() + QStringLiteral("/auth/login?cli_port=") + QString::number(m_browser.port()) +
                     QStringLiteral("&cli_state=") + m_browser.state());
        // "platform.example.com/" yields the path "//auth/login", because "/auth/login" is
        // appended to the origin text as written.
        QCOMPARE(m_browser.opened.first().path(),
                 host.endsWith(u'/') ? QStringLiteral("//auth/login") : QStringLiteral("/auth/login"));
    }

    void stateIsFreshUpperHex()
    {
        // Two servers made one after the other must get different states, each 32 upper-case
        // hexadecimal digits.
        LoopbackCallbackServer first;
        LoopbackCallbackServer second;
        static const QRegularExpression pattern(QStringLiteral("^[0-9A-F]{32}$"));
        QVERIFY2(pattern.match(first.expectedState()).hasMatch(), qPrintable(first.expectedState()));
        QVERIFY(pattern.match(second.expectedState()).hasMatch());
        QVERIFY(first.expectedState() != second.expectedState());
    }

    void requestLine_data()
    {
        QTest::addColumn<QString>("head");
        QTest::addColumn<QString>("line");
        // The request line is everything up to the first CR LF.
        QTest::newRow("plain") << QStringLiteral("GET / HTTP/1.1\r\nHost: x") << QStringLiteral("GET / HTTP/1.1");
        // Empty lines before the request are skipped.
        QTest::newRow("blank lines first")
            << QStringLiteral("\r\n\r\nGET /a HTTP/1.1") << QStringLiteral("GET /a HTTP/1.1");
        QTest::newRow("empty head") << QString() << QString();
        // A lone LF does not end a line, so the first line runs on to the first CR LF.
        QTest::newRow("a lone LF does not end a line")
            << QStringLiteral("GET /a\nHost: x\r\nB: y") << QStringLiteral("GET /a\nHost: x");
        // A line of spaces is not empty, so it is not skipped and becomes the request line.
        QTest::newRow("a whitespace-only line counts") << QStringLiteral("  \r\nGET /") << QStringLiteral("  ");
    }
    void requestLine()
    {
        QFETCH(QString, head);
        QFETCH(QString, line);
        QCOMPARE(LoopbackCallbackServer::requestLine(head), line);
    }

    void judge_data()
    {
        // The state judge() is given in every row.
        const QString s = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("verdict"); // other, callback or unusable
        QTest::addColumn<QString>("token");
        const QString other = QStringLiteral("other");
        const QString callback = QStringLiteral("callback");
        const QString unusable = QStringLiteral("unusable");
        QTest::newRow("callback") << QStringLiteral("GET /callback?token=T&state=%1 HTTP/1.1").arg(s) << callback
                                  << QStringLiteral("T");
        // Any method is accepted, and token and state are found among other items in any order,
        // including an item without "=".
        QTest::newRow("any method, items in any order with others between")
            << QStringLiteral("POST /callback?x=1&state=%1&y&token=T2 HTTP/1.1").arg(s) << callback
            << QStringLiteral("T2");
        // The path is percent-decoded before it is compared: %63 decodes to "c", so "/callback"
        // matches.
        QTest::newRow("percent-encoded path letter")
            << QStringLiteral("GET /%63allback?token=T&state=%1 HTTP/1.1").arg(s) << callback << QStringLiteral("T");
        // "+" in the token stays a plus instead of becoming a space: "a%2Bb+c%7Ed" gives
        // "a+b+c~d".
        QTest::newRow("token decoded, plus kept")
            << QStringLiteral("GET /callback?token=a%2Bb+c%7Ed&state=%1 HTTP/1.1").arg(s) << callback
            << QStringLiteral("a+b+c~d");
        // Spaces between method and target may repeat, and the HTTP version may be missing.
        QTest::newRow("runs of spaces, no version")
            << QStringLiteral("GET    /callback?state=%1&token=T").arg(s) << callback << QStringLiteral("T");
        QTest::newRow("first token counts")
            << QStringLiteral("GET /callback?token=one&token=two&state=%1 HTTP/1.1").arg(s) << callback
            << QStringLiteral("one");
        // Only the first state item is examined, so a later right one does not help.
        QTest::newRow("first state wrong, second right")
            << QStringLiteral("GET /callback?token=T&state=X&state=%1 HTTP/1.1").arg(s) << other << QString();
        // An empty token does not count as a callback.
        QTest::newRow("empty token") << QStringLiteral("GET /callback?token=&state=%1 HTTP/1.1").arg(s) << other
                                     << QString();
        // The token goes out in a header line: only visible ASCII can be used; anything else ends the
        // sign-in as unusable. (Built without arg(), which would take "%0D" for a place marker.)
        const auto withToken = [&s](const QString &token, const QString &state) {
            return QStringLiteral("GET /callback?token=") + token + QStringLiteral("&state=") + state +
                   QStringLiteral(" HTTP/1.1");
        };
        QString visible;
        // All 94 visible ASCII characters, 0x21 to 0x7E. Each must survive percent-encoding and
        // decoding, and be accepted as a token.
        for (char c = 0x21; c <= 0x7E; ++c)
            visible += QLatin1Char(c);
        QTest::newRow("every visible ASCII character")
            << withToken(QString::fromLatin1(QUrl::toPercentEncoding(visible)), s) << callback << visible;
        // Each entry gives a row name, the form sent in the target and the decoded token judge()
        // should report. Space and tab are refused along with control characters. Non-ASCII is
        // refused whether percent-encoded or raw, and "%FF" decodes to the replacement character,
        // which is refused too.
        const QList<std::tuple<const char *, QString, QString>> unusableTokens{
            {"CR LF and a header", QStringLiteral("abc%0D%0AX-Injected:%20yes"),
             QStringLiteral("abc\r\nX-Injected: yes")},
            {"LF alone", QStringLiteral("abc%0Adef"), QStringLiteral("abc\ndef")},
            {"space", QStringLiteral("abc%20def"), QStringLiteral("abc def")},
            {"tab", QStringLiteral("abc%09def"), QStringLiteral("abc\tdef")},
            {"NUL", QStringLiteral("abc%00def"), QStringLiteral("abc") + QChar(0) + QStringLiteral("def")},
            {"DEL", QStringLiteral("abc%7Fdef"), QStringLiteral("abc\x7F") + QStringLiteral("def")},
            {"non-ASCII, encoded", QStringLiteral("caf%C3%A9"), QStringLiteral("caf\u00E9")},
            {"non-ASCII, raw", QStringLiteral("caf\u00E9"), QStringLiteral("caf\u00E9")},
            {"invalid UTF-8", QStringLiteral("abc%FF"), QStringLiteral("abc\uFFFD")},
        };
        // Each unusable token gives two rows: unusable with the right state, and other with a
        // wrong state.
        for (const auto &[name, encoded, decoded] : unusableTokens) {
            QTest::addRow("%s", name) << withToken(encoded, s) << unusable << decoded;
            // Only the callback of this sign-in can end it, with an unusable token as with a good one.
            QTest::addRow("%s, wrong state", name) << withToken(encoded, QStringLiteral("WRONG")) << other << QString();
        }
        // A "token" item without "=" makes the request other, even when a proper token item
        // follows it.
        QTest::newRow("token without =") << QStringLiteral("GET /callback?token&state=%1 HTTP/1.1").arg(s) << other
                                         << QString();
        QTest::newRow("token without = before a real one")
            << QStringLiteral("GET /callback?token&token=T&state=%1 HTTP/1.1").arg(s) << other << QString();
        // Besides a missing state, these rows show that state, path and item names are all
        // compared exactly: no case folding, and no trailing slash.
        QTest::newRow("missing state") << QStringLiteral("GET /callback?token=T HTTP/1.1") << other << QString();
        QTest::newRow("lower-case state")
            << QStringLiteral("GET /callback?token=T&state=%1 HTTP/1.1").arg(s.toLower()) << other << QString();
        QTest::newRow("trailing slash") << QStringLiteral("GET /callback/?token=T&state=%1 HTTP/1.1").arg(s) << other
                                        << QString();
        QTest::newRow("upper-case path") << QStringLiteral("GET /Callback?token=T&state=%1 HTTP/1.1").arg(s) << other
                                         << QString();
        QTest::newRow("item names are exact")
            << QStringLiteral("GET /callback?Token=T&state=%1 HTTP/1.1").arg(s) << other << QString();
        QTest::newRow("method only") << QStringLiteral("GET") << other << QString();
        QTest::newRow("empty line") << QString() << other << QString();
        QTest::newRow("favicon") << QStringLiteral("GET /favicon.ico HTTP/1.1") << other << QString();
        // "%zz" is not valid percent-encoding, so the target cannot be parsed and the request is
        // other.
        QTest::newRow("unparseable target")
            << QStringLiteral("GET /callback?token=%zz&state=%1 HTTP/1.1").arg(s) << other << QString();
    }
    void judge()
    {
        QFETCH(QString, line);
        QFETCH(QString, verdict);
        QFETCH(QString, token);
        using Verdict = LoopbackCallbackServer::Verdict;
        // Any verdict text other than "callback" or "unusable" maps to other.
        const Verdict::Kind kind = verdict == QLatin1String("callback")   ? Verdict::Kind::callback
                                   : verdict == QLatin1String("unusable") ? Verdict::Kind::unusableToken
                                                                          : Verdict::Kind::other;
        const Verdict judged = LoopbackCallbackServer::judge(line, QStringLiteral("0123456789ABCDEF0123456789ABCDEF"));
        // The kinds are compared as ints, so QCOMPARE can print them on failure.
        QCOMPARE(int(judged.kind), int(kind));
        QCOMPARE(judged.token, token);
    }

    // Wrong requests get the not-found page and leave the wait going; the right one ends it; a later
    // right one is still answered with the success page but changes nothing.
    void callbackOverTheWire()
    {
        LoopbackCallbackServer server;
        const auto port = server.start();
        QVERIFY(port.has_value());
        const QString state = server.expectedState();

        // A lower-case state, a wrong state, an unrelated path and a head made only of blank
        // lines. Each gets the not-found page on its own connection.
        const QList<QByteArray> wrong{
            "GET /callback?token=T&state=" + state.toLower().toLatin1() + " HTTP/1.1\r\n\r\n",
            "GET /callback?token=T&state=WRONG HTTP/1.1\r\n\r\n",
            "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
            "\r\n\r\n",
        };
        for (const QByteArray &request : wrong) {
            RawClient client;
            QVERIFY(client.connectTo(*port));
            client.send(request);
            QVERIFY(client.collect());
            QCOMPARE(client.received(), notFoundAnswer);
        }
        // Turned-away requests leave the server listening, with no result.
        QVERIFY(!server.hasResult());
        QVERIFY(server.isListening());

        {
            RawClient client;
            QVERIFY(client.connectTo(*port));
            // An extra query item and a Host header do not stop the callback from matching.
            client.send("GET /callback?x=1&state=" + state.toLatin1() + "&token=T HTTP/1.1\r\nHost: a\r\n\r\n");
            // hasResult turns true as soon as the callback is read. The browser's answer waits
            // until settle gives the outcome.
            QTRY_VERIFY(server.hasResult());
            server.settle(true);
            QVERIFY(client.collect());
            QCOMPARE(client.received(), successAnswer);
        }
        {
            RawClient client;
            QVERIFY(client.connectTo(*port));
            // A second right callback after settle gets the success page at once, but waitForToken
            // still yields the first token.
            client.send("GET /callback?state=" + state.toLatin1() + "&token=SECOND HTTP/1.1\r\n\r\n");
            QVERIFY(client.collect());
            QCOMPARE(client.received(), successAnswer);
        }
        const auto result = QCoro::waitFor(server.waitForToken());
        QVERIFY(result.has_value());
        QCOMPARE(*result, QStringLiteral("T"));
    }

    void headInManyReads()
    {
        LoopbackCallbackServer server;
        const auto port = server.start();
        QVERIFY(port.has_value());
        RawClient client;
        QVERIFY(client.connectTo(*port));
        // Sent one byte at a time, with an event-loop turn after each. The listener must put the
        // head together across many reads.
        client.sendInPieces("GET /callback?token=abc&state=" + server.expectedState().toLatin1() +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                            1);
        QTRY_VERIFY(server.hasResult());
        server.settle(true);
        QVERIFY(client.collect());
        QCOMPARE(client.received(), successAnswer);
        QCOMPARE(QCoro::waitFor(server.waitForToken()).value_or(QString()), QStringLiteral("abc"));
    }

    void invalidUtf8IsStillAnswered()
    {
        LoopbackCallbackServer server;
        const auto port = server.start();
        QVERIFY(port.has_value());
        RawClient client;
        QVERIFY(client.connectTo(*port));
        // Bytes that are not valid UTF-8, in the target and in a header, still make a complete
        // head, which gets the not-found answer.
        client.send("GET /\xff\xfe HTTP/1.1\r\nX: \xc3\r\n\r\n");
        QVERIFY(client.collect());
        QCOMPARE(client.received(), notFoundAnswer);
    }

    // Heads that never complete are closed without a word: when the peer ends its stream, at the size
    // limit, or when the head is not whole after a few seconds.
    void unansweredHeads_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("endStream");
        // Only CR LF ends the head, so LF-only line ends never complete it.
        QTest::newRow("bare LF head, stream ended") << QByteArray("GET /callback HTTP/1.1\n\n") << true;
        QTest::newRow("incomplete head, stream ended") << QByteArray("GET / HTTP/1.1\r\n") << true;
        // 19 bytes of request line and header name, 65,513 'a's and the 4-byte head end make
        // exactly 65,536 bytes. At the limit, the connection is closed unanswered even though the
        // head is complete.
        QTest::newRow("64 KiB completed by the last read")
            << QByteArray("GET / HTTP/1.1\r\nX: " + QByteArray(65536 - 23, 'a') + "\r\n\r\n") << false;
        QTest::newRow("64 KiB without a head end") << QByteArray(65536, 'a') << false;
        // With nothing sent and the stream left open, only the listener's own time limit ends the
        // connection.
        QTest::newRow("nothing sent, stream left open") << QByteArray() << false;
        QTest::newRow("half a head, stream left open") << QByteArray("GET /callback?token=T") << false;
    }
    void unansweredHeads()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, endStream);
        // The two large rows must be exactly headLimit bytes, so a change to the limit shows up
        // here first.
        if (bytes.size() > 1024)
            QCOMPARE(bytes.size(), LoopbackCallbackServer::headLimit);
        LoopbackCallbackServer server;
        const auto port = server.start();
        QVERIFY(port.has_value());
        RawClient client;
        QVERIFY(client.connectTo(*port));
        client.send(bytes);
        if (endStream)
            client.shutdownSending();
        // A long timeout, so the listener's own time limit for unfinished heads ends the
        // connection before collect does.
        QVERIFY(client.collect(60000));
        // The connection was closed with nothing written.
        QCOMPARE(client.received(), QByteArray());
        QVERIFY(server.isListening());
        QVERIFY(!server.hasResult());
    }

    void justBelowTheLimit()
    {
        LoopbackCallbackServer server;
        const auto port = server.start();
        QVERIFY(port.has_value());

        // 65,535 bytes without a head end: still reading; one byte more closes it unanswered.
        RawClient waiting;
        QVERIFY(waiting.connectTo(*port));
        waiting.send(QByteArray(65535, 'a'));
        // Still open after 300 ms, so 65,535 bytes alone do not close it.
        QVERIFY(!waiting.collect(300));
        QCOMPARE(waiting.received(), QByteArray());
        waiting.send("a");
        QVERIFY(waiting.collect());
        QCOMPARE(waiting.received(), QByteArray());

        // 65,535 bytes that complete a head are answered.
        RawClient complete;
        QVERIFY(complete.connectTo(*port));
        // 19 + 65,512 + 4 = 65,535 bytes, one under the limit with the head end inside.
        const QByteArray head = "GET / HTTP/1.1\r\nX: " + QByteArray(65535 - 23, 'a') + "\r\n\r\n";
        QCOMPARE(head.size(), 65535);
        complete.send(head);
        QVERIFY(complete.collect());
        QCOMPARE(complete.received(), notFoundAnswer);
    }

    void stopClosesTheListenerAndDropsReaders()
    {
        LoopbackCallbackServer server;
        const auto port = server.start();
        QVERIFY(port.has_value());
        RawClient reading;
        QVERIFY(reading.connectTo(*port));
        reading.send("GET /callback?token=T");
        // Leaves a half-sent head pending while the server stops.
        QVERIFY(!reading.collect(100));

        // Stopping closes the listening socket and drops the pending reader without an answer. A
        // waiting waitForToken then yields a cancellation.
        server.stop();
        QVERIFY(!server.isListening());
        QVERIFY(portRefuses(*port));
        QVERIFY(reading.collect());
        QCOMPARE(reading.received(), QByteArray());
        const auto result = QCoro::waitFor(server.waitForToken());
        QVERIFY(!result.has_value());
        QVERIFY(result.error().isCancellation());
    }

    // However many connections sit idle, the browser's callback is answered at once; the listener keeps
    // only a bounded number open, so it never runs out of descriptors for the one that matters.
    void idleFloodDoesNotBlockTheCallback()
    {
        LoopbackCallbackServer server;
        const auto port = server.start();
        QVERIFY(port.has_value());
        // A desktop session's usual budget of descriptors, counted from what is open now. Both ends of
        // every connection live in this process.
        rlimit original{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &original), 0);
        // Counts this process's open descriptors through /proc/self/fd, so the new limit is 600
        // above what is already open.
        const int open = int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot).size());
        rlimit tight = original;
        // 400 idle connections would use 800 descriptors if the listener kept all of them, because
        // both ends live in this process. That exceeds the 600 allowed here, so the test passes
        // only if the listener bounds what it keeps open.
        tight.rlim_cur = rlim_t(open + 600);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        // Restores the original limit even if a check below fails.
        const auto restore = qScopeGuard([&original] { ::setrlimit(RLIMIT_NOFILE, &original); });

        std::vector<int> idle;
        // Closes the idle sockets when the test ends, whatever the outcome.
        const auto closeIdle = qScopeGuard([&idle] {
            for (int fd : idle)
                ::close(fd);
        });
        for (int i = 0; i < 400; ++i) {
            // Not waiting on the handshake: the listener's turn comes in between, as with another program.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            QVERIFY(fd >= 0);
            idle.push_back(fd);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(*port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
            // Gives the listener a turn between connections, so it accepts them as they arrive.
            QCoreApplication::processEvents();
        }
        QTest::qWait(100);

        RawClient browser;
        QVERIFY(browser.connectTo(*port));
        browser.send("GET /callback?state=" + server.expectedState().toLatin1() + "&token=T HTTP/1.1\r\n\r\n");
        // The long timeouts allow for the listener working through the flood.
        QTRY_VERIFY_WITH_TIMEOUT(server.hasResult(), 20000);
        server.settle(true);
        QVERIFY(browser.collect(20000));
        QCOMPARE(browser.received(), successAnswer);
        QCOMPARE(QCoro::waitFor(server.waitForToken()).value_or(QString()), QStringLiteral("T"));
    }

    // The callback is answered with the sign-in's outcome, once known; a sign-in that ends without
    // one tells the browser it failed.
    void callbackWaitsForTheOutcome_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<QByteArray>("answer");
        // Each row names how the server ends, and the answer the waiting browser should get.
        QTest::newRow("signed in") << "settle signed in" << successAnswer;
        QTest::newRow("failed") << "settle failed" << failedAnswer;
        QTest::newRow("stopped") << "stop" << failedAnswer;
        QTest::newRow("gone") << "destroy" << failedAnswer;
    }
    void callbackWaitsForTheOutcome()
    {
        QFETCH(QString, end);
        QFETCH(QByteArray, answer);
        // Held in a unique_ptr so the "destroy" row can delete the server while the browser waits.
        auto server = std::make_unique<LoopbackCallbackServer>();
        const auto port = server->start();
        QVERIFY(port.has_value());
        RawClient browser;
        QVERIFY(browser.connectTo(*port));
        browser.send("GET /callback?state=" + server->expectedState().toLatin1() + "&token=T HTTP/1.1\r\n\r\n");
        QTRY_VERIFY(server->hasResult());
        // Nothing is sent while the outcome is unknown.
        QVERIFY(!browser.collect(100));
        QCOMPARE(browser.received(), QByteArray());
        if (end == u"stop")
            server->stop();
        else if (end == u"destroy")
            server.reset();
        else
            server->settle(end == u"settle signed in");
        QVERIFY(browser.collect());
        QCOMPARE(browser.received(), answer);
        // Skipped for "destroy", where no server is left, and for "stop", where the port no longer
        // accepts connections.
        if (server && end != u"stop") {
            // A later callback gets the same outcome at once.
            RawClient later;
            QVERIFY(later.connectTo(*port));
            later.send("GET /callback?state=" + server->expectedState().toLatin1() + "&token=U HTTP/1.1\r\n\r\n");
            QVERIFY(later.collect());
            QCOMPARE(later.received(), answer);
        }
    }

    void firstResultStands()
    {
        LoopbackCallbackServer server;
        // finish is called here without start. The first result is kept, and neither the later
        // error nor stop replaces it.
        server.finish(QStringLiteral("first"));
        server.finish(std::unexpected(PlatformError::api(QStringLiteral("late"))));
        server.stop();
        QCOMPARE(QCoro::waitFor(server.waitForToken()).value_or(QString()), QStringLiteral("first"));
    }
};

// Runs the test object under QCoreApplication's event loop, with no GUI application.
QTEST_GUILESS_MAIN(TestSignIn)
#include "tst_signin.moc"
