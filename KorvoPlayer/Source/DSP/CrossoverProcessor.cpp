/*
 * Splits a stereo pair into separately filtered, levelled and delayed device channels, with the
 * JSON and schema code for its settings. A settings record is clamped in setRecord, handed over
 * through `shared`, and copied into `live` by prepare or at the start of process. Each time a new
 * record arrives, updateFilters turns it into section coefficients and whole-sample delays, which
 * process then reads. prepare has to run first, because it sizes the scratch buffers and delay
 * lines. Within a block, every enabled channel is computed into its own scratch before anything is
 * written back, since input and output share the same memory.
 */
#include "DSP/CrossoverProcessor.h"

#include <cmath>

namespace
{
using Record = CrossoverProcessor::Record;
using Channel = CrossoverProcessor::Channel;
using Filter = CrossoverProcessor::Filter;

// The position in this list is the stored `type` value, and the table in sectionQ is indexed the
// same way, so both must keep the same order and length.
const juce::StringArray typeNames { "Butterworth", "Linkwitz-Riley", "Bessel", "Chebyshev I", "Chebyshev II", "Elliptic", "Gaussian" };

float limitF (float v, float lo, float hi, float fallback) noexcept
{
    // The finite test comes first because NaN fails both comparisons inside jlimit and would pass
    // through. Infinity also takes the fallback rather than the nearer limit: an infinite gain
    // becomes 0 dB, not 24.
    return std::isfinite (v) ? juce::jlimit (lo, hi, v) : fallback;
}

Filter clamped (Filter f, float fallback) noexcept
{
    f.order = juce::jlimit (1, 24, f.order);
    f.frequency = limitF (f.frequency, 20.0f, 20000.0f, fallback);
    return f;
}

// `type` and inputChannelMask pass unchanged: sectionQ has a default for unknown types, and
// process looks at only the two lowest mask bits.
Record clamped (Record r) noexcept
{
    r.numChannels = juce::jlimit (1, CrossoverProcessor::maxChannels, r.numChannels);
    for (auto& c : r.channels)
    {
        c.gain = limitF (c.gain, -100.0f, 24.0f, 0.0f);
        c.delay = limitF (c.delay, 0.0f, 20.0f, 0.0f);
        c.highPass = clamped (c.highPass, 100.0f);
        c.lowPass = clamped (c.lowPass, 3000.0f);
    }
    return r;
}

juce::var filterJson (const Filter& f)
{
    auto* o = new juce::DynamicObject();
    // The var takes shared ownership of the object, so `o` stays valid for the calls below and is
    // freed with the last var that refers to it.
    juce::var v (o);
    o->setProperty ("type", f.type);
    o->setProperty ("order", f.order);
    o->setProperty ("frequency", (double) f.frequency);
    o->setProperty ("enabled", f.enabled);
    return v;
}

// Whole number of a state value; false for wrong types and values beyond int range.
bool crossoverInt (const juce::var& v, int& out) noexcept
{
    double x;
    // The magnitude test must precede the cast, as converting a double outside int range is
    // undefined. The cast drops the fraction, so 3.9 reads as 3.
    if (! DspJson::readNumber (v, x) || ! std::isfinite (x) || std::abs (x) > 1.0e9)
        return false;
    out = (int) x;
    return true;
}

// A missing key or unreadable value leaves `out` as it was. Range checks are left to setRecord.
void crossoverFloat (const juce::var& o, const char* key, float& out)
{
    double x;
    if (o.hasProperty (key) && DspJson::readNumber (o[key], x))
        out = (float) x;
}

void crossoverBool (const juce::var& o, const char* key, bool& out)
{
    double x;
    if (o.hasProperty (key) && DspJson::readNumber (o[key], x))
        out = x != 0.0;
}

void readIntKey (const juce::var& o, const char* key, int& out)
{
    // The result is ignored on purpose of keeping the old value: crossoverInt writes `out` only on
    // success.
    if (o.hasProperty (key))
        crossoverInt (o[key], out);
}

void readFilter (const juce::var& o, Filter& f)
{
    if (! o.isObject())
        return;
    readIntKey (o, "type", f.type);
    readIntKey (o, "order", f.order);
    crossoverFloat (o, "frequency", f.frequency);
    crossoverBool (o, "enabled", f.enabled);
}

DspParamDescriptor withControl (DspParamDescriptor d, const char* control)
{
    d.control = control;
    return d;
}
} // namespace

