/*
 * Checks a third-order ambisonic renderer on three levels: the encoding gains as pure maths, the
 * parameters and saved state, and the sound at the two ears. For the last, an impulse is rendered
 * through a response set, filtered to a band, and the ears are compared by time lag and energy.
 * Response sets reach the processor as WAV files, either the shipped one or one fitted to a
 * spherical head and written to a temporary file. Some tests also print their measured figures, so
 * that drift shows before a limit is crossed.
 */
#include <gtest/gtest.h>
#include "Support/TestUtil.h"
#include "DSP/AmbisonicSpatialProcessor.h"
#include "DSP/Spatial/HrtfFit.h"
#include "DspTestUtil.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <iostream>

using namespace dsptest;
using AP = AmbisonicSpatialProcessor;

namespace
{
// Axes are x ahead, y left and z up, so azimuth grows towards the left: 90 degrees is (0, 1, 0)
// and elevation 90 is (0, 0, 1).
AP::Direction unit (double azDeg, double elDeg)
{
    const double a = juce::degreesToRadians (azDeg), e = juce::degreesToRadians (elDeg);
    return { std::cos (e) * std::cos (a), std::cos (e) * std::sin (a), std::sin (e) };
}

double azimuthOf (const AP::Direction& d) { return juce::radiansToDegrees (std::atan2 (d.y, d.x)); }
// Rounding can push z slightly past 1, where asin would return NaN; the limit prevents that.
double elevationOf (const AP::Direction& d) { return juce::radiansToDegrees (std::asin (juce::jlimit (-1.0, 1.0, d.z))); }

juce::File shippedSet() { return korvotest::testSourceDir().getSiblingFile ("Assets").getChildFile ("hrtf/irsOrd3.wav"); }

// Writes a 16-channel set to a temporary WAV file the processor can load.
struct TempSet
{
    // The file is deleted with this object, so a TempSet must live until the processors have
    // loaded from it.
    juce::TemporaryFile file { ".wav" };
    explicit TempSet (const juce::AudioBuffer<float>& set)
    {
        juce::WavAudioFormat wav;
        // The stream is released because the writer takes ownership of it and deletes it.
        auto* stream = file.getFile().createOutputStream().release();
        // Sixteen channels of 32-bit samples at 44.1 kHz. The writer is local, so it is destroyed
        // at the end of the constructor, which completes and closes the file before a processor
        // opens it.
        std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (stream, 44100.0, 16, 32, {}, 0));
        w->writeFromAudioSampleBuffer (set, 0, set.getNumSamples());
    }
};

const juce::AudioBuffer<float>& sphericalHeadSet()
{
    // The fit runs once, on first use, and the tests share the result through a const reference.
    // It has 236 taps at 44.1 kHz, the numbers the resampling test counts on.
    static const juce::AudioBuffer<float> set = []
    {
        juce::String error;
        return korvo::hrtf::fitDecodingFilters (korvo::hrtf::sphericalHeadGrid (44100.0, 236), 236, -40.0, 1e-2, error);
    }();
    return set;
}

// File and parameters are set before prepare, so the processor comes back ready to run. The block
// argument is the longest block it is prepared for, not necessarily the size later passed in.
std::unique_ptr<AP> makeProcessor (const juce::File& hrtf, const AP::Parameters& p, double fs = 48000, int block = 512)
{
    auto a = std::make_unique<AP>();
    a->setHrtfFile (hrtf);
    a->setParameters (p);
    a->bypassed = false;
    a->prepare ({ fs, (juce::uint32) block, 2 });
    return a;
}

// Both ears' response to one source (the pair collapsed) at an azimuth.
juce::AudioBuffer<float> earResponses (const juce::File& hrtf, double azimuth, double fs = 48000)
{
    AP::Parameters p;
    // Width 0 puts both sources in one direction, so the two impulses of 0.5 act as a single one
    // of height 1. Channel 0 of the result is the left ear and channel 1 the right.
    p.width = 0;
    p.azimuth = (float) azimuth;
    auto a = makeProcessor (hrtf, p, fs);
    juce::AudioBuffer<float> b (2, 2048);
    b.clear();
    b.setSample (0, 0, 0.5f);
    b.setSample (1, 0, 0.5f);
    runContext (*a, b);
    return b;
}

