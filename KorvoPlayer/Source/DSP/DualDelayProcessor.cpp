/*
 * Runs a two-sided delay whose lines feed back into themselves and into each other, with filters
 * in the loop and an optional sine modulation of the delay times. Setters clamp a whole parameter
 * record and write it to `shared`; process takes it into `live` at the start of a block and turns
 * it into smoothing targets. Each block then goes through processSteady if the delays stand still,
 * otherwise through a loop that works sample by sample. prepare must run first, since it sizes the
 * buffers and fills `live`.
 */
#include "DSP/DualDelayProcessor.h"
#include "DSP/FastMath.h"
#include "DSP/ParameterRows.h"

#include <cmath>

namespace
{
using P = DualDelayProcessor::Parameters;

// Clamping, JSON in both directions and the described schema all use this table, so a changed
// range or key changes them together. The array is sized by numFields, so a surplus row does not
// compile.
const ParameterRow rows[P::numFields] = {
    { "dryGainDb", "Dry Gain", -60, 0, 0.1, 0, "dB", "Levels", "dial", false },
    { "wetGainLDb", "Wet L", -60, 0, 0.1, -6, "dB", "Levels", "dial", false },
    { "wetGainRDb", "Wet R", -60, 0, 0.1, -6, "dB", "Levels", "dial", false },
    { "delayTimeLMs", "Delay L", 10, 500, 0.1, 500, "ms", "Time", "slider", false },
    { "delayTimeRMs", "Delay R", 10, 500, 0.1, 375, "ms", "Time", "slider", false },
    { "feedbackLDb", "Feedback L", -60, 0, 0.1, -8, "dB", "Feedback", "knob", false },
    { "feedbackRDb", "Feedback R", -60, 0, 0.1, -8, "dB", "Feedback", "knob", false },
    { "xfeedbackLDb", "X-Feedback L", -60, 0, 0.1, -20, "dB", "Feedback", "knob", false },
    { "xfeedbackRDb", "X-Feedback R", -60, 0, 0.1, -20, "dB", "Feedback", "knob", false },
    { "lpCutoffL", "LP Cutoff L", 20, 20000, 1, 20000, "Hz", "Filters", "", true },
    { "lpCutoffR", "LP Cutoff R", 20, 20000, 1, 20000, "Hz", "Filters", "", true },
    { "hpCutoffL", "HP Cutoff L", 20, 20000, 1, 100, "Hz", "Filters", "", true },
    { "hpCutoffR", "HP Cutoff R", 20, 20000, 1, 100, "Hz", "Filters", "", true },
    { "lfoRateL", "LFO Rate L", 0, 10, 0.01, 0, "Hz", "Modulation", "knob", false },
    { "lfoRateR", "LFO Rate R", 0, 10, 0.01, 0, "Hz", "Modulation", "knob", false },
    { "lfoDepthLMs", "LFO Depth L", 0, 10, 0.01, 0, "ms", "Modulation", "knob", false },
    { "lfoDepthRMs", "LFO Depth R", 0, 10, 0.01, 0, "ms", "Modulation", "knob", false },
    { "mix", "Mix", 0, 1, 0.01, 1, "", "Output", "slider", false },
};

P clamped (P p) noexcept
{
    ParameterRows::clampAll (p, rows);
    return p;
}

// Levels, low-pass cutoff and depth are shared by both sides, while delay times and rates are
// given for each. Dry gain, high-pass cutoffs and mix are not set here and keep the defaults of
// Parameters.
P makePreset (float wet, float dl, float dr, float fb, float xfb, float lp = 20000, float rl = 0, float rr = 0, float depth = 0)
{
    P p;
    p.wetGainLDb = p.wetGainRDb = wet;
    p.delayTimeLMs = dl; p.delayTimeRMs = dr;
    p.feedbackLDb = p.feedbackRDb = fb;
    p.xfeedbackLDb = p.xfeedbackRDb = xfb;
    p.lpCutoffL = p.lpCutoffR = lp;
    p.lfoRateL = rl; p.lfoRateR = rr;
    p.lfoDepthLMs = p.lfoDepthRMs = depth;
    return p;
}

// `snap` jumps to the value; otherwise a ramp starts, but only for a new target, so that a record
// which repeats the old value does not restart a ramp under way.
void setTarget (juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& s, float v, bool snap) noexcept
{
    if (snap)
        s.setCurrentAndTargetValue (v);
    else if (! juce::approximatelyEqual (v, s.getTargetValue()))
        s.setTargetValue (v);
}
} // namespace

