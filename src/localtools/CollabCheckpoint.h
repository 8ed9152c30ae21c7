#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>
#include <variant>

// What a linked folder held when an engine operation began: its commit, its index, its merge in
// progress, and the paths the operation may write. A step that fails later puts the folder back to
// exactly that, so the next operation never takes a half-done step for the user's work. The note is
// kept in the folder's git directory while the operation runs: when putting back fails too (a full
// disk), or the operation was cut off, the next operation puts the folder back first and changes
// nothing until that succeeds.
class CollabCheckpoint
{
public:
    struct Settled
    {
        bool putBack = false;         // an earlier operation's note was found and the folder put back
        std::optional<QString> error; // putting back failed: nothing may change in the folder
    };

    // Puts the folder back as an earlier operation's note says, when one was left.
    static QCoro::Task<Settled> settleEarlier(QString folder);
    // Notes the folder's commit, index and merge in progress; an error text when that cannot be
    // noted, and then nothing is changed.
    static QCoro::Task<std::variant<CollabCheckpoint, QString>> begin(QString folder);

    // Notes the paths (relative to the folder, as git's bytes) that the next step may write, with
    // the folders on their way and whatever a noted folder holds. Paths noted before stay as first
    // noted. An error text when they cannot be noted; nothing was changed by the noting.
    QCoro::Task<std::optional<QString>> notePaths(QList<QByteArray> paths);
    // Puts the folder back as noted and forgets the note; an error text when that fails, and then
    // the note stays for the next operation to try again.
    QCoro::Task<std::optional<QString>> restore();
    // The operation got past every step that could need undoing: the note goes.
    void discard();

    enum class Kind { absent, folder, file, executable, link, other };
    struct Entry
    {
        QByteArray path;
        Kind kind = Kind::absent;
        QByteArray value; // a file's object id, a link's target
    };

private:
    QString m_folder;
    QString m_gitDir;
    QByteArray m_head;    // the commit, empty for none
    bool m_index = false; // whether there was an index (copied beside the note)
    QMap<QByteArray, QByteArray> m_mergeFiles;
    QList<Entry> m_entries;

    QCoro::Task<std::optional<QString>> save() const;
    static std::optional<CollabCheckpoint> load(const QString &folder, const QString &gitDir);
};
