/*
 * Drives a FakePlatformHost the way a client would, but over raw QTcpSocket connections with
 * hand-written HTTP, so each test controls framing, headers and timing byte by byte and reads the
 * status and body back with statusOf and bodyOf. Before every test (and every data row), init
 * gives a fresh host on loopback that accepts the bearer token "tok". Tests that need git attach a
 * GitHttpBackend to that host and keep their working clones in a temporary folder; cleanup drops
 * both before the host. Deploy tests build their uploads with archiveOf, a hand-written tar piped
 * through gzip, so that archives can carry members a normal archiver would refuse to write.
 */
#include "ChildProcess.h"
#include "FakePlatformHost.h"
#include "GitHttpBackend.h"
#include "PlatformClient.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// One member of a hand-made archive: anything a tar archive can hold, hostile names included.
struct Member
{
    // Written into the header's 100-byte name field and cut at 100 bytes; the ustar prefix field
    // is left empty, so longer names are truncated rather than split.
    QByteArray name;
    // The ustar typeflag byte: '0' regular file, '1' hard link, '2' symbolic link, '5' directory,
    // 'x' pax extended header, 'L' GNU long name.
    char type = '0';
    // Stored after the header and padded with zeros to a whole 512-byte block.
    QByteArray content;
    QByteArray link; // the target of a link member
};
using Members = QList<Member>;

// A gzip-compressed POSIX ustar archive of the members, written header by header so a test can put in
// what no honest archiver would.
QByteArray archiveOf(const Members &members)
{
    // Overwrites bytes in place, so the header keeps its 512-byte length whatever is written.
    const auto put = [](QByteArray &header, qsizetype at, const QByteArray &value) {
        header.replace(at, value.size(), value);
    };
    // A numeric field of `width` bytes holds width-1 zero-padded octal digits and a NUL; for
    // example, a size of 13 with width 12 gives "00000000015" followed by NUL.
    const auto octal = [](qint64 value, int width) {
        return QByteArray::number(value, 8).rightJustified(width - 1, '0') + '\0';
    };
    QByteArray tar;
    for (const Member &member : members) {
        // Starts zeroed, so every field not set below (owner names, device numbers, prefix) stays
        // empty.
        QByteArray header(512, '\0');
        put(header, 0, member.name.left(100));
        // Mode, uid, gid and a zero mtime make the same members give the same archive bytes every
        // time.
        put(header, 100, octal(0644, 8));
        put(header, 108, octal(0, 8));
        put(header, 116, octal(0, 8));
        put(header, 124, octal(member.content.size(), 12));
        put(header, 136, octal(0, 12));
        // The format sums the header with the checksum field taken as eight spaces, so the spaces
        // go in before summing.
        put(header, 148, QByteArray(8, ' '));
        header[156] = member.type;
        put(header, 157, member.link.left(100));
        put(header, 257, QByteArray("ustar\0", 6) + "00");
        // Bytes are summed as unsigned; the largest possible sum, 512 × 255 = 130560, is octal
        // 377000 and fits the six digits written below.
        int sum = 0;
        for (const char byte : std::as_const(header))
            sum += quint8(byte);
        // Six octal digits, then NUL and a space, replace the placeholder spaces.
        put(header, 148, QByteArray::number(sum, 8).rightJustified(6, '0') + QByteArray("\0 ", 2));
        // Pads the content to a block boundary: 13 bytes get 499 zeros, 512 bytes get none, and
        // empty content gets none.
        tar += header + member.content + QByteArray((512 - member.content.size() % 512) % 512, '\0');
    }
    // Two zero blocks mark the end of the archive.
    tar += QByteArray(1024, '\0');
    QProcess gzip;
    // -c writes the compressed stream to stdout; -n leaves out the name and timestamp, so the
    // output depends only on the tar bytes.
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-cn")});
    gzip.waitForStarted(-1);
    gzip.write(tar);
    gzip.closeWriteChannel();
    // Waits without a time limit; if gzip cannot start, the result is an empty archive and the
    // deploy checks fail.
    gzip.waitForFinished(-1);
    return gzip.readAllStandardOutput();
}

} // namespace

// Registers these types so that data columns and QFETCH can carry them.
Q_DECLARE_METATYPE(FakePlatformHost::Script)
Q_DECLARE_METATYPE(Members)
Q_DECLARE_METATYPE(std::optional<FakePlatformHost::SiteFiles>)

// The stand-in host's own wire behaviour, which the client tests take for granted: framing of request
// bodies, the hooks other fixtures build on, and the scripted failures.
class TestFakeHost : public QObject
{
    Q_OBJECT

private:
    // What one raw connection returned.
    struct Exchange
    {
        // Every byte received, including any interim responses that come before the final one.
        QByteArray answer;
        // True only when the host disconnected before the wait ran out.
        bool closed = false;
    };

    // Sends raw bytes and collects everything until the host closes (or the wait ends).
    Exchange send(const QByteArray &bytes, int waitMs = 5000,
                  const QHostAddress &address = QHostAddress(QHostAddress::LocalHost))
    {
        QTcpSocket socket;
        Exchange exchange;
        // Collects data as it arrives, because the socket is local to send and all reading has to
        // happen before it returns.
        connect(&socket, &QTcpSocket::readyRead, &socket, [&] { exchange.answer += socket.readAll(); });
        // The spy exists before connecting, so a close that comes right after the answer is still
        // counted.
        QSignalSpy closed(&socket, &QTcpSocket::disconnected);
        socket.connectToHost(address, m_host->port());
        // Written while the connection is still being set up; QTcpSocket buffers the data and
        // sends it once connected.
        socket.write(bytes);
        // The wait runs the event loop, which drives the connect, the write and the readyRead
        // handler until the host closes the connection or waitMs passes.
        exchange.closed = closed.wait(waitMs);
        // Picks up bytes that arrived together with the disconnect.
        exchange.answer += socket.readAll();
        return exchange;
    }

