/*
 * Drives OutputCrossoverRun with known signals and checks what each output channel carries:
 * routing, filtering, delay, gain and polarity. The tests fill a Settings, pass it to setSettings,
 * call prepare with rate, block size and channel count, then process a buffer in place through
 * runAll. Tones are measured by amplitude at their frequency, while constants and an impulse give
 * values that can be worked out by hand. Out-of-range settings and blocks larger than the prepared
 * size are covered too.
 */
#include <gtest/gtest.h>
#include "DSP/OutputCrossoverRun.h"
#include "DspTestUtil.h"

#include <cmath>

namespace
{
using XRun = OutputCrossoverRun;

// Output 0 takes the left input (mask bit 0) through a low-pass, output 1 the right input (mask
// bit 1) through a high-pass, both with order 4 at 200 Hz.
XRun::Settings twoWay()
{
    XRun::Settings s;
    s.numOutputs = 2;
    s.outputs[0].enabled = true;
    s.outputs[0].inputChannelMask = 1;
    s.outputs[0].lowPass = { true, 1, 4, 200.0f };
    s.outputs[1].enabled = true;
    s.outputs[1].inputChannelMask = 2;
    s.outputs[1].highPass = { true, 1, 4, 200.0f };
    return s;
}

// Processes the buffer in place, piece by piece, with filter and delay state carried from one call
// to the next. The last piece may be shorter: 48000 samples in blocks of 512 end with one of 384.
void runAll (XRun& r, juce::AudioBuffer<float>& b, int block)
{
    for (int start = 0; start < b.getNumSamples(); start += block)
    {
        juce::dsp::AudioBlock<float> whole (b);
        auto part = whole.getSubBlock ((size_t) start, (size_t) juce::jmin (block, b.getNumSamples() - start));
        r.process (juce::dsp::ProcessContextReplacing<float> (part));
    }
}

// Puts the same 100 Hz and 2000 Hz mix, 0.4 each, on the first two channels and leaves further
// ones silent. It needs at least two channels, since both are written whatever the count.
juce::AudioBuffer<float> twoTones (double fs, int n, int channels = 2)
{
    juce::AudioBuffer<float> b (channels, n);
    b.clear();
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
            b.setSample (ch, i, (float) (0.4 * std::sin (2 * M_PI * 100 * i / fs) + 0.4 * std::sin (2 * M_PI * 2000 * i / fs)));
    return b;
}
} // namespace

TEST (OutputCrossover, LeftBassOnChannelZeroRightTrebleOnChannelOne)
{
    const double fs = 48000;
    XRun r;
    r.setSettings (twoWay());
    r.prepare ({ fs, 512, 2 });
    auto b = twoTones (fs, 48000);
    runAll (r, b, 512);
    const int from = 24000, n = 24000; // settled half second, whole periods of both tones
    const double bass0 = dsptest::amplitudeAt (b.getReadPointer (0) + from, n, 100, fs);
    const double treble0 = dsptest::amplitudeAt (b.getReadPointer (0) + from, n, 2000, fs);
    const double bass1 = dsptest::amplitudeAt (b.getReadPointer (1) + from, n, 100, fs);
    const double treble1 = dsptest::amplitudeAt (b.getReadPointer (1) + from, n, 2000, fs);
    // The bounds differ because the tones lie unevenly around the 200 Hz corner. 2000 Hz is ten
    // times above it and nearly vanishes from the low-pass, but 100 Hz is only an octave below,
    // where two high-pass sections of 0.2 each leave 0.04, about 28 dB down.
    EXPECT_GT (dsptest::db (bass0 / treble0), 30.0);
    EXPECT_GT (dsptest::db (treble1 / bass1), 20.0);
    // That is 0.4 * 0.8 * 0.8 = 0.256.
    EXPECT_NEAR (bass0, 0.256, 0.01); // two Q 0.5 sections at half the corner: 0.8 each
    EXPECT_NEAR (treble1, 0.4, 0.05);
}

