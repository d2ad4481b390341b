#include "DSP/CompressorProcessor.h"

#include <cmath>

namespace
{
using Params = CompressorProcessor::Parameters;
using MB = MultiBandCompressorProcessor;

struct SinglePreset { const char* name; float th, knee, att, rel, ratio, makeup; bool look; float mix; int det, dyn; };
const SinglePreset singlePresets[] = {
    { "Default", -10, 0, 30, 150, 4, 0, false, 1, 0, 0 },
    { "Glue Bus", -14, 6, 20, 200, 2, 3, false, 1, 0, 0 },
    { "Punchy Drum", -18, 2, 5, 80, 6, -3, true, 1, 0, 0 },
    { "Vocal Leveler", -22, 8, 30, 300, 3, 5, false, 1, 0, 0 },
    { "Limiter Style", -3, 0, 0.1f, 50, 16, 0, true, 1, 0, 0 },
    { "Parallel Squash", -30, 4, 10, 120, 8, 8, false, 0.4f, 0, 0 },
    { "Transparent", -18, 12, 25, 250, 1.5f, 2, false, 1, 1, 0 },
    { "Expander", -24, 6, 10, 150, 2, 0, false, 1, 0, 1 },
};

struct Band { float th, knee, att, rel, ratio, makeup; bool bypass; };
struct MultiPreset { const char* name; float lo, mid, hi, mix; Band b[4]; };
constexpr Band def { -10, 0, 30, 150, 4, 0, false };
const MultiPreset multiPresets[] = {
    { "Default", 80, 440, 2200, 1, { def, def, def, def } },
    { "Soft Mastering", 80, 500, 2500, 1, { { -12, 6, 30, 250, 2, 2, false }, { -12, 6, 30, 250, 2, 2, false }, { -12, 6, 30, 250, 2, 2, false }, { -12, 6, 30, 250, 2, 2, false } } },
    { "Drum Bus", 100, 600, 3500, 1, { { -18, 0, 10, 100, 4, 4, false }, { -15, 0, 5, 80, 5, 3, false }, { -14, 0, 5, 80, 4, 3, false }, { -20, 0, 2, 60, 3, 2, false } } },
    { "Vocal De-Esser", 200, 1200, 5000, 1, { { -10, 0, 30, 150, 4, 0, true }, { -10, 0, 30, 150, 4, 0, true }, { -10, 0, 30, 150, 4, 0, true }, { -22, 0, 2, 60, 6, 0, false } } },
    { "Glue Bus 4-Band", 120, 800, 4000, 1, { { -10, 4, 20, 180, 3, 3, false }, { -10, 4, 20, 180, 3, 3, false }, { -10, 4, 20, 180, 3, 3, false }, { -10, 4, 20, 180, 3, 3, false } } },
    { "Loudness Maximizer", 80, 500, 3000, 1, { { -8, 2, 5, 80, 6, 4, false }, { -8, 2, 5, 80, 8, 4, false }, { -8, 2, 5, 60, 6, 3, false }, { -8, 2, 5, 50, 4, 2, false } } },
    { "Transparent Control", 100, 700, 3500, 1, { { -18, 10, 30, 300, 1.8f, 1, false }, { -18, 10, 30, 300, 1.8f, 1, false }, { -18, 10, 30, 300, 1.8f, 1, false }, { -18, 10, 30, 300, 1.8f, 1, false } } },
    { "Parallel Crush", 80, 440, 2200, 0.35f, { { -30, 0, 10, 100, 10, 8, false }, { -30, 0, 10, 100, 10, 8, false }, { -30, 0, 10, 100, 10, 8, false }, { -30, 0, 10, 100, 10, 8, false } } },
};

struct ButterPreset { const char* name; float in, out, mix; };
const ButterPreset butterPresets[] = {
    { "Default", 0, 0.5f, 1 }, { "Gentle Glue", 0.35f, 0.5f, 1 }, { "Punch", 0.6f, 0.55f, 1 }, { "Tight Parallel", 0.5f, 0.45f, 0.8f },
};

const std::vector<DspParamDescriptor>& schema()
{
    static const auto rows = CompressorProcessor::describeParameters();
    return rows;
}

const DspParamDescriptor& row (const char* id)
{
    for (auto& r : schema())
        if (r.id == id)
            return r;
    jassertfalse;
    return schema().front();
}

const char* bandFields[8] = { "threshold", "knee", "attack", "release", "ratio", "makeup", "bypass", "solo" };

juce::String mbKey (int band, int field) { return juce::String ("mb_") + MB::bandKey (band) + "_" + bandFields[field]; }

// Clamps every field of a record into the schema's range; NaN takes the default.
Params clampedRecord (Params p)
{
    auto c = [] (const char* id, float& v) { v = (float) row (id).clampValue (v); };
    p.mode = (int) row ("mode").clampValue (p.mode);
    c ("single_thresholdDb", p.thresholdDb); c ("single_kneeDb", p.kneeDb); c ("single_attackMs", p.attackMs);
    c ("single_releaseMs", p.releaseMs); c ("single_ratio", p.ratio); c ("single_makeupDb", p.makeupDb);
    c ("single_mix", p.mix); c ("single_ceilingDb", p.ceilingDb);
    p.detector = (int) row ("single_detector").clampValue (p.detector);
    p.dynamicMode = (int) row ("single_dynamicMode").clampValue (p.dynamicMode);
    c ("butter_inputGain", p.butterInputGain); c ("butter_output", p.butterOutput); c ("butter_mix", p.butterMix);
    p.mb = MB::clamped (p.mb);
    return p;
}

float readFloat (const juce::var& obj, const char* key, float fallback)
{
    double x;
    if (obj.hasProperty (key) && DspJson::readNumber (obj[key], x))
        return (float) x;
    return fallback;
}

int readInt (const juce::var& obj, const char* key, int fallback)
{
    double x;
    if (obj.hasProperty (key) && DspJson::readNumber (obj[key], x) && std::isfinite (x))
        return (int) juce::jlimit (-1.0e9, 1.0e9, x);
    return fallback;
}

bool readBool (const juce::var& obj, const char* key, bool fallback)
{
    double x;
    if (obj.hasProperty (key) && DspJson::readNumber (obj[key], x))
        return x != 0.0;
    return fallback;
}

double limiterPoly (double u) noexcept
{
    const double u2 = u * u;
    return u * (1.0 + u2 * (-1.0 / 6.0 + u2 * (1.0 / 69.0 + u2 * (-1.0 / 2530.08 + u2 * (1.0 / 224985.6 + u2 * (-1.0 / 9979200.0))))));
}
} // namespace

