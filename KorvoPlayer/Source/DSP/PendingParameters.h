#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <utility>

// A parameter record the message thread writes and the audio thread picks up without blocking.
// The message thread changes the record under a spin lock and flags it; the audio thread copies
// it only when flagged and the lock is free, otherwise it keeps its last copy and tries again on
// the next block.
template <typename Record>
class PendingParameters
{
public:
    // Message thread: replaces the record and flags it for the audio thread.
    void write (const Record& r)
    {
        {
            const juce::SpinLock::ScopedLockType sl (lock);
            record = r;
        }
        markChanged();
    }

    // Message thread: runs fn (Record&) under the lock and returns its result. Flags nothing:
    // call markChanged() when the audio thread should take the record.
    template <typename Fn>
    decltype (auto) modify (Fn&& fn)
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        return fn (record);
    }

    // Runs fn (const Record&) under the lock and returns its result.
    template <typename Fn>
    decltype (auto) inspect (Fn&& fn) const
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        return fn (std::as_const (record));
    }

    Record read() const
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        return record;
    }

    void markChanged() noexcept { changed.store (true); }

    // Audio thread: when flagged and the lock is free, clears the flag and hands the record to
    // copy (const Record&) while holding the lock. Never blocks.
    template <typename Fn>
    bool take (Fn&& copy) noexcept
    {
        if (! changed.load (std::memory_order_acquire))
            return false;
        return takeNow (std::forward<Fn> (copy));
    }

    bool takeInto (Record& out) noexcept
    {
        return take ([&out] (const Record& r) { out = r; });
    }

    // Like take(), flagged or not (for prepare()).
    template <typename Fn>
    bool takeNow (Fn&& copy) noexcept
    {
        if (! lock.tryEnter())
            return false;
        changed.store (false);
        copy (std::as_const (record));
        lock.exit();
        return true;
    }

    bool takeNowInto (Record& out) noexcept
    {
        return takeNow ([&out] (const Record& r) { out = r; });
    }

private:
    mutable juce::SpinLock lock;
    Record record {};
    std::atomic<bool> changed { true };
};