// The position in the table is the preset's index. setPreset checks an index against numPresets
// alone, so that constant must not exceed the number of entries here.
const std::vector<DualDelayProcessor::Preset>& DualDelayProcessor::presets()
{
    static const std::vector<Preset> table = {
        { "Default", P {} },
        { "Slap Back", makePreset (-6, 90, 90, -60, -60) },
        { "Stereo Echo", makePreset (-10, 240, 300, -18, -60) },
        { "Ping-Pong", makePreset (-10, 200, 200, -60, -10) },
        { "Ambient Wash", makePreset (-8, 360, 340, -10, -18, 3000, 0.3f, 0.27f, 1.5f) },
        { "Tape Modulation", makePreset (-6, 150, 150, -15, -20, 8000, 1.5f, 1.7f, 0.8f) },
    };
    return table;
}

DualDelayProcessor::LoopGains DualDelayProcessor::boundedLoop (const Parameters& p) noexcept
{
    LoopGains g { dbToGain (p.feedbackLDb), dbToGain (p.feedbackRDb), dbToGain (p.xfeedbackLDb), dbToGain (p.xfeedbackRDb) };
    // Line inputs: left gets fL wetL + xR wetR, right gets fR wetR + xL wetL. With both row
    // and column sums below one the matrix norm is below one; the filters in the loop
    // never amplify, so the loop decays.
    const float worst = juce::jmax (juce::jmax (g.feedbackL + g.crossR, g.feedbackR + g.crossL),
                                    juce::jmax (g.feedbackL + g.crossL, g.feedbackR + g.crossR));
    constexpr float limit = 0.95f;
    if (worst > limit)
    {
        // One common factor keeps the balance between the four gains. With all of them at 0 dB,
        // `worst` is 2, s is 0.475 and each sum comes to 0.95. Only the gains in use shrink; the
        // stored parameters still report what was set.
        const float s = limit / worst;
        g.feedbackL *= s; g.feedbackR *= s; g.crossL *= s; g.crossR *= s;
    }
    return g;
}

DualDelayProcessor::DualDelayProcessor() = default;
DualDelayProcessor::~DualDelayProcessor() = default;

// setPreset and fromJson also end here, so what they store has been clamped too.
void DualDelayProcessor::setParameters (const Parameters& p) { shared.write (clamped (p)); }

// An index outside the table, such as -1, selects the default parameters.
void DualDelayProcessor::setPreset (int index)
{
    setParameters (index >= 0 && index < numPresets ? presets()[(size_t) index].parameters : Parameters {});
}

DualDelayProcessor::Parameters DualDelayProcessor::getParameters() const { return shared.read(); }

juce::var DualDelayProcessor::toJson() const
{
    const auto p = getParameters();
    // A new object on each call, so a caller may alter the result without touching the effect.
    auto* o = new juce::DynamicObject();
    juce::var v (o);
    ParameterRows::writeJson (*o, p, rows);
    return v;
}

void DualDelayProcessor::fromJson (const juce::var& state)
{
    if (! state.isObject())
        return;
    // Starts from defaults, not from the current record, so a key missing from the state does not
    // keep its present value. To change one parameter, pass the full state with that key replaced.
    Parameters p;
    ParameterRows::readJson (state, p, rows);
    setParameters (p);
}

std::vector<DspParamDescriptor> DualDelayProcessor::describeParameters()
{
    std::vector<DspParamDescriptor> out;
    ParameterRows::describe (out, rows);
    return out;
}

