#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <memory>

class UpdateFramework;

// Observable wrapper around the update framework: whether this build takes part in updates,
// whether a check may start now, and the version text for display.
class Updater : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool canCheck READ canCheck NOTIFY canCheckChanged)

public:
    explicit Updater(QObject *parent = nullptr);
    // For tests: wraps the given controller instead of creating one.
    explicit Updater(std::unique_ptr<UpdateFramework> controller, QObject *parent = nullptr);
    ~Updater() override;

    bool canCheck() const { return m_canCheck; }
    UpdateFramework *controller() const { return m_controller.get(); }

    // Decided once per run: true only when the app information names an update feed.
    static bool isEnabled();
    // The same rule, read afresh from the current app information.
    static bool isEnabledNow();

    // "<short version> (<build>)", each missing or non-text value shown as "?".
    static QString versionLabel();
    static QString versionLabelFor(const QJsonObject &info);

signals:
    void canCheckChanged(bool canCheck);

private:
    void setCanCheck(bool canCheck);

    bool m_canCheck = false;
    std::unique_ptr<UpdateFramework> m_controller;
};