CompressorProcessor::CompressorProcessor()
{
    params = shared.read();
    multiband.setParameters (params.mb);
    reset();
}

CompressorProcessor::~CompressorProcessor() = default;

void CompressorProcessor::setEnabled (bool on)
{
    bypassed.store (! on);
    multiband.bypassed.store (! on);
}

void CompressorProcessor::applyParameters (const Parameters& in)
{
    const auto p = clampedRecord (in);
    multiband.setParameters (p.mb);
    multiband.bypassed.store (bypassed.load());
    shared.write (p);
}

CompressorProcessor::Parameters CompressorProcessor::getParameters() const
{
    return shared.read();
}

void CompressorProcessor::setCompressorParams (float r)
{
    const auto& p = params;
    const double sr = sampleRate, s = timeScale;
    threshold = p.thresholdDb;
    knee = p.kneeDb;
    halfKnee = 0.5f * p.kneeDb;
    compSlope = 1.0f / r - 1.0f;
    expSlope = r - 1.0f;
    attackCoeff = 1.0 - std::exp (-1.0 / (sr * std::max ((double) (p.attackMs * 0.001f), 1e-7)));
    releaseCoeff = 1.0 - std::exp (-1.0 / (sr * std::max ((double) (p.releaseMs * 0.001f), 1e-7)));

    const double x = juce::jlimit (0.0, 1.0, (double) p.attackMs / 100.0);
    const double pp = std::pow ((1.0 - x) * 0.4, 4.0);
    const double k = std::pow (s, (s - 1.0) * -0.0375 + 0.5);
    const double rate = std::max (pp / s, 0.0001) / (2.0 / k);
    const double N = rate <= 1e-6 ? 999999.0 : std::trunc (1.0 / rate);
    bezierStep = 0.99999999 / N;
    bezierCycleEnd = 1.0 - bezierStep * N / (N + 1.0);

    const double y = juce::jlimit (0.0, 1.0, (double) p.releaseMs / 500.0);
    const double p2 = std::pow ((1.0 - y) * 0.4, 4.0);
    bezierPeakDecay = std::max (p2 / s, 0.00001) / (2.0 / k);
}

