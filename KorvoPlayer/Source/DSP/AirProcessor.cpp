/*
 * Boosts or cuts the top of the spectrum with three recursive sections fed by differences between
 * nearby samples. Setters, presets and JSON all pass through clamped into shared, and process
 * copies that into live at the start of a block. It then loads both channels' state into two-lane
 * vectors, runs the sections per sample and stores the state back. The phase counters flip and k
 * serve both channels, so the lanes must advance together.
 */
#include "DSP/AirProcessor.h"
#include "DSP/ParameterRows.h"

#include <cmath>
#include <emmintrin.h>

namespace
{
using P = AirProcessor::Parameters;

const ParameterRow rows[P::numFields] = {
    { "air22k", "22K Tap", 0, 1, 0.01, 0.75, "", "Air", "knob" },
    { "air15k", "15K Tap", 0, 1, 0.01, 0.75, "", "Air", "knob" },
    { "air11k", "11K Tap", 0, 1, 0.01, 0.75, "", "Air", "knob" },
    { "filterQ", "Filter Q", 0, 1, 0.01, 0, "", "Air", "knob" },
    { "output", "Output", 0, 1, 0.01, 1, "", "Air", "dial" },
    { "wet", "Wet", 0, 1, 0.01, 1, "", "Air", "slider" },
};

// The 0..1 limit on filterQ keeps q = 2.1 - filterQ between 1.1 and 2.1, so the damping 1/q stays
// below 1 and the accumulators in process die away.
P clamped (P p) noexcept
{
    const P defaults;
    for (int i = 0; i < P::numFields; ++i)
        p.field (i) = ParameterRows::accept (p.field (i), 0.0, 1.0, defaults.field (i));
    return p;
}

P row (float a, float b, float c, float q, float out, float wet) { return { a, b, c, q, out, wet }; }

constexpr juce::uint32 seeds[2] = { 12345, 67890 };

// Left and right in the two lanes of one vector: the channels never mix, so each lane does
// exactly the arithmetic of its channel.
using Pair = double __attribute__ ((vector_size (16)));

inline Pair pairOf (double v) noexcept { return Pair { v, v }; }

// Selects bit by bit, so a mask lane must be all ones (takes a) or all zeros (takes b).
inline Pair pick (Pair mask, Pair a, Pair b) noexcept
{
    return (Pair) _mm_or_pd (_mm_and_pd ((__m128d) mask, (__m128d) a), _mm_andnot_pd ((__m128d) mask, (__m128d) b));
}

// (a - (a - b) / 256) / q: a 256th of the way towards b, damped (1/256 is exact; the damping
// comes as 1/q, a multiply instead of a divide on the recursion's critical path).
inline Pair towards (Pair a, Pair b, Pair damping) noexcept
{
    return (a - (a - b) * pairOf (1.0 / 256.0)) * damping;
}

inline Pair load (const double& l, const double& r) noexcept { return Pair { l, r }; }
inline void store (Pair v, double& l, double& r) noexcept { l = v[0]; r = v[1]; }
} // namespace

// Row 0 is what resetFromBridge loads. setPreset checks its index against numPresets, so that
// constant must change together with this table.
const std::vector<AirProcessor::Preset>& AirProcessor::presets()
{
    static const std::vector<Preset> table = {
        { "Default", row (0.75f, 0.75f, 0.75f, 0, 1, 1) },
        { "Bright Air", row (0.7f, 0.65f, 0.6f, 0, 1, 1) },
        { "Subtle Sheen", row (0.55f, 0.55f, 0.5f, 0, 1, 0.5f) },
        { "Sparkle", row (0.8f, 0.7f, 0.6f, 0.2f, 1, 1) },
    };
    return table;
}

AirProcessor::AirProcessor() = default;
AirProcessor::~AirProcessor() = default;

void AirProcessor::setParameters (const Parameters& p) { shared.write (clamped (p)); }

