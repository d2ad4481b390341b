/*
 * Shapes a stereo signal towards one of ten fixed gain curves with a bank of peak filters spaced
 * evenly in log frequency from 40 Hz. The input is not measured: the gains depend on the curve,
 * the limit, the speed and the number of hops since the last restart. Setters clamp a record and
 * publish it through shared; process takes it into audio, restarts the ramp from 0 dB, runs
 * hopUpdate for the hops that have come due, then filters. Mode 0 is a cascade, mode 1 a weighted
 * parallel sum, and modes 2 to 4 run the cascade and then an FFT stage whose kernel is built from
 * the same sections.
 */
#include "DSP/PsychoacousticTargetEQProcessor.h"
#include "DSP/EqualizerFilterDesign.h"

#include <cmath>

namespace
{
const char* const curveNames[PsychoacousticTargetEQProcessor::numCurves] = {
    "Neutral", "Bass Boost", "Warm", "Bright", "Vocal", "Loudness", "Headphone", "Speaker", "Dance", "Acoustic"
};

// Built once on first use and kept for the life of the program, so the references the row
// functions return stay valid.
const std::vector<DspParamDescriptor>& schema()
{
    static const auto rows = PsychoacousticTargetEQProcessor::describeParameters();
    return rows;
}

// These four indexes rely on the order in which describeParameters pushes its rows. Moving a row
// there without changing the index here would clamp a value to another parameter's range.
const DspParamDescriptor& rowCurve()   { return schema()[0]; }
const DspParamDescriptor& rowGlobal()  { return schema()[1]; }
const DspParamDescriptor& rowMaxAdj()  { return schema()[2]; }
const DspParamDescriptor& rowSpeed()   { return schema()[3]; }
// Kept apart from schema(), so the phase mode does not appear in describeParameters or in the
// JSON; it is stored in the XML state.
const DspParamDescriptor& rowPhase()
{
    static const auto d = DspParamDescriptor::makeEnum ("phaseMode", "Phase", { "Minimum Phase", "Parallel", "Matched Phase", "Mixed Phase", "Linear Phase" }, 0);
    return d;
}

// Every setter that changes the record ends here by way of setParameters, which lets the audio
// side use audio.* without range checks of its own.
PsychoacousticTargetEQProcessor::Parameters clampedParams (PsychoacousticTargetEQProcessor::Parameters p)
{
    p.targetCurve = (int) rowCurve().clampValue (p.targetCurve);
    p.globalGain = (float) rowGlobal().clampValue (p.globalGain);
    p.maxAdjustmentDB = (float) rowMaxAdj().clampValue (p.maxAdjustmentDB);
    p.adaptationSpeed = (float) rowSpeed().clampValue (p.adaptationSpeed);
    return p;
}

// Gain of one curve at frequency f (first matching row).
float curveGain (int curve, float f) noexcept
{
    // Rows must be listed with rising limits, because the first one above f wins. The test is
    // strict: on curve 1, 59.6 Hz gives 9 dB, while exactly 60 Hz falls to the next row and gives
    // 7.5 dB.
    struct Step { float below, gain; };
    auto pick = [f] (std::initializer_list<Step> steps, float otherwise)
    {
        for (auto& s : steps)
            if (f < s.below)
                return s.gain;
        return otherwise;
    };
    switch (curve)
    {
        case 1: return pick ({ { 60, 9 }, { 100, 7.5f }, { 200, 4.5f }, { 400, 1.5f } }, 0);
        case 2: return pick ({ { 80, 4.5f }, { 200, 3 }, { 500, 1.5f }, { 2000, 0 }, { 6000, -1.5f } }, -3);
        case 3: return pick ({ { 200, -1.5f }, { 1000, 0 }, { 3000, 1.5f }, { 6000, 3 } }, 4.5f);
        case 4: return pick ({ { 200, -3 }, { 500, 0 }, { 1000, 3 }, { 3000, 4.5f }, { 6000, 1.5f } }, 0);
        case 5: return pick ({ { 60, 10.5f }, { 120, 7.5f }, { 250, 4.5f }, { 4000, 0 }, { 8000, 1.5f } }, 3);
        case 6: return pick ({ { 80, 6 }, { 200, 3 }, { 1000, 0 }, { 3000, -1.5f }, { 8000, 1.5f } }, 3);
        case 7: return pick ({ { 100, 3 }, { 500, 1.5f }, { 2000, 0 }, { 6000, -1.5f } }, 0);
        case 8: return pick ({ { 60, 12 }, { 100, 9 }, { 200, 6 }, { 400, 3 }, { 1000, 0 }, { 4000, 1.5f }, { 8000, 3 } }, 1.5f);
        case 9: return pick ({ { 80, 1.5f }, { 200, 3 }, { 500, 1.5f }, { 2000, 0 }, { 6000, 1.5f } }, 3);
        default: return 0.0f;
    }
}

void setLane (BiquadLanes& f, int lane, const EqDesign::Biquad& d) noexcept
{
    // The order b0, b1, b2, a1, a2 is the one rebuildKernel uses when it reads the lanes back.
    const float c[5] = { (float) d.b0, (float) d.b1, (float) d.b2, (float) d.a1, (float) d.a2 };
    f.setLane (lane, c);
}
} // namespace

