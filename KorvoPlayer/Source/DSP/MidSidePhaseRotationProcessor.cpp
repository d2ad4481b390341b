#include "DSP/MidSidePhaseRotationProcessor.h"

#include <cmath>

namespace
{
using P = MidSidePhaseRotationProcessor::Parameters;

struct Row
{
    const char* id; const char* label; const char* type; double min, max, step, def; const char* unit; const char* group; bool log; const char* control;
    float P::* member;
};

const Row rows[] = {
    { "width", "Width", "float", 0, 2, 0.01, 1, "", "Stereo", false, "knob", &P::width },
    { "rotation", "Rotation", "float", 0, 1, 0.01, 0.5, "", "Phase", false, "knob", &P::rotation },
    { "crossoverFreq", "Crossover", "float", 20, 500, 1, 180, "Hz", "Phase", true, "", &P::crossoverFreq },
    { "monoLow", "Mono Low", "float", 0, 1, 0.01, 1, "", "Stereo", false, "knob", &P::monoLow },
    { "mix", "Mix", "float", 0, 1, 0.01, 1, "%", "Output", false, "slider", &P::mix },
    { "mode", "Stereo Mode", "int", 0, 3, 1, 0, "", "Mode", false, "", nullptr },
    { "midDepth", "Mid Depth", "float", 0, 1, 0.01, 0.5, "", "Zedor", false, "knob", &P::midDepth },
    { "sideDepth", "Side Depth", "float", 0, 1, 0.01, 0.5, "", "Zedor", false, "knob", &P::sideDepth },
    { "level", "Level", "float", 0, 1, 0.01, 1, "", "Zedor", false, "knob", &P::level },
    { "q", "Q", "float", 0, 1, 0.01, 0.5, "", "Zedor", false, "knob", &P::q },
    { "widerWidth", "Width", "float", 0, 1, 0.01, 0.5, "", "Wider", false, "knob", &P::widerWidth },
    { "widerCenter", "Center", "float", 0, 1, 0.01, 0.5, "", "Wider", false, "knob", &P::widerCenter },
    { "doublerDetune", "Detune", "float", 0, 1, 0.01, 0.6, "", "Doubler", false, "knob", &P::doublerDetune },
};

int validMode (int m) noexcept { return m >= 1 && m <= 3 ? m : 0; }

P clamped (P p) noexcept
{
    for (auto& r : rows)
        if (r.member != nullptr)
        {
            auto& v = p.*r.member;
            v = std::isnan (v) ? (float) r.def : (float) juce::jlimit (r.min, r.max, (double) v);
        }
    p.mode = validMode (p.mode);
    return p;
}

P presetRow (float width, float rotation, float freq, float monoLow, float mix, int mode, float midDepth = 0.5f,
             float sideDepth = 0.5f, float widerWidth = 0.5f, float widerCenter = 0.5f, float detune = 0.6f)
{
    P p;
    p.width = width; p.rotation = rotation; p.crossoverFreq = freq; p.monoLow = monoLow; p.mix = mix; p.mode = mode;
    p.midDepth = midDepth; p.sideDepth = sideDepth; p.widerWidth = widerWidth; p.widerCenter = widerCenter; p.doublerDetune = detune;
    return p;
}

constexpr double tiny = 1.18e-23;
} // namespace

