#pragma once

#include <QString>

// The texts of the settings window and the command-line tool control, in one place.
namespace SettingsTexts {
inline QString waitingForPassword()
{
    return QStringLiteral("Waiting for your password…");
}
inline QString installed()
{
    return QStringLiteral("Installed");
}
inline QString alreadyInstalled()
{
    return QStringLiteral("Already installed");
}
inline QString alreadyInstalledFrom(const QString &source)
{
    return QStringLiteral("Already installed (%1)").arg(source);
}
inline QString notInThisBuild()
{
    return QStringLiteral("Not in this build");
}
inline QString installEllipsis()
{
    return QStringLiteral("Install…");
}
inline QString relinkEllipsis()
{
    return QStringLiteral("Relink…");
}
inline QString removeEllipsis()
{
    return QStringLiteral("Remove…");
}
// Shown before the system's password prompt, which only gives polkit's generic message.
inline QString cliConfirmTitle()
{
    return QStringLiteral("Command line tool");
}
inline QString cliConfirmDetail()
{
    return QStringLiteral("Your system will ask for an administrator password next.");
}
inline QString continueText()
{
    return QStringLiteral("Continue");
}
inline QString cancel()
{
    return QStringLiteral("Cancel");
}
} // namespace SettingsTexts
