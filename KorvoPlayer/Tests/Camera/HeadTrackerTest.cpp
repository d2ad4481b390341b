#include <gtest/gtest.h>
#include "DSP/Spatial/HeadTrackerCore.h"
#include "Platform/Bridges/HeadTrackerCamera.h"

#include <atomic>
#include <thread>

namespace
{
struct FakeClock
{
    // Shared with the function that fn() returns, so a tracker holding that function reads later
    // store() calls and stays valid if the FakeClock goes first. It starts at 100, not 0, because
    // a last-seen time of 0 would then look like a face seen 100 ms ago.
    std::shared_ptr<std::atomic<juce::uint32>> now = std::make_shared<std::atomic<juce::uint32>> (100);
    TKHeadTrackerCore::Clock fn() const { return [n = now] { return n->load(); }; }
};

FaceObservation landmarks (float noseY)
{
    FaceObservation o;
    o.hasLandmarks = true;
    o.leftEye = { { 0.6f, 0.6f }, { 0.62f, 0.6f } };
    o.rightEye = { { 0.4f, 0.6f }, { 0.38f, 0.6f } };
    o.nose = { { 0.5f, noseY } };
    o.boundingBox = { 0.2f, 0.1f, 0.5f, 0.6f };
    return o;
}

// Delivers frames from its own thread until closed.
struct FakeCamera : TKHeadTrackerCore::Camera
{
    int result = 2;
    std::atomic<bool> running { false };
    std::thread thread;
    // Held by shared_ptr because the camera itself is moved into the tracker, while the test keeps
    // reading the count.
    std::shared_ptr<std::atomic<int>> frames = std::make_shared<std::atomic<int>> (0);
    int open (std::function<void (const juce::Image&)> onFrame) override
    {
        // Any code but 2 is handed back without starting a thread, which lets a test play a camera
        // that fails to open.
        if (result != 2)
            return result;
        running = true;
        thread = std::thread ([this, onFrame]
        {
            juce::Image img (juce::Image::ARGB, 8, 4, true);
            while (running.load())
            {
                onFrame (img);
                ++*frames;
                std::this_thread::yield();
            }
        });
        return 2;
    }
    void close() override
    {
        // The flag has to drop before the join, or the loop would never end. The joinable() check
        // makes a second close() harmless, which matters because the destructor calls it again.
        running = false;
        if (thread.joinable())
            thread.join();
    }
    ~FakeCamera() override { close(); }
};

juce::Image astronaut()
{
    return juce::ImageFileFormat::loadFrom (juce::File ("/usr/lib/python3/dist-packages/skimage/data/astronaut.png"));
}

// The picture turned on screen by `degrees` (positive: counter-clockwise) about its centre.
juce::Image turned (const juce::Image& src, float degrees)
{
    // The canvas keeps the source's size, so turned corners are cut off and the gaps show grey.
    // JUCE's rotation runs clockwise on screen for positive angles because y points down, hence
    // the minus sign.
    juce::Image out (juce::Image::ARGB, src.getWidth(), src.getHeight(), true);
    juce::Graphics g (out);
    g.fillAll (juce::Colours::grey);
    g.drawImageTransformed (src, juce::AffineTransform::rotation (-juce::degreesToRadians (degrees), src.getWidth() * 0.5f,
                                                                  src.getHeight() * 0.5f));
    return out;
}
} // namespace

TEST (HeadTracker, OutputAnglesWrapDeadZoneAndClamp)
{
    struct Case { float smoothed, offset, out; };
    // The offset is taken off first, the result is wrapped to half a turn either way, 0.6 is
    // removed from its size, and the rest is limited to 60. So 200 wraps to -160 and ends at -60,
    // while -170 less 175 is -345, which wraps to 15 and gives 14.4. NaN must come out as 0.
    const Case cases[] = { { 200, 0, -60 }, { 0.5f, 0, 0 }, { 0.6f, 0, 0 }, { 10, 0, 9.4f }, { -10, 0, -9.4f },
                           { 70, 0, 60 }, { 30, 20, 9.4f }, { -170, 175, 14.4f }, { std::nanf (""), 0, 0 } };
    for (auto c : cases)
        EXPECT_NEAR (TKHeadTrackerCore::outputAngle (c.smoothed, c.offset), c.out, 1e-4) << c.smoothed << " - " << c.offset;
}