// Columns are name, curve, global gain in dB, gain limit in dB and speed per hop. The limit
// flattens strong curves: Bass Boost asks for 9, 9, 7.5, 4.5 and 4.5 dB in its lowest five bands,
// and a limit of 4 turns all five into 4 dB.
const PsychoacousticTargetEQProcessor::Preset PsychoacousticTargetEQProcessor::presets[numCurves] = {
    { "Neutral", 0, -3, 3, 0.05f },  { "Bass Boost", 1, -3, 4, 0.05f }, { "Warm", 2, -3, 3, 0.05f },
    { "Bright", 3, -3, 3, 0.05f },   { "Vocal", 4, -3, 3, 0.05f },      { "Loudness", 5, -3, 4, 0.05f },
    { "Headphone", 6, -3, 3, 0.05f }, { "Speaker", 7, -3, 3, 0.05f },   { "Dance", 8, -3, 4, 0.05f },
    { "Acoustic", 9, -3, 3, 0.05f },
};

float PsychoacousticTargetEQProcessor::bandFrequency (int k) noexcept
{
    // 1.60206 is log10 of 40 and 2.6020603 is log10 of 400, so k = 0 gives 40 Hz, k = 15 gives 16
    // kHz, and each band lies about 1.49 times above the one before. hopUpdate inverts this
    // formula with the same constants; change them together.
    return std::pow (10.0f, 1.60206f + (float) k * 2.6020603f / 15.0f);
}

float PsychoacousticTargetEQProcessor::bandQ (int k) noexcept
{
    float bw;
    // The end bands have one neighbour, so their width is the distance to it: 59.64 - 40 = 19.64
    // Hz at the bottom. That gives a Q of about 2.04 for the first band; inner bands use half the
    // span between both neighbours and come out near 2.44.
    if (k <= 0) bw = 19.63905f;
    else if (k >= numBands - 1) bw = 5268.79f;
    else bw = (bandFrequency (k + 1) - bandFrequency (k - 1)) / 2.0f;
    return juce::jlimit (0.5f, 4.0f, bandFrequency (k) / bw);
}

std::array<float, PsychoacousticTargetEQProcessor::numBands> PsychoacousticTargetEQProcessor::targetGainsFor (int curve)
{
    std::array<float, numBands> g {};
    for (int k = 0; k < numBands; ++k)
        g[(size_t) k] = curveGain (curve, bandFrequency (k));
    return g;
}

PsychoacousticTargetEQProcessor::PsychoacousticTargetEQProcessor()
{
    // The sections are created here so that rebuildKernel can overwrite their coefficients in
    // place on the audio thread instead of creating new objects.
    for (int k = 0; k < numBands; ++k)
        kernelSections.push_back (new juce::dsp::IIR::Coefficients<float> (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f));
    prepare ({ 44100.0, 512, 2 });
}

PsychoacousticTargetEQProcessor::~PsychoacousticTargetEQProcessor() = default;

// ---- parameter side ----------------------------------------------------------------

void PsychoacousticTargetEQProcessor::setParameters (const Parameters& p)
{
    // The write flags the record even when nothing in it differs, so each call makes the next
    // active block restart the gains from 0 dB.
    const auto safe = clampedParams (p);
    shared.write (safe);
}

