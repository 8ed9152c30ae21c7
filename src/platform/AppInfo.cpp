/*
 * Serves the app information as one JSON object: the one compiled into the resources, or a test
 * override while one is set. A mutex guards the override; the typed accessors read single string
 * keys through object() and apply their own defaults.
 */
#include "AppInfo.h"

#include <QFile>
#include <QJsonDocument>
#include <QMutex>

namespace {
QMutex s_mutex;
std::optional<QJsonObject> s_override;

QJsonObject loadCompiled()
{
    QFile file(QStringLiteral(":/app-info.json"));
    // A missing resource or non-object JSON yields an empty object, so each accessor then reports
    // absent or its default.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    return doc.isObject() ? doc.object() : QJsonObject();
}
} // namespace

QJsonObject AppInfo::object()
{
    QMutexLocker lock(&s_mutex);
    if (s_override)
        return *s_override;
    // Loaded on the first call made without an override and reused afterwards.
    static const QJsonObject compiled = loadCompiled();
    return compiled;
}

void AppInfo::setOverrideForTesting(const QJsonObject &info)
{
    QMutexLocker lock(&s_mutex);
    s_override = info;
}

void AppInfo::clearOverrideForTesting()
{
    QMutexLocker lock(&s_mutex);
    s_override.reset();
}

std::optional<QString> AppInfo::string(const QString &key)
{
    const QJsonValue value = object().value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<QString> AppInfo::configDir()
{
    return string(QStringLiteral("OVConfigDir"));
}

std::optional<QString> AppInfo::commandName()
{
    return string(QStringLiteral("OVCommandName"));
}

std::optional<QString> AppInfo::updateFeed()
{
    auto feed = string(QStringLiteral("OVUpdateFeedURL"));
    // An empty string counts as absent, so "" turns updates off.
    if (feed && feed->isEmpty())
        return std::nullopt;
    return feed;
}

QString AppInfo::shortVersion()
{
    return string(QStringLiteral("CFBundleShortVersionString")).value_or(QString());
}

QString AppInfo::buildVersion()
{
    return string(QStringLiteral("CFBundleVersion")).value_or(QString());
}

QString AppInfo::defaultHost()
{
    return string(QStringLiteral("OVDefaultHost")).value_or(QStringLiteral("orrinvale.app"));
}
