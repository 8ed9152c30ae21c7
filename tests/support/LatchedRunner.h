#pragma once

#include "CancelToken.h"
#include "PrivilegedRunner.h"

#include <QCoro/QCoroSignal>
#include <QList>
#include <QStringList>
#include <optional>

// In-process stand-in for the privilege prompt: records each call and stays open until released,
// then answers `result` (none: success).
class LatchedRunner : public PrivilegedRunner
{
public:
    QCoro::Task<std::optional<QString>> run(QStringList arguments, QString prompt) override
    {
        calls.append({arguments, prompt});
        if (!released)
            co_await qCoro(latch.notifier(), &CancelState::cancelled);
        co_return result;
    }
    void release()
    {
        released = true;
        latch.cancel();
    }

    struct Call
    {
        QStringList arguments;
        QString prompt;
    };
    QList<Call> calls;
    std::optional<QString> result;
    bool released = false;
    CancelToken latch; // its cancel opens the latch
};
