/*
 * Writes, checks and removes the app's autostart desktop entry in the user's config directory.
 * status reads the entry's main group for the marker line and for keys that switch autostart off;
 * registerItem and unregisterItem consult it, so only a marked entry is replaced or removed.
 * execValue builds the Exec value by quoting each argument, then escaping the result as a string
 * value.
 */
#include "LoginItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// Marks the entry as written by this app, so removing it never takes a file the user made.
const QByteArray ownMarker = QByteArrayLiteral("X-Orrinvale-LoginItem=true");

QString quoteArgument(const QString &argument)
{
    // Any of these characters, or an empty argument, needs double quotes: /opt/my app becomes
    // "/opt/my app" and an empty argument becomes "".
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString quoted;
    bool needsQuotes = argument.isEmpty();
    for (const QChar c : argument) {
        if (reserved.contains(c))
            needsQuotes = true;
        // Inside quotes these four keep their literal meaning only when backslash-escaped: a$b
        // becomes "a\$b", which execValue then writes as "a\\$b".
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    // A field code starts with '%'; a literal one is written twice.
    quoted.replace(QStringLiteral("%"), QStringLiteral("%%"));
    return needsQuotes ? QStringLiteral("\"%1\"").arg(quoted) : quoted;
}

} // namespace

QString LoginItem::entryPath()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return config + QStringLiteral("/autostart/orrinvale.desktop");
}

LoginItem::Status LoginItem::status()
{
    QFile file(entryPath());
    // No file means not registered; a file that exists but cannot be opened is treated as not
    // ours.
    if (!file.exists())
        return Status::notRegistered;
    if (!file.open(QIODevice::ReadOnly))
        return Status::notFound;
    const QByteArray content = file.read(64 * 1024);
    bool ours = false;
    bool off = false;
    bool inMainGroup = false;
    for (const QByteArray &raw : content.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (!inMainGroup || equals < 0)
            continue;
        // The format ignores blanks around '='; other groups (actions) do not describe the login.
        const QByteArray key = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1).trimmed();
        // The marker matches even with blanks around '='; Hidden=true or
        // X-GNOME-Autostart-enabled=false marks an entry of ours as switched off.
        if (key + '=' + value == ownMarker)
            ours = true;
        else if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false"))
            off = true;
    }
    if (!ours)
        return Status::notFound;
    return off ? Status::notRegistered : Status::enabled;
}

std::optional<QString> LoginItem::registerItem(const QString &program)
{
    const QString path = entryPath();
    // An existing entry without the marker, or one that cannot be read, is never overwritten.
    if (QFileInfo::exists(path) && status() == Status::notFound)
        return QStringLiteral("%1 exists and was not written by Orrinvale").arg(path);
    if (!QDir().mkpath(QFileInfo(path).path()))
        return QStringLiteral("cannot create %1").arg(QFileInfo(path).path());
    const QString executable = program.isEmpty() ? QCoreApplication::applicationFilePath() : program;
    QByteArray entry;
    entry += "[Desktop Entry]\n";
    entry += "Type=Application\n";
    entry += "Name=Orrinvale\n";
    entry += "Exec=" + execValue({executable}).toUtf8() + "\n";
    entry += "Icon=orrinvale\n";
    entry += "Terminal=false\n";
    entry += "X-GNOME-Autostart-enabled=true\n";
    entry += ownMarker + "\n";
    QSaveFile file(path);
    // QSaveFile replaces the entry only on commit, so a failed write leaves any old entry intact.
    if (!file.open(QIODevice::WriteOnly) || file.write(entry) != entry.size() || !file.commit())
        return file.errorString();
    return std::nullopt;
}

std::optional<QString> LoginItem::unregisterItem()
{
    const QString path = entryPath();
    // A missing entry counts as already unregistered.
    if (!QFileInfo::exists(path))
        return std::nullopt;
    // Unmarked or unreadable entries are reported and left in place.
    if (status() == Status::notFound)
        return QStringLiteral("%1 was not written by Orrinvale").arg(path);
    QFile file(path);
    if (!file.remove())
        return file.errorString();
    return std::nullopt;
}

QString LoginItem::execValue(const QStringList &arguments)
{
    QStringList quoted;
    for (const QString &argument : arguments)
        quoted << quoteArgument(argument);
    // The Exec key is a string value, whose own escapes apply on top of the quoting.
    QString value = quoted.join(u' ');
    // Backslashes are doubled first so the escapes added below are not doubled again.
    value.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
    value.replace(QStringLiteral("\n"), QStringLiteral("\\n"));
    value.replace(QStringLiteral("\t"), QStringLiteral("\\t"));
    value.replace(QStringLiteral("\r"), QStringLiteral("\\r"));
    return value;
}