juce::StringArray DualDelayProcessor::getPresetNames() { return presetNamesOf (presets()); }

//==============================================================================
float DualDelayProcessor::Line::read (float d) const noexcept
{
    // Linear interpolation between the sample `whole` steps back and the one before it. With
    // `write` at 10 and d = 2.25 the result is 0.75 of data[8] plus 0.25 of data[7]. One wrap is
    // enough as long as d is at most maxDelay, because the line is two samples longer than that;
    // callers limit d accordingly.
    const int size = (int) data.size();
    const int whole = (int) d;
    const float frac = d - (float) whole;
    int i1 = write - whole;   // `write` is where this step's input goes once the line was read
    if (i1 < 0) i1 += size;
    int i2 = i1 - 1;
    if (i2 < 0) i2 += size;
    return data[(size_t) i1] + frac * (data[(size_t) i2] - data[(size_t) i1]);
}

void DualDelayProcessor::Line::push (float x) noexcept
{
    data[(size_t) write] = x;
    // Wrapping straight after the step keeps `write` a valid index for the next read or push.
    if (++write == (int) data.size())
        write = 0;
}

float DualDelayProcessor::Oscillator::next (double fs) noexcept
{
    const double f = frequency.getNextValue();
    // Taking off pi keeps the sine's argument between -pi and pi. The wave starts near zero and
    // goes negative first, so modulation begins by shortening the delay.
    const float out = (float) korvo::fastmath::sin (phase - juce::MathConstants<double>::pi);
    phase += juce::MathConstants<double>::twoPi * f / fs;
    while (phase >= juce::MathConstants<double>::twoPi)
        phase -= juce::MathConstants<double>::twoPi;
    return out;
}

void DualDelayProcessor::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate > 0 ? spec.sampleRate : 44100.0;
    maxBlock = (int) juce::jmax<juce::uint32> (1, spec.maximumBlockSize);
    // A little over one second, ample for the longest delay of 500 ms plus 10 ms of depth. At
    // 48000 Hz that is 48016 samples against 24480 needed.
    maxDelay = (int) sampleRate + 16;
    for (auto& l : lines)
        l.data.assign ((size_t) maxDelay + 2, 0.0f);
    scratch.setSize (2, maxBlock);
    // Channels 0 and 1 hold what processSteady reads from the lines, 2 and 3 what it will write to
    // them.
    echoes.setSize (4, maxBlock);

    // Ramps last 20 ms, about 960 steps at 48000 Hz; the oscillator rates below take 50 ms.
    const int steps = juce::jmax (1, (int) (sampleRate * 20 * 0.001));
    for (auto* s : { &dry, &wet[0], &wet[1], &feedback[0], &feedback[1], &cross[0], &cross[1], &delay[0], &delay[1], &depth[0], &depth[1], &mixValue })
        s->reset (steps);
    for (auto& o : lfo)
        o.frequency.reset ((int) std::floor (0.05 * sampleRate));

    // `live` must be filled before the steps that read it. Values snap here because there is no
    // earlier sound to glide from, and the rates get their targets before reset, which jumps to
    // those targets.
    shared.takeNowInto (live);
    applyRecord (true);
    updateFilterCoefficients();
    lfo[0].frequency.setCurrentAndTargetValue (live.lfoRateL);
    lfo[1].frequency.setCurrentAndTargetValue (live.lfoRateR);
    reset();
}

// Clears the sound held in lines and filters and restarts both oscillators in phase. Parameters,
// filter coefficients and the ramps of gains and delays are left alone.
void DualDelayProcessor::reset()
{
    for (auto& l : lines)
    {
        std::fill (l.data.begin(), l.data.end(), 0.0f);
        l.write = 0;
    }
    for (int s = 0; s < 2; ++s)
    {
        lowPass[s].s0 = lowPass[s].s1 = highPass[s].s0 = highPass[s].s1 = 0;
        lfo[s].phase = 0;
        lfo[s].frequency.setCurrentAndTargetValue (lfo[s].frequency.getTargetValue());
    }
    scratch.clear();
}