// Sets a 300 Hz and 8000 Hz split on the first two channels, but switches on only the second one's
// high-pass. The channels themselves stay disabled, so a fresh record gives silence once bypass is
// off.
CrossoverProcessor::Record::Record()
{
    channels[0].lowPass.frequency = 300.0f;
    channels[1].highPass.enabled = true;
    channels[1].highPass.frequency = 300.0f;
    channels[1].lowPass.frequency = 8000.0f;
}

float CrossoverProcessor::sectionQ (int type) noexcept
{
    static constexpr float q[7] = { 0.7071f, 0.5f, 0.5774f, 1.0f, 0.5f, 0.7071f, 0.75f };
    // A section's gain at its cutoff equals its Q. Type 0 at order 4 runs two sections of 0.7071,
    // giving 0.5, or about -6 dB, at the cutoff.
    return type >= 0 && type < 7 ? q[type] : 0.7071f;
}

CrossoverProcessor::CrossoverProcessor() = default;
CrossoverProcessor::~CrossoverProcessor() = default;

// Clamping happens before the handover, so the audio thread can use the values as indices, counts
// and tan arguments without checking them again.
void CrossoverProcessor::setRecord (const Record& r) { shared.write (clamped (r)); }
CrossoverProcessor::Record CrossoverProcessor::getRecord() const { return shared.read(); }

juce::var CrossoverProcessor::toJson() const
{
    const auto r = getRecord();
    auto* o = new juce::DynamicObject();
    juce::var v (o);
    o->setProperty ("numChannels", r.numChannels);
    juce::Array<juce::var> list;
    // Only channels inside the current count are written; settings held by higher channels do not
    // reach the JSON.
    for (int i = 0; i < r.numChannels; ++i)
    {
        const auto& c = r.channels[i];
        auto* co = new juce::DynamicObject();
        co->setProperty ("inputChannelMask", c.inputChannelMask);
        co->setProperty ("gain", (double) c.gain);
        co->setProperty ("delay", (double) c.delay);
        co->setProperty ("revert", c.revert);
        co->setProperty ("enabled", c.enabled);
        co->setProperty ("highPass", filterJson (c.highPass));
        co->setProperty ("lowPass", filterJson (c.lowPass));
        list.add (juce::var (co));
    }
    o->setProperty ("channels", list);
    return v;
}

void CrossoverProcessor::fromJson (const juce::var& state)
{
    if (! state.isObject())
        return;
    // Starts from the current record, so a partial state changes only the keys it contains.
    auto r = getRecord();
    if (state.hasProperty ("numChannels"))
    {
        int n = r.numChannels;
        // Clamped here already, ahead of setRecord, because the count bounds the index into the
        // fixed array below. A count of 20 with a list of 10 entries reads 8.
        if (crossoverInt (state["numChannels"], n))
            r.numChannels = juce::jlimit (1, maxChannels, n);
    }
    if (auto* list = state["channels"].getArray())
    {
        const int count = juce::jmin (r.numChannels, list->size());
        for (int i = 0; i < count; ++i)
        {
            const auto& e = list->getReference (i);
            if (! e.isObject())
                continue;
            auto& c = r.channels[i];
            readIntKey (e, "inputChannelMask", c.inputChannelMask);
            crossoverFloat (e, "gain", c.gain);
            crossoverFloat (e, "delay", c.delay);
            crossoverBool (e, "revert", c.revert);
            crossoverBool (e, "enabled", c.enabled);
            // A missing key yields a void var, which readFilter rejects, leaving the filter
            // unchanged.
            readFilter (e["highPass"], c.highPass);
            readFilter (e["lowPass"], c.lowPass);
        }
    }
    setRecord (r);
}

std::vector<DspParamDescriptor> CrossoverProcessor::describeParameters()
{
    auto toggle = [] (const char* group)
    {
        auto d = withControl (DspParamDescriptor::makeBool ("enabled", "Enabled", false, group), "toggle");
        d.step = 0.01;
        return d;
    };
    std::vector<DspParamDescriptor> filter {
        toggle ("Filter"),
        DspParamDescriptor::makeEnum ("type", "Type", typeNames, 0, "Filter"),
        DspParamDescriptor::makeEnum ("order", "Order", { "2nd", "4th", "6th", "8th", "10th", "12th" }, 1, "Filter"),
        withControl (DspParamDescriptor::makeFloat ("frequency", "Frequency", 20, 20000, 1, 1000, "Hz", "Filter", true), "slider"),
    };
    // Both filter rows carry a copy of the same schema, so an entry added to `filter` appears
    // under high-pass and low-pass alike.
    auto structRow = [&] (const char* id, const char* label)
    {
        DspParamDescriptor d;
        d.id = id; d.label = label; d.type = "struct"; d.group = "Filter"; d.itemSchema = filter;
        return d;
    };
    auto revert = withControl (DspParamDescriptor::makeBool ("revert", "Revert", false, "Channel"), "toggle");
    revert.step = 0.01;
    DspParamDescriptor channels;
    channels.id = "channels"; channels.label = "Channels"; channels.type = "array"; channels.group = "Channel";
    channels.itemSchema = {
        toggle ("Channel"),
        withControl (DspParamDescriptor::makeFloat ("gain", "Gain", -24, 24, 0.1, 0, "dB", "Channel"), "slider"),
        withControl (DspParamDescriptor::makeFloat ("delay", "Delay", 0, 20, 0.1, 0, "ms", "Channel"), "slider"),
        revert,
        structRow ("highPass", "High Pass"),
        structRow ("lowPass", "Low Pass"),
    };
    return { DspParamDescriptor::makeInt ("numChannels", "Channels", 1, 8, 2, {}, "Global"), channels };
}

