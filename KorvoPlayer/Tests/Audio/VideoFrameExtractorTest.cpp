#include <gtest/gtest.h>

#include "Platform/VideoFrameExtractor.h"
#include "Support/TestUtil.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <set>
#include <thread>

namespace
{
juce::String q (const juce::File& f) { return f.getFullPathName().quoted(); }

// 2 s of the lavfi test pattern at 25 frames per second: 50 frames.
juce::File makeClip (const korvotest::TempDir& dir, const juce::String& name, const juce::String& extra = {})
{
    const auto f = dir.file (name);
    korvotest::runCommand ("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=2 -c:v libx264 "
                           "-preset ultrafast -pix_fmt yuv420p "
                           + extra + " " + q (f));
    return f;
}

struct Observed
{
    double timestamp, clockAtFirstSight;
    double clockAtPreviousPoll; // the poll before, which still saw the previous frame
};

// Polls the latest frame until `until` holds or the time runs out; records each new timestamp
// with the clock time at which it was first seen.
std::vector<Observed> watch (VideoFrameExtractor& x, const std::function<double()>& clock, std::function<bool (const std::vector<Observed>&)> until,
                             int timeoutMs, std::vector<Observed> seen = {})
{
    double previousPoll = clock();
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (juce::Time::getMillisecondCounter() < end && ! until (seen))
    {
        const auto frame = x.getLatestFrame();
        const double now = clock();
        if (frame.isValid() && (seen.empty() || std::abs (seen.back().timestamp - frame.timestamp) > 1e-9))
            seen.push_back ({ frame.timestamp, now, previousPoll });
        previousPoll = now;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return seen;
}

TEST (VideoFrameExtractor, OpensClipAndReportsStreamFacts)
{
    korvotest::TempDir dir;
    const auto clip = makeClip (dir, "clip.mp4");

    VideoFrameExtractor x;
    ASSERT_TRUE (x.open (clip));
    EXPECT_TRUE (x.isOpen);
    EXPECT_EQ (x.width.load(), 160);
    EXPECT_EQ (x.height.load(), 120);
    EXPECT_DOUBLE_EQ (x.frameRate.load(), 25.0);
    EXPECT_NEAR (x.duration.load(), 2.0, 0.001);

    x.close();
    EXPECT_FALSE (x.isOpen);
    EXPECT_FALSE (x.getLatestFrame().isValid());

    dir.file ("junk.mp4").replaceWithText ("not a video at all");
    EXPECT_FALSE (x.open (dir.file ("junk.mp4")));
    EXPECT_FALSE (x.open (dir.file ("missing.mp4")));
    EXPECT_FALSE (x.isOpen);

    // An audio file has no video track.
    const auto audio = dir.file ("a.m4a");
    korvotest::runCommand ("ffmpeg -v error -f lavfi -i sine=d=1 -c:a aac " + q (audio));
    EXPECT_FALSE (x.open (audio));
}

// Every frame arrives once, in order, at its presentation time, and never more than one display
// period (1/60 s) ahead of the clock. The extractor asks the clock right after publishing a
// frame (and while it waits for the next one's time), so the clock records each new frame with
// the clock time it was first seen at.
TEST (VideoFrameExtractor, DeliversEveryFramePacedToTheClock)
{
    korvotest::TempDir dir;
    const auto clip = makeClip (dir, "clip.mp4");

    VideoFrameExtractor x;
    ASSERT_TRUE (x.open (clip));
    x.longestDropRun = 0.0; // every frame, even one late on a loaded machine

    std::mutex lock;
    std::vector<std::pair<double, double>> delivered; // frame time, clock time
    std::chrono::steady_clock::time_point start;
    x.clock = [&]
    {
        std::lock_guard<std::mutex> l (lock);
        const auto now = std::chrono::steady_clock::now();
        if (delivered.empty())
            start = now;
        const double c = std::chrono::duration<double> (now - start).count();
        const auto shown = x.getLatestFrame();
        if (shown.isValid() && (delivered.empty() || std::abs (delivered.back().first - shown.timestamp) > 1e-9))
            delivered.emplace_back (shown.timestamp, c);
        return c;
    };
    x.extracting = true;
    x.startThread();

    auto count = [&] { std::lock_guard<std::mutex> l (lock); return delivered.size(); };
    const auto end = juce::Time::getMillisecondCounter() + 8000;
    while (count() < 50 && juce::Time::getMillisecondCounter() < end)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    std::this_thread::sleep_for (std::chrono::milliseconds (150)); // nothing comes after the last

    std::lock_guard<std::mutex> l (lock);
    ASSERT_EQ (delivered.size(), 50u);
    for (size_t k = 0; k < delivered.size(); ++k)
    {
        EXPECT_NEAR (delivered[k].first, k / 25.0, 1e-6);
        EXPECT_GE (delivered[k].second, delivered[k].first - (1.0 / 60.0 + 0.005)) << "frame " << k << " early";
    }
    EXPECT_GE (delivered.back().second, 1.85); // paced at the clip's rate, not decoded at once

    const auto frame = x.getLatestFrame();
    EXPECT_EQ (frame.width, 160);
    EXPECT_EQ (frame.bytesPerRow, 160 * 4);
    EXPECT_EQ (frame.pixelFormat, VideoFrame::pixelFormatBGRA);
    EXPECT_FALSE (frame.hasPixelBuffer);
    ASSERT_NE (frame.pixels, nullptr);
    EXPECT_GE (frame.pixels->size(), (size_t) 160 * 120 * 4);

    // The test pattern's colour bars: the picture is neither blank nor grey.
    const auto image = frame.toImage();
    ASSERT_TRUE (image.isValid());
    std::set<juce::uint32> colours;
    for (int xPos = 5; xPos < 160; xPos += 20)
        colours.insert (image.getPixelAt (xPos, 30).getARGB());
    EXPECT_GE (colours.size(), 4u);

    // At the end the last frame stays; a seek restarts decoding from there.
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    EXPECT_NEAR (x.getLatestFrame().timestamp, 1.96, 1e-6);
}

TEST (VideoFrameExtractor, SeekRestartsAtTargetAndLateFramesAreSkipped)
{
    korvotest::TempDir dir;
    const auto clip = makeClip (dir, "clip.mp4", "-g 10");

    VideoFrameExtractor x;
    ASSERT_TRUE (x.open (clip));
    std::atomic<double> now { 5.0 }; // the clock is past the clip's end: no frame waits
    // Frames come faster than any poll here, so the clock (asked right after each frame is
    // published) records what was delivered.
    std::mutex lock;
    std::vector<double> delivered;
    bool recording = true;
    x.clock = [&]
    {
        std::lock_guard<std::mutex> l (lock);
        const auto frame = x.getLatestFrame();
        if (recording && frame.isValid() && (delivered.empty() || std::abs (delivered.back() - frame.timestamp) > 1e-9))
            delivered.push_back (frame.timestamp);
        return now.load();
    };
    auto clock = [&now] { return now.load(); };
    x.seekTarget = 1.2;
    x.seekPending = true;
    x.extracting = true;

    const auto t0 = juce::Time::getMillisecondCounter();
    x.startThread();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&]
                                                 {
                                                     std::lock_guard<std::mutex> l (lock);
                                                     return ! delivered.empty() && delivered.back() >= 1.95;
                                                 },
                                                 5000));
    {
        std::lock_guard<std::mutex> l (lock);
        recording = false;
        EXPECT_NEAR (delivered.front(), 1.2, 1e-6); // not the keyframe before it
        // The clock is past them all: the ones between are dropped, the last is shown.
        EXPECT_NEAR (delivered.back(), 1.96, 1e-6);
        EXPECT_GT (x.framesDropped.load(), 0);
        EXPECT_EQ ((int) delivered.size() + x.framesDropped.load(), 20);
    }
    EXPECT_LT (juce::Time::getMillisecondCounter() - t0, 3000u); // not paced to 25 fps

    // Without a clock time (negative) frames come at the clip's own rate.
    now = -1.0;
    x.seekTarget = 0.0;
    x.seekPending = true;
    const auto t1 = juce::Time::getMillisecondCounter();
    const auto paced = watch (x, clock, [] (auto& s) { return ! s.empty() && s.back().timestamp >= 0.39 && s.front().timestamp < 0.01; }, 5000);
    EXPECT_GE (juce::Time::getMillisecondCounter() - t1, 300u);
    x.stopExtraction();
    EXPECT_FALSE (x.isThreadRunning());
}

