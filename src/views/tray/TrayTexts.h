#pragma once

#include <QKeySequence>
#include <QString>

// The texts of the tray panel and its rows, in one place.
namespace TrayTexts {

// Stands in for the host while none is configured.
inline QString noHostName()
{
    return QStringLiteral("orrinvale");
}
inline QString separator()
{
    return QStringLiteral(" · ");
}

inline QString connectedAs(const QString &email)
{
    return QStringLiteral("Connected as ") + email;
}
inline QString connecting()
{
    return QStringLiteral("Connecting…");
}
inline QString cantReach(const QString &host)
{
    return QStringLiteral("Can’t reach ") + host;
}
inline QString retryingIn(int seconds)
{
    return QStringLiteral("retrying in ") + QString::number(seconds) + QStringLiteral("s · deploys are paused");
}
inline QString notTeam()
{
    return QStringLiteral("Not a team account");
}
inline QString noPlatform()
{
    return QStringLiteral("No platform configured");
}
inline QString openToConnect()
{
    return QStringLiteral("open Orrinvale to connect");
}
inline QString notSignedIn()
{
    return QStringLiteral("Not signed in");
}
inline QString waitingForBrowser()
{
    return QStringLiteral("waiting for browser…");
}
inline QString signInToSee(const QString &host)
{
    return host + QStringLiteral(" · sign in to see your sites");
}
inline QString siteCount(qsizetype count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" site") : QStringLiteral(" sites"));
}
inline QString oneDeploying()
{
    return QStringLiteral("1 deploying");
}
inline QString localServer()
{
    return QStringLiteral("local server");
}

inline QString recentlyDeployed()
{
    return QStringLiteral("RECENTLY DEPLOYED");
}
inline QString openApp()
{
    return QStringLiteral("Open Orrinvale");
}
// The shortcut of the open-window row as this platform writes it ("Ctrl+0").
inline QString openAppHint()
{
    return QKeySequence(Qt::CTRL | Qt::Key_0).toString(QKeySequence::NativeText);
}
inline QString settings()
{
    return QStringLiteral("Settings…");
}
inline QString signIn()
{
    return QStringLiteral("Sign in…");
}
inline QString signOut()
{
    return QStringLiteral("Sign out");
}
// Under the header while a sign-in waits that no browser could be started for.
inline QString openByHand()
{
    return QStringLiteral("No browser could be opened. Open this address to sign in:");
}
// A recent site no browser could be started for.
inline QString openSiteByHand()
{
    return QStringLiteral("No browser could be opened. Copy the address and open it by hand:");
}
inline QString copy()
{
    return QStringLiteral("Copy");
}
inline QString checkForUpdates()
{
    return QStringLiteral("Check for Updates…");
}
inline QString quit()
{
    return QStringLiteral("Quit");
}

inline QString deploying()
{
    return QStringLiteral("deploying…");
}
// A recent site without a readable deploy time.
inline QString noTime()
{
    return QStringLiteral("—");
}

} // namespace TrayTexts
