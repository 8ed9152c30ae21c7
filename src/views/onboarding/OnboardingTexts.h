/*
 * Each text is an inline function that returns a fresh QString, so any view can include this
 * header and share one wording. The functions with parameters concatenate their argument between
 * fixed pieces, unchanged and unchecked, and the rest return literals.
 */
#pragma once

#include <QString>

// Every text of the first-run guide, in one place. Outside data (hosts, names, messages) is joined in
// by the small builders; the rest is fixed.
namespace OnboardingTexts {

// ---- Footer ----
inline QString back()
{
    return QStringLiteral("Back");
}
inline QString getStarted()
{
    return QStringLiteral("Get started");
}
inline QString continueText()
{
    return QStringLiteral("Continue");
}
inline QString signIn()
{
    return QStringLiteral("Sign in…");
}
// The same label serves primaryFor both for starting a sign-in and while waiting once a sign-in
// address is known.
inline QString openApp()
{
    return QStringLiteral("Open Orrinvale");
}
inline QString waitingForBrowser()
{
    // primaryFor shows this while a sign-in runs without an address to open by hand.
    return QStringLiteral("Waiting for browser…");
}
inline QString connecting()
{
    return QStringLiteral("Connecting…");
}
inline QString signInAgain()
{
    // primaryFor offers this for the notTeam status, where running it signs out and then signs in
    // again.
    return QStringLiteral("Sign in with another account…");
}

// ---- Welcome ----
inline QString welcomeTitle()
{
    return QStringLiteral("Welcome to Orrinvale");
}
inline QString welcomeSubtitle()
{
    // The two literal pieces are joined at compile time into one string.
    return QStringLiteral("Drag a folder onto this window and it’s a live website on your team’s platform. Orrinvale "
                          "then waits in your system tray, ready for the next one.");
}
inline QString dropFolderTitle()
{
    return QStringLiteral("Drop a folder");
}
inline QString dropFolderDetail()
{
    return QStringLiteral("Any folder of HTML. It’s live at its own URL about 30 seconds later.");
}
inline QString chooseWhoTitle()
{
    return QStringLiteral("Choose who sees it");
}
inline QString chooseWhoDetail()
{
    return QStringLiteral("Your team, a few named people, or anyone — set per project.");
}
inline QString editTogetherTitle()
{
    return QStringLiteral("Edit together");
}
inline QString editTogetherDetail()
{
    return QStringLiteral("Linked folders merge instead of overwriting, so teammates and agents work on one site.");
}
// The picture's folder and its files.
inline QString exampleSite()
{
    // The folder's label, the seed for its tint and the first part of the example address all come
    // from this one name.
    return QStringLiteral("my-site");
}
inline QString exampleIndex()
{
    return QStringLiteral("index.html");
}
inline QString exampleStyle()
{
    return QStringLiteral("style.css");
}
// The address a site called my-site gets on the platform host.
inline QString exampleAddress(const QString &siteDomain)
{
    // Always inserts one dot: exampleAddress("host") gives "my-site.host", and a domain that
    // already starts with a dot gives two.
    return exampleSite() + u'.' + siteDomain;
}
inline QString illustrationLabel(const QString &address)
{
    // The address is appended as given; FlowIllustration passes in its example address and uses
    // the result as its accessible name.
    return QStringLiteral("A folder called my-site becomes the website ") + address;
}

// ---- Setup ----
inline QString setupTitle()
{
    return QStringLiteral("Set up this computer");
}
inline QString setupSubtitle()
{
    return QStringLiteral("Two small installs and one optional setting. Nothing else asks for permission.");
}
inline QString gitTitle()
{
    return QStringLiteral("Git");
}
inline QString gitDetail()
{
    return QStringLiteral(
        "Editing projects together syncs folders with git, which your system’s package manager installs for free.");
}
inline QString commandLineTitle()
{
    return QStringLiteral("Command line and agent skills");
}
// commandName lands between the two fixed parts, with a space on each side, so it reads as "the
// <name> command".
inline QString commandLineDetail(const QString &commandName)
{
    return QStringLiteral("Lets Claude Code, Codex and you publish, clone and share projects from a terminal. Installs "
                          "the ") +
           commandName + QStringLiteral(" command; asks for your password once.");
}
inline QString openAtLoginTitle()
{
    return QStringLiteral("Open at login");
}
inline QString openAtLoginDetail()
{
    return QStringLiteral("Keep Orrinvale in your system tray so a folder drop is always one drag away.");
}
inline QString footnote()
{
    return QStringLiteral("Orrinvale only reads the folders you drop on it and talks to your platform host. It never "
                          "needs access to your other files.");
}
// Short labels for the setup step's install controls, from finished through running to reopening
// the installer.
inline QString installed()
{
    return QStringLiteral("Installed");
}
inline QString install()
{
    return QStringLiteral("Install…");
}
inline QString waitingForInstaller()
{
    return QStringLiteral("Waiting for the system’s installer…");
}
inline QString openAgain()
{
    return QStringLiteral("Open again");
}

// ---- Sign-in ----
inline QString signInTitle()
{
    return QStringLiteral("Sign in to your team");
}
inline QString signInSubtitle()
{
    return QStringLiteral("Orrinvale uses your team account. Your browser handles the sign-in — or creates the "
                          "account if you’re new — then brings you straight back here.");
}
inline QString openByHand()
{
    return QStringLiteral("No browser could be opened. Open this address to sign in:");
}
inline QString copyAddress()
{
    return QStringLiteral("Copy");
}
// A host typed in the sign-in step that the configuration file refused: the field stays open.
inline QString hostNotSaved(const QString &reason)
{
    // The reason goes inside the parentheses as given: a reason of "read-only" reads "…could not
    // be saved (read-only)."
    return QStringLiteral("Not connected — the host could not be saved (") + reason + QStringLiteral(").");
}
inline QString sessionNote()
{
    // Names the command-line tool that shares the session with the app.
    return QStringLiteral("This is the same session the ov command-line tool uses — sign in once for both.");
}
inline QString platform()
{
    return QStringLiteral("Platform");
}
inline QString account()
{
    return QStringLiteral("Account");
}
inline QString change()
{
    return QStringLiteral("Change");
}
inline QString save()
{
    return QStringLiteral("Save");
}
inline QString cancel()
{
    return QStringLiteral("Cancel");
}
inline QString localPlatform()
{
    return QStringLiteral("Local platform");
}
inline QString signedIn()
{
    return QStringLiteral("Signed in");
}
inline QString waitingForYourBrowser()
{
    return QStringLiteral("Waiting for your browser…");
}
inline QString cantReach(const QString &host)
{
    // The host is inserted between the fixed words exactly as given, with nothing added or
    // shortened.
    return QStringLiteral("Can’t reach ") + host + QStringLiteral(" — retrying");
}
inline QString connectingTo(const QString &host)
{
    // Like cantReach, with the host placed before the trailing ellipsis.
    return QStringLiteral("Connecting to ") + host + QStringLiteral("…");
}
inline QString notSignedInYet()
{
    // A status line for when no identity has been received yet.
    return QStringLiteral("Not signed in yet");
}
// A token that cannot be sent is never used; these say where it came from.

} // namespace OnboardingTexts
