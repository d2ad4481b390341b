#include <gtest/gtest.h>
#include "Platform/CoreAudioExclusiveDevice.h"

using namespace ExclusiveOutput;

namespace
{
constexpr float step16 = 1.0f / 32768.0f;
constexpr float step24 = 1.0f / 8388608.0f;
constexpr float step32 = 1.0f / 2147483648.0f;

struct ConversionCase
{
    const char* what;
    float x;
    juce::int32 s32, s24;
    juce::int16 s16;
};
} // namespace

// Float to each integer width at the extremes: full scale, -full scale, beyond both, and the
// smallest step of each width. Truncation toward zero, no dither.
TEST (ExclusiveSampleFormat, ConversionTable)
{
    const ConversionCase cases[] = {
        { "zero", 0.0f, 0, 0, 0 },
        { "+full scale", 1.0f, 2147483647, 8388607, 32767 },
        { "-full scale", -1.0f, -2147483647 - 1, -8388608, -32768 },
        { "above +full scale", 1.5f, 2147483647, 8388607, 32767 },
        { "below -full scale", -3.0f, -2147483647 - 1, -8388608, -32768 },
        { "+one 16-bit step", step16, 65536, 256, 1 },
        { "-one 16-bit step", -step16, -65536, -256, -1 },
        { "+one 24-bit step", step24, 256, 1, 0 },
        { "-one 24-bit step", -step24, -256, -1, -1 },
        { "+one 32-bit step", step32, 1, 0, 0 },
        { "-one 32-bit step", -step32, -1, -1, -1 },
        { "largest 16-bit value", 32767.0f * step16, 32767 << 16, 32767 << 8, 32767 },
        { "half scale", 0.5f, 1073741824, 4194304, 16384 },
        { "NaN", std::numeric_limits<float>::quiet_NaN(), 0, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (c.s32, toInt32 (c.x));
        EXPECT_EQ (c.s24, toInt24 (c.x));
        EXPECT_EQ (c.s16, toInt16 (c.x));
    }
}

// Bit-perfect means every 16- and 24-bit source value, as the decoders hand it over in float,
// comes out as exactly that value in its own width and shifted into the wider ones.
TEST (ExclusiveSampleFormat, EverySixteenAndTwentyFourBitValueSurvives)
{
    int wrong16 = 0;
    for (int v = -32768; v <= 32767; ++v)
    {
        const float x = (float) v * step16;
        if (toInt16 (x) != v || toInt24 (x) != v * 256 || toInt32 (x) != v * 65536)
            ++wrong16;
    }
    EXPECT_EQ (0, wrong16);

    int wrong24 = 0;
    for (int v = -8388608; v <= 8388607; ++v)
    {
        const float x = (float) v * step24;
        if (toInt24 (x) != v || toInt32 (x) != v * 256)
            ++wrong24;
    }
    EXPECT_EQ (0, wrong24);
}

// Byte layout per format, little-endian, interleaved; channels past the second are silent.
TEST (ExclusiveSampleFormat, InterleavedLayout)
{
    const float left[] = { 1.0f, -step16 };
    const float right[] = { -1.0f, 0.5f };

    struct LayoutCase
    {
        SampleFormat format;
        int channels;
        std::vector<juce::uint8> bytes;
    };
    const LayoutCase cases[] = {
        { SampleFormat::s16, 2, { 0xff, 0x7f, 0x00, 0x80, 0xff, 0xff, 0x00, 0x40 } },
        { SampleFormat::s24Packed, 2, { 0xff, 0xff, 0x7f, 0x00, 0x00, 0x80, 0x00, 0xff, 0xff, 0x00, 0x00, 0x40 } },
        { SampleFormat::s24, 2, { 0xff, 0xff, 0x7f, 0x00, 0x00, 0x00, 0x80, 0xff, 0x00, 0xff, 0xff, 0xff, 0x00, 0x00, 0x40, 0x00 } },
        { SampleFormat::s32, 2, { 0xff, 0xff, 0xff, 0x7f, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0xff, 0xff, 0x00, 0x00, 0x00, 0x40 } },
        { SampleFormat::s16, 4, { 0xff, 0x7f, 0x00, 0x80, 0, 0, 0, 0, 0xff, 0xff, 0x00, 0x40, 0, 0, 0, 0 } },
        { SampleFormat::s16, 1, { 0xff, 0x7f, 0xff, 0xff } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (formatName (c.format)) + " x" + juce::String (c.channels));
        std::vector<juce::uint8> out (c.bytes.size() + 4, 0xAA);
        writeInterleaved (c.format, left, right, 2, c.channels, out.data());
        EXPECT_EQ (c.bytes, std::vector<juce::uint8> (out.begin(), out.begin() + (long) c.bytes.size()));
        EXPECT_EQ (0xAA, out[c.bytes.size()]) << "wrote past the block";
    }

    float floats[4] = {};
    writeInterleaved (SampleFormat::float32, left, right, 2, 2, floats);
    EXPECT_EQ (1.0f, floats[0]);
    EXPECT_EQ (-1.0f, floats[1]);
    EXPECT_EQ (-step16, floats[2]);
    EXPECT_EQ (0.5f, floats[3]);
}

// Preference: S32, S24 packed, S24 in four bytes, S16, float only when nothing else is taken.
TEST (ExclusiveSampleFormat, NegotiationPrefersWidestInteger)
{
    const auto b = [] (SampleFormat f) { return formatBit (f); };
    struct Case
    {
        unsigned mask;
        SampleFormat expected;
    };
    const Case cases[] = {
        { b (SampleFormat::s16) | b (SampleFormat::s24Packed) | b (SampleFormat::s32) | b (SampleFormat::float32), SampleFormat::s32 },
        { b (SampleFormat::s16) | b (SampleFormat::s24) | b (SampleFormat::s24Packed), SampleFormat::s24Packed },
        { b (SampleFormat::s16) | b (SampleFormat::s24) | b (SampleFormat::float32), SampleFormat::s24 },
        { b (SampleFormat::s16) | b (SampleFormat::float32), SampleFormat::s16 },
        { b (SampleFormat::float32), SampleFormat::float32 },
        { 0u, SampleFormat::none },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.expected, chooseSampleFormat (c.mask)) << "mask " << c.mask;

    EXPECT_EQ (4, bytesPerSample (SampleFormat::s24));
    EXPECT_EQ (3, bytesPerSample (SampleFormat::s24Packed));
    EXPECT_EQ (24, bitsPerSample (SampleFormat::s24Packed));
}

// A request between two rates goes to the nearer, exactly between to the lower; a rate the
// device takes exactly is used as asked; 0 keeps the current rate.
TEST (ExclusiveSampleFormat, NearestRate)
{
    const juce::Array<double> rates { 44100.0, 48000.0, 96000.0 };
    EXPECT_EQ (48000.0, CoreAudioExclusiveIODevice::nearestRate (47000.0, rates, false, 44100.0));
    EXPECT_EQ (44100.0, CoreAudioExclusiveIODevice::nearestRate (46050.0, rates, false, 96000.0));
    EXPECT_EQ (96000.0, CoreAudioExclusiveIODevice::nearestRate (352800.0, rates, false, 44100.0));
    EXPECT_EQ (50000.0, CoreAudioExclusiveIODevice::nearestRate (50000.0, rates, true, 44100.0));
    EXPECT_EQ (48000.0, CoreAudioExclusiveIODevice::nearestRate (0.0, rates, false, 48000.0));
    EXPECT_EQ (44100.0, CoreAudioExclusiveIODevice::nearestRate (96000.0, {}, false, 44100.0));
}
