/*
 * Colours and spatialises a stereo block in place, each stage working on the samples the previous
 * one left. A parameter record is clamped and published by setParameters(), picked up by
 * process(), and turned by install() into filter coefficients, delays and level targets through
 * design(). The stage loops then read those results, plus a few values straight from the live
 * record. prepare() has to run before any audio is changed, because process() leaves the block
 * alone while the delay lines have no storage. Rows, presets, cabinets and cabinet names are tied
 * together only by their order.
 */
#include "DSP/SpeakerSimulationProcessor.h"
#include "DSP/ParameterRows.h"

#include <algorithm>
#include <cmath>

namespace
{
using P = SpeakerSimulationProcessor::Parameters;
using C = SpeakerSimulationProcessor::Coefficients;
using Maker = juce::dsp::IIR::ArrayCoefficients<double>;

// The rows follow the declaration order of Parameters, the order field (i) counts in. Inserting a
// field means inserting its row at the same place, extending each preset and adjusting numFields
// and cabTypeRow.
const ParameterRow rows[P::numFields] = {
    { "crossfeedAmount", "Crossfeed", 0, 1, 0.01, 0.3, "%", "Crossfeed", "knob" },
    { "crossfeedCutoff", "Xfeed Cutoff", 200, 2000, 10, 800, "Hz", "Crossfeed", "", true },
    { "crossfeedDelay", "Xfeed Delay", 0, 1, 0.01, 0.25, "ms", "Crossfeed", "knob" },
    { "hrtfIntensity", "HRTF", 0, 1, 0.01, 0.5, "%", "HRTF", "knob" },
    { "headSize", "Head Size", 0, 1, 0.01, 0.5, "%", "HRTF", "knob" },
    { "azimuth", "Azimuth", -90, 90, 1, 30, "deg", "HRTF", "knob" },
    { "elevation", "Elevation", -90, 90, 1, 0, "deg", "HRTF", "knob" },
    { "pinnaDepth", "Pinna", 0, 1, 0.01, 0.5, "%", "HRTF", "knob" },
    { "shoulderReflect", "Shoulder", 0, 1, 0.01, 0.3, "%", "HRTF", "knob" },
    { "roomSize", "Room Size", 0, 1, 0.01, 0.3, "%", "Room", "knob" },
    { "earlyLevel", "Early Level", 0, 1, 0.01, 0.05, "%", "Room", "knob" },
    { "lateLevel", "Late Level", 0, 1, 0.01, 0.05, "%", "Room", "knob" },
    { "roomDamping", "Room Damping", 0, 1, 0.01, 0.5, "%", "Room", "knob" },
    { "cabType", "Cabinet", 0, 5, 1, 0, "", "Cabinet", "" },
    { "cabIntensity", "Intensity", 0, 1, 0.01, 0.4, "%", "Cabinet", "knob" },
    { "cabSize", "Cab Size", 0, 1, 0.01, 0.5, "%", "Cabinet", "knob" },
    { "cabOffAxis", "Off-Axis", 0, 1, 0.01, 0.2, "%", "Cabinet", "knob" },
    { "cabOutput", "Output", 0, 1, 0.01, 0.9, "%", "Cabinet", "dial" },
};
constexpr int cabTypeRow = 13;

// Per cabinet type: bass shelf, resonance peak, treble shelf and its off-axis loss.
struct Cabinet
{
    float bassFreq, bassBase, bassRange, peakFreq, peakGain, peakQ, hfFreq, hfTilt, offAxisCut;
};
// Indexed by the cabType value, so the order has to agree with getCabTypeNames().
constexpr Cabinet cabinets[6] = {
    { 80, 1.0f, 3, 2000, 1.5f, 0.8f, 6000, 0, 6 },
    { 90, 0.5f, 2, 1500, 0.5f, 1.0f, 7000, 1, 4 },
    { 60, 2.0f, 4, 1200, -0.5f, 0.7f, 5000, -2, 5 },
    { 120, 3.0f, 3, 3000, 2.0f, 1.2f, 6000, -3, 7 },
    { 100, -1.0f, 2, 1000, -1.0f, 0.7f, 4000, -5, 8 },
    { 50, 3.0f, 5, 2500, 1.0f, 0.9f, 8000, 1, 5 },
};

// Times before scaling by room size. design() stretches them by up to 2.5, and the last one then
// reaches 167.5 ms, the figure prepare() sizes the early lines with. A longer last tap needs a
// larger figure there.
constexpr float tapTimesMs[8] = { 7, 11, 19, 27, 35, 43, 55, 67 };
// Signs alternate from tap to tap, and each neighbouring pair of gains is swapped between left and
// right, so the two channels get different reflection patterns.
constexpr float tapGainsLeft[8] = { 0.45f, -0.3f, 0.25f, -0.2f, 0.18f, -0.15f, 0.12f, -0.1f };
constexpr float tapGainsRight[8] = { -0.3f, 0.45f, -0.2f, 0.25f, -0.15f, 0.18f, -0.1f, 0.12f };

float dbGain (float db) noexcept { return db > -100.0f ? std::pow (10.0f, db / 20.0f) : 0.0f; }

// JUCE returns second-order sections as b0, b1, b2, a0, a1, a2. Dividing by a0 lets
// Biquad::process() work without it.
C normalised (const std::array<double, 6>& a) noexcept
{
    const double a0 = a[3];
    return { (float) (a[0] / a0), (float) (a[1] / a0), (float) (a[2] / a0), (float) (a[4] / a0), (float) (a[5] / a0) };
}

// First-order sections come as b0, b1, a0, a1; the zeros let them run through the same Biquad.
C normalised (const std::array<double, 4>& a) noexcept
{
    const double a0 = a[2];
    return { (float) (a[0] / a0), (float) (a[1] / a0), 0.0f, (float) (a[3] / a0), 0.0f };
}

// Corners stay below Nyquist even at rates under the engine's usual ones.
double corner (float f, float sr) noexcept { return juce::jlimit (2.0, 0.45 * (double) sr, (double) f); }

// Every line but the early taps holds at most 2 ms (the largest shoulder delay).
int shortLineCapacity (float sr) noexcept { return std::max (64, (int) (sr * 0.002f) + 2); }
} // namespace

