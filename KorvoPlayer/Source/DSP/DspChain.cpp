/*
 * Turns the user's slot order into the list of processors to run, and rebuilds it when the order's
 * version moves.
 */
#include "DSP/DspChain.h"

bool DspChain::rebuildOrder() noexcept
{
    DSPChainOrder::Order current;
    if (! order.readLockFree (current))
        return false;

    ProcessingList list {};
    for (size_t i = 0; i < (size_t) DSPChainOrder::numPositions; ++i)
    {
        const auto slot = (unsigned int) current[i];
        list[i] = slot <= 16u ? slots[slot].get() : nullptr;
    }
    list[17] = slots[17].get();

    active = list;
    ++rebuildCount;
    return true;
}

void DspChain::updateIfOrderChanged() noexcept
{
    const auto v = order.version.load (std::memory_order_acquire);
    if (v == seenVersion)
        return;
    // After a failed read seenVersion stays behind, so the next block tries again.
    if (rebuildOrder())
        seenVersion = v;
}
