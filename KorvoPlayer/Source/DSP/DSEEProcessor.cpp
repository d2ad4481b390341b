#include "DSP/DSEEProcessor.h"
#include "DSP/FastMath.h"

#include <cmath>

namespace
{
using P = DSEEProcessor::Parameters;

struct Row { const char* id; const char* label; double min, max, step, def; const char* unit; const char* group; bool log; const char* control; float P::* member; double acceptMin; };

// acceptMin: the lowest value taken from outside. The crossover's own default (5000 Hz)
// lies under its slider's 6000 Hz floor and must survive a round trip.
const Row rows[] = {
    { "strength", "Strength", 0, 1, 0.01, 0.4, "%", "Restoration", false, "slider", &P::strength, 0 },
    { "artifactRemoval", "Artifact", 0, 1, 0.01, 0.5, "%", "Restoration", false, "knob", &P::artifactRemoval, 0 },
    { "envelopeSmoothing", "Envelope", 0, 1, 0.01, 0.5, "%", "Restoration", false, "knob", &P::envelopeSmoothing, 0 },
    { "restorationStartHz", "Rest. Freq", 1000, 10000, 100, 5000, "Hz", "Restoration", true, "", &P::restorationStartHz, 1000 },
    { "crossoverHz", "Crossover", 6000, 16000, 100, 5000, "Hz", "Restoration", true, "", &P::crossoverHz, 1000 },
    { "transientBoost", "Transient", 0, 1, 0.01, 0.5, "%", "Enhancement", false, "knob", &P::transientBoost, 0 },
    { "exciterAmount", "Exciter", 0, 1, 0.01, 0.3, "%", "Enhancement", false, "knob", &P::exciterAmount, 0 },
    { "wetLevel", "Wet", 0, 1, 0.01, 0.5, "%", "Output", false, "slider", &P::wetLevel, 0 },
};

const Row& row (const char* id)
{
    for (auto& r : rows)
        if (juce::String (r.id) == id)
            return r;
    return rows[0];
}

P clamped (P p) noexcept
{
    for (auto& r : rows)
    {
        auto& v = p.*r.member;
        v = std::isnan (v) ? (float) r.def : (float) juce::jlimit (r.acceptMin, r.max, (double) v);
    }
    p.mode = juce::jlimit (0, 3, p.mode);
    return p;
}

const juce::StringArray modeNames { "Compressed", "Music", "Speech", "Master" };

// strength, artifactRemoval, envelopeSmoothing, restorationStartHz, crossoverHz, transientBoost, exciterAmount
constexpr float modeRows[4][7] = {
    { 0.6f, 0.7f, 0.6f, 3000, 8000, 0.7f, 0.4f },
    { 0.4f, 0.5f, 0.5f, 5000, 10000, 0.5f, 0.3f },
    { 0.5f, 0.6f, 0.4f, 2500, 6000, 0.6f, 0.2f },
    { 0.2f, 0.3f, 0.3f, 6000, 12000, 0.3f, 0.2f },
};
} // namespace

DSEEProcessor::ChannelData::ChannelData()
    : inputRing (fftSize), outputBlock (hop), overlapAccumulator (fftSize), dryDelay (fftSize), window (fftSize),
      fftBuffer (2 * fftSize), magnitude (bins), rawMagnitude (bins), phase (bins), outMagnitude (bins), outPhase (bins), envelope (bins),
      spectralFloor (bins), logMagnitude (bins + 1), re (bins), im (bins), phaseKnown (bins)
{
    for (int n = 0; n < fftSize; ++n)
        window[(size_t) n] = 0.5f * (1.0f - std::cos (2.0f * juce::MathConstants<float>::pi * (float) n / (float) (fftSize - 1)));
}

void DSEEProcessor::ChannelData::reset()
{
    for (auto* v : { &inputRing, &outputBlock, &overlapAccumulator, &dryDelay, &fftBuffer })
        std::fill (v->begin(), v->end(), 0.0f);
    for (auto* v : { &magnitude, &rawMagnitude, &phase, &outMagnitude, &outPhase, &envelope, &spectralFloor, &logMagnitude, &re, &im })
        std::fill (v->begin(), v->end(), 0.0);
    inputPosition = dryPosition = readPosition = samplesSinceFrame = 0;
    frameRms = transientLevel = 0;
}

DSEEProcessor::DSEEProcessor() = default;
DSEEProcessor::~DSEEProcessor() = default;

