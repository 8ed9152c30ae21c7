#include "RelativeTimeTicker.h"

#include "Format.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>

RelativeTimeTicker &RelativeTimeTicker::shared()
{
    // Owned by the application object so that its timer goes before the event loop does.
    static QPointer<RelativeTimeTicker> ticker;
    if (!ticker)
        ticker = new RelativeTimeTicker(QCoreApplication::instance());
    return *ticker;
}

RelativeTimeTicker::RelativeTimeTicker(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    // Never early: a tick just before a second turns would change nothing and need another.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &RelativeTimeTicker::tick);
}

void RelativeTimeTicker::setClock(Clock clock)
{
    m_clock = std::move(clock);
    // Every due time was worked out by the old clock.
    const QDateTime now = this->now();
    for (Entry &entry : m_entries)
        entry.due = Format::relativeChangesAt(entry.date, now);
    arm(now);
}

QDateTime RelativeTimeTicker::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
}

void RelativeTimeTicker::watch(QObject *client, const QDateTime &date, Refresh refresh)
{
    const QDateTime now = this->now();
    auto it = m_entries.find(client);
    if (it == m_entries.end()) {
        it = m_entries.insert(client, Entry{});
        it->gone = connect(client, &QObject::destroyed, this, [this, client] { m_entries.remove(client); });
    }
    it->date = date;
    it->due = Format::relativeChangesAt(date, now);
    it->refresh = std::move(refresh);
    // Only a change sooner than the one the timer waits for needs the timer set again.
    if (it->due.isValid() && (!m_timer.isActive() || !m_nextDue.isValid() || it->due < m_nextDue))
        arm(now);
}

void RelativeTimeTicker::unwatch(QObject *client)
{
    const auto it = m_entries.find(client);
    if (it == m_entries.end())
        return;
    disconnect(it->gone);
    m_entries.erase(it);
    // A timer left running finds nothing due and sets itself for what is left.
    if (m_entries.isEmpty()) {
        m_timer.stop();
        m_nextDue = {};
    }
}

void RelativeTimeTicker::tick()
{
    const QDateTime now = this->now();
    QList<const QObject *> due;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        if (it->due.isValid() && it->due <= now)
            due.append(it.key());
    }
    for (const QObject *client : std::as_const(due)) {
        // A refresh may unwatch another view, or watch this one again.
        const auto it = m_entries.find(client);
        if (it == m_entries.end())
            continue;
        it->due = Format::relativeChangesAt(it->date, now);
        const Refresh refresh = it->refresh;
        refresh(now);
    }
    arm(now);
}

void RelativeTimeTicker::arm(const QDateTime &now)
{
    m_nextDue = {};
    for (const Entry &entry : std::as_const(m_entries)) {
        if (entry.due.isValid() && (!m_nextDue.isValid() || entry.due < m_nextDue))
            m_nextDue = entry.due;
    }
    if (!m_nextDue.isValid()) {
        m_timer.stop();
        return;
    }
    const qint64 wait = std::clamp<qint64>(now.msecsTo(m_nextDue), 0, longestWait.count());
    m_timer.start(int(wait));
}
