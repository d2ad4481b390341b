/*
 * Checks DSEEProcessor from the outside and against a slow reference, then checks the two-lane log
 * and exp in korvo::lanes against the standard library. The early tests measure delay, overlap
 * gain and added high-band energy, and the settings tests cover JSON, limits and presets. The
 * reference, plainRun, feeds samples one by one through delay lines and calls plainFrame after
 * each 512 of them; plainFrame keeps its floors, transient level and overlap sum in a PlainChannel
 * between frames. The agreement test runs both over the same noise with matching parameters. A
 * change to the processor's arithmetic must therefore be made in plainFrame as well.
 */
#include <gtest/gtest.h>
#include "DSP/DSEEProcessor.h"
#include "DSP/DoubleLanes.h"
#include "DSP/RealFFT.h"
#include "DspTestUtil.h"

#include <cfloat>
#include <functional>

using namespace dsptest;

namespace dseetest
{
void prepareWith (DSEEProcessor& d, const DSEEProcessor::Parameters& p, double fs = 48000)
{
    d.setParameters (p);
    d.prepare ({ fs, 512, 2 });
    d.bypassed = false;
}

// The seed is fixed, so a second call with the same sizes returns the same samples. The tests use
// that as the untouched input after processing in place.
juce::AudioBuffer<float> noise (int n, int channels = 2)
{
    juce::AudioBuffer<float> b (channels, n);
    juce::Random rng (21);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < n; ++i)
            b.setSample (ch, i, rng.nextFloat() - 0.5f);
    return b;
}

// Energy of channel 0 between two frequencies, from a plain DFT over `n` samples at `from`.
double bandEnergy (const juce::AudioBuffer<float>& b, int from, int n, double lo, double hi, double fs)
{
    double e = 0;
    // Steps by one DFT bin and leaves out the upper edge. With 24000 samples at 48 kHz the step is
    // 2 Hz.
    for (double f = lo; f < hi; f += fs / n)
    {
        const double a = amplitudeAt (b.getReadPointer (0) + from, n, f, fs);
        e += a * a;
    }
    return e;
}

TEST (DSEE, DryPathIsTheInputExactly2048SamplesLate)
{
    DSEEProcessor::Parameters p;
    p.wetLevel = 0;
    DSEEProcessor d;
    prepareWith (d, p);
    auto b = noise (9000);
    const auto in = noise (9000);
    runContext (d, b, 300);   // blocks that are no multiple of the hop
    for (int i = 0; i < 9000; ++i)
        ASSERT_EQ (b.getSample (1, i), i < 2048 ? 0.0f : in.getSample (1, i - 2048)) << i;
}

TEST (DSEE, UnchangedSpectrumComesBackWithTheOverlapGain)
{
    DSEEProcessor::Parameters p;
    p.wetLevel = 1;
    DSEEProcessor d;
    // With both stages off only the windowed transform and the overlap-add remain, so the output
    // should be a scaled, delayed copy of the input.
    d.bypassRestoration = true;
    d.bypassEnhancement = true;
    prepareWith (d, p);
    auto b = noise (16384);
    const auto in = noise (16384);
    runContext (d, b);
    // Hann analysis and synthesis at a quarter-frame hop add up to 1.5.
    double worst = 0;
    for (int i = 4096; i < 16384; ++i)
        worst = std::max (worst, std::abs (b.getSample (0, i) - 1.5 * in.getSample (0, i - 2048)));
    EXPECT_LT (worst, 2e-3);
}

