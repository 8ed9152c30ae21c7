#include "CollabEngine.h"

#include "CollabCheckpoint.h"
#include "CollabGitSupport.h"
#include "CollabMarkers.h"
#include "CopyJournal.h"
#include "FolderHold.h"
#include "FolderRules.h"
#include "Git.h"
#include "GitSteps.h"
#include "ReleaseAside.h"
#include "SiteName.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cerrno>
#include <variant>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using CollabGitSupport::entryExists;
using CollabGitSupport::errorText;
using CollabGitSupport::failed;
using CollabGitSupport::gitDir;
using CollabGitSupport::keepPrivateFilesOut;
using CollabGitSupport::keptOutOfPublishing;
using CollabGitSupport::mergeInProgress;
using CollabGitSupport::pathIn;
using CollabGitSupport::rawFields;
using CollabGitSupport::runIn;
using CollabMarkers::changedByTeam;
using CollabMarkers::folderMayDifferFromTeam;
using CollabMarkers::refuseCommittedConflictMarkers;
using CollabMarkers::refuseNewConflictMarkers;

// Every text the engine itself words (everything else it reports is git's own output); those its
// parts share are worded with them.
namespace Texts {
using CollabGitSupport::Texts::invalidSite;
using CollabGitSupport::Texts::noRoom;
using CollabGitSupport::Texts::outsideFolder;
using CollabMarkers::Texts::conflictCheckFailed;
using CollabMarkers::Texts::isConflictMarkersLeft;
using CollabMarkers::Texts::MarkerStep;
QString detached()
{
    return QStringLiteral("the folder is not on a branch (detached state)");
}
QString otherBranch(const QString &branch)
{
    return QStringLiteral("the folder is on branch “") + branch + QStringLiteral("”, not main");
}
QString alreadyVersioned()
{
    return QStringLiteral("the folder already has version control");
}
QString keptChanging()
{
    return QStringLiteral("the site kept changing while publishing — try again");
}
QString wouldOverwrite(const QList<QByteArray> &paths)
{
    const QString list = FolderRules::shownPaths(paths);
    if (paths.size() == 1)
        return QStringLiteral("a teammate’s work would overwrite %1, which is only in this folder — move it aside, "
                              "then deploy again")
            .arg(list);
    return QStringLiteral("a teammate’s work would overwrite %1, which are only in this folder — move them aside, "
                          "then deploy again")
        .arg(list);
}
// A failed step whose undoing failed too: the folder stays as it is until it can be put back.
QString notPutBack(const QString &reason)
{
    return QStringLiteral("the folder could not be put back as it was before the failed step: ") + reason +
           QStringLiteral(" — nothing is published until it is; once that is fixed, deploy this folder to put it back");
}
// A failed step that was put back whole: said after the step's own text, on its last line.
QString putBack(QString failure)
{
    while (!failure.isEmpty() && failure.back().isSpace())
        failure.chop(1);
    const QString said = QStringLiteral("the folder was put back as it was");
    if (failure.isEmpty())
        return said;
    return failure + (failure.contains(u'\n') ? QStringLiteral("\n") : QStringLiteral(" — ")) + said;
}
// Said after a step's text that already told what to do about the same cause.
QString notPutBackEither()
{
    return QStringLiteral("the folder could not be put back as it was before the failed step for the same reason; "
                          "the next deploy does that first");
}
// A push that git did not see to its end, and what the site's main holds now.
QString pushNotTaken(QString failure)
{
    while (!failure.isEmpty() && failure.back().isSpace())
        failure.chop(1);
    return failure + QStringLiteral("\nthe site did not take this folder’s work — deploy again");
}
QString pushMayBeTaken(QString failure, const QString &reason)
{
    while (!failure.isEmpty() && failure.back().isSpace())
        failure.chop(1);
    return failure + QStringLiteral("\nwhether the site took this folder’s work could not be told (") +
           reason.trimmed() + QStringLiteral(") — deploy again to be sure it is published");
}
QString putBackAgain()
{
    return QStringLiteral("the folder was put back as it was before an earlier step failed — look at it again, "
                          "then try again");
}
QString unreadableConflict()
{
    return QStringLiteral("git could not list the files of the merge in progress");
}
QString stillUnresolved(const QStringList &files)
{
    QList<QByteArray> paths;
    for (const QString &file : files)
        paths << file.toUtf8();
    return QStringLiteral("the merge still has unresolved files: ") + FolderRules::shownPaths(paths);
}
QString waitsToBePutBack()
{
    return QStringLiteral("a step that failed earlier is not put back yet — deploy this folder to put it back");
}
QString unmergedLeft(const QList<QByteArray> &paths)
{
    return QStringLiteral("git left files unmerged in the folder: ") + FolderRules::shownPaths(paths) +
           QStringLiteral(" — settle each (keep one version and remove the conflict markers), then deploy again");
}
QString invalidSide()
{
    return QStringLiteral("the side to keep must be --ours or --theirs");
}
QString embeddedRepositories(const QStringList &folders)
{
    QStringList quoted;
    for (const QString &folder : folders)
        quoted << u'“' + folder + u'”';
    const QString list = FolderRules::formattedList(quoted);
    if (folders.size() == 1)
        return QStringLiteral("the folder %1 is a git repository of its own, so its files cannot be published — "
                              "move it out, or remove its .git")
            .arg(list);
    return QStringLiteral("the folders %1 are git repositories of their own, so their files cannot be published — "
                          "move them out, or remove their .git")
        .arg(list);
}
} // namespace Texts

// A git ended by a signal names nothing itself: the step it was comes first.
QString stepErrorText(const QString &step, const Git::RunResult &result)
{
    const QString text = errorText(result);
    return result.signal != 0 ? step + QStringLiteral(": ") + text : text;
}

