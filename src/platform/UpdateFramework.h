#pragma once

#include <QDateTime>
#include <QObject>
#include <optional>

// Stand-in for an application-update framework's standard controller. This build has no update
// channel: the updater is never able to check, a check does nothing, and nothing is ever
// downloaded or run.
class UpdateFramework : public QObject
{
    Q_OBJECT

public:
    explicit UpdateFramework(bool startNow, QObject *parent = nullptr);

    bool isStarted() const { return m_started; }
    // Whether a user-initiated check may start now.
    bool canCheckForUpdates() const { return m_canCheck; }
    void checkForUpdates();
    std::optional<QDateTime> lastUpdateCheckDate() const;

signals:
    void canCheckForUpdatesChanged(bool canCheck);

protected:
    void setCanCheckForUpdates(bool canCheck);

private:
    bool m_started = false;
    bool m_canCheck = false;
};
