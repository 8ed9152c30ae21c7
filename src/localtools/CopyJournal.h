#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

// A deploy's copy into a linked folder keeps a journal in the folder's git directory while it writes
// (see FolderFiles::StagedCopy). A copy cut short (the app killed, the power gone) is settled before
// anything else reads the folder: undone when its renames had not begun, finished when they had.
namespace CopyJournal {

// The journal's name in the folder's git directory.
QByteArray name();

// Whether a copy cut short waits in the folder: a look at one file.
bool waits(const QString &folder);

// What becomes of a journal that no copy wrote: set aside, and said in the text returned; or left
// where it is, for an operation that can say so to find (the folder's row shows it waiting meanwhile).
enum class Unreadable { setAside, leave };

// Settles a copy cut short in the folder, off the calling thread; the caller holds the folder. A
// text when the folder must not be changed yet: the copy could not be settled (its journal stays
// for another try), or its journal was no copy's and was set aside, untouched (said this once,
// naming the hidden files that copy may have left).
QCoro::Task<std::optional<QString>> settle(QString folder, Unreadable unreadable = Unreadable::setAside);

// The same, on the calling thread: for work that is already off the GUI thread.
std::optional<QString> settleHere(const QString &folder, Unreadable unreadable = Unreadable::setAside);

// What a folder's row says while a copy cut short waits in it.
QString waitingText();

} // namespace CopyJournal
