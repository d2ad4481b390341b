/*
 * Runs crossover records through the processor and checks what arrives on the device channels. A
 * record lists outputs, each with an input mask, two filters, gain, polarity and delay; twoWay()
 * and allFromLeft() build base records in which tests change single fields. start() hands the
 * record over, prepares the processor and lifts the bypass, after which dsptest::runContext
 * processes a buffer in place in blocks of a given size. Impulses serve where exact sample
 * positions matter, tones where levels do.
 */
#include <gtest/gtest.h>
#include "DSP/CrossoverProcessor.h"
#include "DspTestUtil.h"

#include <cmath>

// The crossover as the DSP stage runs it after the chain: routing onto device channels,
// delays at the device rate, blocks of any length, hostile records.
namespace
{
using Rec = CrossoverProcessor::Record;
using Filter = CrossoverProcessor::Filter;

// Output 0 takes the left input (mask bit 1) below 200 Hz, output 1 the right (mask bit 2) above
// it. In the filter braces the second value is the order and the third the corner in Hz.
Rec twoWay()
{
    Rec s;
    s.numChannels = 2;
    s.channels[0].enabled = true;
    s.channels[0].inputChannelMask = 1;
    s.channels[0].highPass.enabled = false;
    s.channels[0].lowPass = { 1, 4, 200.0f, true };
    s.channels[1].enabled = true;
    s.channels[1].inputChannelMask = 2;
    s.channels[1].highPass = { 1, 4, 200.0f, true };
    s.channels[1].lowPass.enabled = false;
    return s;
}

void start (CrossoverProcessor& x, const Rec& r, double fs, int block, int channels)
{
    x.setRecord (r);
    x.prepare ({ fs, (juce::uint32) block, (juce::uint32) channels });
    x.bypassed = false;
}

// Puts 100 Hz and 2000 Hz, one on each side of the corner in twoWay(), on the first two channels.
// At 0.4 each, their sum stays within 0.8. Further channels stay silent, and channels must be at
// least 2.
juce::AudioBuffer<float> twoTones (double fs, int n, int channels = 2)
{
    juce::AudioBuffer<float> b (channels, n);
    b.clear();
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
            b.setSample (ch, i, (float) (0.4 * std::sin (2 * M_PI * 100 * i / fs) + 0.4 * std::sin (2 * M_PI * 2000 * i / fs)));
    return b;
}

// Every device channel of an eight-channel block after an impulse on the left input.
juce::AudioBuffer<float> impulseThrough (const Rec& r, double fs, int n)
{
    CrossoverProcessor x;
    start (x, r, fs, 256, 8);
    juce::AudioBuffer<float> b (8, n);
    b.clear();
    b.setSample (0, 0, 1.0f);
    dsptest::runContext (x, b, 256);
    return b;
}

// A neutral base: eight open outputs fed from the left input, so one impulse tests eight settings
// at once and each output shows only its own change.
Rec allFromLeft()
{
    Rec s;
    s.numChannels = 8;
    for (auto& c : s.channels)
    {
        c.enabled = true;
        c.inputChannelMask = 1;
        c.highPass.enabled = c.lowPass.enabled = false;
    }
    return s;
}
} // namespace

TEST (CrossoverRun, LeftBassOnChannelZeroRightTrebleOnChannelOne)
{
    const double fs = 48000;
    CrossoverProcessor x;
    start (x, twoWay(), fs, 512, 2);
    auto b = twoTones (fs, 48000);
    dsptest::runContext (x, b, 512);
    const int from = 24000, n = 24000; // settled half second, whole periods of both tones
    const double bass0 = dsptest::amplitudeAt (b.getReadPointer (0) + from, n, 100, fs);
    const double treble0 = dsptest::amplitudeAt (b.getReadPointer (0) + from, n, 2000, fs);
    const double bass1 = dsptest::amplitudeAt (b.getReadPointer (1) + from, n, 100, fs);
    const double treble1 = dsptest::amplitudeAt (b.getReadPointer (1) + from, n, 2000, fs);
    EXPECT_GT (dsptest::db (bass0 / treble0), 30.0);
    // The limit is lower here because 100 Hz lies only one octave below the corner: each section
    // leaves about 0.2 of it, so two leave 0.04, or -28 dB.
    EXPECT_GT (dsptest::db (treble1 / bass1), 20.0);
    EXPECT_NEAR (bass0, 0.256, 0.01); // two Q 0.5 sections at half the corner: 0.8 each
    EXPECT_NEAR (treble1, 0.4, 0.05);
}