// Two second-order sections in series give a slope of 24 dB per octave. Both ears pass through
// equal filters that start from rest, so the filter's own delay is the same in each and drops out
// of a lag measurement.
void filterBoth (juce::AudioBuffer<float>& b, bool highPass, double freq, double fs)
{
    for (int ch = 0; ch < 2; ++ch)
    {
        juce::dsp::IIR::Filter<float> f[2];
        for (auto& x : f)
            x.coefficients = highPass ? juce::dsp::IIR::Coefficients<float>::makeHighPass (fs, (float) freq)
                                      : juce::dsp::IIR::Coefficients<float>::makeLowPass (fs, (float) freq);
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (ch, i, f[1].processSample (f[0].processSample (b.getSample (ch, i))));
    }
}

// Lag (in samples, fractional) by which the right ear follows the left.
double rightLag (const juce::AudioBuffer<float>& b)
{
    // Multiplies each right sample by the left one lag samples earlier, so a peak at a positive
    // lag means the right ear hears the sound later. Pairs that fall outside the buffer are
    // skipped.
    auto corr = [&b] (int lag)
    {
        double acc = 0;
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (i - lag >= 0 && i - lag < b.getNumSamples())
                acc += b.getSample (1, i) * b.getSample (0, i - lag);
        return acc;
    };
    int best = 0;
    double bestValue = -1e30;
    // 80 samples are 1.67 ms at 48 kHz, well beyond the delay across a head. On silence the first
    // lag wins, so the result is -80.
    for (int lag = -80; lag <= 80; ++lag)
        if (const double c = corr (lag); c > bestValue)
            bestValue = c, best = lag;
    // Fits a parabola through the peak and its two neighbours to place the top between samples.
    // With 0.8, 1 and 0.9, denom is -0.3 and the shift is 0.5 x -0.1 / -0.3 = +0.17 samples. A
    // flat top would divide by zero and keeps the whole lag.
    const double l = corr (best - 1), r = corr (best + 1), denom = l - 2 * bestValue + r;
    return best + (std::abs (denom) > 1e-30 ? 0.5 * (l - r) / denom : 0.0);
}

// A sum over the buffer, not a mean, so only buffers of equal length can be compared. The small
// constant makes silence read -300 dB in place of minus infinity.
double energyDb (const juce::AudioBuffer<float>& b, int ch)
{
    double e = 0;
    for (int i = 0; i < b.getNumSamples(); ++i)
        e += (double) b.getSample (ch, i) * b.getSample (ch, i);
    return 10 * std::log10 (e + 1e-30);
}
} // namespace

