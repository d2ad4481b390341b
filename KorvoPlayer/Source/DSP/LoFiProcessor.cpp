#include "DSP/LoFiProcessor.h"
#include "DSP/ParameterRows.h"

#include <cmath>
#include <cstring>

namespace
{
using LoFiParams = LoFiProcessor::Parameters;

const ParameterRow loFiRows[LoFiParams::numFloats] = {
    { "derez", "Freq Derez", 0, 1, 0.01, 1, "", "DeRez", "slider" },
    { "bitDepth", "Bit Depth", 0, 1, 0.01, 1, "", "DeRez", "slider" },
    { "soften", "Soften", 0, 1, 0.01, 0.5, "", "DeRez", "knob" },
    { "wear", "Wear", 0, 1, 0.01, 0.064, "", "GrooveWear", "knob" },
    { "gvMix", "Mix", 0, 1, 0.01, 1, "%", "GrooveWear", "slider" },
    { "amount", "Amount", 0, 1, 0.01, 0, "", "DustBunny", "knob" },
    { "antiAlias", "Anti-Alias", 0.02, 0.1, 0.001, 0.04142136, "", "DustBunny", "knob" },
    { "decay", "Decay", 0.8, 0.99, 0.001, 0.9159656, "", "DustBunny", "knob" },
    { "depth", "Depth", 0, 1, 0.01, 0, "", "Flutter", "knob" },
    { "flutter", "Flutter", 0, 1, 0.01, 0.5, "", "Flutter", "knob" },
    { "wow", "Wow", 0, 1, 0.01, 1, "", "Flutter", "knob" },
};

LoFiParams clampedLoFi (LoFiParams p) noexcept
{
    const LoFiParams defaults;
    for (int i = 0; i < LoFiParams::numFloats; ++i)
    {
        // The crackle's anti-alias and decay may go below their sliders (the wobble preset
        // stores 0 and 0.7); only their upper ends matter for stability.
        const double lo = i == 6 || i == 7 ? 0.0 : loFiRows[i].min;
        p.field (i) = ParameterRows::accept (p.field (i), lo, loFiRows[i].max, defaults.field (i));
    }
    p.mode = juce::jlimit (0, 3, p.mode);
    return p;
}

LoFiParams loFiRow (int mode, float derez, float bits, float soften, float wear, float mix, float amount, float aa, float decay, float depth, float flutter, float wow)
{
    LoFiParams p;
    p.mode = mode; p.derez = derez; p.bitDepth = bits; p.soften = soften; p.wear = wear; p.gvMix = mix;
    p.amount = amount; p.antiAlias = aa; p.decay = decay; p.depth = depth; p.flutter = flutter; p.wow = wow;
    return p;
}

constexpr juce::uint32 seeds[2] = { 12345, 67890 };

inline double guarded (double x, int ch) noexcept { return std::abs (x) < 1.18e-23 ? seeds[ch] * 1.18e-17 : x; }
} // namespace

const std::vector<LoFiProcessor::Preset>& LoFiProcessor::presets()
{
    static const std::vector<Preset> table = {
        { "Default", loFiRow (0, 1, 1, 0.5f, 0.064f, 1, 0, 0.04142136f, 0.9159656f, 0, 0.5f, 1) },
        { "8-Bit Crush", loFiRow (0, 0, 0.2f, 0.5f, 0.064f, 1, 0, 0.04142136f, 0.9159656f, 0, 0.5f, 1) },
        { "Worn Vinyl", loFiRow (1, 0.064f, 1, 0, 0.35f, 1, 0, 0.04142136f, 0.9159656f, 0, 0.5f, 1) },
        { "Dusty", loFiRow (2, 0, 0, 0, 0, 0, 0.5f, 0.04142136f, 0.9159656f, 0, 0.5f, 1) },
        { "Tape Wobble", loFiRow (3, 0, 0, 0, 0, 0, 0, 0, 0.7f, 0.6f, 1, 1) },
    };
    return table;
}

LoFiProcessor::LoFiProcessor()
{
    prepare ({ 44100.0, 512, 2 });
}

LoFiProcessor::~LoFiProcessor() = default;

void LoFiProcessor::setParameters (const Parameters& p) { shared.write (clampedLoFi (p)); }

void LoFiProcessor::setPreset (int index)
{
    if (index >= 0 && index < numPresets)
        setParameters (presets()[(size_t) index].parameters);
}

LoFiProcessor::Parameters LoFiProcessor::getParameters() const { return shared.read(); }

juce::var LoFiProcessor::toJson() const
{
    const auto p = getParameters();
    auto* o = new juce::DynamicObject();
    juce::var v (o);
    o->setProperty ("mode", p.mode);
    ParameterRows::writeJson (*o, p, loFiRows);
    return v;
}