bool isSpaceSeparatorOrTab(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimSpaces(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpaceSeparatorOrTab(text.at(begin)))
        ++begin;
    while (end > begin && isSpaceSeparatorOrTab(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

bool codePointLess(const QString &a, const QString &b)
{
    const QList<uint> ua = a.toUcs4();
    const QList<uint> ub = b.toUcs4();
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}

// A line that starts, divides or ends a conflict; lines end at LF, CR or CRLF. A line of exactly
// seven "=" counts even alone: deleting only the start and end markers leaves both versions with
// the divider between them, which must never be published as settled. A Markdown heading
// underlined with exactly seven "=" then reads as unsettled too; keeping a side, or a longer or
// shorter underline, settles such a file.
QRegularExpression conflictMarkers()
{
    return QRegularExpression(QStringLiteral("(*ANYCRLF)^(<{7}( |$)|={7}$|>{7} )"),
                              QRegularExpression::MultilineOption);
}

// The content of a regular file; nothing when it is none or cannot be read. Reading stops at a NUL
// in the first block: a binary shows itself there, and a large image or archive is not read whole.
std::optional<QByteArray> textFileContent(const QByteArray &path)
{
    const int fd = FolderRules::openRegularFile(path);
    if (fd < 0)
        return std::nullopt;
    std::optional<QByteArray> content = QByteArray();
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            content.reset();
        if (n <= 0)
            break;
        content->append(buffer, n);
        if (content->size() <= qsizetype(sizeof buffer) && content->contains('\0'))
            break;
    }
    ::close(fd);
    return content;
}

// Whether a conflicted file still needs work, judged from its content alone. The path is git's own
// bytes, so a file whose name is not UTF-8 is read as well.
bool contentUnresolved(const QByteArray &folder, const QByteArray &path, const QRegularExpression &markers)
{
    if (!FolderRules::isInsideFolder(path))
        return true;
    const std::optional<QByteArray> bytes = textFileContent(folder + '/' + path);
    if (!bytes || bytes->left(8192).contains('\0'))
        return true;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(*bytes);
    if (decoder.hasError())
        return true;
    return markers.match(text).hasMatch();
}

// The paths among `candidates` whose content still needs work. Reads files, so it runs on a worker
// thread, never on the caller's (the GUI thread polls this while a conflict is open).
QList<QByteArray> contentUnresolvedPaths(const QString &folder, const QList<QByteArray> &candidates)
{
    const QRegularExpression markers = conflictMarkers();
    const QByteArray root = QFile::encodeName(folder);
    QList<QByteArray> unresolved;
    for (const QByteArray &path : candidates) {
        if (contentUnresolved(root, path, markers))
            unresolved << path;
    }
    return unresolved;
}

// The stages git holds for each unmerged path of a "ls-files -u -z" listing ("1" the common
// ancestor, "2" ours, "3" theirs), and the paths in git's order.
struct UnmergedStages
{
    QList<QByteArray> paths;
    QHash<QByteArray, QSet<QByteArray>> stages;
    // "<mode> <object>" of each path's stages, as git's index records them.
    QHash<QByteArray, QHash<QByteArray, QByteArray>> entries;
};

UnmergedStages unmergedStages(const QByteArray &listing)
{
    // Entries are "<mode> <object> <stage>\t<path>", each ended by NUL. Paths stay git's bytes until
    // they are shown: a name that is not UTF-8 still names its file, shown with replacement characters.
    UnmergedStages result;
    for (const QByteArray &entry : rawFields(listing)) {
        // The path starts after the first tab that follows a non-empty metadata part; tabs before
        // the metadata are no separator.
        qsizetype start = 0;
        while (start < entry.size() && entry.at(start) == '\t')
            ++start;
        const qsizetype tab = entry.indexOf('\t', start);
        if (tab < 0)
            continue;
        const QByteArray path = entry.mid(tab + 1);
        if (path.isEmpty())
            continue;
        QList<QByteArray> pieces = entry.mid(start, tab - start).split(' ');
        pieces.removeAll(QByteArray());
        if (!result.stages.contains(path))
            result.paths << path;
        result.stages[path].insert(pieces.size() >= 3 ? pieces.at(2) : QByteArray("?"));
        if (pieces.size() >= 3)
            result.entries[path].insert(pieces.at(2), pieces.at(0) + ' ' + pieces.at(1));
    }
    return result;
}

// git's own files: hidden by name, but they belong with the team's source.
// Where one side put a folder at a name where the other side has a file, git moves the file's
// version aside to "<name>~<side>" and leaves it conflicted under that name. For such a stand-in,
// the name it stands in for: the index holds a folder there and no file. `indexPaths` is every
// path of the index.
std::optional<QByteArray> standInFor(const QByteArray &path, const QSet<QByteArray> &indexPaths,
                                     const QSet<QByteArray> &indexFolders)
{
    // git flattens the side's name, so the part after "~" holds no "/".
    const qsizetype tilde = path.lastIndexOf('~');
    if (tilde <= 0 || path.indexOf('/', tilde) >= 0 || path.at(tilde - 1) == '/')
        return std::nullopt;
    const QByteArray name = path.left(tilde);
    if (!indexFolders.contains(name) || indexPaths.contains(name))
        return std::nullopt;
    return name;
}

// What staging must know from git's listings of the folder before it adds anything.
struct StagingScan
{
    QStringList embedded;       // sub-folders that are repositories of their own
    QList<QByteArray> unmerged; // paths git holds in conflict stages
    // Untracked files that an ignore file lets through although publishing leaves them out: staging
    // would add them, so they are taken out of the index again right after.
    QByteArray keptOut;
};

// Reads the untracked listing and the index listing, which grow with the folder, and looks at the
// folders of links to a commit: on a worker thread, never the caller's.
StagingScan scanForStaging(const QString &folder, const QByteArray &untracked, const QByteArray &staged)
{
    StagingScan scan;
    for (const QByteArray &entry : rawFields(untracked)) {
        if (entry.endsWith('/'))
            scan.embedded << QString::fromUtf8(entry.chopped(1));
        else if (keptOutOfPublishing(entry))
            scan.keptOut += entry + '\0';
    }
    const QByteArray root = QFile::encodeName(folder);
    for (const QByteArray &entry : rawFields(staged)) {
        const qsizetype tab = entry.indexOf('\t');
        // "<mode> <object> <stage>\t<path>": a stage other than 0 is a conflict git left.
        if (tab > 2 && entry.at(tab - 1) != '0' && entry.at(tab - 2) == ' ' &&
            (scan.unmerged.isEmpty() || scan.unmerged.last() != entry.mid(tab + 1)))
            scan.unmerged << entry.mid(tab + 1);
        if (!entry.startsWith("160000 ") || tab < 0)
            continue;
        // A link to a commit that a teammate committed leaves an empty folder in a checkout; only a
        // folder holding a repository of its own (its ".git", a folder or a file) is refused.
        const QByteArray path = entry.mid(tab + 1);
        struct stat info;
        if (::lstat((root + '/' + path).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
            ::lstat((root + '/' + path + "/.git").constData(), &info) == 0 &&
            !scan.embedded.contains(QString::fromUtf8(path)))
            scan.embedded << QString::fromUtf8(path);
    }
    return scan;
}

// Reads "ls-files -z -t --stage --others": each entry tagged "? " when untracked, else with the
// tag of an index entry ("H ", "S ", "M ", …) before "<mode> <object> <stage>\t<path>".
StagingScan scanTaggedListing(const QString &folder, const QByteArray &listing)
{
    QByteArray untracked;
    QByteArray staged;
    for (const QByteArray &entry : rawFields(listing)) {
        if (entry.size() < 3 || entry.at(1) != ' ')
            continue;
        QByteArray &into = entry.at(0) == '?' ? untracked : staged;
        into += QByteArrayView(entry).sliced(2);
        into += '\0';
    }
    return scanForStaging(folder, untracked, staged);
}

// Stages every change of the folder; an error text when that fails. A sub-folder that is a
// repository of its own would be staged as a bare link to a commit, its files reaching neither the
// site nor teammates: such folders are refused before anything is staged. git lists them among the
// untracked entries with a trailing "/", and skips ignored ones as staging does. One the user added
// with git themselves is such a link in the index already (mode 160000), and staging keeps it as
// long as its folder is there.
QCoro::Task<std::optional<QString>> stageEverything(QString folder)
{
    // Folders linked before the exclude list was written get it now, before anything is staged.
    if (const auto error = co_await keepPrivateFilesOut(folder))
        co_return error;
    // The untracked entries and the index's, in one listing told apart by git's tags.
    const QStringList listingArgs{QStringLiteral("ls-files"), QStringLiteral("-z"),
                                  QStringLiteral("-t"),       QStringLiteral("--stage"),
                                  QStringLiteral("--others"), QStringLiteral("--exclude-standard")};
    const Git::RunResult listing = co_await runIn(folder, listingArgs);
    if (failed(listing))
        co_return errorText(listing);
    // Named, not a temporary inside the co_await (g++ 12).
    QFuture<StagingScan> scanning = QtConcurrent::run(&scanTaggedListing, folder, listing.standardOutputBytes);
    const StagingScan scan = co_await scanning;
    if (!scan.embedded.isEmpty())
        co_return Texts::embeddedRepositories(scan.embedded);
    // Staging would take a file with its conflict markers for settled. Within a merge the callers
    // have made sure that none is left unresolved; outside one nothing may be.
    if (!scan.unmerged.isEmpty() && !mergeInProgress(folder))
        co_return Texts::unmergedLeft(scan.unmerged);
    const QByteArray &keptOut = scan.keptOut;

    const QStringList addArgs{QStringLiteral("add"), QStringLiteral("-A")};
    const Git::RunResult add = co_await runIn(folder, addArgs);
    if (failed(add))
        co_return stepErrorText(QStringLiteral("staging the changes"), add);
    if (!keptOut.isEmpty()) {
        // Paths, not pathspecs, as NUL-separated bytes: each names exactly its own file.
        const QStringList removeArgs{QStringLiteral("update-index"), QStringLiteral("-z"),
                                     QStringLiteral("--force-remove"), QStringLiteral("--stdin")};
        const Git::RunResult remove = co_await runIn(folder, removeArgs, std::nullopt, std::nullopt, keptOut);
        if (failed(remove))
            co_return errorText(remove);
    }
    co_return std::nullopt;
}

// The entries of a NUL-separated porcelain status listing that are changes to commit: untracked
// files ("??") are left out, as staging leaves the private and bulky ones untracked on purpose.
QByteArray stagedEntries(const QByteArray &listing)
{
    const QList<QByteArray> fields = rawFields(listing);
    QByteArray staged;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const QByteArray &entry = fields.at(i);
        if (entry.startsWith("??"))
            continue;
        staged += entry + '\0';
        // A rename or copy is followed by its old path in a field of its own.
        const bool renamed =
            entry.size() >= 2 && (entry.at(0) == 'R' || entry.at(0) == 'C' || entry.at(1) == 'R' || entry.at(1) == 'C');
        if (renamed && i + 1 < fields.size())
            staged += fields.at(++i) + '\0';
    }
    return staged;
}

// What the working tree holds on the way of the paths the team's commits write, as far as it can be
// told without git: each entry is looked at once, and nothing beneath an entry that is no folder.
struct WayCandidates
{
    QList<QByteArray> present;      // no folder, at a written path or a folder on the way: in the way unless tracked
    QByteArray presentQueries;      // git's queries for the index's entry at each, NUL-separated
    QList<QByteArray> repositories; // folders on the way holding a ".git": in the way unless tracked as a link
    QList<QByteArray> folders;      // folders where the team writes a file: in the way when holding untracked entries
};

enum class WorkTreeEntry { absent, folder, repository, other };

WorkTreeEntry workTreeEntry(const QByteArray &path)
{
    struct stat info;
    // A path git cannot reach either (a folder without search permission) is left to git's own error.
    if (::lstat(path.constData(), &info) != 0)
        return WorkTreeEntry::absent;
    if (!S_ISDIR(info.st_mode))
        return WorkTreeEntry::other;
    return ::lstat((path + "/.git").constData(), &info) == 0 ? WorkTreeEntry::repository : WorkTreeEntry::folder;
}

// Reads git's listing of the paths the team writes (of any size) and looks at each of them and the
// folders on their way in the working tree: on a worker thread, never the caller's.
WayCandidates wayCandidates(const QString &folder, const QList<QByteArray> &written)
{
    const QByteArray root = QFile::encodeName(folder) + '/';
    WayCandidates candidates;
    QHash<QByteArray, WorkTreeEntry> looked; // folders on the way, each looked at once
    for (const QByteArray &path : written) {
        // git never writes outside the folder; such a name is not looked at.
        if (!FolderRules::isInsideFolder(path))
            continue;
        bool reachable = true;
        for (const QByteArray &folderPath : FolderRules::foldersOf(path)) {
            auto known = looked.constFind(folderPath);
            if (known == looked.cend()) {
                known = looked.insert(folderPath, workTreeEntry(root + folderPath));
                if (*known == WorkTreeEntry::other)
                    candidates.present << folderPath;
                else if (*known == WorkTreeEntry::repository)
                    candidates.repositories << folderPath;
            }
            // Nothing lies beneath what is no plain folder: git writes it all anew there.
            if (*known != WorkTreeEntry::folder) {
                reachable = false;
                break;
            }
        }
        if (!reachable)
            continue;
        switch (workTreeEntry(root + path)) {
        case WorkTreeEntry::absent:
            break;
        case WorkTreeEntry::other:
            candidates.present << path;
            break;
        case WorkTreeEntry::folder:
        case WorkTreeEntry::repository:
            candidates.folders << path;
            break;
        }
    }
    for (const QByteArray &path : std::as_const(candidates.present))
        candidates.presentQueries += ":0:" + path + '\0';
    return candidates;
}

// What the index says of paths asked about: those it does not hold, and the contents of those it
// does that git has among its objects.
struct IndexAnswers
{
    QList<QByteArray> missing;
    QSet<QByteArray> knownObjects;
    QSet<QByteArray> tracked; // the paths asked that the index holds
    // What the index holds at each path it holds, its object id.
    QHash<QByteArray, QByteArray> ids;
};

// Reads git's answers to ":0:<path>" queries in the order asked ("<object id> <type>", "<object id>
// missing" for content git lacks, or "<query> missing" for a path the index lacks, each on a line of
// its own): on a worker thread.
IndexAnswers readIndexAnswers(const QList<QByteArray> &asked, const QByteArray &answers)
{
    IndexAnswers read;
    QByteArrayView all(answers);
    qsizetype at = 0;
    for (const QByteArray &path : asked) {
        const QByteArray missingAnswer = ":0:" + path + " missing\n";
        if (all.sliced(std::min(at, all.size())).startsWith(missingAnswer)) {
            read.missing << path;
            at += missingAnswer.size();
            continue;
        }
        const qsizetype end = answers.indexOf('\n', at);
        // An answer cut short: whatever git did not vouch for counts as untracked.
        if (end < 0) {
            read.missing << path;
            at = answers.size();
            continue;
        }
        const QByteArrayView line = all.sliced(at, end - at);
        const qsizetype space = line.indexOf(' ');
        if (space > 0) {
            const QByteArray id = line.first(space).toByteArray();
            if (line.sliced(space + 1) != "missing")
                read.knownObjects.insert(id);
            read.ids.insert(path, id);
        }
        read.tracked.insert(path);
        at = end + 1;
    }
    return read;
}

// A git command with `paths` as literal pathspecs on its argument vector, and the paths that cannot
// be put there: an argument carries text, and a name that is not UTF-8 would name another file.
std::pair<QStringList, QList<QByteArray>> literalPathspecArguments(const QStringList &command,
                                                                   const QList<QByteArray> &paths)
{
    QStringList arguments{QStringLiteral("--literal-pathspecs")};
    arguments << command << QStringLiteral("--");
    QList<QByteArray> unsayable;
    for (const QByteArray &path : paths) {
        const QString text = QString::fromUtf8(path);
        if (text.toUtf8() == path)
            arguments << text;
        else
            unsayable << path;
    }
    return {arguments, unsayable};
}

// The folders among `repositories` that an "ls-files --stage -z" listing does not hold as links
// to a commit.
QList<QByteArray> notLinkedInIndex(const QList<QByteArray> &repositories, const QByteArray &listing)
{
    QSet<QByteArray> linked;
    for (const QByteArray &entry : rawFields(listing)) {
        const qsizetype tab = entry.indexOf('\t');
        if (entry.startsWith("160000 ") && tab >= 0)
            linked.insert(entry.mid(tab + 1));
    }
    QList<QByteArray> notLinked;
    for (const QByteArray &path : repositories) {
        if (!linked.contains(path))
            notLinked << path;
    }
    return notLinked;
}

// The folders among `folders` that hold an entry of an "ls-files --others -z" listing.
QList<QByteArray> holdingEntries(const QList<QByteArray> &folders, const QByteArray &listing)
{
    QSet<QByteArray> holding;
    for (const QByteArray &entry : rawFields(listing)) {
        for (const QByteArray &folderPath : FolderRules::foldersOf(entry))
            holding.insert(folderPath);
    }
    QList<QByteArray> held;
    for (const QByteArray &path : folders) {
        if (holding.contains(path))
            held << path;
    }
    return held;
}

// What the team's commits change in the folder since the histories parted (everything the team has
// when they never met, or the folder has no commit yet): each path with what the team's side holds
// there, read from one listing of git's.
struct TeamChanges
{
    QList<QByteArray> paths;   // every path the team changed, deleted ones too
    QList<QByteArray> written; // those the team's side holds something at
    // What the team's side holds at each path: what the merge may leave there.
    QHash<QByteArray, QList<CollabCheckpoint::State>> theirs;
    QByteArray outside; // a path that is not plainly inside the folder, when there is one
    // Those the histories' common commit held (every one when the histories never met): only such a
    // path can have been renamed on this side.
    QList<QByteArray> inBase;
    // What the common commit held at each path it held, its object id; empty when the histories
    // never met.
    QHash<QByteArray, QByteArray> baseIds;
};

CollabCheckpoint::State stateOfTreeEntry(const QByteArray &mode, const QByteArray &id)
{
    using Kind = CollabCheckpoint::Kind;
    if (mode == "100755")
        return {Kind::executable, id};
    if (mode.startsWith("100"))
        return {Kind::file, id};
    if (mode == "120000")
        return {Kind::link, id};
    if (mode == "160000" || mode == "040000")
        return {Kind::folder, {}};
    return {Kind::absent, {}};
}

// Reads "diff --raw -z" (":<old mode> <new mode> <old id> <new id> <status>", then the path) or,
// from `ls-tree -r -z`, "<mode> <type> <id>\t<path>" entries: on a worker thread.
TeamChanges readTeamChanges(const QByteArray &listing, bool fromTree)
{
    TeamChanges changes;
    const QList<QByteArray> fields = listing.split('\0');
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const QByteArray &field = fields.at(i);
        if (field.isEmpty())
            continue;
        QByteArray path;
        CollabCheckpoint::State state;
        bool added = false; // new on the team's side: not in the common commit
        if (fromTree) {
            const qsizetype tab = field.indexOf('\t');
            if (tab < 0)
                continue;
            const QList<QByteArray> meta = field.left(tab).split(' ');
            path = field.mid(tab + 1);
            state = meta.size() == 3 ? stateOfTreeEntry(meta.at(0), meta.at(2)) : CollabCheckpoint::State{};
        } else {
            if (!field.startsWith(':') || i + 1 >= fields.size())
                continue;
            const QList<QByteArray> meta = field.mid(1).split(' ');
            path = fields.at(++i);
            if (meta.size() < 5)
                continue;
            state = meta.at(4).startsWith('D') ? CollabCheckpoint::State{} : stateOfTreeEntry(meta.at(1), meta.at(3));
            added = meta.at(4).startsWith('A');
            if (!added)
                changes.baseIds.insert(path, meta.at(2));
        }
        if (path.isEmpty())
            continue;
        if (changes.outside.isEmpty() && !FolderRules::isInsideFolder(path))
            changes.outside = path;
        changes.paths << path;
        changes.theirs.insert(path, {state});
        if (state.kind != CollabCheckpoint::Kind::absent)
            changes.written << path;
        if (!added)
            changes.inBase << path;
    }
    return changes;
}

QCoro::Task<std::variant<TeamChanges, QString>> teamChanges(QString folder)
{
    const QStringList changedArgs{QStringLiteral("diff"),        QStringLiteral("--raw"),
                                  QStringLiteral("-z"),          QStringLiteral("--no-renames"),
                                  QStringLiteral("--no-abbrev"), QStringLiteral("HEAD...FETCH_HEAD"),
                                  QStringLiteral("--")};
    Git::RunResult changed = co_await runIn(folder, changedArgs);
    bool fromTree = false;
    if (failed(changed)) {
        const QStringList treeArgs{QStringLiteral("ls-tree"), QStringLiteral("-r"), QStringLiteral("-z"),
                                   QStringLiteral("--full-tree"), QStringLiteral("FETCH_HEAD")};
        const Git::RunResult tree = co_await runIn(folder, treeArgs);
        if (failed(tree))
            co_return errorText(changed);
        changed = tree;
        fromTree = true;
    }
    // Named, not a temporary inside the co_await (g++ 12).
    QFuture<TeamChanges> reading = QtConcurrent::run(&readTeamChanges, changed.standardOutputBytes, fromTree);
    co_return co_await reading;
}

// The untracked entries of the folder (ignored ones included) that merging the fetched commits
// would write over: git takes an ignored file for expendable, yet it may be the user's only copy
// of a secret. Only the paths the team's commits write and the folders on their way are looked at,
// never a listing of the whole folder (a package folder of a hundred thousand ignored files). An
// error text when git cannot tell; an empty list when nothing is in the way.
struct InTheWay
{
    QList<QByteArray> paths;
    // Contents of files at the paths the team writes that git is known to hold: what noting those
    // files need not ask about again.
    QSet<QByteArray> knownObjects;
    // Files at the paths the team writes that the index holds.
    QSet<QByteArray> tracked;
    // Their object ids in the index.
    QHash<QByteArray, QByteArray> ids;
};

QCoro::Task<std::variant<InTheWay, QString>> untrackedInTheWay(QString folder, QList<QByteArray> written)
{
    QFuture<WayCandidates> looking = QtConcurrent::run(&wayCandidates, folder, std::move(written));
    const WayCandidates candidates = co_await looking;

    InTheWay found;
    QList<QByteArray> &inTheWay = found.paths;
    // An untracked file where the team writes a file, or where the team needs a folder. git reads
    // the names as NUL-separated bytes, so every name, UTF-8 or not, names its own entry.
    if (!candidates.present.isEmpty()) {
        const QStringList indexArgs{QStringLiteral("cat-file"),
                                    QStringLiteral("--batch-check=%(objectname) %(objecttype)"), QStringLiteral("-z")};
        const Git::RunResult index =
            co_await runIn(folder, indexArgs, std::nullopt, std::nullopt, candidates.presentQueries);
        if (failed(index))
            co_return errorText(index);
        QFuture<IndexAnswers> reading =
            QtConcurrent::run(&readIndexAnswers, candidates.present, index.standardOutputBytes);
        IndexAnswers answers = co_await reading;
        inTheWay += answers.missing;
        found.knownObjects = std::move(answers.knownObjects);
        found.tracked = std::move(answers.tracked);
        found.ids = std::move(answers.ids);
    }
    // A repository of the user's own on the way (seldom: asked by name). One that the index holds
    // as a link to a commit is the folder's own.
    if (!candidates.repositories.isEmpty()) {
        const auto [linkArgs, unsayable] = literalPathspecArguments(
            {QStringLiteral("ls-files"), QStringLiteral("--stage"), QStringLiteral("-z")}, candidates.repositories);
        inTheWay += unsayable;
        if (unsayable.size() < candidates.repositories.size()) {
            const Git::RunResult links = co_await runIn(folder, linkArgs);
            if (failed(links))
                co_return errorText(links);
            QFuture<QList<QByteArray>> reading =
                QtConcurrent::run(&notLinkedInIndex, candidates.repositories, links.standardOutputBytes);
            inTheWay += co_await reading;
        }
    }
    // A folder where the team writes a file, holding untracked entries (seldom: asked by name; git
    // lists an untracked folder as one entry, without what it holds).
    if (!candidates.folders.isEmpty()) {
        const auto [holdingArgs, unsayable] = literalPathspecArguments(
            {QStringLiteral("ls-files"), QStringLiteral("--others"), QStringLiteral("--directory"),
             QStringLiteral("--no-empty-directory"), QStringLiteral("-z")},
            candidates.folders);
        inTheWay += unsayable;
        if (unsayable.size() < candidates.folders.size()) {
            const Git::RunResult holding = co_await runIn(folder, holdingArgs);
            if (failed(holding))
                co_return errorText(holding);
            QFuture<QList<QByteArray>> reading =
                QtConcurrent::run(&holdingEntries, candidates.folders, holding.standardOutputBytes);
            inTheWay += co_await reading;
        }
    }
    std::sort(inTheWay.begin(), inTheWay.end());
    inTheWay.erase(std::unique(inTheWay.begin(), inTheWay.end()), inTheWay.end());
    co_return found;
}

enum class Merged { merged, conflicted, failed };
struct TeamMerge
{
    Merged result;
    QString message; // git's text or the engine's, when failed
};

// The new names of renames, from "diff --name-status -z" ("R<score>", the old name, the new name),
// whose old names are among `teamPaths`: on a worker thread.
QList<QByteArray> renamedOnto(const QByteArray &listing, const QList<QByteArray> &teamPaths)
{
    const QList<QByteArray> fields = rawFields(listing);
    QList<QByteArray> paths;
    if (fields.size() < 3)
        return paths;
    const QSet<QByteArray> team(teamPaths.cbegin(), teamPaths.cend());
    for (qsizetype i = 0; i + 2 < fields.size(); i += 3) {
        if (team.contains(fields.at(i + 1)))
            paths << fields.at(i + 2);
    }
    return paths;
}

// Whether this side may have renamed a path the team changed: one the common commit held that the
// index does not hold as a file now. (The index is the last commit's here: everything was committed.)
bool mayBeRenamedHere(const TeamChanges &changes, const QSet<QByteArray> &tracked)
{
    return std::any_of(changes.inBase.cbegin(), changes.inBase.cend(),
                       [&](const QByteArray &path) { return !tracked.contains(path); });
}

// Where this side renamed a file the team changed, the new name gets the team's change: the merge
// writes there too.
QCoro::Task<std::variant<QList<QByteArray>, QString>> renamedHere(QString folder, QList<QByteArray> teamPaths)
{
    const QStringList renamedArgs{
        QStringLiteral("diff"), QStringLiteral("--name-status"),   QStringLiteral("-z"),
        QStringLiteral("-M"),   QStringLiteral("--diff-filter=R"), QStringLiteral("FETCH_HEAD...HEAD"),
        QStringLiteral("--")};
    const Git::RunResult renamed = co_await runIn(folder, renamedArgs);
    if (failed(renamed))
        co_return errorText(renamed);
    QFuture<QList<QByteArray>> reading =
        QtConcurrent::run(&renamedOnto, renamed.standardOutputBytes, std::move(teamPaths));
    co_return co_await reading;
}

// The answers of "cat-file --batch-check=%(objectname) %(objecttype) -z" to "<tree>:<path>" queries,
// one a path in `asked` order: where the merged tree holds a file other than the team's version,
// that file is what the merge may leave, with either mode (a merge keeps the mode of one side). On
// a worker thread.
QHash<QByteArray, QList<CollabCheckpoint::State>>
readMergedVersions(const QList<QByteArray> &asked, const QByteArray &tree,
                   const QHash<QByteArray, QList<CollabCheckpoint::State>> &theirs, const QByteArray &answers)
{
    using Kind = CollabCheckpoint::Kind;
    QHash<QByteArray, QList<CollabCheckpoint::State>> merged;
    QByteArrayView all(answers);
    qsizetype at = 0;
    for (const QByteArray &path : asked) {
        const QByteArray missingAnswer = tree + ':' + path + " missing\n";
        if (all.sliced(std::min(at, all.size())).startsWith(missingAnswer)) {
            at += missingAnswer.size();
            continue;
        }
        const qsizetype end = answers.indexOf('\n', at);
        if (end < 0)
            break;
        const QList<QByteArray> fields = answers.mid(at, end - at).split(' ');
        at = end + 1;
        if (fields.size() != 2 || fields.at(1) != "blob" || !FolderRules::isObjectId(fields.at(0)))
            continue;
        const QByteArray &id = fields.at(0);
        const QList<CollabCheckpoint::State> team = theirs.value(path);
        if (std::any_of(team.begin(), team.end(),
                        [&](const CollabCheckpoint::State &state) { return state.value == id; }))
            continue;
        merged.insert(path, {CollabCheckpoint::State{Kind::file, id}, CollabCheckpoint::State{Kind::executable, id}});
    }
    return merged;
}

// What the merge of the fetched commits leaves where both sides changed a file, worked out
// beforehand without touching the folder: the merged version is the merge's own as much as the
// team's is. Nothing when git cannot tell (no commit yet, histories that never met): the team's
// versions stand alone then.
QCoro::Task<QHash<QByteArray, QList<CollabCheckpoint::State>>>
mergedVersions(QString folder, TeamChanges changes, QHash<QByteArray, QByteArray> ownIds)
{
    using Kind = CollabCheckpoint::Kind;
    QList<QByteArray> asked;
    bool changedHereToo = false;
    for (const QByteArray &path : changes.written) {
        const QList<CollabCheckpoint::State> team = changes.theirs.value(path);
        if (std::any_of(team.begin(), team.end(), [](const CollabCheckpoint::State &state) {
                return state.kind == Kind::file || state.kind == Kind::executable;
            })) {
            asked << path;
            // Where this side still holds the common commit's file (or none), the merge leaves the
            // team's version, already known: only a file both sides changed needs git to merge it.
            const auto own = ownIds.constFind(path);
            if (own != ownIds.cend() && *own != changes.baseIds.value(path))
                changedHereToo = true;
        }
    }
    if (!changedHereToo)
        co_return {};
    const QStringList mergeTreeArgs{QStringLiteral("merge-tree"), QStringLiteral("--write-tree"),
                                    QStringLiteral("--no-messages"), QStringLiteral("HEAD"),
                                    QStringLiteral("FETCH_HEAD")};
    const Git::RunResult tree = co_await runIn(folder, mergeTreeArgs);
    // 1: conflicts, the tree written all the same (conflicted files with their markers).
    const QByteArray treeId = tree.standardOutputBytes.left(tree.standardOutputBytes.indexOf('\n'));
    if (tree.signal != 0 || (tree.code != 0 && tree.code != 1) || !FolderRules::isObjectId(treeId))
        co_return {};
    QByteArray queries;
    for (const QByteArray &path : std::as_const(asked))
        queries += treeId + ':' + path + '\0';
    const QStringList lookArgs{QStringLiteral("cat-file"), QStringLiteral("--batch-check=%(objectname) %(objecttype)"),
                               QStringLiteral("-z")};
    const Git::RunResult looked = co_await runIn(folder, lookArgs, std::nullopt, std::nullopt, queries);
    if (failed(looked))
        co_return {};
    QFuture<QHash<QByteArray, QList<CollabCheckpoint::State>>> reading =
        QtConcurrent::run(&readMergedVersions, asked, treeId, changes.theirs, looked.standardOutputBytes);
    co_return co_await reading;
}

// The first line of one of git's small files, read as HEAD is (never through a link, never waiting on
// a FIFO); empty when it cannot be read.
QByteArray firstLineOf(const QByteArray &path)
{
    const int fd = FolderRules::openRegularFile(path);
    if (fd < 0)
        return {};
    QByteArray content(512, '\0');
    const ssize_t n = ::read(fd, content.data(), size_t(content.size()));
    ::close(fd);
    if (n <= 0)
        return {};
    content.truncate(n);
    const qsizetype end = content.indexOf('\n');
    return end < 0 ? QByteArray() : content.left(end);
}

// The commit the folder's main names in a file of its own; empty when git keeps it otherwise (among
// packed references, in another store), and then nobody relies on it. On a worker thread.
QByteArray mainCommit(const QString &folder)
{
    const QByteArray id = firstLineOf(QFile::encodeName(FolderRules::commonDirectory(folder) +
                                                        QStringLiteral("/refs/heads/") + CollabEngine::branchName()));
    return FolderRules::isObjectId(id) ? id : QByteArray();
}

// Whether the commit the last fetch brought is `held` (a commit the folder's main is known to hold)
// or main's own: then the team has nothing the folder lacks. On a worker thread.
bool fetchedIsHeld(const QString &folder, const QByteArray &held)
{
    // "<id>\t\tbranch 'main' of <address>": the one line of a fetch of one branch by name.
    const QByteArray line =
        firstLineOf(QFile::encodeName(FolderRules::gitDirectory(folder) + QStringLiteral("/FETCH_HEAD")));
    const qsizetype tab = line.indexOf('\t');
    const QByteArray fetched = line.left(tab);
    if (tab < 0 || line.mid(tab, 2) != "\t\t" || !FolderRules::isObjectId(fetched))
        return false;
    return fetched == held || fetched == mainCommit(folder);
}

// Whether a merge that failed did for want of room in the folder, and then the text that says so:
// room for the largest of the files git says it could not write (the team's versions) cannot be had.
QCoro::Task<std::optional<QString>> mergeOutOfRoom(QString folder, Git::RunResult merge)
{
    static const QByteArray unwritten = "error: unable to write file ";
    QByteArray asked;
    for (const QByteArray &line : merge.standardErrorBytes.split('\n')) {
        if (line.startsWith(unwritten) && line.size() > unwritten.size())
            asked += "FETCH_HEAD:" + line.mid(unwritten.size()) + '\0';
    }
    qint64 largest = 0;
    if (!asked.isEmpty()) {
        const QStringList sizeArgs{QStringLiteral("cat-file"), QStringLiteral("--batch-check=%(objectsize)"),
                                   QStringLiteral("-z")};
        const Git::RunResult sized = co_await runIn(folder, sizeArgs, std::nullopt, std::nullopt, asked);
        if (!failed(sized)) {
            for (const QByteArray &line : sized.standardOutputBytes.split('\n'))
                largest = std::max(largest, line.trimmed().toLongLong());
        }
    }
    QFuture<std::optional<QString>> probing = QtConcurrent::run(&CollabGitSupport::roomShortfall, folder, largest);
    const std::optional<QString> cause = co_await probing;
    if (!cause)
        co_return std::nullopt;
    const QString said = stepErrorText(QStringLiteral("the merge"), merge).trimmed().section(u'\n', 0, 0).trimmed();
    co_return Texts::noRoom(QStringLiteral("the team’s work"), folder, *cause, said);
}

// Fetches the site's main and merges it into the folder's, as a pull would, but stops before the
// merge when it would write over a file of the user's that git does not track, or when the team's
// history names a path outside the folder. The paths the merge may write are noted first, each with
// the team's version as what the merge may leave there. A merge that stops with conflicted files
// stays for the user to settle; one that stops for any other reason (a hook, a locked index, a full
// disk) fails, and the caller puts back what is still as the merge left it.
QCoro::Task<TeamMerge> mergeTeamWork(QString folder, PlatformConfig config, Identity identity,
                                     CollabCheckpoint &checkpoint, QByteArray held = {})
{
    const QStringList fetchArgs{QStringLiteral("fetch"), QStringLiteral("--quiet"), CollabEngine::remoteName(),
                                CollabEngine::branchName()};
    const Git::RunResult fetch = co_await runIn(folder, fetchArgs, config);
    if (failed(fetch))
        co_return TeamMerge{Merged::failed, errorText(fetch)};
    // The team published nothing the folder lacks (the usual publish of one's own edits): there is
    // nothing to look at or merge.
    QFuture<bool> looking = QtConcurrent::run(&fetchedIsHeld, folder, held);
    const bool nothingNew = co_await looking;
    if (nothingNew)
        co_return TeamMerge{Merged::merged, {}};

    auto listed = co_await teamChanges(folder);
    if (const QString *error = std::get_if<QString>(&listed))
        co_return TeamMerge{Merged::failed, *error};
    const TeamChanges &changes = std::get<TeamChanges>(listed);
    // Nothing is read or written for a history that names a path outside the folder.
    if (!changes.outside.isEmpty())
        co_return TeamMerge{Merged::failed, Texts::outsideFolder(changes.outside)};

    auto inTheWay = co_await untrackedInTheWay(folder, changes.written);
    if (const QString *error = std::get_if<QString>(&inTheWay))
        co_return TeamMerge{Merged::failed, *error};
    if (const auto &paths = std::get<InTheWay>(inTheWay).paths; !paths.isEmpty())
        co_return TeamMerge{Merged::failed, Texts::wouldOverwrite(paths)};

    if (!changes.paths.isEmpty()) {
        QList<QByteArray> paths = changes.paths;
        if (mayBeRenamedHere(changes, std::get<InTheWay>(inTheWay).tracked)) {
            const auto renamed = co_await renamedHere(folder, changes.paths);
            if (const QString *error = std::get_if<QString>(&renamed))
                co_return TeamMerge{Merged::failed, *error};
            paths += std::get<QList<QByteArray>>(renamed);
        }
        QHash<QByteArray, QList<CollabCheckpoint::State>> accepted = changes.theirs;
        const auto merged = co_await mergedVersions(folder, changes, std::get<InTheWay>(inTheWay).ids);
        for (auto it = merged.cbegin(); it != merged.cend(); ++it) {
            QList<CollabCheckpoint::State> &states = accepted[it.key()];
            for (const CollabCheckpoint::State &state : it.value()) {
                if (!states.contains(state))
                    states << state;
            }
        }
        // A file the merge writes with conflict markers names the commit merged: noted, so that such
        // a file is known for the merge's own.
        checkpoint.noteMergeOfFetched();
        if (const auto error =
                co_await checkpoint.notePaths(paths, accepted, std::get<InTheWay>(inTheWay).knownObjects))
            co_return TeamMerge{Merged::failed, *error};
        releaseAside(std::move(paths));
        releaseAside(std::move(accepted));
    }
    releaseAside(std::move(listed));
    releaseAside(std::move(inTheWay));

    // No report is read, so git writes none. (Git::run turns off directory-rename detection: a folder
    // renamed here never takes the team's new files into it, where one could land on a private file.)
    const QStringList mergeArgs{QStringLiteral("merge"), QStringLiteral("--no-edit"), QStringLiteral("--no-stat"),
                                QStringLiteral("FETCH_HEAD")};
    const Git::RunResult merge = co_await runIn(folder, mergeArgs, std::nullopt, identity);
    if (!failed(merge))
        co_return TeamMerge{Merged::merged, {}};

    const QStringList unmergedArgs{QStringLiteral("ls-files"), QStringLiteral("-u"), QStringLiteral("-z")};
    const Git::RunResult unmerged = co_await runIn(folder, unmergedArgs);
    // git's own report of the merge ("… fix conflicts and then commit the result") would read as if
    // the conflict were there to settle.
    if (failed(unmerged))
        co_return TeamMerge{Merged::failed, Texts::conflictCheckFailed(errorText(unmerged))};
    if (!rawFields(unmerged.standardOutputBytes).isEmpty() && mergeInProgress(folder))
        co_return TeamMerge{Merged::conflicted, {}};
    // git says only that it could not write its index when a lock is in the way: the lock is named.
    if (const std::optional<QString> lock = GitSteps::indexLockInTheWay(folder, merge))
        co_return TeamMerge{Merged::failed, QStringLiteral("the merge: ") + *lock};
    // A disk that filled while git wrote the team's files: git names each file it could not write
    // (hundreds of lines), never why. The cause comes first, on one line, as a clone says it.
    if (const std::optional<QString> full = co_await mergeOutOfRoom(folder, merge))
        co_return TeamMerge{Merged::failed, *full};
    co_return TeamMerge{Merged::failed, stepErrorText(QStringLiteral("the merge"), merge)};
}

// Puts the folder back after a step failed, where it is still as the operation left it, and says
// that it was, what was left as the user made it, or that putting back failed too.
QCoro::Task<QString> putBackAfter(CollabCheckpoint &checkpoint, QString message)
{
    const CollabCheckpoint::Restored restored = co_await checkpoint.restore(true);
    const std::optional<QString> error = restored.error;
    if (!message.isEmpty() && !message.endsWith(u'\n') && (error || !restored.left.isEmpty() || restored.commitLeft))
        message += u'\n';
    // One cause (a lock in the way) is told, and what to do about it, once.
    if (error && !error->isEmpty() && message.trimmed().endsWith(error->trimmed()))
        co_return message + Texts::notPutBackEither();
    if (error)
        co_return message + Texts::notPutBack(*error);
    if (!restored.left.isEmpty() || restored.commitLeft)
        co_return message + CollabCheckpoint::leftText(restored.left, restored.commitLeft);
    // Said only when the step had changed something: a step that failed before it did leaves nothing
    // to put back. A refusal of conflict markers says itself what was and was not done.
    co_return restored.putBack && !Texts::isConflictMarkersLeft(message) ? Texts::putBack(message) : message;
}

// Why "symbolic-ref --short HEAD" failed: a folder on no branch, else git's own text (and how it
// stopped, when a signal ended it).
QString branchError(const Git::RunResult &branch)
{
    if (branch.signal == 0 &&
        QString::fromUtf8(branch.standardErrorBytes).contains(QStringLiteral("not a symbolic ref")))
        return Texts::detached();
    return errorText(branch);
}

// What git's HEAD file says plainly: the branch it names ("ref: refs/heads/<name>"), or a commit id
// (no branch); nothing when it says neither (a link, an unusual ref), and then git is asked. Read on
// a worker, never through a link, never waiting on a FIFO put in its place.
struct HeadFile
{
    std::optional<QString> branch;
    bool detached = false;
};

HeadFile headFile(const QString &gitDirectory)
{
    HeadFile said;
    const QByteArray path = QFile::encodeName(gitDirectory + QStringLiteral("/HEAD"));
    const int fd = FolderRules::openRegularFile(path);
    if (fd < 0)
        return said;
    QByteArray content(256, '\0');
    const ssize_t n = ::read(fd, content.data(), size_t(content.size()));
    ::close(fd);
    if (n <= 0 || n == content.size())
        return said;
    content.truncate(n);
    if (!content.endsWith('\n'))
        return said;
    content.chop(1);
    if (FolderRules::isObjectId(content)) {
        said.detached = true;
        return said;
    }
    static const QByteArray prefix = "ref: refs/heads/";
    const QByteArray name = content.mid(prefix.size());
    if (!content.startsWith(prefix) || name.isEmpty() || !FolderRules::isInsideFolder(name) ||
        std::any_of(name.begin(), name.end(), [](char c) { return uchar(c) < 0x21 || uchar(c) >= 0x7f || c == '\\'; }))
        return said;
    said.branch = QString::fromLatin1(name);
    return said;
}

// The folder must be on main: committing on another branch, or on none, would record the user's
// work where the team never looks, and the push of main would not carry it.
QCoro::Task<std::optional<QString>> notOnMain(QString folder)
{
    QFuture<HeadFile> reading = QtConcurrent::run(&headFile, FolderRules::gitDirectory(folder));
    const HeadFile said = co_await reading;
    if (said.detached)
        co_return Texts::detached();
    if (said.branch)
        co_return *said.branch == CollabEngine::branchName() ? std::nullopt
                                                             : std::optional<QString>(Texts::otherBranch(*said.branch));
    const QStringList branchArgs{QStringLiteral("symbolic-ref"), QStringLiteral("--short"), QStringLiteral("HEAD")};
    const Git::RunResult branch = co_await runIn(folder, branchArgs);
    if (failed(branch))
        co_return branchError(branch);
    const QString branchText = branch.standardOutput.trimmed();
    if (branchText != CollabEngine::branchName())
        co_return Texts::otherBranch(branchText);
    co_return std::nullopt;
}

// What every changing operation does first: refuses a folder off main, and puts back what an
// earlier operation left half done. An error text when the operation must not go on.
QCoro::Task<std::optional<QString>> readyToChange(QString folder, bool *putBack = nullptr)
{
    // A copy into the folder that was cut short is finished or undone before anything reads it.
    if (auto error = co_await CopyJournal::settle(folder))
        co_return error;
    if (auto error = co_await notOnMain(folder))
        co_return error;
    const CollabCheckpoint::Settled earlier = co_await CollabCheckpoint::settleEarlier(folder);
    if (earlier.error)
        co_return Texts::notPutBack(*earlier.error);
    // Said once, before anything else changes: the note is gone or set aside by now.
    if (earlier.notice)
        co_return earlier.notice;
    if (putBack)
        *putBack = earlier.putBack;
    co_return std::nullopt;
}

// Takes out of the index every private or bulky path that the last commit does not hold (nor,
// during a merge, the commit being merged): whatever staged it, by this operation or an earlier one,
// it must not reach the team.
QCoro::Task<std::optional<QString>> unstagePrivatePaths(QString folder, QList<QByteArray> candidates);

QCoro::Task<std::optional<QString>> unstageNewPrivatePaths(QString folder)
{
    const QStringList addedArgs{
        QStringLiteral("diff"), QStringLiteral("--cached"),     QStringLiteral("--name-only"),
        QStringLiteral("-z"),   QStringLiteral("--no-renames"), QStringLiteral("--diff-filter=A"),
        QStringLiteral("--")};
    const Git::RunResult added = co_await runIn(folder, addedArgs);
    if (failed(added))
        co_return errorText(added);
    QList<QByteArray> candidates;
    for (const QByteArray &path : rawFields(added.standardOutputBytes)) {
        if (keptOutOfPublishing(path))
            candidates << path;
    }
    co_return co_await unstagePrivatePaths(folder, candidates);
}

// Takes the private or bulky paths among `candidates`, new to the index, out of it again, but for
// those the commit being merged holds.
QCoro::Task<std::optional<QString>> unstagePrivatePaths(QString folder, QList<QByteArray> candidates)
{
    if (candidates.isEmpty())
        co_return std::nullopt;
    if (mergeInProgress(folder)) {
        // A teammate's committed file comes with the merge; leaving it out would delete it for everyone.
        const QStringList theirsArgs{QStringLiteral("ls-tree"), QStringLiteral("-r"), QStringLiteral("-z"),
                                     QStringLiteral("--name-only"), QStringLiteral("MERGE_HEAD")};
        const Git::RunResult theirs = co_await runIn(folder, theirsArgs);
        if (failed(theirs))
            co_return errorText(theirs);
        const QList<QByteArray> held = rawFields(theirs.standardOutputBytes);
        const QSet<QByteArray> theirPaths(held.cbegin(), held.cend());
        candidates.removeIf([&](const QByteArray &path) { return theirPaths.contains(path); });
        if (candidates.isEmpty())
            co_return std::nullopt;
    }
    QByteArray input;
    for (const QByteArray &path : std::as_const(candidates))
        input += path + '\0';
    const QStringList removeArgs{QStringLiteral("update-index"), QStringLiteral("-z"), QStringLiteral("--force-remove"),
                                 QStringLiteral("--stdin")};
    const Git::RunResult remove = co_await runIn(folder, removeArgs, std::nullopt, std::nullopt, input);
    if (failed(remove))
        co_return errorText(remove);
    co_return std::nullopt;
}

// What a status listing says is staged, and the private or bulky paths among those new to the
// index: on a worker thread.
struct StagedNow
{
    QByteArray staged;
    QList<QByteArray> privateAdded;
};

StagedNow readStaged(const QByteArray &listing)
{
    StagedNow now;
    now.staged = stagedEntries(listing);
    const QList<QByteArray> fields = rawFields(now.staged);
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const QByteArray &entry = fields.at(i);
        if (entry.size() < 4)
            continue;
        // New to the index: added, or the new name of a rename or copy (whose old name follows).
        const char x = entry.at(0);
        if ((x == 'A' || x == 'R' || x == 'C') && keptOutOfPublishing(entry.mid(3)))
            now.privateAdded << entry.mid(3);
        if (x == 'R' || x == 'C' || entry.at(1) == 'R' || entry.at(1) == 'C')
            ++i;
    }
    return now;
}