PsychoacousticTargetEQProcessor::Parameters PsychoacousticTargetEQProcessor::getParameters() const
{
    return shared.read();
}

void PsychoacousticTargetEQProcessor::setPreset (int index)
{
    if (index < 0 || index >= numCurves)
        return;
    const auto& r = presets[index];
    setParameters ({ r.targetCurve, r.globalGain, r.maxAdjustmentDB, r.adaptationSpeed });
}

void PsychoacousticTargetEQProcessor::setPhaseMode (int mode)
{
    mode = (int) rowPhase().clampValue (mode);
    // Setting the current mode again is ignored, which avoids asking for a kernel check without
    // need.
    if (mode != phaseMode.load())
    {
        phaseMode.store (mode);
        needsUpdate.store (true, std::memory_order_release);
    }
}

void PsychoacousticTargetEQProcessor::setEnabled (bool enabled)
{
    // A restart is requested only when the state really changes, and before the release store
    // below, so the audio thread does not see the new bypass state ahead of the request.
    if (bypassed.load() != ! enabled)
        reset();
    bypassed.store (! enabled, std::memory_order_release);
}

void PsychoacousticTargetEQProcessor::updateTargetCurve() { requestRestart(); }
void PsychoacousticTargetEQProcessor::reset() { requestRestart(); }

void PsychoacousticTargetEQProcessor::resetFromBridge()
{
    // Restores the default record; phase mode and bypass live outside it and keep their values.
    setParameters (Parameters {});
}

int PsychoacousticTargetEQProcessor::getLatencySamples() const noexcept
{
    const int mode = phaseMode.load();
    // Modes 2, 3 and 4 use stages 0, 1 and 2, and the delay reported is that stage's FFT size as
    // stored by prepare. Modes 0 and 1 run no FFT stage and report 0.
    return mode >= 2 && mode <= 4 ? stageSizes[mode - 2].load() : 0;
}

juce::var PsychoacousticTargetEQProcessor::toJson() const
{
    const auto p = getParameters();
    auto* o = new juce::DynamicObject();
    // The var takes shared ownership of the object at once, so it is freed on every way out and o
    // stays valid while v lives.
    juce::var v (o);
    o->setProperty ("targetCurve", p.targetCurve);
    o->setProperty ("globalGain", (double) p.globalGain);
    o->setProperty ("maxAdjustmentDB", (double) p.maxAdjustmentDB);
    o->setProperty ("adaptationSpeed", (double) p.adaptationSpeed);
    return v;
}

void PsychoacousticTargetEQProcessor::fromJson (const juce::var& v)
{
    if (! v.isObject())
        return;
    // Starting from the current record means that a missing or unreadable key keeps its value.
    // Each number is clamped while still a double, before the cast, since casting an out-of-range
    // double to int is undefined.
    auto p = getParameters();
    double x;
    if (v.hasProperty ("targetCurve") && DspJson::readNumber (v["targetCurve"], x))
        p.targetCurve = (int) rowCurve().clampValue (x);
    if (v.hasProperty ("globalGain") && DspJson::readNumber (v["globalGain"], x))
        p.globalGain = (float) rowGlobal().clampValue (x);
    if (v.hasProperty ("maxAdjustmentDB") && DspJson::readNumber (v["maxAdjustmentDB"], x))
        p.maxAdjustmentDB = (float) rowMaxAdj().clampValue (x);
    if (v.hasProperty ("adaptationSpeed") && DspJson::readNumber (v["adaptationSpeed"], x))
        p.adaptationSpeed = (float) rowSpeed().clampValue (x);
    setParameters (p);
}

std::unique_ptr<juce::XmlElement> PsychoacousticTargetEQProcessor::createStateXml() const
{
    const auto p = getParameters();
    auto e = std::make_unique<juce::XmlElement> ("PsychoacousticTargetEQ");
    e->setAttribute ("bypassed", bypassed.load() ? 1 : 0);
    e->setAttribute ("globalGain", (double) p.globalGain);
    e->setAttribute ("maxAdjustmentDB", (double) p.maxAdjustmentDB);
    e->setAttribute ("adaptationSpeed", (double) p.adaptationSpeed);
    e->setAttribute ("targetCurve", p.targetCurve);
    e->setAttribute ("phaseMode", phaseMode.load());
    return e;
}

