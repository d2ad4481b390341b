/*
 * Runs a multi-band equaliser whose settings reach the audio path as complete, prebuilt designs.
 * Band and phase setters clamp a value, store it and call touch, which builds a Design and
 * publishes it. processBlock acquires the current one, copies it into its filters through
 * applyDesign, then runs the filters, an optional phase stage and the master gain. prepare sizes
 * the phase stages for the rate and has to come before processing. Master gain skips the designs
 * and is read from an atomic in each block.
 */
#include "DSP/EqualizerProcessor.h"

#include <cmath>

namespace
{
// Function-local statics build each row once, on first use. The setters clamp with the same rows
// that describeParameters returns, so a range changed here changes in both places.
const DspParamDescriptor& rowMaster()    { static auto d = DspParamDescriptor::makeFloat ("masterGain", "Master", -12, 12, 0.1, 0, "dB", "Master"); return d; }
// The list position is the mode number used below: 0 runs the bands in series, 1 runs shelves and
// peaks in parallel, and 2 to 4 select phase stages 0 to 2.
const DspParamDescriptor& rowPhase()     { static auto d = DspParamDescriptor::makeEnum ("phaseMode", "Phase", { "Minimum Phase", "Parallel", "Matched Phase", "Mixed Phase", "Linear Phase" }, 0, "Master"); return d; }
// The order must match EqDesign::BandType, since the index is passed to design as the type.
const DspParamDescriptor& rowType()      { static auto d = DspParamDescriptor::makeEnum ("type", "Type", { "HPF", "LowShelf", "Peak", "HighShelf", "LPF" }, 2); return d; }
const DspParamDescriptor& rowFrequency() { static auto d = DspParamDescriptor::makeFloat ("frequency", "Frequency", 20, 20000, 1, 1000, "Hz", {}, true); return d; }
const DspParamDescriptor& rowGain()      { static auto d = DspParamDescriptor::makeFloat ("gain", "Gain", -12, 12, 0.1, 0, "dB"); return d; }
const DspParamDescriptor& rowQ()         { static auto d = DspParamDescriptor::makeFloat ("qFactor", "Q", 0.1, 20, 0.01, 0.707); return d; }

void toRaw (const EqDesign::Biquad& b, float* out) noexcept
{
    out[0] = (float) b.b0;
    out[1] = (float) b.b1;
    out[2] = (float) b.b2;
    out[3] = (float) b.a1;
    out[4] = (float) b.a2;
}

juce::dsp::IIR::Coefficients<float>::Ptr toCoefficients (const EqDesign::Biquad& b)
{
    return new juce::dsp::IIR::Coefficients<float> ((float) b.b0, (float) b.b1, (float) b.b2, 1.0f, (float) b.a1, (float) b.a2);
}

} // namespace

EqualizerProcessor::EqualizerProcessor()
{
    const float freqs[numBands] = { 30, 60, 125, 250, 500, 1000, 2000, 4000, 8000, 12000, 14000, 16000 };
    bands.modify ([&] (std::array<EQBand, numBands>& all)
    {
        for (int i = 0; i < numBands; ++i)
        {
            all[(size_t) i].frequency = freqs[i];
            all[(size_t) i].type = i == 0 ? 1 : (i == numBands - 1 ? 3 : 2);
        }
    });
    designs.installWhileStopped (buildDesign());
}

EqualizerProcessor::~EqualizerProcessor() = default;

// The new value must be stored before this call, because buildDesign reads the settings afresh.
// Raising version makes the curve cached by getFrequencyResponse stale.
void EqualizerProcessor::touch()
{
    ++version;
    designs.publish (buildDesign());
}

void EqualizerProcessor::prepare (const juce::dsp::ProcessSpec& spec)
{
    const double rate = (float) spec.sampleRate;
    sampleRate.store (rate);
    numChannels = (int) juce::jlimit<juce::uint32> (1, maxChannels, spec.numChannels);
    maxBlockSize = (int) juce::jmax<juce::uint32> (1, spec.maximumBlockSize);

    for (int i = 0; i < numPhaseStages; ++i)
        phaseStages[i].prepareForMode (rate, numChannels, i);
    for (auto& f : mainFilters)
        f.reset();
    for (auto& f : parallelFilters)
        f.reset();

    ++version;
    designs.installWhileStopped (buildDesign());
    // Makes the next processBlock apply the design. prepareForMode has just put the stage kernels
    // back to 1 + 0i, so they need setKernel again even if no setting was edited.
    applied = nullptr;
}