// Stages and commits every change; the steps of commitAll, noting what it staged as the operation's
// own in its checkpoint before it commits (git may stop in the user's hook, or the app be cut off
// there: the staging is put back then, the folder's changes left as they were).
QCoro::Task<std::optional<QString>> commitChanges(QString folder, Identity identity, Texts::MarkerStep step,
                                                  CollabCheckpoint &checkpoint)
{
    if (const auto error = co_await stageEverything(folder))
        co_return error;
    // NUL-separated and read as bytes: a name that is not UTF-8 (printed raw when the user's git
    // does not quote paths) must not make the whole listing read as empty, nothing committed. The
    // same listing says which private or bulky paths staging made new to the index.
    const QStringList statusArgs{QStringLiteral("status"), QStringLiteral("--porcelain"), QStringLiteral("-z")};
    Git::RunResult status = co_await runIn(folder, statusArgs);
    if (failed(status))
        co_return errorText(status);
    QFuture<StagedNow> reading = QtConcurrent::run(&readStaged, status.standardOutputBytes);
    StagedNow now = co_await reading;
    if (!now.privateAdded.isEmpty()) {
        if (const auto error = co_await unstagePrivatePaths(folder, now.privateAdded))
            co_return error;
        // Seldom: what is staged is listed again without them.
        status = co_await runIn(folder, statusArgs);
        if (failed(status))
            co_return errorText(status);
        QFuture<StagedNow> again = QtConcurrent::run(&readStaged, status.standardOutputBytes);
        now = co_await again;
    }
    const QByteArray &staged = now.staged;
    if (staged.isEmpty())
        co_return std::nullopt;
    if (const auto error = co_await refuseNewConflictMarkers(folder, step))
        co_return error;
    if (const auto error = co_await checkpoint.noteOwnState())
        co_return error;
    const QStringList commitArgs{QStringLiteral("commit"), QStringLiteral("--quiet"), QStringLiteral("-m"),
                                 CollabEngine::commitMessage(staged)};
    const Git::RunResult commit = co_await runIn(folder, commitArgs, std::nullopt, identity);
    if (failed(commit))
        co_return stepErrorText(QStringLiteral("the commit"), commit);
    co_return std::nullopt;
}