void PsychoacousticTargetEQProcessor::loadStateXml (const juce::XmlElement& e)
{
    auto p = getParameters();
    auto read = [&e] (const char* name, double& out)
    {
        // False for an absent attribute or text that readNumber rejects; the caller then leaves
        // that setting alone.
        return e.hasAttribute (name) && DspJson::readNumber (juce::var (e.getStringAttribute (name)), out);
    };
    double x;
    if (read ("globalGain", x))      p.globalGain = (float) rowGlobal().clampValue (x);
    if (read ("maxAdjustmentDB", x)) p.maxAdjustmentDB = (float) rowMaxAdj().clampValue (x);
    if (read ("adaptationSpeed", x)) p.adaptationSpeed = (float) rowSpeed().clampValue (x);
    if (read ("targetCurve", x))     p.targetCurve = (int) rowCurve().clampValue (x);
    setParameters (p);
    if (read ("phaseMode", x))
        setPhaseMode ((int) rowPhase().clampValue (x));
    const bool wasBypassed = bypassed.load();
    // A state without this attribute loads as bypassed.
    bypassed.store (e.getBoolAttribute ("bypassed", true));
    if (bypassed.load() != wasBypassed)
        reset();
}

std::vector<DspParamDescriptor> PsychoacousticTargetEQProcessor::describeParameters()
{
    using D = DspParamDescriptor;
    // The push order is a contract with rowCurve, rowGlobal, rowMaxAdj and rowSpeed, which pick
    // rows by position.
    std::vector<D> r;
    juce::StringArray names;
    for (auto* n : curveNames)
        names.add (n);
    auto curve = D::makeEnum ("targetCurve", "Target Curve", names, 0);
    r.push_back (curve);
    r.push_back (D::makeFloat ("globalGain", "Global Gain", -12, 0, 0.1, -3, "dB"));
    r.back().control = "dial";
    r.push_back (D::makeFloat ("maxAdjustmentDB", "Max Adjustment", 1, 12, 0.5, 6, "dB"));
    r.back().control = "knob";
    r.push_back (D::makeFloat ("adaptationSpeed", "Adapt Speed", 0.01, 1, 0.01, 0.15));
    r.back().control = "slider";
    return r;
}

juce::StringArray PsychoacousticTargetEQProcessor::getPresetNames()
{
    return presetNamesOf (presets);
}

juce::StringArray PsychoacousticTargetEQProcessor::getCurveNames()
{
    juce::StringArray names;
    for (auto* n : curveNames)
        names.add (n);
    return names;
}

// ---- audio side --------------------------------------------------------------------

void PsychoacousticTargetEQProcessor::prepare (const juce::dsp::ProcessSpec& spec)
{
    // The rate must be set before the filters are designed below, as both designs use fs.
    sampleRate = spec.sampleRate > 0 ? spec.sampleRate : 44100.0;
    fs = (float) sampleRate;
    numChannels = spec.numChannels < 2 ? 1 : 2;
    maxBlockSize = (int) juce::jmax<juce::uint32> (1, spec.maximumBlockSize);

    // Channels 0 and 1 use the first two lanes, but all four get valid coefficients because the
    // filters process them together. The band-pass designs are not touched again after this; in
    // parallel mode the weights change instead.
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < numBands; ++k)
        {
            setLane (peakFilters[k], c, EqDesign::design (EqDesign::Peak, bandFrequency (k), 0.0, bandQ (k), fs));
            setLane (bandPassFilters[k], c, EqDesign::complement (EqDesign::Peak, bandFrequency (k), 0.0, bandQ (k), fs));
        }
    // The stages are prepared afresh below, so a kernel built earlier no longer counts, even if
    // the coefficients match.
    kernelValid = false;

    for (int i = 0; i < OverlapSaveProcessor::numPhaseModes; ++i)
    {
        fftStages[i].prepareForMode (sampleRate, numChannels, i);
        stageSizes[i].store (fftStages[i].getSize());
    }
    activeStage = -1;

    // If the lock is busy, audio keeps its last copy and the change flag stays set, so process
    // picks the record up later. restart must follow, since it derives the targets from audio.
    shared.takeNowInto (audio);
    restart();
    needsUpdate.store (true, std::memory_order_release);
}

