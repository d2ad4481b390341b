#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

namespace korvo
{
// Hands objects built on the message thread (coefficients, kernels, FFT stages) to the audio
// thread, which never allocates or frees them.
//
// publish() (message thread, or any non-realtime thread: publishers are serialised) installs
// the newest object; the audio thread's acquire() swaps it in at the start of a block, never
// blocking, and parks the one it replaces in a retire slot. Parked objects are deleted by the
// next publish() or collect() on the publishing side. An object is in use by the audio thread
// from the acquire() that returned it until a later acquire() returns another one.
template <typename T>
class RealtimeHandover
{
public:
    RealtimeHandover() = default;
    ~RealtimeHandover()
    {
        delete pending.exchange (nullptr);
        delete current;
        collect();
    }

    RealtimeHandover (const RealtimeHandover&) = delete;
    RealtimeHandover& operator= (const RealtimeHandover&) = delete;

    void publish (std::unique_ptr<T> next)
    {
        const std::lock_guard<std::mutex> l (publishLock);
        collectLocked();
        // A pending object the audio thread never took was never used: it goes right here.
        delete pending.exchange (next.release(), std::memory_order_acq_rel);
    }

    // Deletes what the audio thread has parked.
    void collect()
    {
        const std::lock_guard<std::mutex> l (publishLock);
        collectLocked();
    }

    // Audio thread: the newest object, or the one in use when nothing new is there (or when
    // every retire slot is still full; the swap then waits for a later block). May be null
    // before the first publish.
    T* acquire() noexcept
    {
        if (pending.load (std::memory_order_acquire) == nullptr)
            return current;

        for (auto& slot : retired)
        {
            if (slot.load (std::memory_order_acquire) != nullptr)
                continue;
            T* next = pending.exchange (nullptr, std::memory_order_acq_rel);
            if (next == nullptr)
                return current;
            slot.store (current, std::memory_order_release);
            current = next;
            return current;
        }
        return current;
    }

    // Audio thread (or while it is stopped): the object in use, without taking a newer one.
    T* get() const noexcept { return current; }

    // True when a published object has not reached the audio thread yet.
    bool hasPending() const noexcept { return pending.load (std::memory_order_acquire) != nullptr; }

    // Replaces everything while no audio thread runs (prepare): the object is in use at once.
    void installWhileStopped (std::unique_ptr<T> object)
    {
        const std::lock_guard<std::mutex> l (publishLock);
        delete pending.exchange (nullptr);
        delete current;
        current = object.release();
        collectLocked();
    }

private:
    void collectLocked()
    {
        for (auto& slot : retired)
            if (T* old = slot.load (std::memory_order_acquire))
            {
                delete old;
                slot.store (nullptr, std::memory_order_release);
            }
    }

    std::mutex publishLock;
    std::atomic<T*> pending { nullptr };
    T* current = nullptr; // audio thread (or installWhileStopped)
    std::array<std::atomic<T*>, 4> retired {};
};
} // namespace korvo