TEST (HeadTracker, SmoothingGainsPitchFallbackAndRecenter)
{
    FakeClock clock;
    TKHeadTrackerCore t ({}, {}, clock.fn());
    EXPECT_FALSE (t.hasFace()) << "no face seen yet, even early in the counter's life";

    FaceObservation o;
    o.yaw = 0.1f;
    t.analyseObservation (o);
    // 0.1 rad is 5.730 degrees, and a yaw gain of 1.5 makes it 8.594. One step covers 30 % of
    // that, 2.578, and the dead zone leaves 1.978.
    EXPECT_NEAR (t.yaw(), 2.578f - 0.6f, 1e-3) << "target 8.594, smoothed 30 % of the way, dead zone off";
    EXPECT_EQ (t.pitch(), 0.0f);

    // No observed pitch: landmarks give it, and the first ratio is the baseline.
    t.analyseObservation (landmarks (0.5f));
    EXPECT_EQ (t.pitch(), 0.0f);
    t.analyseObservation (landmarks (0.45f));   // nose 0.05 lower, eyes 0.22 apart
    EXPECT_NEAR (t.pitch(), 0.3f * 3.0f * 75.0f * (-0.05f / 0.22f) + 0.6f, 1e-3);

    FaceObservation withPitch;
    withPitch.pitch = 0.05f;
    TKHeadTrackerCore u ({}, {}, clock.fn());
    u.analyseObservation (withPitch);
    EXPECT_NEAR (u.pitch(), 0.3f * -3.0f * 0.05f * 57.295776f + 0.6f, 1e-3) << "observed pitch wins, sign flipped";

    t.setGains (1, 1, 2);
    FaceObservation r;
    r.roll = 0.2f;
    // Each step leaves 70 % of the gap, so after 60 steps the roll has settled on 22.918 less the
    // dead zone, about 22.32.
    for (int i = 0; i < 60; ++i)
        t.analyseObservation (r);
    EXPECT_NEAR (t.roll(), 2 * 0.2f * 57.295776f - 0.6f, 0.05f);
    t.recenter();
    EXPECT_EQ (t.roll(), 0.0f);
    EXPECT_EQ (t.yaw(), 0.0f);
    EXPECT_EQ (t.pitch(), 0.0f);
    // Ten steps close about 97 % of any gap, so a wrong rest pose would show clearly.
    for (int i = 0; i < 10; ++i)
        t.analyseObservation (landmarks (0.45f));
    EXPECT_EQ (t.pitch(), 0.0f) << "the pose held at the recentre stays the rest pose";

    juce::Rectangle<float> box;
    ASSERT_TRUE (t.getFaceRect (box));
    // Both axes are flipped: x becomes 1 - 0.2 - 0.5 = 0.3 and y becomes 1 - 0.1 - 0.6 = 0.3. The
    // far edge of the box turns into its near edge, which is why the size is subtracted too.
    EXPECT_NEAR (box.getX(), 1 - 0.2f - 0.5f, 1e-6);
    EXPECT_NEAR (box.getY(), 1 - 0.1f - 0.6f, 1e-6);
}

TEST (HeadTracker, FaceTimesOutAfterHalfASecond)
{
    FakeClock clock;
    TKHeadTrackerCore t ({}, {}, clock.fn());
    clock.now->store (10000);
    t.analyseObservation (FaceObservation {});
    struct Case { juce::uint32 at; bool face; };
    // The limit is exclusive: an age of 499 ms still counts as a face, 500 ms no longer does.
    for (auto c : { Case { 10000, true }, Case { 10499, true }, Case { 10500, false }, Case { 20000, false } })
    {
        clock.now->store (c.at);
        EXPECT_EQ (t.hasFace(), c.face) << c.at;
    }
    clock.now->store (0xFFFFFF00u);
    t.analyseObservation (FaceObservation {});
    clock.now->store (0x00000010u);   // counter wrapped 272 ms later
    EXPECT_TRUE (t.hasFace());
}