// A decoder behind its clock skips to the frame due now instead of showing every late frame
// (the picture would lag its sound by the whole backlog), yet a picture still goes out at least
// every longestDropRun while everything stays late.
TEST (VideoFrameExtractor, LateFramesAreDroppedButThePictureNeverFreezes)
{
    korvotest::TempDir dir;
    const auto clip = makeClip (dir, "clip.mp4");
    struct Case { const char* what; double clockTime; int clockMs; double longestRun; };
    const Case cases[] = {
        { "one second behind", 1.0, 0, 60.0 },
        { "always behind, slow decoding", 1000.0, 5, 0.02 },
    };
    for (const auto& c : cases)
    {
        VideoFrameExtractor x;
        ASSERT_TRUE (x.open (clip)) << c.what;
        x.longestDropRun = c.longestRun;
        std::mutex lock;
        std::vector<double> delivered;
        // Asked for every frame decoded and right after each one handed out: it sees them all.
        x.clock = [&]
        {
            if (c.clockMs > 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (c.clockMs));
            std::lock_guard<std::mutex> l (lock);
            const auto frame = x.getLatestFrame();
            if (frame.isValid() && (delivered.empty() || std::abs (delivered.back() - frame.timestamp) > 1e-9))
                delivered.push_back (frame.timestamp);
            return c.clockTime;
        };
        x.extracting = true;
        x.startThread();
        const double last = std::min (c.clockTime, 1.96);
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&]
                                                     {
                                                         std::lock_guard<std::mutex> l (lock);
                                                         return ! delivered.empty() && delivered.back() >= last - 1e-6;
                                                     },
                                                     10000))
            << c.what;
        x.stopExtraction();
        std::lock_guard<std::mutex> l (lock);
        EXPECT_NEAR (delivered.front(), 0.0, 1e-6) << c.what; // the first picture is never held back
        EXPECT_NEAR (delivered.back(), last, 1e-6) << c.what;
        if (c.longestRun > 1.0)
        {
            // Nothing between the first frame and the one due.
            EXPECT_EQ (delivered.size(), 2u) << c.what;
            EXPECT_EQ (x.framesDropped.load(), 24) << c.what;
        }
        else
        {
            // 50 frames of at least 5 ms each: the picture moved on between first and last.
            EXPECT_GE (delivered.size(), 3u) << c.what;
            EXPECT_GT (x.framesDropped.load(), 0) << c.what;
            EXPECT_EQ ((int) delivered.size() + x.framesDropped.load(), 50) << c.what;
        }
    }
}

