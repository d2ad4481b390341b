/*
 * Splits a stereo signal into four bands, compresses them side by side in the lanes of one vector,
 * sums them and mixes the sum with a dry copy. Settings arrive through setParameters, which clamps
 * them and writes them to the shared slot; processPart takes them into params at the start of each
 * part and derives the crossover and envelope coefficients from them. prepare has to run first,
 * because it sizes the buffers the audio path works in. Filter memories and the four envelopes
 * carry over from part to part until reset.
 */
#include "DSP/MultiBandCompressorProcessor.h"

#include <cmath>
#include <cstring>

namespace
{
constexpr const char* keys[4] = { "low", "midlow", "midhigh", "high" };
constexpr const char* labels[4] = { "Low", "MidLow", "MidHigh", "High" };
constexpr float dbPerOctave = 6.02059991f;  // 20 log10 2
constexpr float octavesPerDb = 0.166096405f; // log2 10 / 20

// log2 and exp2 of four floats, accurate to a few units in the last place (the library's
// scalar calls were most of the band loop's cost).
namespace VecMath
{
using V = BiquadLanes::V;
using I = int __attribute__ ((vector_size (16)));

inline V log2 (V x) noexcept
{
    // x = m * 2^e with m in [sqrt(1/2), sqrt(2)); ln m from the atanh series of (m-1)/(m+1).
    I bits;
    std::memcpy (&bits, &x, sizeof (bits));
    I e = ((bits >> 23) & 0xff) - 127;
    I mb = (bits & 0x007fffff) | 0x3f800000;
    V m;
    std::memcpy (&m, &mb, sizeof (m));
    // Folding at sqrt 2 keeps |t| below about 0.172, where five terms of the series are enough for
    // a float.
    const I big = m > 1.41421356f;
    m = big ? m * 0.5f : m;
    e = big ? e + 1 : e;
    const V t = (m - 1.0f) / (m + 1.0f), t2 = t * t;
    const V series = t * (2.0f + t2 * (0.666666667f + t2 * (0.4f + t2 * (0.285714286f + t2 * 0.222222222f))));
    return __builtin_convertvector (e, V) + series * 1.44269504f;
}

inline V exp2 (V y) noexcept
{
    // 2^y = 2^n * e^(f ln 2) with n the nearest whole number, |f| <= 1/2.
    y = y < -126.0f ? BiquadLanes::splat (-126.0f) : (y > 126.0f ? BiquadLanes::splat (126.0f) : y);
    // At 1.5 * 2^23 a float has no bits left for a fraction, so the addition itself rounds: 2.3
    // becomes 2. The two operations must not be reassociated, or they cancel and n equals y.
    const V n = (y + 12582912.0f) - 12582912.0f; // round to nearest
    const V z = (y - n) * 0.693147181f;
    const V p = 1.0f + z * (1.0f + z * (0.5f + z * (0.166666667f + z * (0.0416666667f + z * (0.00833333333f + z * (0.00138888889f + z * 0.000198412698f))))));
    // Builds 2^n directly in the exponent field. The clamp above keeps n within -126 to 126, so
    // the field stays between 1 and 253 and the scale is a normal float.
    const I ni = (__builtin_convertvector (n, I) + 127) << 23;
    V scale;
    std::memcpy (&scale, &ni, sizeof (scale));
    return p * scale;
}
} // namespace VecMath

} // namespace

// An index outside 0 to 3 is clamped to the nearest band, so the returned pointer is valid for any
// argument.
const char* MultiBandCompressorProcessor::bandKey (int b) noexcept { return keys[juce::jlimit (0, 3, b)]; }
const char* MultiBandCompressorProcessor::bandLabel (int b) noexcept { return labels[juce::jlimit (0, 3, b)]; }

MultiBandCompressorProcessor::MultiBandCompressorProcessor()
{
    // Derives the band coefficients from the default settings at 44100 Hz, so bandState is
    // consistent even before prepare.
    updateCompressorSettings();
}

MultiBandCompressorProcessor::~MultiBandCompressorProcessor() = default;

