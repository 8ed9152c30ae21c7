#pragma once

#include <QCoro/QCoroTask>
#include <QString>

class PlatformConfig;

// Runs the packaged companion tool's "init" in a folder so it writes its files for coding agents.
namespace AgentScaffold {

// True when the tool ran and exited with status 0; false when it is missing or not executable
// (nothing is started), cannot start, or fails.
QCoro::Task<bool> write(QString folder, PlatformConfig config);

// The same with the tool at the given path.
QCoro::Task<bool> write(QString folder, PlatformConfig config, QString helper);

} // namespace AgentScaffold