void PsychoacousticTargetEQProcessor::restart() noexcept
{
    for (int k = 0; k < numBands; ++k)
        targetGains[(size_t) k] = curveGain (audio.targetCurve, bandFrequency (k));
    for (int c = 0; c < 2; ++c)
    {
        // With the counter at zero, a full hopSize of samples has to pass before the first new
        // gains are computed.
        hopCounter[c] = 0;
        for (int k = 0; k < numBands; ++k)
            currentGain[c][k] = desiredGain[c][k] = smoothedGain[c][k] = 0.0f;
    }
    for (int k = 0; k < numBands; ++k)
    {
        peakFilters[k].reset();
        bandPassFilters[k].reset();
    }
    for (auto& stage : fftStages)
        stage.resetChannels();
}

// One control step for one channel: finds each band's target, moves the gain towards it, then
// refreshes both the parallel weight and the peak filter, so either structure is ready when the
// mode changes.
void PsychoacousticTargetEQProcessor::hopUpdate (int c) noexcept
{
    const float limit = audio.maxAdjustmentDB;
    for (int k = 0; k < numBands; ++k)
    {
        const float f = bandFrequency (k);
        float target;
        if (f < 40.0f)
            target = targetGains[0];
        else if (f > 16000.0f)
            target = targetGains[numBands - 1];
        else
        {
            // The inverse of bandFrequency: the whole part picks a band and the fraction blends it
            // with the next. Holding i to 14 keeps i + 1 within the table.
            const float pos = 15.0f * (std::log10 (f) - 1.60206f) / 2.6020603f;
            const int i = juce::jlimit (0, 14, (int) pos);
            const float frac = pos - std::trunc (pos);
            target = targetGains[(size_t) i] * (1.0f - frac) + frac * targetGains[(size_t) i + 1];
        }
        desiredGain[c][k] = juce::jlimit (-limit, limit, target);
        // Two smoothers in series. With Bass Boost (limit 4, speed 0.05) the 40 Hz band wants 4
        // dB: the first hop gives 0.2 here and 0.06 after the next line, the second 0.39 and about
        // 0.16.
        currentGain[c][k] = juce::jlimit (-limit, limit, currentGain[c][k] + audio.adaptationSpeed * (desiredGain[c][k] - currentGain[c][k]));
        smoothedGain[c][k] = 0.7f * smoothedGain[c][k] + 0.3f * currentGain[c][k];

        const float g = smoothedGain[c][k];
        // Minus one because the parallel path adds the dry input itself: 0 dB gives weight 0 and
        // leaves the band alone, +6 dB gives about 0.995.
        parallelWeights[c][k] = g > -100.0f ? std::pow (10.0f, 0.05f * g) - 1.0f : -1.0f;
        setLane (peakFilters[k], c, EqDesign::design (EqDesign::Peak, f, g, bandQ (k), fs));
    }
    const int mode = phaseMode.load();
    if (mode >= 2 && mode <= 4)
        needsUpdate.store (true, std::memory_order_release);
}

float PsychoacousticTargetEQProcessor::applyDynamicEQ (int channel, float x) noexcept
{
    // One sample of one channel through the cascade (the other lanes see silence).
    BiquadLanes::V v {};
    // This runs on the live filters, so a call moves the state of both channels on by one sample,
    // the other one with a zero input.
    v[channel & 1] = x;
    for (auto& f : peakFilters)
        v = f.process (v);
    return v[channel & 1];
}

void PsychoacousticTargetEQProcessor::rebuildKernel()
{
    // phaseMode is read again here and may have changed since process read it; the limit keeps the
    // index within the three stages even if the mode is now 0 or 1.
    const int which = juce::jlimit (2, 4, phaseMode.load()) - 2;
    auto& stage = fftStages[which];
    const bool restage = which != activeStage;
    if (restage)
    {
        // The stage may still hold audio from the last time it was in use, which would otherwise
        // be heard after the switch.
        stage.resetChannels();
        activeStage = which;
    }
    // The kernel depends only on channel 0's sections: once the gains have settled, a
    // rebuild would reproduce the same kernel, so it is skipped.
    bool same = kernelValid;
    // The loop runs to the end even after a mismatch, because it also records the new coefficients
    // and copies them into kernelSections.
    for (int k = 0; k < numBands; ++k)
    {
        const auto& pf = peakFilters[k];
        const float now[5] = { pf.b0[0], pf.b1[0], pf.b2[0], pf.a1[0], pf.a2[0] };
        for (int j = 0; j < 5; ++j)
        {
            same = same && kernelBuiltFrom[k][j] == now[j];
            kernelBuiltFrom[k][j] = now[j];
        }
        float* c = kernelSections[(size_t) k]->coefficients.getRawDataPointer();
        std::copy (now, now + 5, c);
    }
    // kernelBuiltFrom is shared by the three stages, so equal coefficients say nothing about the
    // kernel in a stage just switched to; a switch therefore always builds.
    if (same && ! restage)
        return;
    kernelValid = true;
    stage.buildPhaseKernel (kernelSections, OverlapSaveProcessor::blendEndFor (which));
}