// Values stand in the field order of Parameters, the fourteenth being the cabinet index: the 5 in
// "Concert Hall" selects "Cinema". The first entry equals the member defaults of Parameters, so
// resetFromBridge() leads to the same settings.
const std::array<SpeakerSimulationProcessor::Preset, 10> SpeakerSimulationProcessor::presets { {
    { "Default", { 0.3f, 800, 0.25f, 0.5f, 0.5f, 30, 0, 0.5f, 0.3f, 0.3f, 0.05f, 0.05f, 0.5f, 0, 0.4f, 0.5f, 0.2f, 0.9f } },
    { "Nearfield", { 0.15f, 1200, 0.15f, 0.3f, 0.35f, 15, 0, 0.3f, 0.15f, 0.1f, 0.02f, 0.02f, 0.7f, 1, 0.45f, 0.4f, 0.15f, 0.9f } },
    { "Studio Monitor", { 0.2f, 900, 0.2f, 0.4f, 0.45f, 25, 0, 0.4f, 0.2f, 0.15f, 0.03f, 0.03f, 0.6f, 0, 0.4f, 0.5f, 0.1f, 0.95f } },
    { "Hi-Fi Living", { 0.35f, 700, 0.3f, 0.55f, 0.55f, 35, 0, 0.55f, 0.35f, 0.4f, 0.06f, 0.06f, 0.45f, 2, 0.4f, 0.6f, 0.1f, 0.9f } },
    { "Car Audio", { 0.5f, 600, 0.35f, 0.6f, 0.6f, 40, 0, 0.6f, 0.4f, 0.2f, 0.04f, 0.03f, 0.55f, 3, 0.5f, 0.7f, 0.3f, 0.9f } },
    { "Concert Hall", { 0.25f, 800, 0.25f, 0.45f, 0.5f, 30, 10, 0.45f, 0.25f, 0.8f, 0.12f, 0.15f, 0.3f, 5, 0.35f, 0.7f, 0.2f, 0.9f } },
    { "Club / DJ", { 0.4f, 650, 0.3f, 0.5f, 0.55f, 35, 0, 0.5f, 0.35f, 0.6f, 0.08f, 0.1f, 0.35f, 3, 0.4f, 0.65f, 0.25f, 0.9f } },
    { "Open Air", { 0.1f, 1000, 0.15f, 0.35f, 0.4f, 20, 15, 0.35f, 0.15f, 0.15f, 0.02f, 0.01f, 0.8f, 0, 0.25f, 0.45f, 0.1f, 0.95f } },
    { "Headphone X-Feed", { 0.6f, 500, 0.4f, 0.7f, 0.5f, 30, 0, 0.65f, 0.45f, 0.05f, 0.01f, 0.01f, 0.9f, 0, 0.3f, 0.5f, 0.2f, 0.95f } },
    { "Cinema Surround", { 0.45f, 550, 0.35f, 0.65f, 0.6f, 45, 5, 0.7f, 0.5f, 0.7f, 0.1f, 0.12f, 0.25f, 5, 0.4f, 0.7f, 0.2f, 0.9f } },
} };

