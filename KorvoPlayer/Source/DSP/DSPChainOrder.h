#pragma once

#include "DSP/AtomicSharedPtr.h"
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

// The user's processing order of chain slots 0..16. Written on the message thread;
// the audio thread reads it through readLockFree(), which never blocks or allocates.
class DSPChainOrder
{
public:
    static constexpr int numPositions = 17;
    using Order = std::array<int, numPositions>;

    static const Order& defaultOrder() noexcept;

    DSPChainOrder();

    // Publishes a new order and bumps the version. Entries are not checked.
    void setOrder (const Order& newOrder);

    // Snapshot for non-realtime readers (DSP window, state file).
    std::shared_ptr<const Order> getOrder() const { return order.load(); }

    // Audio-thread read: copies the latest complete order into `out`; false when a
    // write was in progress (the caller keeps its current list and tries next block).
    bool readLockFree (Order& out) const noexcept;

    korvo::AtomicSharedPtr<const Order> order;
    std::atomic<uint64_t> version { 0 };

private:
    // Sequence-locked mirror of `order`: odd sequence = write in progress.
    std::array<std::atomic<int>, numPositions> mirror;
    std::atomic<uint64_t> sequence { 0 };
    std::mutex writerMutex;
};
