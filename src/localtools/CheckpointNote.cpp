/*
 * Records a checkpoint of a git working folder in a note file inside the git directory, reads it
 * back, and gives the file-system and hashing helpers that describe each path. writeNote
 * serialises a Content with a magic word into a temporary file, syncs it and renames it over the
 * note's name, then can reserve disk room; readNote accepts both note kinds, checks every count
 * and kind, and then folds in the separate progress file that Progress appends to during a
 * put-back. currentAt, stateOf and holds describe what stands at a path as git would see it, using
 * blob ids computed the way git computes them. indexEntries hashes git's index in the same form as
 * entriesOfListing hashes a "git ls-files --stage -z" listing, so the two can be compared. A note
 * that cannot be read is renamed aside, and only the newest few of those are kept.
 */
#include "CheckpointNote.h"

#include "FolderRules.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryFile>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace CheckpointNote {

namespace {

// Notes set aside as unreadable: the newest few stay for a look, older ones go.
const QByteArray setAsideInfix = ".unreadable-";
// pruneSetAside keeps this many of the set-aside names in the git directory and starts removing
// only when there are more than this.
constexpr qsizetype setAsideKept = 3;
// Each kind of note the app has written; a later run reads every earlier kind.
constexpr quint32 noteMagicWithoutEntries = 0x6f766333; // "ovc3": indexes told by their checksums alone
constexpr quint32 noteMagic = 0x6f766334;               // "ovc4": and by what they record

// A 64-character hex id means a SHA-256 repository; any other length, such as 40, is hashed with
// SHA-1.
QCryptographicHash::Algorithm algorithmFor(qsizetype idLength)
{
    return idLength == 64 ? QCryptographicHash::Sha256 : QCryptographicHash::Sha1;
}

// Which file a path holds and how it stood: device, inode, size, modification time and mode. A save
// in place or through a new file renamed over the path (as editors save) tells in it.
QByteArray identityOf(const struct stat &info)
{
    // Example: device 5, inode 12, size 10 bytes, modified at 7 s plus 25 ns, mode 33188 gives
    // "5:12:10:7.25:33188"; the nanoseconds are not zero-padded.
    return QByteArray::number(qulonglong(info.st_dev)) + ':' + QByteArray::number(qulonglong(info.st_ino)) + ':' +
           QByteArray::number(qlonglong(info.st_size)) + ':' + QByteArray::number(qlonglong(info.st_mtim.tv_sec)) +
           '.' + QByteArray::number(qlonglong(info.st_mtim.tv_nsec)) + ':' + QByteArray::number(uint(info.st_mode));
}

// The field order must match readNote exactly. It always writes the newer magic, so ownEntries is
// always present. An absent `left` is written as a false flag followed by a default State, so
// every entry has the same shape.
void serialise(QDataStream &out, const Content &note)
{
    observe("serialise");
    // The stream version is pinned so that the encoding stays the same between runs, and readNote
    // pins the same version.
    out.setVersion(QDataStream::Qt_6_0);
    out << noteMagic << note.head << note.index << note.mergeFiles << note.ownHeads << note.ownIndexes
        << note.ownEntries << note.merging << note.putBackMark << qint64(note.entries.size());
    for (const Entry &entry : note.entries) {
        out << entry.path << qint32(entry.noted.kind) << entry.noted.value << qint64(entry.accepted.size());
        for (const State &state : entry.accepted)
            out << qint32(state.kind) << state.value;
        out << entry.left.has_value() << qint32(entry.left.value_or(State{}).kind) << entry.left.value_or(State{}).value
            << entry.leftIdentity << entry.planned;
    }
}

// Keeps `size` bytes taken in a file of the note's own, for a put-back to give up and write in.
std::optional<QString> keepRoom(const QByteArray &path, qint64 size)
{
    // O_EXCL fails if anything, including a link, is already at the path, so writeNote unlinks the
    // old room first. The 0600 mode keeps the file private to the user.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return shown(path, errno);
    // posix_fallocate returns the error number rather than setting errno.
    int error = ::posix_fallocate(fd, 0, off_t(size));
    if (error == EOPNOTSUPP || error == EINVAL) {
        // A file system that cannot set room aside by itself: written out.
        error = 0;
        const QByteArray zeros(chunk, '\0');
        for (qint64 done = 0; done < size && !error;) {
            // The file is written in chunk-sized pieces until `size` bytes are done.
            const ssize_t n = ::write(fd, zeros.constData(), size_t(std::min<qint64>(chunk, size - done)));
            if (n < 0 && errno == EINTR)
                continue;
            // A write that returns 0 is taken as a full disk, so the loop cannot spin forever.
            if (n <= 0)
                error = n < 0 ? errno : ENOSPC;
            else
                done += n;
        }
    }
    // A close failure is recorded only when nothing failed earlier, so the first error is the one
    // reported.
    if (::close(fd) != 0 && !error)
        error = errno;
    // The partial file is removed, so no reservation of the wrong size stays behind.
    if (error) {
        ::unlink(path.constData());
        return shown(path, error);
    }
    return std::nullopt;
}

// Marks the paths a put-back cut short had begun to change and not finished, from its progress.
void applyProgress(QList<Entry> &entries, const QByteArray &records)
{
    // Maps each path to its entry position. If a path appears twice, the later position replaces
    // the earlier one.
    QHash<QByteArray, qsizetype> at;
    for (qsizetype i = 0; i < entries.size(); ++i)
        at.insert(entries.at(i).path, i);
    // Each record is one kind byte, then the path, then a NUL. For example, "bsrc/a.c\0dsrc/a.c\0"
    // sets planned and then clears it, so the last record for a path wins. Unknown kinds, unknown
    // paths and one-byte records are skipped.
    for (qsizetype from = 0;;) {
        const qsizetype end = records.indexOf('\0', from);
        if (end < 0)
            break; // a record cut short is none
        const QByteArray record = records.mid(from, end - from);
        from = end + 1;
        const auto found = record.size() > 1 ? at.constFind(record.mid(1)) : at.cend();
        if (found == at.cend())
            continue;
        if (record.at(0) == 'b')
            entries[*found].planned = true;
        else if (record.at(0) == 'd')
            entries[*found].planned = false;
    }
}

// Removes all but the newest few notes set aside, told by the time and number in their names
// ("<stamp>" or "<stamp>-<n>" from 2): each name removed as a name, nothing it points to touched.
void pruneSetAside(const QByteArray &gitDir)
{
    // Matches the names that setAsideUnreadable produces: the note's name followed by the infix.
    const QByteArray prefix = QFile::encodeName(noteName) + setAsideInfix;
    struct Found
    {
        QByteArray name;
        QByteArray stamp;
        qint64 number = 1;
    };
    QList<Found> found;
    if (DIR *dir = ::opendir(gitDir.constData())) {
        while (const dirent *item = ::readdir(dir)) {
            const QByteArray name(item->d_name);
            if (!name.startsWith(prefix))
                continue;
            const QByteArray rest = name.mid(prefix.size());
            const qsizetype dash = rest.indexOf('-');
            bool number = true;
            // A name without a dash counts as 1, ahead of the "-2", "-3" that setAsideUnreadable
            // adds on a collision. A suffix that is not a number counts as 0, which makes it the
            // oldest for its stamp.
            const qint64 n = dash < 0 ? 1 : rest.mid(dash + 1).toLongLong(&number);
            found.append({name, dash < 0 ? rest : rest.left(dash), number ? n : 0});
        }
        ::closedir(dir);
    }
    if (found.size() <= setAsideKept)
        return;
    // Newest first. The fixed-width stamps compare bytewise in time order, and within one stamp
    // "-3" sorts before "-2", which sorts before the plain name.
    std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
        return a.stamp != b.stamp ? a.stamp > b.stamp : a.number > b.number;
    });
    for (qsizetype i = setAsideKept; i < found.size(); ++i) {
        const QByteArray path = gitDir + '/' + found.at(i).name;
        struct stat info;
        // lstat is used so that a link is unlinked as a link, and only a real folder is removed
        // recursively.
        if (::lstat(path.constData(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode))
            QDir(QFile::decodeName(path)).removeRecursively();
        else
            ::unlink(path.constData());
    }
}

} // namespace