// Bypass wins over solo. A bypassed band with solo on still counts towards the callers' anySolo,
// so if it is the sole soloed band, nothing plays.
bool EqualizerProcessor::bandInPlay (const EQBand& b, bool anySolo) const noexcept
{
    return ! b.bypass && (! anySolo || b.solo);
}

juce::dsp::IIR::Coefficients<float>::Ptr EqualizerProcessor::getIIRCoeffs (const EQBand& band) const
{
    return toCoefficients (EqDesign::design (band.type, band.frequency, band.gain, band.qFactor, sampleRate.load()));
}

float EqualizerProcessor::getBandMagnitude (const EQBand& band, float frequencyHz, float fs)
{
    return EqDesign::magnitude (band.type, band.frequency, band.gain, band.qFactor, frequencyHz, fs);
}

// Turns a snapshot of the settings into a Design that applyDesign can copy without calculating
// filters. The lock serialises callers, since designers and designerRate are reused from one build
// to the next.
std::unique_ptr<EqualizerProcessor::Design> EqualizerProcessor::buildDesign()
{
    const std::lock_guard<std::mutex> l (designLock);
    const auto snap = bands.read();
    const double rate = sampleRate.load();
    auto d = std::make_unique<Design>();

    bool anySolo = false;
    for (auto& b : snap)
        anySolo = anySolo || b.solo;

    for (int b = 0; b < numBands; ++b)
    {
        const auto& band = snap[(size_t) b];
        const bool inPlay = bandInPlay (band, anySolo);
        if (inPlay)
            d->inPlay[d->numInPlay++] = b;

        float placeholder[5];
        // Bands out of play get an allpass as filler. It is not heard, because processBlock runs
        // just the bands listed in inPlay.
        toRaw (EqDesign::allpass (band.frequency, rate), placeholder);
        if (inPlay)
            toRaw (EqDesign::design (band.type, band.frequency, band.gain, band.qFactor, rate), d->main[b]);
        else
            std::copy (placeholder, placeholder + 5, d->main[b]);

        if (band.type >= 1 && band.type <= 3)
        {
            d->isFilterBand[b] = false;
            // The parallel path adds this multiple of the complement filter to the dry signal,
            // hence the minus 1: +6 dB gives 1.995 - 1 = 0.995, -6 dB gives 0.501 - 1 = -0.499,
            // and 0 dB adds nothing.
            d->parallelGains[b] = band.gain > -100.0f ? std::pow (10.0f, band.gain / 20.0f) - 1.0f : -1.0f;
            if (inPlay)
                toRaw (EqDesign::complement (band.type, band.frequency, band.gain, band.qFactor, rate), d->parallel[b]);
            else
                std::copy (placeholder, placeholder + 5, d->parallel[b]);
        }
        else
        {
            // High-pass and low-pass bands have no gain to scale a parallel branch with, so this
            // flag keeps them in series in mode 1 too.
            d->isFilterBand[b] = true;
            d->parallelGains[b] = 0.0f;
            std::copy (d->main[b], d->main[b] + 5, d->parallel[b]);
        }
    }

    const int mode = phaseMode.load();
    d->phaseMode = mode;
    if (mode >= 2 && mode <= 4)
    {
        const int which = mode - 2;
        if (designerRate != rate)
        {
            // With 0 channels the designers hold no audio buffers, just what kernels need. They
            // use the same rate and mode numbers as phaseStages, so the kernel sizes agree and
            // setKernel accepts the result.
            for (int i = 0; i < numPhaseStages; ++i)
                designers[i].prepareForMode (rate, 0, i);
            designerRate = rate;
        }
        auto& designer = designers[which];
        std::vector<juce::dsp::IIR::Coefficients<float>::Ptr> sections;
        for (int k = 0; k < d->numInPlay; ++k)
        {
            const float* c = d->main[d->inPlay[k]];
            sections.push_back (new juce::dsp::IIR::Coefficients<float> (c[0], c[1], c[2], 1.0f, c[3], c[4]));
        }
        // The sections are built from the same float values the running filters receive, so the
        // kernel matches the phase of the cascade that processBlock runs.
        designer.buildPhaseKernel (sections, EqOverlapSaveProcessor::blendEndFor (which));
        d->kernelRe = designer.getKernelRe();
        d->kernelIm = designer.getKernelIm();
        d->stage = which;
        // The stage delays audio by one FFT length, so at 48000 Hz modes 2, 3 and 4 report 512,
        // 1024 and 8192 samples. The figure changes when the design is built, before processBlock
        // has picked it up.
        latencySamples.store (designer.getSize());
    }
    else
    {
        latencySamples.store (0);
    }
    return d;
}