TEST (CrossoverRun, RoutingTable)
{
    struct Case
    {
        const char* what;
        int channels, numChannels, mask;
        float expect0, expect1; // per channel for inputs L = 1, R = 0.5
    };
    // Mask 3 averages, (1 + 0.5) / 2 = 0.75, rather than adds, so equal inputs do not get louder.
    // The mono row expects its input back although the mask asks for both sides.
    const Case cases[] = {
        { "both bits average", 2, 2, 3, 0.75f, 0.75f },
        { "left only", 2, 2, 1, 1.0f, 1.0f },
        { "right only", 2, 2, 2, 0.5f, 0.5f },
        { "mask 0 is silent", 2, 2, 0, 0.0f, 0.0f },
        { "one output leaves the second channel silent", 2, 1, 3, 0.75f, 0.0f },
        { "three outputs on two channels", 2, 3, 1, 1.0f, 1.0f },
        { "mono block untouched", 1, 2, 3, 1.0f, 1.0f },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Rec s;
        s.numChannels = c.numChannels;
        // Every output is set up, not only the first numChannels, so the silent second channel in
        // the one-output row comes from the count and not from a disabled output.
        for (auto& o : s.channels)
        {
            o.enabled = true;
            o.inputChannelMask = c.mask;
            o.highPass.enabled = o.lowPass.enabled = false;
        }
        CrossoverProcessor x;
        start (x, s, 48000.0, 64, c.channels);
        juce::AudioBuffer<float> b (c.channels, 64);
        juce::FloatVectorOperations::fill (b.getWritePointer (0), 1.0f, 64);
        if (c.channels > 1)
            juce::FloatVectorOperations::fill (b.getWritePointer (1), 0.5f, 64);
        dsptest::runContext (x, b, 64);
        EXPECT_FLOAT_EQ (b.getSample (0, 10), c.expect0);
        if (c.channels > 1)
            EXPECT_FLOAT_EQ (b.getSample (1, 10), c.expect1);
    }
}

TEST (CrossoverRun, DelayGainPolarityAndSectionCounts)
{
    auto s = allFromLeft();
    s.channels[1].delay = 1.0f;
    s.channels[2].gain = -6.0f;
    s.channels[2].revert = true;
    // A plain conversion of -120 dB would leave 1e-6; the check below asks for exact zero, so this
    // gain has to mute.
    s.channels[3].gain = -120.0f;
    s.channels[4].highPass = { 0, 1, 1000.0f, true };
    s.channels[5].highPass = { 0, 30, 1000.0f, true };
    s.channels[6].delay = 500.0f;                       // beyond the 20 ms a record allows
    s.channels[7].lowPass = { 0, 4, 20000.0f, true };  // at 20 kHz the low-pass does not run

    const int n = 2048;
    const auto b = impulseThrough (s, 48000.0, n);
    EXPECT_FLOAT_EQ (b.getSample (0, 0), 1.0f);
    EXPECT_FLOAT_EQ (b.getSample (1, 0), 0.0f);
    EXPECT_FLOAT_EQ (b.getSample (1, 48), 1.0f);          // 1 ms at 48 kHz
    EXPECT_NEAR (b.getSample (2, 0), -0.501, 0.001);
    EXPECT_EQ (b.getMagnitude (3, 0, n), 0.0f);
    EXPECT_FLOAT_EQ (b.getSample (6, 960), 1.0f);         // 20 ms
    EXPECT_EQ (b.getMagnitude (6, 0, 960), 0.0f);
    EXPECT_FLOAT_EQ (b.getSample (7, 0), 1.0f);
    EXPECT_EQ (b.getMagnitude (7, 1, n - 1), 0.0f);

    // Order 1 runs one section like order 2; order 30 runs twelve like order 24.
    auto orders = allFromLeft();
    orders.channels[0].highPass = { 0, 1, 1000.0f, true };
    orders.channels[1].highPass = { 0, 2, 1000.0f, true };
    orders.channels[2].highPass = { 0, 30, 1000.0f, true };
    orders.channels[3].highPass = { 0, 24, 1000.0f, true };
    orders.channels[4].highPass = { 0, 22, 1000.0f, true };
    const auto o = impulseThrough (orders, 48000.0, n);
    for (int i = 0; i < n; ++i)
    {
        ASSERT_EQ (o.getSample (0, i), o.getSample (1, i)) << i;
        ASSERT_EQ (o.getSample (2, i), o.getSample (3, i)) << i;
    }
    // Order 22 runs eleven sections. Its difference from order 24 shows that the limit lies at
    // twelve and not lower.
    EXPECT_GT (std::abs (o.getSample (3, 100) - o.getSample (4, 100)), 1.0e-6f);

    // The largest delay at 384 kHz: 20 ms fits the line.
    auto far = allFromLeft();
    far.channels[1].delay = 20.0f;
    const auto d = impulseThrough (far, 384000.0, 8192);
    // 20 ms at 384 kHz is 7680 samples, inside the 8192 of this run.
    EXPECT_FLOAT_EQ (d.getSample (1, 7680), 1.0f);
}

