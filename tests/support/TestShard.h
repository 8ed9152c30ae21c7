#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

// A long table runs as several CTest entries, so that on a loaded machine no one of them nears its
// time limit: OV_TEST_SHARD="<index>/<count>" keeps every count-th row, starting at index.
namespace TestShard {

inline bool takes(qsizetype row)
{
    const QList<QByteArray> parts = qgetenv("OV_TEST_SHARD").split('/');
    bool indexOk = false;
    bool countOk = false;
    const int index = parts.size() == 2 ? parts.at(0).toInt(&indexOk) : 0;
    const int count = parts.size() == 2 ? parts.at(1).toInt(&countOk) : 1;
    if (!indexOk || !countOk || count < 1)
        return true;
    return row % count == index;
}

} // namespace TestShard
