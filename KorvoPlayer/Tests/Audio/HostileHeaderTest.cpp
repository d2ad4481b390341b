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

// A FLAC cut to half its bytes (a copy broken off): the engine's track is as long as its whole
// frames, and it ends there rather than playing silence up to what its STREAMINFO claims.
TEST (HostileHeaders, CutOffFlacEndsWithItsFrames)
{
    TempDir dir;
    const auto wav = dir.file ("noise.wav");
    const auto whole = dir.file ("whole.flac");
    ASSERT_EQ (0, runCommand ("sox -n -r 44100 -c 2 -b 16 " + wav.getFullPathName().quoted() + " synth 4 pinknoise vol 0.5"));
    ASSERT_EQ (0, runCommand ("flac -s -f -o " + whole.getFullPathName().quoted() + " " + wav.getFullPathName().quoted()));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (whole.loadFileAsData (bytes));
    bytes.setSize (bytes.getSize() / 2);
    const auto file = dir.file ("cut_in_half.flac");
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    EngineRig rig;
    EventLog log;
    rig.engine.addPlaybackListener (&log);
    ASSERT_TRUE (rig.engine.playMusicFile (trackFor (file), 0, nullptr));
    // Noise spreads its bytes evenly over time; the cut loses at most the frame it lands in.
    EXPECT_NEAR (rig.engine.getTransportLengthSeconds(), 2.0, 0.2);
    EXPECT_TRUE (rig.runUntil ([&] { return log.events.contains ("finished:cut_in_half"); }, 60000))
        << "still playing at " << rig.engine.getAccuratePlaybackPosition() << " s";
    rig.engine.removePlaybackListener (&log);
}

// An MP3 whose ID3v2 header claims 200 MB, more than the file: its audio plays to its end, as
// long as the same file with a sound tag.
TEST (HostileHeaders, Mp3WhoseTagClaimsMoreThanTheFilePlays)
{
    TempDir dir;
    const auto wav = dir.file ("tone.wav");
    const auto good = dir.file ("good.mp3");
    ASSERT_EQ (0, runCommand ("sox -n -r 44100 -c 2 -b 16 " + wav.getFullPathName().quoted() + " synth 2 sine 440 vol 0.5"));
    ASSERT_EQ (0, runCommand ("lame --quiet --id3v2-only --tt Tone " + wav.getFullPathName().quoted() + " "
                              + good.getFullPathName().quoted()));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (good.loadFileAsData (bytes));
    ASSERT_EQ (0, std::memcmp (bytes.getData(), "ID3", 3));
    const juce::uint8 claim[] = { 0x64, 0x00, 0x00, 0x00 }; // 100 << 21 as a synchsafe size
    bytes.copyFrom (claim, 6, 4);
    const auto file = dir.file ("tag_claims_200mb.mp3");
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    EngineRig rig;
    ASSERT_TRUE (rig.engine.playMusicFile (trackFor (good), 0, nullptr));
    const double goodLength = rig.engine.getTransportLengthSeconds();
    ASSERT_GT (goodLength, 1.9);

    EventLog log;
    rig.engine.addPlaybackListener (&log);
    ASSERT_TRUE (rig.engine.playMusicFile (trackFor (file), 0, nullptr));
    EXPECT_NEAR (rig.engine.getTransportLengthSeconds(), goodLength, 0.01);
    EXPECT_TRUE (rig.runUntil ([&] { return log.events.contains ("finished:tag_claims_200mb"); }, 60000))
        << "still playing at " << rig.engine.getAccuratePlaybackPosition() << " s";
    rig.engine.removePlaybackListener (&log);
}