void AirProcessor::setPreset (int index)
{
    if (index >= 0 && index < numPresets)
        setParameters (presets()[(size_t) index].parameters);
}

AirProcessor::Parameters AirProcessor::getParameters() const { return shared.read(); }

juce::var AirProcessor::toJson() const
{
    const auto p = getParameters();
    auto* o = new juce::DynamicObject();
    juce::var v (o);
    ParameterRows::writeJson (*o, p, rows);
    return v;
}

void AirProcessor::fromJson (const juce::var& state)
{
    if (! state.isObject())
        return;
    // Starts from the current values, so a field that readJson leaves alone keeps its setting.
    auto p = getParameters();
    ParameterRows::readJson (state, p, rows);
    setParameters (p);
}

std::vector<DspParamDescriptor> AirProcessor::describeParameters()
{
    std::vector<DspParamDescriptor> out;
    ParameterRows::describe (out, rows);
    return out;
}

juce::StringArray AirProcessor::getPresetNames() { return presetNamesOf (presets()); }

void AirProcessor::prepare (const juce::dsp::ProcessSpec& spec)
{
    // A rate of zero or less keeps the previous one. No coefficient in process uses the rate, so
    // the bands move with Nyquist.
    if (spec.sampleRate > 0)
        sampleRate = spec.sampleRate;
    shared.takeNowInto (live);
    reset();
}

void AirProcessor::reset()
{
    for (auto& c : channels)
        c = Channel {};
    flip = false;
    subFlip[0] = subFlip[1] = false;
    k = 1;
}

