#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <memory>
#include <mutex>

// Hands whole objects (kernels, decoded sounds) from other threads to the audio thread
// without the audio thread ever allocating, freeing or waiting.
// - Any non-audio thread publishes a new object; publishers are serialised by a mutex the
//   audio thread never touches. An object published but not yet taken is freed at once by
//   the next publish.
// - The audio thread calls acquire() at a block start: it swaps in the newest object and
//   parks the one it replaces in a retirement slot. When every slot is still full it keeps
//   the current object for another block.
// - Non-audio threads free the parked objects on their next publish or collect(); the
//   destructor frees everything (the audio thread must have stopped by then).
template <typename T>
class RetiringSwap
{
public:
    RetiringSwap() = default;
    ~RetiringSwap()
    {
        delete pending.exchange (nullptr);
        collect();
        delete current;
    }

    void publish (std::unique_ptr<T> next)
    {
        const std::lock_guard<std::mutex> l (publishLock);
        collectLocked();
        delete pending.exchange (next.release(), std::memory_order_acq_rel);
    }

    void collect()
    {
        const std::lock_guard<std::mutex> l (publishLock);
        collectLocked();
    }

    // Audio thread: the newest published object (null before the first publish).
    T* acquire() noexcept
    {
        if (pending.load (std::memory_order_acquire) == nullptr)
            return current;
        std::atomic<T*>* slot = nullptr;
        for (auto& r : retired)
            if (r.load (std::memory_order_acquire) == nullptr)
            {
                slot = &r;
                break;
            }
        if (slot == nullptr && current != nullptr)
            return current;
        if (auto* next = pending.exchange (nullptr, std::memory_order_acq_rel))
        {
            if (current != nullptr)
                slot->store (current, std::memory_order_release);   // only this thread fills slots
            current = next;
        }
        return current;
    }

    // Audio thread (or while it is stopped): the object in use.
    T* get() const noexcept { return current; }

    bool hasPending() const noexcept { return pending.load() != nullptr; }

private:
    void collectLocked()
    {
        for (auto& r : retired)
            delete r.exchange (nullptr, std::memory_order_acq_rel);
    }

    static constexpr int numSlots = 8;
    std::mutex publishLock;
    std::atomic<T*> pending { nullptr };
    std::atomic<T*> retired[numSlots] {};
    T* current = nullptr;

    JUCE_DECLARE_NON_COPYABLE (RetiringSwap)
};