// Stages everything and concludes the merge in progress; the steps of completeMerge, noting what it
// staged as the operation's own before it commits (see commitChanges).
QCoro::Task<std::optional<QString>> concludeMerge(QString folder, Identity identity, Texts::MarkerStep step,
                                                  CollabCheckpoint &checkpoint)
{
    if (const auto error = co_await stageEverything(folder))
        co_return error;
    if (const auto error = co_await unstageNewPrivatePaths(folder))
        co_return error;
    if (const auto error = co_await refuseNewConflictMarkers(folder, step))
        co_return error;
    if (const auto error = co_await checkpoint.noteOwnState())
        co_return error;
    const QStringList commitArgs{QStringLiteral("commit"), QStringLiteral("--quiet"), QStringLiteral("--no-edit")};
    const Git::RunResult commit = co_await runIn(folder, commitArgs, std::nullopt, identity);
    if (failed(commit))
        co_return errorText(commit);
    co_return std::nullopt;
}

// Whether the merge in progress is one git never carried through (a merge that failed before it wrote
// the index, its state left behind): a path only the merged commit changed since the two parted
// still holds, in the index, the version it had before the merge. Concluding such a merge would
// record the team's change as undone. A path the user changed in the index since is theirs.
QCoro::Task<std::variant<bool, QString>> mergeNotCarriedThrough(QString folder)
{
    // Every path taken for changed when git cannot tell would make any merge look stale: a listing
    // that failed is a failure here.
    const auto theirs = co_await changedByTeam(folder, QStringLiteral("HEAD"), QStringLiteral("MERGE_HEAD"), false);
    if (const QString *error = std::get_if<QString>(&theirs))
        co_return *error;
    QSet<QByteArray> onlyTheirs = std::get<QSet<QByteArray>>(theirs);
    if (onlyTheirs.isEmpty())
        co_return false;
    const auto ours = co_await changedByTeam(folder, QStringLiteral("MERGE_HEAD"), QStringLiteral("HEAD"), false);
    if (const QString *error = std::get_if<QString>(&ours))
        co_return *error;
    onlyTheirs.subtract(std::get<QSet<QByteArray>>(ours));
    if (onlyTheirs.isEmpty())
        co_return false;
    const QStringList stagedArgs{QStringLiteral("diff"),         QStringLiteral("--cached"),
                                 QStringLiteral("--name-only"),  QStringLiteral("-z"),
                                 QStringLiteral("--no-renames"), QStringLiteral("--no-ext-diff"),
                                 QStringLiteral("HEAD"),         QStringLiteral("--")};
    const Git::RunResult staged = co_await runIn(folder, stagedArgs);
    if (failed(staged))
        co_return errorText(staged);
    for (const QByteArray &path : rawFields(staged.standardOutputBytes))
        onlyTheirs.remove(path);
    co_return !onlyTheirs.isEmpty();
}

