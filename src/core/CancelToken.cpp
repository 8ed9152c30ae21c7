#include "CancelToken.h"

#include <QTimer>
#include <QCoro/QCoroTimer>

QCoro::Task<bool> CancelToken::sleep(std::chrono::milliseconds duration) const
{
    auto state = m_state; // keep the state alive across the suspension
    if (state->isCancelled())
        co_return false;
    QTimer timer;
    timer.setSingleShot(true);
    // A cancel fires the timer at once, so the await below always resumes exactly once.
    QObject::connect(state.get(), &CancelState::cancelled, &timer, [&timer] { timer.start(0); });
    timer.start(duration);
    co_await timer;
    co_return !state->isCancelled();
}