// After a seek the owner never gets a picture of the old position: not the one decoded last,
// nor the one that was waiting for its time.
TEST (VideoFrameExtractor, ASeekNeverHandsOutAPictureFromBeforeIt)
{
    korvotest::TempDir dir;
    const auto clip = makeClip (dir, "clip.mp4", "-g 10");
    VideoFrameExtractor x;
    ASSERT_TRUE (x.open (clip));
    std::atomic<double> now { 0.52 };
    x.clock = [&now] { return now.load(); };
    x.extracting = true;
    x.startThread();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return x.getLatestFrame().timestamp >= 0.52 - 1e-6; }, 5000));

    x.requestSeek (1.2);
    now = 1.2;
    std::vector<double> seen;
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&]
                                                 {
                                                     const auto f = x.getLatestFrame();
                                                     if (f.isValid() && (seen.empty() || seen.back() != f.timestamp))
                                                         seen.push_back (f.timestamp);
                                                     return ! seen.empty() && seen.back() >= 1.2 - 1e-6;
                                                 },
                                                 5000));
    ASSERT_EQ (seen.size(), 1u) << "first picture after the seek: " << seen.front();
    EXPECT_NEAR (seen.front(), 1.2, 1e-6);
    x.stopExtraction();
}

// The owner is told of each picture as it is handed out, on the decoding thread, with that
// picture already the latest one; the picture carries when it was decoded, converted and handed
// out, and the first one after a seek when the seek was taken.
TEST (VideoFrameExtractor, EachHandOutIsToldWithThePicturesTimes)
{
    korvotest::TempDir dir;
    const auto clip = makeClip (dir, "clip.mp4", "-g 10");
    VideoFrameExtractor x;
    ASSERT_TRUE (x.open (clip));
    std::atomic<double> now { 0.0 };
    x.clock = [&now] { return now.load(); };
    std::mutex lock;
    std::vector<VideoFrame> told;
    std::vector<double> toldAtMs;
    x.onFrameHandedOut = [&]
    {
        const auto frame = x.getLatestFrame();
        std::lock_guard<std::mutex> l (lock);
        told.push_back (frame);
        toldAtMs.push_back (juce::Time::getMillisecondCounterHiRes());
    };
    auto count = [&] { std::lock_guard<std::mutex> l (lock); return told.size(); };
    x.extracting = true;
    x.startThread();
    // The clock moves one frame at a time once the last picture was told.
    for (int k = 0; k < 5; ++k)
    {
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return count() >= (size_t) k + 1; }, 5000)) << "picture " << k;
        now = (k + 1) * 0.04;
    }
    // The picture at 0.2 s; the next one is not due while the clock stays there.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return count() >= 6; }, 5000));
    const double seekAsked = juce::Time::getMillisecondCounterHiRes();
    const size_t beforeSeek = count();
    x.requestSeek (1.2);
    now = 1.2;
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { std::lock_guard<std::mutex> l (lock); return ! told.empty() && told.back().timestamp >= 1.2 - 1e-6; }, 5000));
    x.stopExtraction();

    std::lock_guard<std::mutex> l (lock);
    for (size_t k = 0; k < told.size(); ++k)
    {
        const auto& f = told[k];
        const auto& t = f.timing;
        ASSERT_TRUE (f.isValid()) << k;
        if (k > 0)
            EXPECT_NE (f.timestamp, told[k - 1].timestamp) << "one call per picture, " << k;
        EXPECT_GT (t.decodeStartMs, 0.0) << k;
        EXPECT_LE (t.decodeStartMs, t.decodedMs) << k;
        EXPECT_LE (t.decodedMs, t.convertedMs) << k;
        EXPECT_LE (t.convertedMs, t.handedOutMs) << k;
        EXPECT_LE (t.handedOutMs, toldAtMs[k]) << k;
        const bool firstAfterSeek = k == beforeSeek;
        if (firstAfterSeek)
        {
            EXPECT_NEAR (f.timestamp, 1.2, 1e-6);
            EXPECT_GE (t.seekMs, seekAsked);
            EXPECT_LE (t.seekMs, t.decodeStartMs);
        }
        else if (k > 0)
            EXPECT_EQ (t.seekMs, 0.0) << k;
    }
}