void EqualizerProcessor::applyDesign (const Design& d) noexcept
{
    for (int b = 0; b < numBands; ++b)
    {
        mainFilters[b].setAll (d.main[b]);
        parallelFilters[b].setAll (d.parallel[b]);
        parallelGains[b] = d.parallelGains[b];
        isFilterBand[b] = d.isFilterBand[b];
    }
    numInPlay = d.numInPlay;
    std::copy (d.inPlay, d.inPlay + numBands, inPlayBands);

    if (d.stage >= 0)
    {
        auto& stage = phaseStages[d.stage];
        // A stage that was idle may still hold audio from its last use, which would sound again
        // after a switch back. If the stage stays the same, its buffers are kept so that a new
        // kernel does not interrupt the signal. activeStage is compared here and must therefore be
        // updated afterwards.
        if (d.stage != activeStage)
            stage.resetChannels();
        stage.setKernel (d.kernelRe, d.kernelIm);
    }
    activeStage = d.stage;
}

int EqualizerProcessor::getLatencySamples() const noexcept
{
    return latencySamples.load();
}

void EqualizerProcessor::processBlock (juce::AudioBuffer<float>& buffer)
{
    // A bypassed block passes unchanged and undelayed, and a pending reset or new design waits
    // until bypass ends.
    if (bypassed.load (std::memory_order_acquire))
        return;

    const int n = buffer.getNumSamples();
    const int channels = juce::jmin (buffer.getNumChannels(), numChannels, (int) maxChannels);
    if (n <= 0 || channels <= 0)
        return;

    // exchange clears the request while reading it, and the reset then runs between blocks on the
    // thread that uses the filters.
    if (resetRequested.exchange (false))
        reset();

    if (const auto* d = designs.acquire(); d != nullptr && d != applied)
    {
        applyDesign (*d);
        applied = d;
    }

    const int mode = applied != nullptr ? applied->phaseMode : 0;
    // Both channels run through the sections together, one per lane; a sample goes through
    // every section before the next sample starts, so the sections overlap in the pipeline.
    using V = BiquadLanes::V;
    const juce::ScopedNoDenormals noDenormals;
    float* L = buffer.getWritePointer (0);
    float* R = channels > 1 ? buffer.getWritePointer (1) : nullptr;
    int filterBands[numBands], shapeBands[numBands];
    int numFilter = 0, numShape = 0;
    for (int k = 0; k < numInPlay; ++k)
    {
        if (mode == 1 && ! isFilterBand[inPlayBands[k]])
            shapeBands[numShape++] = inPlayBands[k];
        else
            filterBands[numFilter++] = inPlayBands[k];
    }

    if (numFilter > 0)
        for (int i = 0; i < n; ++i)
        {
            V x { L[i], R != nullptr ? R[i] : 0.0f, 0.0f, 0.0f };
            for (int k = 0; k < numFilter; ++k)
                x = mainFilters[filterBands[k]].process (x);
            L[i] = x[0];
            if (R != nullptr)
                R[i] = x[1];
        }

    if (numShape > 0)
    {
        V gains[numBands];
        for (int k = 0; k < numShape; ++k)
            gains[k] = BiquadLanes::splat (parallelGains[shapeBands[k]]);
        for (int i = 0; i < n; ++i)
        {
            // Each band receives the same x, so the bands do not act on one another's output. Two
            // low shelves of +6 dB give 1 + 0.995 + 0.995 = 2.99 at DC, where the series path
            // gives 1.995 * 1.995 = 3.98.
            const V x { L[i], R != nullptr ? R[i] : 0.0f, 0.0f, 0.0f };
            V sum {};
            for (int k = 0; k < numShape; ++k)
                sum = sum + parallelFilters[shapeBands[k]].process (x) * gains[k];
            L[i] = L[i] + sum[0];
            if (R != nullptr)
                R[i] = R[i] + sum[1];
        }
    }

    // Has to follow the filters, since the kernel undoes the phase of the whole cascade.
    if (activeStage >= 0)
        phaseStages[activeStage].process (buffer.getArrayOfWritePointers(), channels, n);

    const float target = masterTarget.load();
    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::multiply (buffer.getWritePointer (ch), target, n);
}

void EqualizerProcessor::reset()
{
    for (auto& f : mainFilters)
        f.reset();
    for (auto& f : parallelFilters)
        f.reset();
    for (auto& stage : phaseStages)
        stage.resetChannels();
}

