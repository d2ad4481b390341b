#pragma once

#include "DSP/Spatial/HeadTrackerCore.h"
#include <functional>
#include <memory>

// The head tracker behind the ambisonic tab: owns one tracker core, made on first use. Where the
// frames come from is set process-wide before the first tracker is made (tests put a scripted
// camera there); without a source the core reports that there is no camera. Message thread.
class HeadTracker
{
public:
    using CoreFactory = std::function<std::unique_ptr<TKHeadTrackerCore>()>;

    HeadTracker();
    ~HeadTracker();

    TKHeadTrackerCore& core() noexcept { return *trackerCore; }

    // Replaces the source of every tracker made afterwards; an empty factory restores the default.
    static void setCoreFactory (CoreFactory);

private:
    std::unique_ptr<TKHeadTrackerCore> trackerCore;

    JUCE_DECLARE_NON_COPYABLE (HeadTracker)
};