// A clock that stands still (a stalled output, a paused sound) holds the picture at its time:
// the frame due next is decoded but handed out only within one display period of its time, a
// pause meanwhile included.
TEST (VideoFrameExtractor, AFrameIsNeverHandedOutAheadOfItsTime)
{
    korvotest::TempDir dir;
    const auto clip = makeClip (dir, "clip.mp4");
    VideoFrameExtractor x;
    ASSERT_TRUE (x.open (clip));
    std::atomic<double> now { 1.0 };
    x.clock = [&now] { return now.load(); };
    x.extracting = true;
    x.startThread();
    auto clock = [&now] { return now.load(); };

    // Late frames catch up to the clock's time, then the picture waits there.
    auto seen = watch (x, clock, [] (auto& s) { return ! s.empty() && s.back().timestamp >= 0.999; }, 5000);
    ASSERT_FALSE (seen.empty());
    EXPECT_NEAR (seen.back().timestamp, 1.0, 1e-6);
    seen = watch (x, clock, [] (auto&) { return false; }, 300, seen);
    EXPECT_LE (seen.back().timestamp, 1.0 + 1.0 / 60.0) << "handed out ahead of the clock";

    // The clock moves on: so does the picture, to the frame at its time.
    now = 1.51;
    seen = watch (x, clock, [] (auto& s) { return s.back().timestamp >= 1.519; }, 5000, seen);
    EXPECT_NEAR (seen.back().timestamp, 1.52, 1e-6);
    seen = watch (x, clock, [] (auto&) { return false; }, 200, seen);
    EXPECT_NEAR (seen.back().timestamp, 1.52, 1e-6);

    // Paused while the next frame waits for its time: it waits on, and goes out when the clock
    // reaches it after the pause.
    x.extracting = false;
    seen = watch (x, clock, [] (auto&) { return false; }, 300, seen);
    EXPECT_NEAR (seen.back().timestamp, 1.52, 1e-6) << "handed out at the pause, ahead of the paused sound";
    x.extracting = true;
    seen = watch (x, clock, [] (auto&) { return false; }, 200, seen);
    EXPECT_NEAR (seen.back().timestamp, 1.52, 1e-6);
    now = 1.55;
    seen = watch (x, clock, [] (auto& s) { return s.back().timestamp >= 1.559; }, 5000, seen);
    EXPECT_NEAR (seen.back().timestamp, 1.56, 1e-6);
    x.stopExtraction();
}

