#pragma once

#include "Git.h"
#include "Models.h"
#include "PlatformConfig.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

// What the collaboration engine's parts (CollabEngine, its clone and its marker check) share: running
// git in a linked folder, saying what it answered, and the few rules and texts they all use. Not for
// use outside the engine.
namespace CollabGitSupport {

// The texts these parts word themselves.
namespace Texts {
QString invalidSite();
QString outsideFolder(const QByteArray &path);
QString hostStalled(std::chrono::seconds stall);
QString excludeUnwritable(const QString &path, const QString &reason);
// Files git could not write for want of room: the cause first, then the first of git's own lines
// (git names each file it could not write, never why, and may name hundreds).
QString noRoom(const QString &what, const QString &where, const QString &reason, const QString &said);
} // namespace Texts

inline const QString gitDir = QStringLiteral(".git");

// A path inside the folder. Not QDir::filePath: it takes a name starting with ":" for a Qt resource.
QString pathIn(const QString &folder, const QString &relative);
// Anything at the path, a dangling symbolic link included.
bool entryExists(const QString &folder, const QString &relative);
bool mergeInProgress(const QString &folder);

bool failed(const Git::RunResult &result);
// git's stderr when it said anything there, else its stdout, as captured (see the definition).
QString errorText(const Git::RunResult &result);
// The fields of a NUL-separated listing as git wrote them, empty ones dropped.
QList<QByteArray> rawFields(const QByteArray &listing);

// Whether publishing leaves a path (relative to the top of the folder) out by the rules of the
// repository's private-and-bulky exclude block, judged by its names alone.
bool keptOutOfPublishing(const QByteArray &path);

// Whether the disk is what kept git from writing files into `folder`: room for the largest of them
// cannot be had there then, and the file system says why. A limit on the size of this process's
// files (which git inherits) counts too; it is read, not run into, which would end the process. The
// room is tried in a file of its own, removed at once. Blocks on the disk: runs on a worker thread.
std::optional<QString> roomShortfall(const QString &folder, qint64 largest);

// Every git run of the engine in a folder: locks that a run of ours left when a signal ended it go.
QCoro::Task<Git::RunResult> runIn(const QString &folder, QStringList arguments,
                                  std::optional<PlatformConfig> config = std::nullopt,
                                  std::optional<Identity> identity = std::nullopt, QByteArray input = {});

// Adds the private-and-bulky block to the repository's exclude list unless it is there already;
// the list's other lines stay as they are. An error text when the list cannot be written: staging
// must not go on then, or those files would reach the team.
QCoro::Task<std::optional<QString>> keepPrivateFilesOut(QString folder);

} // namespace CollabGitSupport