TEST (DSEE, RebuildsTheBandAboveTheCrossover)
{
    // A band-limited programme (partials from 300 Hz to 7 kHz) with nothing above 10 kHz.
    const double fs = 48000;
    const int n = (int) fs * 3;
    juce::AudioBuffer<float> b (2, n);
    juce::Random rng (8);
    b.clear();
    for (int k = 0; k < 40; ++k)
    {
        // The partials run from 300 to 6930 Hz. Random phases keep their peaks from lining up, and
        // 40 partials of 0.02 cannot exceed 0.8 in any case.
        const double f = 300 + k * 170.0, phase = rng.nextDouble() * 6.28;
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < 2; ++ch)
                b.getWritePointer (ch)[i] += (float) (0.02 * std::sin (2 * juce::MathConstants<double>::pi * f * i / fs + phase));
    }
    const juce::AudioBuffer<float> in (b);
    DSEEProcessor d;
    d.applyModeRow (1);   // Music: restoration from 5 kHz, crossover 10 kHz
    d.setParameters ([&] { auto p = d.getParameters(); p.wetLevel = 1; return p; }());
    d.prepare ({ fs, 512, 2 });
    d.bypassed = false;
    runContext (d, b);
    // Measures half a second starting 2 s in, after the slowly moving per-bin floors have had time
    // to adapt.
    const int from = n - 48000, len = 24000;
    const double inHigh = bandEnergy (in, from, len, 11000, 20000, fs), inMid = bandEnergy (in, from, len, 1000, 7000, fs);
    const double outHigh = bandEnergy (b, from, len, 11000, 20000, fs), outMid = bandEnergy (b, from, len, 1000, 7000, fs);
    // Relating the high band to the middle band cancels any overall gain, such as the overlap
    // factor of 1.5. The 1e-30 keeps the logarithm finite if a band is empty.
    const double before = 10 * std::log10 (inHigh / inMid + 1e-30), after = 10 * std::log10 (outHigh / outMid + 1e-30);
    std::printf ("energy above 11 kHz relative to 1-7 kHz: input %.1f dB, output %.1f dB (added %.1f dB)\n", before, after, after - before);
    EXPECT_GT (after - before, 40.0);
    EXPECT_TRUE (allFinite (b, 4.0f));
}

TEST (DSEE, ChannelsBeyondTheSecondAndMonoBlocks)
{
    DSEEProcessor d;
    prepareWith (d, {});
    auto three = noise (4096, 3);
    const auto in = noise (4096, 3);
    runContext (d, three);
    // The third channel comes out unchanged and without the delay that the first two get.
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ (three.getSample (2, i), in.getSample (2, i));
    EXPECT_EQ (three.getSample (0, 100), 0.0f);   // still inside the 2048-sample delay
}

TEST (DSEE, JsonRoundTripBinsAndHostileValues)
{
    DSEEProcessor a;
    EXPECT_FLOAT_EQ (a.getParameters().crossoverHz, 5000);   // below its slider, kept
    DSEEProcessor b;
    b.fromJson (juce::JSON::parse (juce::JSON::toString (a.toJson())));
    EXPECT_EQ (juce::JSON::toString (b.toJson()), juce::JSON::toString (a.toJson()));
    EXPECT_FLOAT_EQ (b.getParameters().crossoverHz, 5000);
    EXPECT_EQ (DSEEProcessor::describeParameters().size(), 9u);

    // A bin is 2048 * f / fs: 5000 Hz at 44.1 kHz gives 232.2, so 232. 30 kHz would be bin 1280
    // and stops at the top bin 1024, and 1 Hz is raised to bin 1 to stay off DC.
    EXPECT_EQ (DSEEProcessor::binOf (5000, 44100), 232);
    EXPECT_EQ (DSEEProcessor::binOf (30000, 48000), 1024);
    EXPECT_EQ (DSEEProcessor::binOf (1, 48000), 1);

    struct Case { const char* json; int mode; float crossover, strength, wet; };
    // Numbers out of range stop at a limit, even 1e400, which no double can hold. Values of the
    // wrong type keep the default, but a string that reads as a number is accepted, as with
    // "0.75".
    const Case cases[] = {
        { R"({"wetLevel":0.2})", 1, 5000, 0.4f, 0.2f },
        { R"({"crossoverHz":1e9,"strength":7,"mode":9})", 3, 16000, 1, 0.5f },
        { R"({"crossoverHz":-5,"strength":-1,"mode":-9})", 0, 1000, 0, 0.5f },
        { R"({"crossoverHz":"x","strength":[1],"mode":{}})", 1, 5000, 0.4f, 0.5f },
        { R"({"crossoverHz":1e400,"wetLevel":"0.75"})", 1, 16000, 0.4f, 0.75f },
    };
    for (auto& c : cases)
    {
        DSEEProcessor x;
        x.fromJson (juce::JSON::parse (c.json));
        const auto p = x.getParameters();
        EXPECT_EQ (p.mode, c.mode) << c.json;
        EXPECT_FLOAT_EQ (p.crossoverHz, c.crossover) << c.json;
        EXPECT_FLOAT_EQ (p.strength, c.strength) << c.json;
        EXPECT_FLOAT_EQ (p.wetLevel, c.wet) << c.json;
    }
    DSEEProcessor x;
    x.setPreset (2);
    EXPECT_EQ (x.getParameters().mode, 2);
    EXPECT_FLOAT_EQ (x.getParameters().strength, 0.4f);
    // A preset number with no entry leaves the mode that was set before.
    x.setPreset (7);
    EXPECT_EQ (x.getParameters().mode, 2);
}

