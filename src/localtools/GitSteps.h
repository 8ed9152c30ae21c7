#pragma once

#include "Git.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

// Git runs of the app in a linked folder, whoever starts them (an engine step or a put-back).
namespace GitSteps {

// Runs git as Git::run does. A run that a signal ended (a kill, a file-size limit) cannot remove
// the locks it took in the folder's git directory: those that were not there before it are its own,
// and go, so that the next step is not refused for them.
QCoro::Task<Git::RunResult> run(QString folder, QStringList arguments, std::optional<PlatformConfig> config = {},
                                std::optional<Identity> identity = {}, QByteArray input = {});

// The app's one line for a lock git found in its way (another program's, or one left behind by a
// git that was not ours), when that is why git failed.
std::optional<QString> lockInTheWay(const Git::RunResult &result);
// The same for a git that could not write the folder's index and named no lock (a merge says only
// "Unable to write index."): told by the index's lock being there after the run.
std::optional<QString> indexLockInTheWay(const QString &folder, const Git::RunResult &result);
QString lockedByOther(const QString &lock);

} // namespace GitSteps
