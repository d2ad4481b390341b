#include <gtest/gtest.h>

#include "Support/DesktopScale.h"
#include "Support/TestUtil.h"
#include "UI/Queue/QueueCoverFlowComponent.h"
#include "UI/Queue/QueueLattice.h"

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

// Alternate white and black pixel columns.
juce::Image stripes (int width, int height)
{
    juce::Image image (juce::Image::RGB, width, height, true);
    for (int x = 0; x < width; x += 2)
        image.clear ({ x, 0, 1, height }, juce::Colours::white);
    return image;
}
} // namespace queuewallatscale

using namespace queuewallatscale;

// Without a compositor the popup's window is opaque and paints the player's picture under its
// dim. At a desktop scale of 2 that picture has to keep the player's own pixels.
TEST (QueueWallAtDesktopScale, ThePlayerUnderThePopupKeepsItsPixels)
{
    const korvotest::ScopedDesktopScale scale (2.0f);
    StripedWindow host;
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return host.isShowing(); }, 10000));

    QueueCoverFlowComponent flow;
    flow.setQueueItems ({}, 0, {});
    flow.showPopup (host);
    ASSERT_TRUE (flow.isOnDesktop());

    const struct { const char* name; float alpha; int white; } states[] = {
        { "hidden, the window still up", 0.0f, 255 },
        { "open on an empty queue", 1.0f, 115 }, // under the 55 % dim
    };
    for (const auto& state : states)
    {
        SCOPED_TRACE (state.name);
        flow.popupAlpha = state.alpha;
        const auto picture = flow.createComponentSnapshot (flow.getLocalBounds(), true, 2.0f);
        ASSERT_EQ (picture.getWidth(), 960);
        // The lower left, away from the centred text and the top bar.
        int blurred = 0;
        for (int y = 480; y < 620; y += 7)
            for (int x = 20; x < 300; x += 2)
            {
                const int even = picture.getPixelAt (x, y).getBrightness() * 255.0f;
                const int odd = picture.getPixelAt (x + 1, y).getBrightness() * 255.0f;
                blurred += (std::abs (even - state.white) > 12 || odd > 12) ? 1 : 0;
            }
        EXPECT_EQ (blurred, 0) << "pixels of the stripes drawn blurred";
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

    // The largest card of the next entry wholly on the screen; cards are drawn on whole units.
    juce::Rectangle<int> card;
    for (const auto& instance : queuelattice::visibleInstances (queuelattice::geometryForItemCount (2), 2, flow.camera, 1440.0f, 900.0f, 0))
    {
        const auto r = (instance.rect - flow.camera + juce::Point<float> (720.0f, 450.0f)).toNearestInt();
        if (instance.itemIndex == 1 && flow.getLocalBounds().contains (r) && r.getWidth() * r.getHeight() > card.getWidth() * card.getHeight())
            card = r;
    }
    ASSERT_GT (card.getWidth(), 60);
    flow.items.getReference (1).thumbnail = stripes (card.getWidth() * 2, card.getHeight() * 2);

    const auto picture = flow.createComponentSnapshot (flow.getLocalBounds(), true, 2.0f);
    // The upper half of the card, under the popup's top bar and above the card's title.
    const auto area = card.reduced (6).withTop (juce::jmax (card.getY() + 6, 80)).withBottom (card.getCentreY());
    int blurred = 0, sampled = 0;
    for (int y = area.getY() * 2; y < area.getBottom() * 2; y += 5)
        for (int x = area.getX() * 2; x < area.getRight() * 2; x += 2)
        {
            const int even = picture.getPixelAt (x, y).getBrightness() * 255.0f;
            const int odd = picture.getPixelAt (x + 1, y).getBrightness() * 255.0f;
            blurred += (even < 243 || odd > 12) ? 1 : 0;
            ++sampled;
        }
    ASSERT_GT (sampled, 500) << card.toString();
    EXPECT_EQ (blurred, 0) << "pixels of the cover drawn blurred on the card " << card.toString();
}
