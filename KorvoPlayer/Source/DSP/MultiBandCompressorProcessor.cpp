#include "DSP/MultiBandCompressorProcessor.h"

#include <cmath>

namespace
{
constexpr const char* keys[4] = { "low", "midlow", "midhigh", "high" };
constexpr const char* labels[4] = { "Low", "MidLow", "MidHigh", "High" };

float compressGain (float levelDb, float threshold, float halfKnee, float knee, float slope) noexcept
{
    const float over = levelDb - threshold;
    if (over <= -halfKnee)
        return 0.0f;
    if (over > halfKnee)
        return over * slope;
    return (over + halfKnee) * (over + halfKnee) * slope * 0.5f / std::max (knee, 0.001f);
}
} // namespace

const char* MultiBandCompressorProcessor::bandKey (int b) noexcept { return keys[juce::jlimit (0, 3, b)]; }
const char* MultiBandCompressorProcessor::bandLabel (int b) noexcept { return labels[juce::jlimit (0, 3, b)]; }

MultiBandCompressorProcessor::MultiBandCompressorProcessor()
{
    updateCompressorSettings();
}

MultiBandCompressorProcessor::~MultiBandCompressorProcessor() = default;

void MultiBandCompressorProcessor::CrossoverSet::setFrequency (float f, double sr)
{
    f = juce::jlimit (20.0f, (float) (0.49 * sr), f);
    const float sq2 = std::sqrt (2.0f);
    const float pi = juce::MathConstants<float>::pi;
    {
        const float n = 1.0f / std::tan (pi * f / (float) sr);
        const float c = 1.0f / (1.0f + sq2 * n + n * n);
        lpC = new juce::dsp::IIR::Coefficients<float> (c, 2 * c, c, 1.0f, 2 * c * (1 - n * n), c * (1 - sq2 * n + n * n));
        apC = new juce::dsp::IIR::Coefficients<float> (c * (1 - sq2 * n + n * n), 2 * c * (1 - n * n), 1.0f,
                                                       1.0f, 2 * c * (1 - n * n), c * (1 - sq2 * n + n * n));
    }
    {
        const float n = std::tan (pi * f / (float) sr);
        const float c = 1.0f / (1.0f + sq2 * n + n * n);
        hpC = new juce::dsp::IIR::Coefficients<float> (c, -2 * c, c, 1.0f, 2 * c * (n * n - 1), c * (1 - sq2 * n + n * n));
    }
    for (int ch = 0; ch < 2; ++ch)
    {
        lp1[ch].coefficients = lpC; lp2[ch].coefficients = lpC;
        hp1[ch].coefficients = hpC; hp2[ch].coefficients = hpC;
        ap[ch].coefficients = apC;
    }
}

void MultiBandCompressorProcessor::CrossoverSet::prepare (const juce::dsp::ProcessSpec& spec)
{
    for (int ch = 0; ch < 2; ++ch)
        for (auto* f : { &lp1[ch], &lp2[ch], &hp1[ch], &hp2[ch], &ap[ch] })
            f->prepare (spec);
}

void MultiBandCompressorProcessor::CrossoverSet::reset()
{
    for (int ch = 0; ch < 2; ++ch)
        for (auto* f : { &lp1[ch], &lp2[ch], &hp1[ch], &hp2[ch], &ap[ch] })
            f->reset();
}

void MultiBandCompressorProcessor::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate > 0 ? spec.sampleRate : 44100.0;
    maxBlock = (int) juce::jmax<juce::uint32> (1, spec.maximumBlockSize);
    juce::dsp::ProcessSpec mono { sampleRate, (juce::uint32) maxBlock, 1 };
    for (auto& c : crossovers)
    {
        c.setFrequency (1000.0f, sampleRate);
        c.prepare (mono);
    }
    inputCopy.setSize (2, maxBlock);
    for (auto& b : bandBuffers)
        b.setSize (2, maxBlock);
    mixRamp.reset (juce::jmax (1, (int) (0.02 * sampleRate)));
    mixRamp.setCurrentAndTargetValue (getParameters().mix);
    crossoverDirty = true;
    paramsChanged = true;
    updateCompressorSettings();
    reset();
}

void MultiBandCompressorProcessor::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    if (! bypassed.load())
        processBuffer (context.getOutputBlock());
}

void MultiBandCompressorProcessor::reset()
{
    for (auto& c : crossovers)
        c.reset();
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
        const auto* r = &rows[(size_t) b * 8];
        c (r[0], s.threshold); c (r[1], s.knee); c (r[2], s.attack); c (r[3], s.release); c (r[4], s.ratio); c (r[5], s.makeup);
    }
    c (rows[32], p.crossoverLowHz); c (rows[33], p.crossoverMidHz); c (rows[34], p.crossoverHighHz); c (rows[35], p.mix);
    return p;
}

void MultiBandCompressorProcessor::setParameters (const Parameters& p)
{
    const auto safe = clamped (p);
    {
        const juce::SpinLock::ScopedLockType sl (paramLock);
        shared = safe;
    }
    paramsChanged.store (true, std::memory_order_release);
}

