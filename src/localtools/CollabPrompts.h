#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// Ready-made instructions for a coding agent working in a linked folder that is stuck in a merge
// conflict or needs attention. Pure: the only outside fact read is the home folder's path.
// Paths, names and the detail come from teammates: written so they can neither hide nor reorder text,
// break a line or end the code span they stand in (plain ones exactly as given).
namespace CollabPrompts {

// `files` are paths relative to the folder, in the order given; `counterpart` is the teammate's name.
QString conflict(const QString &folder, const QStringList &files, const std::optional<QString> &counterpart);

// `detail` ends the sentence "… but right now <detail>." (a lower-case phrase without full stop).
QString needsAttention(const QString &folder, const QString &detail);

// The folder as shown to the agent: "~" for the home folder, "~/rest" inside it, else the full path.
QString folderDisplay(const QString &folder);

} // namespace CollabPrompts