int DSEEProcessor::binOf (float hz, double rate) noexcept
{
    const double b = std::trunc ((double) hz * fftSize / rate);
    return (int) juce::jlimit (1.0, 1024.0, std::isnan (b) ? 1.0 : b);
}

void DSEEProcessor::setParameters (const Parameters& p) { shared.write (clamped (p)); }
DSEEProcessor::Parameters DSEEProcessor::getParameters() const { return shared.read(); }

void DSEEProcessor::setPreset (int index)
{
    if (index < 0 || index > 3)
        return;
    auto p = getParameters();
    p.mode = index;
    setParameters (p);
}

void DSEEProcessor::applyModeRow (int mode)
{
    if (mode < 0 || mode > 3)
        return;
    const auto* r = modeRows[mode];
    Parameters p;
    p.mode = mode;
    p.strength = r[0]; p.artifactRemoval = r[1]; p.envelopeSmoothing = r[2]; p.restorationStartHz = r[3];
    p.crossoverHz = r[4]; p.transientBoost = r[5]; p.exciterAmount = r[6]; p.wetLevel = 0.5f;
    setParameters (p);
}

juce::var DSEEProcessor::toJson() const
{
    const auto p = getParameters();
    auto* o = new juce::DynamicObject();
    juce::var v (o);
    o->setProperty ("mode", p.mode);
    for (const char* key : { "strength", "artifactRemoval", "envelopeSmoothing", "restorationStartHz", "crossoverHz",
                             "transientBoost", "exciterAmount", "wetLevel" })
        o->setProperty (key, (double) (p.*row (key).member));
    return v;
}

void DSEEProcessor::fromJson (const juce::var& state)
{
    if (! state.isObject())
        return;
    auto p = getParameters();
    double x;
    if (state.hasProperty ("mode") && DspJson::readNumber (state["mode"], x) && std::isfinite (x))
        p.mode = (int) juce::jlimit (-1.0e6, 1.0e6, x);
    for (auto& r : rows)
        if (state.hasProperty (r.id) && DspJson::readNumber (state[r.id], x))
            p.*r.member = (float) x;
    setParameters (p);
}

std::vector<DspParamDescriptor> DSEEProcessor::describeParameters()
{
    std::vector<DspParamDescriptor> out { DspParamDescriptor::makeEnum ("mode", "Preset", modeNames, 1) };
    for (auto& r : rows)
    {
        auto d = DspParamDescriptor::makeFloat (r.id, r.label, r.min, r.max, r.step, r.def, r.unit, r.group, r.log);
        d.control = r.control;
        out.push_back (d);
    }
    return out;
}

juce::StringArray DSEEProcessor::getPresetNames() { return modeNames; }

//==============================================================================
void DSEEProcessor::prepare (const juce::dsp::ProcessSpec& spec)
{
    if (spec.sampleRate > 0)
        sampleRate = spec.sampleRate;
    shared.takeNowInto (live);
    crossoverBin = binOf (live.crossoverHz, sampleRate);
    restorationStartBin = binOf (live.restorationStartHz, sampleRate);
    reset();
}

void DSEEProcessor::reset()
{
    for (auto& c : channels)
        c.reset();
}

void DSEEProcessor::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    if (bypassed.load (std::memory_order_acquire))
        return;
    if (resetRequested.exchange (false))
        reset();
    auto& block = context.getOutputBlock();
    const int n = (int) block.getNumSamples();
    const int numCh = juce::jmin (2, (int) block.getNumChannels());
    if (n == 0 || numCh == 0)
        return;

    if (shared.takeInto (live))
    {
        crossoverBin = binOf (live.crossoverHz, sampleRate);
        restorationStartBin = binOf (live.restorationStartHz, sampleRate);
    }

    const float wet = live.wetLevel, dryShare = 1.0f - wet;
    for (int ch = 0; ch < numCh; ++ch)
    {
        auto& c = channels[ch];
        float* x = block.getChannelPointer ((size_t) ch);
        for (int i = 0; i < n; ++i)
        {
            const float in = x[i];
            c.inputRing[(size_t) c.inputPosition] = in;
            const float d = c.dryDelay[(size_t) c.dryPosition];
            c.dryDelay[(size_t) c.dryPosition] = in;
            c.inputPosition = (c.inputPosition + 1) & (fftSize - 1);
            c.dryPosition = c.inputPosition;
            const float w = c.outputBlock[(size_t) c.readPosition];
            c.readPosition = (c.readPosition + 1) & (hop - 1);
            x[i] = d * dryShare + w * wet;
            if (++c.samplesSinceFrame == hop)
            {
                c.readPosition = c.samplesSinceFrame = 0;
                processFrame (c);
            }
        }
    }
}

