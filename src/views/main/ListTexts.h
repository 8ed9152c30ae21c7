/*
 * Gathers the site list's user-visible strings as inline functions, each translated under the
 * "SiteList" context, grouped by page, row, chip, version history, activity popover and
 * confirmation. Functions that take values fill `%1`-style placeholders with QString::arg, and
 * those taking a count pick the singular or plural text from it. Each call builds a fresh QString;
 * nothing is cached, so a change of translator shows on the next call.
 */
#pragma once

#include <QCoreApplication>
#include <QKeySequence>
#include <QString>

// Every text the site list shows (page, rows, history, activity, confirmations), in one place so they
// can be checked against the written texts. Values from outside are inserted as given; the views
// show them as plain text.
namespace ListTexts {

// Every text goes through this one context, kept apart from the window's MainTexts context, so the
// same English word can be translated differently in each.
inline QString tr(const char *text)
{
    return QCoreApplication::translate("SiteList", text);
}

// ---- Page ----
inline QString myProjects()
{
    return tr("My projects");
}
// "<total> project(s)", or "<shown> of <total> project(s)" while filtering; the noun follows the total.
inline QString subtitle(qsizetype shown, qsizetype total, bool filtering)
{
    // The noun follows the total, not the shown count: subtitle(1, 3, true) gives "1 of 3
    // projects", and subtitle(0, 1, true) gives "0 of 1 project".
    const QString noun = total == 1 ? tr("project") : tr("projects");
    if (filtering)
        return tr("%1 of %2 %3").arg(QString::number(shown), QString::number(total), noun);
    return tr("%1 %2").arg(QString::number(total), noun);
}
inline QString newProject()
{
    return tr("New project");
}
inline QString chooseFolderToolTip()
{
    // The key is written in the platform's native form; it is built here, apart from
    // MainTexts::chooseFolderShortcut, so the two must name the same keys.
    return tr("Choose a folder to publish (%1)")
        .arg(QKeySequence(Qt::CTRL | Qt::Key_D).toString(QKeySequence::NativeText));
}
inline QString noMatch(const QString &filter)
{
    // The filter is inserted as typed, between curly quotes.
    return tr("No projects match “%1”").arg(filter);
}
inline QString columnName()
{
    return tr("Name");
}
inline QString columnUpdated()
{
    return tr("Last updated");
}
inline QString columnSharing()
{
    return tr("Sharing");
}
inline QString pausedUntilSignIn(const QString &host)
{
    return tr("Deploys are paused until you sign in to %1").arg(host);
}
inline QString pausedUnreachable(const QString &host)
{
    return tr("Deploys are paused while %1 is unreachable").arg(host);
}
inline QString dropHint()
{
    return tr("Drag a folder here to publish a new project");
}
// The host as texts name it when no host is configured.
inline QString noHostLabel()
{
    // Not passed through tr: it stands for a host name, not a phrase to translate;
    // MainTexts::hostFallback returns the same value for the window's texts.
    return QStringLiteral("orrinvale");
}

// ---- Row ----
inline QString deleting()
{
    return tr("Deleting…");
}
inline QString rollingBack()
{
    return tr("Rolling back…");
}
inline QString syncing()
{
    return tr("Syncing…");
}
inline QString deploying()
{
    return tr("Deploying…");
}
inline QString rolledBackPrefix()
{
    // The trailing space separates the prefix from whatever the caller appends after it.
    return tr("Rolled back ");
}
inline QString byActor(const QString &actor)
{
    return tr("By %1").arg(actor);
}
inline QString noDeploysYet()
{
    return tr("No deploys yet");
}
inline QString team()
{
    return tr("Team");
}
inline QString onlyYou()
{
    return tr("Only you");
}
inline QString anyoneWithLink()
{
    return tr("Anyone with link");
}
inline QString moreCount(qsizetype n)
{
    // moreCount(3) gives "+3".
    return tr("+%1").arg(n);
}
inline QString resolve()
{
    return tr("Resolve…");
}
inline QString details()
{
    return tr("Details…");
}
inline QString updateFolderButton()
{
    return tr("Update folder");
}
inline QString open()
{
    return tr("Open");
}
inline QString share()
{
    return tr("Share");
}
inline QString openInBrowser()
{
    return tr("Open in Browser");
}
inline QString copyLink()
{
    return tr("Copy Link");
}
inline QString shareMenu()
{
    return tr("Share…");
}
inline QString revealFolder()
{
    return tr("Reveal Folder in File Manager");
}
inline QString updateFolderMenu()
{
    return tr("Update Folder");
}
inline QString versionHistory()
{
    return tr("Version History");
}
inline QString logs()
{
    return tr("Logs");
}
inline QString rollBackMenu()
{
    return tr("Roll Back…");
}
inline QString deleteProject()
{
    return tr("Delete Project…");
}

// ---- Collaboration chip ----
inline QString chipConflict()
{
    return tr("Conflict");
}
inline QString chipNeedsAttention()
{
    return tr("Needs attention");
}
inline QString chipUpdatesAvailable()
{
    return tr("Updates available");
}
inline QString chipPublishing()
{
    return tr("Publishing…");
}
inline QString chipNotPublished()
{
    return tr("Not published");
}

// ---- Version history ----
inline QString historyTitle(const QString &name)
{
    // The em dash separates the title from the site name.
    return tr("Version history — %1").arg(name);
}
inline QString noDeploysRecorded()
{
    return tr("No deploys recorded");
}
inline QString done()
{
    return tr("Done");
}
// These two are the kind labels of version history rows, chosen there from the entry's detail.
inline QString kindRollback()
{
    return tr("rollback");
}
inline QString kindDeploy()
{
    return tr("deploy");
}
inline QString whenLine(const QString &time, const QString &actor)
{
    // Both values go in through one two-argument arg, so a time containing "%2" is left as it is.
    return tr("%1 · %2").arg(time, actor);
}
inline QString current()
{
    return tr("Current");
}
inline QString rollBack()
{
    return tr("Roll back");
}

// ---- Activity popover ----
inline QString recentActivity()
{
    return tr("recent activity");
}
inline QString entryCount(qsizetype n)
{
    // entryCount(1) gives "1 entry"; entryCount(0) and entryCount(3) give "0 entries" and "3
    // entries".
    return n == 1 ? tr("%1 entry").arg(n) : tr("%1 entries").arg(n);
}
inline QString logsUnavailable()
{
    return tr("Couldn’t load logs");
}
inline QString notConnected()
{
    return tr("not connected");
}
inline QString noRecentActivity(const QString &name)
{
    return tr("No recent activity for %1").arg(name);
}

// ---- Confirmations ----
inline QString cancel()
{
    return tr("Cancel");
}
inline QString rollBackTitle(const QString &name)
{
    return tr("Roll back %1").arg(name);
}
inline QString rollbackExplainer(const QString &phrase)
{
    // The phrase is a versionPhrase() or currentVersion() result, placed into the middle of the
    // sentence.
    return tr("Swaps %1 with the one before it. Run it again to swap back — nothing is lost.").arg(phrase);
}
// "the version rolled back 3h ago by Jane Doe" / "the version deployed …".
inline QString versionPhrase(bool rolledBack, const QString &relative, const QString &actor)
{
    // The relative time fills %1 and the actor %2 in either form; only the verb differs.
    return rolledBack ? tr("the version rolled back %1 by %2").arg(relative, actor)
                      : tr("the version deployed %1 by %2").arg(relative, actor);
}
inline QString currentVersion()
{
    return tr("the current version");
}
inline QString deleteTitle(const QString &name)
{
    return tr("Delete %1").arg(name);
}
inline QString deleteWarning()
{
    return tr("Takes the project offline and permanently deletes its files, stored data, and sharing settings. "
              "This cannot be undone.");
}
inline QString typeToConfirm(const QString &name)
{
    // The name is shown between curly quotes, as the user must type it.
    return tr("Type “%1” to confirm").arg(name);
}
inline QString deleteButton()
{
    return tr("Delete");
}

} // namespace ListTexts