SpeakerSimulationProcessor::SpeakerSimulationProcessor()
{
    // setParameters() returns early for a record equal to params, so the defaults would not get
    // published through it and are written here.
    shared.write (params);
}

SpeakerSimulationProcessor::~SpeakerSimulationProcessor() = default;

//==============================================================================
P SpeakerSimulationProcessor::clamped (const Parameters& in) noexcept
{
    auto p = in;
    ParameterRows::clampAll (p, rows);
    return p;
}

// Depends on its arguments and the constant tables alone and touches no member state, so the same
// record, rate and capacity give the same result.
SpeakerSimulationProcessor::Design SpeakerSimulationProcessor::design (const Parameters& p, float sr, int tapCapacity) noexcept
{
    Design d;
    const double rate = sr;
    d.crossfeed = normalised (Maker::makeLowPass (rate, corner (p.crossfeedCutoff, sr)));
    // The shelf cuts by up to 2 dB: an intensity of 0.5 gives -1 dB, a gain of about 0.89.
    d.headShadow = normalised (Maker::makeHighShelf (rate, corner (6000.0f, sr), 0.707, dbGain (-2.0f * p.hrtfIntensity)));
    d.headLowPass = normalised (Maker::makeLowPass (
        rate, corner (juce::jlimit (3500.0f, 12000.0f, 7000.0f - 1500.0f * p.headSize + 500.0f * p.elevation), sr)));
    d.pinna = normalised (Maker::makeNotch (
        rate, corner (juce::jlimit (4000.0f, 9000.0f, 7000.0f - 1500.0f * p.headSize - 600.0f * p.elevation), sr),
        4.0 + 6.0 * p.pinnaDepth));
    d.shoulder = normalised (Maker::makeFirstOrderLowPass (rate, corner (juce::jlimit (200.0f, 800.0f, 500.0f - 200.0f * p.headSize), sr)));
    d.roomDamping = normalised (Maker::makeLowPass (rate, corner (juce::jlimit (500.0f, 8000.0f, 4000.0f - 3000.0f * p.roomDamping), sr)));

    const auto& cab = cabinets[juce::jlimit (0, 5, (int) p.cabType)];
    // Cabinet size scales the bass range on top of the base: type 0 at size 0.5 gets 1 + 0.5 x 3 =
    // 2.5 dB. Off-axis works the other way on the treble shelf, where 0.2 gives 0 - 0.2 x 6 = -1.2
    // dB.
    d.cabLow = normalised (Maker::makeLowShelf (rate, corner (cab.bassFreq, sr), 0.707, dbGain (cab.bassBase + p.cabSize * cab.bassRange)));
    d.cabPeak = normalised (Maker::makePeakFilter (rate, corner (cab.peakFreq, sr), cab.peakQ, std::pow (10.0f, cab.peakGain / 20.0f)));
    d.cabHigh = normalised (Maker::makeHighShelf (rate, corner (cab.hfFreq, sr), 0.707, dbGain (cab.hfTilt - p.cabOffAxis * cab.offAxisCut)));

    // Line::push() corrects a negative read index only once, so a delay must not exceed the line
    // length. The limit is one less than the capacity prepare() allocates from the same function.
    const int shortMax = shortLineCapacity (sr) - 1;
    d.crossfeedDelay = juce::jlimit (0, shortMax, (int) (p.crossfeedDelay * sr / 1000.0f));

    // Interaural time difference of a spherical head (radius 8.7 to 12.7 cm, 343 m/s).
    const float radius = 0.087f + 0.04f * p.headSize;
    // At head size 0.5, azimuth 30 and intensity 0.5 the radius is 0.107 m and the full difference
    // 0.312 ms; the factor 0.7 leaves 0.218 ms, or 10 samples at 48 kHz.
    const float itdMs = (0.4f + 0.6f * p.hrtfIntensity) * std::abs (2.0f * radius / 343.0f * std::sin (p.azimuth * 0.017453292f)) * 1000.0f;
    const int itd = juce::jlimit (0, shortMax, (int) (sr * itdMs / 1000.0f));
    // A positive azimuth delays the left ear, the one process() also attenuates; the other ear
    // gets no delay.
    d.interauralLeft = p.azimuth >= 0.0f ? itd : 0;
    d.interauralRight = p.azimuth >= 0.0f ? 0 : itd;
    d.shoulderDelay = juce::jlimit (0, shortMax, (int) ((0.8f + 1.2f * p.headSize) * sr / 1000.0f));

    const float scale = 0.5f + 2.0f * p.roomSize;
    const float w = 1.0f - 0.5f * p.roomDamping;
    for (size_t k = 0; k < 8; ++k)
    {
        // Room size 0.3 gives a scale of 1.1, so the 7 ms tap lands at 7.7 ms, 369 samples at 48
        // kHz.
        int delay = (int) (scale * tapTimesMs[k] * sr / 1000.0f);
        if (delay < 2)
            delay = 1;
        // Keeps the tap inside the line even when a caller passes a small capacity.
        d.tapDelays[k] = std::min (delay, tapCapacity - 2);
        d.tapGainsLeft[k] = w * tapGainsLeft[k];
        d.tapGainsRight[k] = w * tapGainsRight[k];
    }

    d.room.size = 0.3f + 0.7f * p.roomSize;
    d.room.damping = p.roomDamping;
    d.room.width = 1.0f;
    // Wet signal only: process() adds the reverb output to the samples itself, scaled by
    // lateLevel.
    d.room.mix = 1.0f;
    d.room.preDelayMs = 0.0f;
    d.room.modDepth = 0.5f;
    return d;
}