// Second-order Butterworth sections by the bilinear transform; the tree runs each one twice in
// series to make a fourth-order split. The low-pass uses 1/tan and the high-pass tan, which gives
// both the same poles. With f at a quarter of the rate n is 1 and c is 0.2929, so lp is { 0.2929,
// 0.5858, 0.2929, 0, 0.1716 }.
void MultiBandCompressorProcessor::CrossoverSet::setFrequency (float f, double sr) noexcept
{
    // The upper limit stays below half the rate, where the tangent would run to infinity: at 44100
    // Hz the highest crossover is 21609 Hz.
    f = juce::jlimit (20.0f, (float) (0.49 * sr), f);
    const float sq2 = std::sqrt (2.0f);
    const float pi = juce::MathConstants<float>::pi;
    {
        const float n = 1.0f / std::tan (pi * f / (float) sr);
        const float c = 1.0f / (1.0f + sq2 * n + n * n);
        const float low[5] = { c, 2 * c, c, 2 * c * (1 - n * n), c * (1 - sq2 * n + n * n) };
        // The numerator is the denominator reversed, which makes the gain 1 at every frequency and
        // leaves just the phase shift of the split.
        const float all[5] = { c * (1 - sq2 * n + n * n), 2 * c * (1 - n * n), 1.0f, 2 * c * (1 - n * n), c * (1 - sq2 * n + n * n) };
        std::copy (low, low + 5, lp);
        std::copy (all, all + 5, ap);
    }
    {
        const float n = std::tan (pi * f / (float) sr);
        const float c = 1.0f / (1.0f + sq2 * n + n * n);
        const float high[5] = { c, -2 * c, c, 2 * c * (n * n - 1), c * (1 - sq2 * n + n * n) };
        std::copy (high, high + 5, hp);
    }
}

void MultiBandCompressorProcessor::CrossoverTree::setCoefficients (const CrossoverSet& low, const CrossoverSet& mid,
                                                                  const CrossoverSet& high) noexcept
{
    // Lanes 0 and 1 carry left and right of the first branch, lanes 2 and 3 those of the second.
    // With lowPass set the two branches are the halves of a split; without it both are allpasses.
    auto pair = [] (BiquadLanes& lanes, const CrossoverSet& a, const CrossoverSet& b, bool lowPass)
    {
        const float* first = lowPass ? a.lp : a.ap;
        const float* second = lowPass ? b.hp : b.ap;
        lanes.setLane (0, first);
        lanes.setLane (1, first);
        lanes.setLane (2, second);
        lanes.setLane (3, second);
    };
    pair (split1, mid, mid, true);
    pair (split2, mid, mid, true);
    // Each branch passes the allpass of the split it does not go through itself. Both then carry
    // the same phase shift, and the four bands add up to a flat response; swapping high and low
    // here would put dips around the crossovers.
    pair (allpass, high, low, false);
    pair (lower1, low, low, true);
    pair (lower2, low, low, true);
    pair (upper1, high, high, true);
    pair (upper2, high, high, true);
}

void MultiBandCompressorProcessor::CrossoverTree::reset() noexcept
{
    for (auto* l : { &split1, &split2, &allpass, &lower1, &lower2, &upper1, &upper2 })
        l->reset();
}

void MultiBandCompressorProcessor::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate > 0 ? spec.sampleRate : 44100.0;
    maxBlock = (int) juce::jmax<juce::uint32> (1, spec.maximumBlockSize);
    // A placeholder that gives the tree valid coefficients. The dirty flag set below makes
    // processPart compute the real ones at the new rate.
    for (auto& c : crossovers)
        c.setFrequency (1000.0f, sampleRate);
    tree.setCoefficients (crossovers[0], crossovers[1], crossovers[2]);
    inputCopy.setSize (2, maxBlock);
    for (auto& b : bandBuffers)
        b.setSize (2, maxBlock);
    // The mix glides over 20 ms, 960 samples at 48000 Hz. Current and target are set together so
    // that playback starts at the chosen mix instead of fading to it.
    mixRamp.reset (juce::jmax (1, (int) (0.02 * sampleRate)));
    mixRamp.setCurrentAndTargetValue (getParameters().mix);
    crossoverDirty = true;
    shared.markChanged();
    updateCompressorSettings();
    reset();
}

