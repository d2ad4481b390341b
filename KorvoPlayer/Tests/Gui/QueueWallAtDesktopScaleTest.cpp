#include <gtest/gtest.h>

#include "Library/CoverManager.h"
#include "Support/DesktopScale.h"
#include "Support/TestUtil.h"
#include "UI/Queue/QueueCoverFlowComponent.h"
#include "UI/Queue/QueueLattice.h"
#include "QueueWallCards.h"

namespace queuewallatscale
{
// A window whose picture has detail finer than a unit: stripes half a unit wide, so at scale 2
// every second pixel column is white. Drawn at one pixel per unit they blur into grey.
struct StripedWindow : juce::Component
{
    StripedWindow()
    {
        setOpaque (true);
        setBounds (100, 100, 480, 320);
        addToDesktop (0);
        setVisible (true);
    }
    ~StripedWindow() override { removeFromDesktop(); }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colours::black);
        g.setColour (juce::Colours::white);
        for (int x = 0; x < getWidth(); ++x)
            g.fillRect ((float) x, 0.0f, 0.5f, (float) getHeight());
    }
};

// Alternate white and black columns, `wide` pixels each.
juce::Image stripes (int width, int height, int wide = 1)
{
    juce::Image image (juce::Image::RGB, width, height, true);
    for (int x = 0; x < width; x += 2 * wide)
        image.clear ({ x, 0, wide, height }, juce::Colours::white);
    return image;
}

// Pixels of the upper half of a card (under the popup's top bar, above the card's title) that
// are not the one-pixel stripes, out of those looked at.
std::pair<int, int> blurredPixels (const juce::Image& picture, juce::Rectangle<int> card, int scale)
{
    const auto area = card.reduced (6).withTop (juce::jmax (card.getY() + 6, 80)).withBottom (card.getCentreY());
    int blurred = 0, sampled = 0;
    for (int y = area.getY() * scale; y < area.getBottom() * scale; y += 5)
        for (int x = area.getX() * scale; x < area.getRight() * scale; x += 2)
        {
            const int even = picture.getPixelAt (x, y).getBrightness() * 255.0f;
            const int odd = picture.getPixelAt (x + 1, y).getBrightness() * 255.0f;
            blurred += (even < 243 || odd > 12) ? 1 : 0;
            ++sampled;
        }
    return { blurred, sampled };
}
} // namespace queuewallatscale

using namespace queuewallatscale;

// Without a compositor the popup's window is opaque and paints the player's picture under its
// dim. At a desktop scale of 2 that picture has to keep the player's own pixels while the popup
// is faded out; open, the picture is frosted: no stripe is left of it.
TEST (QueueWallAtDesktopScale, ThePlayerUnderThePopupKeepsItsPixels)
{
    const korvotest::ScopedDesktopScale scale (2.0f);
    StripedWindow host;
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return host.isShowing(); }, 10000));

    QueueCoverFlowComponent flow;
    flow.setQueueItems ({}, 0, {});
    flow.showPopup (host);
    ASSERT_TRUE (flow.isOnDesktop());

    const struct { const char* name; float alpha; int white; bool sharp; } states[] = {
        { "hidden, the window still up", 0.0f, 255, true },
        { "open on an empty queue", 1.0f, 115, false }, // under the 55 % dim
    };
    for (const auto& state : states)
    {
        SCOPED_TRACE (state.name);
        flow.popupAlpha = state.alpha;
        const auto picture = flow.createComponentSnapshot (flow.getLocalBounds(), true, 2.0f);
        ASSERT_EQ (picture.getWidth(), 960);
        // The lower left, away from the centred text and the top bar.
        int blurred = 0, striped = 0;
        for (int y = 480; y < 620; y += 7)
            for (int x = 20; x < 300; x += 2)
            {
                const int even = picture.getPixelAt (x, y).getBrightness() * 255.0f;
                const int odd = picture.getPixelAt (x + 1, y).getBrightness() * 255.0f;
                blurred += (std::abs (even - state.white) > 12 || odd > 12) ? 1 : 0;
                striped += std::abs (even - odd) > 6 ? 1 : 0;
            }
        if (state.sharp)
            EXPECT_EQ (blurred, 0) << "pixels of the stripes drawn blurred";
        else
            EXPECT_EQ (striped, 0) << "pixels of the stripes seen through the frosted popup";
    }
    flow.hidePopup();
}