//==============================================================================
void SpeakerSimulationProcessor::setParameters (const Parameters& p)
{
    const auto c = clamped (p);
    // Comparing, storing and publishing happen under one lock, so records written by two threads
    // reach the shared slot in the order they were stored in params.
    const std::lock_guard<std::mutex> l (paramLock);
    if (c == params)
        return;
    params = c;
    shared.write (c);
}

P SpeakerSimulationProcessor::getParameters() const
{
    const std::lock_guard<std::mutex> l (paramLock);
    return params;
}

void SpeakerSimulationProcessor::setPreset (int index)
{
    if (index < 0 || index >= (int) presets.size())
        return;
    // Only the chosen index is recorded; later setParameters() calls do not change it, even if the
    // values no longer match the preset.
    currentPreset.store (index);
    setParameters (presets[(size_t) index].parameters);
}

juce::var SpeakerSimulationProcessor::toJson() const
{
    auto* o = new juce::DynamicObject();
    // The var takes shared ownership of the new object at once, so nothing has to delete it.
    juce::var v (o);
    ParameterRows::writeJson (*o, getParameters(), rows);
    return v;
}

void SpeakerSimulationProcessor::fromJson (const juce::var& state)
{
    if (! state.isObject())
        return;
    // Starting from the current record lets fields that readJson() does not write keep their
    // present values.
    auto p = getParameters();
    ParameterRows::readJson (state, p, rows);
    setParameters (p);
}

