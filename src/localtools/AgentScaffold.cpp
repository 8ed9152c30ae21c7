#include "AgentScaffold.h"

#include "CLIInstaller.h"
#include "ChildProcess.h"
#include "PlatformClient.h"
#include "PlatformConfig.h"

#include <QFile>
#include <QProcessEnvironment>

#include <unistd.h>

QCoro::Task<bool> AgentScaffold::write(QString folder, PlatformConfig config)
{
    co_return co_await write(std::move(folder), std::move(config), CLIInstaller::helperURL().toLocalFile());
}

QCoro::Task<bool> AgentScaffold::write(QString folder, PlatformConfig config, QString helper)
{
    if (::access(QFile::encodeName(helper).constData(), X_OK) != 0)
        co_return false;

    // The token travels only in the environment; without one the tool runs with the host alone
    // (an inherited OV_TOKEN stays as it was).
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OV_HOST"), config.originText());
    if (const std::optional<QString> token = PlatformClient::token(config))
        environment.insert(QStringLiteral("OV_TOKEN"), *token);

    // Standard input is the null device: a tool that asked a question would otherwise wait on a
    // terminal for ever. Its output is never shown.
    ChildProcessOptions options;
    options.program = helper;
    options.arguments = QStringList{QStringLiteral("init")};
    options.workingDirectory = folder;
    options.environment = environment;
    options.discardOutput = true;
    options.discardError = true;
    const ChildProcessResult result = co_await ChildProcess::run(std::move(options));
    co_return result.succeeded();
}
