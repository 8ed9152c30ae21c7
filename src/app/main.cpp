#include "OrrinvaleApp.h"
#include "PlatformClient.h"
#include "SingleInstance.h"

#include <QApplication>
#include <QIcon>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The link the desktop passes for a URL-scheme handler (Exec=orrinvale %u), if any.
QString linkArgument(const QStringList &arguments)
{
    for (const QString &argument : arguments.mid(1)) {
        if (!argument.isEmpty() && !argument.startsWith(u'-'))
            return argument;
    }
    return {};
}

int terminationPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(terminationPipe[1], &byte, 1);
}

// A session that ends sends SIGTERM: leave through the event loop, so that aboutToQuit reaches the
// parts that stop their child processes.
void quitOnTerminationSignals(QApplication &app)
{
    if (::pipe2(terminationPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Orrinvale"));
    QApplication::setApplicationName(QStringLiteral("Orrinvale"));
    QApplication::setDesktopFileName(QStringLiteral("orrinvale"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/resources/Logo.svg")));
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setQuitOnLastWindowClosed(false);

    const QString link = linkArgument(QApplication::arguments());
    // Copies of builds with different link schemes keep separate channels.
    const QString channel = PlatformClient::urlScheme();

    SingleInstance instance(channel);
    for (int attempt = 0; attempt < 2 && !instance.isListening(); ++attempt) {
        switch (SingleInstance::forward(channel, link)) {
        case SingleInstance::ForwardResult::delivered:
            return 0;
        case SingleInstance::ForwardResult::failed:
            std::fprintf(stderr, "Orrinvale is already running but does not answer.\n");
            return 1;
        case SingleInstance::ForwardResult::noPrimary:
            // Another copy may win the race to listen; then the second attempt hands over to it.
            instance.listen();
            break;
        }
    }
    if (!instance.isListening())
        std::fprintf(stderr, "Orrinvale could not open its link channel; later launches will start new copies.\n");

    quitOnTerminationSignals(app);
    OrrinvaleApp orrinvale(QSystemTrayIcon::isSystemTrayAvailable());
    orrinvale.listenTo(instance);
    if (qEnvironmentVariableIsSet("OV_TRACE_EVENTS"))
        orrinvale.traceToStderr();

    std::optional<QUrl> startLink;
    if (const QUrl url(link, QUrl::StrictMode); !link.isEmpty() && url.isValid() && !url.scheme().isEmpty())
        startLink = url;
    orrinvale.launch(startLink);
    return app.exec();
}