std::function<void(const char *)> &bookkeepingObserver()
{
    // A function-local static: there is one observer per process, empty until someone assigns it.
    static std::function<void(const char *)> observer;
    return observer;
}

void observe(const char *what)
{
    // Does nothing while no observer is set.
    if (const auto &observer = bookkeepingObserver())
        observer(what);
}

QString reasonOf(int error)
{
    // strerror text is in the local 8-bit encoding, so it is decoded from that encoding.
    return QString::fromLocal8Bit(std::strerror(error));
}

QString shown(const QByteArray &path, int error)
{
    return QString::fromUtf8(path) + QStringLiteral(": ") + reasonOf(error);
}

QByteArray joined(const QByteArray &root, const QByteArray &relative)
{
    return root + '/' + relative;
}

// Every folder that FolderRules::foldersOf yields is checked with lstat before the path itself. A
// missing folder gives absent; a file or link in its place gives unreachable, so a path is never
// reached through a linked folder.
Current currentAt(const QByteArray &root, const QByteArray &path)
{
    struct stat info;
    for (const QByteArray &folder : FolderRules::foldersOf(path)) {
        if (::lstat(joined(root, folder).constData(), &info) != 0)
            return {Current::Kind::absent};
        if (!S_ISDIR(info.st_mode))
            return {Current::Kind::unreachable};
    }
    if (::lstat(joined(root, path).constData(), &info) != 0)
        return {Current::Kind::absent};
    if (S_ISDIR(info.st_mode))
        return {Current::Kind::folder, info.st_mode};
    if (S_ISREG(info.st_mode))
        return {Current::Kind::file, info.st_mode, qint64(info.st_size)};
    if (S_ISLNK(info.st_mode))
        return {Current::Kind::link, info.st_mode};
    return {Current::Kind::other, info.st_mode};
}