    static int statusOf(const QByteArray &answer)
    {
        // "HTTP/1.1 404 Not Found" gives 404; an answer that is empty or not HTTP gives 0. An
        // answer that begins with an interim "100 Continue" gives 100.
        return answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0;
    }

    static QByteArray bodyOf(const QByteArray &answer)
    {
        // Uses the last blank line, so when an interim "100 Continue" head comes first, the body
        // after the final head is returned.
        const qsizetype end = answer.lastIndexOf("\r\n\r\n");
        return end < 0 ? QByteArray() : answer.mid(end + 4);
    }

    // Uploads an archive as a deploy of the site; the host's answer.
    QJsonObject deploy(const QString &site, const QByteArray &archive)
    {
        // Framed by Content-Length and authorised with the same "tok" token that init gives the
        // host.
        const Exchange exchange =
            send("POST /api/deploy?site=" + site.toUtf8() +
                 " HTTP/1.1\r\nAuthorization: Bearer tok\r\nContent-Length: " + QByteArray::number(archive.size()) +
                 "\r\n\r\n" + archive);
        // An empty or non-JSON body gives an empty object, so the callers' value("ok").toBool() is
        // then false.
        return QJsonDocument::fromJson(bodyOf(exchange.answer)).object();
    }

    // GET of a path at the address a browser opens for the site.
    Exchange page(const QString &site, const QByteArray &path,
                  const QHostAddress &address = QHostAddress(QHostAddress::LocalHost))
    {
        // The Host header "<site>.localhost:<port>" is what the host routes on to serve a site.
        // `address` only chooses which loopback address the connection goes to.
        return send("GET " + path + " HTTP/1.1\r\nHost: " + site.toUtf8() +
                        ".localhost:" + QByteArray::number(m_host->port()) + "\r\n\r\n",
                    5000, address);
    }

    // Commits `index` as index.html in a clone of the site's own and pushes it to the host's main over
    // HTTP with the bearer token, as the app publishes a linked folder; the commit id, empty on failure.
    QString pushIndex(const QString &site, const QByteArray &index)
    {
        // One clone per site, kept under m_clones so that later pushes to the same site build on
        // its history.
        const QString clone = m_clones->filePath(site);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Keeps the machine's system and global git settings and any credential prompt out of the
        // run, so git fails instead of waiting for input.
        env.insert(QStringLiteral("GIT_CONFIG_NOSYSTEM"), QStringLiteral("1"));
        env.insert(QStringLiteral("GIT_CONFIG_GLOBAL"), QStringLiteral("/dev/null"));
        env.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
        // Each run carries the committer identity and the bearer header through -c. The result is
        // trimmed stdout, or nullopt on failure; an empty output still counts as success, because
        // callers test has_value.
        const auto git = [&](QStringList arguments) {
            arguments =
                QStringList{QStringLiteral("-c"), QStringLiteral("user.name=Ada Lovelace"),
                            QStringLiteral("-c"), QStringLiteral("user.email=ada@example.com"),
                            QStringLiteral("-c"), QStringLiteral("http.extraHeader=Authorization: Bearer tok")} +
                arguments;
            const ChildProcessResult result = QCoro::waitFor(ChildProcess::run({.program = QStringLiteral("git"),
                                                                                .arguments = arguments,
                                                                                .workingDirectory = clone,
                                                                                .environment = env}));
            if (!result.succeeded())
                qWarning("git %s: %s", qPrintable(arguments.join(u' ')), result.standardError.constData());
            return result.succeeded() ? std::optional(result.out().trimmed()) : std::nullopt;
        };
        // The first push to a site makes its repository on the host and an empty local repository
        // on main; later pushes skip this step.
        if (!QFileInfo::exists(clone)) {
            if (!QCoro::waitFor(m_git->createRepository(site)) || !QDir().mkpath(clone) ||
                !git({QStringLiteral("init"), QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("main")}))
                return {};
        }
        QFile file(QDir(clone).filePath(QStringLiteral("index.html")));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(index) != index.size())
            return {};
        // Closed before `git add` so that the new content is on disk.
        file.close();
        // Pushes HEAD to the host's main through its /git/<site> endpoint; moving main there is
        // what the calling test then checks.
        if (!git({QStringLiteral("add"), QStringLiteral("-A")}) ||
            !git({QStringLiteral("commit"), QStringLiteral("--quiet"), QStringLiteral("-m"), QStringLiteral("Edit")}) ||
            !git({QStringLiteral("push"), QStringLiteral("--quiet"), m_host->origin() + QStringLiteral("/git/") + site,
                  QStringLiteral("HEAD:refs/heads/main")}))
            return {};
        // The id of the pushed commit, or empty if rev-parse fails.
        return git({QStringLiteral("rev-parse"), QStringLiteral("HEAD")}).value_or(QString());
    }

    std::unique_ptr<FakePlatformHost> m_host;
    // Created only by the tests that push or clone; the others leave it null.
    std::unique_ptr<GitHttpBackend> m_git; // the host's git endpoint, for the tests that push
    // Holds the per-site clones made by pushIndex and collaborationMakesTheSiteRepository.
    std::unique_ptr<QTemporaryDir> m_clones;