// A merge state git never carried through is forgotten (files and index stay as they are), so that
// the publish merges the team's work afresh; an error text when it cannot be. Nothing when the merge
// in progress is a real one.
QCoro::Task<std::optional<QString>> forgetMergeNotCarriedThrough(QString folder, bool *forgotten)
{
    *forgotten = false;
    const auto stale = co_await mergeNotCarriedThrough(folder);
    if (const QString *error = std::get_if<QString>(&stale))
        co_return *error;
    if (!std::get<bool>(stale))
        co_return std::nullopt;
    const QStringList quitArgs{QStringLiteral("merge"), QStringLiteral("--quit")};
    const Git::RunResult quit = co_await runIn(folder, quitArgs);
    if (failed(quit))
        co_return errorText(quit);
    *forgotten = true;
    co_return std::nullopt;
}

// The paths among `candidates` that a commit holds.
QCoro::Task<std::variant<QSet<QByteArray>, QString>> heldBy(QString folder, QString commit,
                                                            QList<QByteArray> candidates)
{
    const QStringList treeArgs{QStringLiteral("ls-tree"), QStringLiteral("-r"), QStringLiteral("-z"),
                               QStringLiteral("--name-only"), commit};
    const Git::RunResult tree = co_await runIn(folder, treeArgs);
    if (failed(tree))
        co_return errorText(tree);
    QSet<QByteArray> held;
    for (const QByteArray &path : rawFields(tree.standardOutputBytes)) {
        if (candidates.contains(path))
            held.insert(path);
    }
    co_return held;
}