// Paused (extraction off), the decoder still shows where the video stands: one picture of the
// place it opened at and one of each place a seek moves it to, and nothing more until it plays.
TEST (VideoFrameExtractor, APausedVideoShowsOnePictureOfEachPlace)
{
    korvotest::TempDir dir;
    const auto clip = makeClip (dir, "clip.mp4");
    VideoFrameExtractor x;
    ASSERT_TRUE (x.open (clip));
    std::atomic<double> now { 0.0 };
    x.clock = [&now] { return now.load(); };
    x.extracting = false;
    x.startThread();
    auto clock = [&now] { return now.load(); };

    auto seen = watch (x, clock, [] (auto& s) { return ! s.empty(); }, 5000);
    ASSERT_FALSE (seen.empty()) << "no picture while paused";
    EXPECT_NEAR (seen.back().timestamp, 0.0, 1e-6);

    // A seek while paused: the picture of the new place (past the clip's only key frame).
    now = 1.2;
    x.requestSeek (1.2);
    seen = watch (x, clock, [] (auto& s) { return s.back().timestamp > 0.5; }, 5000, seen);
    EXPECT_NEAR (seen.back().timestamp, 1.2, 1e-6);
    seen = watch (x, clock, [] (auto&) { return false; }, 300, seen);
    EXPECT_NEAR (seen.back().timestamp, 1.2, 1e-6) << "a paused video moved on";

    // Playing again, the pictures follow the clock from there.
    now = 1.51;
    x.extracting = true;
    seen = watch (x, clock, [] (auto& s) { return s.back().timestamp >= 1.519; }, 5000, seen);
    EXPECT_NEAR (seen.back().timestamp, 1.52, 1e-6);
    x.stopExtraction();
}