namespace
{
// The restoration done the plain way: per sample, per bin, library maths, every angle
// through atan2/cos/sin. The processor's vectorised frame must agree with it.
struct PlainChannel
{
    // ring and dry hold the last 2048 inputs and share pos as their write index. acc collects
    // overlapping frames, and outBlock holds the 512 finished samples that read steps through.
    std::vector<float> ring = std::vector<float> (2048), outBlock = std::vector<float> (512), acc = std::vector<float> (2048),
                       dry = std::vector<float> (2048);
    std::vector<double> floor = std::vector<double> (1025);
    // since counts the samples until the next frame is due.
    int pos = 0, read = 0, since = 0;
    double frameRms = 0, transient = 0;
};

// Computes one frame: window, forward transform, floor and transient tracking, restoration,
// enhancement, inverse transform and overlap-add. R and C are the bins where restoration and the
// crossover begin. The stages read neighbours and sources from mag and ph, which stay as analysed,
// and write to out and outPh, so the order of bins within a loop does not affect the result.
void plainFrame (PlainChannel& c, const DSEEProcessor::Parameters& p, int R, int C, bool restoration, bool enhancement,
                 korvo::RealFFT& fft, const std::vector<float>& window)
{
    std::vector<float> buf (4096);
    // pos has already moved on, so it points at the oldest sample, and the mask wraps the index
    // around the ring.
    for (int k = 0; k < 2048; ++k)
        buf[(size_t) k] = c.ring[(size_t) ((c.pos + k) & 2047)] * window[(size_t) k];
    fft.forward (buf.data());
    std::vector<double> mag (1025), ph (1025), env (1025);
    double energy = 0;
    for (int k = 0; k < 1025; ++k)
    {
        const double re = buf[(size_t) (2 * k)], im = buf[(size_t) (2 * k + 1)];
        mag[(size_t) k] = std::sqrt (re * re + im * im) + 1e-14;
        ph[(size_t) k] = std::atan2 (im, re);
        auto& f = c.floor[(size_t) k];
        // The floor follows a bin down twenty times faster than up, so steady content stays well
        // above its floor for many frames.
        f += (mag[(size_t) k] - f) * (mag[(size_t) k] > f ? 0.0005 : 0.01);
        energy += mag[(size_t) k] * mag[(size_t) k];
    }
    const double rms = std::sqrt (energy / 1025);
    // Rises by 0.1 when the frame is more than twice as loud as the last one, and decays by a
    // tenth per frame. It stays below 1, since 0.9 * 1 + 0.1 is 1. After a long quiet stretch a
    // single jump gives about 0.1 and falls to 0.09 in the next frame, below the threshold of the
    // boost.
    c.transient = 0.9 * c.transient + (rms / (c.frameRms + 1e-14) > 2 ? 0.1 : 0.0);
    c.frameRms = rms;
    auto out = mag, outPh = ph;
    // Raised cosine across the crossover: 0 at C - 8, 0.5 at C and 1 from C + 8 on. Below C - 8
    // the cosine would rise again, so callers must start no lower.
    auto fade = [C] (int k) { return k >= C + 8 ? 1.0 : 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * (k - C + 8) / 16.0); };
    // Mean magnitude of the bins within w on either side, without bin k itself. At the edges of
    // the spectrum fewer bins are counted.
    auto neighbours = [&mag] (int k, int w)
    {
        double sum = 0, count = 0;
        for (int j = std::max (k - w, 0); j <= std::min (k + w, 1024); ++j)
            if (j != k)
                sum += mag[(size_t) j], ++count;
        return sum / (count + 1e-14);
    };
    if (restoration)
    {
        if (p.artifactRemoval >= 0.01f)
        {
            // Lowers bins that stick out. A bin at 3 times its neighbours' mean gives (3 - 1.5) /
            // 3 = 0.5 and is halved at full artifactRemoval; from 4.5 times on it is removed
            // altogether.
            for (int k = R; k <= 1024; ++k)
            {
                const double m = neighbours (k, 3) + 1e-14;
                if (mag[(size_t) k] / m > 1.5)
                    out[(size_t) k] *= 1 - juce::jlimit (0.0, 1.0, (mag[(size_t) k] / m - 1.5) / 3) * p.artifactRemoval;
            }
            // Fills holes. With a neighbour mean of 1, a bin of 0.2 and full artifactRemoval, (1 -
            // 0.2) * 0.8 = 0.64 is added. The top bin is left out.
            for (int k = R; k <= 1023; ++k)
            {
                const double m = neighbours (k, 2);
                if (mag[(size_t) k] / (m + 1e-14) < 0.5)
                    out[(size_t) k] += std::min (2 * m, std::max ((m - mag[(size_t) k]) * p.artifactRemoval * 0.8, 0.0));
            }
        }
        // Half width of the averaging window in bins: 15 for full smoothing, and 1 for none
        // because of the minimum of 3.
        const int h = std::max ((int) (30 * std::max (p.envelopeSmoothing, 0.01f)), 3) / 2;
        // The envelope is the geometric mean of the magnitudes in the window. It is computed even
        // when smoothing is off, because the strength stage below reads it as well.
        for (int k = 0; k <= 1024; ++k)
        {
            const int lo = std::max (k - h, 0), hi = std::min (k + h, 1024);
            double sum = 0;
            for (int j = lo; j <= hi; ++j)
                sum += std::log (mag[(size_t) j] + 1e-14);
            env[(size_t) k] = std::exp (sum / (hi - lo + 1));
        }
        if (p.envelopeSmoothing >= 0.01f)
            for (int k = R; k <= 1024; ++k)
            {
                const double r = env[(size_t) k] / (mag[(size_t) k] + 1e-14);
                // Pulls the bin towards its envelope, by a factor between 0.5 and 2. With
                // smoothing 0.4 and an envelope twice the bin, the factor is 1 + 0.6 * 1 = 1.6.
                out[(size_t) k] *= juce::jlimit (0.5, 2.0, 1 + 1.5 * p.envelopeSmoothing * (juce::jlimit (0.3, 3.0, r) - 1));
            }
        if (p.strength >= 0.01f)
        {
            // Sources must lie below the start of the fade, so that rebuilt bins are not copied
            // from the region being rebuilt.
            const int L = std::max (C - 8, 1);
            for (int k = std::max (C - 8, 0); k <= 1024; ++k)
            {
                const double d = fade (k);
                // Takes the bin one octave down, or two octaves if that is not below L. With C =
                // 300 and L = 292, bin 400 reads bin 200, while bin 600 would need 300 and reads
                // 150.
                const int s = k / 2 < L ? k / 2 : k / 4;
                // The source must stand out from its floor by a factor of 3, and a target more
                // than 6 times above its own floor already has content and is kept. Source 0 is DC
                // and is refused.
                if (d < 0.01 || s >= L || s == 0 || mag[(size_t) s] < 3 * c.floor[(size_t) s] || mag[(size_t) k] > 6 * c.floor[(size_t) k])
                    continue;
                const double q = env[(size_t) s] > 1e-14 ? juce::jlimit (0.5, 2.0, env[(size_t) s] / (mag[(size_t) s] + 1e-14)) : 1.0;
                const double t = d * p.strength;
                // Blends from the existing bin to half the source, shaped by q. The phase is not
                // blended but replaced by twice the source's, as doubling a frequency doubles its
                // phase.
                out[(size_t) k] = out[(size_t) k] * (1 - t) + t * 0.5 * mag[(size_t) s] * q;
                outPh[(size_t) k] = 2 * ph[(size_t) s];
            }
        }
    }
    if (enhancement)
    {
        if (p.transientBoost >= 0.01f && c.transient >= 0.1)
            for (int k = std::max (C - 8, 0); k <= 1024; ++k)
                if (fade (k) >= 0.01)
                    out[(size_t) k] *= 1 + 0.5 * c.transient * p.transientBoost * fade (k);
        if (p.exciterAmount >= 0.01f)
            for (int k = std::max (C - 8, 0); k <= 1024; ++k)
            {
                // The exciter takes sources right up to C, not just up to the start of the fade,
                // and has no fallback to two octaves down.
                const int s = k / 2;
                if (fade (k) < 0.01 || k <= 1 || s >= C || mag[(size_t) s] < 3 * c.floor[(size_t) s])
                    continue;
                // At most 12 percent of the source is added. The phase moves by half that share,
                // so 6 percent of the way at full amount.
                const double e = fade (k) * p.exciterAmount * 0.12;
                out[(size_t) k] += mag[(size_t) s] * e;
                outPh[(size_t) k] = outPh[(size_t) k] * (1 - e / 2) + (e / 2) * 2 * ph[(size_t) s];
            }
    }
    for (int k = 0; k <= 1024; ++k)
    {
        buf[(size_t) (2 * k)] = (float) (out[(size_t) k] * std::cos (outPh[(size_t) k]));
        buf[(size_t) (2 * k + 1)] = (float) (out[(size_t) k] * std::sin (outPh[(size_t) k]));
    }
    fft.inverse (buf.data());
    // Moves the sum on by one hop and clears the last 512 places before the new frame is added.
    // The first 512 are then complete, because later frames no longer reach them.
    std::copy (c.acc.begin() + 512, c.acc.end(), c.acc.begin());
    std::fill (c.acc.begin() + 1536, c.acc.end(), 0.0f);
    for (int k = 0; k < 2048; ++k)
        c.acc[(size_t) k] += buf[(size_t) k] * window[(size_t) k];
    std::copy (c.acc.begin(), c.acc.begin() + 512, c.outBlock.begin());
}

