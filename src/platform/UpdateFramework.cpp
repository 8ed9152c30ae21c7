/*
 * Keeps only the started flag and the check flag; a check does nothing, no check date exists, and
 * the check flag emits only on change.
 */
#include "UpdateFramework.h"

UpdateFramework::UpdateFramework(bool startNow, QObject *parent) : QObject(parent), m_started(startNow)
{}

void UpdateFramework::checkForUpdates()
{}

std::optional<QDateTime> UpdateFramework::lastUpdateCheckDate() const
{
    return std::nullopt;
}

void UpdateFramework::setCanCheckForUpdates(bool canCheck)
{
    if (m_canCheck == canCheck)
        return;
    m_canCheck = canCheck;
    emit canCheckForUpdatesChanged(canCheck);
}
