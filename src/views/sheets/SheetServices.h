#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

class AppState;

// What the deploy and collaboration sheets reach outside the view through, and how long they wait.
// One set for the process: every member holds the real thing until a test or the gallery replaces
// it (and puts the defaults back with reset()).
struct SheetServices
{
    // Wall-clock time for elapsed and relative times.
    std::function<QDateTime()> now;
    // The unresolved files of the merge in a folder; none when git failed.
    std::function<QCoro::Task<std::optional<QStringList>>(QString folder)> unresolvedFiles;
    // The author of the commit being merged, if any.
    std::function<QCoro::Task<std::optional<QString>>(QString folder)> mergeCounterpart;
    // The state operations the conflict sheet awaits.
    std::function<QCoro::Task<>(AppState &state)> refreshCollabStates;
    std::function<QCoro::Task<bool>(AppState &state, bool mine, QString site)> resolveConflictTaking;
    // Offers git through the desktop's package installer; returns at once.
    std::function<void()> promptInstall;

    // The conflict sheet's poll, its closing pauses and the time a copy confirmation stays.
    std::chrono::milliseconds pollInterval{2000};
    std::chrono::milliseconds resolvedCloseDelay{2500};
    std::chrono::milliseconds keptCloseDelay{1200};
    std::chrono::milliseconds copiedResetDelay{2000};
    // The deploying phase's clock.
    std::chrono::milliseconds clockTick{1000};

    static SheetServices defaults();
    static SheetServices &current();
    static void reset();
};