TEST (AmbisonicEncoding, HarmonicsCarryConstantEnergyAndDecodeEvenlyOnATDesign)
{
    juce::Random rng (5);
    for (int i = 0; i < 200; ++i)
    {
        // Drawing the sine of the elevation evenly from -1 to 1 spreads the directions evenly over
        // the sphere; drawing the angle itself would crowd the poles. 57.29578 turns radians into
        // the degrees unit expects.
        const auto g = AP::encodingGains (unit (rng.nextDouble() * 360 - 180, std::asin (rng.nextDouble() * 2 - 1) * 57.29578));
        double sum = 0;
        for (float v : g)
            sum += (double) v * v;
        // The squared gains of degree l add up to 2l + 1 in any direction, so order three gives 1
        // + 3 + 5 + 7 = 16.
        ASSERT_NEAR (sum, 16.0, 1e-4);
    }

    // 24-point 7-design: the octahedral rotation orbit of the point whose squared
    // coordinates are the roots of t^3 - t^2 + t/5 - 1/105 (sum of fourth powers 3/5,
    // product of squares 1/105).
    std::vector<double> roots;
    // Walks 0 to 1 in steps of 1e-4 and bisects wherever the sign changes. The three roots sum to
    // 1, the coefficient of t^2, so the point made from their square roots lies on the unit
    // sphere.
    for (double t = 0.0; t < 1.0; t += 1e-4)
    {
        auto f = [] (double x) { return x * x * x - x * x + x / 5 - 1.0 / 105; };
        if (f (t) * f (t + 1e-4) <= 0)
        {
            double lo = t, hi = t + 1e-4;
            // Moves the end that keeps the sign change between lo and hi; 60 halvings take the
            // interval below double precision.
            for (int k = 0; k < 60; ++k)
                (f (lo) * f ((lo + hi) / 2) <= 0 ? hi : lo) = (lo + hi) / 2;
            roots.push_back ((lo + hi) / 2);
        }
    }
    ASSERT_EQ (roots.size(), 3u);
    const double p[3] = { std::sqrt (roots[0]), std::sqrt (roots[1]), std::sqrt (roots[2]) };
    std::vector<AP::Direction> design;
    // next_permutation visits all six orders only when it starts from the sorted one.
    int perm[3] = { 0, 1, 2 };
    do
    {
        const int inversions = (perm[0] > perm[1]) + (perm[0] > perm[2]) + (perm[1] > perm[2]);
        for (int s = 0; s < 8; ++s)
        {
            const int sx = s & 1 ? -1 : 1, sy = s & 2 ? -1 : 1, sz = s & 4 ? -1 : 1;
            // Keeps proper rotations only: an even order needs an even number of sign flips, an
            // odd order an odd number. Half of the 6 x 8 = 48 combinations remain, which gives the
            // 24 points.
            if ((inversions % 2 == 0 ? 1 : -1) * sx * sy * sz != 1)
                continue;
            design.push_back ({ sx * p[perm[0]], sy * p[perm[1]], sz * p[perm[2]] });
        }
    } while (std::next_permutation (perm, perm + 3));
    ASSERT_EQ (design.size(), 24u);

    double lo = 1e30, hi = 0;
    for (int i = 0; i < 500; ++i)
    {
        const auto source = AP::encodingGains (unit (rng.nextDouble() * 360 - 180, std::asin (rng.nextDouble() * 2 - 1) * 57.29578));
        // Each design point acts as a loudspeaker fed with the encoded source. The squared feeds
        // are polynomials of degree six, which a 7-design averages exactly, so the total is the
        // same for any source direction: 24 x 16 / 24^2 = 0.667.
        double energy = 0;
        for (auto& d : design)
        {
            const auto y = AP::encodingGains (d);
            double s = 0;
            for (int c = 0; c < 16; ++c)
                s += (double) y[(size_t) c] * source[(size_t) c] / 24.0;
            energy += s * s;
        }
        lo = std::min (lo, energy);
        hi = std::max (hi, energy);
    }
    std::cout << "[ figures ] t-design decode energy spread " << 10 * std::log10 (hi / lo) << " dB\n";
    EXPECT_LT (10 * std::log10 (hi / lo), 0.1);
}

