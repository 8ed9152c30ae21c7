#pragma once

#include "DeployTypes.h"
#include "Models.h"
#include "PlatformConfig.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUuid>
#include <optional>

class AppState;

// One deploy, from the folder the user offered to its outcome. The application state, the task that
// runs the deploy and the deploy sheet share one instance, so the task can finish writing to it after
// the sheet has let it go. A flow is never reused: every accepted folder gets a new one.
class DeployFlow : public QObject
{
    Q_OBJECT

public:
    struct Phase
    {
        enum class Kind { confirm, deploying, success, failure };

        Kind kind = Kind::confirm;
        DeployResponse response; // success only
        QString message;         // failure only

        static Phase confirm() { return {Kind::confirm, {}, {}}; }
        static Phase deploying() { return {Kind::deploying, {}, {}}; }
        static Phase success(const DeployResponse &response) { return {Kind::success, response, {}}; }
        static Phase failure(const QString &message) { return {Kind::failure, {}, message}; }

        bool operator==(const Phase &other) const;
    };

    DeployFlow(const QString &folder, const QString &suggestedName, QObject *parent = nullptr);

    QUuid id() const { return m_id; }
    // The folder chosen or dropped, as an absolute path.
    QString folder() const { return m_folder; }

    QString siteName() const { return m_siteName; }
    void setSiteName(const QString &name);
    // Filled in by the folder scan; absent until it ends, and for good when it fails.
    std::optional<qint64> fileCount() const { return m_fileCount; }
    void setFileCount(std::optional<qint64> count);
    std::optional<qint64> byteCount() const { return m_byteCount; }
    void setByteCount(std::optional<qint64> count);
    // Every assignment signals, also an equal one.
    Phase phase() const { return m_phase; }
    void setPhase(const Phase &phase);
    DeployStage stage() const { return m_stage; }
    void setStage(const DeployStage &stage);
    std::optional<QDateTime> startedAt() const { return m_startedAt; }
    void setStartedAt(const std::optional<QDateTime> &at);
    // Set on success only.
    std::optional<QDateTime> finishedAt() const { return m_finishedAt; }
    void setFinishedAt(const std::optional<QDateTime> &at);
    // The agent scaffold step reported that it wrote its files.
    bool skillsWritten() const { return m_skillsWritten; }
    void setSkillsWritten(bool written);
    // The platform host the deploy goes to, fixed when it is confirmed: a host change while it runs
    // leaves it going there. None before the confirm.
    std::optional<PlatformConfig> destination() const { return m_destination; }
    void setDestination(const std::optional<PlatformConfig> &config);
    // Why the folder's link to the site could not be saved after the deploy; it holds for the session.
    std::optional<QString> linkNotSaved() const { return m_linkNotSaved; }
    void setLinkNotSaved(const std::optional<QString> &reason);

    // The stage shown for one the client reported: an upload at 0.999 or more shows as publishing.
    static DeployStage shownStage(const DeployStage &reported);
    // Shows a reported stage while the flow deploys; a report that arrives after its end is dropped.
    void applyReportedStage(const DeployStage &reported);

    bool isConfirming() const { return m_phase.kind == Phase::Kind::confirm; }
    bool isDeploying() const { return m_phase.kind == Phase::Kind::deploying; }

signals:
    void siteNameChanged();
    void fileCountChanged();
    void byteCountChanged();
    void phaseChanged();
    void stageChanged();
    void startedAtChanged();
    void finishedAtChanged();
    void skillsWrittenChanged();
    void linkNotSavedChanged();
    void destinationChanged();

private:
    friend class AppState;

    const QUuid m_id;
    const QString m_folder;
    QString m_siteName;
    std::optional<qint64> m_fileCount;
    std::optional<qint64> m_byteCount;
    Phase m_phase = Phase::confirm();
    DeployStage m_stage = DeployStage::packing();
    std::optional<QDateTime> m_startedAt;
    std::optional<QDateTime> m_finishedAt;
    bool m_skillsWritten = false;
    std::optional<QString> m_linkNotSaved;
    std::optional<PlatformConfig> m_destination;
    // A deploy task was started for this flow; a second confirm does nothing while it is set.
    bool m_taskStarted = false;
};
