#include "CollabMarkers.h"

#include "CollabEngine.h"
#include "CollabGitSupport.h"
#include "FolderRules.h"
#include "Git.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QHash>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cerrno>

#include <unistd.h>

namespace CollabMarkers {

using CollabGitSupport::errorText;
using CollabGitSupport::failed;
using CollabGitSupport::mergeInProgress;
using CollabGitSupport::rawFields;
using CollabGitSupport::runIn;

namespace Texts {

namespace {
const QString markersFound = QStringLiteral("conflict markers are left in ");
} // namespace

// Worded for the step that stopped, and saying only what it did: what was staged for the step is put
// back, the user's files are as they were.
QString conflictMarkersLeft(const QList<QByteArray> &paths, MarkerStep step)
{
    const QString found = markersFound + FolderRules::shownPaths(paths) +
                          QStringLiteral(" — keep what each file should say, remove the marker lines (<<<<<<<, "
                                         "=======, >>>>>>>)");
    switch (step) {
    case MarkerStep::publish:
        break;
    case MarkerStep::update:
        return found + QStringLiteral(", then update the folder again — nothing was committed or merged");
    case MarkerStep::commit:
        return found + QStringLiteral(", then try again — nothing was committed");
    case MarkerStep::finish:
        return QStringLiteral("the merge is not concluded: ") + found +
               QStringLiteral("; it is concluded once they are gone");
    case MarkerStep::keep:
        return found + QStringLiteral(", then choose the version to keep again — the conflict is left as it was");
    }
    return found + QStringLiteral(", then deploy again — nothing was published");
}
bool isConflictMarkersLeft(const QString &message)
{
    return message.startsWith(markersFound) || message.contains(QStringLiteral(": ") + markersFound);
}
// A merge that stopped, whose conflicted files git could not then list.
QString conflictCheckFailed(const QString &reason)
{
    return QStringLiteral("the merge of the team’s work stopped, and git could not list the files it left in "
                          "conflict: ") +
           reason;
}
} // namespace Texts

namespace {

// The conflict blocks a text holds, each as its lines joined by LF: an opening line, optionally the
// base line, the separator and the closing line, in that order, all of the marker size given (what a
// merge writes). A lone separator, a heading underlined with "=", a quoted ">>>>>>> " line are none.
// Lines end at LF, CR or CRLF.
QSet<QByteArray> conflictBlocks(QByteArray content, int size)
{
    QSet<QByteArray> blocks;
    if (size <= 0 || content.left(8192).contains('\0'))
        return blocks;
    content.replace("\r\n", "\n");
    content.replace('\r', '\n');
    const auto marker = [size](const QByteArray &line, char c, bool labelled) {
        if (line.size() < size || (line.size() > size && (!labelled || line.at(size) != ' ')))
            return false;
        return std::all_of(line.cbegin(), line.cbegin() + size, [c](char x) { return x == c; });
    };
    enum { outside, opened, based, divided } state = outside;
    QByteArrayList lines;
    for (const QByteArray &line : content.split('\n')) {
        if (marker(line, '<', true)) {
            state = opened;
            lines = {line};
            continue;
        }
        if (state == outside)
            continue;
        lines << line;
        if (state == opened && marker(line, '|', true))
            state = based;
        else if ((state == opened || state == based) && marker(line, '=', false))
            state = divided;
        else if (state == divided && marker(line, '>', true)) {
            blocks.insert(lines.join('\n'));
            state = outside;
        }
    }
    return blocks;
}

// One content to look at for conflict blocks, as git names it ("<commit>:<path>", ":<path>" for the
// staged one), with the contents that may hold blocks of their own: a block one of them holds as
// well is no merge's leftover.
struct MarkerCheck
{
    QByteArray path;
    QByteArray content;
    QByteArrayList allowed;
};

// The marker size git uses for each path ("conflict-marker-size", else 7) and the named contents,
// read by git itself so that no attribute hides them, and the paths whose content holds a block
// none of its allowed contents holds: on a worker thread.
QList<QByteArray> pathsWithNewBlocks(const QList<MarkerCheck> &checks, const QByteArray &attributes,
                                     const QByteArray &objects, const QByteArrayList &names)
{
    QHash<QByteArray, int> sizes;
    const QByteArrayList fields = attributes.split('\0');
    for (qsizetype i = 0; i + 2 < fields.size(); i += 3) {
        bool ok = false;
        const int size = fields.at(i + 2).toInt(&ok);
        if (ok && size > 0)
            sizes.insert(fields.at(i), size);
    }
    // "<id> <type> <size>\n<content>\n", or "<name> missing\n", for each name in order.
    QHash<QByteArray, QByteArray> contents;
    qsizetype at = 0;
    for (const QByteArray &name : names) {
        const qsizetype end = objects.indexOf('\n', at);
        if (end < 0)
            break;
        const QByteArrayList header = objects.mid(at, end - at).split(' ');
        at = end + 1;
        // "<name> missing" tells of no content: nothing follows it.
        if (header.size() != 3 || !FolderRules::isObjectId(header.at(0)))
            continue;
        const qsizetype length = header.at(2).toLongLong();
        if (header.at(1) == "blob")
            contents.insert(name, objects.mid(at, length));
        at += length + 1;
    }
    QList<QByteArray> paths;
    for (const MarkerCheck &check : checks) {
        const int size = sizes.value(check.path, 7);
        QSet<QByteArray> blocks = conflictBlocks(contents.value(check.content), size);
        for (const QByteArray &allowed : check.allowed) {
            if (!blocks.isEmpty())
                blocks.subtract(conflictBlocks(contents.value(allowed), size));
        }
        if (!blocks.isEmpty())
            paths << check.path;
    }
    return paths;
}

// The paths among `checks` with conflict blocks that none of their allowed contents holds.
QCoro::Task<std::variant<QList<QByteArray>, QString>> newConflictBlocks(QString folder, QList<MarkerCheck> checks)
{
    // A name holding a line break cannot be asked for on git's line-based input; no merge of the
    // site's writes such a name, nor does a page of it.
    checks.removeIf([](const MarkerCheck &check) { return check.path.contains('\n'); });
    if (checks.isEmpty())
        co_return QList<QByteArray>();
    QByteArray pathInput;
    QByteArray nameInput;
    QByteArrayList names;
    for (const MarkerCheck &check : std::as_const(checks)) {
        pathInput += check.path + '\0';
        for (const QByteArray &name : QByteArrayList{check.content} + check.allowed) {
            names << name;
            nameInput += name + '\n';
        }
    }
    const QStringList attrArgs{QStringLiteral("check-attr"), QStringLiteral("-z"), QStringLiteral("--stdin"),
                               QStringLiteral("conflict-marker-size")};
    const Git::RunResult attributes = co_await runIn(folder, attrArgs, std::nullopt, std::nullopt, pathInput);
    if (failed(attributes))
        co_return errorText(attributes);
    const QStringList readArgs{QStringLiteral("cat-file"), QStringLiteral("--batch")};
    const Git::RunResult objects = co_await runIn(folder, readArgs, std::nullopt, std::nullopt, nameInput);
    if (failed(objects))
        co_return errorText(objects);
    QFuture<QList<QByteArray>> reading = QtConcurrent::run(&pathsWithNewBlocks, checks, attributes.standardOutputBytes,
                                                           objects.standardOutputBytes, names);
    co_return co_await reading;
}

// The commit id a ref holds, as a loose file of the git directory or a line of its packed refs;
// nothing when it is not plainly there.
std::optional<QByteArray> refId(const QString &gitDirectory, const QString &ref)
{
    const auto firstLine = [](const QString &path, qsizetype limit) -> std::optional<QByteArray> {
        const int fd = FolderRules::openRegularFile(QFile::encodeName(path));
        if (fd < 0)
            return std::nullopt;
        QByteArray content;
        char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || content.size() > limit)
                break;
            content.append(buffer, n);
        }
        ::close(fd);
        return content;
    };
    if (const auto loose = firstLine(gitDirectory + u'/' + ref, 128)) {
        const QByteArray id = loose->trimmed();
        return FolderRules::isObjectId(id) ? std::optional(id) : std::nullopt;
    }
    const auto packed = firstLine(gitDirectory + QStringLiteral("/packed-refs"), 1 << 24);
    if (!packed)
        return std::nullopt;
    const QByteArray name = ' ' + ref.toUtf8();
    for (const QByteArray &line : packed->split('\n')) {
        if (line.endsWith(name) && FolderRules::isObjectId(line.first(line.size() - name.size())))
            return line.first(line.size() - name.size());
    }
    return std::nullopt;
}

