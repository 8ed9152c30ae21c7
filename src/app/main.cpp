/*
 * Starts the process: it settles which running copy owns the link channel, exits if another copy
 * takes the start link, otherwise builds the app, wires later launches and optional tracing, and
 * runs the event loop.
 */
#include "MemoryUse.h"
#include "OrrinvaleApp.h"
#include "PlatformClient.h"
#include "SingleInstance.h"

#include <QApplication>
#include <QIcon>
#include <cstdio>

namespace {

// The link the desktop passes for a URL-scheme handler (Exec=orrinvale %u), if any.
QString linkArgument(const QStringList &arguments)
{
    // mid(1) skips the program name; options starting with '-' and empty arguments are passed
    // over, and without a match the result is empty.
    for (const QString &argument : arguments.mid(1)) {
        if (!argument.isEmpty() && !argument.startsWith(u'-'))
            return argument;
    }
    return {};
}

} // namespace

int main(int argc, char *argv[])
{
    MemoryUse::keepFlat();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Orrinvale"));
    QApplication::setApplicationName(QStringLiteral("Orrinvale"));
    QApplication::setDesktopFileName(QStringLiteral("orrinvale"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/resources/Logo.svg")));
    QApplication::setStyle(QStringLiteral("Fusion"));
    // Closing the last window does not end the process; quitting goes through the app's own paths.
    QApplication::setQuitOnLastWindowClosed(false);

    const QString link = linkArgument(QApplication::arguments());
    // Copies of builds with different link schemes keep separate channels.
    const QString channel = PlatformClient::urlScheme();

    SingleInstance instance(channel);
    switch (instance.claimOrHandOver(link)) {
    case SingleInstance::Launch::serving:
        break;
    case SingleInstance::Launch::handedOver:
        return 0;
    case SingleInstance::Launch::noAnswer:
        std::fprintf(stderr, "Orrinvale is already running but does not answer.\n");
        return 1;
    case SingleInstance::Launch::noChannel:
        std::fprintf(stderr, "Orrinvale could not open its link channel; later launches will start new copies.\n");
        // Without a channel the app still starts, just without single-instance handling.
        break;
    }

    OrrinvaleApp::quitOnTerminationSignals();
    OrrinvaleApp orrinvale;
    orrinvale.listenTo(instance);
    if (qEnvironmentVariableIsSet("OV_TRACE_EVENTS"))
        orrinvale.traceToStderr();

    std::optional<QUrl> startLink;
    // Only a strictly parsed, valid URL with a scheme is handed on; a bare word like "foo" parses
    // but has no scheme, so launch gets no link.
    if (const QUrl url(link, QUrl::StrictMode); !link.isEmpty() && url.isValid() && !url.scheme().isEmpty())
        startLink = url;
    orrinvale.launch(startLink);
    return app.exec();
}