// Flattens the band gains and the master but keeps frequency, Q, type, bypass, solo and phase
// mode. Each setBandGain call publishes a design of its own. Filter memory is in use by
// processBlock, so a flag asks it to do the clearing.
void EqualizerProcessor::resetFromBridge()
{
    for (int i = 0; i < numBands; ++i)
        setBandGain (i, 0.0f);
    masterTarget.store (1.0f);
    resetRequested.store (true);
}

// ---- parameter side ----------------------------------------------------------------

void EqualizerProcessor::setBand (int index, float frequency, float gain, float q)
{
    if (index < 0 || index >= numBands)
        return;
    bands.modify ([&] (std::array<EQBand, numBands>& all)
    {
        auto& b = all[(size_t) index];
        b.frequency = (float) rowFrequency().clampValue (frequency);
        b.gain = (float) rowGain().clampValue (gain);
        b.qFactor = (float) rowQ().clampValue (q);
    });
    touch();
}

// Like setBandFrequency and setBandQ, this reads the band and writes it back through setBand,
// which keeps clamping and rebuilding in one place.
void EqualizerProcessor::setBandGain (int index, float gain)
{
    if (index >= 0 && index < numBands)
    {
        const auto b = getBand (index);
        setBand (index, b.frequency, gain, b.qFactor);
    }
}

void EqualizerProcessor::setBandFrequency (int index, float frequency)
{
    if (index >= 0 && index < numBands)
    {
        const auto b = getBand (index);
        setBand (index, frequency, b.gain, b.qFactor);
    }
}

void EqualizerProcessor::setBandQ (int index, float q)
{
    if (index >= 0 && index < numBands)
    {
        const auto b = getBand (index);
        setBand (index, b.frequency, b.gain, q);
    }
}

void EqualizerProcessor::setBandType (int index, int type)
{
    if (index < 0 || index >= numBands)
        return;
    bands.modify ([&] (std::array<EQBand, numBands>& all) { all[(size_t) index].type = (int) rowType().clampValue (type); });
    touch();
}

void EqualizerProcessor::setBandBypass (int index, bool bypass)
{
    if (index < 0 || index >= numBands)
        return;
    bands.modify ([&] (std::array<EQBand, numBands>& all) { all[(size_t) index].bypass = bypass; });
    touch();
}

void EqualizerProcessor::setBandSolo (int index, bool solo)
{
    if (index < 0 || index >= numBands)
        return;
    bands.modify ([&] (std::array<EQBand, numBands>& all) { all[(size_t) index].solo = solo; });
    touch();
}

EQBand EqualizerProcessor::getBand (int index) const
{
    if (index < 0 || index >= numBands)
        return {};
    return bands.inspect ([index] (const std::array<EQBand, numBands>& all) { return all[(size_t) index]; });
}

void EqualizerProcessor::setPhaseMode (int mode)
{
    mode = (int) rowPhase().clampValue (mode);
    // An unchanged mode skips the rebuild. The store comes before touch because buildDesign loads
    // phaseMode.
    if (mode != phaseMode.load())
    {
        phaseMode.store (mode);
        touch();
    }
}

void EqualizerProcessor::setMasterGain (float dB)
{
    if (std::isnan (dB))
        return;
    // Gains below -100 dB mean silence; otherwise the schema range holds.
    const float linear = dB > -100.0f ? std::pow (10.0f, (float) rowMaster().clampValue (dB) / 20.0f) : 0.0f;
    // No touch is needed, as no filter depends on this value. A request for -50 dB is held at -12
    // dB and stored as 0.251, while -100 dB or less is stored as 0.
    if (std::abs (linear - masterTarget.load()) > 1.0e-7f)
        masterTarget.store (linear);
}

