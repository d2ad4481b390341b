/*
 * Checks the dock tile by sampling pixels of the composed picture and by feeding updates through
 * replaced outputs and a hand-moved clock, then checks leaving full screen and the raw window icon
 * property. The tile keeps its state in PlatformUtils between calls, so both tile tests reset it
 * before they start. The tile tests work on images in memory, while the other two open real
 * windows and skip themselves when DISPLAY is empty.
 */
#include <gtest/gtest.h>
#include "Platform/DockTile.h"
#include "Platform/PlatformUtils.h"
#include "Platform/WindowIcon.h"
#include "Support/TestUtil.h"

namespace
{
juce::Image solid (juce::Colour c)
{
    juce::Image img (juce::Image::ARGB, 300, 300, true);
    img.clear (img.getBounds(), c);
    return img;
}

// With KORVO_SHOT_DIR set, a tile is kept as a picture there for a look.
void keepTile (const juce::Image& tile, const juce::String& name)
{
    const auto dir = juce::SystemStats::getEnvironmentVariable ("KORVO_SHOT_DIR", {});
    if (dir.isEmpty())
        return;
    juce::FileOutputStream out (juce::File (dir).getChildFile (name + ".png"));
    if (out.openedOk())
    {
        // JUCE opens an existing file for appending, so without the rewind and truncate a second
        // run would put its PNG after the old one.
        out.setPosition (0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream (tile, out);
    }
}
} // namespace

TEST (DockTile, CoverInARoundedSquareWithTheRingOnlyBetweenTheEnds)
{
    PlatformUtils::resetDockTileForTesting();
    const auto red = solid (juce::Colours::red);

    // 0.37 of the ring: from the top-left corner along the top, round the top-right corner and
    // part of the right side; the rest is the faint track.
    const auto icon = PlatformUtils::composeDockIconImage (red, 0.37);
    keepTile (icon, "tile-0.37");
    ASSERT_EQ (icon.getWidth(), 128);
    EXPECT_EQ (icon.getPixelAt (64, 64), juce::Colours::red);          // the cover
    EXPECT_EQ (icon.getPixelAt (2, 2).getAlpha(), 0);                  // outside the rounded square
    EXPECT_EQ (icon.getPixelAt (64, 10), juce::Colours::white);        // played, top edge
    // With edges near 10 and 117, a side is about 107 and the whole ring about 428 if the corners'
    // rounding is ignored. 0.37 of that is about 158: the top's 107 and some 51 down the right
    // side, to y near 61. So y 40 is played and y 100 is not.
    EXPECT_EQ (icon.getPixelAt (117, 40), juce::Colours::white);       // played, right side
    // Green tells the three apart: the red cover has 0, the played part 255, and the track lies
    // between.
    const auto track = icon.getPixelAt (64, 117);                      // not played, bottom edge
    EXPECT_GT (track.getGreen(), 40);
    EXPECT_LT (track.getGreen(), 90);
    EXPECT_EQ (icon.getPixelAt (117, 100).getGreen(), track.getGreen());

    // At either end, and for values beyond them, even the faint track is absent, so the cover
    // shows at both edges.
    for (double ends : { 0.0, 1.0, -0.5, 1.5 })
    {
        const auto plain = PlatformUtils::composeDockIconImage (red, ends);
        keepTile (plain, "tile-" + juce::String (ends));
        EXPECT_EQ (plain.getPixelAt (64, 10), juce::Colours::red) << ends;
        EXPECT_EQ (plain.getPixelAt (64, 117), juce::Colours::red) << ends;
    }

    // No cover: the program's own picture (or a dark square) in the same rounded shape.
    const auto coverless = PlatformUtils::composeDockIconImage ({}, 0.0);
    keepTile (coverless, "tile-coverless");
    EXPECT_EQ (coverless.getPixelAt (2, 2).getAlpha(), 0);
    // Only the alpha is checked, since the colour here depends on which fallback picture is used.
    EXPECT_GT (coverless.getPixelAt (64, 64).getAlpha(), 0);
    EXPECT_NE (coverless.getPixelAt (64, 64), juce::Colours::red);
}

TEST (DockTile, RedrawsForANewCoverAndForProgressAtMostTwiceASecond)
{
    PlatformUtils::resetDockTileForTesting();
    double now = 1000.0;
    int iconsSet = 0;
    juce::Image lastIcon;
    std::vector<std::pair<double, bool>> progressSent;
    // These lambdas hold references to the locals above, so the outputs must be replaced before
    // the test returns. The clock stands still until the loop moves it, so the redraw for the
    // second cover shows that a new cover does not wait for the time limit.
    PlatformUtils::setDockTileOutput ({ [&] (const juce::Image& i) { ++iconsSet; lastIcon = i; },
                                        [&] (double p, bool v) { progressSent.push_back ({ p, v }); },
                                        [&] { return now; } });
    const auto a = solid (juce::Colours::red), b = solid (juce::Colours::blue);

    PlatformUtils::updateDockTile (a, 0.1); // the first update always draws
    EXPECT_EQ (PlatformUtils::getDockTileRedrawCount(), 1);
    PlatformUtils::updateDockTile (a, 0.1);
    EXPECT_EQ (PlatformUtils::getDockTileRedrawCount(), 1);
    PlatformUtils::updateDockTile (b, 0.1); // a new cover draws at once
    EXPECT_EQ (PlatformUtils::getDockTileRedrawCount(), 2);
    EXPECT_EQ (lastIcon.getPixelAt (64, 64), juce::Colours::blue);

    // A thousand updates over ten seconds taking the progress from 0.1 to 0.2.
    const int before = PlatformUtils::getDockTileRedrawCount();
    // Each step is 0.01 s and 0.0001 of progress, so one percent takes 100 updates, or one second.
    for (int i = 1; i <= 1000; ++i)
    {
        now += 0.01;
        PlatformUtils::updateDockTile (b, 0.1 + 0.1 * i / 1000.0);
    }
    const int redraws = PlatformUtils::getDockTileRedrawCount() - before;
    std::cout << "[DockTile] " << redraws << " redraws for 1000 updates from 0.1 to 0.2 over 10 s" << std::endl;
    EXPECT_GE (redraws, 10); // every percent shows
    // Two redraws a second over ten seconds give 20; the rest is margin.
    EXPECT_LE (redraws, 25);
    // Both sides count from the first update of the test, not from the start of the loop.
    EXPECT_EQ (iconsSet, PlatformUtils::getDockTileRedrawCount());
    ASSERT_FALSE (progressSent.empty());
    // Half a second of waiting is 0.005 of progress, so the last value sent may trail 0.2 by about
    // that much.
    EXPECT_NEAR (progressSent.back().first, 0.2, 0.006);
    EXPECT_TRUE (progressSent.back().second);

    // Released: the plain tile, no ring, the progress hidden.
    PlatformUtils::updateDockTile ({}, 0.0);
    EXPECT_FALSE (progressSent.back().second);
    EXPECT_EQ (lastIcon.getPixelAt (2, 2).getAlpha(), 0);
    PlatformUtils::setDockTileOutput ({});
    PlatformUtils::resetDockTileForTesting();
}

TEST (WindowChrome, HidingLeavesFullScreenFirstAndCallsBackOnce)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display";
    juce::ResizableWindow window ("w", true);
    window.setBounds (100, 100, 400, 300);
    window.setVisible (true);
    window.setFullScreen (true);
    // Without this the later check that full screen was left could pass on a window that never
    // entered it.
    ASSERT_TRUE (window.isFullScreen());
    juce::Label inside;
    window.setContentNonOwned (&inside, false);