float CompressorProcessor::gainComputer (const Parameters& p, float level) noexcept
{
    const float r = p.ratio > 15.9f ? std::numeric_limits<float>::infinity() : p.ratio;
    const float over = level - p.thresholdDb, h = 0.5f * p.kneeDb;
    float g;
    if (p.dynamicMode != 1)
    {
        const float slope = 1.0f / r - 1.0f;
        if (over <= -h) g = 0.0f;
        else if (over > h) g = over * slope;
        else g = (over + h) * (over + h) * slope * 0.5f / std::max (p.kneeDb, 0.001f);
    }
    else
    {
        const float slope = r - 1.0f;
        if (over >= h) g = 0.0f;
        else if (over <= -h) g = over * slope;
        else g = (over - h) * (over - h) * slope / (std::max (p.kneeDb, 0.001f) * -4.0f);
    }
    return std::isnan (g) ? -72.0f : std::max (g, -72.0f);
}

void CompressorProcessor::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate > 0 ? spec.sampleRate : 44100.0;
    timeScale = sampleRate / 44100.0;
    maxBlock = (int) juce::jmax<juce::uint32> (1, spec.maximumBlockSize);
    lookaheadSamples = (int) (0.005 * sampleRate);
    if (lookaheadSamples < 2)
        lookaheadSamples = 1;
    for (auto& d : delayLines)
    {
        d.prepare ({ sampleRate, (juce::uint32) maxBlock, 1 });
        d.setMaximumDelayInSamples (lookaheadSamples + 4);
        d.setDelay ((float) lookaheadSamples);
    }
    dryCopy.setSize (2, maxBlock);
    detectorSignal.setSize (1, maxBlock);
    gainCurve.setSize (1, maxBlock);
    scratch.assign ((size_t) maxBlock, 0.0f);

    shared.takeNowInto (params);
    mixRamp.reset (juce::jmax (1, (int) (0.02 * sampleRate)));
    mixRamp.setCurrentAndTargetValue (params.mix);
    setCompressorParams (params.ratio > 15.9f ? std::numeric_limits<float>::infinity() : params.ratio);

    multiband.prepare ({ sampleRate, (juce::uint32) maxBlock, 2 });
    multiband.bypassed.store (bypassed.load());
    reset();
}

void CompressorProcessor::reset()
{
    for (auto& d : delayLines)
        d.reset();
    envelopeDb = 0;
    dryCopy.clear();
    detectorSignal.clear();
    gainCurve.clear();
    std::fill (scratch.begin(), scratch.end(), 0.0f);
    bezierA = bezierB = bezierC = bezierSum = bezierPhase = bezierPeak = bezierGain = 0;
    for (int ch = 0; ch < 2; ++ch)
    {
        posSlot[ch][0] = posSlot[ch][1] = negSlot[ch][0] = negSlot[ch][1] = 1.0;
        posAverage[ch] = negAverage[ch] = 1.0;
        lastOutput[ch] = 0.0;
    }
    slotSelector = false;
    multiband.reset();
}

void CompressorProcessor::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    auto& block = context.getOutputBlock();
    const int n = (int) block.getNumSamples();
    const int k = (int) block.getNumChannels();
    if (n == 0 || k == 0 || bypassed.load())
        return;

    shared.takeInto (params);

    if (params.mode == ButterComp)
        processButter (block.getChannelPointer (0), block.getChannelPointer (k > 1 ? 1 : 0), n, k == 1);
    else if (params.mode == MultiBand)
    {
        if (! multiband.bypassed.load())
            multiband.processBuffer (block);
    }
    else if (dryCopy.getNumSamples() > 0)
    {
        // Blocks longer than prepared run in prepared-size parts: nothing grows here.
        const int part = dryCopy.getNumSamples();
        for (int start = 0; start < n; start += part)
            processSingleBand (block.getChannelPointer (0) + start, block.getChannelPointer (k > 1 ? 1 : 0) + start,
                               juce::jmin (part, n - start), k == 1);
    }
}