// The bypass flag is tested here and not in processBuffer, so a caller that drives processBuffer
// directly decides for itself.
void MultiBandCompressorProcessor::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    if (! bypassed.load())
        processBuffer (context.getOutputBlock());
}

void MultiBandCompressorProcessor::reset()
{
    tree.reset();
    // An envelope of 0 dB means no gain reduction.
    for (auto& s : bandState)
        s.envelopeDb = 0.0f;
    inputCopy.clear();
    for (auto& b : bandBuffers)
        b.clear();
}

MultiBandCompressorProcessor::Parameters MultiBandCompressorProcessor::clamped (const Parameters& in)
{
    static const auto rows = describeParameters();
    Parameters p = in;
    auto c = [] (const DspParamDescriptor& d, float& v) { v = (float) d.clampValue (v); };
    for (int b = 0; b < 4; ++b)
    {
        auto& s = p.bands[(size_t) b];
        // The fields are matched to their rows by position: eight rows per band, of which the
        // first six are numbers and the last two switches. The ratio of band 2 is row 20, and the
        // shared settings start at row 32.
        const auto* r = &rows[(size_t) b * 8];
        c (r[0], s.threshold); c (r[1], s.knee); c (r[2], s.attack); c (r[3], s.release); c (r[4], s.ratio); c (r[5], s.makeup);
    }
    c (rows[32], p.crossoverLowHz); c (rows[33], p.crossoverMidHz); c (rows[34], p.crossoverHighHz); c (rows[35], p.mix);
    return p;
}

void MultiBandCompressorProcessor::setParameters (const Parameters& p)
{
    const auto safe = clamped (p);
    shared.write (safe);
}

MultiBandCompressorProcessor::Parameters MultiBandCompressorProcessor::getParameters() const
{
    return shared.read();
}

void MultiBandCompressorProcessor::updateCompressorSettings()
{
    for (int b = 0; b < 4; ++b)
    {
        const auto& s = params.bands[(size_t) b];
        auto& st = bandState[b];
        st.threshold = s.threshold;
        st.knee = s.knee;
        st.halfKnee = 0.5f * s.knee;
        // The slope is dB of gain change per dB over the threshold. Ratio 4 gives -0.75, so 10 dB
        // over is turned down by 7.5 dB; ratios above 15.9 become a limiter with slope -1.
        st.slope = s.ratio > 15.9f ? -1.0f : 1.0f / s.ratio - 1.0f;
        // One-pole coefficient for a time constant in ms: 30 ms at 44100 Hz is 1323 samples and
        // gives about 0.00076. The floor avoids a division by zero, and a time of 0 yields a
        // coefficient of practically 1, so the envelope jumps at once.
        st.attackCoeff = 1.0 - std::exp (-1.0 / (sampleRate * std::max ((double) s.attack * 0.001, 1e-7)));
        st.releaseCoeff = 1.0 - std::exp (-1.0 / (sampleRate * std::max ((double) s.release * 0.001, 1e-7)));
    }
}

void MultiBandCompressorProcessor::processBuffer (juce::dsp::AudioBlock<float> block)
{
    if (inputCopy.getNumSamples() == 0)
        return; // not prepared
    const auto total = block.getNumSamples();
    const auto part = (size_t) inputCopy.getNumSamples();
    for (size_t start = 0; start < total; start += part)
        processPart (block.getSubBlock (start, juce::jmin (part, total - start)));
}

