/*
 * Keeps a mutex-guarded list of live guards, so each folder is removed when its guard is
 * destroyed, or by removeAll if that runs first.
 */
#include "TemporaryFolder.h"

#include <QDir>
#include <QList>
#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex guardsMutex;
QList<const TemporaryFolder *> guards;

} // namespace

TemporaryFolder::TemporaryFolder(QString path) : m_path(std::move(path))
{
    QMutexLocker lock(&guardsMutex);
    guards.append(this);
}

TemporaryFolder::~TemporaryFolder()
{
    {
        QMutexLocker lock(&guardsMutex);
        guards.removeOne(this);
    }
    // Runs after the lock is released, so the recursive removal does not hold up other guards.
    QDir(m_path).removeRecursively();
}

void TemporaryFolder::removeAll()
{
    QMutexLocker lock(&guardsMutex);
    for (const TemporaryFolder *guard : std::as_const(guards))
        QDir(guard->path()).removeRecursively();
}