TEST (AmbisonicEncoding, SourceDirectionsFollowWidthTiltAndHeadRotation)
{
    struct Case { const char* what; AP::Parameters p; double leftAz, leftEl, rightAz, rightEl; };
    auto params = [] (float width, float elevation, float yaw, float roll)
    {
        AP::Parameters p;
        p.width = width; p.elevation = elevation; p.yaw = yaw; p.roll = roll;
        return p;
    };
    // Width is split evenly about the front, so 90 gives +45 and -45. Elevation tilts the whole
    // pair: at 90 the left source (0.707, 0.707, 0) turns to (0, 0.707, 0.707), azimuth 90 and
    // elevation 45. A roll of 30 takes (0.866, 0.5, 0) to (0.866, 0.433, 0.25), which reads 26.57
    // and 14.48.
    const Case cases[] = {
        { "defaults", params (90, 0, 0, 0), 45, 0, -45, 0 },
        { "yaw 30, width 0", params (0, 0, 30, 0), 30, 0, 30, 0 },
        { "width 180", params (180, 0, 0, 0), 90, 0, -90, 0 },
        { "elevation 90, width 90", params (90, 90, 0, 0), 90, 45, -90, 45 },
        { "roll 30, width 60", params (60, 0, 0, 30), 26.57, 14.48, -26.57, -14.48 },
    };
    for (auto& c : cases)
    {
        const auto l = AP::sourceDirection (c.p, 1), r = AP::sourceDirection (c.p, -1);
        EXPECT_NEAR (azimuthOf (l), c.leftAz, 0.01) << c.what;
        EXPECT_NEAR (elevationOf (l), c.leftEl, 0.01) << c.what;
        EXPECT_NEAR (azimuthOf (r), c.rightAz, 0.01) << c.what;
        EXPECT_NEAR (elevationOf (r), c.rightEl, 0.01) << c.what;
    }
    AP a;
    auto p = a.getParameters();
    p.width = 0;
    a.setParameters (p);
    EXPECT_EQ (a.getShared().left, a.getShared().right);
    // Gain 3 is the front-back harmonic, whose peak of sqrt(3) is reached straight ahead.
    EXPECT_NEAR (a.getShared().left[3], std::sqrt (3.0f), 1e-6) << "straight ahead";
}

TEST (AmbisonicSpatial, ParametersPresetsAndState)
{
    AP a;
    a.setPreset (3);
    const auto immersive = a.getParameters();
    EXPECT_EQ (immersive.width, 180);
    EXPECT_TRUE (immersive.reverbEnabled);
    // There are eight presets, so 8 is the first index past the end. Either bad index must leave
    // the preset already chosen in place.
    for (int bad : { 8, -1 })
    {
        a.setPreset (bad);
        EXPECT_EQ (a.getParameters().width, 180) << bad;
    }

    // The generation counts requests to rebuild the reverb. Setting equal values must not raise
    // it, and one changed reverb value must raise it by exactly one.
    const int generation = a.getShared().reverbGeneration;
    a.setParameters (a.getParameters());
    EXPECT_EQ (a.getShared().reverbGeneration, generation) << "same values raise no rebuild";
    auto p = a.getParameters();
    p.reverbDecay = 2;
    a.setParameters (p);
    EXPECT_EQ (a.getShared().reverbGeneration, generation + 1);

    // Missing keys go back to their defaults and do not keep current values: width falls from 180
    // to 90 and the reverb turns off.
    a.fromJson (juce::JSON::parse ("{}"));
    const auto d = a.getParameters();
    EXPECT_EQ (d.width, 90);
    EXPECT_FALSE (d.reverbEnabled);
    struct Case { const char* json; float room; };
    for (auto c : { Case { R"({"reverbRoomSize": 0.1})", 0.3f }, Case { R"({"reverbRoomSize": 1.5})", 1.0f } })
    {
        a.fromJson (juce::JSON::parse (c.json));
        EXPECT_FLOAT_EQ (a.getParameters().reverbRoomSize, c.room) << c.json;
    }
    // Hostile values from the bridge never reach the audio path.
    a.fromJson (juce::JSON::parse (R"({"mix": 1000, "reverbWet": -5, "yaw": "x", "width": 1e400})"));
    EXPECT_FLOAT_EQ (a.getParameters().mix, 1.0f);
    EXPECT_FLOAT_EQ (a.getParameters().reverbWet, 0.0f);
    // Gain 1 follows the sideways component of the direction, so it would show a NaN or infinity
    // that got through from yaw or width.
    EXPECT_TRUE (std::isfinite (a.getShared().left[1]));

    a.bypassed = false;
    a.fromJson (juce::JSON::parse (R"({"bypassed": true})"));
    EXPECT_FALSE (a.bypassed.load()) << "the bypass is set through the chain, not the state";

    const auto json = a.toJson();
    // The order is checked along with the names, so a key added, renamed or moved in the saved
    // state fails here.
    const char* keys[] = { "bypassed", "azimuth", "elevation", "width", "yaw", "pitch", "roll", "reverbEnabled",
                           "reverbRoomSize", "reverbDecay", "reverbDamping", "reverbLowFreq", "reverbHighFreq", "reverbWet", "mix" };
    const auto& props = json.getDynamicObject()->getProperties();
    ASSERT_EQ (props.size(), 15);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ (props.getName (i).toString(), keys[i]);

    const auto schema = AP::describeParameters();
    ASSERT_EQ (schema.size(), 14u);
    // Schema ids are separate from the state keys: the switch is revEnable here but reverbEnabled
    // in the JSON above.
    EXPECT_EQ (schema[6].id, "revEnable");
    EXPECT_EQ (schema[6].control, "toggle");
    EXPECT_TRUE (schema[11].logarithmic);
    EXPECT_EQ (AP::getPresetNames().size(), 8);
}

