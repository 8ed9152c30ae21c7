/*
 * Holds the state of one deploy and signals each change to it. Most setters store a value and emit
 * its change signal only when the value differs; the phase setter always emits, and a failure
 * phase also clears the task-started mark so another deploy task can begin. Phase equality
 * compares only the payload that its kind carries. Client stage reports go through shownStage and
 * are applied only while the phase is deploying.
 */
#include "DeployFlow.h"

namespace {

bool sameResponse(const DeployResponse &a, const DeployResponse &b)
{
    // Compares all six response fields one by one; Phase equality uses this for success phases.
    return a.ok == b.ok && a.site == b.site && a.url == b.url && a.bytes == b.bytes && a.files == b.files &&
           a.skipped == b.skipped;
}

} // namespace

bool DeployFlow::Phase::operator==(const Phase &other) const
{
    if (kind != other.kind)
        return false;
    // Only the payload of the phase's own kind is compared: two confirm or two deploying phases
    // are equal even if stray response or message fields differ.
    if (kind == Kind::success)
        return sameResponse(response, other.response);
    if (kind == Kind::failure)
        return message == other.message;
    return true;
}

DeployFlow::DeployFlow(const QString &folder, const QString &suggestedName, QObject *parent)
    : QObject(parent), m_id(QUuid::createUuid()), m_folder(folder), m_siteName(suggestedName)
{}

void DeployFlow::setSiteName(const QString &name)
{
    if (m_siteName == name)
        return;
    m_siteName = name;
    emit siteNameChanged();
}

void DeployFlow::setFileCount(std::optional<qint64> count)
{
    if (m_fileCount == count)
        return;
    m_fileCount = count;
    emit fileCountChanged();
}

void DeployFlow::setByteCount(std::optional<qint64> count)
{
    if (m_byteCount == count)
        return;
    m_byteCount = count;
    emit byteCountChanged();
}

void DeployFlow::setDestination(const std::optional<PlatformConfig> &config)
{
    if (m_destination == config)
        return;
    m_destination = config;
    emit destinationChanged();
}

void DeployFlow::setPhase(const Phase &phase)
{
    // A failure ends the flow's deploy task, so "Try again" may start another one.
    if (phase.kind == Phase::Kind::failure)
        m_taskStarted = false;
    m_phase = phase;
    emit phaseChanged();
}

void DeployFlow::setStage(const DeployStage &stage)
{
    if (m_stage == stage)
        return;
    m_stage = stage;
    emit stageChanged();
}

void DeployFlow::setStartedAt(const std::optional<QDateTime> &at)
{
    if (m_startedAt == at)
        return;
    m_startedAt = at;
    emit startedAtChanged();
}

void DeployFlow::setFinishedAt(const std::optional<QDateTime> &at)
{
    if (m_finishedAt == at)
        return;
    m_finishedAt = at;
    emit finishedAtChanged();
}

void DeployFlow::setSkillsWritten(bool written)
{
    if (m_skillsWritten == written)
        return;
    m_skillsWritten = written;
    emit skillsWrittenChanged();
}

void DeployFlow::setLinkNotSaved(const std::optional<QString> &reason)
{
    if (m_linkNotSaved == reason)
        return;
    m_linkNotSaved = reason;
    emit linkNotSavedChanged();
}

DeployStage DeployFlow::shownStage(const DeployStage &reported)
{
    // The threshold sits just below 1.0, so an upload whose fraction rounds short of the end still
    // shows as publishing: 0.9995 becomes publishing, while 0.998 stays uploading.
    if (reported.kind == DeployStage::Kind::uploading && reported.fraction >= 0.999)
        return DeployStage::publishing();
    return reported;
}

void DeployFlow::applyReportedStage(const DeployStage &reported)
{
    // Reports that arrive in the confirm, success or failure phase are dropped, so a late report
    // cannot replace the final stage.
    if (!isDeploying())
        return;
    setStage(shownStage(reported));
}