std::vector<DspParamDescriptor> SpeakerSimulationProcessor::describeParameters()
{
    std::vector<DspParamDescriptor> out;
    ParameterRows::describe (out, rows);
    // Indexing by row relies on describe() appending one descriptor per row, in order, to the
    // empty vector.
    auto& cab = out[(size_t) cabTypeRow];
    cab.type = "enum";
    cab.options = getCabTypeNames();
    return out;
}

juce::StringArray SpeakerSimulationProcessor::getPresetNames()
{
    juce::StringArray names;
    for (auto& p : presets)
        names.add (p.name);
    return names;
}

juce::StringArray SpeakerSimulationProcessor::getCabTypeNames()
{
    return { "StudioMonitor", "Nearfield", "Hi-Fi", "CarAudio", "Vintage", "Cinema" };
}

//==============================================================================
void SpeakerSimulationProcessor::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = (float) spec.sampleRate;
    const int shortCapacity = shortLineCapacity (sampleRate);
    // 167.5 ms is the longest early tap at full room size; at 48 kHz that is 8040 samples, and the
    // extra 64 keep it clear of the tap limit in design().
    tapCapacity = std::max (64, (int) (sampleRate / 1000.0f * 167.5f)) + 64;
    for (int ch = 0; ch < 2; ++ch)
    {
        crossfeedLine[ch].data.assign ((size_t) shortCapacity, 0.0f);
        interaural[ch].data.assign ((size_t) shortCapacity, 0.0f);
        shoulderLine[ch].data.assign ((size_t) shortCapacity, 0.0f);
        earlyLine[ch].data.assign ((size_t) tapCapacity, 0.0f);
    }

    Parameters p;
    shared.inspect ([&p] (const Parameters& r) { p = r; });
    for (auto* s : { &crossfeedAmount, &hrtfIntensity, &earlyLevel, &lateLevel, &cabIntensity, &cabOutput })
        s->reset (spec.sampleRate, 0.02);
    // Needs sampleRate and tapCapacity, which design() reads, and the ramp lengths set just above.
    // It must also precede room.prepare(), which snaps the reverb to the settings handed over
    // here.
    install (p, true);
    room.prepare (spec.sampleRate);
    // One-pole follower with a 5 ms time constant, about 0.0042 per sample at 48 kHz.
    envelopeCoefficient = 1.0f - std::exp (-1.0f / (sampleRate * 0.005f));
    clearState();
    // The state has just been cleared, so an earlier request is dropped.
    resetRequested.store (false);
}