TEST (AmbisonicSpatial, ReverbLinesFollowThePrimeTable)
{
    const int primes[] = { 3, 7, 17, 31, 47, 71, 101, 137, 179, 229, 281, 353, 431, 499, 593, 673 };
    // At room size 0.5 each prime counts tenths of a millisecond, and the result is cut to whole
    // samples: 3 gives 13.23, so 13, and 673 gives 2967.93, so 2967.
    const auto lengths = AP::reverbLineLengths (0.5f, 44100);
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ (lengths[(size_t) k], (int) (44100.0 * primes[k] / 10000.0)) << k;
    EXPECT_EQ (lengths[0], 13);
    EXPECT_EQ (lengths[15], 2967);
}

TEST (AmbisonicSpatial, BypassMixAndTheFallbackWithoutResponses)
{
    const juce::File none ("/nonexistent/irsOrd3.wav");
    AP::Parameters front;
    front.width = 0;
    // The right input is made quieter than the left, so swapped or averaged channels could not
    // pass as untouched ones.
    auto input = sine (300, 48000, 4096, 0.4f);
    for (int i = 0; i < 4096; ++i)
        input.setSample (1, i, 0.3f * input.getSample (1, i));

    struct Case { const char* what; bool bypass; float mix; };
    for (auto c : { Case { "bypassed", true, 1.0f }, Case { "mix 0", false, 0.0f }, Case { "no responses", false, 1.0f } })
    {
        auto p = front;
        p.mix = c.mix;
        auto a = makeProcessor (none, p);
        a->bypassed = c.bypass;
        EXPECT_FALSE (a->isHrtfLoaded());
        auto b = input;
        runContext (*a, b);
        for (int i = 0; i < 4096; ++i)
        {
            // Holds only for the case without responses. With both sources straight ahead the
            // fallback puts left plus right on the left output and nothing on the right. Bypass
            // and mix 0 take the other branch and must be bit-exact.
            if (c.mix == 1.0f && ! c.bypass)
            {
                ASSERT_NEAR (b.getSample (0, i), input.getSample (0, i) + input.getSample (1, i), 1e-6) << c.what;
                ASSERT_NEAR (b.getSample (1, i), 0.0f, 1e-6) << c.what;
            }
            else
            {
                ASSERT_EQ (b.getSample (0, i), input.getSample (0, i)) << c.what;
                ASSERT_EQ (b.getSample (1, i), input.getSample (1, i)) << c.what;
            }
        }
    }
}

