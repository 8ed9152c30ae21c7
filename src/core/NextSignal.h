#pragma once

#include <QCoro/QCoroSignal>
#include <QObject>
#include <QPointer>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

// Awaits the next emission of a signal and takes it exactly once.
//
// QCoro's own signal awaiter queues one resumption per emission: a signal emitted twice before the
// first delivery (a dialog finished twice by a quick second Return, a relay told twice in a row)
// resumes the waiting coroutine a second time, from an awaiter that may already be gone. Here the
// connection is single-shot, so a second emission queues nothing, and the queued resumption finds
// the wait through a weak handle, so a wait that ended meanwhile is left alone.
//
//     const std::optional<int> result = co_await nextSignal(dialog, &QDialog::finished);
template <typename T, typename FuncPtr> class NextSignal
{
public:
    using Arguments = typename QCoro::detail::args_tuple<std::remove_cvref_t<FuncPtr>>::type;

    NextSignal(T *object, FuncPtr signal) : m_object(object), m_signal(signal), m_state(std::make_shared<State>()) {}
    NextSignal(const NextSignal &) = delete;
    NextSignal &operator=(const NextSignal &) = delete;
    // Moved only before the wait begins (the coroutine machinery takes the awaiter by value).
    NextSignal(NextSignal &&) noexcept = default;
    NextSignal &operator=(NextSignal &&) noexcept = default;
    ~NextSignal()
    {
        QObject::disconnect(m_connection);
        if (m_state)
            m_state->waiting = {};
    }

    // Nothing to wait for once the object is gone.
    bool await_ready() const noexcept { return m_object.isNull(); }

    void await_suspend(std::coroutine_handle<> waiting)
    {
        m_state->waiting = waiting;
        std::weak_ptr<State> weak = m_state;
        m_connection = QObject::connect(
            m_object.data(), m_signal, m_object.data(),
            [weak](auto &&...arguments) {
                const std::shared_ptr<State> state = weak.lock();
                if (!state || !state->waiting)
                    return;
                state->result.emplace(std::forward<decltype(arguments)>(arguments)...);
                std::exchange(state->waiting, {}).resume();
            },
            Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    }

    // Empty when the object was already gone.
    std::optional<Arguments> await_resume() { return std::move(m_state->result); }

private:
    struct State
    {
        std::optional<Arguments> result;
        std::coroutine_handle<> waiting;
    };

    QPointer<T> m_object;
    FuncPtr m_signal;
    std::shared_ptr<State> m_state;
    QMetaObject::Connection m_connection;
};

template <typename T, typename FuncPtr> NextSignal<T, FuncPtr> nextSignal(T *object, FuncPtr signal)
{
    return NextSignal<T, FuncPtr>(object, signal);
}
