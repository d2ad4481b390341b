/*
 * Publishes the slot order twice: as a shared snapshot, and as a mirror of atomics guarded by a
 * sequence counter. A write makes the counter odd, fills the mirror, then makes it even again. A
 * read succeeds only if the counter was even and unchanged around its copy; otherwise `out` may
 * hold a mix of two orders.
 */
#include "DSP/DSPChainOrder.h"

const DSPChainOrder::Order& DSPChainOrder::defaultOrder() noexcept
{
    // equaliser, psycho EQ, air, DSEE, tube, MUSES02, transient, compressor, M/S phase,
    // reverb, dual delay, speaker sim, ambisonic, plug-ins, monitoring, lo-fi, time-domain
    static const Order order { 0, 1, 14, 2, 3, 4, 5, 6, 7, 8, 10, 9, 12, 13, 15, 16, 11 };
    return order;
}

DSPChainOrder::DSPChainOrder()
{
    // Until the first setOrder() a read succeeds and yields 17 entries of -1.
    for (auto& m : mirror)
        m.store (-1, std::memory_order_relaxed);
}

void DSPChainOrder::setOrder (const Order& newOrder)
{
    std::lock_guard<std::mutex> writer (writerMutex);

    order.store (std::make_shared<const Order> (newOrder));

    const auto s = sequence.load (std::memory_order_relaxed);
    sequence.store (s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);

    for (size_t i = 0; i < mirror.size(); ++i)
        mirror[i].store (newOrder[i], std::memory_order_relaxed);

    sequence.store (s + 2, std::memory_order_release);
    version.fetch_add (1, std::memory_order_release);
}

bool DSPChainOrder::readLockFree (Order& out) const noexcept
{
    const auto s1 = sequence.load (std::memory_order_acquire);
    if ((s1 & 1u) != 0)
        return false;

    for (size_t i = 0; i < mirror.size(); ++i)
        out[i] = mirror[i].load (std::memory_order_relaxed);

    // Keeps the copies above from moving past the second counter load.
    std::atomic_thread_fence (std::memory_order_acquire);
    return sequence.load (std::memory_order_relaxed) == s1;
}