TEST (AmbisonicSpatial, ResponsesAreResampledAndConvolvedContinuously)
{
    TempSet set (sphericalHeadSet());
    AP::Parameters p;
    // The second pass loads the same file into a new processor and must get the same response
    // length: 236 x 48000 / 44100 = 256.9, so 257 taps.
    for (int pass = 0; pass < 2; ++pass)
    {
        auto a = makeProcessor (set.file.getFile(), p, 48000);
        ASSERT_TRUE (a->isHrtfLoaded());
        EXPECT_EQ (a->getResponseLength(), 257) << "236 taps at 48 kHz";
    }

    // The same signal in blocks of 64 (shorter than the responses) and of 512.
    juce::Random rng (9);
    juce::AudioBuffer<float> noise (2, 8192);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 8192; ++i)
            noise.setSample (ch, i, rng.nextFloat() - 0.5f);
    // At 44.1 kHz the set is used at its own rate. A response of 236 taps reaches across several
    // blocks of 64, so the tails carried from block to block must add up to what blocks of 512
    // give.
    auto small = makeProcessor (set.file.getFile(), p, 44100, 64);
    auto large = makeProcessor (set.file.getFile(), p, 44100, 512);
    auto a = noise, b = noise;
    runContext (*small, a, 64);
    runContext (*large, b, 512);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 8192; ++i)
            ASSERT_NEAR (a.getSample (ch, i), b.getSample (ch, i), 1e-4) << ch << " " << i;

    // A block longer than prepared is split, not wrapped around.
    auto c = noise;
    auto longBlock = makeProcessor (set.file.getFile(), p, 44100, 512);
    runContext (*longBlock, c, 2048);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 8192; ++i)
            ASSERT_NEAR (c.getSample (ch, i), b.getSample (ch, i), 1e-4) << ch << " " << i;
}

TEST (AmbisonicSpatial, SphericalHeadDecodeKeepsItsTimeDifference)
{
    TempSet set (sphericalHeadSet());
    auto b = earResponses (set.file.getFile(), 90);
    // Below 1.5 kHz the wave is long compared with the head, so the correlation has one clear peak
    // near the true delay.
    filterBoth (b, false, 1500, 48000);
    // 48 samples are one millisecond at 48 kHz. The source is on the left, so the right ear
    // follows and the value is positive.
    const double ms = rightLag (b) / 48.0;
    // Woodworth gives r / c x (pi/2 + 1) = 0.656 ms for an 8.75 cm sphere; the third-order
    // decode with its order taper keeps a lateral lead in the range a listener expects.
    EXPECT_GE (ms, 0.4);
    EXPECT_LE (ms, 0.8);
    auto front = earResponses (set.file.getFile(), 0);
    filterBoth (front, false, 1500, 48000);
    EXPECT_NEAR (rightLag (front), 0.0, 0.1);
}

TEST (AmbisonicSpatial, ShippedSetGivesLateralCuesAndEvenEnergy)
{
    const auto file = shippedSet();
    ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();
    for (double az : { 90.0, -90.0 })
    {
        auto low = earResponses (file, az), high = low;
        filterBoth (low, false, 1500, 48000);
        filterBoth (high, true, 2000, 48000);
        // For a source on the right the sign is flipped, so one pair of limits serves both sides.
        // The level difference below is turned round in the same way.
        const double leadMs = (az > 0 ? 1 : -1) * rightLag (low) / 48.0;   // near ear ahead
        const double ild = (az > 0 ? 1 : -1) * (energyDb (high, 0) - energyDb (high, 1));
        std::cout << "[ figures ] azimuth " << az << ": near-ear lead " << leadMs << " ms below 1.5 kHz, level difference "
                  << ild << " dB above 2 kHz\n";
        EXPECT_GE (leadMs, 0.4);
        EXPECT_LE (leadMs, 0.8);
        EXPECT_GE (ild, 6.0);
    }
    {
        auto low = earResponses (file, 0), all = low;
        filterBoth (low, false, 1500, 48000);
        const double itdUs = rightLag (low) / 48.0 * 1000.0;
        const double ild = energyDb (all, 0) - energyDb (all, 1);
        std::cout << "[ figures ] front: ITD " << itdUs << " us, ILD " << ild << " dB\n";
        EXPECT_LT (std::abs (itdUs), 50.0);
        EXPECT_LT (std::abs (ild), 1.0);
    }
    std::vector<double> energies;
    for (int i = 0; i < 36; ++i)
    {
        const auto b = earResponses (file, i * 10.0 - 180.0);
        // The ears are added as powers, not in dB: two ears at 0 dB give 3 dB.
        energies.push_back (10 * std::log10 (std::pow (10, energyDb (b, 0) / 10) + std::pow (10, energyDb (b, 1) / 10)));
    }
    // The mean is taken over the dB values, and the loudest and quietest azimuths must both lie
    // within 3 dB of it.
    double mean = 0;
    for (double e : energies)
        mean += e / 36;
    const auto [lo, hi] = std::minmax_element (energies.begin(), energies.end());
    std::cout << "[ figures ] energy over 36 azimuths: " << *lo - mean << " .. +" << *hi - mean << " dB around the mean\n";
    EXPECT_GE (*lo - mean, -3.0);
    EXPECT_LE (*hi - mean, 3.0);
}