// Records from a file or a peer cannot make the run index past its eight outputs or feed
// NaN into a filter.
TEST (CrossoverRun, HostileRecordsAreBroughtIntoRange)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    Rec s;
    s.numChannels = 100;
    for (auto& o : s.channels)
    {
        o.enabled = true;
        o.inputChannelMask = -1;
        o.gain = nan;
        o.delay = inf;
        o.highPass = { 99, -5, nan, true };
        o.lowPass = { -3, 1000000, 1.0e30f, true };
    }
    CrossoverProcessor probe;
    probe.setRecord (s);
    const auto clean = probe.getRecord();
    EXPECT_EQ (clean.numChannels, 8);
    EXPECT_EQ (clean.channels[0].gain, 0.0f);
    // An infinite delay becomes 0, while the finite 500 ms in the test above is cut to 20 ms:
    // non-finite values are replaced, finite ones limited. In the same way a NaN frequency becomes
    // 100 and 1e30 becomes 20000.
    EXPECT_EQ (clean.channels[0].delay, 0.0f);
    EXPECT_EQ (clean.channels[0].highPass.order, 1);
    EXPECT_EQ (clean.channels[0].lowPass.order, 24);
    EXPECT_EQ (clean.channels[0].highPass.frequency, 100.0f);
    EXPECT_EQ (clean.channels[0].lowPass.frequency, 20000.0f);

    for (double fs : { 44100.0, 96000.0, 384000.0 })
        for (int channels : { 2, 8, 16 })
        {
            CrossoverProcessor x;
            // Uses the raw record, not the corrected copy, so the path from setRecord() to the
            // filters is covered, with fewer, as many and more device channels than the eight
            // outputs.
            start (x, s, fs, 256, channels);
            auto b = dsptest::sine (1000.0, fs, 2048, 0.5f, channels);
            dsptest::runContext (x, b, 1024); // larger than prepared: runs in pieces
            EXPECT_TRUE (dsptest::allFinite (b, 10.0f)) << fs << " Hz, " << channels << " channels";
            for (int ch = 8; ch < channels; ++ch)
                EXPECT_EQ (b.getMagnitude (ch, 0, 2048), 0.0f);
        }
}

// NaN reaching the crossover from upstream does not stick in its filters.
TEST (CrossoverRun, FiltersRecoverAfterANonFiniteBlock)
{
    CrossoverProcessor x;
    start (x, twoWay(), 48000.0, 256, 2);
    juce::AudioBuffer<float> bad (2, 256);
    bad.clear();
    // NaN reaches the low-pass of output 0 and infinity the high-pass of output 1, so both filters
    // are hit.
    bad.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    bad.setSample (1, 10, std::numeric_limits<float>::infinity());
    dsptest::runContext (x, bad, 256);
    auto b = twoTones (48000.0, 4800);
    dsptest::runContext (x, b, 256);
    EXPECT_TRUE (dsptest::allFinite (b, 10.0f));
    // Finite output alone would also pass if the filters had gone silent, so both channels must
    // carry signal in the second half.
    EXPECT_GT (b.getMagnitude (0, 2400, 2400), 0.1f);
    EXPECT_GT (b.getMagnitude (1, 2400, 2400), 0.1f);
}

TEST (CrossoverRun, BlocksLargerThanPreparedMatchSmallBlocks)
{
    auto s = twoWay();
    // 2 ms is 96 samples, so the delay line has to carry on across block borders, as do the
    // filters.
    s.channels[1].delay = 2.0f;
    CrossoverProcessor a, b;
    start (a, s, 48000.0, 128, 2);
    start (b, s, 48000.0, 128, 2);
    auto x = twoTones (48000.0, 4096), y = x;
    dsptest::runContext (a, x, 128);
    // A call of 1000 samples is no whole number of prepared blocks (7 * 128 + 104), so an uneven
    // rest is covered too.
    dsptest::runContext (b, y, 1000);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4096; ++i)
            ASSERT_FLOAT_EQ (x.getSample (ch, i), y.getSample (ch, i)) << ch << ":" << i;
}