const std::vector<MidSidePhaseRotationProcessor::Preset>& MidSidePhaseRotationProcessor::presets()
{
    static const std::vector<Preset> table = {
        { "Default", presetRow (1.0f, 0.3f, 180, 1.0f, 1.0f, 0) },
        { "Wide Stereo", presetRow (1.4f, 0.5f, 200, 1.0f, 1.0f, 0) },
        { "Mono Compatible", presetRow (0.8f, 0.1f, 250, 1.2f, 0.8f, 0) },
        { "Phase Shift", presetRow (1.0f, 0.8f, 150, 1.0f, 1.0f, 0) },
        { "Gentle Width", presetRow (1.1f, 0.2f, 220, 1.0f, 0.7f, 0) },
        { "Haas Wide", presetRow (1.3f, 0.4f, 180, 1.0f, 0.9f, 0) },
        { "Narrow Center", presetRow (0.5f, 0.0f, 300, 1.1f, 0.6f, 0) },
        { "Ambient Spread", presetRow (1.5f, 0.6f, 160, 1.0f, 1.0f, 0) },
        { "Zedor Default", presetRow (1, 0.5f, 180, 1, 1, 1) },
        { "Zedor Wide", presetRow (1, 0.5f, 180, 1, 1, 1, 0.3f, 0.7f) },
        { "Zedor Subtle", presetRow (1, 0.5f, 180, 1, 1, 1, 0.3f, 0.4f) },
        { "Zedor Mono Bass", presetRow (1, 0.5f, 180, 1, 1, 1, 0.6f, 0.6f) },
        { "Wider Default", presetRow (1, 0.5f, 180, 1, 1, 2) },
        { "Wider Big", presetRow (1, 0.5f, 180, 1, 1, 2, 0.5f, 0.5f, 0.75f, 0.5f) },
        { "Wider Focus", presetRow (1, 0.5f, 180, 1, 1, 2, 0.5f, 0.5f, 0.4f, 0.7f) },
        { "Wider Subtle", presetRow (1, 0.5f, 180, 1, 0.6f, 2, 0.5f, 0.5f, 0.6f, 0.5f) },
        { "Doubler Default", presetRow (1, 0.5f, 180, 1, 0.6f, 3) },
        { "Doubler Wide", presetRow (1, 0.5f, 180, 1, 0.7f, 3, 0.5f, 0.5f, 0.5f, 0.5f, 0.8f) },
    };
    return table;
}

MidSidePhaseRotationProcessor::MidSidePhaseRotationProcessor()
{
    shared.modify ([] (Shared& s) { s.p = P {}; });
    live = P {};
}

MidSidePhaseRotationProcessor::~MidSidePhaseRotationProcessor() = default;

//==============================================================================
void MidSidePhaseRotationProcessor::setParameters (const Parameters& p)
{
    const auto c = clamped (p);
    shared.modify ([&] (Shared& s) { s.p = c; });
    shared.markChanged();
}

void MidSidePhaseRotationProcessor::setPreset (int index)
{
    if (index < 0 || index >= numPresets)
        return;
    const auto p = clamped (presets()[(size_t) index].parameters);
    const int stamp = ++presetStamp;
    shared.modify ([&] (Shared& s) { s.p = p; s.retune = stamp; });
    shared.markChanged();
}

MidSidePhaseRotationProcessor::Parameters MidSidePhaseRotationProcessor::getParameters() const
{
    return shared.inspect ([] (const Shared& s) { return s.p; });
}

juce::var MidSidePhaseRotationProcessor::toJson() const
{
    const auto p = getParameters();
    auto* o = new juce::DynamicObject();
    juce::var v (o);
    for (auto& r : rows)
    {
        if (r.member == nullptr)
            o->setProperty (r.id, p.mode);
        else
            o->setProperty (r.id, (double) (p.*r.member));
    }
    return v;
}

void MidSidePhaseRotationProcessor::fromJson (const juce::var& state)
{
    if (! state.isObject())
        return;
    auto p = getParameters();
    for (auto& r : rows)
    {
        double x;
        if (! state.hasProperty (r.id) || ! DspJson::readNumber (state[r.id], x))
            continue;
        if (r.member == nullptr)
            p.mode = std::isfinite (x) && std::abs (x) < 1.0e9 ? validMode ((int) x) : 0;
        else
            p.*r.member = (float) x;
    }
    setParameters (p);
}

std::vector<DspParamDescriptor> MidSidePhaseRotationProcessor::describeParameters()
{
    std::vector<DspParamDescriptor> out;
    for (auto& r : rows)
    {
        auto d = r.member == nullptr ? DspParamDescriptor::makeInt (r.id, r.label, r.min, r.max, r.def, r.unit, r.group)
                                     : DspParamDescriptor::makeFloat (r.id, r.label, r.min, r.max, r.step, r.def, r.unit, r.group, r.log);
        d.control = r.control;
        out.push_back (d);
    }
    return out;
}

