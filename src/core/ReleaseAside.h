#pragma once

#include <QThreadPool>
#include <memory>
#include <type_traits>
#include <utility>

// Frees what a large listing was read into on a worker: tens of thousands of entries freed at once
// hand memory back to the system, which keeps the freeing thread waiting while every processor
// forgets the old mappings. Not for the event loop's thread, then. The worker holds the only
// reference: one kept here as well would be the last whenever the worker got to it first, and the
// freeing this thread's after all. (A future keeps its own copy of what it returned: hand that
// future aside too.)
template <typename T> void releaseAside(T &&value)
{
    auto held = std::make_shared<std::decay_t<T>>(std::forward<T>(value));
    QThreadPool::globalInstance()->start([held = std::move(held)]() mutable { held.reset(); });
}