// Filters get new coefficients but keep their history, so the sound carries on through a change.
// The six levels ramp over 20 ms unless `snap` is set, as in prepare(), where there is no running
// sound to ramp from.
void SpeakerSimulationProcessor::install (const Parameters& p, bool snap) noexcept
{
    live = p;
    active = design (p, sampleRate, tapCapacity);
    for (int ch = 0; ch < 2; ++ch)
    {
        crossfeedFilter[ch].c = active.crossfeed;
        headShadow[ch].c = active.headShadow;
        headLowPass[ch].c = active.headLowPass;
        pinna[ch].c = active.pinna;
        shoulderFilter[ch].c = active.shoulder;
        roomFilter[ch].c = active.roomDamping;
        cabLow[ch].c = active.cabLow;
        cabPeak[ch].c = active.cabPeak;
        cabHigh[ch].c = active.cabHigh;
    }
    room.setSettings (active.room);

    const std::pair<Smoothed*, float> targets[] = { { &crossfeedAmount, p.crossfeedAmount }, { &hrtfIntensity, p.hrtfIntensity },
                                                    { &earlyLevel, p.earlyLevel }, { &lateLevel, p.lateLevel },
                                                    { &cabIntensity, p.cabIntensity }, { &cabOutput, p.cabOutput } };
    for (auto& [s, v] : targets)
    {
        if (snap)
            s->setCurrentAndTargetValue (v);
        else
            s->setTargetValue (v);
    }
}

// Wipes signal history only; coefficients, delays and level ramps stay as install() left them.
void SpeakerSimulationProcessor::clearState() noexcept
{
    for (int ch = 0; ch < 2; ++ch)
    {
        for (auto* f : { &crossfeedFilter[ch], &headShadow[ch], &headLowPass[ch], &pinna[ch], &shoulderFilter[ch], &roomFilter[ch],
                         &cabLow[ch], &cabPeak[ch], &cabHigh[ch] })
            f->clear();
        for (auto* l : { &crossfeedLine[ch], &interaural[ch], &shoulderLine[ch], &earlyLine[ch] })
            l->clear();
        envelope[ch] = 0.0f;
    }
    room.reset();
}

void SpeakerSimulationProcessor::reset()
{
    // The chain may reset from another thread while a block runs: the next block clears.
    resetRequested.store (true, std::memory_order_release);
}