QByteArray linkTarget(const QByteArray &path)
{
    // readlink does not add a NUL, so the result is cut to the n bytes it returned. A failure
    // gives an empty target.
    QByteArray target(4096, '\0');
    const ssize_t n = ::readlink(path.constData(), target.data(), size_t(target.size()));
    return n < 0 ? QByteArray() : target.left(n);
}

// This is git's blob id: the header "blob <size>\0" is hashed, then the content, and the result is
// given as hex. For example, "hi" hashes "blob 2\0hi".
QByteArray blobId(const QByteArray &content, qsizetype idLength)
{
    QCryptographicHash hash(algorithmFor(idLength));
    hash.addData("blob " + QByteArray::number(content.size()) + '\0');
    hash.addData(content);
    return hash.result().toHex();
}

// The file is streamed in chunk-sized pieces, so it is never held whole in memory. The header uses
// the size reported at open, so the bytes read must add up to that size.
std::optional<QByteArray> fileBlobId(const QByteArray &path, qsizetype idLength)
{
    qint64 size = 0;
    const int fd = FolderRules::openRegularFile(path, &size);
    if (fd < 0)
        return std::nullopt;
    QCryptographicHash hash(algorithmFor(idLength));
    hash.addData("blob " + QByteArray::number(size) + '\0');
    QByteArray buffer(chunk, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), size_t(buffer.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // errno is saved across close, so a caller such as stateOf reports the read error and
            // not a close error.
            const int error = errno;
            ::close(fd);
            errno = error;
            return std::nullopt;
        }
        if (n == 0)
            break;
        hash.addData(QByteArrayView(buffer.constData(), n));
        total += n;
    }
    ::close(fd);
    // Changed while being read: not the content the header names.
    if (total != size) {
        // EAGAIN lets the caller's message say that the file changed while it was being read,
        // rather than show an unrelated errno.
        errno = EAGAIN;
        return std::nullopt;
    }
    return hash.result().toHex();
}

