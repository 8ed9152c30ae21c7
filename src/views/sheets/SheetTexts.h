#pragma once

#include <QString>
#include <optional>

// Every text the deploy and collaboration sheets show, in one place. Outside data (names, paths,
// messages) is joined in by the small builders; the rest is fixed.
namespace SheetTexts {

// ---- Deploy sheet: confirm ----
inline QString deployTitle(const QString &name)
{
    return QStringLiteral("Deploy ") + name;
}
inline QString siteNameLabel()
{
    return QStringLiteral("SITE NAME");
}
inline QString siteNamePlaceholder()
{
    return QStringLiteral("site-name");
}
inline QString defaultHost()
{
    return QStringLiteral("orrinvale");
}
inline QString unknownSize()
{
    return QStringLiteral("…");
}
inline QString fileCount(qint64 count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" file") : QStringLiteral(" files"));
}
inline QString separator()
{
    return QStringLiteral(" · ");
}
inline QString nameFree()
{
    return QStringLiteral("New site — this name is free");
}
// Until the host's site list arrives, a free name cannot be told from a live site's.
inline QString nameBeingChecked()
{
    return QStringLiteral("Checking whether this name is taken…");
}
inline QString nameEmpty()
{
    return QStringLiteral("Name the site to deploy it");
}
inline QString nameReserved(const QString &name)
{
    return QStringLiteral("“") + name + QStringLiteral("” is reserved");
}
inline QString nameInvalid()
{
    return QStringLiteral("Lowercase letters, digits and dashes only");
}
inline QString replaces(const QString &name)
{
    return QStringLiteral("Replaces ") + name;
}
inline QString liveSince(const QString &relative)
{
    return QStringLiteral(" — live since ") + relative;
}
inline QString rollbackNote()
{
    return QStringLiteral("The current version stays available as a rollback.");
}
inline QString cancel()
{
    return QStringLiteral("Cancel");
}
inline QString deploy()
{
    return QStringLiteral("Deploy");
}

// ---- Deploy sheet: deploying ----
inline QString deployingTitle(const QString &name)
{
    return QStringLiteral("Deploying ") + name;
}
inline QString percent(int value)
{
    return QString::number(value) + u'%';
}
inline QString elapsed(qint64 seconds)
{
    return QString::number(seconds) + QStringLiteral("s elapsed");
}
inline QString packingFiles()
{
    return QStringLiteral("Packing files");
}
inline QString packed(qint64 count)
{
    return count == 1 ? QStringLiteral("Packed 1 file") : QStringLiteral("Packed %1 files").arg(count);
}
inline QString upload(const QString &size)
{
    return QStringLiteral("Upload ") + size;
}
inline QString uploading(const QString &size, int percentage)
{
    return QStringLiteral("Uploading ") + size + separator() + SheetTexts::percent(percentage);
}
inline QString uploaded(const QString &size)
{
    return QStringLiteral("Uploaded ") + size;
}
inline QString publishingTo(const QString &site, const QString &host)
{
    return QStringLiteral("Publishing to ") + site + u'.' + host;
}

// ---- Deploy sheet: success and failure ----
inline QString isLive(const QString &site)
{
    return site + QStringLiteral(" is live");
}
// Under the address when no browser could be started for it.
inline QString noBrowser()
{
    return QStringLiteral("No browser could be opened — copy the address and open it by hand.");
}
// Under a success whose host is no longer the one the app shows.
inline QString deployedElsewhere(const QString &host)
{
    return QStringLiteral("Deployed to ") + host + QStringLiteral(" — no longer the host this app shows.");
}
// Under a failure whose host is no longer the one the app shows.
inline QString failedElsewhere(const QString &host)
{
    return QStringLiteral("This deploy was for ") + host + QStringLiteral(" — no longer the host this app shows.");
}
inline QString openUrl(const QString &url)
{
    return QStringLiteral("Open ") + url;
}
inline QString deployedIn(qint64 seconds)
{
    return QStringLiteral("deployed in %1s").arg(seconds);
}
inline QString skipped(qint64 count)
{
    return QStringLiteral("%1 skipped").arg(count);
}
inline QString skillsAdded()
{
    return QStringLiteral("Agent skills added to the folder (skills/, CLAUDE.md)");
}
inline QString linkNotSaved(const QString &reason)
{
    return QStringLiteral("This folder is linked to the site until the app quits — the link could not be saved (") +
           reason + QStringLiteral(").");
}
inline QString copyUrl()
{
    return QStringLiteral("Copy URL");
}
inline QString copied()
{
    return QStringLiteral("Copied");
}
inline QString done()
{
    return QStringLiteral("Done");
}
inline QString deployFailed()
{
    return QStringLiteral("Deploy failed");
}
inline QString close()
{
    return QStringLiteral("Close");
}
inline QString tryAgain()
{
    return QStringLiteral("Try again");
}