// The owner's size limit: frames shrink to fit inside it (display orientation), at even sizes,
// never grow, and keep their shape.
TEST (VideoFrameExtractor, OutputSizeFitsTheOwnersLimit)
{
    struct Case { int w, h, rotation, lw, lh, ow, oh; };
    const Case cases[] = {
        { 1920, 1080, 0, 0, 0, 1920, 1080 },       // no limit
        { 1920, 1080, 0, 1555, 875, 1554, 874 },   // the window's letterbox, even
        { 1920, 1080, 0, 432, 243, 432, 242 },     // a quarter-scale effect input
        { 640, 360, 0, 1555, 875, 640, 360 },      // smaller than the limit: as it is
        { 1920, 1080, 0, 1000, 1000, 1000, 562 },  // full width
        { 1080, 1920, 0, 1000, 1000, 562, 1000 },  // full height
        { 1920, 1080, 90, 875, 1555, 1554, 874 },  // quarter turn: the limit is turned too
        { 1920, 1080, 270, 600, 2000, 1066, 600 }, // coded 1920 x 1080 shows 1080 wide
    };
    for (const auto& c : cases)
    {
        const auto size = VideoFrameExtractor::outputSizeFor (c.w, c.h, c.rotation, c.lw, c.lh);
        EXPECT_EQ (size, juce::Point<int> (c.ow, c.oh)) << c.w << "x" << c.h << " r" << c.rotation << " in " << c.lw << "x" << c.lh;
    }

    // A real clip under a limit: its frames come at the fitted size.
    korvotest::TempDir dir;
    const auto clip = makeClip (dir, "clip.mp4");
    VideoFrameExtractor x;
    ASSERT_TRUE (x.open (clip));
    x.maxOutputWidth = 81;
    x.maxOutputHeight = 80;
    x.extracting = true;
    x.startThread();
    const auto seen = watch (x, [] { return -1.0; }, [] (auto& s) { return ! s.empty(); }, 5000);
    ASSERT_FALSE (seen.empty());
    const auto frame = x.getLatestFrame();
    EXPECT_EQ (frame.width, 80);
    EXPECT_EQ (frame.height, 60);
    EXPECT_EQ (frame.bytesPerRow, 80 * 4);
    ASSERT_NE (frame.pixels, nullptr);
    EXPECT_GE (frame.pixels->size(), (size_t) 80 * 60 * 4);
    x.stopExtraction();

    // Shrunk to a width that is no multiple of the converter's 8-pixel blocks, through its vector
    // code, a quarter-turned clip: its last row once ran past the buffers (heap corruption in
    // the player). The frames come whole and the process lives.
    const auto turned = dir.file ("turned.mp4");
    ASSERT_EQ (korvotest::runCommand ("ffmpeg -v error -y -f lavfi -i testsrc=size=320x180:rate=25:duration=1 -c:v libx264 -preset ultrafast "
                                      "-pix_fmt yuv420p -metadata:s:v:0 rotate=90 " + q (turned)), 0);
    VideoFrameExtractor t;
    ASSERT_TRUE (t.open (turned));
    t.maxOutputWidth = 123;
    t.maxOutputHeight = 219;
    t.extracting = true;
    t.startThread();
    const auto frames = watch (t, [] { return -1.0; }, [] (auto& s) { return s.size() >= 10; }, 5000);
    EXPECT_GE (frames.size(), 10u);
    const auto last = t.getLatestFrame();
    EXPECT_EQ (juce::Point<int> (last.width, last.height), VideoFrameExtractor::outputSizeFor (320, 180, last.rotation, 123, 219));
    EXPECT_NE (last.width % 8, 0) << "a width the vector code finishes past";
    t.stopExtraction();
}