TEST (AmbisonicSpatial, TrackerRateRotationIsClickFree)
{
    // 30 Hz head-tracker ticks turning the scene 4 degrees each; the gains glide across
    // each block, so nothing reaches above the music's band.
    const double fs = 48000;
    auto render = [&] (bool turning)
    {
        AP::Parameters p;
        auto a = makeProcessor (shippedSet(), p, fs);
        auto b = sine (200, fs, 512 * 188, 0.5f);
        int tick = 0;
        for (int start = 0; start < b.getNumSamples(); start += 512)
        {
            // A tick falls due every 1600 samples but is applied at the next block start: the
            // second, due at 1600, takes effect at 2048. Over the 188 blocks 60 ticks turn the yaw
            // from -60 to 176 degrees.
            if (turning && start >= (int) (tick * fs / 30.0))
            {
                p.yaw = (float) (-60 + 4 * tick++);
                a->setParameters (p);
            }
            juce::dsp::AudioBlock<float> ab (b.getArrayOfWritePointers(), 2, (size_t) start, 512);
            a->process (juce::dsp::ProcessContextReplacing<float> (ab));
        }
        // The 200 Hz tone lies more than four octaves below the cutoff and drops by over 100 dB,
        // so what remains is mostly clicks and steps in the gains.
        filterBoth (b, true, 5000, fs);
        double peak = 0;
        // The first 4096 samples are left out because the start of the tone is itself a step that
        // would hide the effect of turning.
        for (int ch = 0; ch < 2; ++ch)
            peak = std::max (peak, (double) b.getMagnitude (ch, 4096, b.getNumSamples() - 4096));
        return peak;
    };
    const double still = render (false), turning = render (true);
    std::cout << "[ figures ] above 5 kHz: still " << db (still) << " dB, turning at 30 Hz " << db (turning) << " dB\n";
    // The still run is the yardstick. The added 1e-4 (-80 dB) keeps the limit usable when that run
    // is close to silence.
    EXPECT_LT (turning, 2.0 * still + 1e-4);
}

TEST (AmbisonicSpatial, UpdatesAndResetsFromAnotherThreadStayClean)
{
    auto a = makeProcessor (shippedSet(), AP::Parameters {}, 96000);
    // Each call publishes twice, first a preset and then that preset with a new yaw and the reverb
    // forced on, so the reverb stays in play whichever preset is chosen. A reset joins in on every
    // seventh call.
    EXPECT_TRUE (staysCleanWhileWritten (*a, [&a] (int i)
    {
        a->setPreset (i % 8);
        auto p = a->getParameters();
        p.yaw = (float) (i % 360) - 180;
        p.reverbEnabled = true;
        a->setParameters (p);
        if (i % 7 == 0)
            a->reset();
    }, 2000));
}
