#include <gtest/gtest.h>
#include "KorvoPch.h"
#include "UI/Visualization/BlurredBackground.h"

namespace blurredbackground_test
{
juce::Image filled (int w, int h, juce::Colour c)
{
    juce::Image image (juce::Image::ARGB, w, h, false);
    image.clear (image.getBounds(), c);
    return image;
}

// Runs the message loop until the condition holds or 10 s pass.
bool pumpUntil (const std::function<bool()>& done)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    while (! done() && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    return done();
}

TEST (BlurredBackground, KeysBrightnessAndVeil)
{
    EXPECT_EQ (BlurredBackground::cacheKey ("default", 1280, 800, 24, 2), "default|1280x800|s0.80|r24|i2");

    struct Case { const char* what; juce::Image image; float mean; float veil; };
    juce::Image half = filled (200, 100, juce::Colour (0xff000000));
    {
        juce::Graphics g (half);
        g.setColour (juce::Colours::white);
        g.fillRect (0, 0, 100, 100); // the left half white: mean 0.5 over the sampled grid
    }
    juce::Image single (juce::Image::SingleChannel, 10, 10, false);
    single.clear (single.getBounds(), juce::Colour (0xbfbfbfbf)); // 0.75 grey
    const Case cases[] = {
        { "white", filled (300, 200, juce::Colours::white), 1.0f, 0.6f },
        { "mean 0.75", filled (300, 200, juce::Colour ((juce::uint8) 191, 10, 10)), 191.0f / 255.0f, (191.0f / 255.0f - 0.5f) * 2.0f * 0.6f },
        { "mean 0.5", half, 0.5f, 0.0f },
        { "transparent counts as black", filled (64, 64, juce::Colours::transparentWhite), 0.0f, 0.0f },
        { "single channel is grey", single, 191.0f / 255.0f, (191.0f / 255.0f - 0.5f) * 2.0f * 0.6f },
    };
    for (const auto& c : cases)
    {
        const float mean = BlurredBackground::meanBrightness (c.image);
        EXPECT_NEAR (mean, c.mean, 0.01f) << c.what;
        EXPECT_NEAR (BlurredBackground::veilOpacity (mean), c.veil, 0.01f) << c.what;
    }
    // The veil itself: white under 60 % black is 40 % white; dark images come back untouched.
    const auto veiledWhite = BlurredBackground::veiled (filled (64, 64, juce::Colours::white));
    EXPECT_NEAR (veiledWhite.getPixelAt (10, 10).getRed(), 102, 2);
    const auto dark = filled (64, 64, juce::Colour (0xff202020));
    EXPECT_TRUE (BlurredBackground::veiled (dark) == dark);

    EXPECT_FALSE (BlurredBackground::makeDefault (0, 100).isValid());
    const auto gradient = BlurredBackground::makeDefault (400, 300);
    ASSERT_TRUE (gradient.isValid());
    // Cyan glow at its centre, darker towards the bottom-right.
    EXPECT_GT (gradient.getPixelAt (200, 126).getGreen(), gradient.getPixelAt (399, 299).getGreen());
}

struct GatedBlur
{
    std::mutex lock;
    std::map<int, std::shared_ptr<juce::WaitableEvent>> gates; // by width
    std::atomic<int> calls { 0 };

    BlurredBackground::BlurFunction function()
    {
        return [this] (const juce::String&, const juce::Image&, int w, int h, float, int, int)
        {
            ++calls;
            std::shared_ptr<juce::WaitableEvent> gate;
            {
                const std::lock_guard<std::mutex> l (lock);
                gate = gates[w];
            }
            if (gate != nullptr)
                gate->wait (10000);
            return filled (w, h, juce::Colour ((juce::uint8) (w & 0xff), 0, 0));
        };
    }
};

TEST (BlurredBackground, OnlyTheNewestRequestIsTakenAndTheCacheHoldsFour)
{
    BlurredBackground::clearCache();
    BlurredBackground bb;
    GatedBlur blur;
    bb.blur = blur.function();
    auto firstGate = std::make_shared<juce::WaitableEvent>();
    blur.gates[101] = firstGate;

    std::vector<int> received;
    auto record = [&received] (const juce::Image& image) { received.push_back (image.isValid() ? image.getWidth() : -1); };

    // Two requests in quick succession; the first finishes last and is dropped.
    bb.request ({ "cover-a", {}, 101, 50 }, record);
    bb.request ({ "cover-a", {}, 102, 50 }, record);
    ASSERT_TRUE (pumpUntil ([&] { return ! received.empty(); }));
    firstGate->signal();
    ASSERT_TRUE (pumpUntil ([&] { return bb.getResultsArrived() == 2; }));
    EXPECT_EQ (received, (std::vector<int> { 102 }));

    // A zero-sized window asks for nothing.
    bb.request ({ "cover-a", {}, 0, 50 }, record);
    EXPECT_EQ (bb.getWorkerLaunches(), 2);

    // 102 is cached (and 101 went in too): answered at once, no worker.
    received.clear();
    bb.request ({ "cover-a", {}, 102, 50 }, record);
    EXPECT_EQ (received, (std::vector<int> { 102 }));
    EXPECT_EQ (bb.getWorkerLaunches(), 2);

    // Five sizes: the first of them has left the four-entry cache.
    BlurredBackground::clearCache();
    for (int w : { 201, 202, 203, 204, 205 })
    {
        received.clear();
        bb.request ({ "cover-b", {}, w, 40 }, record);
        ASSERT_TRUE (pumpUntil ([&] { return ! received.empty(); })) << w;
    }
    const int launches = bb.getWorkerLaunches();
    received.clear();
    bb.request ({ "cover-b", {}, 205, 40 }, record);
    EXPECT_EQ (bb.getWorkerLaunches(), launches); // still cached
    bb.request ({ "cover-b", {}, 201, 40 }, record);
    EXPECT_EQ (bb.getWorkerLaunches(), launches + 1);
    ASSERT_TRUE (pumpUntil ([&] { return received.size() == 2; }));
    EXPECT_EQ (received.back(), 201);

    // A blur that gives nothing is passed on as a null image, under the "default" key.
    bb.blur = [] (const juce::String& key, const juce::Image&, int, int, float, int, int)
    {
        EXPECT_EQ (key, "default");
        return juce::Image();
    };
    received.clear();
    bb.request ({ {}, {}, 77, 40 }, record);
    ASSERT_TRUE (pumpUntil ([&] { return ! received.empty(); }));
    EXPECT_EQ (received.front(), -1);
}
}