juce::AudioBuffer<float> plainRun (const juce::AudioBuffer<float>& in, const DSEEProcessor::Parameters& p, double fs,
                                   bool restoration, bool enhancement)
{
    // Uses the processor's own binOf, so both sides work with the same bins.
    const int R = DSEEProcessor::binOf (p.restorationStartHz, fs), C = DSEEProcessor::binOf (p.crossoverHz, fs);
    korvo::RealFFT fft (11);
    std::vector<float> window (2048);
    // This Hann window is zero at both ends, since it divides by 2047. Its squares at a hop of 512
    // therefore add up to only approximately 1.5.
    for (int n = 0; n < 2048; ++n)
        window[(size_t) n] = 0.5f * (1.0f - std::cos (2.0f * juce::MathConstants<float>::pi * (float) n / 2047.0f));
    juce::AudioBuffer<float> out (in);
    for (int ch = 0; ch < in.getNumChannels(); ++ch)
    {
        PlainChannel c;
        float* x = out.getWritePointer (ch);
        for (int i = 0; i < in.getNumSamples(); ++i)
        {
            // Reads the dry line before the next step overwrites the slot, so d is the input from
            // 2048 samples ago.
            const float v = x[i], d = c.dry[(size_t) c.pos];
            c.ring[(size_t) c.pos] = c.dry[(size_t) c.pos] = v;
            c.pos = (c.pos + 1) & 2047;
            const float w = c.outBlock[(size_t) c.read];
            c.read = (c.read + 1) & 511;
            x[i] = d * (1 - p.wetLevel) + w * p.wetLevel;
            // The frame runs after the sample has been put out, so its result begins with the next
            // one. The first 512 places of a frame hold its oldest input, which makes the wet path
            // 2048 samples late, in step with the dry one.
            if (++c.since == 512)
            {
                c.read = c.since = 0;
                plainFrame (c, p, R, C, restoration, enhancement, fft, window);
            }
        }
    }
    return out;
}
} // namespace

