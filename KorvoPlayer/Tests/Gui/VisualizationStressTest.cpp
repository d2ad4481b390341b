#include <gtest/gtest.h>
#include "KorvoPch.h"
#include "Support/TestUtil.h"
#include "UI/Video/VideoPageComponent.h"
#include "UI/Visualization/ShaderVisualizationGL.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace visualizationstress_test
{
using namespace ShaderVisualizationCommon;
using korvotest::runMessageLoopUntil;

// How long the stress runs: KORVO_STRESS_SECONDS (the sanitizer runs take 60), else 6.
double stressSeconds()
{
    if (const char* v = std::getenv ("KORVO_STRESS_SECONDS"); v != nullptr && std::atof (v) > 0.0)
        return std::atof (v);
    return 6.0;
}

// Everything that changes the renderer while video frames arrive, from the message thread, in
// the order a user could cause them: an effect every 0.5 s through the audio scenes (30 Hz) and
// the video effects (60 Hz), 60 Hz frames from a real decoder, seeks, pauses, hiding, leaving and
// entering (the renderer's GL objects released and made again); meanwhile the pointer runs over
// the video cards, five hovers a second, some long enough to start a preview. A watchdog ends the
// process when the message thread stops for 10 s (a deadlock cannot be undone).
TEST (VisualizationStress, EffectsRatesFramesSeeksAndCardHoversNeverDeadlock)
{
    if (korvotest::runCommand ("command -v ffmpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs ffmpeg";
    korvotest::TempDir tmp;
    const auto clip = tmp.file ("clip.mp4");
    ASSERT_EQ (korvotest::runCommand ("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=30:duration=20 -c:v libx264 "
                                      "-preset ultrafast -pix_fmt yuv420p -g 30 " + clip.getFullPathName().quoted()), 0);

    ShaderVisualizationGL renderer (Video);
    renderer.setSize (480, 270);
    renderer.setVisible (true);
    renderer.onPlaybackStarted ({});

    // The sound's clock the decoder follows: wall time while playing, held while paused.
    std::atomic<double> clockBase { 0.0 }, clockStart { juce::Time::getMillisecondCounterHiRes() };
    std::atomic<bool> playing { true };
    auto position = [&]
    {
        return playing.load() ? clockBase.load() + (juce::Time::getMillisecondCounterHiRes() - clockStart.load()) / 1000.0 : clockBase.load();
    };
    auto decoder = std::make_unique<VideoFrameExtractor>();
    ASSERT_TRUE (decoder->open (clip));
    decoder->clock = [&] { return std::fmod (position(), 19.0); };
    decoder->extracting = true;
    decoder->startThread();

    juce::Component cardParent;
    cardParent.setSize (600, 200);
    juce::OwnedArray<VideoCardComponent> cards;
    for (int i = 0; i < 4; ++i)
    {
        auto* card = cards.add (new VideoCardComponent());
        MusicFile f;
        f.filePath = clip.getFullPathName();
        f.fileName = "clip.mp4";
        f.isVideo = true;
        card->setFile (f);
        card->setBounds (i * 150, 0, 140, 140);
        cardParent.addAndMakeVisible (card);
    }

    std::atomic<juce::uint32> heartbeat { juce::Time::getMillisecondCounter() };
    std::atomic<bool> finished { false };
    std::thread watchdog ([&]
    {
        while (! finished.load())
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
            if (juce::Time::getMillisecondCounter() - heartbeat.load() > 10000)
            {
                std::fprintf (stderr, "VisualizationStress: the message thread has not moved for 10 s (deadlock)\n");
                std::abort();
            }
        }
    });

    const double seconds = stressSeconds();
    const auto begin = juce::Time::getMillisecondCounterHiRes();
    double lastTick = begin, longestGap = 0.0, lastFrameTime = -1.0;
    std::array<double, 8> longestCall {};
    int effectIndex = 0, hovers = 0, framesHandedOver = 0, step = 0;
    VideoCardComponent* hovered = nullptr;
    double hoverUntil = 0.0, nextEffect = begin + 500.0, nextEvent = begin + 1300.0;
    const int effects[] = { Video, SpectrumBars, Vintage, CyberGrid, AdaptiveSharpen, AmbientFlow, Cinematic, Vinly, FSRCNNX, Fuji, UniverseWithin, Anime, AMVEffect, Fractal };
    const juce::MouseEvent noEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0, 0, 0, 0, &cardParent, &cardParent,
                                    juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 0, false);

    const bool ran = runMessageLoopUntil ([&]
    {
        const double now = juce::Time::getMillisecondCounterHiRes();
        heartbeat = juce::Time::getMillisecondCounter();
        longestGap = std::max (longestGap, now - lastTick);
        lastTick = now;

        auto timed = [&] (int kind, auto&& fn)
        {
            const double t = juce::Time::getMillisecondCounterHiRes();
            fn();
            longestCall[(size_t) kind] = std::max (longestCall[(size_t) kind], juce::Time::getMillisecondCounterHiRes() - t);
        };
        // 60 Hz frames: each new decoded picture once.
        const auto frame = decoder->getLatestFrame();
        if (frame.isValid() && frame.timestamp != lastFrameTime)
        {
            lastFrameTime = frame.timestamp;
            timed (7, [&] { renderer.setVideoFrame (frame); });
            ++framesHandedOver;
        }
        if (now >= nextEffect)
        {
            const int effect = effects[(size_t) (effectIndex++ % (int) std::size (effects))];
            timed (6, [&] {
            renderer.setCurrentEffect ((EffectType) effect);
            renderer.startRenderLoop (ShaderVisualizationGL::rateForEffect (effect)); });
            nextEffect += 500.0;
        }
        if (now >= nextEvent)
        {
            timed (step % 6, [&] {
            switch (step % 6)
            {
                case 0: // a seek of the sound and the picture
                    clockBase = std::fmod (position() + 7.0, 18.0);
                    clockStart = now;
                    decoder->seekTarget = std::fmod (clockBase.load(), 19.0);
                    decoder->seekPending = true;
                    break;
                case 1: // pause
                    clockBase = position();
                    playing = false;
                    decoder->extracting = false;
                    renderer.onPlaybackPaused();
                    break;
                case 2: // resume
                    clockStart = now;
                    playing = true;
                    decoder->extracting = true;
                    renderer.onPlaybackResumed();
                    break;
                case 3: renderer.setVisible (false); break;
                case 4: renderer.setVisible (true); break;
                case 5: // leave and enter: every GL object released and made again
                    renderer.cleanupRenderer();
                    renderer.initialiseRenderer();
                    break;
            } });
            ++step;
            nextEvent += 1300.0;
        }
        // Five hovers a second over the cards; every fourth rests long enough to start a preview.
        if (now >= hoverUntil)
        {
            if (hovered != nullptr)
            {
                hovered->forceHover = false;
                hovered->mouseExit (noEvent);
                // No decoder outlives the pointer's leaving; a late start's is closed on arrival.
                EXPECT_FALSE (hovered->hasExtractor());
            }
            hovered = cards[hovers % cards.size()];
            hovered->forceHover = true;
            hovered->mouseEnter (noEvent);
            if (hovers % 4 == 3)
                hovered->tick(); // the 0.8 s timer's start, without waiting for it
            ++hovers;
            hoverUntil = now + (hovers % 4 == 0 ? 400.0 : 130.0);
        }
        for (auto* card : cards)
            if (card->getPreviewState() == 2)
                card->tick();
        // Five hovers for each second asked for (300 in a minute), however slowly the loop runs
        // (a sanitizer build runs it many times slower).
        return now - begin >= seconds * 1000.0 && hovers >= (int) (seconds * 5.0);
    }, (int) (seconds * 1000.0) + 600000);
    EXPECT_TRUE (ran);

    if (hovered != nullptr)
    {
        hovered->forceHover = false;
        hovered->mouseExit (noEvent);
    }
    // Still drawing after it all: a frame of the current effect completes.
    renderer.setCurrentEffect (Vintage);
    renderer.setVisible (true);
    renderer.onPlaybackResumed();
    EXPECT_TRUE (renderer.renderFrameNow());
    decoder->stopExtraction();
    decoder->close();
    decoder.reset();
    cards.clear();
    // Every preview decoder closed, each off the message thread.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return VideoCardComponent::getClosersFinished() == VideoCardComponent::getClosersLaunched(); }, 30000));
    EXPECT_EQ (VideoCardComponent::getClosedOnMessageThread(), 0);
    finished = true;
    watchdog.join();

    EXPECT_GT (framesHandedOver, 0);
    const char* const kinds[] = { "seek", "pause", "resume", "hide", "show", "leave and enter", "effect and rate", "frame hand-over" };
    for (size_t k = 0; k < 8; ++k)
        std::printf ("longest %s: %.1f ms\n", kinds[k], longestCall[k]);
    std::printf ("stress %.0f s: %d hovers, %d frames handed over, %d effect changes, %d events, longest message-thread gap %.1f ms\n",
                 seconds, hovers, framesHandedOver, effectIndex, step, longestGap);
}
}