void CompressorProcessor::processSingleBand (float* left, float* right, int n, bool mono)
{
    const float r = params.ratio > 15.9f ? std::numeric_limits<float>::infinity() : params.ratio;
    setCompressorParams (r);

    mixRamp.setTargetValue (params.mix);
    const float m = mixRamp.getCurrentValue();
    mixRamp.skip (n);

    dryCopy.copyFrom (0, 0, left, n);
    dryCopy.copyFrom (1, 0, right, n);
    float* dl = dryCopy.getWritePointer (0);
    float* dr = dryCopy.getWritePointer (1);
    float* det = detectorSignal.getWritePointer (0);
    float* gain = gainCurve.getWritePointer (0);
    for (int i = 0; i < n; ++i)
        det[i] = std::max (std::abs (dl[i]), std::abs (dr[i]));

    const bool bezier = params.detector == 1;
    const bool look = params.lookahead;
    const float makeupLin = params.makeupDb <= -100.0f ? 0.0f : std::pow (10.0f, params.makeupDb / 20.0f);
    Parameters curve = params;

    for (int i = 0; i < n; ++i)
    {
        const float d = det[i];
        const float level = (d == 0.0f || std::isnan (d)) ? -100.0f : std::max (20.0f * std::log10 (d), -100.0f);
        // Same computer as the static curve; the derived values above feed the detectors.
        float g;
        const float over = level - threshold;
        if (curve.dynamicMode != 1)
        {
            if (over <= -halfKnee) g = 0.0f;
            else if (over > halfKnee) g = over * compSlope;
            else g = (over + halfKnee) * (over + halfKnee) * compSlope * 0.5f / std::max (knee, 0.001f);
        }
        else
        {
            if (over >= halfKnee) g = 0.0f;
            else if (over <= -halfKnee) g = over * expSlope;
            else g = (over - halfKnee) * (over - halfKnee) * expSlope / (std::max (knee, 0.001f) * -4.0f);
        }
        g = std::isnan (g) ? -72.0f : std::max (g, -72.0f);

        if (bezier)
        {
            const double h = g > -100.0f ? std::pow (10.0, g / 20.0) : 0.0;
            const double red = juce::jlimit (0.0, 1.0, 1.0 - h);
            bezierPeak = std::max (bezierPeak - bezierPeakDecay, red);
            bezierSum += bezierPeak * bezierStep;
            bezierPhase += bezierStep;
            if (bezierPhase > bezierCycleEnd)
            {
                bezierC = bezierB; bezierB = bezierA; bezierA = bezierSum;
                bezierSum = 0; bezierPhase = 0;
            }
            const double t = bezierPhase;
            const double B = bezierB + bezierC * (1 - t) * (1 - t) + 2 * bezierB * t * (1 - t) + bezierA * t * t;
            bezierGain = 1.0 - std::min (B, 0.9999);
        }
        else
        {
            const float dd = g - envelopeDb;
            envelopeDb += dd * (float) (dd < 0 ? attackCoeff : releaseCoeff);
        }

        if (! look)
        {
            const float lin = bezier ? (float) bezierGain : (envelopeDb <= -100.0f ? 0.0f : std::pow (10.0f, envelopeDb / 20.0f));
            gain[i] = makeupLin * lin;
        }
        else
            gain[i] = bezier ? (bezierGain > 0 ? (float) std::max (20.0 * std::log10 (bezierGain), -100.0) : -100.0f) : envelopeDb;
    }

    if (look)
    {
        // The detector ran on the undelayed input, so delaying the audio by the lookahead
        // length makes the gain reduction arrive ahead of the peaks it answers.
        for (int ch = 0; ch < 2; ++ch)
        {
            float* x = ch == 0 ? dl : dr;
            auto& line = delayLines[ch];
            for (int i = 0; i < n; ++i)
            {
                line.pushSample (0, x[i]);
                x[i] = line.popSample (0);
            }
        }
        for (int i = 0; i < n; ++i)
        {
            const float total = gain[i] + params.makeupDb;
            gain[i] = total <= -100.0f ? 0.0f : std::pow (10.0f, total / 20.0f);
        }
    }

    const bool limit = params.safetyLimit;
    const float ceil = std::max (params.ceilingDb <= -100.0f ? 0.0f : std::pow (10.0f, params.ceilingDb / 20.0f), 0.01f);
    for (int ch = 0; ch < (mono ? 1 : 2); ++ch)
    {
        const float* x = ch == 0 ? dl : dr;
        float* out = ch == 0 ? left : right;
        for (int i = 0; i < n; ++i)
        {
            float y = x[i] * gain[i] * m + x[i] * (1.0f - m);
            if (limit)
            {
                const double u = juce::jlimit (-1.5707963, 1.5707963, (double) (y / ceil));
                y = (float) (ceil * limiterPoly (u));
            }
            out[i] = y;
        }
    }
}

