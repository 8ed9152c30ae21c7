#pragma once

#include "AppState.h"

#include <QCoro/QCoroTask>
#include <optional>

// The open panel behind AppState's folder chooser: folders only, one of them, with the caller's
// accept label and message. Opened with open(), never exec(), so the state object keeps running
// while it is up.
namespace FolderDialog {

// The chosen folder, or none when the panel was cancelled.
QCoro::Task<std::optional<QString>> choose(AppState::FolderRequest request);

} // namespace FolderDialog
