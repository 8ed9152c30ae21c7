#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

// Stand-in for the application's information dictionary: a JSON object compiled into the
// binary (resources/app-info.json.in), replaceable by tests.
class AppInfo
{
public:
    static QJsonObject object();
    static void setOverrideForTesting(const QJsonObject &info);
    static void clearOverrideForTesting();

    // A string value, or nothing when the key is absent or not a string.
    static std::optional<QString> string(const QString &key);

    static std::optional<QString> configDir(); // raw, unexpanded "OVConfigDir"
    static std::optional<QString> commandName(); // "OVCommandName"
    static std::optional<QString> updateFeed(); // "OVUpdateFeedURL", empty counts as absent
    static QString shortVersion(); // "CFBundleShortVersionString"
    static QString buildVersion(); // "CFBundleVersion"
    static QString defaultHost(); // "OVDefaultHost": the built-in default platform host
};
