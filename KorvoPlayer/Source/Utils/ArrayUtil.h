#pragma once

#include <juce_core/juce_core.h>

namespace ArrayUtil
{
// Up to n distinct items of the array in random order (a full Fisher-Yates shuffle of the
// indices, then the first n). The generator's state advances.
template <typename T>
juce::Array<T> pickRandomItems (const juce::Array<T>& items, int n, juce::Random& random)
{
    juce::Array<T> out;
    const int k = juce::jmin (n, items.size());
    if (k < 1)
        return out;
    std::vector<int> order ((size_t) items.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = (int) i;
    for (int j = items.size() - 1; j >= 1; --j)
        std::swap (order[(size_t) j], order[(size_t) random.nextInt (j + 1)]);
    out.ensureStorageAllocated (k);
    for (int i = 0; i < k; ++i)
        out.add (items.getReference (order[(size_t) i]));
    return out;
}
} // namespace ArrayUtil
