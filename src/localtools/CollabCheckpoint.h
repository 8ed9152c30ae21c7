#pragma once

#include "CheckpointNote.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>
#include <variant>

// What a linked folder held when an engine operation began: its commit, its index, its merge in
// progress, and the paths the operation may write, each with what the operation's steps may leave
// there. A step that fails later puts back only what is still exactly as a step of the operation
// left it; whatever holds anything else is the user's and stays as it is. The note is kept in the
// folder's git directory while the operation runs, and only the operation holding the folder (see
// FolderHold) reads or writes it: when putting back fails too (a full disk), or the app was cut off,
// the next operation settles it first, by the same rule.
class CollabCheckpoint
{
public:
    // The records of what stood at each path, kept in the note (see CheckpointNote).
    using Kind = CheckpointNote::Kind;
    using State = CheckpointNote::State;
    using Entry = CheckpointNote::Entry;

    struct Settled
    {
        bool putBack = false;         // an earlier operation's note was found and settled
        std::optional<QString> error; // putting back failed: nothing may change in the folder
        // What the user should know although settling went on: paths left as the user made them, a
        // note that could not be read and was set aside.
        std::optional<QString> notice;
    };
    struct Restored
    {
        std::optional<QString> error; // the note stays for the next operation
        QList<QByteArray> left;       // changed since the failed step: left as they are
        bool commitLeft = false;      // nothing was put back: the commit or index changed since
        bool putBack = false;         // something the failed step changed was put back
    };

    // Settles an earlier operation's note, when one was left. The caller holds the folder.
    static QCoro::Task<Settled> settleEarlier(QString folder);
    // Notes the folder's commit, index and merge in progress; an error text when that cannot be
    // noted, and then nothing is changed.
    static QCoro::Task<std::variant<CollabCheckpoint, QString>> begin(QString folder);

    // Notes the paths (relative to the folder, as git's bytes) that the next step may write, with
    // the folders on their way and whatever a noted folder holds, and for each path what the step
    // may leave there (a folder on the way may be made; what a noted folder holds may go when the
    // step may put something else there). Paths noted before stay as first noted, their accepted
    // states grow. A path that is not plain and inside the folder is refused, and nothing is noted.
    // `knownObjects`: object ids the caller knows git holds, which it is not asked about again.
    QCoro::Task<std::optional<QString>> notePaths(QList<QByteArray> paths, QHash<QByteArray, QList<State>> accepted,
                                                  QSet<QByteArray> knownObjects = {});
    // The next step merges the commit fetched last: a file it writes with conflict markers naming
    // that commit is the step's own. Saved with the next paths noted.
    void noteMergeOfFetched();
    // A step of the operation moved the commit or wrote the index (staged, committed): what they are
    // now is its own. The index is told by what it records (see CheckpointNote::indexEntries), so
    // that git rewriting it with the same entries (a commit's own refresh, a merge before its
    // checkout, another program's status) leaves it the operation's.
    QCoro::Task<std::optional<QString>> noteOwnState();
    // Puts the folder back as noted, where it is still as the operation left it, and forgets the
    // note; with an error the note stays for the next operation to try again. `adoptCurrent`: the
    // operation itself puts back right after its step failed, so the commit and index it finds are
    // that step's.
    QCoro::Task<Restored> restore(bool adoptCurrent = false);
    // The operation got past every step that could need undoing: the note goes, its files removed on
    // a worker (freeing the room kept for a large merge takes the disk a while); done when the task
    // ends. A checkpoint begun or settled in the same folder meanwhile waits for it, so that no
    // remover left running removes a later note's files.
    QCoro::Task<> discard();
    // Ends once the notes this process discarded in the folder are gone: a removal whose task ended
    // before it did (the app quitting) is waited for too.
    static QCoro::Task<> removalsDone(QString folder);

    // For tests: called with the name of each piece of bookkeeping that grows with the noted paths
    // ("survey", "serialise", "index entries", "remove") as it runs, on the thread it runs on.
    // Empty: none.
    static void setBookkeepingObserverForTesting(std::function<void(const char *)> observer);

    // The text that names up to three paths left as the user made them ("… and N more").
    static QString leftText(const QList<QByteArray> &left, bool commitLeft);

    // Tests only: called on the put-back's worker thread right before it removes a path and right
    // after (`removed`); returning true ends the put-back there as a kill would, leaving everything
    // as it stands.
    static void setRemovingHookForTesting(std::function<bool(const QByteArray &path, bool removed)> hook);
    // Tests only: a put-back right after a failed step ends before it looks at anything, as when the
    // app is gone by then.
    static void setCutOffForTesting(bool cutOff);
    // Tests only: the put-back cannot link a file into the folder, as when the git directory is on
    // another file system (EXDEV) but the test machine has none.
    static void setLinkRefusedForTesting(bool refused);

private:
    QString m_folder;
    QString m_gitDir;
    QByteArray m_head;    // the commit, empty for none
    bool m_index = false; // whether there was an index (copied beside the note)
    QMap<QByteArray, QByteArray> m_mergeFiles;
    QList<Entry> m_entries;
    QList<QByteArray> m_ownHeads;   // commits the operation's steps made the folder's
    QList<QByteArray> m_ownIndexes; // checksums of the indexes its steps wrote
    QList<QByteArray> m_ownEntries; // what those indexes record (see CheckpointNote::indexEntries)
    QByteArray m_merging;           // the commit a step merges, when one does
    QByteArray m_putBackMark;       // what the put-back writes in the locks it takes, once under way
    bool m_puttingBack = false;     // the room kept for putting back is being spent

    QCoro::Task<std::optional<QString>> save() const;
    static std::optional<CollabCheckpoint> load(const QString &folder, const QString &gitDir);
};