    int calls = 0;
    // Starts as true so that a callback that never ran cannot look like a success.
    bool fullScreenWhenCalled = true;
    PlatformUtils::hideAfterFullScreenExit (&inside, [&] { ++calls; fullScreenWhenCalled = window.isFullScreen(); });
    EXPECT_EQ (calls, 1);
    EXPECT_FALSE (fullScreenWhenCalled);

    // The window is no longer full screen here, and the callback must still run before the call
    // returns; the same holds for a null component below.
    PlatformUtils::hideAfterFullScreenExit (&inside, [&] { ++calls; });
    EXPECT_EQ (calls, 2);
    PlatformUtils::hideAfterFullScreenExit (nullptr, [&] { ++calls; });
    EXPECT_EQ (calls, 3);
    EXPECT_EQ (PlatformUtils::getWindowCornerRadius (&inside), 0.0);
}

TEST (WindowIcon, OnePropertyWriteHoldsWhatTheFrameworksSetterWrites)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display";
    juce::Component window;
    window.setBounds (10, 10, 50, 40);
    window.addToDesktop (0);
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    // The handle belongs to the peer, so it is good only until the window leaves the desktop.
    const auto handle = (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle();

    // Opaque, half and barely covering, clear: the property holds each unpremultiplied.
    juce::Image icon (juce::Image::ARGB, 5, 3, true);
    const juce::Colour pixels[] = { juce::Colours::red, juce::Colour (0x8000ff00), juce::Colour (0x400000ff), juce::Colour (0x01ffffff),
                                    juce::Colour (0xc0123456), juce::Colours::transparentBlack };
    for (int i = 0; i < 15; ++i)
        icon.setPixelAt (i % 5, i / 5, pixels[i % 6]);
    juce::Image plain (juce::Image::RGB, 4, 2, false);
    plain.clear (plain.getBounds(), juce::Colour (0xff204060));

    for (const auto* image : { &icon, &plain })
    {
        // The framework's own result is read back as the reference for the comparison below.
        peer->setIcon (*image);
        const auto framework = PlatformUtils::readWindowIconProperty (handle);
        // Width and height come first, then one entry per pixel: 17 for the 5 x 3 icon and 10 for
        // the 4 x 2 one.
        ASSERT_EQ (framework.size(), (size_t) (2 + image->getWidth() * image->getHeight()));
        // Overwriting with a 2 x 2 icon keeps the final comparison from passing on what the
        // framework left behind.
        ASSERT_TRUE (PlatformUtils::setWindowIconProperty (handle, juce::Image (juce::Image::ARGB, 2, 2, true)));
        ASSERT_EQ (PlatformUtils::readWindowIconProperty (handle).size(), 6u) << "a smaller icon replaces the old one whole";
        ASSERT_TRUE (PlatformUtils::setWindowIconProperty (handle, *image));
        EXPECT_EQ (PlatformUtils::readWindowIconProperty (handle), framework) << image->getWidth() << " x " << image->getHeight();
    }
    EXPECT_FALSE (PlatformUtils::setWindowIconProperty (0, icon));
    EXPECT_FALSE (PlatformUtils::setWindowIconProperty (handle, {}));
    window.removeFromDesktop();
}