void MultiBandCompressorProcessor::processPart (juce::dsp::AudioBlock<float> block)
{
    const int n = (int) block.getNumSamples();
    const int k = (int) block.getNumChannels();
    if (n < 1 || k < 1)
        return;
    // Channels past the second are left as they came.
    const int used = juce::jmin (k, 2);

    shared.takeInto (params);

    const float xf[3] = { params.crossoverLowHz, params.crossoverMidHz, params.crossoverHighHz };
    bool newCrossovers = crossoverDirty;
    // The tangents are computed again just for a frequency that differs from the one last applied,
    // or for all three after prepare.
    for (int i = 0; i < 3; ++i)
        if (crossoverDirty || xf[i] != appliedCrossovers[i])
        {
            crossovers[i].setFrequency (xf[i], sampleRate);
            appliedCrossovers[i] = xf[i];
            newCrossovers = true;
        }
    if (newCrossovers)
        tree.setCoefficients (crossovers[0], crossovers[1], crossovers[2]);
    crossoverDirty = false;
    const juce::ScopedNoDenormals noDenormals;

    mixRamp.setTargetValue (params.mix);
    // The ramp is advanced by the whole part and its end value used throughout, so the mix moves
    // in steps of one part.
    mixRamp.skip (n);
    const float m = mixRamp.getCurrentValue();
    updateCompressorSettings();

    // Keeps the dry signal, since the block is overwritten at the end. For mono input channel 0
    // fills both sides, so the four-lane filters need no special case.
    for (int ch = 0; ch < 2; ++ch)
        inputCopy.copyFrom (ch, 0, block.getChannelPointer ((size_t) juce::jmin (ch, used - 1)), n);

    {
        using V = BiquadLanes::V;
        const float* inL = inputCopy.getReadPointer (0);
        const float* inR = inputCopy.getReadPointer (1);
        float* band[4][2];
        for (int b = 0; b < 4; ++b)
            for (int ch = 0; ch < 2; ++ch)
                band[b][ch] = bandBuffers[b].getWritePointer (ch);
        auto& t = tree;
        for (int i = 0; i < n; ++i)
        {
            // The input goes in twice, as L, R, L, R: lanes 0 and 1 come out as the low half and
            // lanes 2 and 3 as the high half. Each later split duplicates its own pair in the same
            // way.
            const V split = t.split2.process (t.split1.process (V { inL[i], inR[i], inL[i], inR[i] }));
            const V branch = t.allpass.process (split);
            const V lower = t.lower2.process (t.lower1.process (V { branch[0], branch[1], branch[0], branch[1] }));
            const V upper = t.upper2.process (t.upper1.process (V { branch[2], branch[3], branch[2], branch[3] }));
            band[0][0][i] = lower[0]; band[0][1][i] = lower[1];
            band[1][0][i] = lower[2]; band[1][1][i] = lower[3];
            band[2][0][i] = upper[0]; band[2][1][i] = upper[1];
            band[3][0][i] = upper[2]; band[3][1][i] = upper[3];
        }
    }

    bool anySolo = false;
    for (auto& s : params.bands)
        anySolo = anySolo || s.solo;

    // The four band compressors run side by side, band b in lane b; a bypassed band keeps
    // its audio and envelope, a band silenced by another band's solo is cleared.
    using V = BiquadLanes::V;
    using M = int __attribute__ ((vector_size (16)));
    V threshold {}, halfKnee {}, kneeFloor {}, slope {}, release {}, attack {}, makeup {}, env {};
    M active {};
    float* bl[4];
    float* br[4];
    for (int b = 0; b < 4; ++b)
    {
        const auto& s = params.bands[(size_t) b];
        const auto& st = bandState[b];
        bl[b] = bandBuffers[b].getWritePointer (0);
        br[b] = bandBuffers[b].getWritePointer (1);
        if (! s.bypass && anySolo && ! s.solo)
            bandBuffers[b].clear (0, n);
        // All bits set marks a lane as active, the mask form that the vector selections below use.
        // With band 0 soloed and band 1 bypassed, lane 0 alone is active, band 1 passes unchanged
        // and bands 2 and 3 are silent.
        active[b] = (! s.bypass && ! (anySolo && ! s.solo)) ? -1 : 0;
        threshold[b] = st.threshold;
        halfKnee[b] = st.halfKnee;
        // Keeps the knee formula free of a division by zero when the knee is 0; its result is not
        // selected then.
        kneeFloor[b] = std::max (st.knee, 0.001f);
        slope[b] = st.slope;
        release[b] = (float) st.releaseCoeff;
        attack[b] = (float) st.attackCoeff;
        makeup[b] = s.makeup <= -100.0f ? 0.0f : std::pow (10.0f, s.makeup / 20.0f);
        env[b] = st.envelopeDb;
    }

    if (active[0] || active[1] || active[2] || active[3])
    {
        const V zero {}, floorDb = BiquadLanes::splat (-100.0f);
        for (int i = 0; i < n; ++i)
        {
            const V l { bl[0][i], bl[1][i], bl[2][i], bl[3][i] };
            const V r { br[0][i], br[1][i], br[2][i], br[3][i] };
            const V al = l < 0.0f ? -l : l, ar = r < 0.0f ? -r : r;
            // The louder channel sets the level and both get the same gain, so the stereo image
            // does not shift.
            const V level = used > 1 ? (al < ar ? ar : al) : al;
            const V db = dbPerOctave * VecMath::log2 (level);
            const V levelDb = level > 0.0f ? (db < floorDb ? floorDb : db) : floorDb;
            const V over = levelDb - threshold;
            // The parabola meets both straight parts: it is 0 at -halfKnee and over * slope at
            // +halfKnee. With a 10 dB knee and slope -0.75, a level right at the threshold gives
            // 25 * -0.75 * 0.5 / 10 = -0.94 dB.
            const V knee = (over + halfKnee) * (over + halfKnee) * slope * 0.5f / kneeFloor;
            const V g = over <= -halfKnee ? zero : (over > halfKnee ? over * slope : knee);
            const V d = g - env;
            // The envelope is a gain in dB, zero or negative, so a rising value means recovery and
            // takes the release coefficient, a falling one the attack.
            env = active ? env + d * (d >= 0.0f ? release : attack) : env;
            const V gain = (env <= -100.0f ? zero : VecMath::exp2 (env * octavesPerDb)) * makeup;
            const V lo = active ? l * gain : l, ro = active ? r * gain : r;
            for (int b = 0; b < 4; ++b)
            {
                bl[b][i] = lo[b];
                br[b][i] = ro[b];
            }
        }
        for (int b = 0; b < 4; ++b)
            bandState[b].envelopeDb = env[b];
    }

    for (int ch = 0; ch < used; ++ch)
    {
        float* out = block.getChannelPointer ((size_t) ch);
        const float* in = inputCopy.getReadPointer (ch);
        const float* b0 = bandBuffers[0].getReadPointer (ch);
        const float* b1 = bandBuffers[1].getReadPointer (ch);
        const float* b2 = bandBuffers[2].getReadPointer (ch);
        const float* b3 = bandBuffers[3].getReadPointer (ch);
        for (int i = 0; i < n; ++i)
        {
            const float sum = b0[i] + b1[i] + b2[i] + b3[i];
            out[i] = m * sum + (1.0f - m) * in[i];
        }
    }
}

