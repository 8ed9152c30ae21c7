#pragma once

#include <QObject>
#include <QCoro/QCoroTask>
#include <chrono>
#include <memory>

// Shared cancellation flag. Copies share one state; whoever holds a copy may cancel,
// and whatever observes it (a request, a child process, a sleep) stops early.
class CancelState : public QObject
{
    Q_OBJECT
public:
    bool isCancelled() const { return m_cancelled; }
    void cancel()
    {
        if (m_cancelled)
            return;
        m_cancelled = true;
        emit cancelled();
    }

signals:
    void cancelled();

private:
    bool m_cancelled = false;
};

class CancelToken
{
public:
    CancelToken() : m_state(std::make_shared<CancelState>()) {}

    bool isCancelled() const { return m_state->isCancelled(); }
    void cancel() const { m_state->cancel(); }
    // Emits cancelled() once; connect with a context object.
    CancelState *notifier() const { return m_state.get(); }

    // A token cancelled with `parent` that can also be cancelled on its own.
    static CancelToken childOf(const CancelToken &parent)
    {
        CancelToken child;
        if (parent.isCancelled()) {
            child.cancel();
        } else {
            CancelState *state = child.notifier();
            QObject::connect(parent.notifier(), &CancelState::cancelled, state, [state] { state->cancel(); });
        }
        return child;
    }

    // Waits for the duration; false when cancelled before or during the wait.
    QCoro::Task<bool> sleep(std::chrono::milliseconds duration) const;

private:
    std::shared_ptr<CancelState> m_state;
};
