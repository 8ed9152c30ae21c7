#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// Launch at login: the XDG autostart entry $XDG_CONFIG_HOME/autostart/orrinvale.desktop. The entry
// itself is the only record of the setting; the app keeps no copy.
class LoginItem
{
public:
    enum class Status { enabled, notRegistered, notFound };

    static QString entryPath();
    // Enabled when our own entry is there and not hidden or switched off by the desktop.
    static Status status();
    static bool isEnabled() { return status() == Status::enabled; }
    // Writes the entry (atomically) starting `program`, by default this executable. The error text on
    // failure.
    static std::optional<QString> registerItem(const QString &program = {});
    // Removes the entry when it is ours; a file of the same name that we did not write stays.
    static std::optional<QString> unregisterItem();

    // The Exec value for an argument vector, quoted as the Desktop Entry format requires (reserved
    // characters inside double quotes, '"', '`', '$' and '\' escaped, '%' doubled) and then escaped
    // as a string value.
    static QString execValue(const QStringList &arguments);
};