juce::StringArray MidSidePhaseRotationProcessor::getPresetNames() { return presetNamesOf (presets()); }

//==============================================================================
void MidSidePhaseRotationProcessor::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate > 0 ? spec.sampleRate : 44100.0;
    shared.takeNow ([this] (const Shared& s) { live = s.p; tunedStamp = s.retune; });
    retune (live.crossoverFreq);
    reset();
}

void MidSidePhaseRotationProcessor::reset()
{
    for (auto& z : sectionState)
        z = 0.0f;
    for (auto* b : { &mA, &mB, &mC, &sA, &sB, &lA, &lB, &rA, &rB })
        *b = BandPass {};
    std::fill (std::begin (widerLine), std::end (widerLine), 0.0);
    widerCounter = 0;
    widerDither[0] = widerDither[1] = 12345;
    doubler = Doubler {};
}

void MidSidePhaseRotationProcessor::retune (float f) noexcept
{
    static constexpr float multipliers[6] = { 0.5f, 0.8f, 1.0f, 1.3f, 1.7f, 2.2f };
    for (int i = 0; i < 6; ++i)
    {
        const float w = multipliers[i] * f * 2.0f * juce::MathConstants<float>::pi / (float) sampleRate;
        const float cw = std::cos (w);
        sectionCoefficient[i] = std::sqrt ((1.0f - cw) / (1.0f + cw));
    }
    tunedFrequency = f;
}

void MidSidePhaseRotationProcessor::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    if (bypassed.load (std::memory_order_acquire))
        return;
    auto& block = context.getOutputBlock();
    const int n = (int) block.getNumSamples();
    if (block.getNumChannels() < 2 || n == 0)
        return;

    shared.take ([this] (const Shared& s)
                 {
                     live = s.p;
                     if (s.retune != tunedStamp || std::abs (live.crossoverFreq - tunedFrequency) > 1.0f)
                     {
                         tunedStamp = s.retune;
                         retune (live.crossoverFreq);
                     }
                 });

    float* l = block.getChannelPointer (0);
    float* r = block.getChannelPointer (1);
    switch (live.mode)
    {
        case 3: processDoubler (l, r, n); break;
        case 2: processWider (l, r, n); break;
        case 1: processZedor (l, r, n); break;
        default: processMidSide (l, r, n); break;
    }
}

double MidSidePhaseRotationProcessor::dither (juce::uint32& u, double v) noexcept
{
    int e = 0;
    std::frexp ((float) v, &e);
    u ^= u << 13;
    u ^= u >> 17;
    u ^= u << 5;
    return v + ((double) u - 2147483647.0) * 5.5e-36 * std::ldexp (1.0, e + 62);
}

//==============================================================================
namespace
{
// The mid/side loop with its number of phase sections fixed, so that the section states stay
// in registers instead of going through memory on every sample.
template <int J>
void midSideRun (float* l, float* r, int n, float* state, const float* coefficient, float width, float monoLow, float mix,
                 float s, float c) noexcept
{
    float z[J > 0 ? J : 1] {}, k[J > 0 ? J : 1] {};
    for (int q = 0; q < J; ++q)
    {
        z[q] = state[q];
        k[q] = coefficient[q];
    }
    for (int i = 0; i < n; ++i)
    {
        const float mid = monoLow * (l[i] + r[i]) / 2.0f;
        const float side = (l[i] - r[i]) / 2.0f;
        float shaped;
        if constexpr (J == 0)
            shaped = width * side * (s + c);
        else
        {
            float a = side;
            for (int q = 0; q < J; ++q)
            {
                const float y = z[q] + k[q] * (a - z[q]);
                z[q] = a - k[q] * y;
                a = y;
            }
            shaped = width * (c * a + s * side);
        }
        l[i] = (1.0f - mix) * l[i] + mix * (mid + shaped);
        r[i] = (1.0f - mix) * r[i] + mix * (mid - shaped);
    }
    for (int q = 0; q < J; ++q)
        state[q] = z[q];
}
} // namespace