const QString teamRef = QStringLiteral("refs/remotes/orrinvale/main");

// Whether the folder's main and the team's main last fetched may differ: false when both name the
// same commit, or the team's is not there at all. Read without git, on a worker.
bool mayDifferFromTeam(const QString &gitDirectory)
{
    const std::optional<QByteArray> team = refId(gitDirectory, teamRef);
    if (!team)
        return false;
    return refId(gitDirectory, QStringLiteral("refs/heads/") + CollabEngine::branchName()) != team;
}

} // namespace

QCoro::Task<bool> folderMayDifferFromTeam(QString folder)
{
    QFuture<bool> reading = QtConcurrent::run(&mayDifferFromTeam, FolderRules::gitDirectory(folder));
    co_return co_await reading;
}

// The paths `team` changed since it and `own` parted (all it holds when they never met).
QCoro::Task<std::variant<QSet<QByteArray>, QString>> changedByTeam(QString folder, QString own, QString team,
                                                                   bool wholeTreeIfUnknown)
{
    const QStringList changedArgs{QStringLiteral("diff"),
                                  QStringLiteral("--name-only"),
                                  QStringLiteral("-z"),
                                  QStringLiteral("--no-renames"),
                                  QStringLiteral("--no-ext-diff"),
                                  own + QStringLiteral("...") + team,
                                  QStringLiteral("--")};
    Git::RunResult changed = co_await runIn(folder, changedArgs);
    if (failed(changed) && !wholeTreeIfUnknown)
        co_return errorText(changed);
    if (failed(changed)) {
        const QStringList treeArgs{QStringLiteral("ls-tree"),     QStringLiteral("-r"),          QStringLiteral("-z"),
                                   QStringLiteral("--name-only"), QStringLiteral("--full-tree"), team};
        const Git::RunResult tree = co_await runIn(folder, treeArgs);
        // No such commit: nothing of the team's to merge.
        if (failed(tree))
            co_return QSet<QByteArray>();
        changed = tree;
    }
    const QByteArrayList paths = rawFields(changed.standardOutputBytes);
    co_return QSet<QByteArray>(paths.cbegin(), paths.cend());
}

