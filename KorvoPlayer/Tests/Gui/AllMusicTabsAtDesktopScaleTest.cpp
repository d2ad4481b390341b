#include <gtest/gtest.h>

#include "Gui/WindowTestKit.h"
#include "Support/DesktopScale.h"
#include "UI/AllMusic/AllMusicTabs.h"

namespace allmusictabsatscale
{
bool blank (const juce::Image& picture)
{
    for (int y = 0; y < picture.getHeight(); ++y)
        for (int x = 0; x < picture.getWidth(); ++x)
            if (picture.getPixelAt (x, y) != picture.getPixelAt (0, 0))
                return false;
    return true;
}
} // namespace allmusictabsatscale

// At scale 2 the first frame of a slide is the tab that slides out, with the pixels the screen
// has, not a picture of it at one pixel a unit upscaled.
TEST (AllMusicTabsAtDesktopScale, TheSlidingTabKeepsItsPixels)
{
    using namespace allmusictabsatscale;
    const korvotest::ScopedDesktopScale scale (2.0f);
    AllMusicTabContainer container;
    container.setSize (900, 560);
    auto* overview = container.componentFor (AllMusicTabId::Overview);
    const auto before = overview->createComponentSnapshot (overview->getLocalBounds(), true, 2.0f);
    ASSERT_FALSE (blank (before));

    container.switchToTab (AllMusicTabId::Albums);
    ASSERT_TRUE (container.isAnimating());
    const auto frame = container.createComponentSnapshot (container.getLocalBounds(), true, 2.0f);
    EXPECT_LE (korvotest::largestPixelDifference (before, frame), 2);
}

// A third tab asked for mid-slide at scale 2: the picture of the tab still sliding in serves
// again, only the new tab is pictured.
TEST (AllMusicTabsAtDesktopScale, ASlideCutShortReusesThePictureOfTheTabOnShow)
{
    using namespace allmusictabsatscale;
    const korvotest::ScopedDesktopScale scale (2.0f);
    AllMusicTabContainer container;
    container.setSize (900, 560);

    container.switchToTab (AllMusicTabId::Albums);
    ASSERT_TRUE (container.isAnimating());
    EXPECT_EQ (container.getNumSlideSnapshotsTaken(), 2);
    container.switchToTab (AllMusicTabId::Artists);
    EXPECT_EQ (container.getNumSlideSnapshotsTaken(), 3);
}
