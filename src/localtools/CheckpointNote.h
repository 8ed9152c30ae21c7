#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <functional>
#include <optional>

#include <sys/types.h>

// The note an engine operation keeps of a linked folder (see CollabCheckpoint), as it lies in the
// folder's git directory: the records of what stood at each path and how they are read off the disk,
// the note's format, its files, and the setting aside of a note that cannot be read. The format is
// read by later runs of the app: it only grows.
namespace CheckpointNote {

enum class Kind { absent, folder, file, executable, link, other };
// What is at a path: for a file its object id, for a link its target as noted (or, among the
// states a step may leave, the object id of the target).
struct State
{
    Kind kind = Kind::absent;
    QByteArray value;
    friend bool operator==(const State &, const State &) = default;
};
struct Entry
{
    QByteArray path;
    State noted;
    QList<State> accepted; // what the operation's steps may leave at the path
    // What the failed step was seen to leave at the path, noted right after it failed while the
    // app looked on: the state and, for a file, its identity (device, inode, size, time).
    std::optional<State> left;
    QByteArray leftIdentity;
    // A put-back under way removes what is at the path and makes the noted entry again: nothing
    // there is a state of its own.
    bool planned = false;
};

// What a note holds, as written to disk: implicitly shared copies, taken on the caller's thread and
// written out on a worker.
struct Content
{
    QByteArray head;
    bool index = false;
    QMap<QByteArray, QByteArray> mergeFiles;
    QList<Entry> entries;
    QList<QByteArray> ownHeads;
    QList<QByteArray> ownIndexes;
    // What the indexes the operation's steps wrote record (see indexEntries), each once; empty in a
    // note of an older run, which judged its indexes by their checksums alone.
    QList<QByteArray> ownEntries;
    QByteArray merging;
    QByteArray putBackMark;
    bool keepRoom = true; // room is kept for the put-back once the note is written
};

// The note's files, beside each other in the folder's git directory.
inline const QString noteName = QStringLiteral("orrinvale-checkpoint");
inline const QString indexCopyName = QStringLiteral("orrinvale-checkpoint-index");
// What a put-back under way has got to, beside the note (see Progress).
inline const QString progressName = QStringLiteral("orrinvale-checkpoint-progress");
// Room kept beside the note for what a put-back writes: given up when the put-back writes, so that a
// step that filled the disk does not keep its own put-back from running.
inline const QString roomName = QStringLiteral("orrinvale-checkpoint-room");
// How much a file is read or written at a time.
inline constexpr qsizetype chunk = 1 << 16;

// Called with the name of each piece of bookkeeping that grows with the noted paths as it runs
// (see CollabCheckpoint::setBookkeepingObserverForTesting).
std::function<void(const char *)> &bookkeepingObserver();
void observe(const char *what);

QString reasonOf(int error);
// A path and what went wrong with it, for a message.
QString shown(const QByteArray &path, int error);
QByteArray joined(const QByteArray &root, const QByteArray &relative);

// What is at a path inside the folder, never looking through a link: below anything that is not a
// real folder the path is out of reach.
struct Current
{
    enum class Kind { unreachable, absent, folder, file, link, other } kind = Kind::absent;
    mode_t mode = 0;
    qint64 size = 0;
};

Current currentAt(const QByteArray &root, const QByteArray &path);
QByteArray linkTarget(const QByteArray &path);
QByteArray blobId(const QByteArray &content, qsizetype idLength);
// The id git gives a file's content, read in chunks: a file of any size costs no more memory than
// one chunk. Never through a link, never waiting on a FIFO put in the file's place.
std::optional<QByteArray> fileBlobId(const QByteArray &path, qsizetype idLength);
// Which file a path holds and how it stood: device, inode, size, modification time and mode. A save
// in place or through a new file renamed over the path (as editors save) tells in it.
QByteArray identityAt(const QByteArray &path);
// What an index records, and nothing else: each entry's path, mode, object and stage, as "git
// ls-files --stage -z" lists them ("<mode> <object> <stage>\t<path>\0"), hashed. Never its stat
// data, its extensions or its checksum, which git (a merge before its checkout, a status after a
// file was touched) rewrites without changing what is staged. A missing index records nothing, as
// for git. Nothing when the index cannot be read as git wrote it, or is split (its entries are in
// another file): then only its checksum tells it. Never through a link, never waiting on a FIFO.
std::optional<QByteArray> indexEntries(const QByteArray &indexPath, qsizetype idLength);
// The same for a listing of "git ls-files --stage -z".
QByteArray entriesOfListing(QByteArrayView listing);

// The state of what is at a path; `error` gets why a file could not be read.
State stateOf(const QByteArray &root, const QByteArray &path, const Current &current, qsizetype idLength,
              std::optional<QString> *error);
// Whether what is at the path is `state`. A link's state noted by the survey holds its target; one
// a step may leave, taken from a commit, holds the object id of the target.
bool holds(const QByteArray &root, const QByteArray &path, const Current &current, const State &state,
           qsizetype idLength);

// Writes the note whole or not at all: into a new file beside it, then renamed over it. Whatever is
// at the note's name (a link, a FIFO) is replaced, never written through. Runs on a worker thread.
std::optional<QString> writeNote(const QString &gitDir, const Content &note);
// A file of the note read whole, or nothing (errno says why): never through a link, never waiting on
// a FIFO or a device put in its place, regular files only.
std::optional<QByteArray> readNoteFile(const QByteArray &path);
// Whether a part of the note is there as a plain file of its own, looked at without opening it for
// reading (and so without waiting on whatever is there).
bool isPlainNotePart(const QByteArray &path);
// The note in the git directory with what a put-back cut short had got to; nothing when it cannot be
// read whole (or a part of it is missing).
std::optional<Content> readNote(const QString &gitDir);
// Moves an unreadable note out of the way under a name of its own, a link as a link, and removes
// what went with it; older notes set aside go but the newest few. The name it was given, nothing when
// it could not be moved.
std::optional<QString> setAsideUnreadable(const QString &gitDir);
// Removes the note's files. Freeing the room takes the disk a while (tens of megabytes for a large
// merge): never on the event loop's thread.
void removeNote(const QString &gitDir);
// Gives up the room kept for the put-back, so that what it writes has that room.
void giveUpRoom(const QString &gitDir);

// The put-back's progress, a record a path written before the put-back begins to change it ('b') and
// one once it is done with it ('d'), each ended by a NUL: a path it only meant to change, when it
// was stopped before, is not its own. Appended without waiting for the disk: a put-back cut short by
// a power cut may leave a path it emptied unrecorded, which is then said as left, never taken.
class Progress
{
public:
    explicit Progress(const QByteArray &gitDir);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    const std::optional<QString> &error() const { return m_error; }
    bool begin(const QByteArray &path) { return record('b', path); }
    bool done(const QByteArray &path) { return record('d', path); }

private:
    int m_fd = -1;
    std::optional<QString> m_error;

    bool record(char what, const QByteArray &path);
};

} // namespace CheckpointNote