void MidSidePhaseRotationProcessor::processMidSide (float* l, float* r, int n) noexcept
{
    const float half = live.rotation * juce::MathConstants<float>::halfPi;
    const float s = std::sin (half), c = std::cos (half);
    const int J = juce::jmin (6, (int) std::round (live.rotation * 6.0f));
    const float width = live.width, monoLow = live.monoLow, mix = live.mix;
    auto run = [&] (auto sections)
    {
        midSideRun<decltype (sections)::value> (l, r, n, sectionState, sectionCoefficient, width, monoLow, mix, s, c);
    };
    switch (J)
    {
        case 1: run (std::integral_constant<int, 1> {}); break;
        case 2: run (std::integral_constant<int, 2> {}); break;
        case 3: run (std::integral_constant<int, 3> {}); break;
        case 4: run (std::integral_constant<int, 4> {}); break;
        case 5: run (std::integral_constant<int, 5> {}); break;
        case 6: run (std::integral_constant<int, 6> {}); break;
        default: run (std::integral_constant<int, 0> {}); break;
    }
}

void MidSidePhaseRotationProcessor::BandPass::set (double f, double q, double fr) noexcept
{
    const double K = std::tan (juce::MathConstants<double>::pi * f / fr);
    const double norm = 1.0 / (1.0 + K / q + K * K);
    a0 = K / q * norm;
    a2 = -a0;
    b1 = 2.0 * (K * K - 1.0) * norm;
    b2 = (1.0 - K / q + K * K) * norm;
}

double MidSidePhaseRotationProcessor::BandPass::run (double x) noexcept
{
    const double y = a0 * x + s1;
    s1 = -b1 * y + s2;
    s2 = a2 * x - b2 * y;
    return y;
}

void MidSidePhaseRotationProcessor::processZedor (float* l, float* r, int n) noexcept
{
    const double fr = juce::jmax (sampleRate, 22000.0);
    const double md = live.midDepth, sd = live.sideDepth;
    // q is at least 0 after clamping, so every Q below stays positive.
    const double qm = (15.0 - 10.0 * md) * (live.q + 0.25), qs = (21.0 - 15.0 * sd) * (live.q + 0.25);
    mA.set (2000, qm / 4.0, fr); mB.set (7000, qm, fr); mC.set (10000, qm, fr);
    sA.set (3000, qm, fr); sB.set (5000, qm, fr);
    lA.set (3000, qs, fr); lB.set (7000, qs, fr); rA.set (3000, qs, fr); rB.set (7000, qs, fr);

    const double md2 = 2.0 * md * md, sd2 = 2.0 * sd * sd, level = live.level, mix = live.mix;
    for (int i = 0; i < n; ++i)
    {
        double inL = l[i], inR = r[i];
        if (std::abs (inL) < tiny) inL = 12345.0 * 1.18e-17;
        if (std::abs (inR) < tiny) inR = 12345.0 * 1.18e-17;
        const double xl = std::sin (inL), xr = std::sin (inR);
        const double M = xl + xr, S = xl - xr;
        const double midCorr = md2 * (mA.run (M) - 2.0 * mB.run (M) - 2.0 * mC.run (M));
        const double sideCorr = sd2 * (sd2 * S + 2.0 * sA.run (S) - 5.0 * sB.run (S));
        double L = xl + (midCorr + sideCorr) / 2.0 + sd2 * (lA.run (S / 2.0) + 3.0 * lB.run (S / 2.0));
        double R = xr + (midCorr - sideCorr) / 2.0 + sd2 * (rA.run (-S / 2.0) + 3.0 * rB.run (-S / 2.0));
        if (level < 1.0)
        {
            L *= level;
            R *= level;
        }
        L = std::asin (juce::jlimit (-1.0, 1.0, L));
        R = std::asin (juce::jlimit (-1.0, 1.0, R));
        if (mix < 1.0)
        {
            L = mix * L + (1.0 - mix) * inL;
            R = mix * R + (1.0 - mix) * inR;
        }
        l[i] = (float) L;
        r[i] = (float) R;
    }
}

