/*
 * Mirrors an UpdateFramework's canCheckForUpdates into the canCheck property, always through
 * queued calls, while the enablement flag and the version text come from AppInfo.
 */
#include "Updater.h"

#include "AppInfo.h"
#include "UpdateFramework.h"

#include <QMetaObject>

Updater::Updater(QObject *parent) : Updater(std::make_unique<UpdateFramework>(isEnabled()), parent)
{}

Updater::Updater(std::unique_ptr<UpdateFramework> controller, QObject *parent)
    : QObject(parent), m_controller(std::move(controller))
{
    // Every value, the current one included, is applied in a later turn of the event loop, so
    // right after construction canCheck is still false.
    connect(m_controller.get(), &UpdateFramework::canCheckForUpdatesChanged, this, &Updater::setCanCheck,
            Qt::QueuedConnection);
    // Read after connecting, so a change made after this read still arrives as a later queued
    // call.
    const bool initial = m_controller->canCheckForUpdates();
    QMetaObject::invokeMethod(
        this, [this, initial] { setCanCheck(initial); }, Qt::QueuedConnection);
}

Updater::~Updater() = default;

bool Updater::isEnabled()
{
    // Fixed by the first call; later AppInfo overrides only show in isEnabledNow.
    static const bool enabled = isEnabledNow();
    return enabled;
}

bool Updater::isEnabledNow()
{
    return AppInfo::updateFeed().has_value();
}

QString Updater::versionLabel()
{
    return versionLabelFor(AppInfo::object());
}

QString Updater::versionLabelFor(const QJsonObject &info)
{
    const auto text = [&info](const char *key) {
        const QJsonValue value = info.value(QLatin1String(key));
        // Missing or non-string values give "?": short version "1.2" with no build gives "1.2
        // (?)".
        return value.isString() ? value.toString() : QStringLiteral("?");
    };
    return text("CFBundleShortVersionString") + QStringLiteral(" (") + text("CFBundleVersion") + QLatin1Char(')');
}

void Updater::setCanCheck(bool canCheck)
{
    // Unchanged values emit nothing, so repeated equal reports stay silent.
    if (m_canCheck == canCheck)
        return;
    m_canCheck = canCheck;
    emit canCheckChanged(canCheck);
}
