// The stand-in platform host as a program, so a person can try the app against it by hand.

#include "FakePlatformHost.h"
#include "GitHttpBackend.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTextStream>
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int stopSignalWriteEnd = -1;

void onStopSignal(int)
{
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(stopSignalWriteEnd, &byte, 1);
    errno = savedErrno;
}

// SIGTERM (how the demo and the tests stop the host), SIGINT (Ctrl+C) and SIGHUP (its terminal closed)
// end the event loop instead of the process, so the repositories' temporary folder is removed on the
// way out. A signal handler may only write to a socket; the event loop reads it. `stopRequested`
// covers a signal that arrives before the loop runs, when quit() would be lost.
bool installStopHandler(bool &stopRequested)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0)
        return false;
    stopSignalWriteEnd = ends[0];
    auto *notifier = new QSocketNotifier(qintptr(ends[1]), QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [&stopRequested, readEnd = ends[1]] {
        char byte;
        while (::read(readEnd, &byte, 1) > 0) {
        }
        stopRequested = true;
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        // One ignored from the start stays ignored, as a shell script's background job must outlive the
        // Ctrl+C meant for the script, and a host started through nohup its terminal.
        struct sigaction inherited = {};
        if (::sigaction(signal, nullptr, &inherited) != 0)
            return false;
        if (inherited.sa_handler != SIG_IGN && ::sigaction(signal, &action, nullptr) != 0)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orrinvale-fakehost"));
    bool stopRequested = false;
    if (!installStopHandler(stopRequested)) {
        QTextStream(stderr) << "cannot install the handler of SIGTERM, SIGINT and SIGHUP\n";
        return 1;
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A stand-in platform host on a loopback address with a small demo team."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free port)."),
                                        QStringLiteral("N"), QStringLiteral("8787"));
    const QCommandLineOption tokenOption(QStringLiteral("token"),
                                         QStringLiteral("Bearer token every API request must carry."),
                                         QStringLiteral("T"), QStringLiteral("fake-token"));
    // 127.0.0.1 makes the app treat the host as a local development platform (it needs no token,
    // and offers no sign-out); another loopback address such as 127.0.0.2 makes it behave as with a
    // team's host.
    const QCommandLineOption addressOption(QStringLiteral("address"),
                                           QStringLiteral("Loopback address to listen on, e.g. 127.0.0.2."),
                                           QStringLiteral("A"), QStringLiteral("127.0.0.1"));
    parser.addOption(portOption);
    parser.addOption(tokenOption);
    parser.addOption(addressOption);
    const QCommandLineOption refuseDeploysOption(
        QStringLiteral("refuse-deploys"),
        QStringLiteral("Answer every deploy with 413 \"archive too large\", as a host that rejects uploads does."));
    parser.addOption(refuseDeploysOption);
    parser.process(app);

    QTextStream out(stdout);
    QTextStream err(stderr);
    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    const QString token = parser.value(tokenOption);
    if (!ok || port > 65535) {
        err << "--port needs a number from 0 to 65535\n";
        return 2;
    }
    if (token.isEmpty()) {
        err << "--token must not be empty\n";
        return 2;
    }
    // Its pages and API are open to whoever can connect: never beyond this machine.
    const QHostAddress address(parser.value(addressOption));
    if (address.isNull() || !address.isLoopback()) {
        err << "--address must be a loopback address such as 127.0.0.2 or ::1\n";
        return 2;
    }

    FakePlatformHost host;
    host.setToken(token);
    if (!host.listen(quint16(port), address)) {
        err << "cannot listen on " << address.toString() << " port " << port << "\n";
        return 1;
    }
    if (parser.isSet(refuseDeploysOption)) {
        FakePlatformHost::Script refusal;
        refusal.status = 413;
        refusal.body = QByteArray(R"({"error":"archive too large","code":"too_large"})");
        host.setScript(QStringLiteral("/api/deploy"), refusal);
    }
    host.addLib(QStringLiteral("charts"), QStringLiteral("2.1.0"));
    host.addLib(QStringLiteral("realtime"), QStringLiteral("0.9.3"));

    // The demo team's records tell one story: each row's last deploy is the newest entry of its history
    // and activity, and what its address serves; hello-world keeps the version before it to roll back to.
    const QString ada = QStringLiteral("ada@example.com");
    const auto page = [](const QByteArray &title, const QByteArray &body, const QByteArray &extraHead = {}) {
        return "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + title +
               "</title>\n<link rel=\"stylesheet\" href=\"style.css\">\n" + extraHead + "</head>\n<body>\n" + body +
               "</body>\n</html>\n";
    };
    const QByteArray style = "body { font-family: sans-serif; margin: 3rem; color: #223; }\n";
    host.addSite(QStringLiteral("hello-world"),
                 {{QStringLiteral("hasPrevious"), true},
                  {QStringLiteral("lastAction"), QStringLiteral("deploy")},
                  {QStringLiteral("deployedBy"), ada},
                  {QStringLiteral("deployedAt"), QStringLiteral("2024-05-01T10:00:00Z")}});
    host.publishFiles(QStringLiteral("hello-world"),
                      {{"index.html", page("Hello, world", "<h1>Hello, world</h1>\n")}, {"style.css", style}});
    host.addLog(QStringLiteral("hello-world"), QStringLiteral("deploy"), QStringLiteral("deployed 2 files"),
                QStringLiteral("2024-04-22T14:30:00Z"), ada);
    host.publishFiles(QStringLiteral("hello-world"),
                      {{"index.html", page("Hello, world", "<h1>Hello, world</h1>\n<p id=\"greeting\"></p>\n",
                                           "<script src=\"app.js\" defer></script>\n")},
                       {"style.css", style},
                       {"app.js", "document.getElementById('greeting').textContent = 'Welcome back.';\n"}});
    host.addLog(QStringLiteral("hello-world"), QStringLiteral("deploy"), QStringLiteral("deployed 3 files"),
                QStringLiteral("2024-05-01T10:00:00Z"), ada);
    host.addLog(QStringLiteral("hello-world"), QStringLiteral("api"), QStringLiteral("GET /"),
                QStringLiteral("2024-05-01T10:05:00Z"), ada);

    const QByteArray teamDocs = "<h1>Team docs</h1>\n";
    host.addSite(QStringLiteral("team-docs"),
                 {{QStringLiteral("lastAction"), QStringLiteral("deploy")},
                  {QStringLiteral("deployedBy"), ada},
                  {QStringLiteral("deployedAt"), QStringLiteral("2024-04-12T09:00:00Z")},
                  {QStringLiteral("collab"), QJsonObject{{QStringLiteral("enabled"), true}}}});
    host.publishFiles(QStringLiteral("team-docs"), {{"index.html", teamDocs}});
    host.addLog(QStringLiteral("team-docs"), QStringLiteral("deploy"), QStringLiteral("deployed 1 file"),
                QStringLiteral("2024-04-12T09:00:00Z"), ada);

    // Serves /git/<site> too, so collaboration can be tried by hand; repositories live in a
    // temporary folder for as long as the program runs.
    GitHttpBackend git;
    if (git.isValid()) {
        git.attachTo(host);
        QCoro::waitFor(git.createRepository(QStringLiteral("team-docs"), {{QStringLiteral("index.html"), teamDocs}}));
    }

    const QString origin = host.origin();
    out << "Stand-in platform host listening on " << origin << "\n"
        << "API token: " << token << "\n\n"
        << "Run the app against it with the token already set:\n"
        << "  OV_HOST=" << origin << " OV_TOKEN=" << token << " ./build/orrinvale\n"
        << "or set only OV_HOST=" << origin << " (or enter " << origin << " as the platform host)\n"
        << "and sign in: the login page sends the browser straight back with the token.\n"
        << "A deployed site is served at http://<site>.localhost:" << host.port() << "/\n"
        << "Press Ctrl+C to stop.\n";
    out.flush();
    QObject::connect(&host, &FakePlatformHost::requestReceived, &host, [&out](const FakePlatformHost::Request &r) {
        out << r.method << ' ' << r.path << '\n'; // the path only: queries of the sign-in carry a state value
        out.flush();
    });
    // What each archive held, one entry a line, so a person (or a test) can see exactly what was sent.
    QObject::connect(&host, &FakePlatformHost::deployReceived, &host,
                     [&out](const FakePlatformHost::ReceivedDeploy &deploy) {
                         const QStringList entries = FakePlatformHost::archiveEntries(deploy.archive);
                         out << "deploy received: " << deploy.site << " (" << entries.size() << " entries)\n";
                         for (const QString &entry : entries)
                             out << "  entry: " << entry << '\n';
                         out.flush();
                     });
    if (stopRequested)
        return 0;
    return app.exec();
}
