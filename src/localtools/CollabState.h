#pragma once

#include <QString>
#include <QStringList>

// The collaboration state of a project folder linked to a site. An absent optional state (where one
// is expected) means the folder is no linked checkout of the site, or git is not usable there.
struct CollabState
{
    enum class Kind {
        conflict,       // a merge is in progress and `files` are still unresolved (never empty)
        needsAttention, // not on main, or history unreadable; `detail` says which, in lower case
        upToDate,
        updatesAvailable,
        resolved, // a merge is in progress and nothing in it is unresolved any more
    };

    Kind kind = Kind::upToDate;
    QStringList files;
    QString detail;

    static CollabState conflict(const QStringList &files) { return {Kind::conflict, files, {}}; }
    static CollabState needsAttention(const QString &detail) { return {Kind::needsAttention, {}, detail}; }
    static CollabState upToDate() { return {Kind::upToDate, {}, {}}; }
    static CollabState updatesAvailable() { return {Kind::updatesAvailable, {}, {}}; }
    static CollabState resolved() { return {Kind::resolved, {}, {}}; }

    bool operator==(const CollabState &) const = default;
};