QByteArray identityAt(const QByteArray &path)
{
    struct stat info;
    return ::lstat(path.constData(), &info) == 0 ? identityOf(info) : QByteArray();
}

namespace {

quint32 bigEndian32(const char *at)
{
    const auto *b = reinterpret_cast<const uchar *>(at);
    return quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | quint32(b[3]);
}

// Adds one entry to the hash as "git ls-files --stage -z" lists it.
void addEntry(QCryptographicHash &hash, quint32 mode, QByteArrayView id, int stage, QByteArrayView path)
{
    // The mode is written in octal, padded to six digits: 0100644 becomes "100644" and a link's
    // 0120000 becomes "120000", as ls-files prints them.
    hash.addData(QByteArray::number(mode, 8).rightJustified(6, '0'));
    hash.addData(" ");
    hash.addData(QByteArray::fromRawData(id.data(), id.size()).toHex());
    hash.addData(" ");
    hash.addData(QByteArray::number(stage));
    hash.addData("\t");
    hash.addData(path);
    hash.addData(QByteArrayView("\0", 1));
}

} // namespace

// Parses git's index (the "DIRC" signature, the version and the entry count) and hashes each entry
// in listing form. A missing index gives the hash of an empty listing. Anything it cannot parse
// completely gives nullopt.
std::optional<QByteArray> indexEntries(const QByteArray &indexPath, qsizetype idLength)
{
    observe("index entries");
    QCryptographicHash entries(QCryptographicHash::Sha256);
    const std::optional<QByteArray> read = readNoteFile(indexPath);
    if (!read)
        return errno == ENOENT ? std::optional(entries.result().toHex()) : std::nullopt; // none: nothing staged
    const QByteArray &index = *read;
    const char *data = index.constData();
    const qsizetype size = index.size();
    const qsizetype idBytes = idLength / 2;
    // The 12-byte header plus the trailing checksum is the smallest index possible.
    if (size < 12 + idBytes || QByteArrayView(data, 4) != "DIRC")
        return std::nullopt;
    const quint32 version = bigEndian32(data + 4);
    const quint32 count = bigEndian32(data + 8);
    if (version < 2 || version > 4)
        return std::nullopt;
    // The checksum ends the index; the entries, then the extensions, come before it.
    const qsizetype last = size - idBytes;
    qsizetype at = 12;
    QByteArray previous; // version 4 names each path by what it shares with the one before
    for (quint32 i = 0; i < count; ++i) {
        // Forty bytes of stat fields, then the id, then 2 bytes of flags: 62 bytes for SHA-1.
        const qsizetype fixed = 40 + idBytes + 2;
        if (at + fixed > last)
            return std::nullopt;
        // The mode sits after ctime, mtime (8 bytes each), dev and ino (4 bytes each).
        const quint32 mode = bigEndian32(data + at + 24);
        const QByteArrayView id(data + at + 40, idBytes);
        const auto *flagBytes = reinterpret_cast<const uchar *>(data + at + 40 + idBytes);
        const quint16 flags = quint16(flagBytes[0] << 8 | flagBytes[1]);
        // The extended flag adds two more flag bytes, which only versions 3 and above allow.
        const bool extended = flags & 0x4000;
        if (extended && version < 3)
            return std::nullopt;
        // Bits 12 and 13 of the flags hold the merge stage, from 0 to 3.
        const int stage = (flags >> 12) & 3;
        qsizetype name = at + fixed + (extended ? 2 : 0);
        if (name >= last)
            return std::nullopt;
        QByteArray path;
        if (version == 4) {
            // How much of the path before to drop, in git's variable-length encoding.
            quint64 drop = uchar(data[name]) & 127;
            while (uchar(data[name]) & 128) {
                if (++name >= last || drop > (quint64(1) << 40))
                    return std::nullopt;
                drop = ((drop + 1) << 7) + (uchar(data[name]) & 127);
            }
            ++name;
            const qsizetype end = name < last ? index.indexOf('\0', name) : -1;
            if (end < 0 || end >= last || drop > quint64(previous.size()))
                return std::nullopt;
            // Example: previous "src/a.c", drop 3 and suffix "b.h" give "src/b.h".
            path = previous.left(previous.size() - qsizetype(drop));
            path.append(data + name, end - name);
            at = end + 1;
        } else {
            const qsizetype end = index.indexOf('\0', name);
            if (end < 0 || end >= last)
                return std::nullopt;
            path = QByteArray(data + name, end - name);
            // Padded with NULs to a multiple of eight bytes, at least one.
            at += (fixed + (extended ? 2 : 0) + path.size() + 8) & ~qsizetype(7);
        }
        if (path.isEmpty() || at > last)
            return std::nullopt;
        addEntry(entries, mode, id, stage, path);
        previous = std::move(path);
    }
    // A split index keeps its entries in another file: only its checksum tells it then.
    while (at + 8 <= last) {
        if (QByteArrayView(data + at, 4) == "link")
            return std::nullopt;
        at += 8 + qsizetype(bigEndian32(data + at + 4));
    }
    // The entries and extensions must end exactly where the checksum begins; otherwise the index
    // is not understood.
    if (at != last)
        return std::nullopt;
    return entries.result().toHex();
}