namespace {

// The refusal text when any of the checks finds a conflict block that none of its allowed versions
// holds; nothing when none does.
QCoro::Task<std::optional<QString>> refuseNewBlocks(QString folder, QList<MarkerCheck> checks, Texts::MarkerStep step)
{
    if (checks.isEmpty())
        co_return std::nullopt;
    const auto marked = co_await newConflictBlocks(folder, checks);
    if (const QString *error = std::get_if<QString>(&marked))
        co_return *error;
    if (const auto &paths = std::get<QList<QByteArray>>(marked); !paths.isEmpty())
        co_return Texts::conflictMarkersLeft(paths, step);
    co_return std::nullopt;
}

} // namespace

// Refuses to commit a conflict block that a merge of the site could have left: in a staged path the
// team's side changed (the commit being merged, else the team's main last fetched), that neither the
// last commit nor the team's version holds there. The user's own text (a heading underlined with
// "=", a page quoting a conflict, a file the team did not touch) is committed as it stands.
QCoro::Task<std::optional<QString>> refuseNewConflictMarkers(QString folder, Texts::MarkerStep step)
{
    QString team = QStringLiteral("MERGE_HEAD");
    if (!mergeInProgress(folder)) {
        if (!co_await folderMayDifferFromTeam(folder))
            co_return std::nullopt;
        team = teamRef;
    }
    const auto teamPaths = co_await changedByTeam(folder, QStringLiteral("HEAD"), team);
    if (const QString *error = std::get_if<QString>(&teamPaths))
        co_return *error;
    const QSet<QByteArray> &changed = std::get<QSet<QByteArray>>(teamPaths);
    if (changed.isEmpty())
        co_return std::nullopt;
    const QStringList stagedArgs{QStringLiteral("diff"),
                                 QStringLiteral("--cached"),
                                 QStringLiteral("--name-only"),
                                 QStringLiteral("-z"),
                                 QStringLiteral("--no-renames"),
                                 QStringLiteral("--no-ext-diff"),
                                 QStringLiteral("--diff-filter=d"),
                                 QStringLiteral("--")};
    const Git::RunResult staged = co_await runIn(folder, stagedArgs);
    if (failed(staged))
        co_return errorText(staged);
    QList<MarkerCheck> checks;
    for (const QByteArray &path : rawFields(staged.standardOutputBytes)) {
        if (changed.contains(path))
            checks << MarkerCheck{path, ':' + path, {"HEAD:" + path, team.toUtf8() + ':' + path}};
    }
    co_return co_await refuseNewBlocks(folder, checks, step);
}

// Refuses to publish a conflict block that a merge committed outside the app left: for each merge
// among the commits about to be published, the paths its other side changed since the two parted,
// as they are published, holding a block that neither side nor the team's main holds there.
QCoro::Task<std::optional<QString>> refuseCommittedConflictMarkers(QString folder)
{
    const QStringList mergesArgs{QStringLiteral("rev-list"), QStringLiteral("--merges"),    QStringLiteral("--parents"),
                                 QStringLiteral("HEAD"),     QStringLiteral("^FETCH_HEAD"), QStringLiteral("--")};
    const Git::RunResult merges = co_await runIn(folder, mergesArgs);
    if (failed(merges))
        co_return errorText(merges);
    QList<MarkerCheck> checks;
    QHash<QByteArray, qsizetype> looked; // a path's place in `checks`
    for (const QByteArray &line : merges.standardOutputBytes.split('\n')) {
        const QByteArrayList commits = line.trimmed().split(' ');
        if (commits.size() < 3)
            continue;
        for (qsizetype i = 2; i < commits.size(); ++i) {
            const auto teamPaths =
                co_await changedByTeam(folder, QString::fromLatin1(commits.at(1)), QString::fromLatin1(commits.at(i)));
            if (const QString *error = std::get_if<QString>(&teamPaths))
                co_return *error;
            for (const QByteArray &path : std::get<QSet<QByteArray>>(teamPaths)) {
                const QByteArrayList sides{commits.at(1) + ':' + path, commits.at(i) + ':' + path};
                if (const auto known = looked.constFind(path); known != looked.cend()) {
                    checks[*known].allowed += sides;
                    continue;
                }
                looked.insert(path, checks.size());
                checks << MarkerCheck{path, "HEAD:" + path, sides + QByteArrayList{"FETCH_HEAD:" + path}};
            }
        }
    }
    co_return co_await refuseNewBlocks(folder, checks, Texts::MarkerStep::publish);
}

} // namespace CollabMarkers