// Takes one side ("--ours" or "--theirs") for every conflicted file, noting first every path it
// writes; an error text when a step fails, and then the caller puts the folder back.
QCoro::Task<std::optional<QString>> settleTaking(QString side, QString folder, CollabCheckpoint &checkpoint)
{
    // NUL-separated and handed back to git as the same bytes, so every name, UTF-8 or not, names
    // its own file.
    const QStringList diffArgs{QStringLiteral("diff"), QStringLiteral("--name-only"), QStringLiteral("--diff-filter=U"),
                               QStringLiteral("-z")};
    const Git::RunResult conflicted = co_await runIn(folder, diffArgs);
    // A listing that failed is no "nothing conflicted": concluding then would commit the markers.
    if (failed(conflicted))
        co_return errorText(conflicted);
    const QList<QByteArray> paths = rawFields(conflicted.standardOutputBytes);
    if (paths.isEmpty())
        co_return std::nullopt;
    // A side that deleted a file has no version of it to check out: taking that side removes
    // the file. The stages tell which side has what.
    const QStringList stagesArgs{QStringLiteral("ls-files"), QStringLiteral("-u"), QStringLiteral("-z")};
    const Git::RunResult stages = co_await runIn(folder, stagesArgs);
    if (failed(stages))
        co_return errorText(stages);
    const UnmergedStages unmerged = unmergedStages(stages.standardOutputBytes);
    const QByteArray sideStage = side == QStringLiteral("--ours") ? QByteArray("2") : QByteArray("3");
    const QByteArray otherStage = side == QStringLiteral("--ours") ? QByteArray("3") : QByteArray("2");

    // A file pushed aside by the other side's folder of the same name is taken back to its
    // name, in place of that folder; one pushed aside by this side's folder goes, as a file
    // this side does not have. A name with "~" that either side's commit or the merge base holds
    // is a file of its own, never git's stand-in.
    QSet<QByteArray> indexPaths;
    QSet<QByteArray> indexFolders;
    QList<QByteArray> maybeStandIns;
    for (const QByteArray &path : paths) {
        const QSet<QByteArray> held = unmerged.stages.value(path);
        if (path.contains('~') && held.contains(sideStage) != held.contains(otherStage))
            maybeStandIns << path;
    }
    QSet<QByteArray> committed;
    if (!maybeStandIns.isEmpty()) {
        const QStringList indexArgs{QStringLiteral("ls-files"), QStringLiteral("-z")};
        const Git::RunResult index = co_await runIn(folder, indexArgs);
        if (failed(index))
            co_return errorText(index);
        for (const QByteArray &path : rawFields(index.standardOutputBytes)) {
            indexPaths.insert(path);
            for (const QByteArray &folderPath : FolderRules::foldersOf(path))
                indexFolders.insert(folderPath);
        }
        const QStringList baseArgs{QStringLiteral("merge-base"), QStringLiteral("--all"), QStringLiteral("HEAD"),
                                   QStringLiteral("MERGE_HEAD")};
        const Git::RunResult bases = co_await runIn(folder, baseArgs);
        if (failed(bases) && bases.code != 1)
            co_return errorText(bases);
        QStringList commits{QStringLiteral("HEAD"), QStringLiteral("MERGE_HEAD")};
        for (const QString &base : bases.standardOutput.split(u'\n', Qt::SkipEmptyParts)) {
            if (FolderRules::isObjectId(base.trimmed().toLatin1()))
                commits << base.trimmed();
        }
        for (const QString &commit : std::as_const(commits)) {
            const auto held = co_await heldBy(folder, commit, maybeStandIns);
            if (const QString *error = std::get_if<QString>(&held))
                co_return *error;
            committed.unite(std::get<QSet<QByteArray>>(held));
        }
    }

    QByteArray taken;
    QByteArray removed;
    QByteArray replaced;  // stand-ins and the folders in their way, to remove
    QByteArray restored;  // the stand-ins' names with this side's version, for the index
    QByteArray rewritten; // the same names, to write out
    QList<QByteArray> touched = paths;
    // What the steps below may leave at each path: the side's version, or nothing.
    QHash<QByteArray, QList<CollabCheckpoint::State>> accepted;
    const auto sideVersion = [&](const QByteArray &path) {
        const QList<QByteArray> entry = unmerged.entries.value(path).value(sideStage).split(' ');
        return entry.size() == 2 ? stateOfTreeEntry(entry.at(0), entry.at(1)) : CollabCheckpoint::State{};
    };
    for (const QByteArray &path : paths) {
        const QSet<QByteArray> held = unmerged.stages.value(path);
        const bool deletedThere = unmerged.stages.contains(path) && !held.contains(sideStage);
        const std::optional<QByteArray> name = held.contains(otherStage) || deletedThere || committed.contains(path)
                                                   ? std::nullopt
                                                   : standInFor(path, indexPaths, indexFolders);
        if (name) {
            replaced += *name + '\0' + path + '\0';
            restored += unmerged.entries.value(path).value(sideStage) + '\t' + *name + '\0';
            rewritten += *name + '\0';
            touched << *name;
            accepted[path] = {CollabCheckpoint::State{}};
            accepted[*name] = {sideVersion(path), CollabCheckpoint::State{}};
            continue;
        }
        accepted[path] = {deletedThere ? CollabCheckpoint::State{} : sideVersion(path), CollabCheckpoint::State{}};
        (deletedThere ? removed : taken) += path + '\0';
    }
    // Everything the steps below may write or delete, the user's edits of conflicted files and
    // whatever the folders in the way hold included.
    if (const auto error = co_await checkpoint.notePaths(touched, accepted))
        co_return error;

    // Literal pathspecs: a file named "*.txt" must not also touch the other .txt files. Names
    // go to git as NUL-separated bytes, so every name, UTF-8 or not, names its own file.
    if (!taken.isEmpty()) {
        const QStringList takeArgs{QStringLiteral("--literal-pathspecs"), QStringLiteral("checkout"), side,
                                   QStringLiteral("--pathspec-from-file=-"), QStringLiteral("--pathspec-file-nul")};
        const Git::RunResult take = co_await runIn(folder, takeArgs, std::nullopt, std::nullopt, taken);
        if (failed(take))
            co_return errorText(take);
    }
    if (!removed.isEmpty()) {
        const QStringList removeArgs{QStringLiteral("--literal-pathspecs"),
                                     QStringLiteral("rm"),
                                     QStringLiteral("--quiet"),
                                     QStringLiteral("--force"),
                                     QStringLiteral("--pathspec-from-file=-"),
                                     QStringLiteral("--pathspec-file-nul")};
        const Git::RunResult remove = co_await runIn(folder, removeArgs, std::nullopt, std::nullopt, removed);
        if (failed(remove))
            co_return errorText(remove);
    }
    if (!replaced.isEmpty()) {
        const QStringList removeArgs{QStringLiteral("--literal-pathspecs"),
                                     QStringLiteral("rm"),
                                     QStringLiteral("-r"),
                                     QStringLiteral("--quiet"),
                                     QStringLiteral("--force"),
                                     QStringLiteral("--pathspec-from-file=-"),
                                     QStringLiteral("--pathspec-file-nul")};
        const Git::RunResult remove = co_await runIn(folder, removeArgs, std::nullopt, std::nullopt, replaced);
        if (failed(remove))
            co_return errorText(remove);
        const QStringList indexArgs{QStringLiteral("update-index"), QStringLiteral("-z"),
                                    QStringLiteral("--index-info")};
        const Git::RunResult index = co_await runIn(folder, indexArgs, std::nullopt, std::nullopt, restored);
        if (failed(index))
            co_return errorText(index);
        // Never forced: whatever git does not track in the way stays, and git says so.
        const QStringList writeArgs{QStringLiteral("checkout-index"), QStringLiteral("-z"), QStringLiteral("--stdin")};
        const Git::RunResult write = co_await runIn(folder, writeArgs, std::nullopt, std::nullopt, rewritten);
        if (failed(write))
            co_return errorText(write);
    }
    co_return std::nullopt;
}