// Turns `live` into targets: decibels into gains, milliseconds into samples (at 48000 Hz, 375 ms
// becomes 18000). Cutoffs and oscillator rates are not handled here, so a caller that takes a new
// record must update those as well.
void DualDelayProcessor::applyRecord (bool snap) noexcept
{
    const auto loop = boundedLoop (live);
    const float ms = (float) (0.001 * sampleRate);
    setTarget (dry, dbToGain (live.dryGainDb), snap);
    setTarget (wet[0], dbToGain (live.wetGainLDb), snap);
    setTarget (wet[1], dbToGain (live.wetGainRDb), snap);
    setTarget (feedback[0], loop.feedbackL, snap);
    setTarget (feedback[1], loop.feedbackR, snap);
    setTarget (cross[0], loop.crossL, snap);
    setTarget (cross[1], loop.crossR, snap);
    setTarget (delay[0], live.delayTimeLMs * ms, snap);
    setTarget (delay[1], live.delayTimeRMs * ms, snap);
    setTarget (depth[0], live.lfoDepthLMs * ms, snap);
    setTarget (depth[1], live.lfoDepthRMs * ms, snap);
    setTarget (mixValue, live.mix, snap);
}

// Second-order Butterworth filters by the bilinear transform. The low-pass has gain 1 at zero
// frequency and the high-pass at half the sample rate, and neither exceeds 1, which boundedLoop
// relies on. Filter memory is not touched, so a cutoff can change while sound is running.
void DualDelayProcessor::updateFilterCoefficients() noexcept
{
    // Stopping at 95 percent of half the sample rate keeps the tangent away from its pole. At
    // 32000 Hz a cutoff of 20000 becomes 15200; at 48000 Hz the limit is 22800 and has no effect
    // on it.
    const double fs = sampleRate, limit = fs * 0.5 * 0.95, r2 = std::sqrt (2.0);
    const float lp[2] = { live.lpCutoffL, live.lpCutoffR }, hp[2] = { live.hpCutoffL, live.hpCutoffR };
    for (int s = 0; s < 2; ++s)
    {
        {
            const double fc = juce::jlimit (20.0, limit, (double) lp[s]);
            const double K = 1.0 / std::tan (juce::MathConstants<double>::pi * fc / fs);
            const double n = 1.0 / (1.0 + r2 * K + K * K);
            auto& f = lowPass[s];
            f.b0 = (float) n; f.b1 = (float) (2 * n); f.b2 = (float) n;
            f.a1 = (float) (2 * n * (1 - K * K)); f.a2 = (float) (n * (1 - r2 * K + K * K));
        }
        {
            const double fc = juce::jlimit (20.0, limit, (double) hp[s]);
            // K is the tangent here and its reciprocal in the low-pass, hence the opposite sign in
            // a1.
            const double K = std::tan (juce::MathConstants<double>::pi * fc / fs);
            const double n = 1.0 / (1.0 + r2 * K + K * K);
            auto& f = highPass[s];
            f.b0 = (float) n; f.b1 = (float) (-2 * n); f.b2 = (float) n;
            f.a1 = (float) (2 * n * (K * K - 1)); f.a2 = (float) (n * (1 - r2 * K + K * K));
        }
    }
}