TEST (DSEE, FrameAgreesWithThePlainPerBinComputation)
{
    // Quiet noise, then loud: the step sets off the transient boost.
    juce::AudioBuffer<float> in (2, 30000);
    juce::Random rng (3);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < in.getNumSamples(); ++i)
            in.setSample (ch, i, (i < 12000 ? 0.01f : 0.5f) * (rng.nextFloat() * 2 - 1));

    struct Case
    {
        const char* name;
        double fs;
        int block;
        // Edits a default parameter set, so a case states just what it changes.
        std::function<void (DSEEProcessor::Parameters&)> set;
        bool restoration = true, enhancement = true;
    };
    const Case cases[] = {
        { "defaults at 96 kHz", 96000, 512, [] (auto&) {} },
        { "Compressed row at 44.1 kHz, odd blocks", 44100, 300, [] (auto& p) {
              p = { 0, 0.6f, 0.7f, 0.6f, 3000, 8000, 1.0f, 0.7f, 0.4f }; } },
        { "everything full, crossover in the lowest bins", 384000, 512, [] (auto& p) {
              // 1000 Hz at 384 kHz is bin 5, so C - 8 is negative and the lower limits on the
              // loops and on L take effect. L is then 1, no source qualifies for the strength
              // stage, and the exciter still has some.
              p = { 1, 1, 1, 1, 1000, 1000, 1, 1, 1 }; } },
        { "crossover mid-band: sources end below the top bin", 48000, 480, [] (auto& p) {
              // The crossover is bin 256 and L is 248. From bin 992 on even k / 4 reaches L, so
              // those bins get no source.
              p.restorationStartHz = 2000; p.crossoverHz = 6000; p.strength = 0.8f; p.wetLevel = 1; } },
        { "both bins at the top", 16000, 512, [] (auto& p) {
              // Half the sample rate is 8 kHz, so both frequencies stop at bin 1024 and the loops
              // from R cover a single bin or none.
              p.restorationStartHz = 10000; p.crossoverHz = 16000; p.wetLevel = 1; } },
        { "least smoothing, no artefact removal", 48000, 512, [] (auto& p) {
              p.envelopeSmoothing = 0; p.artifactRemoval = 0; p.crossoverHz = 7000; p.wetLevel = 1; } },
        { "restoration off", 48000, 512, [] (auto& p) { p.wetLevel = 1; p.exciterAmount = 1; }, false, true },
        { "enhancement off", 48000, 512, [] (auto& p) { p.wetLevel = 1; p.strength = 1; }, true, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DSEEProcessor d;
        DSEEProcessor::Parameters p;
        c.set (p);
        d.bypassRestoration = ! c.restoration;
        d.bypassEnhancement = ! c.enhancement;
        prepareWith (d, p, c.fs);
        auto b = in;
        runContext (d, b, c.block);
        // Takes the parameters back from the processor, so the reference works with the values it
        // actually holds.
        const auto expected = plainRun (in, d.getParameters(), c.fs, c.restoration, c.enhancement);
        double worst = 0, peak = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < in.getNumSamples(); ++i)
            {
                worst = std::max (worst, (double) std::abs (b.getSample (ch, i) - expected.getSample (ch, i)));
                peak = std::max (peak, (double) std::abs (expected.getSample (ch, i)));
            }
        // Makes sure that the small difference below is not just two silent buffers agreeing.
        EXPECT_GT (peak, 0.1);
        EXPECT_LT (worst, 1e-5) << "peak " << peak;
    }
}

