#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>
#include <variant>

// The collaboration engine's check for conflict markers: a conflict block that a merge of the site
// could have left is never committed or published, while the user's own text that looks like one
// (a heading underlined with "=", a page quoting a conflict) goes as it stands.
namespace CollabMarkers {

namespace Texts {
// The step that found conflict markers it would have committed or published.
enum class MarkerStep { publish, update, commit, finish, keep };
// Worded for the step that stopped (see the definition).
QString conflictMarkersLeft(const QList<QByteArray> &paths, MarkerStep step);
bool isConflictMarkersLeft(const QString &message);
// A merge that stopped, whose conflicted files git could not then list.
QString conflictCheckFailed(const QString &reason);
} // namespace Texts

// Whether the folder's main and the team's main last fetched may differ: false when both name the
// same commit, or the team's is not there at all. Read without git, on a worker.
QCoro::Task<bool> folderMayDifferFromTeam(QString folder);

// The paths `team` changed since it and `own` parted (all it holds when they never met).
QCoro::Task<std::variant<QSet<QByteArray>, QString>> changedByTeam(QString folder, QString own, QString team,
                                                                   bool wholeTreeIfUnknown = true);

// Refuses to commit a conflict block that a merge of the site could have left (see the definition).
QCoro::Task<std::optional<QString>> refuseNewConflictMarkers(QString folder, Texts::MarkerStep step);

// Refuses to publish a conflict block that a merge committed outside the app left (see the
// definition).
QCoro::Task<std::optional<QString>> refuseCommittedConflictMarkers(QString folder);

} // namespace CollabMarkers
