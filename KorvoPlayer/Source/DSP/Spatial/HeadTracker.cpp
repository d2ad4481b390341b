#include "DSP/Spatial/HeadTracker.h"

namespace headtracker_detail
{
HeadTracker::CoreFactory& factory()
{
    static HeadTracker::CoreFactory f;
    return f;
}
} // namespace headtracker_detail

HeadTracker::HeadTracker()
{
    if (auto& make = headtracker_detail::factory())
        trackerCore = make();
    // The camera layer pulls in OpenCV's video stack (about a hundred libraries at every start),
    // so the player itself makes a tracker without a camera: it answers "no camera".
    if (trackerCore == nullptr)
        trackerCore = std::make_unique<TKHeadTrackerCore>();
}

HeadTracker::~HeadTracker()
{
    trackerCore->stopCapture();
}

void HeadTracker::setCoreFactory (CoreFactory f)
{
    headtracker_detail::factory() = std::move (f);
}