std::vector<DspParamDescriptor> MultiBandCompressorProcessor::describeParameters()
{
    std::vector<DspParamDescriptor> rows;
    using D = DspParamDescriptor;
    // clamped relies on this order and on eight rows per band; a row added or moved here needs its
    // indices changed too.
    for (int b = 0; b < 4; ++b)
    {
        const juce::String k = keys[b], L = labels[b];
        rows.push_back (D::makeFloat (k + "_threshold", L + " Threshold", -50, 10, 0.1, -10, "dB", L));
        rows.push_back (D::makeFloat (k + "_knee", L + " Knee", 0, 30, 0.1, 0, "dB", L));
        rows.push_back (D::makeFloat (k + "_attack", L + " Attack", 0, 100, 0.1, 30, "ms", L));
        rows.push_back (D::makeFloat (k + "_release", L + " Release", 0, 500, 0.1, 150, "ms", L));
        rows.push_back (D::makeFloat (k + "_ratio", L + " Ratio", 1, 16, 0.1, 4, ":1", L));
        rows.push_back (D::makeFloat (k + "_makeup", L + " Makeup", -10, 20, 0.1, 0, "dB", L));
        rows.push_back (D::makeBool (k + "_bypass", L + " Bypass", false, L));
        rows.push_back (D::makeBool (k + "_solo", L + " Solo", false, L));
    }
    rows.push_back (D::makeFloat ("crossoverLowHz", "Crossover Low", 20, 2000, 1, 80, "Hz", "Crossover"));
    rows.push_back (D::makeFloat ("crossoverMidHz", "Crossover Mid", 200, 6000, 1, 440, "Hz", "Crossover"));
    rows.push_back (D::makeFloat ("crossoverHighHz", "Crossover High", 1000, 16000, 1, 2200, "Hz", "Crossover"));
    rows.push_back (D::makeFloat ("mix", "Mix", 0, 1, 0.01, 1, {}, "Output"));
    return rows;
}
