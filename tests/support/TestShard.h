#pragma once

#include <QByteArray>
#include <QList>
#include <QTest>
#include <QtGlobal>

#include <utility>

// A long table runs as several CTest entries, so that on a loaded machine no one of them nears its
// time limit: OV_TEST_SHARD="<index>/<count>" keeps every count-th row, starting at index. Where
// OV_TEST_SHARD_TABLES names the tables that share out their rows (run-shard.sh's "rows" mode), a
// table not named keeps every row: its function runs whole in one share.
namespace TestShard {

namespace detail {

// This program's share, as (index, count); (0, 1) when it runs whole, or this table is not shared.
inline std::pair<int, int> share()
{
    if (qEnvironmentVariableIsSet("OV_TEST_SHARD_TABLES")) {
        const QList<QByteArray> tables = qgetenv("OV_TEST_SHARD_TABLES").split(' ');
        const char *function = QTest::currentTestFunction();
        if (!function || !tables.contains(QByteArray(function)))
            return {0, 1};
    }
    const QList<QByteArray> parts = qgetenv("OV_TEST_SHARD").split('/');
    bool indexOk = false;
    bool countOk = false;
    const int index = parts.size() == 2 ? parts.at(0).toInt(&indexOk) : 0;
    const int count = parts.size() == 2 ? parts.at(1).toInt(&countOk) : 1;
    if (!indexOk || !countOk || count < 1 || index < 0 || index >= count)
        return {0, 1};
    return {index, count};
}

} // namespace detail

// Whether this share runs any row of group `group` of `groups`: a table whose groups each cost a
// preparation of their own gives each group shares of its own (every groups-th share, from group),
// so that a share prepares only the groups it runs. With fewer shares than groups, a share takes
// whole groups.
inline bool takesGroup(int group, int groups)
{
    const auto [index, count] = detail::share();
    return count < groups ? group % count == index : index % groups == group;
}

// Whether this share runs row `row` (counted within its group) of group `group` of `groups`.
inline bool takes(qsizetype row, int group, int groups)
{
    if (!takesGroup(group, groups))
        return false;
    const auto [index, count] = detail::share();
    if (count < groups)
        return true;
    // The shares of this group, and which of them this one is.
    const int sharesOfGroup = (count - group + groups - 1) / groups;
    return row % sharesOfGroup == index / groups;
}

// Whether this share runs row `row` of a table all of whose rows cost alike.
inline bool takes(qsizetype row)
{
    return takes(row, 0, 1);
}

} // namespace TestShard