MultiBandCompressorProcessor::Parameters MultiBandCompressorProcessor::getParameters() const
{
    const juce::SpinLock::ScopedLockType sl (paramLock);
    return shared;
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
        st.slope = s.ratio > 15.9f ? -1.0f : 1.0f / s.ratio - 1.0f;
        st.attackCoeff = 1.0 - std::exp (-1.0 / (sampleRate * std::max ((double) s.attack * 0.001, 1e-7)));
        st.releaseCoeff = 1.0 - std::exp (-1.0 / (sampleRate * std::max ((double) s.release * 0.001, 1e-7)));
    }
}

void MultiBandCompressorProcessor::processBuffer (juce::dsp::AudioBlock<float> block)
{
    const int n = (int) block.getNumSamples();
    const int k = (int) block.getNumChannels();
    if (n < 1 || k < 1)
        return;
    const int used = juce::jmin (k, 2);

    if (paramsChanged.load (std::memory_order_acquire) && paramLock.tryEnter())
    {
        paramsChanged.store (false);
        params = shared;
        paramLock.exit();
    }

    const float xf[3] = { params.crossoverLowHz, params.crossoverMidHz, params.crossoverHighHz };
    for (int i = 0; i < 3; ++i)
        if (crossoverDirty || xf[i] != appliedCrossovers[i])
        {
            crossovers[i].setFrequency (xf[i], sampleRate);
            appliedCrossovers[i] = xf[i];
        }
    crossoverDirty = false;

    mixRamp.setTargetValue (params.mix);
    mixRamp.skip (n);
    const float m = mixRamp.getCurrentValue();
    updateCompressorSettings();

    if (inputCopy.getNumSamples() < n)
    {
        // Longer than prepared: grow once rather than overrun.
        inputCopy.setSize (2, n, false, false, true);
        for (auto& b : bandBuffers)
            b.setSize (2, n, false, false, true);
    }
    for (int ch = 0; ch < 2; ++ch)
        inputCopy.copyFrom (ch, 0, block.getChannelPointer ((size_t) juce::jmin (ch, used - 1)), n);

    auto& lowX = crossovers[0];
    auto& midX = crossovers[1];
    auto& highX = crossovers[2];
    for (int ch = 0; ch < 2; ++ch)
    {
        const float* in = inputCopy.getReadPointer (ch);
        float* b0 = bandBuffers[0].getWritePointer (ch);
        float* b1 = bandBuffers[1].getWritePointer (ch);
        float* b2 = bandBuffers[2].getWritePointer (ch);
        float* b3 = bandBuffers[3].getWritePointer (ch);
        for (int i = 0; i < n; ++i)
        {
            const float lowSplit = midX.low (ch, in[i]);
            const float highSplit = midX.high (ch, in[i]);
            const float lowBranch = highX.all (ch, lowSplit);
            const float highBranch = lowX.all (ch, highSplit);
            b0[i] = lowX.low (ch, lowBranch);
            b1[i] = lowX.high (ch, lowBranch);
            b2[i] = highX.low (ch, highBranch);
            b3[i] = highX.high (ch, highBranch);
        }
    }

    bool anySolo = false;
    for (auto& s : params.bands)
        anySolo = anySolo || s.solo;

    for (int b = 0; b < 4; ++b)
    {
        const auto& s = params.bands[(size_t) b];
        if (s.bypass)
            continue;
        if (anySolo && ! s.solo)
        {
            bandBuffers[b].clear (0, n);
            continue;
        }
        auto& st = bandState[b];
        const float makeup = s.makeup <= -100.0f ? 0.0f : std::pow (10.0f, s.makeup / 20.0f);
        float* l = bandBuffers[b].getWritePointer (0);
        float* r = bandBuffers[b].getWritePointer (1);
        for (int i = 0; i < n; ++i)
        {
            const float level = used > 1 ? std::max (std::abs (l[i]), std::abs (r[i])) : std::abs (l[i]);
            const float levelDb = level > 0.0f ? std::max (20.0f * std::log10 (level), -100.0f) : -100.0f;
            const float g = compressGain (levelDb, st.threshold, st.halfKnee, st.knee, st.slope);
            const float d = g - st.envelopeDb;
            st.envelopeDb += d * (float) (d >= 0 ? st.releaseCoeff : st.attackCoeff);
            const float gain = (st.envelopeDb <= -100.0f ? 0.0f : std::pow (10.0f, st.envelopeDb / 20.0f)) * makeup;
            l[i] *= gain;
            r[i] *= gain;
        }
    }

    for (int ch = 0; ch < used; ++ch)
    {
        float* out = block.getChannelPointer ((size_t) ch);
        const float* in = inputCopy.getReadPointer (ch);
        for (int i = 0; i < n; ++i)
        {
            const float sum = bandBuffers[0].getSample (ch, i) + bandBuffers[1].getSample (ch, i)
                            + bandBuffers[2].getSample (ch, i) + bandBuffers[3].getSample (ch, i);
            out[i] = m * sum + (1.0f - m) * in[i];
        }
    }
}

std::vector<DspParamDescriptor> MultiBandCompressorProcessor::describeParameters()
{
    std::vector<DspParamDescriptor> rows;
    using D = DspParamDescriptor;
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