// Widths that are no multiple of the converter's 8-pixel blocks, shrunk and as they are: the
// converter once left the last block of every row unwritten (black columns at the right edge).
TEST (VideoFrameExtractor, EveryColumnOfAPictureIsConverted)
{
    struct Case { const char* what; int w, h, limitW, limitH, expectW; };
    const Case cases[] = {
        { "shrunk to 122 wide", 160, 120, 122, 92, 122 },
        { "shrunk to 388 wide", 480, 270, 389, 219, 388 },
        { "as it is, 150 wide", 150, 100, 0, 0, 150 },
        { "as it is, 160 wide", 160, 120, 0, 0, 160 },
    };
    korvotest::TempDir dir;
    for (const auto& c : cases)
    {
        const auto clip = dir.file (juce::String (c.w) + "x" + juce::String (c.h) + ".mp4");
        ASSERT_EQ (korvotest::runCommand ("ffmpeg -v error -y -f lavfi -i color=c=0x30c050:s=" + juce::String (c.w) + "x" + juce::String (c.h)
                                          + ":r=25:d=1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p " + q (clip)), 0) << c.what;
        VideoFrameExtractor x;
        ASSERT_TRUE (x.open (clip)) << c.what;
        x.maxOutputWidth = c.limitW;
        x.maxOutputHeight = c.limitH;
        x.extracting = true;
        x.startThread();
        ASSERT_FALSE (watch (x, [] { return -1.0; }, [] (auto& s) { return ! s.empty(); }, 5000).empty()) << c.what;
        const auto image = x.getLatestFrame().toImage();
        x.stopExtraction();
        ASSERT_EQ (image.getWidth(), c.expectW) << c.what;
        int dark = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int col = image.getWidth() - 8; col < image.getWidth(); ++col)
                dark += image.getPixelAt (col, y).getGreen() < 150 ? 1 : 0;
        EXPECT_EQ (dark, 0) << c.what << ": dark pixels in the last 8 columns, the colour is " << image.getPixelAt (0, 0).toDisplayString (false);
    }
}

TEST (VideoFrameExtractor, RotationFromContainer)
{
    korvotest::TempDir dir;
    const auto plain = makeClip (dir, "plain.mp4");
    const auto clip = dir.file ("rot.mp4");
    ASSERT_EQ (korvotest::runCommand ("ffmpeg -v error -i " + q (plain) + " -c copy -metadata:s:v:0 rotate=90 " + q (clip)), 0);
    VideoFrameExtractor x;
    ASSERT_TRUE (x.open (clip));
    x.extracting = true;
    x.clock = [] { return 100.0; };
    x.startThread();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return x.getLatestFrame().isValid(); }, 5000));
    // A quarter turn; which one depends on how this FFmpeg writes the tag into the matrix.
    const int rotation = x.getLatestFrame().rotation;
    EXPECT_TRUE (rotation == 90 || rotation == 270) << rotation;
}

// The angle of the transform (a, b) = (cos, sin), snapped to quarter turns, 45 rounding up.
TEST (VideoFrameExtractor, RotationFromDisplayMatrixSnapsToQuarterTurns)
{
    const std::pair<double, int> cases[] = { { 0.0, 0 },     { 90.0, 90 },   { 89.6, 90 }, { -90.0, 270 }, { 180.0, 180 },
                                             { 45.0, 90 },   { 44.0, 0 },    { 300.0, 270 }, { 315.0, 0 } };
    for (auto [degrees, expected] : cases)
    {
        const double r = degrees * juce::MathConstants<double>::pi / 180.0;
        int32_t matrix[9] = { (int32_t) std::lround (std::cos (r) * 65536), (int32_t) std::lround (std::sin (r) * 65536), 0,
                              (int32_t) std::lround (-std::sin (r) * 65536), (int32_t) std::lround (std::cos (r) * 65536), 0,
                              0, 0, 1 << 30 };
        EXPECT_EQ (rotationFromDisplayMatrix (matrix), expected) << degrees;
    }
    EXPECT_EQ (rotationFromDisplayMatrix (nullptr), 0);
}

