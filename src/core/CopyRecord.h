#pragma once

#include "FolderFiles.h"

#include <QByteArray>
#include <QList>
#include <optional>

// The journal a staged copy keeps while it writes (see StagedCopy), and the settling of a copy cut
// short as its journal says: the journal's format, its writing and reading, in one place. Later runs
// of the app read journals earlier ones wrote: the format only grows.
namespace FolderFiles {

// The phases a copy's journal names.
inline const QByteArray phaseStaging = QByteArrayLiteral("staging");
inline const QByteArray phaseRenaming = QByteArrayLiteral("renaming");
inline const QByteArray phaseUndoing = QByteArrayLiteral("undoing");

// What a journal says, taken apart: empty when it is not one a copy wrote.
struct Journal
{
    QByteArray phase;
    QList<QByteArray> made;
    struct File
    {
        QByteArray relative;
        QByteArray staged;
        QByteArray aside;
        QByteArray before;
        QByteArray wrote; // what the copy put at the target; empty when the journal does not say
    };
    QList<File> files;
};

QByteArray journalText(const QByteArray &phase, const QList<QByteArray> &made, const QList<Journal::File> &files);

// Writes the journal whole or not at all: beside its name first, on disk, then moved over it.
std::optional<Problem> storeJournal(int folder, const QByteArray &name, const QByteArray &text);
std::optional<Problem> removeJournal(int folder, const QByteArray &name);

// How a copy with a journal that was cut short was settled.
struct Settled
{
    enum class Outcome {
        none,     // no journal: no copy was cut short
        undone,   // its renames had not begun: what it wrote is gone, the folder as before
        finished, // its renames had begun: every file it wrote is in place
        refused,  // the journal is not one a copy wrote (unreadable, or naming paths outside the
                  // folder): nothing was touched, and it is still there
        failed,   // the folder could not be settled; the journal stays for another try
    };
    Outcome outcome = Outcome::none;
    Problem problem; // when failed
    // Files changed since the copy was cut short, which were left as they are.
    QList<QByteArray> left;
};

// Finishes or undoes a copy with a journal that was cut short, as the journal `journalName` in
// `journalFolder` says, and removes the journal. Only entries reached from `top` without a link are
// touched, and only under the names the copy writes: a file at a target is taken away or replaced
// only while it is the one the copy wrote.
Settled settleStagedCopy(int top, int journalFolder, const QByteArray &journalName);

} // namespace FolderFiles
