#include "DSP/AirProcessor.h"
#include "DSP/ParameterRows.h"

#include <cmath>

namespace
{
using P = AirProcessor::Parameters;

const ParameterRow rows[P::numFields] = {
    { "air22k", "22K Tap", 0, 1, 0.01, 0.5, "", "Air", "knob" },
    { "air15k", "15K Tap", 0, 1, 0.01, 0.5, "", "Air", "knob" },
    { "air11k", "11K Tap", 0, 1, 0.01, 0.5, "", "Air", "knob" },
    { "filterQ", "Filter Q", 0, 1, 0.01, 0, "", "Air", "knob" },
    { "output", "Output", 0, 1, 0.01, 1, "", "Air", "dial" },
    { "wet", "Wet", 0, 1, 0.01, 1, "", "Air", "slider" },
};

P clamped (P p) noexcept
{
    const P defaults;
    for (int i = 0; i < P::numFields; ++i)
        p.field (i) = ParameterRows::accept (p.field (i), 0.0, 1.0, defaults.field (i));
    return p;
}

P row (float a, float b, float c, float q, float out, float wet) { return { a, b, c, q, out, wet }; }

constexpr juce::uint32 seeds[2] = { 12345, 67890 };
} // namespace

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
    const double g22 = -2.0 * cube (2.0 * live.air22k - 1.0), g15 = -cube (2.0 * live.air15k - 1.0);
    const double g11 = -0.5 * cube (2.0 * live.air11k - 1.0), q = 2.1 - live.filterQ;
    const double output = live.output, wet = live.wet;
    float* io[2] = { block.getChannelPointer (0), numCh > 1 ? block.getChannelPointer (1) : nullptr };

    for (int i = 0; i < n; ++i)
    {
        if (k < 1 || k > 3)
            k = 1;
        const int sub = flip ? 1 : 0;
        double xs[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            auto& s = channels[ch];
            double x = io[ch] != nullptr ? (double) io[ch][i] : 0.0;
            if (std::abs (x) < 1.18e-23)
                x = seeds[ch] * 1.18e-17;
            xs[ch] = x;

            const double f3 = s.prev2 - x;
            double t;
            if (k == 1) { s.a += f3; s.c -= f3; t = s.a; }
            else if (k == 2) { s.b += f3; s.a -= f3; t = s.b; }
            else { s.c += f3; s.b -= f3; t = s.c; }

            const double f4 = s.fourPrev[sub] - x;
            double v;
            auto& even = s.fourEven[sub];
            auto& odd = s.fourOdd[sub];
            if (subFlip[sub]) { even += f4; odd -= f4; v = even; }
            else { odd += f4; even -= f4; v = odd; }
            odd = (odd - (odd - even) / 256.0) / q;
            even = (even - (even - odd) / 256.0) / q;
            s.fourPrev[sub] = x;
            subFlip[sub] = ! subFlip[sub];   // shared by the channels, so right sees left's turn

            const double f2 = s.prev1 - x;
            double h;
            if (! flip) { s.twoOdd += f2; s.twoEven -= f2; h = s.twoOdd; }
            else { s.twoEven += f2; s.twoOdd -= f2; h = s.twoEven; }

            double y = x + g15 * t + g11 * v + g22 * h;
            if (output < 1.0)
                y *= output;
            if (wet < 1.0)
                y = wet * y + (1.0 - wet) * x;
            if (io[ch] != nullptr)
                io[ch][i] = (float) y;
        }
        for (int ch = 0; ch < 2; ++ch)
        {
            auto& s = channels[ch];
            s.a /= q; s.b /= q; s.c /= q;
            s.twoOdd = (s.twoOdd - (s.twoOdd - s.twoEven) / 256.0) / q;
            s.twoEven = (s.twoEven - (s.twoEven - s.twoOdd) / 256.0) / q;
            s.prev2 = s.prev1;
            s.prev1 = xs[ch];
        }
        ++k;
        flip = ! flip;
    }
}
