#pragma once

#include "PlatformConfig.h"

#include <QCoreApplication>
#include <QKeySequence>
#include <QString>
#include <optional>

// The user-visible texts of the main window, its toolbar, banners and panels, in one place so they
// can be checked against the written texts. `%1` marks an inserted value, which is always shown as
// plain text.
namespace MainTexts {

inline QString tr(const char *text)
{
    return QCoreApplication::translate("MainTexts", text);
}

// The shortcut that chooses a folder to deploy, and its hint as this platform writes it.
inline QKeySequence chooseFolderShortcut()
{
    return QKeySequence(Qt::CTRL | Qt::Key_D);
}

inline QString title()
{
    return tr("Orrinvale");
}
inline QString devTitle()
{
    return tr("Orrinvale Dev");
}
// Where a text names the platform host and none is configured.
inline QString hostFallback()
{
    return QStringLiteral("orrinvale");
}
// The host as every text of the window names it.
inline QString hostLabel(const std::optional<PlatformConfig> &config)
{
    return config ? config->host() : hostFallback();
}

// Toolbar.
inline QString filterPlaceholder()
{
    return tr("Filter projects");
}
inline QString pillUnreachable()
{
    return tr("Unreachable");
}
inline QString pillNoHost()
{
    return tr("No platform host configured");
}
inline QString pillConnecting()
{
    return tr("Connecting…");
}
inline QString pillConnected()
{
    return tr("Connected");
}
inline QString pillSignedOut()
{
    return tr("Not signed in");
}
inline QString avatarToolTip()
{
    return tr("%1 · %2");
}

// Drop overlay.
inline QString dropTitle()
{
    return tr("Drop to deploy");
}
inline QString dropLive()
{
    return tr("live on %1 in about 30 seconds");
}
inline QString dropRename()
{
    return tr("You can rename it before it goes live.");
}

// Window alerts.
inline QString rollbackFailed()
{
    return tr("Rollback failed");
}
inline QString deleteFailed()
{
    return tr("Delete failed");
}
// The alert of an address or folder nothing could be started for.
inline QString couldNotOpen()
{
    return tr("Could not open");
}
inline QString ok()
{
    return tr("OK");
}
inline QString collabHiccup()
{
    return tr("Collaboration hiccup");
}

// Unreachable banner.
inline QString startingLocal()
{
    return tr("Starting local platform");
}
inline QString buildingPackages()
{
    return tr("building platform packages…");
}
inline QString waitingFor()
{
    return tr("waiting for %1…");
}
inline QString localFailed()
{
    return tr("Local platform failed");
}
inline QString cantReach()
{
    return tr("Can’t reach %1");
}
inline QString retrying()
{
    return tr("retrying in %1s · deploys are paused");
}
inline QString runLocally()
{
    return tr("Run locally…");
}
inline QString startLocal()
{
    return tr("Start local platform");
}

// Relink banner.
inline QString relinkTitle()
{
    return tr("The %1 command points at an old copy of Orrinvale");
}
inline QString relink()
{
    return tr("Relink…");
}

// No-host panel. The explanation carries inline code: fixed markup, no outside text in it.
inline QString noHostTitle()
{
    return tr("Where does your team deploy?");
}
inline QString noHostExplanationHtml()
{
    return tr("Enter your Orrinvale platform host — the same one<br><code>ov host</code> sets for the CLI.");
}
inline QString connectHost()
{
    return tr("Connect");
}
inline QString orSeparator()
{
    return tr("or");
}
inline QString runPlatformLocally()
{
    return tr("Run the platform locally…");
}
inline QString noHostFootnote()
{
    return tr(
        "Point it at a orrinvale repo checkout — the app runs\nits dev server in the background while it’s open.");
}

// Sign-in panel.
inline QString signInTitle()
{
    return tr("Sign in to %1");
}
inline QString notTeamTitle()
{
    return tr("This account can’t manage sites");
}
inline QString signInExplanation()
{
    return tr("Orrinvale uses your team account. We’ll open your\nbrowser to finish, then bring you right back.");
}
inline QString openByHand()
{
    return tr("No browser could be opened. Open this address to sign in:");
}
inline QString copyAddress()
{
    return tr("Copy");
}
// A host typed in the no-host panel that the configuration file refused: nothing was connected.
inline QString hostNotSaved(const QString &reason)
{
    return tr("Not connected — the host could not be saved (%1).").arg(reason);
}
inline QString waitingForBrowser()
{
    return tr("Waiting for browser…");
}
inline QString cancel()
{
    return tr("Cancel");
}
inline QString signIn()
{
    return tr("Sign in…");
}
inline QString signOut()
{
    return tr("Sign out");
}
// A token that cannot be sent is never used; these say where it came from. `%1` is the file's path.
inline QString signInFootnoteHtml()
{
    return tr("The same session <code>ov login</code> uses — sign in once for both.");
}

// Empty state.
inline QString noProjects()
{
    return tr("No projects yet");
}
inline QString emptyExplanation()
{
    return tr("Drag a folder anywhere onto this window.\nIt is live on %1 about 30 seconds later.");
}
inline QString chooseFolder()
{
    return tr("Choose a folder…");
}
inline QString shortcutHint()
{
    return tr("or %1").arg(chooseFolderShortcut().toString(QKeySequence::NativeText));
}

} // namespace MainTexts