void AirProcessor::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    if (bypassed.load (std::memory_order_acquire))
        return;
    auto& block = context.getOutputBlock();
    const int n = (int) block.getNumSamples();
    const int numCh = (int) block.getNumChannels();
    if (n == 0 || numCh == 0)
        return;
    shared.takeInto (live);

    auto cube = [] (double v) { return v * v * v; };
    // A boost needs a negative gain, because the sections track previous minus current. A tap of
    // 0.75 gives cube (0.5) = 0.125, so g22 is -0.25, g15 -0.125 and g11 -0.0625; 0.5 gives 0, and
    // lower values change the sign and cut.
    const double g22 = -2.0 * cube (2.0 * live.air22k - 1.0), g15 = -cube (2.0 * live.air15k - 1.0);
    const double g11 = -0.5 * cube (2.0 * live.air11k - 1.0), q = 2.1 - live.filterQ;
    const double output = live.output, wet = live.wet;
    float* io[2] = { block.getChannelPointer (0), numCh > 1 ? block.getChannelPointer (1) : nullptr };

    auto& l = channels[0];
    auto& r = channels[1];
    Pair a = load (l.a, r.a), b = load (l.b, r.b), c = load (l.c, r.c);
    Pair even[2] = { load (l.fourEven[0], r.fourEven[0]), load (l.fourEven[1], r.fourEven[1]) };
    Pair odd[2] = { load (l.fourOdd[0], r.fourOdd[0]), load (l.fourOdd[1], r.fourOdd[1]) };
    Pair fourPrev[2] = { load (l.fourPrev[0], r.fourPrev[0]), load (l.fourPrev[1], r.fourPrev[1]) };
    Pair twoEven = load (l.twoEven, r.twoEven), twoOdd = load (l.twoOdd, r.twoOdd);
    Pair prev1 = load (l.prev1, r.prev1), prev2 = load (l.prev2, r.prev2);

    // A sub-filter's flag flips once per channel, so the right channel always sees the left
    // one's opposite and the flag is back where it was after every sample: per lane, the
    // accumulator that gains (the other loses) is fixed for the block.
    Pair gainsEven[2], signs[2];
    for (int sub = 0; sub < 2; ++sub)
    {
        const bool left = subFlip[sub];
        // _mm_set_epi64x takes the high lane first, so the left channel's mask is the second
        // argument. With the flag false the left lane reads odd and the right lane reads even.
        gainsEven[sub] = (Pair) _mm_castsi128_pd (_mm_set_epi64x (left ? 0 : -1, left ? -1 : 0));
        signs[sub] = Pair { left ? 1.0 : -1.0, left ? -1.0 : 1.0 };
    }
    const Pair damping = pairOf (1.0 / q), g15s = pairOf (g15), g11s = pairOf (g11), g22s = pairOf (g22);
    const Pair outputs = pairOf (output), wets = pairOf (wet), drys = pairOf (1.0 - wet);

    for (int i = 0; i < n; ++i)
    {
        // k stands at 4 after every third sample, possibly across a block boundary, and wraps
        // here.
        if (k < 1 || k > 3)
            k = 1;
        const int sub = flip ? 1 : 0;
        double xl = io[0][i], xr = io[1] != nullptr ? (double) io[1][i] : 0.0;
        // Near-silence becomes a tiny constant, about 1.5e-13 left and 8e-13 right. A missing
        // right channel takes this path on every sample: its lane still runs but is not written
        // out.
        if (std::abs (xl) < 1.18e-23)
            xl = seeds[0] * 1.18e-17;
        if (std::abs (xr) < 1.18e-23)
            xr = seeds[1] * 1.18e-17;
        const Pair x { xl, xr };

        const Pair f3 = prev2 - x;
        Pair t;
        // Each accumulator gains on its own turn and loses on the next sample: a gains at k = 1
        // and loses at k = 2. The tap is the one that just gained, read before damping.
        if (k == 1) { a += f3; c -= f3; t = a; }
        else if (k == 2) { b += f3; a -= f3; t = b; }
        else { c += f3; b -= f3; t = c; }

        // One accumulator gains f, the other loses it (x * -1 and a - (-f) are exact).
        const Pair f4 = (fourPrev[sub] - x) * signs[sub];
        even[sub] += f4;
        odd[sub] -= f4;
        const Pair v = pick (gainsEven[sub], even[sub], odd[sub]);
        // The order matters: odd moves first, and even then moves towards the new odd.
        odd[sub] = towards (odd[sub], even[sub], damping);
        even[sub] = towards (even[sub], odd[sub], damping);
        fourPrev[sub] = x;

        const Pair f2 = prev1 - x;
        Pair h;
        // For input +1, -1, +1 and so on, f2 is -2, then +2, and both steps lower twoOdd and raise
        // twoEven, so the pair builds up. A constant input gives f2 = 0 and adds nothing.
        if (! flip) { twoOdd += f2; twoEven -= f2; h = twoOdd; }
        else { twoEven += f2; twoOdd -= f2; h = twoEven; }

        Pair y = x + g15s * t + g11s * v + g22s * h;
        // Scaled before the dry mix, so output leaves the dry share alone.
        if (output < 1.0)
            y *= outputs;
        if (wet < 1.0)
            y = wets * y + drys * x;
        io[0][i] = (float) y[0];
        if (io[1] != nullptr)
            io[1][i] = (float) y[1];

        a *= damping; b *= damping; c *= damping;
        twoOdd = towards (twoOdd, twoEven, damping);
        twoEven = towards (twoEven, twoOdd, damping);
        prev2 = prev1;
        prev1 = x;
        ++k;
        flip = ! flip;
    }

    // The next block resumes from these values; a state vector not stored here would fall back to
    // its value before this block.
    store (a, l.a, r.a); store (b, l.b, r.b); store (c, l.c, r.c);
    for (int sub = 0; sub < 2; ++sub)
    {
        store (even[sub], l.fourEven[sub], r.fourEven[sub]);
        store (odd[sub], l.fourOdd[sub], r.fourOdd[sub]);
        store (fourPrev[sub], l.fourPrev[sub], r.fourPrev[sub]);
    }
    store (twoEven, l.twoEven, r.twoEven); store (twoOdd, l.twoOdd, r.twoOdd);
    store (prev1, l.prev1, r.prev1); store (prev2, l.prev2, r.prev2);
}
