#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

// The launch-at-login switch's local copy of the login item, which stays the only record of the
// setting. Read when made (that is no change); every later change of the copy, by the user or by
// re-reading, registers or unregisters the item at once, and a failed call puts the copy back to the
// item's real state (itself a change, so it runs the matching call once more).
class LoginItemMirror : public QObject
{
    Q_OBJECT
public:
    // What the mirror reaches the login item through; the system's by default, fakes in tests.
    struct Backend
    {
        std::function<bool()> isEnabled;
        // Each gives the error text on failure.
        std::function<std::optional<QString>()> registerItem;
        std::function<std::optional<QString>()> unregisterItem;

        static Backend system();
    };

    explicit LoginItemMirror(Backend backend = Backend::system(), QObject *parent = nullptr);

    bool value() const { return m_value; }
    void setValue(bool on);
    // Reads the login item again (the view appeared); a different state counts as a change.
    void reload();

signals:
    void valueChanged(bool on);

private:
    Backend m_backend;
    bool m_value;
};
