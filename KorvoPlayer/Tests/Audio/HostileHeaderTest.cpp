#include <gtest/gtest.h>

#include "EngineRig.h"
#include "Utils/AudioIO/ReaderValidation.h"

using namespace korvotest;

namespace
{
void put16 (juce::MemoryOutputStream& out, int v) { out.writeShort ((short) v); }
void put32 (juce::MemoryOutputStream& out, juce::uint32 v) { out.writeInt ((int) v); }

// A PCM WAV (or RF64) whose header says what the case wants; 4096 bytes of data follow.
juce::MemoryBlock wavFile (int channels, juce::uint32 rate, int bits, bool rf64 = false, juce::uint64 rf64DataSize = 0)
{
    juce::MemoryOutputStream out;
    const int dataBytes = 4096;
    out.write (rf64 ? "RF64" : "RIFF", 4);
    put32 (out, rf64 ? 0xffffffffu : (juce::uint32) (4 + 8 + 16 + 8 + dataBytes));
    out.write ("WAVE", 4);
    if (rf64)
    {
        out.write ("ds64", 4);
        put32 (out, 28);
        out.writeInt64 ((juce::int64) (rf64DataSize + 100));
        out.writeInt64 ((juce::int64) rf64DataSize);
        out.writeInt64 (1000);
        put32 (out, 0);
    }
    out.write ("fmt ", 4);
    put32 (out, 16);
    put16 (out, 1);
    put16 (out, channels);
    put32 (out, rate);
    put32 (out, rate * (juce::uint32) (channels & 0xffff) * (juce::uint32) bits / 8);
    put16 (out, (channels & 0xffff) * bits / 8);
    put16 (out, bits);
    out.write ("data", 4);
    put32 (out, rf64 ? 0xffffffffu : (juce::uint32) dataBytes);
    out.writeRepeatedByte (0x11, (size_t) dataBytes);
    return out.getMemoryBlock();
}

// An AIFF of 16-bit samples at 44.1 kHz whose channel count is what the case wants.
juce::MemoryBlock aiffFile (int channels)
{
    juce::MemoryOutputStream out;
    const int dataBytes = 4096;
    out.write ("FORM", 4);
    out.writeIntBigEndian (4 + 8 + 18 + 8 + 8 + dataBytes);
    out.write ("AIFF", 4);
    out.write ("COMM", 4);
    out.writeIntBigEndian (18);
    out.writeShortBigEndian ((short) channels);
    out.writeIntBigEndian (1000);
    out.writeShortBigEndian (16);
    const unsigned char rate44100[10] = { 0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 };
    out.write (rate44100, 10);
    out.write ("SSND", 4);
    out.writeIntBigEndian (8 + dataBytes);
    out.writeIntBigEndian (0);
    out.writeIntBigEndian (0);
    out.writeRepeatedByte (0x11, (size_t) dataBytes);
    return out.getMemoryBlock();
}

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