// Uses the same SHA-256 as indexEntries, so a listing and an index with the same entries give
// equal results.
QByteArray entriesOfListing(QByteArrayView listing)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(listing);
    return hash.result().toHex();
}

// An unreachable path reads as absent. A file that cannot be hashed keeps an empty value and sets
// *error when it is given. The owner's execute bit chooses between executable and file.
State stateOf(const QByteArray &root, const QByteArray &path, const Current &current, qsizetype idLength,
              std::optional<QString> *error)
{
    switch (current.kind) {
    case Current::Kind::unreachable:
    case Current::Kind::absent:
        return {Kind::absent, {}};
    case Current::Kind::folder:
        return {Kind::folder, {}};
    case Current::Kind::file: {
        const std::optional<QByteArray> id = fileBlobId(joined(root, path), idLength);
        if (!id && error)
            *error = shown(path, errno);
        return {current.mode & S_IXUSR ? Kind::executable : Kind::file, id.value_or(QByteArray())};
    }
    case Current::Kind::link:
        return {Kind::link, linkTarget(joined(root, path))};
    case Current::Kind::other:
        return {Kind::other, {}};
    }
    return {};
}

// Files are hashed again rather than trusted by size. A link matches either by its literal target
// or by the blob id of that target when the state holds an object id.
bool holds(const QByteArray &root, const QByteArray &path, const Current &current, const State &state,
           qsizetype idLength)
{
    switch (state.kind) {
    case Kind::absent:
        return current.kind == Current::Kind::absent || current.kind == Current::Kind::unreachable;
    case Kind::folder:
        return current.kind == Current::Kind::folder;
    case Kind::file:
    case Kind::executable: {
        if (current.kind != Current::Kind::file || bool(current.mode & S_IXUSR) != (state.kind == Kind::executable))
            return false;
        const std::optional<QByteArray> id = fileBlobId(joined(root, path), idLength);
        return id && *id == state.value;
    }
    case Kind::link: {
        if (current.kind != Current::Kind::link)
            return false;
        const QByteArray target = linkTarget(joined(root, path));
        return target == state.value ||
               (FolderRules::isObjectId(state.value) && blobId(target, idLength) == state.value);
    }
    case Kind::other:
        return current.kind == Current::Kind::other;
    }
    return false;
}