void LoFiProcessor::fromJson (const juce::var& state)
{
    if (! state.isObject())
        return;
    auto p = getParameters();
    double x;
    if (state.hasProperty ("mode") && DspJson::readNumber (state["mode"], x) && std::isfinite (x))
        p.mode = (int) juce::jlimit (-1.0, 4.0, x);
    ParameterRows::readJson (state, p, loFiRows);
    setParameters (p);
}

std::vector<DspParamDescriptor> LoFiProcessor::describeParameters()
{
    std::vector<DspParamDescriptor> out { DspParamDescriptor::makeInt ("mode", "Mode", 0, 3, 0, {}, "Mode") };
    ParameterRows::describe (out, loFiRows);
    return out;
}

juce::StringArray LoFiProcessor::getPresetNames() { return presetNamesOf (presets()); }

double LoFiProcessor::snapAwayFromZero (double v, double q) noexcept
{
    // The whole multiple taken in one step: a loop of subtractions would never end on
    // an infinite sample.
    if (v == 0.0 || ! std::isfinite (v))
        return v;
    return std::copysign (std::ceil (std::abs (v) / q) * q, v);
}

//==============================================================================
void LoFiProcessor::prepare (const juce::dsp::ProcessSpec& spec)
{
    if (spec.sampleRate > 0)
        sampleRate = spec.sampleRate;
    // The flutter offset reaches twice 70 x rate / 44.1 kHz samples; 1000 positions hold it
    // up to about 315 kHz, the line grows beyond that.
    lineLength = juce::jmax (1000, (int) std::ceil (140.0 * sampleRate / 44100.0) + 4);
    for (auto& l : flutterLine)
        l.assign ((size_t) lineLength + 2, 0.0);
    shared.takeNowInto (live);
    reset();
}

void LoFiProcessor::reset()
{
    rate = quantum = position = 0;
    std::memset (held, 0, sizeof (held));
    std::memset (previous, 0, sizeof (previous));
    std::memset (stageHistory, 0, sizeof (stageHistory));
    std::memset (stagePrevious, 0, sizeof (stagePrevious));
    std::memset (last, 0, sizeof (last));
    std::memset (accP, 0, sizeof (accP));
    std::memset (accQ, 0, sizeof (accQ));
    std::memset (carried, 0, sizeof (carried));
    for (auto& l : flutterLine)
        std::fill (l.begin(), l.end(), 0.0);
    writeIndex = lineLength - 1;
    flutterRate = 0.5;
    sweep = juce::MathConstants<double>::pi;
    target = 0.5;
}

void LoFiProcessor::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    if (bypassed.load (std::memory_order_acquire))
        return;
    auto& block = context.getOutputBlock();
    const int n = (int) block.getNumSamples();
    const int numCh = (int) block.getNumChannels();
    if (n == 0 || numCh == 0)
        return;
    shared.takeInto (live);
    float* l = block.getChannelPointer (0);
    float* r = numCh > 1 ? block.getChannelPointer (1) : nullptr;
    switch (live.mode)
    {
        case 0: deRez (l, r, n); break;
        case 1: grooveWear (l, r, n); break;
        case 2: dustBunny (l, r, n); break;
        case 3: flutterMode (l, r, n); break;
        default: break;
    }
}

void LoFiProcessor::deRez (float* l, float* r, int n) noexcept
{
    const double d = live.derez;
    const double a = juce::jmin (d * d * d + 0.0005, 1.0);
    const double nb = 1.0 - live.bitDepth, b = nb * nb * nb / 3.0;
    const double soften = live.soften, rateTarget = a * 44100.0 / sampleRate;
    // Rate and quantum glide to their targets and, a fraction of a second later, arrive
    // exactly (the next step returns the same value): from then on their divisions are
    // skipped.
    const bool settled = (999.0 * rate + rateTarget) / 1000.0 == rate && (999.0 * quantum + b) / 1000.0 == quantum;
    float* io[2] = { l, r };
    for (int i = 0; i < n; ++i)
    {
        double x[2] {};
        for (int ch = 0; ch < 2; ++ch)
            if (io[ch] != nullptr)
                x[ch] = b == 0.0 ? guarded (io[ch][i], ch) : (double) io[ch][i];
        if (! settled)
        {
            rate = (999.0 * rate + rateTarget) / 1000.0;
            quantum = (999.0 * quantum + b) / 1000.0;
        }
        position += rate;
        const bool step = position > 1.0;
        if (step)
            position -= 1.0;
        for (int ch = 0; ch < 2; ++ch)
        {
            if (io[ch] == nullptr)
                continue;
            double v = held[ch];
            if (step)
            {
                const double next = x[ch] * (1.0 - position) + previous[ch] * position;
                v = soften * next + (1.0 - soften) * held[ch];
                held[ch] = next;
            }
            if (quantum > 0.0005)
                v = (1.0 - quantum) * snapAwayFromZero (v, quantum);
            io[ch][i] = (float) v;
            previous[ch] = x[ch];
        }
    }
}

