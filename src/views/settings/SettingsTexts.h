/*
 * Gathers every user-visible string of the command-line tool control and the settings window as
 * inline functions, so the views and any checks of their text draw on one source. Most functions
 * return a fixed literal. A few splice in an argument, either through arg() for %1 or by plain
 * concatenation.
 */
#pragma once

#include <QString>

// The texts of the settings window and the command-line tool control, in one place.
namespace SettingsTexts {
inline QString waitingForPassword()
{
    return QStringLiteral("Waiting for your password…");
}
inline QString installed()
{
    return QStringLiteral("Installed");
}
inline QString alreadyInstalled()
{
    return QStringLiteral("Already installed");
}
inline QString alreadyInstalledFrom(const QString &source)
{
    // arg() puts source in place of %1; for example, source "/usr/bin/tool" gives "Already
    // installed (/usr/bin/tool)".
    return QStringLiteral("Already installed (%1)").arg(source);
}
inline QString notInThisBuild()
{
    return QStringLiteral("Not in this build");
}
// Install…, Relink… and Remove… each lead to a confirmation box in CLIStatusControl before
// anything runs. Sign In… instead starts a sign-in straight away.
inline QString installEllipsis()
{
    return QStringLiteral("Install…");
}
inline QString relinkEllipsis()
{
    return QStringLiteral("Relink…");
}
inline QString removeEllipsis()
{
    return QStringLiteral("Remove…");
}
// Shown before the system's password prompt, which only gives polkit's generic message.
inline QString cliConfirmTitle()
{
    return QStringLiteral("Command line tool");
}
inline QString cliConfirmDetail()
{
    return QStringLiteral("Your system will ask for an administrator password next.");
}
// Used as the accept label of the confirmation box; cancel() is its reject label and also labels
// Cancel buttons in the settings window.
inline QString continueText()
{
    return QStringLiteral("Continue");
}
inline QString cancel()
{
    return QStringLiteral("Cancel");
}
// Settings window. Words between backticks in the footers are shown as inline code.
inline QString server()
{
    return QStringLiteral("Server");
}
inline QString pressReturnToApply()
{
    // Shown with the Apply button only while the host field holds an unapplied host.
    return QStringLiteral("Press ⏎ or Apply to reconnect");
}
inline QString apply()
{
    return QStringLiteral("Apply");
}
inline QString hostNotSaved(const QString &reason)
{
    // Worked example: the reason "disk full" gives "Used until the app quits — the host could not
    // be saved (disk full)."
    return QStringLiteral("Used until the app quits — the host could not be saved (") + reason + QStringLiteral(").");
}
inline QString hostFooter()
{
    // Splitting this text on its backticks gives three parts, and only the middle one, the
    // command, is set in the mono font.
    return QStringLiteral("The platform host the app connects to — the same one `ov host` sets for the CLI.");
}
inline QString account()
{
    return QStringLiteral("Account");
}
inline QString openByHand()
{
    return QStringLiteral("No browser could be opened. Open this address to sign in:");
}
inline QString copyAddress()
{
    return QStringLiteral("Copy");
}
inline QString waitingForBrowser()
{
    return QStringLiteral("Waiting for browser…");
}
inline QString signOut()
{
    return QStringLiteral("Sign Out");
}
inline QString signIn()
{
    return QStringLiteral("Sign In…");
}
inline QString localPlatform()
{
    return QStringLiteral("Local platform — the dev server supplies the identity.");
}
inline QString notSignedIn()
{
    return QStringLiteral("Not signed in");
}
// A token that cannot be sent is never used; these say where it came from.
inline QString accountFooter()
{
    // The backticks around ov make it the second part after splitting, the one footerHtml styles.
    // The path stays in the normal font.
    return QStringLiteral(
        "Signing in here signs in the `ov` CLI too — both read the session from ~/.config/ov/config.json.");
}
inline QString commandLine()
{
    return QStringLiteral("Command line");
}
inline QString pointsAtOldCopy()
{
    return QStringLiteral("Points at an old copy of Orrinvale");
}
inline QString checking()
{
    return QStringLiteral("Checking…");
}
inline QString notInstalled()
{
    return QStringLiteral("Not installed");
}
inline QString installedVersion(const QString &version)
{
    // Version "1.2.0" gives "Installed — 1.2.0". SettingsView calls this only with a version that
    // is present and non-empty.
    return QStringLiteral("Installed — ") + version;
}
inline QString commandLineFooter(const QString &command)
{
    // command is placed between backticks, so a command that contains a backtick would shift which
    // parts footerHtml shows as code. For example, "ov" gives "The `ov` command ships…".
    return QStringLiteral("The `") + command +
           QStringLiteral("` command ships inside the app and is linked from /usr/local/bin, so terminals and coding "
                          "agents can deploy, clone and share. Linking asks for your password.");
}
inline QString commandLineMissingFooter(const QString &command)
{
    // Replaces the footer above when the installer reports the tool as unavailable.
    return QStringLiteral("This copy was built without the `") + command + QStringLiteral("` command.");
}
inline QString updates()
{
    return QStringLiteral("Updates");
}
inline QString appVersion(const QString &versionLabel)
{
    // versionLabel is appended exactly as given, after one space.
    return QStringLiteral("Orrinvale ") + versionLabel;
}
inline QString lastChecked(const QString &relative)
{
    // relative is the text from Format::relative, for example "last checked " followed by that
    // text.
    return QStringLiteral("last checked ") + relative;
}
inline QString notCheckedYet()
{
    return QStringLiteral("not checked yet");
}
inline QString checkForUpdates()
{
    return QStringLiteral("Check for Updates…");
}
inline QString updatesFooter()
{
    // Used while Updater::isEnabled() is true; developmentFooter() takes its place otherwise.
    return QStringLiteral("Checks once a day and installs new versions in the background; a downloaded update is "
                          "applied when the app relaunches.");
}
inline QString developmentFooter()
{
    return QStringLiteral("This copy was built for development and does not check for updates.");
}
inline QString launchAtLogin()
{
    return QStringLiteral("Launch Orrinvale at login");
}
} // namespace SettingsTexts
