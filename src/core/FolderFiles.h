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
    QByteArray entry; // the path of the entry that stopped it, from the top
    int error = 0;    // errno, when it failed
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

// Whether both open files hold the same bytes, read from where each stands.
bool sameBytes(int a, int b);

// Files written into a folder all together or not at all. Each is first written beside its target
// under a hidden name of its own; only once all are written are they put in place, and every file
// they replace is kept until all are in place. Anything that fails, and a copy dropped before it is
// committed, puts the folder back as it was: files replaced, files new to it and folders made for
// them. Never writes through a link.
class StagedCopy
{
public:
    // `top` stays the caller's; the copy keeps a descriptor of its own.
    explicit StagedCopy(int top);
    ~StagedCopy();
    StagedCopy(const StagedCopy &) = delete;
    StagedCopy &operator=(const StagedCopy &) = delete;

    // Writes the bytes and permissions of the regular file at the absolute path `from` beside
    // `relative`, making the folders on the way. Nothing is in place yet.
    std::optional<Problem> stage(const QByteArray &from, const QByteArray &relative);
    // Puts every staged file in place, then lets go of the files they replaced. On failure the folder
    // is put back as it was.
    std::optional<Problem> commit();
    // Puts the folder back as it was before the first stage.
    void undo();

private:
    struct Entry
    {
        QByteArray relative;
        QByteArray staged;   // the hidden name it was written under, beside its target
        QByteArray replaced; // the hidden name the file it replaced went to; empty when there was none
        bool inPlace = false;
    };
    Fd m_top;
    QList<Entry> m_entries;
    QList<QByteArray> m_made; // folders made for the files, in the order made
};

} // namespace FolderFiles