void PsychoacousticTargetEQProcessor::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    // Leaving before takeInto keeps a changed record pending, so the first active block takes the
    // latest settings.
    if (bypassed.load (std::memory_order_acquire))
        return;
    auto& block = context.getOutputBlock();
    const int C = juce::jmin (numChannels, (int) block.getNumChannels());
    const int n = (int) block.getNumSamples();
    if (C < 1 || n == 0)
        return;

    // Must come before the hop loop, so that the hops due in this block already work from the new
    // curve and limits.
    if (shared.takeInto (audio))
        restart();

    const juce::ScopedNoDenormals noDenormals;
    // Decibels to a linear factor: -3 dB gives about 0.708.
    const float G = audio.globalGain > -100.0f ? std::pow (10.0f, audio.globalGain / 20.0f) : 0.0f;

    for (int c = 0; c < C; ++c)
    {
        hopCounter[c] += n;
        // A block longer than a hop runs several steps here before any sample is filtered, so the
        // whole block uses the last gains. The remainder is carried over, which keeps the ramp
        // speed independent of block size.
        while (hopCounter[c] >= hopSize)
        {
            hopCounter[c] -= hopSize;
            hopUpdate (c);
        }
    }

    const int mode = phaseMode.load();
    using V = BiquadLanes::V;
    float* L = block.getChannelPointer (0);
    float* R = C > 1 ? block.getChannelPointer (1) : nullptr;
    if (mode == 1)
    {
        V weights[numBands];
        // The weights change in hopUpdate alone, so they can be gathered once per block; the two
        // spare lanes stay silent.
        for (int k = 0; k < numBands; ++k)
            weights[k] = V { parallelWeights[0][k], parallelWeights[1][k], 0.0f, 0.0f };
        for (int i = 0; i < n; ++i)
        {
            const V in { L[i], R != nullptr ? R[i] : 0.0f, 0.0f, 0.0f };
            V sum {};
            // Every band filters the same dry input, unlike the cascade below, where each filter
            // works on the output of the one before.
            for (int k = 0; k < numBands; ++k)
                sum = sum + weights[k] * bandPassFilters[k].process (in);
            const V y = BiquadLanes::splat (G) * (in + sum);
            L[i] = y[0];
            if (R != nullptr)
                R[i] = y[1];
        }
    }
    else
    {
        // The FFT modes pass through this cascade at unity, because they apply the global gain
        // after their stage.
        const V gain = BiquadLanes::splat (mode == 0 ? G : 1.0f);
        for (int i = 0; i < n; ++i)
        {
            V v { L[i], R != nullptr ? R[i] : 0.0f, 0.0f, 0.0f };
            for (auto& f : peakFilters)
                v = f.process (v);
            if (mode == 0)
                v = gain * v;
            L[i] = v[0];
            if (R != nullptr)
                R[i] = v[1];
        }
    }

    if (mode >= 2)
    {
        // The flag is cleared before the rebuild, so a request that arrives during it survives for
        // the next block. Hops of both channels in one block lead to a single rebuild.
        if (needsUpdate.exchange (false, std::memory_order_acq_rel))
            rebuildKernel();
        float* chans[2] = { L, R };
        // prepare sets activeStage to -1 and raises needsUpdate, so the first block in an FFT mode
        // picks its stage just above.
        if (activeStage >= 0)
            fftStages[activeStage].process (chans, C, n);
        for (int c = 0; c < C; ++c)
            juce::FloatVectorOperations::multiply (chans[c], G, n);
    }
}