void DSEEProcessor::processFrame (ChannelData& c) noexcept
{
    const int R = restorationStartBin, C = crossoverBin;
    const auto& p = live;
    float* buf = c.fftBuffer.data();
    for (int k = 0; k < fftSize; ++k)
        buf[k] = c.inputRing[(size_t) ((c.inputPosition + k) & (fftSize - 1))] * c.window[(size_t) k];
    fft.forward (buf);

    double* mag = c.magnitude.data();
    double energy = 0;
    for (int k = 0; k < bins; ++k)
    {
        const double re = buf[2 * k], im = buf[2 * k + 1];
        c.re[(size_t) k] = re;
        c.im[(size_t) k] = im;
        c.rawMagnitude[(size_t) k] = std::sqrt (re * re + im * im);
        mag[k] = c.rawMagnitude[(size_t) k] + 1e-14;
        energy += mag[k] * mag[k];
        auto& fl = c.spectralFloor[(size_t) k];
        fl += (mag[k] - fl) * (mag[k] > fl ? 0.0005 : 0.01);
    }
    // Phases are taken only where a bin's phase is changed; elsewhere the analysed
    // complex value keeps its own angle.
    std::fill (c.phaseKnown.begin(), c.phaseKnown.end(), (unsigned char) 0);
    auto phaseOf = [&c] (int k)
    {
        if (! c.phaseKnown[(size_t) k])
        {
            c.phase[(size_t) k] = korvo::fastmath::atan2 (c.im[(size_t) k], c.re[(size_t) k]);
            c.outPhase[(size_t) k] = c.phase[(size_t) k];
            c.phaseKnown[(size_t) k] = 1;
        }
        return c.phase[(size_t) k];
    };

    const double rms = std::sqrt (energy / bins);
    c.transientLevel = 0.9 * c.transientLevel + (rms / (c.frameRms + 1e-14) > 2.0 ? 0.1 : 0.0);
    c.frameRms = rms;

    double* out = c.outMagnitude.data();
    std::copy (mag, mag + bins, out);
    const auto& changed = c.phaseKnown;

    auto fade = [C] (int k) { return k >= C + 8 ? 1.0 : 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * (k - C + 8) / 16.0); };

    if (! bypassRestoration.load (std::memory_order_relaxed))
    {
        if (p.artifactRemoval >= 0.01f && R <= 1024)
        {
            // Neighbour means over bins k-3..k+3 and k-2..k+2 (k itself left out), from
            // running sums of the window rather than a fresh sum per bin.
            auto windowSum = [mag] (int k, int w, int& count)
            {
                double sum = 0;
                count = 0;
                for (int j = juce::jmax (k - w, 0); j <= juce::jmin (k + w, 1024); ++j)
                    sum += mag[j], ++count;
                return sum;
            };
            int count3 = 0;
            double sum3 = windowSum (R, 3, count3);
            for (int k = R; k <= 1024; ++k)
            {
                if (k > R)
                {
                    if (k + 3 <= 1024)
                        sum3 += mag[k + 3], ++count3;
                    if (k - 4 >= 0)
                        sum3 -= mag[k - 4], --count3;
                }
                const double m = (sum3 - mag[k]) / (count3 - 1 + 1e-14) + 1e-14;
                if (mag[k] > 1.5 * m)
                    out[k] *= 1.0 - juce::jlimit (0.0, 1.0, (mag[k] / m - 1.5) / 3.0) * p.artifactRemoval;
            }
            if (R != 1024)
            {
                int count2 = 0;
                double sum2 = windowSum (R, 2, count2);
                for (int k = R; k <= 1023; ++k)
                {
                    if (k > R)
                    {
                        if (k + 2 <= 1024)
                            sum2 += mag[k + 2], ++count2;
                        if (k - 3 >= 0)
                            sum2 -= mag[k - 3], --count2;
                    }
                    const double m = (sum2 - mag[k]) / (count2 - 1 + 1e-14);
                    if (mag[k] < 0.5 * (m + 1e-14))
                        out[k] += juce::jmin (2.0 * m, juce::jmax ((m - mag[k]) * p.artifactRemoval * 0.8, 0.0));
                }
            }
        }

        // Geometric mean over a sliding window, from running sums of the logs.
        const int h = juce::jmax ((int) (30.0f * juce::jmax (p.envelopeSmoothing, 0.01f)), 3) / 2;
        double* logs = c.logMagnitude.data();   // logs[k + 1] = sum of ln over bins 0..k
        logs[0] = 0;
        for (int k = 0; k < bins; ++k)
            logs[k + 1] = logs[k] + korvo::fastmath::log (mag[k] + 1e-14);
        for (int k = 0; k < bins; ++k)
        {
            const int lo = juce::jmax (k - h, 0), hi = juce::jmin (k + h, 1024);
            c.envelope[(size_t) k] = korvo::fastmath::exp ((logs[hi + 1] - logs[lo]) / (hi - lo + 1));
        }

        if (p.envelopeSmoothing >= 0.01f && R <= 1024)
            for (int k = R; k <= 1024; ++k)
            {
                const double r = c.envelope[(size_t) k] / (mag[k] + 1e-14);
                const double g = 1.0 + 1.5 * p.envelopeSmoothing * (juce::jlimit (0.3, 3.0, r) - 1.0);
                out[k] *= juce::jlimit (0.5, 2.0, g);
            }

        if (p.strength >= 0.01f)
        {
            const int L = juce::jmax (C - 8, 1);
            for (int k = juce::jmax (C - 8, 0); k <= 1024; ++k)
            {
                const double d = fade (k);
                if (d < 0.01)
                    continue;
                const int s = k / 2 < L ? k / 2 : k / 4;
                if (s >= L || s == 0)
                    continue;
                if (mag[s] < 3.0 * c.spectralFloor[(size_t) s] || mag[k] > 6.0 * c.spectralFloor[(size_t) k])
                    continue;
                const double env = c.envelope[(size_t) s];
                const double q = env > 1e-14 ? juce::jlimit (0.5, 2.0, env / (mag[s] + 1e-14)) : 1.0;
                const double t = d * p.strength;
                out[k] = out[k] * (1.0 - t) + t * 0.5 * mag[s] * q;
                const double ps = phaseOf (s);
                phaseOf (k);
                c.outPhase[(size_t) k] = 2.0 * ps;
            }
        }
    }

    if (! bypassEnhancement.load (std::memory_order_relaxed))
    {
        if (p.transientBoost >= 0.01f && c.transientLevel >= 0.1)
        {
            const double b = 0.5 * c.transientLevel * p.transientBoost;
            for (int k = juce::jmax (C - 8, 0); k <= 1024; ++k)
            {
                if (k < C + 8)
                {
                    const double d = fade (k);
                    if (d >= 0.01)
                        out[k] *= 1.0 + b * d;
                }
                else
                    out[k] *= 1.0 + b;
            }
        }
        if (p.exciterAmount >= 0.01f)
            for (int k = juce::jmax (C - 8, 0); k <= 1024; ++k)
            {
                const double d = fade (k);
                if (d < 0.01 || k <= 1 || k / 2 >= C)
                    continue;
                const int s = k / 2;
                if (mag[s] < 3.0 * c.spectralFloor[(size_t) s])
                    continue;
                const double e = d * p.exciterAmount * 0.12;
                out[k] += mag[s] * e;
                const double ps = phaseOf (s);
                phaseOf (k);
                c.outPhase[(size_t) k] = c.outPhase[(size_t) k] * (1.0 - e / 2.0) + (e / 2.0) * 2.0 * ps;
            }
    }

    for (int k = 0; k < bins; ++k)
    {
        double re, im;
        if (changed[(size_t) k])
        {
            re = out[k] * korvo::fastmath::cos (c.outPhase[(size_t) k]);
            im = out[k] * korvo::fastmath::sin (c.outPhase[(size_t) k]);
        }
        else
        {
            // Same angle as analysed: scale the analysed value (atan2 (0, 0) is 0).
            const double r = c.rawMagnitude[(size_t) k];
            if (r > 0)
            {
                re = out[k] * c.re[(size_t) k] / r;
                im = out[k] * c.im[(size_t) k] / r;
            }
            else
            {
                re = c.re[(size_t) k] < 0 && c.im[(size_t) k] == 0 ? -out[k] : out[k];
                im = 0;
            }
        }
        buf[2 * k] = (float) re;
        buf[2 * k + 1] = (float) im;
    }
    // The imaginary parts at DC and Nyquist are not read by the inverse transform.
    fft.inverse (buf);

    float* acc = c.overlapAccumulator.data();
    std::copy (acc + hop, acc + fftSize, acc);
    std::fill (acc + fftSize - hop, acc + fftSize, 0.0f);
    for (int k = 0; k < fftSize; ++k)
        acc[k] += buf[k] * c.window[(size_t) k];
    std::copy (acc, acc + hop, c.outputBlock.data());
}