void CompressorProcessor::processButter (float* left, float* right, int n, bool mono)
{
    const double G = params.butterInputGain, O = params.butterOutput, W = params.butterMix;
    const double E = std::pow (10.0, G * 14.0 / 20.0);
    const double K = G / 135.0 * 0.012;
    const double Q = 2.0 * O;
    const double D = (E - 1.0) / 1.5 + 1.0;
    const double s = sampleRate / 44100.0;
    bool selector = slotSelector;

    for (int i = 0; i < n; ++i)
    {
        const int pair = selector ? 0 : 1;
        const float inL = left[i];
        const float inR = mono ? left[i] : right[i];
        for (int ch = 0; ch < 2; ++ch)
        {
            const double x = ch == 0 ? inL : inR;
            const double v = E * x;
            const double c = K / (std::abs (lastOutput[ch]) + 1.0) / s;
            const double pos = std::max (0.0, v + 1.0), neg = std::max (0.0, 1.0 - v);
            const double wPos = std::min (pos / 2.0, 1.0), wNeg = std::min (neg / 2.0, 1.0);
            posAverage[ch] = (1 - c) * posAverage[ch] + c * pos * pos;
            negAverage[ch] = (1 - c) * negAverage[ch] + c * neg * neg;
            if (v > 0)
                posSlot[ch][pair] = (1 - c) * posSlot[ch][pair] + c * std::pow (1.0 / posAverage[ch], 2.0);
            else
                negSlot[ch][pair] = (1 - c) * negSlot[ch][pair] + c * std::pow (1.0 / negAverage[ch], 2.0);
            const double gain = wNeg * negSlot[ch][pair] + wPos * posSlot[ch][pair];
            double y = v * gain / D;
            if (Q != 1.0) y *= Q;
            if (W != 1.0) y = (1 - W) * x + W * y;
            if (! std::isfinite (y))
            {
                // A state driven out of range starts over instead of ringing forever.
                posSlot[ch][0] = posSlot[ch][1] = negSlot[ch][0] = negSlot[ch][1] = posAverage[ch] = negAverage[ch] = 1.0;
                y = 0.0;
            }
            lastOutput[ch] = y;
            if (ch == 0) left[i] = (float) y;
            else if (! mono) right[i] = (float) y;
        }
        selector = ! selector;
    }
    slotSelector = selector;
}

// ---- state, schema, presets --------------------------------------------------------

juce::var CompressorProcessor::toJson() const
{
    const auto p = getParameters();
    auto* o = new juce::DynamicObject();
    juce::var result (o);
    o->setProperty ("mode", p.mode);
    o->setProperty ("singleBandPresetIndex", singleBandPresetIndex);
    o->setProperty ("multiBandPresetIndex", multiBandPresetIndex);
    o->setProperty ("single_thresholdDb", (double) p.thresholdDb);
    o->setProperty ("single_kneeDb", (double) p.kneeDb);
    o->setProperty ("single_attackMs", (double) p.attackMs);
    o->setProperty ("single_releaseMs", (double) p.releaseMs);
    o->setProperty ("single_ratio", (double) p.ratio);
    o->setProperty ("single_makeupDb", (double) p.makeupDb);
    o->setProperty ("single_lookahead", p.lookahead);
    o->setProperty ("single_mix", (double) p.mix);
    o->setProperty ("single_detector", p.detector);
    o->setProperty ("single_dynamicMode", p.dynamicMode);
    o->setProperty ("single_safetyLimit", p.safetyLimit);
    o->setProperty ("single_ceilingDb", (double) p.ceilingDb);
    o->setProperty ("butter_inputGain", (double) p.butterInputGain);
    o->setProperty ("butter_output", (double) p.butterOutput);
    o->setProperty ("butter_mix", (double) p.butterMix);
    o->setProperty ("butterCompPresetIndex", butterCompPresetIndex);
    for (int b = 0; b < 4; ++b)
    {
        const auto& s = p.mb.bands[(size_t) b];
        const float vals[6] = { s.threshold, s.knee, s.attack, s.release, s.ratio, s.makeup };
        for (int f = 0; f < 6; ++f)
            o->setProperty (mbKey (b, f), (double) vals[f]);
        o->setProperty (mbKey (b, 6), s.bypass);
        o->setProperty (mbKey (b, 7), s.solo);
    }
    o->setProperty ("mb_crossoverLowHz", (double) p.mb.crossoverLowHz);
    o->setProperty ("mb_crossoverMidHz", (double) p.mb.crossoverMidHz);
    o->setProperty ("mb_crossoverHighHz", (double) p.mb.crossoverHighHz);
    o->setProperty ("mb_mix", (double) p.mb.mix);
    return result;
}