//==============================================================================
void CrossoverProcessor::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate > 0 ? spec.sampleRate : 44100.0;
    maxBlock = (int) juce::jmax<juce::uint32> (1, spec.maximumBlockSize);
    // 20 ms at the prepared rate, at least the 4096 a 192 kHz device needs.
    lineLength = juce::jmax (4096, juce::nextPowerOfTwo ((int) std::ceil (0.02 * sampleRate) + 1));
    for (auto& o : outputs)
    {
        o.scratch.assign ((size_t) maxBlock, 0.0f);
        o.line.assign ((size_t) lineLength, 0.0f);
    }
    shared.takeNowInto (live);
    // Must come before updateFilters, because reset sets every delaySamples to 0 and updateFilters
    // fills them in again from `live`.
    reset();
    updateFilters();
}

void CrossoverProcessor::reset()
{
    for (auto& o : outputs)
    {
        for (int s = 0; s < maxSections; ++s)
            o.hp[s].s0 = o.hp[s].s1 = o.lp[s].s0 = o.lp[s].s1 = 0.0f;
        std::fill (o.line.begin(), o.line.end(), 0.0f);
        o.write = 0;
        o.delaySamples = 0;
    }
}

void CrossoverProcessor::updateFilters() noexcept
{
    if (sampleRate <= 0)
        return;
    const float fs = (float) sampleRate, pi = juce::MathConstants<float>::pi;
    for (int c = 0; c < maxChannels; ++c)
    {
        const auto& ch = live.channels[c];
        auto& o = outputs[c];
        // Milliseconds to the nearest sample: 5 ms at 48 kHz is 240. The upper limit keeps the
        // read position within one turn of the line.
        o.delaySamples = juce::jlimit (0, lineLength - 1, (int) std::lround (ch.delay * 0.001 * sampleRate));
        // Below Nyquist whatever the record says, so a section never turns unstable.
        auto fc = [fs] (float f) { return juce::jmin (f, 0.49f * fs); };
        // process repeats this exact condition before running the sections. If the two differed,
        // it could run coefficients that were never computed for the current record.
        if (ch.highPass.enabled && ch.highPass.frequency > 20.0f)
        {
            // The cap in fc matters only at low sample rates: at 32 kHz a 20 kHz cutoff becomes
            // 15680 Hz, while at 44.1 kHz the cap is 21609 Hz and never reached.
            const float Q = sectionQ (ch.highPass.type), K = std::tan (pi * fc (ch.highPass.frequency) / fs);
            const float n = 1.0f / (1.0f + K / Q + K * K);
            for (int s = 0; s < sectionCount (ch.highPass.order); ++s)
            {
                auto& x = o.hp[s];
                // The b values sum to zero, which blocks DC, and the shared factor n brings the
                // gain at Nyquist to 1. States s0 and s1 are left alone, so retuning does not
                // restart the filter.
                x.b0 = n; x.b1 = -2.0f * n; x.b2 = n; x.a1 = 2.0f * (K * K - 1.0f) * n; x.a2 = (1.0f - K / Q + K * K) * n;
            }
        }
        if (ch.lowPass.enabled && ch.lowPass.frequency < 20000.0f)
        {
            // K is the reciprocal of the high-pass form, which flips the sign pattern in a1 and b1
            // and gives a gain of 1 at DC.
            const float Q = sectionQ (ch.lowPass.type), K = 1.0f / std::tan (pi * fc (ch.lowPass.frequency) / fs);
            const float n = 1.0f / (1.0f + K / Q + K * K);
            for (int s = 0; s < sectionCount (ch.lowPass.order); ++s)
            {
                auto& x = o.lp[s];
                x.b0 = n; x.b1 = 2.0f * n; x.b2 = n; x.a1 = 2.0f * (1.0f - K * K) * n; x.a2 = (1.0f - K / Q + K * K) * n;
            }
        }
    }
}