// Returns an error text, or nullopt when the note is in place. The temporary file sits in the same
// folder, so rename replaces the note in a single step.
std::optional<QString> writeNote(const QString &gitDir, const Content &note)
{
    const QString path = gitDir + u'/' + noteName;
    // The room kept before goes first: on a disk a step filled, it is where this note is written.
    const QByteArray room = QFile::encodeName(gitDir + u'/' + roomName);
    ::unlink(room.constData());
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    if (!file.open())
        return path + QStringLiteral(": ") + file.errorString();
    {
        QDataStream out(&file);
        serialise(out, note);
    }
    if (!file.flush() || file.error() != QFileDevice::NoError)
        return path + QStringLiteral(": ") + file.errorString();
    // On disk before it takes the note's name: a note cut short by a power cut would be unreadable.
    if (::fdatasync(file.handle()) != 0)
        return shown(QFile::encodeName(path), errno);
    // The size of the note as written; it is the basis for the room reserved below.
    const qint64 written = file.size();
    if (::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        return shown(QFile::encodeName(path), errno);
    // After the rename, the file's name belongs to the note, so it must not be deleted when the
    // temporary file is destroyed.
    file.setAutoRemove(false);
    // Enough for a put-back to write this note twice over, grown by what it notes of each path, and
    // the few small files it writes besides (a lock, the merge's files, the branch's log).
    if (note.keepRoom)
        return keepRoom(room, 2 * (written + qint64(note.entries.size()) * 128) + (256 << 10));
    return std::nullopt;
}

// On failure, errno says why; indexEntries relies on ENOENT to tell a missing index apart from an
// unreadable one.
std::optional<QByteArray> readNoteFile(const QByteArray &path)
{
    qint64 size = 0;
    const int fd = FolderRules::openRegularFile(path, &size);
    if (fd < 0)
        return std::nullopt;
    // Far larger than any note of a real folder: not read into memory.
    constexpr qint64 largest = qint64(1) << 30;
    // The limit is 1 GiB.
    if (size > largest) {
        ::close(fd);
        errno = EINVAL;
        return std::nullopt;
    }
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A read that returns 0 ends early, so the size check below turns a shortened file into
        // EAGAIN.
        if (n <= 0)
            break;
        done += n;
    }
    ::close(fd);
    // Changed while being read: not a note to act on.
    if (done != bytes.size()) {
        errno = EAGAIN;
        return std::nullopt;
    }
    return bytes;
}

// lstat is used so that a link at the part's path does not count as plain.
bool isPlainNotePart(const QByteArray &path)
{
    struct stat info;
    return ::lstat(path.constData(), &info) == 0 && S_ISREG(info.st_mode);
}

// Both note kinds are accepted; an "ovc3" note leaves ownEntries at its default. The head must be
// an object id, and each kind must lie within the enum, so a damaged note gives nullopt rather
// than wrong content.
std::optional<Content> readNote(const QString &gitDir)
{
    const std::optional<QByteArray> bytes = readNoteFile(QFile::encodeName(gitDir + u'/' + noteName));
    if (!bytes)
        return std::nullopt;
    QDataStream in(*bytes);
    in.setVersion(QDataStream::Qt_6_0);
    Content note;
    quint32 magic = 0;
    qint64 count = 0;
    in >> magic;
    if (magic != noteMagic && magic != noteMagicWithoutEntries)
        return std::nullopt;
    in >> note.head >> note.index >> note.mergeFiles >> note.ownHeads >> note.ownIndexes;
    if (magic == noteMagic)
        in >> note.ownEntries;
    in >> note.merging >> note.putBackMark >> count;
    if (count < 0 || in.status() != QDataStream::Ok || !FolderRules::isObjectId(note.head))
        return std::nullopt;
    const auto validKind = [](qint32 kind) { return kind >= 0 && kind <= qint32(Kind::other); };
    for (qint64 i = 0; i < count; ++i) {
        Entry entry;
        qint32 kind = 0;
        qint64 accepted = 0;
        in >> entry.path >> kind >> entry.noted.value >> accepted;
        // At most 64 accepted states per entry, so a damaged count cannot start a huge loop.
        if (in.status() != QDataStream::Ok || !validKind(kind) || accepted < 0 || accepted > 64)
            return std::nullopt;
        entry.noted.kind = Kind(kind);
        for (qint64 j = 0; j < accepted; ++j) {
            State state;
            in >> kind >> state.value;
            if (in.status() != QDataStream::Ok || !validKind(kind))
                return std::nullopt;
            state.kind = Kind(kind);
            entry.accepted << state;
        }
        bool seen = false;
        State left;
        in >> seen >> kind >> left.value >> entry.leftIdentity >> entry.planned;
        if (in.status() != QDataStream::Ok || !validKind(kind))
            return std::nullopt;
        left.kind = Kind(kind);
        if (seen)
            entry.left = left;
        note.entries << entry;
    }
    // Leftover bytes mean the stream was not in this format.
    if (!in.atEnd())
        return std::nullopt;
    // A missing progress file is normal and leaves every entry's planned value as read.
    if (const std::optional<QByteArray> progress = readNoteFile(QFile::encodeName(gitDir + u'/' + progressName)))
        applyProgress(note.entries, *progress);
    // A note with a part missing (or something else in its place) cannot be put back whole.
    if (note.index && !isPlainNotePart(QFile::encodeName(gitDir + u'/' + indexCopyName)))
        return std::nullopt;
    return note;
}