void SpeakerSimulationProcessor::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    auto& block = context.getOutputBlock();
    const int n = (int) block.getNumSamples();
    // Leaving here also leaves a requested reset and a new record pending, so they take effect in
    // the first block that is actually processed.
    if (bypassed.load (std::memory_order_acquire) || block.getNumChannels() < 2 || n == 0 || earlyLine[0].data.empty())
        return;

    const juce::ScopedNoDenormals noDenormals;
    // The flag is taken down before clearing, so a request arriving during the clear is kept for
    // the next block.
    if (resetRequested.exchange (false, std::memory_order_acq_rel))
        clearState();
    Parameters next;
    // A record equal to the live one, such as one prepare() has already installed, costs no new
    // design.
    if (shared.takeInto (next) && ! (next == live))
        install (next, false);

    float* L = block.getChannelPointer (0);
    float* R = block.getChannelPointer (1);
    // A stage goes on running while its level is still ramping, so turning it to 0 fades out over
    // the ramp instead of cutting off. Once settled below 0.001 it is skipped.
    auto active01 = [] (const Smoothed& s, bool strict)
    { return s.isSmoothing() || (strict ? s.getTargetValue() > 0.001f : s.getTargetValue() >= 0.001f); };

    if (! bypassCab.load (std::memory_order_acquire) && active01 (cabIntensity, false))
    {
        const float g = cabOutput.getNextValue();   // one step per block
        for (int i = 0; i < n; ++i)
        {
            const float c = cabIntensity.getNextValue();
            float* x[2] = { L + i, R + i };
            for (int ch = 0; ch < 2; ++ch)
            {
                const float in = *x[ch];
                envelope[ch] += (std::abs (in) - envelope[ch]) * envelopeCoefficient;
                float f = cabHigh[ch].process (cabPeak[ch].process (cabLow[ch].process (in)));
                // Louder input drives the saturation harder. Dividing by the drive keeps quiet
                // signals at unity gain: envelope 0.5 and intensity 0.4 give 1.12, and a filtered
                // sample of 0.8 becomes tanh (0.896) / 1.12 = 0.638.
                const float drive = 1.0f + 0.6f * envelope[ch] * c;
                if (drive > 1.0001f)
                    f = std::tanh (drive * f) / drive;
                *x[ch] = g * (in * (1.0f - c) + c * f);
            }
        }
    }

    if (! bypassCrossfeed.load (std::memory_order_acquire) && active01 (crossfeedAmount, false))
    {
        const int d = active.crossfeedDelay;
        for (int i = 0; i < n; ++i)
        {
            // Both feeds are taken before either channel is written; otherwise the right side
            // would receive part of its own signal back through the left.
            float x0 = crossfeedFilter[0].process (R[i]);
            float x1 = crossfeedFilter[1].process (L[i]);
            if (d > 0)
            {
                x0 = crossfeedLine[0].push (x0, d);
                x1 = crossfeedLine[1].push (x1, d);
            }
            const float a = 0.5f * crossfeedAmount.getNextValue();
            L[i] += a * x0;
            R[i] += a * x1;
        }
    }

    if (! bypassHRTF.load (std::memory_order_acquire) && active01 (hrtfIntensity, false))
    {
        const float s = std::sin (live.azimuth * 0.017453292f);
        // The ear away from the source loses up to a quarter of its level: azimuth 30 gives a sine
        // of 0.5 and a left gain of 0.875, while the right stays at 1.
        const float gain[2] = { 1.0f - 0.25f * std::max (s, 0.0f), 1.0f - 0.25f * std::max (-s, 0.0f) };
        const int delay[2] = { active.interauralLeft, active.interauralRight };
        const float p = live.pinnaDepth, q = 0.5f * live.shoulderReflect;
        for (int i = 0; i < n; ++i)
        {
            // At full intensity 40 % of the unprocessed signal still remains.
            const float b = 0.6f * hrtfIntensity.getNextValue();
            float* x[2] = { L + i, R + i };
            for (int ch = 0; ch < 2; ++ch)
            {
                // The delayed and shadowed signal h feeds both branches below: the notch is
                // blended in by pinna depth, the shoulder echo by at most one half.
                const float h = headLowPass[ch].process (headShadow[ch].process (interaural[ch].push (*x[ch], delay[ch])));
                const float notch = pinna[ch].process (h);
                const float shoulder = shoulderFilter[ch].process (shoulderLine[ch].push (h, active.shoulderDelay));
                *x[ch] = *x[ch] * (1.0f - b) + b * gain[ch] * ((h * (1.0f - p) + p * notch) * (1.0f - q) + q * shoulder);
            }
        }
    }

    if (! bypassRoom.load (std::memory_order_acquire))
    {
        const bool early = active01 (earlyLevel, true), late = active01 (lateLevel, true);
        if (early)
        {
            for (int i = 0; i < n; ++i)
            {
                // Both lines are pushed before any tap is read, as tap() counts back from the
                // newest sample.
                earlyLine[0].push (L[i], 0);
                earlyLine[1].push (R[i], 0);
                float eL = 0, eR = 0;
                for (size_t k = 0; k < 8; ++k)
                {
                    eL += earlyLine[0].tap (active.tapDelays[k]) * active.tapGainsLeft[k];
                    eR += earlyLine[1].tap (active.tapDelays[k]) * active.tapGainsRight[k];
                }
                const float e = earlyLevel.getNextValue();
                L[i] += roomFilter[0].process (eL) * e;
                R[i] += roomFilter[1].process (eR) * e;
            }
        }
        else if (late)
            earlyLevel.skip (n);

        if (late)
        {
            for (int i = 0; i < n; ++i)
            {
                float yL, yR;
                // The input already contains the early reflections added above, so they excite the
                // reverb as well.
                room.process (L[i], R[i], yL, yR);
                const float l = lateLevel.getNextValue();
                L[i] += yL * l;
                R[i] += yR * l;
            }
        }
        else if (early)
            lateLevel.skip (n);
    }
}