QStringList pushArguments()
{
    return {QStringLiteral("push"), QStringLiteral("--quiet"), CollabEngine::remoteName(), CollabEngine::branchName()};
}

// What the site's main says of the folder's last commit after a push that failed.
struct PushTaken
{
    enum class Kind { taken, notTaken, untold };
    Kind kind = Kind::untold;
    QString reason; // why it could not be told
};

// Whether the site's main holds the folder's last commit, asked of the host after a push that failed:
// git may have ended after the host took the push.
QCoro::Task<PushTaken> siteHoldsHead(QString folder, PlatformConfig config)
{
    PushTaken said;
    // Named, not temporaries inside the co_await (g++ 12).
    const QStringList headArgs{QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("HEAD")};
    const Git::RunResult head = co_await runIn(folder, headArgs);
    if (failed(head)) {
        said.reason = errorText(head);
        co_return said;
    }
    const QStringList remoteArgs{QStringLiteral("ls-remote"), CollabEngine::remoteName(),
                                 QStringLiteral("refs/heads/") + CollabEngine::branchName()};
    const Git::RunResult remote = co_await runIn(folder, remoteArgs, config);
    if (failed(remote)) {
        said.reason = errorText(remote);
        co_return said;
    }
    const QByteArray ours = head.standardOutputBytes.trimmed();
    const QByteArray theirs = remote.standardOutputBytes.split('\t').value(0).trimmed();
    if (!ours.isEmpty() && theirs == ours) {
        said.kind = PushTaken::Kind::taken;
        co_return said;
    }
    if (theirs.isEmpty()) {
        said.kind = PushTaken::Kind::notTaken;
        co_return said;
    }
    // A teammate may have pushed on top of it since: the site's commit holding ours is published too.
    const QStringList holdsArgs{QStringLiteral("merge-base"), QStringLiteral("--is-ancestor"), QString::fromUtf8(ours),
                                QString::fromUtf8(theirs)};
    const Git::RunResult holds = co_await runIn(folder, holdsArgs);
    if (holds.code == 0)
        said.kind = PushTaken::Kind::taken;
    else if (holds.code == 1 && holds.signal == 0)
        said.kind = PushTaken::Kind::notTaken;
    else
        said.reason = QStringLiteral("the site’s main is not in this folder");
    co_return said;
}

} // namespace