private slots:
    void init()
    {
        // A fresh host for each test, so request counts, scripts, held requests and sites never
        // carry over from one test to the next.
        m_host = std::make_unique<FakePlatformHost>();
        QVERIFY(m_host->listen());
        m_host->setToken(QStringLiteral("tok"));
    }

    void cleanup()
    {
        // The backend attached to m_host and the clones folder are released before the host
        // itself.
        m_git.reset();
        m_clones.reset();
        m_host.reset();
    }

    // What another fixture (the git service) sees through a prefix handler, with a chunked upload that
    // asks for "100 Continue" first.
    void prefixHandlerGetsTheWholeChunkedRequest()
    {
        FakePlatformHost::Request seen;
        // Every request whose path begins with /git/ goes to this handler; it records the request
        // and answers 201 with the body echoed back after "got ".
        m_host->setPrefixHandler(QStringLiteral("/git/"),
                                 [&seen](FakePlatformHost::Request request) -> QCoro::Task<FakePlatformHost::Response> {
                                     seen = request;
                                     co_return FakePlatformHost::Response{
                                         201, {{"content-type", "application/x-test"}}, "got " + request.body};
                                 });
        // Chunk sizes are hex: "5" is "hello" and "7;ext=1" is ", world" with an extension to be
        // ignored. "0" ends the body, and the trailer line after it must not become part of the
        // body.
        const Exchange exchange = send("POST /git/my-site/git-receive-pack?service=x HTTP/1.1\r\n"
                                       "Host: 127.0.0.1\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n"
                                       "Git-Protocol: version=2\r\n\r\n"
                                       "5\r\nhello\r\n7;ext=1\r\n, world\r\n0\r\nX-Trailer: 1\r\n\r\n");
        QVERIFY(exchange.closed);
        // The host has to send the interim 100 Continue before the handler's 201, on the same
        // connection.
        QVERIFY(exchange.answer.startsWith("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 "));
        QVERIFY(exchange.answer.contains("content-type: application/x-test\r\n"));
        QCOMPARE(bodyOf(exchange.answer), QByteArray("got hello, world"));
        QCOMPARE(seen.method, QByteArray("POST"));
        // The path is given without its query, which is parsed separately below.
        QCOMPARE(seen.path, QByteArray("/git/my-site/git-receive-pack"));
        QCOMPARE(seen.query.queryItemValue(QStringLiteral("service")), QStringLiteral("x"));
        // Found by its lower-case name although the request sent "Git-Protocol".
        QCOMPARE(seen.header("git-protocol"), std::optional<QByteArray>("version=2"));
        QCOMPARE(seen.body, QByteArray("hello, world"));
        // The interim answer does not count as a second request.
        QCOMPARE(m_host->requestCount(), 1);
    }

    void bearerTokenIsChecked_data()
    {
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<int>("status");
        QTest::newRow("none") << QByteArray() << 401;
        QTest::newRow("wrong") << QByteArray("Authorization: Bearer nope\r\n") << 401;
        // The right token without the Bearer scheme is refused too.
        QTest::newRow("not bearer") << QByteArray("Authorization: tok\r\n") << 401;
        QTest::newRow("right") << QByteArray("Authorization: Bearer tok\r\n") << 200;
        QTest::newRow("header name in any case") << QByteArray("authorization: Bearer tok\r\n") << 200;
    }
    void bearerTokenIsChecked()
    {
        QFETCH(QByteArray, authorization);
        QFETCH(int, status);
        // Each authorization row ends in its own CRLF, and the CRLF added here closes the head;
        // the "none" row gives "Host: x\r\n\r\n".
        const Exchange exchange = send("GET /api/me HTTP/1.1\r\nHost: x\r\n" + authorization + "\r\n");
        QCOMPARE(statusOf(exchange.answer), status);
        const QJsonObject body = QJsonDocument::fromJson(bodyOf(exchange.answer)).object();
        // A refusal is expected to carry the code "unauthenticated"; an accepted request gets back
        // the user whose handle is "ada".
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
        // The state goes back in the same encoded form it came in, so "a%26b" is not decoded to
        // "a&b" inside the callback address.
        QTest::newRow("state is encoded") << QByteArray("cli_port=5555&cli_state=a%26b") << 302
                                          << QByteArray("http://127.0.0.1:5555/callback?token=tok&state=a%26b");
        QTest::newRow("no port") << QByteArray("cli_state=ABC") << 400 << QByteArray();
        // 70000 is above the largest TCP port, 65535, so the host is expected to refuse it.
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
        // The host is expected to send the header name in lower case.
        if (!location.isEmpty())
            QVERIFY(exchange.answer.contains("location: " + location + "\r\n"));
    }

    // A site's address serves the files of its last deploy, and never anything the archive did not
    // hold as a plain file under a plain name.
    void siteAddressServesOnlyWhatWasDeployed_data()
    {
        QTest::addColumn<Members>("members");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body"); // checked when the status is 200
        QTest::addColumn<QByteArray>("type");
        // The home page, shared by most rows; the member type '0' is a regular file.
        const Member index{"index.html", '0', "<h1>home</h1>"};
        QTest::newRow("index for /") << Members{index} << QByteArray("/") << 200 << index.content
                                     << QByteArray("text/html; charset=utf-8");
        QTest::newRow("file by name") << Members{index} << QByteArray("/index.html") << 200 << index.content
                                      << QByteArray("text/html; charset=utf-8");
        QTest::newRow("nested file") << Members{index, {"css/site.css", '0', "body{}"}} << QByteArray("/css/site.css")
                                     << 200 << QByteArray("body{}") << QByteArray("text/css; charset=utf-8");
        QTest::newRow("percent-encoded name")
            << Members{{"with space.txt", '0', "s"}} << QByteArray("/with%20space.txt") << 200 << QByteArray("s")
            << QByteArray("text/plain; charset=utf-8");
        // The member name is expected to be normalised: "./" and the doubled slash are dropped,
        // leaving img/logo.svg.
        QTest::newRow("dot segments in the name")
            << Members{{"./img//logo.svg", '0', "<svg/>"}} << QByteArray("/img/logo.svg") << 200 << QByteArray("<svg/>")
            << QByteArray("image/svg+xml");
        // When two members share a name, the later one is served.
        QTest::newRow("a later member of the same name")
            << Members{index, {"index.html", '0', "v2"}} << QByteArray("/") << 200 << QByteArray("v2")
            << QByteArray("text/html; charset=utf-8");
        QTest::newRow("not in the archive")
            << Members{index} << QByteArray("/other.html") << 404 << QByteArray() << QByteArray();
        QTest::newRow("no index") << Members{{"about.html", '0', "a"}} << QByteArray("/") << 404 << QByteArray()
                                  << QByteArray();
        // The names from here on try to reach outside the site or to stand in for another file;
        // each is asked for both in its normalised form and as written, and must give 404.
        QTest::newRow("dot-dot member") << Members{index, {"../secret.txt", '0', "secret"}} << QByteArray("/secret.txt")
                                        << 404 << QByteArray() << QByteArray();
        QTest::newRow("dot-dot member asked as it is")
            << Members{index, {"../secret.txt", '0', "secret"}} << QByteArray("/../secret.txt") << 404 << QByteArray()
            << QByteArray();
        QTest::newRow("dot-dot inside a member") << Members{index, {"a/../secret.txt", '0', "secret"}}
                                                 << QByteArray("/secret.txt") << 404 << QByteArray() << QByteArray();
        QTest::newRow("dot-dot inside, asked as it is")
            << Members{index, {"a/../secret.txt", '0', "secret"}} << QByteArray("/a/../secret.txt") << 404
            << QByteArray() << QByteArray();
        QTest::newRow("absolute member") << Members{index, {"/etc/secret.txt", '0', "secret"}}
                                         << QByteArray("/etc/secret.txt") << 404 << QByteArray() << QByteArray();
        QTest::newRow("absolute member, double slash")
            << Members{index, {"/etc/secret.txt", '0', "secret"}} << QByteArray("//etc/secret.txt") << 404
            << QByteArray() << QByteArray();
        // A symbolic link pointing outside the site, with no content of its own.
        QTest::newRow("symbolic link") << Members{index, {"passwd.txt", '2', {}, "/etc/passwd"}}
                                       << QByteArray("/passwd.txt") << 404 << QByteArray() << QByteArray();
        QTest::newRow("hard link") << Members{index, {"copy.html", '1', {}, "index.html"}} << QByteArray("/copy.html")
                                   << 404 << QByteArray() << QByteArray();
        QTest::newRow("folder") << Members{index, {"docs/", '5'}} << QByteArray("/docs/") << 404 << QByteArray()
                                << QByteArray();
        // A pax extended header whose path record would rename the member that follows it.
        QTest::newRow("real name in an extended header")
            << Members{index, {"PaxHeader/x", 'x', "27 path=../../etc/secret\n"}, {"short.txt", '0', "secret"}}
            << QByteArray("/short.txt") << 404 << QByteArray() << QByteArray();
        // A GNU long-name header whose content would name the member that follows it.
        QTest::newRow("long name header")
            << Members{index, {"././@LongLink", 'L', "../evil.txt"}, {"evil.txt", '0', "x"}} << QByteArray("/evil.txt")
            << 404 << QByteArray() << QByteArray();
    }
    void siteAddressServesOnlyWhatWasDeployed()
    {
        QFETCH(Members, members);
        QFETCH(QByteArray, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, type);
        // The deploy itself has to succeed even with hostile members; only what gets served is
        // restricted.
        QCOMPARE(deploy(QStringLiteral("blog"), archiveOf(members)).value("ok").toBool(), true);
        const Exchange exchange = page(QStringLiteral("blog"), path);
        QCOMPARE(statusOf(exchange.answer), status);
        if (status == 200) {
            QCOMPARE(bodyOf(exchange.answer), body);
            QVERIFY2(exchange.answer.contains("\r\ncontent-type: " + type + "\r\n"), exchange.answer.constData());
        } else {
            // Neither the marker words of the hostile members nor their content may appear
            // anywhere in a refused answer, headers included.
            QVERIFY2(!exchange.answer.contains("secret") && !exchange.answer.contains("evil"),
                     exchange.answer.constData());
        }
    }

    // A rollback swaps the version served with the one before, so a second rollback brings the newer one
    // back and the site always keeps a version to roll back to; a deleted site's address leads nowhere.
    // A push that moves a site's main publishes that commit just as an archive deploy publishes its
    // files: served at the site's address, a new entry in the site's history, and the commit as the
    // site's published head.
    void siteAddressFollowsDeploysAndRollbacks_data()
    {
        QTest::addColumn<bool>("byPush");
        QTest::newRow("archive deploys") << false;
        QTest::newRow("pushes to main") << true;
    }
    void siteAddressFollowsDeploysAndRollbacks()
    {
        QFETCH(bool, byPush);
        // Posts a JSON body naming the site and returns only the status.
        const auto rollBack = [this] {
            const QByteArray body = R"({"site":"blog"})";
            return statusOf(send("POST /api/rollback HTTP/1.1\r\nAuthorization: Bearer tok\r\nContent-Length: " +
                                 QByteArray::number(body.size()) + "\r\n\r\n" + body)
                                .answer);
        };
        // The site's record as the app lists it.
        const auto blog = [this] {
            const Exchange listed = send("GET /api/sites HTTP/1.1\r\nAuthorization: Bearer tok\r\n\r\n");
            // A missing "sites" array gives an empty list, and then blog returns an empty object,
            // so the field checks below fail.
            const QJsonArray sites = QJsonDocument::fromJson(bodyOf(listed.answer)).object().value("sites").toArray();
            for (const QJsonValue &site : sites) {
                if (site.toObject().value("name").toString() == u"blog")
                    return site.toObject();
            }
            return QJsonObject();
        };
        // The site's history as the app loads it, newest first.
        const auto history = [this] {
            const Exchange logs = send("GET /api/logs/blog HTTP/1.1\r\nAuthorization: Bearer tok\r\n\r\n");
            // The entries of the site's history, newest first as the app loads them.
            return QJsonDocument::fromJson(bodyOf(logs.answer)).object().value("entries").toArray();
        };
        // Publishes a version whose index.html is `index`; the commit id when pushed.
        QString head;
        // For archive rows `head` stays empty; since such a site has no "collab" object, the head
        // comparison further down compares two empty strings.
        const auto publish = [&](const QString &site, const QByteArray &index) {
            if (!byPush)
                return deploy(site, archiveOf({{"index.html", '0', index}})).value("ok").toBool();
            head = pushIndex(site, index);
            return !head.isEmpty();
        };
        // Pushes need the git endpoint and both sites registered with collaboration on before the
        // first push.
        if (byPush) {
            m_git = std::make_unique<GitHttpBackend>();
            m_clones = std::make_unique<QTemporaryDir>();
            QVERIFY(m_git->isValid() && m_clones->isValid());
            m_git->attachTo(*m_host);
            const QJsonObject collab{{QStringLiteral("collab"), QJsonObject{{QStringLiteral("enabled"), true}}}};
            m_host->addSite(QStringLiteral("blog"), collab);
            m_host->addSite(QStringLiteral("other"), collab);
        }
        // Before anything is published, the site's address gives 404.
        QCOMPARE(statusOf(page(QStringLiteral("blog"), "/").answer), 404);
        QVERIFY(publish(QStringLiteral("blog"), "v1"));
        QCOMPARE(bodyOf(page(QStringLiteral("blog"), "/").answer), QByteArray("v1"));
        // Each publish adds exactly one history entry.
        QCOMPARE(history().size(), 1);
        QVERIFY(publish(QStringLiteral("blog"), "v2"));
        QCOMPARE(bodyOf(page(QStringLiteral("blog"), "/").answer), QByteArray("v2"));
        const QJsonArray versions = history();
        QCOMPARE(versions.size(), 2);
        QCOMPARE(versions.at(0).toObject().value("kind"), QJsonValue(QStringLiteral("deploy")));
        // The token "tok" belongs to the user whose handle is "ada", so entries record that user's
        // address.
        QCOMPARE(versions.at(0).toObject().value("user"), QJsonValue(QStringLiteral("ada@example.com")));
        QCOMPARE(blog().value("deployedBy"), QJsonValue(QStringLiteral("ada@example.com")));
        QCOMPARE(blog().value("lastAction"), QJsonValue(QStringLiteral("deploy")));
        QCOMPARE(blog().value("collab").toObject().value("head").toString(), head);
        // Another site's address serves its own files only.
        QVERIFY(publish(QStringLiteral("other"), "other"));
        // Publishing "other" leaves blog serving v2.
        QCOMPARE(bodyOf(page(QStringLiteral("blog"), "/").answer), QByteArray("v2"));

        // After v1 and v2, each rollback swaps the two: v2 to v1, back to v2, then to v1 again.
        QCOMPARE(rollBack(), 200);
        QCOMPARE(bodyOf(page(QStringLiteral("blog"), "/").answer), QByteArray("v1"));
        const FakePlatformHost::SiteFiles first{{"index.html", "v1"}};
        // Compares the whole name-to-content map, so no leftover v2 file may remain after the
        // rollback.
        QVERIFY(m_host->publishedFiles(QStringLiteral("blog")) == first);
        QCOMPARE(blog().value("hasPrevious"), QJsonValue(true));
        QCOMPARE(blog().value("lastAction"), QJsonValue(QStringLiteral("rollback")));

        QCOMPARE(rollBack(), 200);
        QCOMPARE(bodyOf(page(QStringLiteral("blog"), "/").answer), QByteArray("v2"));
        QCOMPARE(blog().value("hasPrevious"), QJsonValue(true));
        QCOMPARE(rollBack(), 200);
        QCOMPARE(bodyOf(page(QStringLiteral("blog"), "/").answer), QByteArray("v1"));

        // Deleting blog leaves other untouched, as the last check shows.
        const Exchange deleted = send("DELETE /api/sites/blog HTTP/1.1\r\nAuthorization: Bearer tok\r\n\r\n");
        QCOMPARE(statusOf(deleted.answer), 200);
        QCOMPARE(statusOf(page(QStringLiteral("blog"), "/").answer), 404);
        QCOMPARE(bodyOf(page(QStringLiteral("other"), "/").answer), QByteArray("other"));
    }

    // Turning collaboration on makes the site's repository as the platform does, before the host
    // answers: it holds the files the site serves, committed, so a clone (or a link) finds them on main.
    // A repository the site already has stays as it is; a refused switch makes none.
    void collaborationMakesTheSiteRepository_data()
    {
        using Files = FakePlatformHost::SiteFiles;
        // Read by prefix and suffix in the test: "deployed…" deploys first, "…repository with
        // history" also makes a repository beforehand, and "nothing published" only registers the
        // site.
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<int>("status");
        QTest::addColumn<std::optional<Files>>("cloned"); // none: there is nothing to clone
        const QByteArray token = "Authorization: Bearer tok\r\n";
        const Files deployed{{"index.html", "<h1>v1</h1>\n"}, {"css/site.css", "body {}\n"}};
        QTest::newRow("a deployed site") << "deployed" << token << 200 << std::optional(deployed);
        QTest::newRow("a repository already there") << "deployed, repository with history" << token << 200
                                                    << std::optional(Files{{"notes.md", "the team's\n"}});
        // The clone is expected to succeed with no files, and the commit count check below still
        // expects one commit.
        QTest::newRow("nothing published yet") << "nothing published" << token << 200 << std::optional(Files());
        // With no token, or for a site the team lacks, no repository may appear, so the clone must
        // fail.
        QTest::newRow("without the token") << "deployed" << QByteArray() << 401 << std::optional<Files>();
        QTest::newRow("a site the team does not have") << "no site" << token << 404 << std::optional<Files>();
    }
    void collaborationMakesTheSiteRepository()
    {
        using Files = FakePlatformHost::SiteFiles;
        QFETCH(QString, scenario);
        QFETCH(QByteArray, authorization);
        QFETCH(int, status);
        QFETCH(std::optional<Files>, cloned);
        // Attached even in refusal rows, so that the clone attempt below can show that no
        // repository was made.
        m_git = std::make_unique<GitHttpBackend>();
        m_clones = std::make_unique<QTemporaryDir>();
        QVERIFY(m_git->isValid() && m_clones->isValid());
        m_git->attachTo(*m_host);
        // The same two files are what the "a deployed site" row expects the clone to hold.
        if (scenario.startsWith(QLatin1String("deployed")))
            QVERIFY(deploy(QStringLiteral("blog"),
                           archiveOf({{"index.html", '0', "<h1>v1</h1>\n"}, {"css/site.css", '0', "body {}\n"}}))
                        .value("ok")
                        .toBool());
        if (scenario == QLatin1String("nothing published"))
            m_host->addSite(QStringLiteral("blog"));
        // Made after the deploy and before enabling, so that the enable has to keep this
        // repository as it is.
        if (scenario.endsWith(QLatin1String("repository with history")))
            QVERIFY(QCoro::waitFor(m_git->createRepository(QStringLiteral("blog"), {{"notes.md", "the team's\n"}})));

        // A JSON body of "{}", two bytes long, as the Content-Length says.
        const Exchange enabled = send("POST /api/collab/blog/enable HTTP/1.1\r\n" + authorization +
                                      "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
        QCOMPARE(statusOf(enabled.answer), status);

        // A clone of the site's repository over HTTP, as the app clones or links a folder.
        const QString clone = m_clones->filePath(QStringLiteral("blog"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("GIT_CONFIG_NOSYSTEM"), QStringLiteral("1"));
        env.insert(QStringLiteral("GIT_CONFIG_GLOBAL"), QStringLiteral("/dev/null"));
        env.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
        // The two prepends run in reverse, so the arguments begin "-c",
        // "http.extraHeader=Authorization: Bearer tok".
        const auto git = [&env](QStringList arguments, const QString &folder = {}) {
            arguments.prepend(QStringLiteral("http.extraHeader=Authorization: Bearer tok"));
            arguments.prepend(QStringLiteral("-c"));
            return QCoro::waitFor(ChildProcess::run({.program = QStringLiteral("git"),
                                                     .arguments = arguments,
                                                     .workingDirectory = folder,
                                                     .environment = env}));
        };
        // --branch main makes the clone fail unless the repository has a main branch.
        const ChildProcessResult cloning =
            git({QStringLiteral("clone"), QStringLiteral("--quiet"), QStringLiteral("--branch"), QStringLiteral("main"),
                 m_host->origin() + QStringLiteral("/git/blog"), clone});
        // The clone succeeds exactly when the row expects files.
        QCOMPARE(cloning.succeeded(), cloned.has_value());
        if (!cloned)
            return;
        Files files;
        // Hidden files are included, so the clone's own .git folder is skipped by path below; the
        // keys are relative paths such as "css/site.css".
        QDirIterator it(clone, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = QDir(clone).relativeFilePath(it.next());
            if (path.startsWith(QLatin1String(".git/")))
                continue;
            QFile file(it.filePath());
            QVERIFY(file.open(QIODevice::ReadOnly));
            files.insert(QFile::encodeName(path), file.readAll());
        }
        QCOMPARE(files, *cloned);
        // Committed once, by the platform or the team, with nothing left out of the commit.
        QCOMPARE(
            git({QStringLiteral("rev-list"), QStringLiteral("--count"), QStringLiteral("HEAD")}, clone).out().trimmed(),
            QStringLiteral("1"));
        QCOMPARE(git({QStringLiteral("status"), QStringLiteral("--porcelain")}, clone).out(), QString());
        // The enable answer reports collaboration as on.
        QCOMPARE(QJsonDocument::fromJson(bodyOf(enabled.answer)).object().value("enabled"), QJsonValue(true));
    }

    // The API stays the API under any host name that names no site of the team.
    void hostNamesThatNameNoSiteReachTheApi()
    {
        // A site now exists, and "dev" is not its name, so this Host header has to fall through to
        // the API.
        deploy(QStringLiteral("blog"), archiveOf({{"index.html", '0', "v1"}}));
        const Exchange exchange =
            send("GET /api/me HTTP/1.1\r\nHost: dev.localhost:1\r\nAuthorization: Bearer tok\r\n\r\n");
        QCOMPARE(statusOf(exchange.answer), 200);
        QCOMPARE(QJsonDocument::fromJson(bodyOf(exchange.answer)).object().value("handle").toString(),
                 QStringLiteral("ada"));
    }

    // The size the app shows before a deploy (its scan) is the size the host answers after it.
    void deployAnswersTheSizeOfTheFilesItReceived()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const auto write = [&folder](const QString &name, const QByteArray &content) {
            QVERIFY(QDir(folder.path()).mkpath(QFileInfo(folder.filePath(name)).path()));
            QFile file(folder.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        };
        write(QStringLiteral("index.html"), "<h1>sizes</h1>\n");
        // The 700 bytes span two 512-byte tar blocks, so padding cannot hide in the byte count.
        write(QStringLiteral("css/site.css"), QByteArray(700, 'c')); // more than one block
        write(QStringLiteral("img/empty.png"), QByteArray());
        // Not counted by the scan: the four files written give a fileCount of 3.
        write(QStringLiteral(".env"), "SECRET=1");
        const auto scan = PlatformClient::scan(folder.path());
        QVERIFY(scan.has_value());
        QCOMPARE(scan->fileCount, 3);

        const PlatformConfig config(m_host->origin());
        // Saves the same token the host was given in init, for this host's origin, so that the
        // client's deploy is accepted.
        QVERIFY(PlatformClient::saveToken(QStringLiteral("tok"), config));
        PlatformClient client;
        // Deploy stages are ignored; only the final answer matters here.
        const auto response =
            QCoro::waitFor(client.deploy(folder.path(), QStringLiteral("sizes"), config, [](const DeployStage &) {}));
        QVERIFY2(response.has_value(), qPrintable(response ? QString() : response.error().description()));
        // The host's counts of what it received must equal the scan's figures.
        QCOMPARE(response->bytes, scan->byteCount);
        QCOMPARE(response->files, scan->fileCount);
        // The file larger than a block is served whole after the round trip.
        QCOMPARE(bodyOf(page(QStringLiteral("sizes"), "/css/site.css").answer), QByteArray(700, 'c'));
    }

    // The demo's host: a loopback address the app does not take for a local platform, while the site
    // addresses (<name>.localhost, which lead to 127.0.0.1) still reach it.
    void listensOnAnotherLoopbackAddress()
    {
        // Replaces the host made by init with one that listens elsewhere.
        m_host = std::make_unique<FakePlatformHost>();
        const QHostAddress address(QStringLiteral("127.0.0.2"));
        if (!m_host->listen(0, address))
            QSKIP("127.0.0.2 does not reach this machine's loopback interface");
        m_host->setToken(QStringLiteral("tok"));
        QCOMPARE(m_host->origin(), QStringLiteral("http://127.0.0.2:%1").arg(m_host->port()));
        const PlatformConfig config(m_host->origin());
        // The test expects the app not to treat this loopback address as a local platform.
        QVERIFY(!config.isLocal());

        QVERIFY(PlatformClient::saveToken(QStringLiteral("tok"), config));
        PlatformClient client;
        const auto me = QCoro::waitFor(client.me(config));
        QVERIFY2(me.has_value(), qPrintable(me ? QString() : me.error().description()));
        QCOMPARE(me->handle, QStringLiteral("ada"));

        // Files are put in place directly and the site registered, without a deploy.
        m_host->publishFiles(QStringLiteral("blog"), {{"index.html", "hello"}});
        m_host->addSite(QStringLiteral("blog"));
        // The same site page is expected from both the host's own address and 127.0.0.1.
        for (const QHostAddress &at : {address, QHostAddress(QHostAddress::LocalHost)})
            QCOMPARE(bodyOf(page(QStringLiteral("blog"), "/", at).answer), QByteArray("hello"));
    }

    void heldAnswersGoOnlyWhenReleased()
    {
        FakePlatformHost::Script hold;
        // A held request gets no answer until it is released; each one emits requestHeld.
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
        // Both requests are held before anything is released.
        QTRY_COMPARE(held.size(), 2);
        QCOMPARE(m_host->heldCount(), 2);

        QSignalSpy statsClosed(&stats, &QTcpSocket::disconnected);
        // Releases only the held request for this path.
        m_host->release(QStringLiteral("/api/stats"));
        QVERIFY(statsClosed.wait(5000));
        QVERIFY(stats.readAll().startsWith("HTTP/1.1 200 "));
        // The sites request is still held and has sent nothing.
        QCOMPARE(sites.bytesAvailable(), 0);
        QCOMPARE(m_host->heldCount(), 1);

        QSignalSpy sitesClosed(&sites, &QTcpSocket::disconnected);
        // With no path, every request still held is released.
        m_host->release();
        QVERIFY(sitesClosed.wait(5000));
        QVERIFY(sites.readAll().startsWith("HTTP/1.1 200 "));
    }

    // What a client's spare connection looks like: accepted, never used. Only the request counts.
    void openConnectionsAreTheOnesCarryingARequest()
    {
        FakePlatformHost::Script hold;
        hold.hold = true;
        // Keeps the libs request open, so that the count can be read while it is in progress.
        m_host->setScript(QStringLiteral("/api/libs"), hold);
        QTcpSocket spare;
        spare.connectToHost(QHostAddress::LocalHost, m_host->port());
        QVERIFY(spare.waitForConnected(5000));
        QTcpSocket libs;
        libs.connectToHost(QHostAddress::LocalHost, m_host->port());
        libs.write("GET /api/libs HTTP/1.1\r\nAuthorization: Bearer tok\r\n\r\n");
        // Accepted in order, so the spare is in by the time the request is held.
        QTRY_COMPARE(m_host->heldCount(), 1);
        // The spare connection is open but carries no request, so only libs counts.
        QCOMPARE(m_host->openConnectionCount(), 1);

        libs.abort();
        // Aborting the request's connection takes the count back to zero, and the idle spare
        // connection stays open.
        QTRY_COMPARE(m_host->openConnectionCount(), 0);
        QCOMPARE(spare.state(), QAbstractSocket::ConnectedState);
    }

    void dropMidUploadKeepsWhatArrived()
    {
        FakePlatformHost::Script drop;
        // The host takes at most 500 body bytes and then closes without answering.
        drop.dropAfterBodyBytes = 500;
        m_host->setScript(QStringLiteral("/api/deploy"), drop);
        const Exchange exchange =
            send("POST /api/deploy?site=a HTTP/1.1\r\nContent-Length: 1000\r\n\r\n" + QByteArray(600, 'x'));
        QVERIFY(exchange.closed);
        QVERIFY(exchange.answer.isEmpty());
        QCOMPARE(m_host->requestCount(), 1);
        // The request is recorded with the 500 bytes that were taken and is marked incomplete.
        QCOMPARE(m_host->lastRequest().body.size(), 500);
        QVERIFY(!m_host->lastRequest().complete);
        // An upload that was cut off produces no deploy.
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
        // Sent as it is, with no HTTP framing added.
        raw.raw = QByteArray("not http at all");
        QTest::newRow("raw bytes") << raw << QByteArray("not http at all");
        FakePlatformHost::Script silent;
        silent.closeWithoutAnswer = true;
        QTest::newRow("closed without answer") << silent << QByteArray();
        FakePlatformHost::Script other;
        other.method = "POST";
        other.status = 418;
        // The script applies only to POST, so a GET gets the normal 200.
        QTest::newRow("script for another method") << other << QByteArray("HTTP/1.1 200 ");
    }
    void scriptedAnswers()
    {
        QFETCH(FakePlatformHost::Script, script);
        QFETCH(QByteArray, expected);
        m_host->setScript(QStringLiteral("/api/me"), script);
        const Exchange exchange = send("GET /api/me HTTP/1.1\r\nAuthorization: Bearer tok\r\n\r\n");
        QVERIFY(exchange.closed);
        // An empty expected prefix always matches startsWith, so in that case the answer itself
        // must also be empty.
        QVERIFY2(exchange.answer.startsWith(expected) && (!expected.isEmpty() || exchange.answer.isEmpty()),
                 exchange.answer.constData());
    }

    void doubleLeadingSlashStillRoutes()
    {
        const Exchange exchange = send("GET //api/me HTTP/1.1\r\nAuthorization: Bearer tok\r\n\r\n");
        QCOMPARE(statusOf(exchange.answer), 200);
        // The raw target is kept as sent, but routing and requestsTo use the path with the extra
        // slash merged.
        QCOMPARE(m_host->lastRequest().target, QByteArray("//api/me"));
        QCOMPARE(m_host->requestsTo(QStringLiteral("/api/me")).size(), 1);
    }

    void oversizedHeadIsRefused()
    {
        // About 70 KiB of header with no blank line to end the head, so the refusal has to come
        // from size alone.
        const Exchange exchange = send("GET /api/me HTTP/1.1\r\nX-Big: " + QByteArray(70 * 1024, 'a'));
        QCOMPARE(statusOf(exchange.answer), 431);
        // A refused head is not counted as a request.
        QCOMPARE(m_host->requestCount(), 0);
    }

    // The program, stopped as a person or a script stops it, leaves nothing in its TMPDIR: its
    // repositories' folder goes with it. SIGHUP is a closed terminal, the demo's included.
    void programRemovesItsFolderWhenStopped_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void programRemovesItsFolderWhenStopped()
    {
        QFETCH(int, signal);
        QTemporaryDir temporary;
        QVERIFY(temporary.isValid());
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The program's repositories folder is created under this TMPDIR, where the test can watch
        // it.
        env.insert(QStringLiteral("TMPDIR"), temporary.path());
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        // As a terminal's foreground program has them: none of the signals ignored.
        program.setChildProcessModifier([] {
            for (const int each : {SIGTERM, SIGINT, SIGHUP})
                ::signal(each, SIG_DFL);
        });
        program.start(QStringLiteral(OV_FAKEHOST_PROGRAM), {QStringLiteral("--address"), QStringLiteral("127.0.0.2"),
                                                            QStringLiteral("--port"), QStringLiteral("0")});
        QVERIFY(program.waitForStarted(30000));
        QByteArray output;
        // Reads output on each retry until the ready line appears, for up to 60 seconds.
        QTRY_VERIFY2_WITH_TIMEOUT((output += program.readAll()).contains("Press Ctrl+C to stop"), output.constData(),
                                  60000);
        const auto left = [&] {
            return QDir(temporary.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        };
        // While running, the program keeps exactly one entry in TMPDIR: its repositories' folder.
        QCOMPARE(left().size(), 1);

        QVERIFY(::kill(pid_t(program.processId()), signal) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(program.state() == QProcess::NotRunning, 60000);
        output += program.readAll();
        // A normal exit with code 0 shows that the program caught the signal and shut down rather
        // than being killed by it.
        QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0, output.constData());
        QCOMPARE(left(), QStringList());
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestFakeHost)
#include "tst_fakehost.moc"