void CompressorProcessor::fromJson (const juce::var& v)
{
    if (! v.isObject())
        return;
    Parameters p;
    p.mode = juce::jlimit (0, 2, readInt (v, "mode", 0));
    p.thresholdDb = readFloat (v, "single_thresholdDb", p.thresholdDb);
    p.kneeDb = readFloat (v, "single_kneeDb", p.kneeDb);
    p.attackMs = readFloat (v, "single_attackMs", p.attackMs);
    p.releaseMs = readFloat (v, "single_releaseMs", p.releaseMs);
    p.ratio = readFloat (v, "single_ratio", p.ratio);
    p.makeupDb = readFloat (v, "single_makeupDb", p.makeupDb);
    p.lookahead = readBool (v, "single_lookahead", p.lookahead);
    p.mix = readFloat (v, "single_mix", p.mix);
    p.detector = readInt (v, "single_detector", p.detector);
    p.dynamicMode = readInt (v, "single_dynamicMode", p.dynamicMode);
    p.safetyLimit = readBool (v, "single_safetyLimit", p.safetyLimit);
    p.ceilingDb = readFloat (v, "single_ceilingDb", p.ceilingDb);
    p.butterInputGain = readFloat (v, "butter_inputGain", p.butterInputGain);
    p.butterOutput = readFloat (v, "butter_output", p.butterOutput);
    p.butterMix = readFloat (v, "butter_mix", p.butterMix);
    for (int b = 0; b < 4; ++b)
    {
        auto& s = p.mb.bands[(size_t) b];
        float* vals[6] = { &s.threshold, &s.knee, &s.attack, &s.release, &s.ratio, &s.makeup };
        for (int f = 0; f < 6; ++f)
            *vals[f] = readFloat (v, mbKey (b, f).toRawUTF8(), *vals[f]);
        s.bypass = readBool (v, mbKey (b, 6).toRawUTF8(), s.bypass);
        s.solo = readBool (v, mbKey (b, 7).toRawUTF8(), s.solo);
    }
    p.mb.crossoverLowHz = readFloat (v, "mb_crossoverLowHz", p.mb.crossoverLowHz);
    p.mb.crossoverMidHz = readFloat (v, "mb_crossoverMidHz", p.mb.crossoverMidHz);
    p.mb.crossoverHighHz = readFloat (v, "mb_crossoverHighHz", p.mb.crossoverHighHz);
    p.mb.mix = readFloat (v, "mb_mix", p.mb.mix);
    applyParameters (p);
    singleBandPresetIndex = readInt (v, "singleBandPresetIndex", singleBandPresetIndex);
    multiBandPresetIndex = readInt (v, "multiBandPresetIndex", multiBandPresetIndex);
    butterCompPresetIndex = readInt (v, "butterCompPresetIndex", butterCompPresetIndex);
}