TEST (OutputCrossover, RoutingTable)
{
    struct Case
    {
        const char* what;
        int channels, numOutputs, mask;
        float expect0, expect1; // per channel for inputs L = 1, R = 0.5
    };
    // With L = 1 and R = 0.5, mask 3 gives (1 + 0.5) / 2 = 0.75, an average and not a sum. The
    // mono row keeps its 1.0 although mask 3 names two inputs.
    const Case cases[] = {
        { "both bits average", 2, 2, 3, 0.75f, 0.75f },
        { "left only", 2, 2, 1, 1.0f, 1.0f },
        { "right only", 2, 2, 2, 0.5f, 0.5f },
        { "mask 0 is silent", 2, 2, 0, 0.0f, 0.0f },
        { "no active outputs is silent", 2, 0, 3, 0.0f, 0.0f },
        { "three outputs on two channels", 2, 3, 1, 1.0f, 1.0f },
        { "mono block untouched", 1, 2, 3, 1.0f, 1.0f },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        XRun r;
        XRun::Settings s;
        s.numOutputs = c.numOutputs;
        // All outputs get the same mask and are enabled, so numOutputs alone decides how many are
        // active.
        for (auto& o : s.outputs)
        {
            o.enabled = true;
            o.inputChannelMask = c.mask;
        }
        r.setSettings (s);
        r.prepare ({ 48000.0, 64, (juce::uint32) c.channels });
        juce::AudioBuffer<float> b (c.channels, 64);
        juce::FloatVectorOperations::fill (b.getWritePointer (0), 1.0f, 64);
        if (c.channels > 1)
            juce::FloatVectorOperations::fill (b.getWritePointer (1), 0.5f, 64);
        runAll (r, b, 64);
        EXPECT_FLOAT_EQ (b.getSample (0, 10), c.expect0);
        if (c.channels > 1)
            EXPECT_FLOAT_EQ (b.getSample (1, 10), c.expect1);
    }
}

TEST (OutputCrossover, DelayGainPolarityAndSectionCounts)
{
    XRun r;
    XRun::Settings s;
    s.numOutputs = 8;
    for (int o = 0; o < 8; ++o)
    {
        s.outputs[(size_t) o].enabled = true;
        s.outputs[(size_t) o].inputChannelMask = 1;
    }
    s.outputs[1].delayMs = 1.0f;
    s.outputs[2].gainDb = -6.0f;
    s.outputs[2].revert = true;
    // Must come out as exact zero below; a plain conversion of -120 dB would leave 0.000001.
    s.outputs[3].gainDb = -120.0f;
    // Order 1 still needs one section, while order 30 is held to 24, which makes 12 sections of
    // two orders each.
    s.outputs[4].highPass = { true, 0, 1, 1000.0f };
    s.outputs[5].highPass = { true, 0, 30, 1000.0f };
    s.outputs[6].delayMs = 500.0f;   // beyond the 20 ms the settings allow
    s.outputs[7].lowPass = { true, 0, 4, 20000.0f }; // at 20 kHz the low-pass does not run
    r.setSettings (s);
    r.prepare ({ 48000.0, 256, 8 });

    EXPECT_EQ (r.getDelaySamples (1), 48);
    // 500 ms is held to 20 ms, and 0.02 * 48000 = 960 samples.
    EXPECT_EQ (r.getDelaySamples (6), 960);
    EXPECT_EQ (r.getSectionCount (4, true), 1);
    EXPECT_EQ (r.getSectionCount (5, true), 12);
    EXPECT_EQ (r.getSectionCount (7, false), 0);

    juce::AudioBuffer<float> b (8, 256);
    b.clear();
    // Every output listens to the left input, so this single impulse reaches all eight and shows
    // each one's delay and gain.
    b.setSample (0, 0, 1.0f);
    runAll (r, b, 256);
    EXPECT_FLOAT_EQ (b.getSample (0, 0), 1.0f);
    EXPECT_FLOAT_EQ (b.getSample (1, 0), 0.0f);
    EXPECT_FLOAT_EQ (b.getSample (1, 48), 1.0f);
    // -6 dB is 10^(-6/20) = 0.501, and revert flips the sign.
    EXPECT_NEAR (b.getSample (2, 0), -0.501, 0.001);
    EXPECT_EQ (b.getSample (3, 0), 0.0f);

    // The largest delay at 384 kHz: 20 ms fits the ring.
    XRun big;
    s.outputs[1].delayMs = 20.0f;
    big.setSettings (s);
    big.prepare ({ 384000.0, 512, 8 });
    EXPECT_EQ (big.getDelaySamples (1), 7680);
}