// A cover with as many pixels as its card has on a screen at scale 2 shows every one of them.
TEST (QueueWallAtDesktopScale, ACardShowsItsCoverAtTheScreensPixels)
{
    QueueCoverFlowComponent flow;
    flow.setSize (1440, 900);
    flow.setVisible (true);
    juce::Array<MusicFile> queue;
    for (const auto* title : { "Playing", "Next" })
    {
        MusicFile track;
        track.title = title;
        track.filePath = juce::String ("/queue/scale/") + title + ".flac";
        queue.add (track);
    }
    flow.setQueueItems (queue, 0, {});
    flow.popupAlpha = 1.0f;

    // The largest card of the next entry wholly on the screen.
    const auto card = korvotest::largestShownCard (flow, [] (int entry, juce::Rectangle<int>) { return entry == 1; }).bounds;
    ASSERT_GT (card.getWidth(), 60);
    flow.items.getReference (1).thumbnail = stripes (card.getWidth() * 2, card.getHeight() * 2);

    const auto picture = flow.createComponentSnapshot (flow.getLocalBounds(), true, 2.0f);
    const auto [blurred, sampled] = blurredPixels (picture, card, 2);
    ASSERT_GT (sampled, 500) << card.toString();
    EXPECT_EQ (blurred, 0) << "pixels of the cover drawn blurred on the card " << card.toString();
}

// A card larger than the cover service's 200-pixel thumbnail is drawn from the whole cover,
// brought down to the card's own pixels on the screen, through the wall's own cover loading.
// Before, every card but the playing one was the thumbnail enlarged, and came out blurred.
TEST (QueueWallAtDesktopScale, LargeCardsShowTheWholeCoverAtTheirPixels)
{
    const struct
    {
        const char* what;
        int scale;
        int times; // the cover has this many pixels for each of the card's, stripes as wide
    } cases[] = {
        { "scale 1, a cover of the card's pixels", 1, 1 },
        { "scale 2, a cover of the card's pixels", 2, 1 },
        { "scale 2, a cover of twice the card's pixels", 2, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        CoverManager covers;
        QueueCoverFlowComponent flow;
        flow.setSize (1440, 900);
        flow.coverManager = &covers;
        // Two tiles a period: each entry is on the screen once.
        constexpr int count = 24;
        juce::Array<MusicFile> queue;
        for (int i = 0; i < count; ++i)
        {
            MusicFile track;
            track.title = "Track " + juce::String (i);
            track.filePath = "/queue/large/" + juce::String (c.scale) + "x" + juce::String (c.times) + "/" + juce::String (i) + ".flac";
            queue.add (track);
        }
        flow.setQueueItems (queue, 0, {});
        flow.setVisible (true);
        flow.popupAlpha = 1.0f;

        // The largest card of an entry not playing wholly on the screen.
        const auto [card, item] = korvotest::largestShownCard (flow, [] (int entry, juce::Rectangle<int>) { return entry != 0; });
        ASSERT_GE (juce::jmax (card.getWidth(), card.getHeight()), 300) << card.toString();
        // Its cover only where the cover service keeps whole covers: the wall has to ask for it.
        const auto cover = stripes (card.getWidth() * c.scale * c.times, card.getHeight() * c.scale * c.times, c.times);
        CoverManager::getFullCoverCacheStatic().set (queue[item].filePath, cover, CoverManager::fullCoverCapacity);

        flow.startCoverLoading();
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return flow.items[item].coverResolved; }, 20000));
        std::pair<int, int> seen { -1, 0 };
        korvotest::runMessageLoopUntil ([&]
        {
            seen = blurredPixels (flow.createComponentSnapshot (flow.getLocalBounds(), true, (float) c.scale), card, c.scale);
            return seen.first == 0;
        }, 20000);
        ASSERT_GT (seen.second, 500) << card.toString();
        EXPECT_EQ (seen.first, 0) << "pixels of the cover drawn blurred on the card " << card.toString() << " of "
                                  << seen.second;
    }
}
