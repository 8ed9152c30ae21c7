#pragma once

// A key held down as a keyboard sends it: one press, then repeats (each a release and a press marked
// as auto-repeated), then the release. Each goes to the window that has the focus at that moment,
// through the platform's path, so shortcuts, sheets and fields see it as they see a real key.

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QTest>
#include <QWindow>
#include <functional>

namespace HeldKey {

inline QString textOf(Qt::Key key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter ? QStringLiteral("\r") : QString();
}

inline void send(QPointer<QWindow> &first, Qt::Key key, bool press, bool repeat)
{
    QWindow *target = QGuiApplication::focusWindow();
    if (!target)
        target = first;
    if (target)
        QTest::simulateEvent(target, press, key, Qt::NoModifier, textOf(key), repeat);
}

// Holds `key` over `window`: the press, then repeats about every 20 ms until `until` holds (for at
// most 60 s; no condition: none), then `repeatsAfter` more, then the release.
inline void hold(QWindow *window, Qt::Key key = Qt::Key_Return, const std::function<bool()> &until = {},
                 int repeatsAfter = 10)
{
    QPointer<QWindow> first(window);
    send(first, key, true, false);
    const auto repeatOnce = [&] {
        QTest::qWait(20);
        send(first, key, false, true);
        send(first, key, true, true);
    };
    if (until) {
        QElapsedTimer waited;
        waited.start();
        while (!until() && waited.elapsed() < 60000)
            repeatOnce();
    }
    for (int i = 0; i < repeatsAfter; ++i)
        repeatOnce();
    send(first, key, false, false);
    // A hand lifts the key and presses anew some time later, never within the same millisecond.
    QTest::qWait(5);
}

} // namespace HeldKey
