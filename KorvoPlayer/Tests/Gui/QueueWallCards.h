#pragma once

#include "UI/Queue/QueueCoverFlowComponent.h"
#include "UI/Queue/QueueLattice.h"

#include <functional>

namespace korvotest
{
// A card of the queue wall where the wall shows it, on whole units (cards are drawn on them).
struct ShownCard
{
    juce::Rectangle<int> bounds;
    int item = -1;
};

// The largest card wholly inside the wall whose entry and bounds `wanted` takes; no card (item -1,
// empty bounds) where none is.
inline ShownCard largestShownCard (const QueueCoverFlowComponent& flow,
                                   const std::function<bool (int item, juce::Rectangle<int> bounds)>& wanted)
{
    ShownCard best;
    const juce::Point<float> centre (flow.getWidth() / 2.0f, flow.getHeight() / 2.0f);
    const int count = flow.items.size();
    for (const auto& instance : queuelattice::visibleInstances (queuelattice::geometryForItemCount (count), count, flow.camera,
                                                                (float) flow.getWidth(), (float) flow.getHeight(), flow.playingIndex))
    {
        const auto r = (instance.rect - flow.camera + centre).toNearestInt();
        if (flow.getLocalBounds().contains (r) && wanted (instance.itemIndex, r)
            && r.getWidth() * r.getHeight() > best.bounds.getWidth() * best.bounds.getHeight())
            best = { r, instance.itemIndex };
    }
    return best;
}
} // namespace korvotest