void DualDelayProcessor::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    // The block stays as it came, while lines, ramps and oscillators stand still and no new record
    // is taken.
    if (bypassed.load (std::memory_order_acquire))
        return;
    auto& block = context.getOutputBlock();
    // The cap keeps the block within the buffers that prepare sized.
    const int n = juce::jmin ((int) block.getNumSamples(), scratch.getNumSamples());
    const int c = (int) block.getNumChannels();
    if (n == 0 || c == 0)
        return;

    // takeInto overwrites `live`, so the old values are kept to tell whether the costlier filter
    // update is needed.
    const auto before = live;
    if (shared.takeInto (live))
    {
        applyRecord (false);
        if (before.lpCutoffL != live.lpCutoffL || before.lpCutoffR != live.lpCutoffR
            || before.hpCutoffL != live.hpCutoffL || before.hpCutoffR != live.hpCutoffR)
            updateFilterCoefficients();
        if (before.lfoRateL != live.lfoRateL || before.lfoRateR != live.lfoRateR)
        {
            lfo[0].frequency.setTargetValue (live.lfoRateL);
            lfo[1].frequency.setTargetValue (live.lfoRateR);
        }
    }

    // Gains move once per block: skip advances each ramp by n and returns the value reached. With
    // a 960-step ramp from 0 to 1 and blocks of 480, the blocks use 0.5 and then 1.
    const float gDry = dry.skip (n), gWet[2] = { wet[0].skip (n), wet[1].skip (n) };
    const float gFb[2] = { feedback[0].skip (n), feedback[1].skip (n) };
    const float gX[2] = { cross[0].skip (n), cross[1].skip (n) };
    const float m = mixValue.skip (n);

    // The output overwrites the input in place, so the input is copied first. A single channel
    // feeds both sides.
    const float* src[2] = { block.getChannelPointer (0), block.getChannelPointer (c > 1 ? 1 : 0) };
    for (int s = 0; s < 2; ++s)
        scratch.copyFrom (s, 0, src[s], n);
    const float* in[2] = { scratch.getReadPointer (0), scratch.getReadPointer (1) };
    float* out[2] = { block.getChannelPointer (0), block.getChannelPointer (c > 1 ? 1 : 0) };
    // A false return has changed no state, so the loop below can start from the same point.
    if (processSteady (in, out, n, gDry, gWet, gFb, gX, m))
        return;
    const float top = (float) maxDelay;

    for (int i = 0; i < n; ++i)
    {
        // Both lines are read before either is written, since each input needs both echoes of the
        // same instant.
        float w[2];
        for (int s = 0; s < 2; ++s)
        {
            const float d = delay[s].getNextValue(), dp = depth[s].getNextValue();
            const float mod = lfo[s].next (sampleRate);
            // The swing is in samples: 150 ms with 0.8 ms of depth at 48000 Hz moves between
            // 7161.6 and 7238.4. The limit keeps the read inside the line.
            w[s] = lines[s].read (juce::jlimit (0.0f, top, d + mod * dp));
        }
        // gX[1] carries the right echo into the left line and gX[0] the left into the right, the
        // pairing that boundedLoop assumes.
        const float lineIn[2] = { in[0][i] + w[0] * gFb[0] + w[1] * gX[1], in[1][i] + w[1] * gFb[1] + w[0] * gX[0] };
        // Filtering comes before storage, so every trip round the loop filters the echo once more.
        for (int s = 0; s < 2; ++s)
            lines[s].push (highPass[s].process (lowPass[s].process (lineIn[s])));
        // At m = 0 the input passes unchanged and the dry gain has no say; at m = 1 only the dry
        // and wet gains count.
        for (int s = 0; s < 2; ++s)
            out[s][i] = m * (gWet[s] * w[s] + gDry * in[s][i]) + (1.0f - m) * in[s][i];
    }
}

