#pragma once

#include <memory>
#include <mutex>

namespace korvo
{
// A shared pointer behind a mutex, for immutable snapshots that the message thread
// publishes and other non-realtime readers copy. The audio thread never uses it.
template <typename T>
class AtomicSharedPtr
{
public:
    AtomicSharedPtr() = default;
    explicit AtomicSharedPtr (std::shared_ptr<T> initial) : ptr (std::move (initial)) {}

    AtomicSharedPtr (const AtomicSharedPtr&) = delete;
    AtomicSharedPtr& operator= (const AtomicSharedPtr&) = delete;

    std::shared_ptr<T> load() const
    {
        std::lock_guard<std::mutex> lock (mutex);
        return ptr;
    }

    void store (std::shared_ptr<T> p)
    {
        std::lock_guard<std::mutex> lock (mutex);
        ptr.swap (p);
        p.reset(); // the old value goes while the lock is still held
    }

private:
    mutable std::mutex mutex;
    std::shared_ptr<T> ptr;
};
} // namespace korvo
