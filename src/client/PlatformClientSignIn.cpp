#include "PlatformClient.h"

#include "Desktop.h"
#include "LoopbackCallbackServer.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <time.h>

namespace {

// Milliseconds on a clock that keeps counting while the computer sleeps (unlike QTimer's).
qint64 bootClockMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// After a suspend the timer fires late by the time slept; checking the boot clock at least this
// often ends an overdue wait soon after the computer wakes.
constexpr qint64 bootClockCheckMs = 5000;

// Also tells a browser still waiting on its callback that the sign-in failed, unless it was told
// otherwise before.
class StopOnExit
{
public:
    explicit StopOnExit(LoopbackCallbackServer &server) : m_server(server) {}
    ~StopOnExit() { m_server.stop(); }
    StopOnExit(const StopOnExit &) = delete;
    StopOnExit &operator=(const StopOnExit &) = delete;

private:
    LoopbackCallbackServer &m_server;
};

} // namespace

PlatformError PlatformClient::sessionNotSavedError(const PlatformError &cause)
{
    return PlatformError::system(QStringLiteral("Sign-in failed: the session could not be saved (") +
                                 cause.description() + QStringLiteral(")."));
}

QCoro::Task<std::expected<Identity, PlatformError>> PlatformClient::signIn(PlatformConfig config, CancelToken cancel,
                                                                           BrowserNotOpened browserNotOpened)
{
    // The client may go away while the browser takes its time (its owner ending); after each wait
    // nothing of it is used then.
    QPointer<PlatformClient> self(this);
    LoopbackCallbackServer server;
    const StopOnExit stopOnExit(server);

    const auto port = server.start();
    if (!port)
        co_return std::unexpected(port.error());

    const QUrl login(config.originText() + QStringLiteral("/auth/login?cli_port=") + QString::number(*port) +
                         QStringLiteral("&cli_state=") + server.expectedState(),
                     QUrl::StrictMode);
    const QString scheme = login.scheme();
    if (!login.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        co_return std::unexpected(PlatformError::api(QStringLiteral("bad platform host")));
    // A browser that was handed the address may still fail to show it; that is not known here. When
    // none could be started at all, the user opens the address by hand while the wait goes on.
    if (!Desktop::openUrl(login) && browserNotOpened)
        browserNotOpened(login);

    // The first of the callback, the time limit and a cancel ends the wait.
    const qint64 deadline = bootClockMs() + m_signInTimeout.count();
    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    const auto checkDeadline = [&server, &limit, deadline] {
        const qint64 remaining = deadline - bootClockMs();
        if (remaining <= 0)
            server.finish(
                std::unexpected(PlatformError::api(QStringLiteral("Timed out waiting for the browser sign-in."))));
        else
            limit.start(int(std::min(remaining, bootClockCheckMs)));
    };
    connect(&limit, &QTimer::timeout, &server, checkDeadline);
    const QMetaObject::Connection onCancel = connect(cancel.notifier(), &CancelState::cancelled, &server, [&server] {
        server.finish(std::unexpected(PlatformError::cancelled()));
    });
    if (cancel.isCancelled())
        server.finish(std::unexpected(PlatformError::cancelled()));
    else
        checkDeadline();

    const auto token = co_await server.waitForToken();
    limit.stop();
    disconnect(onCancel);
    if (!self)
        co_return std::unexpected(PlatformError::cancelled());
    if (!token)
        co_return std::unexpected(token.error());

    // The listener stays open (and answering) until the token is stored and verified.
    const auto saved = saveToken(*token, config);
    if (!saved)
        co_return std::unexpected(sessionNotSavedError(saved.error()));
    auto identity = co_await me(config, cancel);
    if (!self) {
        // The check never finished: its token is not kept.
        (void)saveToken(std::nullopt, config);
        co_return std::unexpected(PlatformError::cancelled());
    }
    if (!identity) {
        signOut(config);
        co_return std::unexpected(identity.error());
    }
    server.settle(true);
    co_return std::move(*identity);
}