// Gives the combined response in dB of the bands in play, without master gain and as a series
// chain whatever the phase mode. The last result is reused while n and version stay the same.
std::vector<float> EqualizerProcessor::getFrequencyResponse (int n)
{
    if (n == responseCachePoints && responseCacheVersion == version.load())
        return responseCache;

    const auto snap = bands.read();
    bool anySolo = false;
    for (auto& b : snap)
        anySolo = anySolo || b.solo;

    // Each band is designed once, not once per point (the graph asks for this on every drag step).
    const double fs = (double) (float) sampleRate.load();
    std::vector<EqDesign::Biquad> designs;
    for (auto& b : snap)
        if (bandInPlay (b, anySolo) && b.type >= 0 && b.type <= 4)
            designs.push_back (EqDesign::design (b.type, b.frequency, b.gain, b.qFactor, fs));

    std::vector<float> out ((size_t) juce::jmax (0, n));
    for (int i = 0; i < n; ++i)
    {
        // Points are evenly spaced in log frequency over three decades from 10^1.30103 = 20 Hz, so
        // n = 4 gives 20, 200, 2000 and 20000 Hz. The jmax keeps n = 1 from dividing by zero.
        const float f = std::pow (10.0f, 3.0f * (float) i / (float) juce::jmax (1, n - 1) + 1.30103f);
        const double w = 2.0 * juce::MathConstants<double>::pi * (double) f / fs;
        // EqDesign::magnitude's arithmetic, with the angle's sines and cosines shared by the bands.
        const double cw = std::cos (w), c2w = std::cos (2.0 * w), sw = std::sin (w), s2w = std::sin (2.0 * w);
        double p = 1.0;
        for (auto& c : designs)
        {
            const double dr = 1.0 + c.a1 * cw + c.a2 * c2w, di = c.a1 * sw + c.a2 * s2w;
            const double den = dr * dr + di * di;
            const double nr = c.b0 + c.b1 * cw + c.b2 * c2w, ni = c.b1 * sw + c.b2 * s2w;
            p *= den < 1e-30 ? 1.0f : (float) std::sqrt ((nr * nr + ni * ni) / den);
        }
        // A product of 0 has no logarithm, so it takes the same -100 dB floor as other very small
        // values.
        out[(size_t) i] = p > 0 ? (float) juce::jmax (20.0 * std::log10 (p), -100.0) : -100.0f;
    }
    responseCache = out;
    responseCachePoints = n;
    responseCacheVersion = version.load();
    return out;
}

juce::var EqualizerProcessor::toJson() const
{
    auto* o = new juce::DynamicObject();
    juce::var result (o);
    const float lin = masterTarget.load();
    // Silence is written as -100, which setMasterGain turns back into a gain of 0.
    o->setProperty ("masterGain", lin > 0 ? juce::jmax (-100.0, 20.0 * std::log10 ((double) lin)) : -100.0);
    o->setProperty ("phaseMode", phaseMode.load());

    const auto snap = bands.read();
    juce::Array<juce::var> arr;
    for (auto& b : snap)
    {
        auto* bo = new juce::DynamicObject();
        bo->setProperty ("type", b.type);
        bo->setProperty ("frequency", (double) b.frequency);
        bo->setProperty ("gain", (double) b.gain);
        bo->setProperty ("qFactor", (double) b.qFactor);
        // Solo is not written, so restoring a state leaves the solo switches as they are.
        bo->setProperty ("bypass", b.bypass);
        arr.add (juce::var (bo));
    }
    o->setProperty ("bands", arr);
    return result;
}

// Applies what the state holds and leaves the rest: absent fields keep their current values, a
// short array leaves the later bands alone, and entries past numBands are ignored. An entry that
// is not an object still uses up its index. The setters do the storing, so one band can cause up
// to three rebuilds.
void EqualizerProcessor::fromJson (const juce::var& state)
{
    if (! state.isObject())
        return;

    double x;
    if (state.hasProperty ("masterGain") && DspJson::readNumber (state["masterGain"], x))
        setMasterGain ((float) x);
    if (state.hasProperty ("phaseMode") && DspJson::readNumber (state["phaseMode"], x))
        setPhaseMode ((int) rowPhase().clampValue (x));

    if (auto* arr = state["bands"].getArray())
    {
        for (int i = 0; i < juce::jmin (arr->size(), numBands); ++i)
        {
            const auto& e = arr->getReference (i);
            if (! e.isObject())
                continue;
            const auto cur = getBand (i);
            setBand (i, rowFrequency().clampFloat (e.getProperty ("frequency", cur.frequency), cur.frequency),
                     rowGain().clampFloat (e.getProperty ("gain", cur.gain), cur.gain),
                     rowQ().clampFloat (e.getProperty ("qFactor", cur.qFactor), cur.qFactor));
            if (e.hasProperty ("type"))
                setBandType (i, rowType().clampInt (e["type"], cur.type));
            if (e.hasProperty ("bypass") && DspJson::readNumber (e["bypass"], x))
                setBandBypass (i, x != 0.0);
        }
    }
}

std::vector<DspParamDescriptor> EqualizerProcessor::describeParameters()
{
    DspParamDescriptor bandsRow;
    bandsRow.id = "bands";
    bandsRow.label = "Bands";
    bandsRow.type = "array";
    bandsRow.itemSchema = { rowType(), rowFrequency(), rowGain(), rowQ(), DspParamDescriptor::makeBool ("bypass", "Bypass", false) };
    return { rowMaster(), rowPhase(), bandsRow };
}