// PQ material: half floats for a GPU owner, tone-mapped 8-bit for a CPU owner.
TEST (VideoFrameExtractor, HdrClipGivesHalfFloatToGpuOwnerAndBgraToCpuOwner)
{
    korvotest::TempDir dir;
    const auto clip = dir.file ("hdr.mp4");
    ASSERT_EQ (korvotest::runCommand ("ffmpeg -v error -f lavfi -i testsrc=size=64x64:rate=10:duration=0.5 -c:v libx265 "
                                      "-preset ultrafast -pix_fmt yuv420p10le -color_primaries bt2020 -color_trc smpte2084 "
                                      "-colorspace bt2020nc -x265-params log-level=error " + q (clip)),
               0);

    int gpuMarker = 0;
    for (bool gpu : { true, false })
    {
        VideoFrameExtractor x;
        if (gpu)
            x.gpuContext = &gpuMarker;
        ASSERT_TRUE (x.open (clip));
        x.extracting = true;
        x.clock = [] { return 100.0; };
        x.startThread();
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return x.getLatestFrame().isValid(); }, 5000));
        const auto frame = x.getLatestFrame();
        x.close();

        if (gpu)
        {
            EXPECT_TRUE (frame.hasPixelBuffer);
            EXPECT_EQ (frame.pixelFormat, VideoFrame::pixelFormatRGBAHalf);
            EXPECT_TRUE (frame.isHdr);
            EXPECT_EQ (frame.hdrKind, 1);
            EXPECT_EQ (frame.bytesPerRow, 64 * 8);
            ASSERT_NE (frame.pixelBuffer, nullptr);
            EXPECT_EQ (frame.pixelBuffer->size(), (size_t) 64 * 64 * 8);
            // Alpha is 1.0 in half float.
            juce::uint16 alpha;
            std::memcpy (&alpha, frame.pixelBuffer->data() + 6, 2);
            EXPECT_EQ (alpha, 0x3c00);
        }
        else
        {
            EXPECT_FALSE (frame.hasPixelBuffer);
            EXPECT_EQ (frame.pixelFormat, VideoFrame::pixelFormatBGRA);
            EXPECT_FALSE (frame.isHdr);
            EXPECT_EQ (frame.hdrKind, 0);
            const auto image = frame.toImage();
            ASSERT_TRUE (image.isValid());
            EXPECT_GT (image.getPixelAt (5, 20).getBrightness(), 0.05f); // tone-mapped, not black
        }
    }
}

TEST (VideoCodecNames, FourCharacterCodes)
{
    auto fourCC = [] (const char* s) { return (juce::uint32) (juce::uint8) s[0] << 24 | (juce::uint32) (juce::uint8) s[1] << 16 | (juce::uint32) (juce::uint8) s[2] << 8 | (juce::uint8) s[3]; };
    const std::pair<juce::uint32, const char*> cases[] = {
        { fourCC ("avc1"), "H.264" },     { fourCC ("hev1"), "HEVC" },          { fourCC ("VP09"), "VP9" },
        { fourCC ("ap4x"), "Apple ProRes" }, { fourCC ("aac "), "AAC" },        { fourCC (".mp3"), "MP3" },
        { fourCC ("ec-3"), "E-AC-3" },    { fourCC ("lpcm"), "PCM" },           { fourCC ("alac"), "Apple Lossless" },
        { 0u, "Unknown" },                { fourCC ("ab\0\0"), "ab" },          { fourCC (" x  "), "x" },
        { fourCC ("wxyz"), "wxyz" },
    };
    for (auto [code, name] : cases)
        EXPECT_EQ (codecNameFromFourCC (code), juce::String (name)) << name;
}
} // namespace