// Does the same work as the loop in process, but one stage at a time over the whole block. That
// needs fixed delays and no modulation depth; otherwise it returns false before changing anything.
bool DualDelayProcessor::processSteady (const float* const* in, float* const* out, int n, float gDry, const float* gWet,
                                        const float* gFb, const float* gX, float m) noexcept
{
    int whole[2];
    float frac[2];
    for (int s = 0; s < 2; ++s)
    {
        if (delay[s].isSmoothing() || depth[s].isSmoothing() || depth[s].getCurrentValue() != 0.0f)
            return false;
        const float d = juce::jlimit (0.0f, (float) maxDelay, delay[s].getCurrentValue());
        whole[s] = (int) d;
        frac[s] = d - (float) whole[s];
        // All reads happen before the first write, so no read may need a sample of this same
        // block. A 10 ms delay at 48000 Hz is 480 samples: blocks up to 480 qualify, one of 512
        // does not.
        if (whole[s] < n)
            return false;
    }

    // The oscillators run on unheard, so that modulation resumes where it would have been.
    for (auto& o : lfo)
        if (o.frequency.isSmoothing() || o.frequency.getTargetValue() != 0.0f)
            for (int i = 0; i < n; ++i)
            {
                // The same phase step as Oscillator::next, without computing the sine.
                o.phase += juce::MathConstants<double>::twoPi * o.frequency.getNextValue() / sampleRate;
                while (o.phase >= juce::MathConstants<double>::twoPi)
                    o.phase -= juce::MathConstants<double>::twoPi;
            }

    // Reads, interpolated between the sample `whole` back and the one before it.
    float* w[2] = { echoes.getWritePointer (0), echoes.getWritePointer (1) };
    for (int s = 0; s < 2; ++s)
    {
        const float* data = lines[s].data.data();
        const int size = (int) lines[s].data.size();
        const float f = frac[s];
        int p = lines[s].write - whole[s];
        if (p < 0)
            p += size;
        for (int i = 0; i < n;)
        {
            // At index 0 the earlier neighbour is the last element. Handling it alone lets the
            // runs below use a[j - 1] without a wrap test. With size 48018, `write` at 100, a
            // delay of 480 and n = 480, p starts at 47638: 380 samples, then this single one, then
            // 99.
            if (p == 0)
            {
                w[s][i++] = data[0] + f * (data[size - 1] - data[0]);
                p = 1;
                continue;
            }
            const int run = juce::jmin (n - i, size - p);
            const float* a = data + p;
            float* dst = w[s] + i;
            for (int j = 0; j < run; ++j)
                dst[j] = a[j] + f * (a[j - 1] - a[j]);
            i += run;
            p += run;
            if (p == size)
                p = 0;
        }
    }

    float* lineIn[2] = { echoes.getWritePointer (2), echoes.getWritePointer (3) };
    for (int i = 0; i < n; ++i)
    {
        lineIn[0][i] = in[0][i] + w[0][i] * gFb[0] + w[1][i] * gX[1];
        lineIn[1][i] = in[1][i] + w[1][i] * gFb[1] + w[0][i] * gX[0];
    }

    // Both sides' filters in one pass, so the two recursions overlap.
    {
        // Works on local copies, whose state must be stored back afterwards or the next block
        // would continue from old filter memory.
        Biquad l0 = lowPass[0], h0 = highPass[0], l1 = lowPass[1], h1 = highPass[1];
        for (int i = 0; i < n; ++i)
        {
            lineIn[0][i] = h0.process (l0.process (lineIn[0][i]));
            lineIn[1][i] = h1.process (l1.process (lineIn[1][i]));
        }
        lowPass[0] = l0; highPass[0] = h0; lowPass[1] = l1; highPass[1] = h1;
    }

    for (int s = 0; s < 2; ++s)
    {
        auto& line = lines[s];
        const int size = (int) line.data.size();
        for (int i = 0; i < n;)
        {
            // Copies up to the end of the line, then goes on from its start, leaving `write` where
            // n calls of push would.
            const int run = juce::jmin (n - i, size - line.write);
            std::copy (lineIn[s] + i, lineIn[s] + i + run, line.data.begin() + line.write);
            i += run;
            line.write += run;
            if (line.write == size)
                line.write = 0;
        }
    }

    // With one channel both sides land in it, the right one last.
    for (int s = 0; s < 2; ++s)
    {
        // Must stay the same formula as in process, or the sound would change whenever blocks
        // switch between the two paths.
        const float a = gWet[s];
        float* o = out[s];
        for (int i = 0; i < n; ++i)
            o[i] = m * (a * w[s][i] + gDry * in[s][i]) + (1.0f - m) * in[s][i];
    }
    return true;
}
