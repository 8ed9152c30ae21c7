#pragma once

#include "CancelToken.h"

#include <QCoro/QCoroTask>
#include <chrono>

// Waits of the application state (the refresh loop's pauses). An interface so tests can run the
// seconds-long waits in an instant and see which wait was chosen.
class Sleeper
{
public:
    virtual ~Sleeper() = default;
    // Returns after the duration, or early once `cancel` is cancelled. Never fails.
    virtual QCoro::Task<> sleep(std::chrono::milliseconds duration, CancelToken cancel) = 0;
};

// The real waits: a precise single-shot timer on the monotonic clock, so a 1 s countdown step is
// not stretched by timer coalescing.
class PreciseSleeper : public Sleeper
{
public:
    QCoro::Task<> sleep(std::chrono::milliseconds duration, CancelToken cancel) override;
};