void LoFiProcessor::grooveWear (float* l, float* r, int n) noexcept
{
    double weight[20] {};
    const double s = (double) live.wear * live.wear * 19.0 + 1.0;
    double remaining = s;
    for (int i = 0; i < 20; ++i)
    {
        if (remaining > 1.0)
        {
            weight[i] = 1.0;
            remaining -= 1.0;
        }
        else
        {
            weight[i] = remaining;
            break;
        }
    }
    for (auto& w : weight)
        w /= juce::jmax (s, 1.0);

    const double d = 4.0 * live.gvMix;
    const double mix[4] = { juce::jmin (d, 1.0) / 2.0,
                            d >= 2 ? 0.5 : d >= 1 ? (d - 1) / 2.0 : 0.0,
                            d >= 3 ? 0.5 : d >= 2 ? (d - 2) / 2.0 : 0.0,
                            d >= 3 ? (d - 3) / 2.0 : 0.0 };
    float* io[2] = { l, r };
    for (int i = 0; i < n; ++i)
        for (int ch = 0; ch < 2; ++ch)
        {
            if (io[ch] == nullptr)
                continue;
            double x = guarded (io[ch][i], ch);
            for (int k = 0; k < 4; ++k)
            {
                if (mix[k] <= 0.0)
                    continue;
                double* h = stageHistory[k][ch];
                const double e = x - stagePrevious[k][ch];
                std::memmove (h + 1, h, 19 * sizeof (double));
                h[0] = e;
                double avg = 0;
                for (int j = 0; j < 20; ++j)
                    avg += weight[j] * h[j];
                stagePrevious[k][ch] = x;
                x = (1.0 - mix[k]) * x + mix[k] * (x - (e - avg));
            }
            io[ch][i] = (float) x;
        }
}

void LoFiProcessor::dustBunny (float* l, float* r, int n) noexcept
{
    const auto base = (juce::uint32) (1000.0 * std::pow (1.255 - live.amount, 5.0));
    const juce::uint32 mask = base * base;
    const double aa = live.antiAlias, decay = live.decay;
    auto test = [mask] (double v)
    {
        const float f = (float) v;
        juce::uint32 bits;
        std::memcpy (&bits, &f, sizeof (bits));
        return (bits & mask) == 0 ? -v : 0.0;
    };
    float* io[2] = { l, r };
    for (int i = 0; i < n; ++i)
        for (int ch = 0; ch < 2; ++ch)
        {
            if (io[ch] == nullptr)
                continue;
            const double x = guarded (io[ch][i], ch);
            auto* h = last[ch];
            const double t = (x + h[0] + aa * (h[2] - h[1])) * 0.5;
            const double e1 = test (t);
            const double q1 = e1 + decay * accP[ch];
            const double p1 = decay * accQ[ch] - e1;
            const double e2 = test (x);
            const double q2 = e2 + decay * p1;
            const double p2 = decay * q1 - e2;
            accP[ch] = p2;
            accQ[ch] = q2;
            io[ch][i] = (float) (x + (decay * q1 + decay * q2 + carried[ch]) / 0.734);
            carried[ch] = 0.5 * decay * q2;
            h[2] = h[1];
            h[1] = h[0];
            h[0] = x;
        }
}

void LoFiProcessor::flutterMode (float* l, float* r, int n) noexcept
{
    const double ratio = sampleRate / 44100.0, g = (double) live.depth * live.depth;
    const double D = ratio * g * 70.0, c = g * live.flutter * 0.0024 / ratio;
    const int B = lineLength, last1 = B - 1, last2 = B - 2;
    const double wow = live.wow;
    float* io[2] = { l, r };
    for (int i = 0; i < n; ++i)
    {
        if (writeIndex > last2 || writeIndex < 0)
            writeIndex = last1;
        for (int ch = 0; ch < 2; ++ch)
            if (io[ch] != nullptr)
                flutterLine[ch][(size_t) writeIndex] = guarded (io[ch][i], ch);
        // Within the line whatever the rate: the offset is held below its length.
        const double o = juce::jlimit (0.0, (double) last2, D + std::sin (sweep) * D * flutterRate * flutterRate * wow);
        const int whole = (int) o;
        const double f = o - whole;
        const int k = writeIndex + whole;
        const int i0 = k > last1 ? k - B : k;
        const int i1 = k >= last1 ? k + 1 - B : k + 1;
        for (int ch = 0; ch < 2; ++ch)
            if (io[ch] != nullptr)
                io[ch][i] = (float) (flutterLine[ch][(size_t) i0] * (1.0 - f) + f * flutterLine[ch][(size_t) i1]);
        flutterRate = c * target + (1.0 - c) * flutterRate;
        sweep += c * flutterRate;
        if (sweep >= juce::MathConstants<double>::twoPi)
        {
            sweep -= juce::MathConstants<double>::pi;
            target = (seeds[0] / 4294967295.0) * 0.74 + 0.24;
        }
        --writeIndex;
    }
}
