/*
 * Fills the process-wide SheetServices with the real clock, the CollabEngine and Git calls and the
 * AppState operations. current() builds this set on its first call, and reset() writes fresh
 * defaults over it.
 */
#include "SheetServices.h"

#include "AppState.h"
#include "CollabEngine.h"
#include "Git.h"

SheetServices SheetServices::defaults()
{
    SheetServices services;
    services.now = [] { return QDateTime::currentDateTimeUtc(); };
    services.unresolvedFiles = &CollabEngine::unresolvedFilesChecked;
    services.mergeCounterpart = &CollabEngine::mergeCounterpart;
    services.refreshCollabStates = [](AppState &state) { return state.refreshCollabStates(); };
    services.resolveConflictTaking = [](AppState &state, bool mine, QString site) {
        return state.resolveConflictTaking(mine, std::move(site));
    };
    services.promptInstall = &Git::promptInstall;
    return services;
}

SheetServices &SheetServices::current()
{
    // A function-local static, so it is built once, on the first call.
    static SheetServices services = defaults();
    return services;
}

void SheetServices::reset()
{
    current() = defaults();
}