TEST (HeadTracker, StatusAndCaptureThread)
{
    TKHeadTrackerCore none;
    none.start();
    EXPECT_EQ (none.status(), 4);

    TKHeadTrackerCore missing (std::make_unique<korvo::platform::V4L2Camera> ("/dev/korvo-no-such-camera"));
    missing.start();
    EXPECT_EQ (missing.status(), 4);
    missing.stopCapture();
    EXPECT_EQ (missing.status(), 0);

    for (int code : { 3, 5 })
    {
        auto cam = std::make_unique<FakeCamera>();
        cam->result = code;
        TKHeadTrackerCore t (std::move (cam));
        t.start();
        EXPECT_EQ (t.status(), code);
    }

    auto cam = std::make_unique<FakeCamera>();
    auto frames = cam->frames;
    // Declared before the tracker, so it outlives the capture thread that increments it through
    // the analyser.
    std::atomic<int> analysed { 0 };
    TKHeadTrackerCore t (std::move (cam), [&analysed] (const juce::Image&) { ++analysed; return std::optional<FaceObservation> {}; });
    t.start();
    EXPECT_EQ (t.status(), 2);
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    while (frames->load() < 5 && juce::Time::getMillisecondCounter() < deadline)
        std::this_thread::yield();
    t.stopCapture();
    EXPECT_EQ (t.status(), 0);
    const int after = frames->load();
    EXPECT_GE (after, 5);
    // Only one analysis is required, not five, so the test does not tie the number of analysed
    // frames to the number delivered.
    EXPECT_GT (analysed.load(), 0);
    // Gives a thread that was still running time to move the counter, so the equality below means
    // something.
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    EXPECT_EQ (frames->load(), after) << "the capture thread was joined";

    juce::Image frame;
    ASSERT_TRUE (t.getFrame (frame));
    EXPECT_EQ (frame.getWidth(), 8);
}

TEST (HeadTracker, FrameIsKeptMirrored)
{
    TKHeadTrackerCore t;
    juce::Image img (juce::Image::ARGB, 4, 2, true);
    img.setPixelAt (0, 0, juce::Colours::red);
    t.deliverFrame (img);
    juce::Image kept;
    ASSERT_TRUE (t.getFrame (kept));
    EXPECT_EQ (kept.getPixelAt (3, 0), juce::Colours::red);
    EXPECT_EQ (kept.getPixelAt (0, 0).getAlpha(), 0);
}

TEST (HeadTracker, TurnedPortraitReadsAsRoll)
{
    korvo::platform::CascadeFaceDetector detector;
    ASSERT_TRUE (detector.isReady()) << "opencv-data's cascades";
    const auto portrait = astronaut();
    ASSERT_TRUE (portrait.isValid()) << "python3-skimage's astronaut.png";

    // The upright picture also goes through turned(), so both readings come from redrawn images,
    // and the sitter's own head tilt cancels out in the difference.
    const auto upright = detector.detect (turned (portrait, 0));
    ASSERT_TRUE (upright.has_value() && upright->roll.has_value());
    for (float degrees : { 10.0f, -10.0f })
    {
        const auto o = detector.detect (turned (portrait, degrees));
        ASSERT_TRUE (o.has_value() && o->roll.has_value()) << degrees;
        const float read = juce::radiansToDegrees (*o->roll - *upright->roll);
        std::cout << "[ figures ] portrait turned " << degrees << " deg reads as roll " << read << " deg\n";
        EXPECT_NEAR (read, degrees, 4.0f);

        // Through the tracker: frames of the turned portrait settle on that roll.
        TKHeadTrackerCore t ({}, [&detector] (const juce::Image& f) { return detector.detect (f); });
        for (int i = 0; i < 3; ++i)
            t.deliverFrame (turned (portrait, 0));
        t.recenter();
        // Twenty steps shrink the gap to under 0.1 % of its start, so the 4 degree tolerance is
        // left for the detector's error and the 0.6 dead zone.
        for (int i = 0; i < 20; ++i)
            t.deliverFrame (turned (portrait, degrees));
        EXPECT_NEAR (t.roll(), degrees, 4.0f);
        EXPECT_TRUE (t.hasFace());
    }
}
