#include <gtest/gtest.h>

#include "Support/TestUtil.h"
#include "ReverbRig.h"

#include <cmath>

// Every reverb mode's sound, held to what it produced when recorded (Reference/reverb-modes.f32,
// rewritten only when KORVO_WRITE_REFERENCES is set): work on the modes' inner loops must leave
// the output where it was.
//
// Tolerance: the modes compute in double and hand out floats. A change that keeps the arithmetic
// but moves a double by a few of its ulps (a sine computed another way, sums regrouped by the
// compiler) moves a float sample by at most one rounding step, plus the output dither, whose size
// follows the sample's float exponent and so may step with it. 1e-6 of the sample is eight float
// ulps at the least; near a zero crossing the sample's own size says nothing about the size of
// the errors it carries, so there the bound is 1e-6 of a thousandth of the run's peak. Block
// energies (sums of squares in double, stored as floats) get 2e-6 of their value. A changed
// delay, gain, filter or step lies orders of magnitude above both.

using namespace reverbtest;

namespace
{
constexpr double kSoundRates[] = { 44100.0, 192000.0 };
constexpr int kPointsPerChannel = 16, kEnergiesPerChannel = 8;
constexpr int kValuesPerRun = 2 * (kPointsPerChannel + kEnergiesPerChannel);

// An impulse, 50 ms of silence, 300 ms of seeded noise at half scale, then silence to 0.8 s.
Stereo soundInput (double fs)
{
    const int n = (int) (0.8 * fs);
    Stereo s { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) };
    for (int i = 0; i < 4; ++i)
        s.l[(size_t) i] = s.r[(size_t) i] = 0.5f;
    uint32_t u = 2024;
    for (int i = (int) (0.05 * fs); i < (int) (0.35 * fs); ++i)
        for (auto* ch : { &s.l, &s.r })
        {
            u ^= u << 13, u ^= u >> 17, u ^= u << 5;
            (*ch)[(size_t) i] = (float) (0.5 * ((double) u / 2147483648.0 - 1.0));
        }
    return s;
}

// Setting 0: the Default preset throughout. Setting 1: off-preset values for 60 % of the run,
// then the Wet preset (the mode must follow a change between blocks).
Stereo render (int index, double fs, int setting)
{
    auto m = makeMode (index, fs);
    auto s = soundInput (fs);
    const int n = (int) s.l.size(), block = 480;
    const int switchAt = setting == 1 ? (int) (0.6 * n) / block * block : n;
    if (setting == 1)
    {
        const float custom[kMaxReverbParams] = { 0.3f, 0.85f, 0.45f, 0.7f, 0.35f };
        for (int j = 0; j < m->getNumParams(); ++j)
            m->setParam (j, custom[j]);
    }
    for (int pos = 0; pos < n; pos += block)
    {
        if (pos == switchAt)
            m->applyPreset (3);
        m->processStereo (s.l.data() + pos, s.r.data() + pos, std::min (block, n - pos));
    }
    return s;
}

// Sampled values and block energies of both channels, in the recorded order.
std::vector<float> fingerprint (const Stereo& s)
{
    std::vector<float> v;
    const size_t n = s.l.size();
    for (const auto* ch : { &s.l, &s.r })
    {
        for (int k = 0; k < kPointsPerChannel; ++k)
            v.push_back ((*ch)[(size_t) k * n / kPointsPerChannel + 37]);
        for (int k = 0; k < kEnergiesPerChannel; ++k)
        {
            double e = 0;
            for (size_t i = (size_t) k * n / kEnergiesPerChannel; i < (size_t) (k + 1) * n / kEnergiesPerChannel; ++i)
                e += (double) (*ch)[i] * (*ch)[i];
            v.push_back ((float) e);
        }
    }
    return v;
}
} // namespace

TEST (ReverbSound, EveryModeSoundsAsRecorded)
{
    std::vector<float> now;
    std::vector<float> peaks;
    for (int index : offeredModes())
        for (double fs : kSoundRates)
            for (int setting : { 0, 1 })
            {
                const auto out = render (index, fs, setting);
                const auto f = fingerprint (out);
                now.insert (now.end(), f.begin(), f.end());
                peaks.push_back (std::max (peak (out.l.data(), out.l.size()), peak (out.r.data(), out.r.size())));
            }

    const auto file = korvotest::testSourceDir().getChildFile ("DSP/Reference/reverb-modes.f32");
    if (juce::SystemStats::getEnvironmentVariable ("KORVO_WRITE_REFERENCES", {}).isNotEmpty())
        ASSERT_TRUE (file.replaceWithData (now.data(), now.size() * sizeof (float)));

    juce::MemoryBlock mb;
    ASSERT_TRUE (file.loadFileAsData (mb)) << file.getFullPathName();
    ASSERT_EQ (now.size() * sizeof (float), mb.getSize()) << "recorded for another set of modes";
    const auto* recorded = static_cast<const float*> (mb.getData());

    for (size_t run = 0; run < peaks.size(); ++run)
    {
        const int index = offeredModes()[run / 4];
        const double fs = kSoundRates[(run / 2) % 2];
        const int setting = (int) (run % 2);
        double worst = 0; // largest difference in units of its tolerance
        for (int k = 0; k < kValuesPerRun; ++k)
        {
            const size_t at = run * kValuesPerRun + (size_t) k;
            const double want = recorded[at], got = now[at];
            const bool energy = k % (kPointsPerChannel + kEnergiesPerChannel) >= kPointsPerChannel;
            const double tolerance = energy ? 2e-6 * want + 1e-30 : 1e-6 * std::max (std::abs (want), 1e-3 * peaks[run]);
            worst = std::max (worst, std::abs (got - want) / tolerance);
            EXPECT_LE (std::abs (got - want), tolerance) << reverbModeTable[index].name << " " << fs << " Hz setting "
                                                         << setting << (energy ? " energy " : " sample ") << k;
        }
        if (worst > 0)
            std::printf ("[ SOUND    ] %-16s %6.0f Hz setting %d: largest difference %.3f of its tolerance\n",
                         reverbModeTable[index].name, fs, setting, worst);
    }
}