void MidSidePhaseRotationProcessor::processWider (float* l, float* r, int n) noexcept
{
    const double ds = 2.0 * live.widerWidth - 1.0, dm = 2.0 * live.widerCenter - 1.0;
    const double o = std::sin ((ds - dm) / 2.0);
    const double D = 20.0 * (sampleRate / 44100.0) * o * o * o * o;
    // 2048 positions, each written twice (at p and p + 2048, so up to index 4096); the
    // clamp keeps reads inside the line at any rate.
    const int dn = juce::jmin ((int) std::floor (D), 2046);
    const double frac = D - std::floor (D);
    const double mix = live.mix;

    auto shape = [] (double x, double amount)
    {
        if (amount == 0.0)
            return x;
        const double a = juce::jmin (std::abs (x) * 1.57079633, 1.57079633);
        const double g = amount > 0 ? std::sin (a) : 1.0 - std::cos (a);
        const double k = std::abs (amount);
        return x > 0 ? x * (1.0 - k) + k * g : x * (1.0 - k) - k * g;
    };

    for (int i = 0; i < n; ++i)
    {
        double inL = l[i], inR = r[i];
        if (std::abs (inL) < tiny) inL = (double) widerDither[0] * 1.18e-17;
        if (std::abs (inR) < tiny) inR = (double) widerDither[1] * 1.18e-17;
        double side = shape (inL - inR, ds);
        const double mid = shape (inL + inR, dm);
        if (D > 0.0)
        {
            const int p = widerCounter >= 1 && widerCounter <= 2048 ? widerCounter : 2048;
            widerLine[p] = side;
            widerLine[p + 2048] = side;
            side = widerLine[p + dn] * (1.0 - frac) + widerLine[p + dn + 1] * frac;
            widerCounter = p - 1;
        }
        else
        {
            const int p = widerCounter >= 1 && widerCounter <= 2048 ? widerCounter : 2048;
            widerCounter = p - 1;
        }
        l[i] = (float) dither (widerDither[0], (1.0 - mix) * inL + mix * (mid + side) / 2.0);
        r[i] = (float) dither (widerDither[1], (1.0 - mix) * inR + mix * (mid - side) / 2.0);
    }
}