void CrossoverProcessor::runSections (Section* sections, int count, float* x, int n) noexcept
{
    // Each section filters the whole piece in place, so its output is the next section's input.
    for (int s = 0; s < count; ++s)
    {
        auto& q = sections[s];
        // Locals: the samples could alias the section's floats, which would force a reload of
        // every coefficient per sample.
        const float b0 = q.b0, b1 = q.b1, b2 = q.b2, a1 = q.a1, a2 = q.a2;
        float s0 = q.s0, s1 = q.s1;
        for (int i = 0; i < n; ++i)
        {
            const float in = x[i];
            const float y = b0 * in + s0;
            // Needs the previous sample's s1, so it must run before s1 is updated on the next
            // line.
            s0 = b1 * in - a1 * y + s1;
            s1 = b2 * in - a2 * y;
            x[i] = y;
        }
        // A state that is not finite (NaN from upstream) restarts silent instead of sticking.
        q.s0 = std::isfinite (s0) ? s0 : 0.0f;
        q.s1 = std::isfinite (s1) ? s1 : 0.0f;
    }
}

void CrossoverProcessor::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    if (bypassed.load (std::memory_order_acquire))
        return;
    auto& block = context.getOutputBlock();
    const int channels = (int) block.getNumChannels();
    const int total = (int) block.getNumSamples();
    // Leaves the block untouched if there is no stereo pair to read. The maxBlock test also
    // matters for the loop below, which would never advance with a step of 0.
    if (channels < 2 || total == 0 || maxBlock == 0)
        return;

    if (shared.takeInto (live))
        updateFilters();

    const int N = juce::jmin (channels, live.numChannels);
    if (N < 1)
        return;

    // Blocks longer than the prepared size run in pieces of the scratch length.
    for (int start = 0; start < total; start += maxBlock)
    {
        const int n = juce::jmin (maxBlock, total - start);
        const float* left = block.getChannelPointer (0) + start;
        const float* right = block.getChannelPointer (1) + start;

        for (int c = 0; c < N; ++c)
        {
            const auto& ch = live.channels[c];
            if (! ch.enabled)
                continue;
            auto& o = outputs[c];
            float* x = o.scratch.data();
            const bool useL = (ch.inputChannelMask & 1) != 0, useR = (ch.inputChannelMask & 2) != 0;
            // Averages when both inputs are picked, so identical left and right keep their level:
            // 0.8 and 0.4 give 0.6, not 1.2.
            const float g = useL && useR ? 0.5f : 1.0f;
            juce::FloatVectorOperations::clear (x, n);
            if (useL)
                juce::FloatVectorOperations::addWithMultiply (x, left, g, n);
            if (useR)
                juce::FloatVectorOperations::addWithMultiply (x, right, g, n);

            if (ch.highPass.enabled && ch.highPass.frequency > 20.0f)
                runSections (o.hp, sectionCount (ch.highPass.order), x, n);
            if (ch.lowPass.enabled && ch.lowPass.frequency < 20000.0f)
                runSections (o.lp, sectionCount (ch.lowPass.order), x, n);

            // The clamp's lower limit of -100 dB is treated as a true zero; above it the usual
            // conversion applies, so -6 dB gives about 0.501.
            float gain = ch.gain > -100.0f ? std::pow (10.0f, ch.gain / 20.0f) : 0.0f;
            if (ch.revert)
                gain = -gain;
            if (gain != 1.0f)
                juce::FloatVectorOperations::multiply (x, gain, n);

            if (o.delaySamples >= 1)
            {
                const int mask = lineLength - 1, d = o.delaySamples;
                float* line = o.line.data();
                for (int i = 0; i < n; ++i)
                {
                    line[o.write] = x[i];
                    // The mask wraps negative positions too: with write 10, a delay of 240 and a
                    // 4096 line, -230 becomes 3866. Writing before reading is harmless as the
                    // delay is at least 1.
                    x[i] = line[(o.write - d) & mask];
                    o.write = (o.write + 1) & mask;
                }
            }
        }

        // Clearing has to wait until all channels are computed, because channels 0 and 1 hold the
        // input. It also silences disabled outputs and those beyond N, which the copy below skips.
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::clear (block.getChannelPointer ((size_t) c) + start, n);
        for (int c = 0; c < N; ++c)
            if (live.channels[c].enabled)
                juce::FloatVectorOperations::copy (block.getChannelPointer ((size_t) c) + start, outputs[c].scratch.data(), n);
    }
}
