// The stand-in platform host as a program, so a person can try the app against it by hand.

#include "FakePlatformHost.h"
#include "GitHttpBackend.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonObject>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orrinvale-fakehost"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A stand-in platform host on 127.0.0.1 with a small demo team."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free port)."),
                                        QStringLiteral("N"), QStringLiteral("8787"));
    const QCommandLineOption tokenOption(QStringLiteral("token"),
                                         QStringLiteral("Bearer token every API request must carry."),
                                         QStringLiteral("T"), QStringLiteral("fake-token"));
    parser.addOption(portOption);
    parser.addOption(tokenOption);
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

    FakePlatformHost host;
    host.setToken(token);
    if (!host.listen(quint16(port))) {
        err << "cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }
    host.addLib(QStringLiteral("charts"), QStringLiteral("2.1.0"));
    host.addLib(QStringLiteral("realtime"), QStringLiteral("0.9.3"));
    host.addSite(QStringLiteral("hello-world"),
                 {{QStringLiteral("hasPrevious"), true},
                  {QStringLiteral("lastAction"), QStringLiteral("deploy")},
                  {QStringLiteral("deployedBy"), QStringLiteral("ada@example.com")},
                  {QStringLiteral("deployedAt"), QStringLiteral("2024-05-01T10:00:00Z")}});
    host.addSite(QStringLiteral("team-docs"),
                 {{QStringLiteral("collab"), QJsonObject{{QStringLiteral("enabled"), true}}}});
    host.addLog(QStringLiteral("hello-world"), QStringLiteral("deploy"), QStringLiteral("deployed 3 files"));
    host.addLog(QStringLiteral("hello-world"), QStringLiteral("api"), QStringLiteral("GET /"));

    // Serves /git/<site> too, so collaboration can be tried by hand; repositories live in a
    // temporary folder for as long as the program runs.
    GitHttpBackend git;
    if (git.isValid()) {
        git.attachTo(host);
        QCoro::waitFor(git.createRepository(QStringLiteral("team-docs"),
                                            {{QStringLiteral("index.html"), QByteArray("<h1>Team docs</h1>\n")}}));
    }

    const QString origin = host.origin();
    out << "Stand-in platform host listening on " << origin << "\n"
        << "API token: " << token << "\n\n"
        << "Run the app against it with the token already set:\n"
        << "  OV_HOST=" << origin << " OV_TOKEN=" << token << " ./build/orrinvale\n"
        << "or set only OV_HOST=" << origin << " (or enter " << origin << " as the platform host)\n"
        << "and sign in: the login page sends the browser straight back with the token.\n"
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
    return app.exec();
}
