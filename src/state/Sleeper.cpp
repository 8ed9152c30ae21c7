#include "Sleeper.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

QCoro::Task<> PreciseSleeper::sleep(std::chrono::milliseconds duration, CancelToken cancel)
{
    if (cancel.isCancelled())
        co_return;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    // A cancel fires the timer at once, so the await below resumes exactly once.
    QObject::connect(cancel.notifier(), &CancelState::cancelled, &timer, [&timer] { timer.start(0); });
    timer.start(duration);
    co_await timer;
}