// The stamp is UTC, to the second; a taken name gets "-2", "-3" and so on. The note's index copy
// and progress file go with it, since they belong only to the note that was moved.
std::optional<QString> setAsideUnreadable(const QString &gitDir)
{
    const QByteArray notePath = QFile::encodeName(gitDir + u'/' + noteName);
    struct stat info;
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss"));
    QByteArray aside = notePath + ".unreadable-" + stamp.toLatin1();
    for (int n = 2; ::lstat(aside.constData(), &info) == 0; ++n)
        aside = notePath + ".unreadable-" + stamp.toLatin1() + '-' + QByteArray::number(n);
    // The name itself is moved, a link as a link: nothing it points to is touched.
    if (::rename(notePath.constData(), aside.constData()) != 0)
        return std::nullopt;
    ::unlink(QFile::encodeName(gitDir + u'/' + indexCopyName).constData());
    ::unlink(QFile::encodeName(gitDir + u'/' + progressName).constData());
    pruneSetAside(QFile::encodeName(gitDir));
    return QFile::decodeName(aside);
}

void removeNote(const QString &gitDir)
{
    // Lets a test observer see this step.
    observe("remove");
    QFile::remove(gitDir + u'/' + noteName);
    QFile::remove(gitDir + u'/' + indexCopyName);
    QFile::remove(gitDir + u'/' + progressName);
    // The reserved room goes too, so no space stays taken once the note is gone.
    QFile::remove(gitDir + u'/' + roomName);
}

// Frees the reserved room, so a put-back on a full disk has space in which to write the note.
void giveUpRoom(const QString &gitDir)
{
    ::unlink(QFile::encodeName(gitDir + u'/' + roomName).constData());
}

// O_APPEND places every record at the end of the file. An open failure is kept, and record refuses
// all writes afterwards.
Progress::Progress(const QByteArray &gitDir)
    : m_fd(::open((gitDir + '/' + QFile::encodeName(progressName)).constData(),
                  O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666))
{
    if (m_fd < 0)
        m_error = shown(QFile::encodeName(progressName), errno);
}

Progress::~Progress()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Writes one kind byte, the path and a NUL, the form applyProgress reads back. It retries partial
// and interrupted writes. After the first failure, every later call returns false.
bool Progress::record(char what, const QByteArray &path)
{
    if (m_error)
        return false;
    const QByteArray line = what + path + '\0';
    for (qsizetype written = 0; written < line.size();) {
        const ssize_t n = ::write(m_fd, line.constData() + written, size_t(line.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that returns 0 is taken as a full disk, as in keepRoom.
            m_error = shown(QFile::encodeName(progressName), n < 0 ? errno : ENOSPC);
            return false;
        }
        written += n;
    }
    return true;
}

} // namespace CheckpointNote