namespace CollabEngine {

QString remoteName()
{
    return QStringLiteral("orrinvale");
}

QString branchName()
{
    return QStringLiteral("main");
}

QString repositoryAddress(const PlatformConfig &config, const QString &site)
{
    return config.originText() + QStringLiteral("/git/") + site;
}

// Without locks, the kernel's list is read where the state depends on it.
static QCoro::Task<std::optional<CollabState>> siteStateWith(SiteInfo site, QString folder, PlatformConfig config,
                                                             std::optional<FolderHold::Locks> locks);

QCoro::Task<std::optional<CollabState>> siteState(SiteInfo site, QString folder, PlatformConfig config)
{
    co_return co_await siteStateWith(std::move(site), std::move(folder), std::move(config), std::nullopt);
}

QCoro::Task<std::optional<CollabState>> siteState(SiteInfo site, QString folder, PlatformConfig config,
                                                  FolderHold::Locks locks)
{
    co_return co_await siteStateWith(std::move(site), std::move(folder), std::move(config), std::move(locks));
}

static QCoro::Task<std::optional<CollabState>> siteStateWith(SiteInfo site, QString folder, PlatformConfig config,
                                                             std::optional<FolderHold::Locks> locks)
{
    if (!entryExists(folder, gitDir))
        co_return std::nullopt;

    // Brace-initialised lists stay out of co_await expressions: g++ 12 cannot compile them there.
    const QStringList remoteArgs{QStringLiteral("remote"), QStringLiteral("get-url"), remoteName()};
    const Git::RunResult remote = co_await runIn(folder, remoteArgs);
    if (failed(remote) || remote.standardOutput.trimmed() != repositoryAddress(config, site.name))
        co_return std::nullopt;

    const QStringList branchArgs{QStringLiteral("symbolic-ref"), QStringLiteral("--short"), QStringLiteral("HEAD")};
    const Git::RunResult branch = co_await runIn(folder, branchArgs);
    if (failed(branch))
        co_return CollabState::needsAttention(branchError(branch));
    const QString branchText = branch.standardOutput.trimmed();
    if (branchText != branchName())
        co_return CollabState::needsAttention(Texts::otherBranch(branchText));
    // A note no operation of this app is working from (in this process or another): a failed step
    // waits to be put back, which only the user's next deploy does.
    const bool held =
        locks ? FolderHolds::instance().isHeld(folder) || locks->holds(folder) : FolderHold::isHeldAnywhere(folder);
    if (!held && QFileInfo::exists(FolderRules::gitDirectory(folder) + QStringLiteral("/orrinvale-checkpoint")))
        co_return CollabState::needsAttention(Texts::waitsToBePutBack());
    if (!held && CopyJournal::waits(folder))
        co_return CollabState::needsAttention(CopyJournal::waitingText());

    if (mergeInProgress(folder)) {
        const QStringList files = co_await unresolvedFiles(folder);
        co_return files.isEmpty() ? CollabState::resolved() : CollabState::conflict(files);
    }

    if (!site.collab || !site.collab->head)
        co_return CollabState::upToDate();
    const QString head = *site.collab->head;

    const QStringList localArgs{QStringLiteral("rev-parse"), QStringLiteral("HEAD")};
    const Git::RunResult local = co_await runIn(folder, localArgs);
    // A git that a signal stopped says so; one that could not read the history says that.
    if (failed(local))
        co_return CollabState::needsAttention(local.signal != 0 ? errorText(local).trimmed()
                                                                : FolderRules::unreadableHistory());
    if (local.standardOutput.trimmed() == head)
        co_return CollabState::upToDate();

    // A head that is no object id cannot be in the folder's history: the ancestry test would fail.
    if (!FolderRules::isObjectId(head.toLatin1()))
        co_return CollabState::updatesAvailable();
    const QStringList ancestryArgs{QStringLiteral("merge-base"), QStringLiteral("--is-ancestor"),
                                   QStringLiteral("--end-of-options"), head, QStringLiteral("HEAD")};
    const Git::RunResult ancestry = co_await runIn(folder, ancestryArgs);
    co_return ancestry.code == 0 ? CollabState::upToDate() : CollabState::updatesAvailable();
}

QCoro::Task<bool> isCheckoutOf(QString folder, QString site, PlatformConfig config)
{
    if (!entryExists(folder, gitDir))
        co_return false;
    const QStringList remoteArgs{QStringLiteral("remote"), QStringLiteral("get-url"), remoteName()};
    const Git::RunResult remote = co_await runIn(folder, remoteArgs);
    co_return !failed(remote) && remote.standardOutput.trimmed() == repositoryAddress(config, site);
}

QCoro::Task<QStringList> unresolvedFiles(QString folder)
{
    const std::optional<QStringList> files = co_await unresolvedFilesChecked(std::move(folder));
    co_return files.value_or(QStringList());
}

QCoro::Task<std::optional<QStringList>> unresolvedFilesChecked(QString folder)
{
    const QStringList listingArgs{QStringLiteral("ls-files"), QStringLiteral("-u"), QStringLiteral("-z")};
    const Git::RunResult listing = co_await runIn(folder, listingArgs);
    if (failed(listing))
        co_return std::nullopt;

    const UnmergedStages unmerged = unmergedStages(listing.standardOutputBytes);
    static const QSet<QByteArray> allStages{"1", "2", "3"};
    QList<QByteArray> unresolvedPaths;
    QList<QByteArray> candidates;
    for (const QByteArray &path : unmerged.paths)
        (unmerged.stages.value(path).contains(allStages) ? candidates : unresolvedPaths) << path;
    if (!candidates.isEmpty()) {
        // Named, not a temporary inside the co_await (g++ 12).
        QFuture<QList<QByteArray>> reading = QtConcurrent::run(&contentUnresolvedPaths, folder, candidates);
        unresolvedPaths += co_await reading;
    }
    QStringList unresolved;
    for (const QByteArray &path : std::as_const(unresolvedPaths))
        unresolved << QString::fromUtf8(path);
    std::sort(unresolved.begin(), unresolved.end(), codePointLess);
    co_return unresolved;
}

QCoro::Task<std::optional<QString>> mergeCounterpart(QString folder)
{
    // The "--" keeps a work-tree file named MERGE_HEAD from making the revision ambiguous.
    const QStringList logArgs{QStringLiteral("log"), QStringLiteral("-1"), QStringLiteral("--format=%an"),
                              QStringLiteral("MERGE_HEAD"), QStringLiteral("--")};
    const Git::RunResult log = co_await runIn(folder, logArgs);
    const QString name = log.standardOutput.trimmed();
    if (failed(log) || name.isEmpty())
        co_return std::nullopt;
    co_return name;
}

QCoro::Task<std::optional<QString>> link(QString site, QString folder, PlatformConfig config)
{
    // The name becomes part of the repository's URL, which carries the token.
    if (!SiteName::isValid(site))
        co_return Texts::invalidSite();
    auto hold = FolderHold::takeOrSay(folder);
    if (!hold)
        co_return hold.error();
    if (entryExists(folder, gitDir))
        co_return Texts::alreadyVersioned();

    const QList<QStringList> steps{
        {QStringLiteral("init"), QStringLiteral("--quiet"), QStringLiteral("-b"), branchName()},
        {QStringLiteral("remote"), QStringLiteral("add"), remoteName(), repositoryAddress(config, site)},
        {QStringLiteral("fetch"), QStringLiteral("--quiet"), remoteName(), branchName()},
        {QStringLiteral("reset"), QStringLiteral("--quiet"), QStringLiteral("--mixed"), QStringLiteral("FETCH_HEAD")},
    };
    for (const QStringList &step : steps) {
        const Git::RunResult result = co_await runIn(folder, step, config);
        if (failed(result))
            co_return errorText(result);
    }
    // So that nothing private shows as a change to publish; a publish writes it again if this fails.
    co_await keepPrivateFilesOut(folder);
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> commitAll(QString folder, Identity identity)
{
    auto hold = FolderHold::takeOrSay(folder);
    if (!hold)
        co_return hold.error();
    if (auto error = co_await readyToChange(folder))
        co_return error;
    auto begun = co_await CollabCheckpoint::begin(folder);
    if (const QString *error = std::get_if<QString>(&begun))
        co_return *error;
    CollabCheckpoint &checkpoint = std::get<CollabCheckpoint>(begun);
    if (const auto error = co_await commitChanges(folder, identity, Texts::MarkerStep::commit, checkpoint))
        co_return co_await putBackAfter(checkpoint, *error);
    co_await checkpoint.discard();
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> completeMerge(QString folder, Identity identity)
{
    auto hold = FolderHold::takeOrSay(folder);
    if (!hold)
        co_return hold.error();
    bool putBack = false;
    if (auto error = co_await readyToChange(folder, &putBack))
        co_return error;
    // The caller found nothing unresolved in what was there before; what is there now is to be
    // looked at again.
    if (putBack)
        co_return Texts::putBackAgain();
    // Whatever the caller saw, a merge with files still unresolved is never concluded.
    const std::optional<QStringList> unresolved = co_await unresolvedFilesChecked(folder);
    if (!unresolved)
        co_return Texts::unreadableConflict();
    if (!unresolved->isEmpty())
        co_return Texts::stillUnresolved(*unresolved);
    // A merge git never carried through is not the user's to conclude: forgotten, the publish that
    // follows merges the team's work afresh.
    bool forgotten = false;
    if (const auto error = co_await forgetMergeNotCarriedThrough(folder, &forgotten))
        co_return error;
    if (forgotten)
        co_return std::nullopt;
    auto begun = co_await CollabCheckpoint::begin(folder);
    if (const QString *error = std::get_if<QString>(&begun))
        co_return *error;
    CollabCheckpoint &checkpoint = std::get<CollabCheckpoint>(begun);
    if (const auto error = co_await concludeMerge(folder, identity, Texts::MarkerStep::finish, checkpoint))
        co_return co_await putBackAfter(checkpoint, *error);
    co_await checkpoint.discard();
    co_return std::nullopt;
}

// A publish of a folder the caller holds.
static QCoro::Task<SyncOutcome> deployHeld(QString folder, PlatformConfig config, Identity identity)
{
    if (const auto error = co_await readyToChange(folder))
        co_return SyncOutcome::failed(*error);
    bool merging = mergeInProgress(folder);
    if (merging) {
        // A listing that failed is no "nothing unresolved": concluding then would commit the markers.
        const std::optional<QStringList> unresolved = co_await unresolvedFilesChecked(folder);
        if (!unresolved)
            co_return SyncOutcome::failed(Texts::unreadableConflict());
        if (!unresolved->isEmpty())
            co_return SyncOutcome::conflicted();
        // A merge git never carried through is forgotten and the team's work merged afresh below.
        bool forgotten = false;
        if (const auto error = co_await forgetMergeNotCarriedThrough(folder, &forgotten))
            co_return SyncOutcome::failed(*error);
        merging = !forgotten;
    }
    // Commits of the folder's that the team's main does not have yet may hold a merge made outside
    // the app: looked at before the push. Not when the folder's main is the team's.
    const bool ownAhead = co_await folderMayDifferFromTeam(folder);

    // From here on a failure puts back what is still as a step left it; a refused push does not:
    // what was merged by then is whole, and the next publish pushes it.
    auto begun = co_await CollabCheckpoint::begin(folder);
    if (const QString *error = std::get_if<QString>(&begun))
        co_return SyncOutcome::failed(*error);
    std::optional<CollabCheckpoint> checkpoint = std::move(std::get<CollabCheckpoint>(begun));
    // What main holds before this publish commits: the team's main often is just that.
    QFuture<QByteArray> readingMain = QtConcurrent::run(&mainCommit, folder);
    const QByteArray held = co_await readingMain;
    // Not a conditional expression around two co_awaits: g++ 12 destroys its temporaries twice.
    std::optional<QString> committed;
    if (merging)
        committed = co_await concludeMerge(folder, identity, Texts::MarkerStep::publish, *checkpoint);
    else
        committed = co_await commitChanges(folder, identity, Texts::MarkerStep::publish, *checkpoint);
    if (committed)
        co_return SyncOutcome::failed(co_await putBackAfter(*checkpoint, *committed));
    if (const auto error = co_await checkpoint->noteOwnState())
        co_return SyncOutcome::failed(co_await putBackAfter(*checkpoint, *error));

    // Another clone may push between our pull and our push; two re-pulls, so three pushes at most.
    for (int repulls = 0;; ++repulls) {
        if (!checkpoint) {
            auto again = co_await CollabCheckpoint::begin(folder);
            if (const QString *error = std::get_if<QString>(&again))
                co_return SyncOutcome::failed(*error);
            checkpoint = std::move(std::get<CollabCheckpoint>(again));
        }
        const TeamMerge pull = co_await mergeTeamWork(folder, config, identity, *checkpoint, held);
        if (pull.result == Merged::conflicted) {
            co_await checkpoint->discard();
            co_return SyncOutcome::conflicted();
        }
        if (pull.result == Merged::failed)
            co_return SyncOutcome::failed(co_await putBackAfter(*checkpoint, pull.message));
        if (ownAhead) {
            if (const auto error = co_await refuseCommittedConflictMarkers(folder))
                co_return SyncOutcome::failed(co_await putBackAfter(*checkpoint, *error));
        }
        // Everything before the push is whole: the note goes first, so that an app cut off during
        // or after the push never undoes what may be published.
        co_await checkpoint->discard();
        checkpoint.reset();
        const Git::RunResult push = co_await runIn(folder, pushArguments(), config);
        if (!failed(push))
            co_return SyncOutcome::published();
        // git may have ended after the host took the push (stopped by a signal, or its connection
        // dropped once the host had applied it): the host is asked.
        const PushTaken taken = co_await siteHoldsHead(folder, config);
        if (taken.kind == PushTaken::Kind::taken)
            co_return SyncOutcome::published();
        if (push.signal != 0) {
            const QString failure = stepErrorText(QStringLiteral("the push"), push);
            if (taken.kind == PushTaken::Kind::notTaken)
                co_return SyncOutcome::failed(Texts::pushNotTaken(failure));
            co_return SyncOutcome::failed(Texts::pushMayBeTaken(failure, taken.reason));
        }
        // A refusal by the host's hook ("[remote rejected] … (pre-receive hook declined)") is no race
        // with a teammate: pulling again cannot help, and the host's reason must reach the user.
        const bool rejected = (push.standardError.contains(QStringLiteral("rejected")) ||
                               push.standardError.contains(QStringLiteral("non-fast-forward"))) &&
                              !push.standardError.contains(QStringLiteral("hook declined"));
        if (!rejected)
            co_return SyncOutcome::failed(errorText(push));
        if (repulls == 2)
            co_return SyncOutcome::failed(Texts::keptChanging());
    }
}

QCoro::Task<SyncOutcome> deploy(QString folder, PlatformConfig config, Identity identity)
{
    auto hold = FolderHold::takeOrSay(folder);
    if (!hold)
        co_return SyncOutcome::failed(hold.error());
    co_return co_await deployHeld(folder, config, identity);
}

QCoro::Task<SyncOutcome> deploy(FolderHold &held, QString folder, PlatformConfig config, Identity identity)
{
    Q_UNUSED(held); // proof that the caller holds the folder
    co_return co_await deployHeld(folder, config, identity);
}

QString waitsToBePutBackText()
{
    return Texts::waitsToBePutBack();
}

QString folderBusyText()
{
    return FolderHold::busyText();
}

QCoro::Task<SyncOutcome> update(QString folder, PlatformConfig config, Identity identity)
{
    auto hold = FolderHold::takeOrSay(folder);
    if (!hold)
        co_return SyncOutcome::failed(hold.error());
    // What a failed step left is put back first: a merge git left behind when its index was locked
    // is that step's, not the user's to settle.
    if (const auto error = co_await readyToChange(folder))
        co_return SyncOutcome::failed(*error);
    // Committing now would record the merge with whatever the files hold, markers included; the
    // merge is the user's to settle first.
    if (mergeInProgress(folder))
        co_return SyncOutcome::conflicted();
    auto begun = co_await CollabCheckpoint::begin(folder);
    if (const QString *error = std::get_if<QString>(&begun))
        co_return SyncOutcome::failed(*error);
    CollabCheckpoint &checkpoint = std::get<CollabCheckpoint>(begun);
    QFuture<QByteArray> readingMain = QtConcurrent::run(&mainCommit, folder);
    const QByteArray held = co_await readingMain;
    if (const auto error = co_await commitChanges(folder, identity, Texts::MarkerStep::update, checkpoint))
        co_return SyncOutcome::failed(co_await putBackAfter(checkpoint, *error));
    if (const auto error = co_await checkpoint.noteOwnState())
        co_return SyncOutcome::failed(co_await putBackAfter(checkpoint, *error));
    const TeamMerge pull = co_await mergeTeamWork(folder, config, identity, checkpoint, held);
    switch (pull.result) {
    case Merged::merged:
        co_await checkpoint.discard();
        co_return SyncOutcome::updated();
    case Merged::conflicted:
        co_await checkpoint.discard();
        co_return SyncOutcome::conflicted();
    case Merged::failed:
        break;
    }
    co_return SyncOutcome::failed(co_await putBackAfter(checkpoint, pull.message));
}

QCoro::Task<SyncOutcome> resolveTaking(QString side, QString folder, PlatformConfig config, Identity identity)
{
    if (side != QStringLiteral("--ours") && side != QStringLiteral("--theirs"))
        co_return SyncOutcome::failed(Texts::invalidSide());
    auto hold = FolderHold::takeOrSay(folder);
    if (!hold)
        co_return SyncOutcome::failed(hold.error());
    if (const auto error = co_await readyToChange(folder))
        co_return SyncOutcome::failed(*error);
    // A merge git never carried through has no side to keep: forgotten, the publish merges afresh.
    if (mergeInProgress(folder)) {
        bool forgotten = false;
        if (const auto error = co_await forgetMergeNotCarriedThrough(folder, &forgotten))
            co_return SyncOutcome::failed(*error);
        if (forgotten)
            co_return co_await deployHeld(folder, config, identity);
    }
    // A keep that cannot finish leaves the conflict as it was: nothing deleted, nothing concluded.
    auto begun = co_await CollabCheckpoint::begin(folder);
    if (const QString *error = std::get_if<QString>(&begun))
        co_return SyncOutcome::failed(*error);
    CollabCheckpoint &checkpoint = std::get<CollabCheckpoint>(begun);
    std::optional<QString> error = co_await settleTaking(side, folder, checkpoint);
    if (!error)
        error = co_await concludeMerge(folder, identity, Texts::MarkerStep::keep, checkpoint);
    if (error)
        co_return SyncOutcome::failed(co_await putBackAfter(checkpoint, *error));
    // Concluded: the merge commit is the user's settled choice, and publishing it is a deploy of
    // its own, in the same hold.
    co_await checkpoint.discard();
    co_return co_await deployHeld(folder, config, identity);
}

// A name as one line of a commit message: a line break or another control character is shown
// escaped, so that no name can add a line (a trailer such as "Co-authored-by:") to the message.
static QString oneLine(const QString &name)
{
    QString text;
    for (const QChar c : name) {
        if (c == u'\n')
            text += QStringLiteral("\\n");
        else if (c == u'\r')
            text += QStringLiteral("\\r");
        else if (c == u'\t')
            text += QStringLiteral("\\t");
        else if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            text += QStringLiteral("\\u%1").arg(uint(c.unicode()), 4, 16, QChar(u'0'));
        else
            text += c;
    }
    return text;
}

QString commitMessage(const QByteArray &listing)
{
    // Entries are "XY path", each ended by NUL; a rename or copy is followed by a field of its own
    // with the old path, which is not counted. Names that are not UTF-8 show with replacement
    // characters: the message is only for people.
    const QList<QByteArray> fields = rawFields(listing);
    QStringList paths;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const QByteArray &entry = fields.at(i);
        paths << oneLine(trimSpaces(QString::fromUtf8(entry.mid(3))));
        if (entry.size() >= 2 && (entry.at(0) == 'R' || entry.at(0) == 'C' || entry.at(1) == 'R' || entry.at(1) == 'C'))
            ++i;
    }
    if (paths.isEmpty())
        return QStringLiteral("Update site");
    if (paths.size() == 1)
        return QStringLiteral("Update ") + paths.first();
    return QStringLiteral("Update %1 (+%2 more)").arg(paths.first(), QString::number(paths.size() - 1));
}

} // namespace CollabEngine
