#pragma once

#include <QThreadPool>
#include <memory>
#include <type_traits>
#include <utility>

// Frees what a large listing was read into on a worker: tens of thousands of entries freed at once
// hand memory back to the system, which keeps the freeing thread waiting while every processor
// forgets the old mappings. Not for the event loop's thread, then.
template <typename T> void releaseAside(T &&value)
{
    auto held = std::make_shared<std::decay_t<T>>(std::forward<T>(value));
    QThreadPool::globalInstance()->start([held]() mutable { held.reset(); });
}
