#pragma once

#include <QByteArray>
#include <QList>
#include <optional>
#include <utility>

// Files under one folder, reached through descriptors from its top, so that whatever others change
// meanwhile (teammates' commits, a link swapped in) never leads a read or a write elsewhere. Paths
// are raw bytes, '/'-separated and relative to the top: a name that is not UTF-8 has no exact text
// form, and its text form may even name another file.
namespace FolderFiles {

// A file descriptor, closed when it goes.
class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(Fd &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd &operator=(Fd &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

private:
    void reset();
    int m_fd;
};

// Why a path could not be followed or written.
enum class Stop {
    none,
    missing,        // an entry on the way is not there
    link,           // an entry on the way, or the file's own name, is a symbolic link
    notFolder,      // an entry on the way is not a folder
    folderInTheWay, // a folder stands at the file's own name
    outside,        // the path has an empty, "." or ".." part: it would not stay under the top
    failed,         // the system refused; the error says why
};

struct Problem
{
    Stop stop = Stop::failed;
    QByteArray entry;       // the path of the entry that stopped it, from the top
    int error = 0;          // errno, when it failed
    bool inJournal = false; // the copy's journal could not be written or removed
};

// The way down to the folder that holds a file. No entry on the way is trusted to be a folder until
// it is seen as one, and each is opened with O_NOFOLLOW: a link swapped in meanwhile stops the walk
// instead of leading it elsewhere.
struct Walk
{
    Stop stop = Stop::none;
    Fd folder;        // the file's folder, when reached
    QByteArray entry; // the path of the entry that stopped the walk
    int error = 0;    // errno, when it failed
};

// Walks from the open folder `top` to the folder of `relative`. With `made`, missing folders are
// made on the way, each one made appended to it.
Walk walkToFolderOf(int top, const QByteArray &relative, QList<QByteArray> *made = nullptr);

// The last part of a relative path.
QByteArray fileName(const QByteArray &relative);

// Whether `name` is one a copy writes under: hidden, one part, ".ov-" and up to 16 hex digits.
bool isStagingName(const QByteArray &name);

// Whether both open files hold the same bytes, read from where each stands.
bool sameBytes(int a, int b);

// A walk that stopped, as a problem to report.
Problem problemOf(const Walk &walk);

// What stands at `name` in the open folder, as far as an edit would change it: "-" for nothing.
QByteArray identityAt(int folder, const QByteArray &name);
// What stands at `name`, as the copy wrote it and as long as nothing changes it: a rename into place
// keeps all of this (not the change time), while an edit or a file written over it does not.
QByteArray writtenIdentityAt(int folder, const QByteArray &name);
bool isRegularAt(int folder, const QByteArray &name);

// A path the copy may have written: plainly under the top, and nowhere git keeps for itself.
bool isPlainPath(const QByteArray &relative);

// Writes all of `data` to the open file; on failure errno says why.
bool writeAll(int fd, const QByteArray &data);

// Files written into a folder all together or not at all. Each is first written beside its target
// under a hidden name of its own; only once all are written are they put in place, and every file
// they replace is kept until all are in place. Anything that fails, and a copy dropped before it is
// committed, puts the folder back as it was: files replaced, files new to it and folders made for
// them. Never writes through a link.
//
// A copy with a journal survives its process: before its first write it records every name it will
// write under, durably, in a folder outside the files it copies (a git directory), and again once
// every file is written and the renames begin. Whatever cut it short, settleStagedCopy then undoes a
// copy whose renames had not begun, and finishes one whose renames had: nothing half-made stays.
class StagedCopy
{
public:
    // `top` stays the caller's; the copy keeps a descriptor of its own.
    explicit StagedCopy(int top);
    // With a journal named `journalName` in the folder `journalFolder` (which stays the caller's).
    StagedCopy(int top, int journalFolder, const QByteArray &journalName);
    ~StagedCopy();
    StagedCopy(const StagedCopy &) = delete;
    StagedCopy &operator=(const StagedCopy &) = delete;

    // A copy with a journal names every file it will write, in the order it stages them, before the
    // first: the journal is written then. Nothing in the folder changes yet.
    std::optional<Problem> begin(const QList<QByteArray> &relatives);
    // Writes the bytes and permissions of the regular file at the absolute path `from` beside
    // `relative`, making the folders on the way. Nothing is in place yet.
    std::optional<Problem> stage(const QByteArray &from, const QByteArray &relative);
    // Puts every staged file in place, then lets go of the files they replaced. On failure the folder
    // is put back as it was.
    std::optional<Problem> commit();
    // Puts the folder back as it was before the first stage.
    void undo();

    // For tests: the next copy stops as if its process were killed, once `staged` files are written
    // (the next one half-written), or once `renamed` files are in place (the next one's target moved
    // aside). What it wrote and its journal stay as they are; its calls then fail.
    struct CutShort
    {
        qsizetype staged = -1;
        qsizetype renamed = -1;
    };
    static void cutShortForTesting(CutShort where);

private:
    struct Entry
    {
        QByteArray relative;
        QByteArray staged;    // the hidden name it is written under, beside its target
        QByteArray aside;     // the hidden name the file it replaces goes to; empty until chosen
        QByteArray before;    // with a journal, what stood at the target when the renames began
        QByteArray wrote;     // with a journal, the staged file as written: what the copy puts in place
        bool written = false; // its staged file is there
        bool movedAside = false;
        bool inPlace = false;
    };
    std::optional<Problem> failing(Problem problem);
    std::optional<Problem> writeJournal(const QByteArray &phase);
    void dropJournal();

    Fd m_top;
    Fd m_journalFolder;
    QByteArray m_journalName;
    bool m_journaled = false; // a journal is on disk
    QList<Entry> m_entries;
    qsizetype m_staged = 0;   // with a journal, the entries staged so far
    QList<QByteArray> m_made; // folders made for the files, in the order made (with a journal: to be made)
    bool m_abandoned = false; // stopped as a killed process would: nothing more is touched
};

} // namespace FolderFiles
