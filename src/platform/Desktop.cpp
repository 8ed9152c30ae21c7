/*
 * Opens web addresses and shows directories through the desktop session. systemOpen uses a
 * test-installed opener when one is set, else QDesktopServices; directories go first to the
 * session bus FileManager1 service, with systemOpen as the fallback.
 */
#include "Desktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStringList>

namespace {

Desktop::UrlOpener &urlOpener()
{
    static Desktop::UrlOpener opener;
    return opener;
}

bool systemOpen(const QUrl &url)
{
    const Desktop::UrlOpener &opener = urlOpener();
    return opener ? opener(url) : QDesktopServices::openUrl(url);
}

} // namespace

void Desktop::setUrlOpenerForTesting(UrlOpener opener)
{
    urlOpener() = std::move(opener);
}

bool Desktop::openUrl(const QUrl &url)
{
    // Lowercased so an upper-case HTTPS scheme passes too; an invalid URL is refused before any
    // handler runs.
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    return systemOpen(url);
}

bool Desktop::revealInFileManager(const QString &directory, std::function<void()> failed)
{
    const QFileInfo info(directory);
    if (directory.isEmpty() || !info.isDir())
        return false;
    const QUrl url = QUrl::fromLocalFile(info.absoluteFilePath());

    QDBusConnection bus = QDBusConnection::sessionBus();
    // With no session bus the directory is opened directly; the call still counts as accepted, and
    // a failure is reported synchronously through failed.
    if (!bus.isConnected()) {
        if (!systemOpen(url) && failed)
            failed();
        return true;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of URIs and an empty startup id.
    call << QStringList{url.toString(QUrl::FullyEncoded)} << QString();
    // Asynchronous, so a slow or missing file manager never holds up the caller.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [url, failed](QDBusPendingCallWatcher *finished) {
                         // Only an error reply falls back to the opener; the watcher deletes
                         // itself once the reply is handled.
                         if (finished->isError() && !systemOpen(url) && failed)
                             failed();
                         finished->deleteLater();
                     });
    return true;
}
