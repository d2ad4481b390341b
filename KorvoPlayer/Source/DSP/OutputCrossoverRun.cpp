/*
 * Turns the first two channels of a block into up to maxOutputs feeds, each with its own source
 * mix, filters, gain, polarity and delay. Settings are clamped when set, wait in pending and move
 * into live at the start of a block, where design turns them into one plan per output. The block
 * then runs in pieces that fit the scratch buffer, with filter states and delay rings carrying
 * over between them. Preparing comes first, as it supplies the sample rate, the scratch size and
 * the first plans.
 */
#include "DSP/OutputCrossoverRun.h"

#include <cmath>

namespace
{
// Has to come before a clamp: NaN fails both comparisons in jlimit and would pass straight
// through.
float finiteOr (float v, float fallback) noexcept { return std::isfinite (v) ? v : fallback; }
} // namespace

// Q of one section, and also its gain at the cutoff frequency. Sections in a cascade share it, so
// two at 0.7071 give 0.5, about -6 dB.
double OutputCrossoverRun::qForType (int type) noexcept
{
    switch (type)
    {
        case 1: return 0.5;
        case 2: return 0.5774;
        case 3: return 1.0;
        case 4: return 0.5;
        case 5: return 0.7071;
        case 6: return 0.75;
        default: return 0.7071;
    }
}

OutputCrossoverRun::Settings OutputCrossoverRun::sanitised (const Settings& in) noexcept
{
    Settings s = in;
    s.numOutputs = juce::jlimit (0, maxOutputs, s.numOutputs);
    for (auto& o : s.outputs)
    {
        // Bit 0 selects the left input, bit 1 the right; higher bits are dropped.
        o.inputChannelMask &= 3;
        o.gainDb = juce::jlimit (-100.0f, 24.0f, finiteOr (o.gainDb, 0.0f));
        o.delayMs = juce::jlimit (0.0f, maxDelayMs, finiteOr (o.delayMs, 0.0f));
        for (auto* f : { &o.highPass, &o.lowPass })
        {
            f->order = juce::jlimit (1, 2 * maxSections, f->order);
            f->type = juce::jlimit (0, 6, f->type);
            f->frequency = juce::jlimit (20.0f, 20000.0f, finiteOr (f->frequency, 1000.0f));
        }
    }
    return s;
}

void OutputCrossoverRun::setSettings (const Settings& s)
{
    pending.write (sanitised (s));
}

void OutputCrossoverRun::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    // At least 1, as process advances by this amount and would not get past the first piece with
    // 0.
    scratchSize = juce::jmax (1, (int) spec.maximumBlockSize);
    if (scratch.getNumChannels() != maxOutputs || scratch.getNumSamples() != scratchSize)
        scratch.setSize (maxOutputs, scratchSize);
    scratch.clear();
    // Order matters: design needs the new sample rate and the settings just taken, and the reset
    // then clears states left from an earlier run.
    pending.takeNowInto (live);
    design();
    reset();
}

void OutputCrossoverRun::reset() noexcept
{
    for (auto& p : plans)
    {
        for (auto& s : p.hp)
            s.z1 = s.z2 = 0;
        for (auto& s : p.lp)
            s.z1 = s.z2 = 0;
    }
    for (auto& r : rings)
        r.fill (0.0f);
    ringPos.fill (0);
}

// Bilinear-transform second-order sections; the section states survive a redesign so a
// settings change does not click more than the new coefficients must.
void OutputCrossoverRun::design() noexcept
{
    if (sampleRate <= 0)
        return;
    for (int o = 0; o < maxOutputs; ++o)
    {
        const auto& out = live.outputs[(size_t) o];
        auto& p = plans[(size_t) o];
        p.enabled = out.enabled;
        p.mask = out.inputChannelMask;
        // The lowest allowed gain, -100 dB, counts as off and gives an exact 0.
        p.gain = out.gainDb > -100.0f ? std::pow (10.0f, out.gainDb / 20.0f) : 0.0f;
        if (out.revert)
            p.gain = -p.gain;
        // Whole samples, so 2 ms at 48000 Hz is 96. The upper limit keeps the read position inside
        // the ring.
        p.delay = juce::jlimit (0, delayRingSize - 1, (int) std::lround (out.delayMs * 0.001 * sampleRate));

        auto build = [this] (const Filter& f, bool highPass, Section* sections) -> int
        {
            // At the end of its range a filter would do next to nothing, so a high-pass at 20 Hz
            // or a low-pass at 20000 Hz counts as off and costs no sections.
            const bool runs = f.enabled && (highPass ? f.frequency > 20.0f : f.frequency < 20000.0f);
            if (! runs)
                return 0;
            const int count = juce::jlimit (1, maxSections, f.order / 2);
            // Keeps the cutoff below half the sample rate: 20000 Hz at a rate of 32000 becomes
            // 15680.
            const double fc = juce::jmin ((double) f.frequency, 0.49 * sampleRate);
            const double w = juce::MathConstants<double>::twoPi * fc / sampleRate;
            const double cw = std::cos (w), alpha = std::sin (w) / (2.0 * qForType (f.type));
            const double a0 = 1.0 + alpha;
            const double b0 = highPass ? (1.0 + cw) / 2.0 : (1.0 - cw) / 2.0;
            const double b1 = highPass ? -(1.0 + cw) : 1.0 - cw;
            for (int i = 0; i < count; ++i)
            {
                auto& s = sections[i];
                s.b0 = (float) (b0 / a0);
                s.b1 = (float) (b1 / a0);
                s.b2 = (float) (b0 / a0);
                s.a1 = (float) (-2.0 * cw / a0);
                s.a2 = (float) ((1.0 - alpha) / a0);
            }
            return count;
        };
        p.hpSections = build (out.highPass, true, p.hp);
        p.lpSections = build (out.lowPass, false, p.lp);
    }
}

