// Pauses and track changes stop the transport. Where no audio callback would take the stop (no
// output device, one that never calls back, one stopped under the playing track) it takes effect
// at once; a device that plays still gets its faded last block first.
#include <gtest/gtest.h>
#include "Audio/EngineRig.h"
#include "Audio/SimulatedDevices.h"

using namespace korvotest;

namespace stopwithoutcallback
{
enum class StopOutput
{
    none,
    neverCalls,
    stoppedUnderTrack,
    plays
};

struct StopCase
{
    const char* name;
    StopOutput output;
};
} // namespace stopwithoutcallback

TEST (TransportStop, TakesEffectAtOnceUnlessACallbackWillTakeIt)
{
    using namespace stopwithoutcallback;
    const StopCase cases[] = {
        { "no output device", StopOutput::none },
        { "a device that never calls back", StopOutput::neverCalls },
        { "a device stopped under the playing track", StopOutput::stoppedUnderTrack },
        { "a device that plays", StopOutput::plays },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempDir dir;
        juce::Array<MusicFile> files;
        for (int i = 0; i < 3; ++i)
            files.add (positionTrack (dir.file ("t" + juce::String (i) + ".wav"), 10.0, 44100.0));

        PlaybackEngine engine;
        RecordingDeviceType* recording = nullptr;
        if (c.output == StopOutput::none)
            engine.deviceManager.addAudioDeviceType (std::make_unique<SimDeviceType> ("None", juce::StringArray(), juce::String()));
        else if (c.output == StopOutput::neverCalls)
            engine.deviceManager.addAudioDeviceType (std::make_unique<SimDeviceType> ("Sim", juce::StringArray { "Quiet" }, "Quiet"));
        else
        {
            auto type = std::make_unique<RecordingDeviceType> (1.0); // real time: a block every 12 ms
            recording = type.get();
            engine.deviceManager.addAudioDeviceType (std::move (type));
        }
        engine.initialise();
        engine.playRequestCallback = [&engine] (const MusicFile& f, int i) { engine.playMusicFile (f, i, nullptr); };
        ASSERT_EQ (engine.hasOutputDevice(), c.output != StopOutput::none);

        engine.setCurrentPlaybackFiles (files);
        ASSERT_TRUE (engine.playMusicFile (files[0], 0, nullptr));
        ASSERT_NE (engine.resampledSource, nullptr);
        if (recording != nullptr)
        {
            ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.resampledSource->getBlocksServed() >= 3; }, 10000));
            if (c.output == StopOutput::stoppedUnderTrack)
                recording->lastDevice->stop(); // as a JACK server that goes away stops it
        }

        // Only the calls that stop are timed.
        double stopping = 0.0;
        int stops = 0;
        const auto timed = [&] (auto&& call)
        {
            const double from = juce::Time::getMillisecondCounterHiRes();
            call();
            stopping += juce::Time::getMillisecondCounterHiRes() - from;
            ++stops;
        };
        // Besides the device's own thread, nothing but these calls moves the engine: no message
        // loop runs where the device does not play.
        for (int round = 1; round <= 3; ++round)
        {
            const auto served = engine.resampledSource->getBlocksServed();
            if (c.output == StopOutput::plays)
                ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.resampledSource->getBlocksServed() > served; }, 10000));
            const auto beforePause = engine.resampledSource->getBlocksServed();
            timed ([&] { engine.pause(); });
            EXPECT_FALSE (engine.transportSource.isPlaying());
            EXPECT_FALSE (engine.isPlaying.load());
            // A device that plays takes the stop in one more block, the faded last one.
            EXPECT_EQ (engine.resampledSource->getBlocksServed() != beforePause, c.output == StopOutput::plays) << "round " << round;

            engine.play();
            EXPECT_TRUE (engine.transportSource.isPlaying());
            timed ([&] { engine.playNextFile(); });
            EXPECT_EQ (engine.currentIndex.load(), round % 3);
            EXPECT_TRUE (engine.transportSource.isPlaying());
            ASSERT_NE (engine.resampledSource, nullptr);
        }
        // A stop that waits in vain for a callback holds for a whole second.
        EXPECT_LT (stopping, stops * 800.0);
        engine.shutdown();
    }
}
