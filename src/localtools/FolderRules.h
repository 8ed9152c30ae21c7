#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

// The rules for the paths git names in a linked folder, and the words for them, shared by the engine,
// the note its operations keep (CollabCheckpoint) and whatever else works in the folder: paths stay
// git's bytes until a message shows them.
namespace FolderRules {

// Whether a path from git names something plainly inside the folder: relative, no empty, "." or
// ".." component, and no component that is ".git" in any case.
bool isInsideFolder(const QByteArray &path);
// A path isInsideFolder refuses, named for a message: "a path outside the folder, “p”", or for one
// in git's own folder "a path inside a folder that git keeps for itself, “p”".
QString notInFolder(const QByteArray &path);

// The folders a path lies in, nearest last: "a/b/c" gives "a" and "a/b".
QList<QByteArray> foldersOf(const QByteArray &path);

// A full object id as git prints it. Anything else is never handed to git, where a value like
// "--all" would be read as an option.
bool isObjectId(QByteArrayView text);

// Opens a file for reading, never through a link and never waiting on a FIFO or a device put in its
// place: -1 (errno says why, EINVAL for anything but a regular file) unless it is a regular file.
// `size` gets its size.
int openRegularFile(const QByteArray &path, qint64 *size = nullptr);

// Whether a character would hide or reorder text or break a line where outside text (a path, a
// teammate's name, a branch) is shown or handed on: controls, format characters (bidirectional
// controls, zero-width and tag characters) and line or paragraph separators.
bool hidesText(char32_t c);
// A path as a person reads it in a message: between quotes, with any character that would hide or
// reorder text or break the line (hidesText) shown as the replacement character.
QString readablePath(const QByteArray &path);
// Up to three paths as readablePath shows them, the rest counted, as a list phrase: "“a”, “b”, “c”,
// and 2 more".
QString shownPaths(const QList<QByteArray> &paths);
// An English list phrase with a serial comma: "", "a", "a and b", "a, b, and c".
QString formattedList(const QStringList &items);

// The folder's git directory: its ".git" folder, or where a ".git" file points. The one way the
// app finds it.
QString gitDirectory(const QString &folder);

// The git directory that the folder's working trees share (where "info/exclude" lives): the git
// directory itself, unless a "commondir" file there names another.
QString commonDirectory(const QString &folder);

// git could not read the folder's commit.
QString unreadableHistory();

} // namespace FolderRules