// Settings from a file or a peer cannot make the run index past its eight outputs or feed
// NaN into a filter.
TEST (OutputCrossover, HostileSettingsAreBroughtIntoRange)
{
    XRun::Settings s;
    s.numOutputs = 100;
    for (auto& o : s.outputs)
    {
        o.enabled = true;
        o.inputChannelMask = -1;
        o.gainDb = std::numeric_limits<float>::quiet_NaN();
        o.delayMs = std::numeric_limits<float>::infinity();
        o.highPass = { true, 99, -5, std::numeric_limits<float>::quiet_NaN() };
        o.lowPass = { true, -3, 1000000, 1.0e30f };
    }
    // Numbers that are not finite fall back to a default instead of a limit: the infinite delay
    // becomes 0, not 20 ms, and the NaN frequency 1000 Hz. Finite ones go to the nearest limit, so
    // order -5 becomes 1 and 1000000 becomes 24. Mask -1 has all bits set, of which the two input
    // bits remain.
    const auto clean = XRun::sanitised (s);
    EXPECT_EQ (clean.numOutputs, 8);
    EXPECT_EQ (clean.outputs[0].inputChannelMask, 3);
    EXPECT_EQ (clean.outputs[0].gainDb, 0.0f);
    EXPECT_EQ (clean.outputs[0].delayMs, 0.0f);
    EXPECT_EQ (clean.outputs[0].highPass.order, 1);
    EXPECT_EQ (clean.outputs[0].lowPass.order, 24);
    EXPECT_EQ (clean.outputs[0].highPass.frequency, 1000.0f);
    EXPECT_EQ (clean.outputs[0].lowPass.frequency, 20000.0f);

    for (double fs : { 44100.0, 96000.0, 384000.0 })
        for (int channels : { 2, 8, 16 })
        {
            XRun r;
            // The raw settings go in here, not the cleaned copy, so the run itself has to bring
            // them into range.
            r.setSettings (s);
            r.prepare ({ fs, 256, (juce::uint32) channels });
            auto b = dsptest::sine (1000.0, fs, 2048, 0.5f, channels);
            runAll (r, b, 1024); // larger than prepared: runs in pieces
            EXPECT_TRUE (dsptest::allFinite (b, 10.0f)) << fs << " Hz, " << channels << " channels";
            // Channels past the eighth have no output to feed them and must be silent, not still
            // hold the input sine.
            for (int ch = 8; ch < channels; ++ch)
                EXPECT_EQ (b.getMagnitude (ch, 0, 2048), 0.0f);
        }
}

TEST (OutputCrossover, BlocksLargerThanPreparedMatchSmallBlocks)
{
    auto s = twoWay();
    // A delay of 96 samples makes the comparison cover the delay ring as well as the filter state.
    s.outputs[1].delayMs = 2.0f;
    XRun a, b;
    a.setSettings (s);
    b.setSettings (s);
    a.prepare ({ 48000.0, 128, 2 });
    b.prepare ({ 48000.0, 128, 2 });
    auto x = twoTones (48000.0, 4096), y = x;
    runAll (a, x, 128);
    // 1000 is no multiple of 128, so the internal pieces end at other positions than in the first
    // run. State lost or advanced twice at a boundary would show as a difference.
    runAll (b, y, 1000);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4096; ++i)
            ASSERT_FLOAT_EQ (x.getSample (ch, i), y.getSample (ch, i)) << ch << ":" << i;
}
