#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

// Keeps the relative times on screen ("12s ago", "3m ago") current with one timer for all of them.
// A view that shows such a time is watched while it is on screen; the timer is set for the next moment
// any watched text can change (by the second while a time is under a minute old, by the minute after,
// and so on), and only the views whose text has changed by then are refreshed. Nothing watched, no
// timer.
class RelativeTimeTicker : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;
    using Refresh = std::function<void(const QDateTime &now)>;

    // The wall clock may jump (a suspended machine, a clock set by hand) while the timer does not
    // follow it: the timer looks again at least this often.
    static constexpr std::chrono::milliseconds longestWait{60000};

    // The ticker of the process, shared by every view that shows a relative time; made on first use
    // and owned by the application object.
    static RelativeTimeTicker &shared();

    explicit RelativeTimeTicker(QObject *parent = nullptr);

    // The clock the watched views read "now" from; an empty one puts the system clock back.
    void setClock(Clock clock);
    QDateTime now() const;

    // client shows a time relative to date: refresh runs with the current time whenever that text may
    // have changed, until unwatch() or until client is destroyed. Watching again replaces both.
    void watch(QObject *client, const QDateTime &date, Refresh refresh);
    void unwatch(QObject *client);
    bool isWatching(const QObject *client) const { return m_entries.contains(client); }
    int watchedCount() const { return int(m_entries.size()); }

    // The moment the next watched text changes, by the clock; invalid while none will.
    QDateTime nextDue() const { return m_nextDue; }
    // Milliseconds until the timer fires, or -1 while it is stopped.
    int timerInterval() const { return m_timer.isActive() ? m_timer.interval() : -1; }

    // What the timer runs: refreshes the views whose text has changed by now, then sets the timer for
    // the next change.
    void tick();

private:
    struct Entry
    {
        QDateTime date;
        QDateTime due;
        Refresh refresh;
        QMetaObject::Connection gone;
    };

    void arm(const QDateTime &now);

    Clock m_clock;
    QHash<const QObject *, Entry> m_entries;
    QDateTime m_nextDue;
    QTimer m_timer;
};