std::vector<DspParamDescriptor> CompressorProcessor::describeParameters()
{
    using D = DspParamDescriptor;
    std::vector<D> rows;
    rows.push_back (D::makeEnum ("mode", "Mode", { "Single Band", "Multi Band", "Butter Comp" }, 0, "Compressor"));
    rows.push_back (D::makeFloat ("single_thresholdDb", "Threshold", -50, 10, 0.1, -10, "dB", "Single"));
    rows.push_back (D::makeFloat ("single_kneeDb", "Knee", 0, 30, 0.1, 0, "dB", "Single"));
    rows.push_back (D::makeFloat ("single_attackMs", "Attack", 0, 100, 0.1, 30, "ms", "Single"));
    rows.push_back (D::makeFloat ("single_releaseMs", "Release", 0, 500, 0.1, 150, "ms", "Single"));
    rows.push_back (D::makeFloat ("single_ratio", "Ratio", 1, 16, 0.1, 4, ":1", "Single"));
    rows.push_back (D::makeFloat ("single_makeupDb", "Makeup", -10, 20, 0.1, 0, "dB", "Single"));
    rows.back().control = "dial";
    rows.push_back (D::makeBool ("single_lookahead", "Lookahead", false, "Single"));
    rows.back().control = "toggle";
    rows.push_back (D::makeFloat ("single_mix", "Mix", 0, 1, 0.01, 1, {}, "Output"));
    rows.back().control = "slider";
    rows.push_back (D::makeEnum ("single_detector", "Detector", { "Ballistic", "Bezier" }, 0, "Dynamics"));
    rows.push_back (D::makeEnum ("single_dynamicMode", "Dyn Mode", { "Compress", "Expand" }, 0, "Dynamics"));
    rows.push_back (D::makeBool ("single_safetyLimit", "Safety", false, "Output"));
    rows.back().control = "toggle";
    rows.push_back (D::makeFloat ("single_ceilingDb", "Ceiling", -6, 6, 0.1, 0, "dB", "Output"));
    rows.back().control = "dial";
    rows.push_back (D::makeFloat ("butter_inputGain", "Input Gain", 0, 1, 0.01, 0, {}, "Butter"));
    rows.back().control = "dial";
    rows.push_back (D::makeFloat ("butter_output", "Output", 0, 1, 0.01, 0.5, {}, "Butter"));
    rows.back().control = "dial";
    rows.push_back (D::makeFloat ("butter_mix", "Mix", 0, 1, 0.01, 1, {}, "Butter"));
    rows.back().control = "slider";
    for (auto r : MB::describeParameters())
    {
        r.id = "mb_" + r.id;
        rows.push_back (r);
    }
    return rows;
}

juce::StringArray CompressorProcessor::getPresetNames (int mode)
{
    if (mode == SingleBand)
        return presetNamesOf (singlePresets);
    if (mode == MultiBand)
        return presetNamesOf (multiPresets);
    return presetNamesOf (butterPresets);
}

juce::StringArray CompressorProcessor::getAllPresetNames()
{
    auto names = getPresetNames (SingleBand);
    names.addArray (getPresetNames (MultiBand));
    names.addArray (getPresetNames (ButterComp));
    return names;
}

void CompressorProcessor::setPresetForMode (int mode, int index)
{
    Parameters p;
    p.mode = mode;
    if (index > 0)
    {
        if (mode == SingleBand && index < (int) std::size (singlePresets))
        {
            const auto& s = singlePresets[index];
            p.thresholdDb = s.th; p.kneeDb = s.knee; p.attackMs = s.att; p.releaseMs = s.rel; p.ratio = s.ratio;
            p.makeupDb = s.makeup; p.lookahead = s.look; p.mix = s.mix; p.detector = s.det; p.dynamicMode = s.dyn;
        }
        else if (mode == ButterComp && index < (int) std::size (butterPresets))
        {
            const auto& s = butterPresets[index];
            p.butterInputGain = s.in; p.butterOutput = s.out; p.butterMix = s.mix;
        }
        else if (mode != SingleBand && mode != ButterComp && index < (int) std::size (multiPresets))
        {
            const auto& s = multiPresets[index];
            p.mb.crossoverLowHz = s.lo; p.mb.crossoverMidHz = s.mid; p.mb.crossoverHighHz = s.hi; p.mb.mix = s.mix;
            for (int b = 0; b < 4; ++b)
            {
                auto& d = p.mb.bands[(size_t) b];
                const auto& src = s.b[b];
                d.threshold = src.th; d.knee = src.knee; d.attack = src.att; d.release = src.rel;
                d.ratio = src.ratio; d.makeup = src.makeup; d.bypass = src.bypass;
            }
        }
    }
    applyParameters (p);
    if (mode == SingleBand) singleBandPresetIndex = index;
    else if (mode == MultiBand) multiBandPresetIndex = index;
    else butterCompPresetIndex = index;
}

void CompressorProcessor::applyBridgePreset (int i)
{
    if (i >= 0 && i < 8) setPresetForMode (SingleBand, i);
    else if (i >= 8 && i < 16) setPresetForMode (MultiBand, i - 8);
    else if (i >= 16 && i < 20) setPresetForMode (ButterComp, i - 16);
    else applyParameters (Parameters {});
}

void CompressorProcessor::resetFromBridge()
{
    applyParameters (Parameters {});
}