//==============================================================================
void MidSidePhaseRotationProcessor::processDoubler (float* l, float* r, int n) noexcept
{
    auto& st = doubler;
    const int u = (int) std::floor (sampleRate / 44100.0);
    const int L = juce::jlimit (1, 4, u);
    if (st.counter >= L)
        st.counter = L - 1;

    // detune is clamped to 0..1, so the heads never move more than 1.025 positions a step
    // and always stay inside the line.
    const double d = 2.0 * live.doublerDetune - 1.0, v = d * std::abs (d) / 40.0;
    const double speed[2] = { juce::jmax (1.0 + v, 0.0), juce::jmax (1.0 - v, 0.0) };
    if (st.headTable != 2300)
    {
        static constexpr double start[8] = { 0, 766, 1532, 460, 920, 1380, 1840, 1150 };
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < 8; ++k)
                st.position[ch][k] = start[k];
        st.headTable = 2300;
    }

    const double mix = live.mix;
    auto wrap = [] (double x) { return x > 2300.0 ? x - 2300.0 : x; };
    float* io[2] = { l, r };

    for (int i = 0; i < n; ++i)
    {
        double dry[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            dry[ch] = io[ch][i];
            if (std::abs (dry[ch]) < tiny)
                dry[ch] = (double) st.ditherWord[ch] * 1.18e-17;
        }

        double out[2];
        if (++st.counter != L)
        {
            out[0] = st.slot[0][st.counter];
            out[1] = st.slot[1][st.counter];
        }
        else
        {
            st.counter = 0;
            double written[2];
            for (int ch = 0; ch < 2; ++ch)
            {
                const double x = dry[ch];
                const double t = st.prevIn[ch] - x;
                double x1, x2, e;
                if (st.flip)
                {
                    x1 = t + st.wordB[ch];
                    x2 = st.wordA[ch] - t;
                    e = x1;
                }
                else
                {
                    x2 = t + st.wordA[ch];
                    x1 = st.wordB[ch] - t;
                    e = x2;
                }
                st.wordA[ch] = (x2 - (x2 - x1) / 256.0) / 1.0001;
                st.wordB[ch] = (x1 - (x1 - st.wordA[ch]) / 256.0) / 1.0001;
                st.prevIn[ch] = x;
                written[ch] = x + e;
            }
            st.flip = ! st.flip;

            for (int ch = 0; ch < 2; ++ch)
            {
                auto* pos = st.position[ch];
                auto* fade = st.fade[ch];
                auto* value = st.value[ch];
                auto* line = st.line[ch];
                const int P = st.write[ch];
                int N = P + 1;
                for (int k = 0; k < 8; ++k)
                    pos[k] += speed[ch];

                const int h0 = st.followed[ch];
                const double s = pos[h0], w = st.wrapped[ch][h0];
                if (fade[h0] == 0.0)
                {
                    const bool crossed = w > P + (P > 1200 ? -1200 : 1100) && s < P + (P > 1199 ? -1199 : 1101);
                    const bool reached = wrap (s + 1100.0) > N && wrap (w + 1100.0) < P;
                    if (crossed || reached)
                        fade[h0] = 1.0;
                }
                for (int k = 0; k < 8; ++k)
                {
                    if (pos[k] > 2300.0)
                        pos[k] -= 2300.0;
                    st.wrapped[ch][k] = pos[k];
                }

                if (N > 2300)
                    N = 1;
                st.write[ch] = st.previousWrite[ch] = N;
                line[N] = line[N + 2300] = written[ch];

                for (int k = 0; k < 8; ++k)
                {
                    const int idx = (int) pos[k];
                    const double f = pos[k] - idx;
                    const double a = line[idx], b = line[idx + 1], c = line[idx + 2];
                    value[k] = 0.5 * (a * (1.0 - f) + b + c * f - ((a - b) - (b - c)) / 50.0);
                }

                const int h = st.followed[ch];
                int g = st.candidate[ch];
                double wet;
                if (fade[h] <= 0.0)
                    wet = value[h];
                else
                {
                    const double K = fade[g];
                    const int gOld = g;
                    for (int j = 0; j < 8; ++j)
                    {
                        if (j == h)
                            continue;
                        const double near = 0.5 - std::abs (value[h] - value[j]);
                        if (near > 0.0)
                        {
                            fade[j] -= near / 1100.0;
                            g = j;
                        }
                    }
                    double m = 1.0;
                    for (int j = 0; j < 8; ++j)
                        if (j != h && fade[j] < m)
                        {
                            g = j;
                            m = fade[j];
                        }
                    const double sk = std::sin (1.57 * K);
                    wet = value[h] * sk + value[gOld] * (1.0 - sk);
                    if (fade[g] < 0.0)
                    {
                        for (int j = 0; j < 8; ++j)
                            fade[j] = 1.0;
                        st.followed[ch] = g;
                        fade[g] = 0.0;
                    }
                    st.candidate[ch] = g;
                }

                const double y = wet * mix + dry[ch] * (1.0 - mix);
                auto* rs = st.slot[ch];
                if (u >= 4)
                {
                    const double old4 = rs[4];
                    rs[0] = old4;
                    rs[2] = (y + old4) / 2.0;
                    rs[1] = (rs[0] + rs[2]) / 2.0;
                    rs[3] = (y + rs[2]) / 2.0;
                    rs[4] = y;
                }
                else if (u == 3)
                {
                    const double old3 = rs[3];
                    rs[0] = old3;
                    rs[1] = (2.0 * y + old3) / 3.0;
                    rs[2] = (y + 2.0 * old3) / 3.0;
                    rs[3] = y;
                }
                else if (u == 2)
                {
                    const double old2 = rs[2];
                    rs[0] = old2;
                    rs[1] = (y + old2) / 2.0;
                    rs[2] = y;
                }
                else
                    rs[0] = y;
                out[ch] = rs[0];
            }
        }

        for (int ch = 0; ch < 2; ++ch)
            io[ch][i] = (float) dither (st.ditherWord[ch], out[ch]);
    }
}