void OutputCrossoverRun::process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    // New settings are taken here, between blocks, so the plans do not change in the middle of
    // one.
    if (pending.takeInto (live))
        design();

    auto& block = context.getOutputBlock();
    const int c = (int) block.getNumChannels();
    const int n = (int) block.getNumSamples();
    if (c < 2 || n < 1 || sampleRate <= 0)
        return;

    float* channels[maxOutputs] {};
    const int used = juce::jmin (c, maxOutputs);
    for (int ch = 0; ch < used; ++ch)
        channels[ch] = block.getChannelPointer ((size_t) ch);

    // Larger blocks than prepared run in prepared-size pieces: no allocation on this thread.
    for (int start = 0; start < n; start += scratchSize)
        runChunk (channels, used, start, juce::jmin (scratchSize, n - start));

    for (int ch = maxOutputs; ch < c; ++ch)
        juce::FloatVectorOperations::clear (block.getChannelPointer ((size_t) ch), n);
}

void OutputCrossoverRun::runChunk (float* const* ch, int numChannels, int start, int n) noexcept
{
    const int k = juce::jmin (numChannels, live.numOutputs);
    const float* left = ch[0] + start;
    const float* right = ch[1] + start;
    bool written[maxOutputs] {};

    for (int o = 0; o < k; ++o)
    {
        auto& p = plans[(size_t) o];
        if (! p.enabled || p.mask == 0)
            continue;
        // Rendering goes to scratch because channels 0 and 1 are both input and output; writing
        // directly would destroy the source for the outputs that follow.
        float* x = scratch.getWritePointer (o);
        // With both inputs selected, half of each is summed, so equal full-scale channels still
        // give full scale. The first multiply overwrites scratch, so it needs no clearing.
        const float srcGain = p.mask == 3 ? 0.5f : 1.0f;
        if (p.mask & 1)
            juce::FloatVectorOperations::multiply (x, left, srcGain, n);
        if (p.mask & 2)
        {
            if (p.mask & 1)
                juce::FloatVectorOperations::addWithMultiply (x, right, srcGain, n);
            else
                juce::FloatVectorOperations::multiply (x, right, srcGain, n);
        }

        auto runSections = [x, n] (Section* sections, int count) noexcept
        {
            for (int s = 0; s < count; ++s)
            {
                auto& q = sections[s];
                float z1 = q.z1, z2 = q.z2;
                const float b0 = q.b0, b1 = q.b1, b2 = q.b2, a1 = q.a1, a2 = q.a2;
                for (int i = 0; i < n; ++i)
                {
                    const float in = x[i];
                    const float y = b0 * in + z1;
                    z1 = b1 * in - a1 * y + z2;
                    z2 = b2 * in - a2 * y;
                    x[i] = y;
                }
                // Denormal and runaway guard: a state that is not finite restarts silent.
                q.z1 = std::isfinite (z1) ? z1 : 0.0f;
                q.z2 = std::isfinite (z2) ? z2 : 0.0f;
            }
        };
        runSections (p.hp, p.hpSections);
        runSections (p.lp, p.lpSections);

        if (p.gain != 1.0f)
            juce::FloatVectorOperations::multiply (x, p.gain, n);

        if (p.delay > 0)
        {
            auto& ring = rings[(size_t) o];
            int w = ringPos[(size_t) o];
            const int d = p.delay;
            for (int i = 0; i < n; ++i)
            {
                ring[(size_t) w] = x[i];
                // The write comes first, then the read d samples behind it. The mask wraps
                // negative positions, which needs a power-of-two ring size: w = 2 and d = 5 read
                // at size - 3.
                x[i] = ring[(size_t) ((w - d) & (delayRingSize - 1))];
                w = (w + 1) & (delayRingSize - 1);
            }
            ringPos[(size_t) o] = w;
        }
        written[o] = true;
    }

    // Runs once the sources are no longer needed. Outputs that were skipped or lie past numOutputs
    // are silenced, or the input would remain in channels 0 and 1.
    for (int o = 0; o < numChannels; ++o)
    {
        float* dst = ch[o] + start;
        if (written[o])
            juce::FloatVectorOperations::copy (dst, scratch.getReadPointer (o), n);
        else
            juce::FloatVectorOperations::clear (dst, n);
    }
}
