#include <gtest/gtest.h>

#include <cstring>

#include "EngineRig.h"
#include "EventLog.h"
#include "Support/HostileAudioFiles.h"
#include "Utils/AudioIO/ReaderValidation.h"

using namespace korvotest;

namespace
{
struct HostileCase
{
    const char* name;
    std::function<juce::MemoryBlock()> bytes;
    const char* ext;
    const char* reason; // part of the reason given; "" for a file no format opens at all
};
} // namespace

// Crafted headers are refused before anything reads their samples: the engine says it cannot
// play them (and why, in the log) and loads nothing; a sane file of the same shape plays.
TEST (HostileHeaders, RefusedBeforeTheAudioThreadReadsThem)
{
    const HostileCase cases[] = {
        { "wav_65535_channels", [] { return wavFile (0xffff, 44100, 16); }, "wav", "channel count" },
        { "wav_33_channels", [] { return wavFile (33, 44100, 16); }, "wav", "channel count" },
        { "wav_rate_4000", [] { return wavFile (2, 4000, 16); }, "wav", "sample rate" },
        { "wav_rate_2g", [] { return wavFile (2, 2000000000u, 16); }, "wav", "sample rate" },
        { "wav_no_channels", [] { return wavFile (0, 44100, 16); }, "wav", "" },
        { "rf64_data_size_near_2_63", [] { return wavFile (2, 44100, 16, true, 0x7fffffffffffff00ull); }, "wav", "RF64" },
        { "aiff_minus_one_channels", [] { return aiffFile (-1); }, "aiff", "channel count" },
        { "aiff_40000_channels", [] { return aiffFile (40000); }, "aiff", "channel count" },
    };

    TempDir dir;
    EngineRig rig;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = dir.file (juce::String (c.name) + "." + c.ext);
        ASSERT_TRUE (file.replaceWithData (c.bytes().getData(), c.bytes().getSize()));

        juce::String why;
        EXPECT_EQ (nullptr, korvo::createCheckedReader (formats, file, why));
        if (*c.reason != 0)
            EXPECT_TRUE (why.contains (c.reason)) << why;

        const auto track = trackFor (file);
        EXPECT_FALSE (rig.engine.playMusicFile (track, 0, nullptr));
        EXPECT_FALSE (rig.engine.isSourceLoaded());
        EXPECT_FALSE (rig.engine.isPlaying.load());
    }

    // The same shapes with sane values open and play.
    const auto sane = dir.file ("sane.aiff");
    ASSERT_TRUE (sane.replaceWithData (aiffFile (2).getData(), aiffFile (2).getSize()));
    juce::String why;
    EXPECT_NE (nullptr, korvo::createCheckedReader (formats, sane, why)) << why;
    const auto saneRf64 = dir.file ("sane_rf64.wav");
    const auto rf64 = wavFile (2, 44100, 16, true, 4096);
    ASSERT_TRUE (saneRf64.replaceWithData (rf64.getData(), rf64.getSize()));
    EXPECT_NE (nullptr, korvo::createCheckedReader (formats, saneRf64, why)) << why;
    EXPECT_TRUE (rig.engine.playMusicFile (trackFor (sane), 0, nullptr));
    EXPECT_TRUE (rig.engine.isSourceLoaded());
}

// A WAV whose data chunk claims 4 GB but holds one second: the engine's track is as long as the
// samples stored, and it ends there rather than playing silence for hours.
TEST (HostileHeaders, ClaimedDataSizeBeyondTheFileEndsWithTheSamples)
{
    TempDir dir;
    EngineRig rig;

    auto bytes = wavFile (2, 44100, 16);
    const size_t dataSizeAt = bytes.getSize() - 4096 - 4;
    ASSERT_EQ (0, std::memcmp (static_cast<const char*> (bytes.getData()) + dataSizeAt - 4, "data", 4));
    const juce::uint8 claim[] = { 0xf0, 0xff, 0xff, 0xff };
    bytes.copyFrom (claim, (int) dataSizeAt, 4);
    const int storedFrames = 44100;
    const juce::MemoryBlock more ((size_t) (storedFrames * 4 - 4096), true);
    bytes.append (more.getData(), more.getSize());
    const auto file = dir.file ("claims_4gb.wav");
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    EventLog log;
    rig.engine.addPlaybackListener (&log);
    ASSERT_TRUE (rig.engine.playMusicFile (trackFor (file), 0, nullptr));
    EXPECT_NEAR (rig.engine.getTransportLengthSeconds(), storedFrames / 44100.0, 0.01);
    EXPECT_TRUE (rig.runUntil ([&] { return log.events.contains ("finished:claims_4gb"); }, 60000))
        << "still playing at " << rig.engine.getAccuratePlaybackPosition() << " s";
    rig.engine.removePlaybackListener (&log);
}