TEST (DoubleLanes, LogAndExpFollowTheLibrary)
{
    namespace L = korvo::lanes;
    // Each lane on its own: the table is filled pairwise with neighbouring inputs.
    auto worstOf = [] (const std::vector<double>& xs, auto fast, auto exact, auto scale)
    {
        double worst = 0;
        for (size_t i = 0; i + 1 < xs.size(); i += 2)
        {
            double got[2];
            // _mm_set_pd takes the upper lane first, so xs[i] lands in got[0].
            L::store (got, fast (_mm_set_pd (xs[i + 1], xs[i])));
            for (int lane = 0; lane < 2; ++lane)
            {
                const double x = xs[i + (size_t) lane], want = exact (x);
                const double units = std::abs (got[lane] - want) / scale (want);
                worst = std::max (worst, units);
                // Written as a negation so that NaN fails too: it compares false with 4.0, and
                // std::max above would keep the old worst.
                if (! (units <= 4.0))
                    ADD_FAILURE() << "x = " << x << ": " << got[lane] << " against " << want;
            }
        }
        return worst;
    };

    std::vector<double> logInputs { 2e-14, DBL_MIN, 1e-300, 1e299, 1.0, std::nextafter (1.0, 0.0), std::nextafter (1.0, 2.0),
                                    std::sqrt (2.0), 0.5, 2.0, 3.0, 1e-14, 1e12 };
    // Each power of two and the double just below it, where the exponent changes and the mantissa
    // wraps.
    for (int e = -60; e <= 60; ++e)
        for (double at : { 1.0, 1.0 - 1e-16 })
            logInputs.push_back (std::ldexp (at, e));
    for (int i = 0; i <= 128; ++i)   // both sides of every table slice
        for (double d : { -1e-15, 0.0, 1e-15 })
            logInputs.push_back (1.0 + i / 128.0 + d);
    juce::Random rng (11);
    for (int i = 0; i < 20000; ++i)   // the spectra's range, 1e-14 .. 1e12
        logInputs.push_back (std::pow (10.0, -14.0 + 26.0 * rng.nextDouble()));
    // The loop takes whole pairs, so an odd count is filled up to get the last entry tested.
    if (logInputs.size() % 2 != 0)
        logInputs.push_back (5.0);
    // The error is relative for results above 1 in size and absolute below. A purely relative
    // limit would fail near x = 1, where the logarithm passes through 0.
    const double logWorst = worstOf (logInputs, [] (__m128d x) { return L::log (x); }, [] (double x) { return std::log (x); },
                                     [] (double y) { return 4e-16 * std::max (1.0, std::abs (y)); });

    std::vector<double> expInputs { 0.0, -0.0, 1e-300, -1e-300, 700.0, -700.0, 1.0, -1.0, 1e-10, -1e-10 };
    for (int n = -200; n <= 200; ++n)   // halfway between table steps: the rounding of the step
        expInputs.push_back ((n + 0.5) * 0.69314718055994530942 / 128.0);
    for (int i = 0; i < 20000; ++i)
        expInputs.push_back (-700.0 + 1400.0 * rng.nextDouble());
    for (int i = 0; i < 2000; ++i)   // envelope over magnitude: near 0 .. a few tens
        expInputs.push_back (-40.0 + 80.0 * rng.nextDouble());
    // exp is positive throughout these inputs, so a purely relative scale works.
    const double expWorst = worstOf (expInputs, [] (__m128d x) { return L::exp (x); }, [] (double x) { return std::exp (x); },
                                     [] (double y) { return 4e-16 * y; });
    std::printf ("largest error: ln %.2f, exp %.2f (in units of 4e-16, relative)\n", logWorst, expWorst);

    // Outside their ranges the predicates send callers to the library.
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    // log accepts normal positive numbers: it takes DBL_MIN but refuses the subnormal 1e-310,
    // zero, negatives and 1e300. exp accepts -700 to 700 with both ends included. Infinity and NaN
    // are refused by both.
    const struct { double x; bool log, exp; } ranges[] = {
        { 1.0, true, true }, { DBL_MIN, true, true }, { 1e-310, false, true }, { 0.0, false, true }, { -1.0, false, true },
        { 1e300, false, false }, { 700.0, true, true }, { -700.0, false, true }, { 700.5, true, false }, { -701.0, false, false },
        { inf, false, false }, { nan, false, false },
    };
    for (const auto& r : ranges)
    {
        SCOPED_TRACE (r.x);
        const auto v = _mm_set1_pd (r.x);
        EXPECT_EQ (L::allLanes (L::logInRange (v)), r.log);
        EXPECT_EQ (L::allLanes (L::expInRange (v)), r.exp);
    }
}
} // namespace dseetest
