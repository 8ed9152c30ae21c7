#pragma once

#include "CollabState.h"
#include "FolderHold.h"
#include "FolderRules.h"
#include "Models.h"
#include "PlatformConfig.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

// The git engine behind collaboration on a site: the state of a linked project folder and the
// operations that link, clone, publish, update and settle it. The folder's repository is the only
// state; every git step runs through Git::run, one after another. Folders are absolute paths to the
// top of their repository.
namespace CollabEngine {

// The result of an operation that publishes or brings in work. Only `failed` carries a text.
struct SyncOutcome
{
    enum class Kind { published, updated, conflicted, failed };

    Kind kind = Kind::failed;
    QString message;

    static SyncOutcome published() { return {Kind::published, {}}; }
    static SyncOutcome updated() { return {Kind::updated, {}}; }
    static SyncOutcome conflicted() { return {Kind::conflicted, {}}; }
    static SyncOutcome failed(const QString &message) { return {Kind::failed, message}; }
};

// Every operation that changes a folder holds it from its first step to its last (see FolderHold);
// one started while another holds the folder changes nothing and fails with this text.
QString folderBusyText();

// The detail of the state of a folder whose failed step waits to be put back (by the next deploy or
// update of the folder, which puts it back first).
QString waitsToBePutBackText();

// The remote and branch every linked folder uses.
QString remoteName();
QString branchName();

// The site's repository on the platform host: origin text + "/git/" + site, joined as they stand.
QString repositoryAddress(const PlatformConfig &config, const QString &site);

// ---- Read-only questions about a linked folder (local git only, no token, no identity) ----

// The folder's state for `site`, or nothing when it is no linked checkout of the site.
QCoro::Task<std::optional<CollabState>> siteState(SiteInfo site, QString folder, PlatformConfig config);
// The same, with the locks held as a caller read them (for many folders, once): the kernel's list is
// not read again.
QCoro::Task<std::optional<CollabState>> siteState(SiteInfo site, QString folder, PlatformConfig config,
                                                  FolderHold::Locks locks);
// Whether the folder is a checkout of the site's repository at the host: its remote names it.
QCoro::Task<bool> isCheckoutOf(QString folder, QString site, PlatformConfig config);
// The paths of a merge in progress that still hold unresolved changes, sorted by code point;
// empty when none are left or git fails.
QCoro::Task<QStringList> unresolvedFiles(QString folder);
// The same, telling a failed git listing (none) from a merge with nothing left unresolved (empty),
// for a caller that must not take a failure for a resolved conflict.
QCoro::Task<std::optional<QStringList>> unresolvedFilesChecked(QString folder);
// The author name of the commit being merged, or nothing.
QCoro::Task<std::optional<QString>> mergeCounterpart(QString folder);

// ---- Operations that change the folder or the site's repository ----
// Those returning an optional text return an error text, nothing meaning success.

// Makes a plain folder a checkout of the site's repository, leaving its files as they are.
QCoro::Task<std::optional<QString>> link(QString site, QString folder, PlatformConfig config);
// Clones the site's repository into `dest`, an absolute path that does not exist yet (an empty
// folder or one holding only what an unfinished clone wrote is taken too). The clone is made whole in
// a hidden folder beside `dest` and moved to its name only once every file is written and git's
// index matches the commit: whatever fails, or however the app ends, no folder is left at `dest`.
QCoro::Task<std::optional<QString>> clone(QString site, QString dest, PlatformConfig config);

// What a folder holding a repository is to a link that would open it as the site's checkout.
struct Checkout
{
    enum class Kind {
        whole,           // a clone that was finished, with whatever the user did in it since
        unfinishedClone, // nothing but what a clone cut short wrote: clone again over it
        notWhole,        // neither: left as it is, and `message` says why
    };
    Kind kind = Kind::notWhole;
    QString message;
};
QCoro::Task<Checkout> checkoutOf(QString folder);

// Removes what clones cut short (by a crash, a quit or a full disk) left aside in `parent`, the
// folder that holds clones; a clone still under way keeps its own. The files are removed off the
// caller's thread.
QCoro::Task<> removeUnfinishedClones(QString parent);
// Commits every change of the folder, if there is any, as `identity`. Staging never adds an
// untracked file that deploys leave out as private or bulky, whatever an ignore file says.
QCoro::Task<std::optional<QString>> commitAll(QString folder, Identity identity);
// Stages everything (as commitAll does) and concludes the merge in progress with git's prepared
// message.
QCoro::Task<std::optional<QString>> completeMerge(QString folder, Identity identity);
// Commits, merges in what teammates published and pushes to the site's main. Merging in fails
// before anything changes when it would write over a file of the folder that git does not track;
// a merge that stops without conflicted files fails and is given up.
QCoro::Task<SyncOutcome> deploy(QString folder, PlatformConfig config, Identity identity);
// The same, for a caller that already holds the folder (see FolderHold) for work of its own before.
QCoro::Task<SyncOutcome> deploy(FolderHold &held, QString folder, PlatformConfig config, Identity identity);
// Commits and merges in what teammates published, as deploy does.
QCoro::Task<SyncOutcome> update(QString folder, PlatformConfig config, Identity identity);
// Settles a conflicted merge by taking one side ("--ours" or "--theirs") for every conflicted
// file, then concludes the merge and deploys. Where one side made a folder of a file's name, the
// side taken has its file or its folder there, nothing of the other.
QCoro::Task<SyncOutcome> resolveTaking(QString side, QString folder, PlatformConfig config, Identity identity);

// How paths and lists are shown in messages (see FolderRules), for the engine's callers.
using FolderRules::formattedList;
using FolderRules::readablePath;
using FolderRules::shownPaths;

// The commit message for a NUL-separated porcelain status listing ("status --porcelain -z"):
// "Update site", "Update P" or "Update P (+N more)", P the first entry's (new) path.
QString commitMessage(const QByteArray &listing);

} // namespace CollabEngine