// ---- Conflict sheet ----
// The teammate's name with the possessive mark: "James’" after a lower-case s, else "Ann’s".
inline QString possessive(const QString &name)
{
    return name.endsWith(u's') ? name + QStringLiteral("’") : name + QStringLiteral("’s");
}
inline QString conflictResolved()
{
    return QStringLiteral("Conflict resolved");
}
inline QString changesOverlap()
{
    return QStringLiteral("Your changes overlap");
}
inline QString changeOverlapsWith(const QString &name)
{
    return QStringLiteral("Your change overlaps with ") + possessive(name);
}
inline QString beingPublished()
{
    return QStringLiteral("The merged version is being published — this project will be live in a moment.");
}
inline QString conflictExplanation()
{
    return QStringLiteral("You both edited the same lines. The affected files now contain both versions — the fix is "
                          "a file edit, which your agent is good at.");
}
inline QString copyPrompt()
{
    return QStringLiteral("Copy prompt for your agent");
}
inline QString promptCopied()
{
    return QStringLiteral("Copied — paste it into your agent");
}
inline QString conflictNote()
{
    return QStringLiteral("Once the files are fixed, publishing happens automatically — leave this to your agent and "
                          "watch the row settle.");
}
inline QString noAgentHandy()
{
    return QStringLiteral("No agent handy?");
}
inline QString keepMine()
{
    return QStringLiteral("Keep mine");
}
inline QString keepTheirs()
{
    return QStringLiteral("Keep theirs");
}
inline QString keepOf(const QString &name)
{
    return QStringLiteral("Keep ") + possessive(name);
}
// A keep that settled the merge in the folder, and whose publish failed.
inline QString notPublishedYet()
{
    return QStringLiteral("Not published yet");
}
// `name` is the teammate's, none when unknown; ignored when the user kept their own version.
inline QString keptVersion(bool mine, const std::optional<QString> &name)
{
    const QString whose = mine ? QStringLiteral("your") : name ? possessive(*name) : QStringLiteral("their");
    return QStringLiteral("You kept ") + whose +
           QStringLiteral(" version. It is merged in this folder, but publishing it failed.");
}
inline QString publishAgain()
{
    return QStringLiteral("Publish again");
}

// ---- Attention and developer-tools sheets ----
inline QString needsAttentionTitle()
{
    return QStringLiteral("This folder needs attention");
}
inline QString attentionExplanation(const QString &site, const QString &detail)
{
    return QStringLiteral("The project folder for “") + site + QStringLiteral("” is in a state the app won’t touch: ") +
           detail +
           QStringLiteral(". An agent can put it back safely — copy the instructions below and paste them into it.");
}
// A copy cut short waits for the app itself, not for an agent: a deploy finishes or undoes it.
inline QString copyCutShortExplanation(const QString &site)
{
    return QStringLiteral("A copy into the project folder for “") + site +
           QStringLiteral("” was cut short before it was finished. Deploy to “") + site +
           QStringLiteral("” again: the app finishes or undoes that copy first.");
}
inline QString copyInstructions()
{
    return QStringLiteral("Copy instructions for your agent");
}
inline QString gitSetupTitle()
{
    return QStringLiteral("One-time setup for collaboration");
}
inline QString gitSetupText()
{
    return QStringLiteral("Working on shared projects needs git (a small free download). Your system’s installer takes "
                          "over from here; come back and press “Check again” when it finishes.");
}
inline QString checkAgain()
{
    return QStringLiteral("Check again");
}
inline QString notNow()
{
    return QStringLiteral("Not now");
}
inline QString install()
{
    return QStringLiteral("Install");
}

} // namespace SheetTexts
