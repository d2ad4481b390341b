/*
 * Reshapes attacks and tails by comparing envelope followers of different speeds and turning the
 * gaps between them into smoothed gains. Parameter records pass through install into shared;
 * process takes a new one at the start of a block and recomputes coefficients and crossover from
 * it. Each sample then runs through one broadband follower or through a three-band split worked in
 * vector lanes, followed by a soft clip and the dry/wet mix. A second pass over the block adds the
 * exciter. prepare sizes the buffers for the sample rate and has to run again when that changes.
 */
#include "DSP/TransientShaperProcessor.h"

#include <cmath>

namespace
{
TransientShaperPreset makePreset (const char* name, float a, float s, float mix, float lo, float hi, float knee, bool mb, float la, float hype)
{
    TransientShaperPreset p;
    p.name = name; p.attackDb = a; p.sustainDb = s; p.mix = mix; p.crossoverLow = lo; p.crossoverHigh = hi;
    p.knee = knee; p.multiband = mb; p.lookaheadMs = la; p.hypeWet = hype;
    return p;
}

// jlimit would return NaN unchanged, since comparisons with it are false; here it becomes the
// fallback.
float clampF (float v, float lo, float hi, float fallback)
{
    return std::isnan (v) ? fallback : juce::jlimit (lo, hi, v);
}
} // namespace

// The columns are attack and sustain in dB, mix, the two crossovers in Hz, knee, multiband,
// lookahead in ms and exciter level. setPreset tests the index against a fixed 9, so another row
// needs that test changed too.
const TransientShaperPreset TransientShaperProcessor::presets[10] = {
    makePreset ("Default", 0, 0, 0.7f, 250, 4000, 0.05f, false, 0, 0),
    makePreset ("Drum Enhance", 6, -12, 0.7f, 120, 3000, 0.03f, true, 0, 0),
    makePreset ("Drum Soften", -6, 4, 0.6f, 200, 5000, 0.04f, true, 3, 0),
    makePreset ("Vocal Clarity", 3, -6, 0.5f, 250, 4000, 0.05f, false, 0, 0.3f),
    makePreset ("Vocal Warmth", -2, 6, 0.4f, 300, 3500, 0.08f, false, 2, 0),
    makePreset ("Bass Impact", 8, -10, 0.7f, 80, 2500, 0.02f, true, 0, 0),
    makePreset ("Bus Tight", 2, -4, 0.3f, 150, 5000, 0.04f, true, 1, 0),
    makePreset ("Ambient Restore", -4, 8, 0.5f, 200, 3000, 0.06f, false, 4, 0),
    makePreset ("Clarity Boost", 4, -3, 0.4f, 300, 6000, 0.03f, true, 0, 0.5f),
    makePreset ("Electronic", 8, -14, 0.7f, 100, 3500, 0.02f, true, 0, 0),
};

TransientShaperProcessor::TransientShaperProcessor()
{
    params = live = shared.read();
    // Gives the object buffers and coefficients before the first outside call to prepare.
    prepare ({ 44100.0, 512, 2 });
}

TransientShaperProcessor::~TransientShaperProcessor() = default;

// Presets and free settings both come through here, so the audio side reads clamped values. The 5
// ms limit on lookahead matches the ring allocated in prepare, and the lower knee limit keeps h in
// gainLaw above zero. Coefficients are not touched here, because the audio thread may be using
// them.
void TransientShaperProcessor::install (const TransientShaperPreset& in, int presetIndex)
{
    TransientShaperPreset p = in;
    p.attackDb = clampF (p.attackDb, -15, 15, 0);
    p.sustainDb = clampF (p.sustainDb, -24, 24, 0);
    p.mix = clampF (p.mix, 0, 1, 1);
    p.crossoverLow = clampF (p.crossoverLow, 20, 500, 250);
    p.crossoverHigh = clampF (p.crossoverHigh, 1000, 10000, 4000);
    p.knee = clampF (p.knee, 0.01f, 0.5f, 0.01f);
    p.lookaheadMs = clampF (p.lookaheadMs, 0, 5, 0.5f);
    p.hypeWet = clampF (p.hypeWet, 0, 1, 0);
    currentPresetIndex = presetIndex;
    shared.write (p);
}

// The index -1 marks settings that were not chosen as a preset.
void TransientShaperProcessor::setParameters (const TransientShaperPreset& p) { install (p, -1); }

void TransientShaperProcessor::setPreset (int index)
{
    if (index < 0 || index > 9)
        return;
    auto p = presets[index];
    // The table has no column for bezierDetect, so the current choice is carried over.
    p.bezierDetect = getParameters().bezierDetect;
    install (p, index);
}

TransientShaperPreset TransientShaperProcessor::getParameters() const
{
    return shared.read();
}

// Turns times in milliseconds into one-pole factors: decay is the share a release keeps per
// sample, step the share of the distance an attack covers. The results depend on fs and params, so
// this has to run again when either changes.
void TransientShaperProcessor::computeCoefficients()
{
    auto decay = [this] (float tau) { return std::exp (-1000.0f / (tau * fs)); };
    auto step = [this] (float tau) { return 1.0f - std::exp (-1000.0f / (tau * fs)); };
    const float la = params.lookaheadMs;
    // Lookahead stretches the fast release, up to 16 times: at 5 ms of lookahead, 3 ms become 48
    // ms.
    const float e = 1.0f + 3.0f * la;
    paramStep = step (2.5f);
    // About 0.99644 at 44.1 kHz, which puts the corner of the DC blocker near 25 Hz.
    dcPole = std::exp (-157.07964f / fs);
    broadF = { decay (3 * e), step (3), decay (30), decay (100), 1.0f, 1.0f };
    // The records run from the low to the high band, with shorter times and stronger scales
    // towards the top.
    bandF[0] = { decay (8 * e), step (8), decay (60), decay (200), 0.5f, 0.3f };
    bandF[1] = { decay (3 * e), step (3), decay (30), decay (100), 1.0f, 1.0f };
    bandF[2] = { decay (1.5f * e), step (1.5f), decay (15), decay (50), 3.0f, 2.5f };
    // Regroups the band records field by field so that processBands can load one field for all
    // three bands at once. It has to come after the bandF assignments.
    auto lanes = [this] (float Follower::* m) { return V { bandF[0].*m, bandF[1].*m, bandF[2].*m, 0.0f }; };
    bandLanesF = { lanes (&Follower::fastRelease), lanes (&Follower::slowAttack), lanes (&Follower::slowRelease),
                   lanes (&Follower::peakRelease), lanes (&Follower::attackScale), lanes (&Follower::sustainScale) };
    // The upper bound is computed as in prepare, which adds 16 samples to the ring, so the delay
    // always fits: at 44.1 kHz at most 220 in a ring of 236.
    lookaheadSamples = juce::jlimit (0, (int) (fs * 5.0f / 1000.0f), (int) (fs * la / 1000.0f));
    // Smoothing lengths for the gains, in samples. Without lookahead at 44.1 kHz they are 22 for
    // rising and 6 for falling, so gains drop faster than they climb. The minimum of 1 rules out a
    // division by zero at very low rates.
    const int n1 = juce::jmax (1, (int) ((0.5f + 0.8f * la) * fs / 1000.0f));
    const int n2 = juce::jmax (1, (int) ((0.15f + 0.3f * la) * fs / 1000.0f));
    gainRiseStep = 1.0f - std::exp (-1.0f / (float) n1);
    gainFallStep = 1.0f - std::exp (-1.0f / (float) n2);
}

void TransientShaperProcessor::updateCrossover()
{
    // Crossovers have to stay below half the sample rate. At 8 kHz the limit is 3600 Hz, so a high
    // crossover of 4000 comes down to that; at 44.1 kHz the 18 kHz limit applies.
    const float nyq = std::min (0.45f * fs, 18000.0f);
    const float lowMax = std::min (0.5f * nyq, 2000.0f);
    const float fLow = params.crossoverLow < 20 ? 20.0f : std::min (params.crossoverLow, lowMax);
    // Keeps the crossovers at least an octave apart so that the mid band does not collapse. This
    // takes precedence over the upper limit.
    const float minHigh = std::max (2.0f * fLow, 500.0f);
    const float fHigh = params.crossoverHigh < minHigh ? minHigh : std::min (params.crossoverHigh, std::max (minHigh, nyq));

    auto set = [this] (float f, Biquad* lp, Biquad* hp)
    {
        const double w = 2.0 * juce::MathConstants<double>::pi * f / fs;
        // Second-order Butterworth sections with shared poles. Two equal ones in series make a
        // fourth-order Linkwitz-Riley filter, whose low and high outputs add up to a flat
        // magnitude. Double precision matters because 1 - cw is tiny at low frequencies.
        const double alpha = std::sin (w) * 0.7071067811865476, a0 = 1.0 + alpha, cw = std::cos (w);
        for (int i = 0; i < 2; ++i)
        {
            lp[i].b0 = lp[i].b2 = (float) ((1 - cw) / 2 / a0); lp[i].b1 = (float) ((1 - cw) / a0);
            hp[i].b0 = hp[i].b2 = (float) ((1 + cw) / 2 / a0); hp[i].b1 = (float) (-(1 + cw) / a0);
            lp[i].a1 = hp[i].a1 = (float) (-2 * cw / a0);
            lp[i].a2 = hp[i].a2 = (float) ((1 - alpha) / a0);
        }
    };
    for (auto& c : chans)
        for (auto* s : { &c.audio, &c.detect })
        {
            // Only coefficients are written, so the filter memory runs on across a change. Audio
            // and detector get the same filters, and syncLanes has to follow because the lanes
            // hold copies.
            set (fLow, s->lpLow, s->hpLow);
            set (fHigh, s->lpHigh, s->hpHigh);
            s->syncLanes();
        }
}

// Lane 0 carries the low band, lane 1 the high band and lane 2 the high-pass half of the mid band.
// lpHigh is not packed: process runs it on lane 2 as scalar filters.
void TransientShaperProcessor::Split::syncLanes() noexcept
{
    Biquad* chains[2][3] = { { &lpLow[0], &hpHigh[0], &hpLow[0] }, { &lpLow[1], &hpHigh[1], &hpLow[1] } };
    BiquadQuad* quads[2] = { &first, &second };
    for (int stage = 0; stage < 2; ++stage)
        for (int lane = 0; lane < 3; ++lane)
        {
            const auto& b = *chains[stage][lane];
            auto& q = *quads[stage];
            q.b0[lane] = b.b0; q.b1[lane] = b.b1; q.b2[lane] = b.b2; q.a1[lane] = b.a1; q.a2[lane] = b.a2;
        }
}

void TransientShaperProcessor::setupDetector (BandEnvelope& e) const
{
    const double s = fs > 0 ? fs / 44100.0 : 1.0;
    const double base = std::max (0.0256 / s, 0.0001);
    const double p = std::pow (s, 0.5 - 0.0375 * (s - 1.0));
    const double raw = base * p / 2.0;
    e.decay = std::max (0.00331776 / s, 1e-5) * p / 2.0;
    if (raw > 1e-6)
    {
        const double m = std::trunc (1.0 / raw);
        e.step = 0.99999999 / m;
        // The threshold lies between m - 1 and m steps, so a segment closes after m samples
        // despite rounding. At 44.1 kHz raw is 0.0128 and m is 78: 77 steps reach 0.98718, just
        // under the threshold of 0.98734, and the next one passes it.
        e.threshold = 1.0 - e.step * m / (m + 1.0);
    }
    else
    {
        e.step = 1.00000099000099e-06;
        e.threshold = 0.99999900000001;
    }
}

void TransientShaperProcessor::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate > 0 ? spec.sampleRate : 44100.0;
    fs = (float) sampleRate;
    channels = (int) juce::jlimit<juce::uint32> (1, 2, spec.numChannels);
    fastAttack = 1.0f - std::exp (-1000.0f / (0.1f * fs));
    // The record has to be in place before computeCoefficients and updateCrossover read it further
    // down.
    shared.takeNow ([this] (const TransientShaperPreset& r) { params = r; params.name = {}; });
    // The exciter's sample spacing grows with the rate and so spans a similar time: 1 at 48 kHz, 2
    // at 96 kHz, 4 at 192 kHz.
    stride = sampleRate < 88200.0 ? 1 : (sampleRate < 176400.0 ? 2 : 4);
    for (auto& c : chans)
    {
        // Sized for the full 5 ms whatever the current setting, so raising the lookahead later
        // needs no allocation on the audio thread.
        c.ring.assign ((size_t) ((int) (fs * 5.0f / 1000.0f) + 16), 0.0f);
        c.pos = 0;
        c.exciterHistory.assign ((size_t) (2 * stride), 0.0);
        // The seed must not be zero, because the xorshift step in process would then stay at zero.
        c.noise = 12345;
        setupDetector (c.broad);
        for (auto& b : c.bands)
            setupDetector (b);
    }
    computeCoefficients();
    updateCrossover();
    // Starts at the target, as live does through reset, so playback begins without a fade.
    hype = params.hypeWet;
    reset();
}

void TransientShaperProcessor::reset()
{
    for (auto& c : chans)
    {
        for (auto* e : { &c.broad, &c.bands[0], &c.bands[1], &c.bands[2] })
        {
            e->fast = e->slow = e->peak = 0;
            // A gain of 1 leaves the signal as it is until the followers move. The scalar
            // envelopes and the lanes are both cleared, because the multiband setting decides
            // which of them runs.
            e->attackGain = e->sustainGain = 1;
            e->p0 = e->p1 = e->p2 = e->acc = e->phase = e->level = e->output = 0;
        }
        c.lanes = { V {}, V {}, V {}, BiquadLanes::splat (1.0f), BiquadLanes::splat (1.0f) };
        c.prevX = c.prevD = 0;
        std::fill (c.ring.begin(), c.ring.end(), 0.0f);
        c.pos = 0;
        for (auto* s : { &c.audio, &c.detect })
        {
            for (auto* arr : { s->lpLow, s->hpLow, s->lpHigh, s->hpHigh })
                for (int i = 0; i < 2; ++i)
                    arr[i].z1 = arr[i].z2 = 0;
            s->first.z1 = s->first.z2 = s->second.z1 = s->second.z2 = V {};
        }
        std::fill (c.exciterHistory.begin(), c.exciterHistory.end(), 0.0);
        // prepare may have given the history a smaller size, and an old position could then point
        // past its end.
        c.exciterPos = 0;
    }
    live = params;
}

// Linear up to 0.9, then bending towards a limit of about 1: an input of 1.0 gives u = 1 and 0.95.
// The slope is 1 on both sides of 0.9, so the curve has no corner there.
float TransientShaperProcessor::clip (float s) noexcept
{
    const float a = std::abs (s);
    if (a <= 0.9f)
        return s;
    const float u = (a - 0.9f) / 0.100000024f;
    return std::copysign (0.9f + 0.100000024f * u / (u + 1.0f), s);
}

// Expects det to be zero or more. fast reacts to an onset almost at once, slow lags behind, and
// peak jumps up and then decays; gainLaw works with the gaps between them.
void TransientShaperProcessor::follow (BandEnvelope& env, float det, const Follower& f) const noexcept
{
    if (params.bezierDetect)
    {
        // The detector is turned upside down here, so level jumps up when the signal gets quieter
        // and falls by at most decay per sample when it gets louder. output turns it back.
        const double v = juce::jlimit (0.0, 1.0, 1.0 - std::min ((double) det, 1.0));
        env.level = std::max (env.level - env.decay, v);
        env.acc += env.level * env.step;
        env.phase += env.step;
        // By now acc has summed m levels weighted by step, practically their mean. It enters the
        // history of three and the next segment starts from zero.
        if (env.phase > env.threshold)
        {
            env.p2 = env.p1; env.p1 = env.p0; env.p0 = env.acc;
            env.acc = 0; env.phase = 0;
        }
        const double t = env.phase;
        const double b = env.p1 + env.p2 * (1 - t) * (1 - t) + 2 * env.p1 * t * (1 - t) + env.p0 * t * t;
        // The cap keeps output at 0.0001 or above, so fast does not reach zero.
        env.output = 1.0 - std::min (b, 0.9999);
        env.fast = (float) env.output;
    }
    else
        env.fast = det > env.fast ? env.fast + fastAttack * (det - env.fast) : env.fast * f.fastRelease;
    env.slow = det > env.slow ? env.slow + f.slowAttack * (det - env.slow) : env.slow * f.slowRelease;
    env.peak = det > env.peak ? det : env.peak * f.peakRelease;
}

float TransientShaperProcessor::gainLaw (BandEnvelope& env, float x, const Follower& f) const noexcept
{
    // Scaling the knee by the envelope makes the response nearly independent of level. The 0.01
    // floor stops very quiet passages from driving the gains to their extremes.
    const float h = live.knee * std::max (env.fast, 0.01f);
    const float oA = std::max (env.fast - env.slow, 0.0f);
    const float oS = std::max (env.peak - env.slow, 0.0f);
    const float rA = live.attackDb / 15.0f * f.attackScale;
    const float rS = live.sustainDb / 24.0f * f.sustainScale;
    // oA / (h + oA) climbs from 0 towards 1. In the broad band with attackDb 15, knee 0.05, fast
    // 0.5 and slow 0.1, h is 0.025, oA 0.4 and tA 0.94, which makes gA about 2.88. The tiny term
    // avoids 0 / 0.
    const float tA = rA * oA / (h + oA + 1e-10f);
    const float tS = rS * oS / (h + oS + 1e-10f);
    // The limits matter most in the high band, where attackScale is 3: a full cut could take 1 +
    // 0.5 * tA down to -0.5 and flip the signal, and is held at 0.3.
    const float gA = juce::jlimit (0.3f, 3.0f, rA > 0 ? 1 + 2 * tA : 1 + 0.5f * tA);
    const float gS = juce::jlimit (0.5f, 2.0f, rS > 0 ? 1 + tS : 1 + 0.4f * tS);
    env.attackGain += (gA > env.attackGain ? gainRiseStep : gainFallStep) * (gA - env.attackGain);
    env.sustainGain += (gS > env.sustainGain ? gainRiseStep : gainFallStep) * (gS - env.sustainGain);
    // D is the share of the envelope that counts as onset. With fast 0.5 and slow 0.1 it is 0.8,
    // so the attack gain acts on 80 percent of the sample and the sustain gain on the rest.
    const float D = juce::jlimit (0.0f, 1.0f, oA / (env.fast + 1e-10f));
    return x * (1 - D) * env.sustainGain + x * D * env.attackGain;
}

// follow() and gainLaw() for the three bands at once, lane by lane with the same arithmetic.
inline float TransientShaperProcessor::processBands (Channel& ch, V x, V det) noexcept
{
    // A change to the arithmetic in follow or gainLaw has to be made here too, or broadband and
    // multiband stop matching. The fourth lane is fed zeros and left out of the returned sum.
    auto& e = ch.lanes;
    const auto& f = bandLanesF;
    det = det < 0.0f ? -det : det;
    if (params.bezierDetect)
    {
        for (int b = 0; b < 3; ++b)
        {
            auto& env = ch.bands[b];
            // The smooth detector keeps its segment history in the scalar envelopes, so it runs
            // band by band. Only fast is copied over; slow and peak come from the lanes below.
            follow (env, det[b], bandF[b]); // its fast value is the smoothed detector
            e.fast[b] = env.fast;
        }
    }
    else
        e.fast = det > e.fast ? e.fast + fastAttack * (det - e.fast) : e.fast * f.fastRelease;
    e.slow = det > e.slow ? e.slow + f.slowAttack * (det - e.slow) : e.slow * f.slowRelease;
    e.peak = det > e.peak ? det : e.peak * f.peakRelease;

    const V zero {}, one = BiquadLanes::splat (1.0f), tiny = BiquadLanes::splat (1e-10f);
    auto maxV = [] (V a, V b) { return a < b ? b : a; };
    auto limit = [] (V lo, V hi, V v) { return v < lo ? lo : (hi < v ? hi : v); };
    const V h = live.knee * maxV (e.fast, BiquadLanes::splat (0.01f));
    const V oA = maxV (e.fast - e.slow, zero);
    const V oS = maxV (e.peak - e.slow, zero);
    const V rA = live.attackDb / 15.0f * f.attackScale;
    const V rS = live.sustainDb / 24.0f * f.sustainScale;
    const V tA = rA * oA / (h + oA + tiny);
    const V tS = rS * oS / (h + oS + tiny);
    const V gA = limit (BiquadLanes::splat (0.3f), BiquadLanes::splat (3.0f), rA > 0.0f ? 1.0f + 2.0f * tA : 1.0f + 0.5f * tA);
    const V gS = limit (BiquadLanes::splat (0.5f), BiquadLanes::splat (2.0f), rS > 0.0f ? 1.0f + tS : 1.0f + 0.4f * tS);
    const V rise = BiquadLanes::splat (gainRiseStep), fall = BiquadLanes::splat (gainFallStep);
    e.attackGain += (gA > e.attackGain ? rise : fall) * (gA - e.attackGain);
    e.sustainGain += (gS > e.sustainGain ? rise : fall) * (gS - e.sustainGain);
    const V D = limit (zero, one, oA / (e.fast + tiny));
    const V y = x * (1.0f - D) * e.sustainGain + x * D * e.attackGain;
    return y[0] + y[1] + y[2];
}

void TransientShaperProcessor::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    // Returning before take means that a new record waits until processing resumes.
    if (bypassed.load())
        return;
    auto& block = context.getOutputBlock();
    const int n = juce::jmin (channels, (int) block.getNumChannels());
    const int len = (int) block.getNumSamples();
    if (n < 1 || len == 0)
        return;

    // The name stays behind: the record still holds it while the lock is ours, so the audio
    // thread never drops a string's last reference.
    if (shared.take ([this] (const TransientShaperPreset& r) { params = r; params.name = {}; }))
    {
        // Crossovers, lookahead and the multiband switch act from this block on, while the values
        // eased in the loop below glide to their targets.
        computeCoefficients();
        updateCrossover();
    }

    const juce::ScopedNoDenormals noDenormals;
    // The exciter pass repeats the ramp of hype for each channel and needs its starting value.
    const float hypeStart = hype;
    for (int i = 0; i < len; ++i)
    {
        // Eased once per sample, ahead of the channel loop, so both channels work with the same
        // settings.
        live.attackDb += paramStep * (params.attackDb - live.attackDb);
        live.sustainDb += paramStep * (params.sustainDb - live.sustainDb);
        live.mix += paramStep * (params.mix - live.mix);
        live.knee += paramStep * (params.knee - live.knee);
        hype += paramStep * (params.hypeWet - hype);

        for (int c = 0; c < n; ++c)
        {
            auto& ch = chans[c];
            float* data = block.getChannelPointer ((size_t) c);
            const float x = data[i];
            // This DC blocker feeds only the broadband detector, where an offset would hold the
            // followers up. The audio path keeps x.
            const float d = x - ch.prevX + dcPole * ch.prevD;
            ch.prevX = x;
            ch.prevD = d;

            const int size = (int) ch.ring.size();
            ch.ring[(size_t) ch.pos] = x;
            float xd = x;
            if (lookaheadSamples >= 1)
            {
                // lookaheadSamples < size, so one wrap is enough (no division per sample).
                const int back = ch.pos - lookaheadSamples;
                // The audio comes out late while the detector sees the present sample, so gains
                // start to move before the attack arrives. With a ring of 236, position 10 and a
                // delay of 132, back is -122 and entry 114 is read.
                xd = ch.ring[(size_t) (back < 0 ? back + size : back)];
            }
            ch.pos = ch.pos + 1 == size ? 0 : ch.pos + 1;

            float out;
            if (! params.multiband)
            {
                follow (ch.broad, std::abs (d), broadF);
                const float y = gainLaw (ch.broad, xd, broadF);
                out = live.mix * clip (y) + (1 - live.mix) * xd;
            }
            else
            {
                auto split = [] (Split& s, float v, float& lo, float& mid, float& hi)
                {
                    // Lane 2 still holds everything above the low crossover, so the two low-pass
                    // sections below cut it down to the mid band.
                    const V a = s.second.process (s.first.process (V { v, v, v, 0.0f }));
                    lo = a[0];
                    hi = a[1];
                    mid = s.lpHigh[1].process (s.lpHigh[0].process (a[2]));
                };
                float lo, mid, hi, dlo, dmid, dhi;
                split (ch.audio, xd, lo, mid, hi);
                // Without lookahead the audio and the detector input are the same sample, and one
                // split serves both.
                if (lookaheadSamples >= 1)
                    split (ch.detect, x, dlo, dmid, dhi);
                else
                    dlo = lo, dmid = mid, dhi = hi;
                const float y = processBands (ch, V { lo, mid, hi, 0.0f }, V { dlo, dmid, dhi, 0.0f });
                // The dry part is the sum of the bands rather than xd, because the split shifts
                // phase and mixing with the unsplit signal would cancel some frequencies.
                out = live.mix * clip (y) + (1 - live.mix) * (lo + mid + hi);
            }
            data[i] = out;
        }
    }

    // The pass keeps running after the level is set to 0 until the eased value has faded, which
    // avoids a click.
    if (params.hypeWet > 0 || hype > 0.001f)
    {
        const int k = stride;
        for (int c = 0; c < n; ++c)
        {
            auto& ch = chans[c];
            auto& hist = ch.exciterHistory; // hist[(pos + j) % 2k] = x[n - 2k + j]
            const int span = 2 * k;
            int pos = ch.exciterPos;
            float* data = block.getChannelPointer ((size_t) c);
            double h = hypeStart;
            for (int i = 0; i < len; ++i)
            {
                // Repeats the easing done above, sample by sample, so each channel gets the same
                // ramp and ends close to the value left in hype.
                h += (double) paramStep * ((double) params.hypeWet - h);
                double x = data[i];
                // Input this close to zero is replaced before it is used and stored, so the
                // history does not settle at exact zero.
                if (std::abs (x) < 1.18e-23)
                    x = (double) ch.noise * 1.18e-17;
                // With k = 2 and pos = 3 the middle entry wraps to 1. pos itself is the oldest
                // entry and has to be read before x overwrites it.
                const int mid = pos + k < span ? pos + k : pos + k - span;
                const double xk = hist[(size_t) mid], x2k = hist[(size_t) pos];
                // Limiting the second difference to a quarter turn either way keeps the sine on
                // its rising part, so a larger difference never gives a smaller result.
                const double diff = juce::jlimit (-1.5707963262747098, 1.5707963262747098, x - 2 * xk + x2k);
                const double y = x2k + 0.61803398 * std::sin (diff);
                data[i] = (float) (h * y + (1 - h) * x);
                hist[(size_t) pos] = x;
                pos = pos + 1 == span ? 0 : pos + 1;
                ch.noise ^= ch.noise << 13; ch.noise ^= ch.noise >> 17; ch.noise ^= ch.noise << 5;
            }
            ch.exciterPos = pos;
        }
    }
}

juce::var TransientShaperProcessor::toJson() const
{
    const auto p = getParameters();
    auto* o = new juce::DynamicObject();
    juce::var v (o);
    o->setProperty ("attackDb", (double) p.attackDb);
    o->setProperty ("sustainDb", (double) p.sustainDb);
    o->setProperty ("mix", (double) p.mix);
    o->setProperty ("crossoverLow", (double) p.crossoverLow);
    o->setProperty ("crossoverHigh", (double) p.crossoverHigh);
    o->setProperty ("knee", (double) p.knee);
    o->setProperty ("multiband", p.multiband);
    o->setProperty ("lookaheadMs", (double) p.lookaheadMs);
    o->setProperty ("hypeWet", (double) p.hypeWet);
    o->setProperty ("bezierDetect", p.bezierDetect);
    return v;
}

void TransientShaperProcessor::fromJson (const juce::var& state)
{
    if (! state.isObject())
        return;
    // Keys that are missing or not readable as numbers keep their current value.
    auto p = getParameters();
    auto num = [&] (const char* key, float& field)
    {
        double x;
        if (state.hasProperty (key) && DspJson::readNumber (state[key], x))
            field = (float) x;
    };
    auto flag = [&] (const char* key, bool& field)
    {
        double x;
        if (state.hasProperty (key) && DspJson::readNumber (state[key], x))
            field = x != 0.0;
    };
    num ("attackDb", p.attackDb); num ("sustainDb", p.sustainDb); num ("mix", p.mix);
    num ("crossoverLow", p.crossoverLow); num ("crossoverHigh", p.crossoverHigh); num ("knee", p.knee);
    flag ("multiband", p.multiband); num ("lookaheadMs", p.lookaheadMs); num ("hypeWet", p.hypeWet);
    flag ("bezierDetect", p.bezierDetect);
    // install settles values out of range and marks the state as no preset, even when its numbers
    // match a table row.
    setParameters (p);
}

std::vector<DspParamDescriptor> TransientShaperProcessor::describeParameters()
{
    using D = DspParamDescriptor;
    // r.back() is the descriptor just added, so each control assignment has to stay directly
    // behind its own push_back.
    std::vector<D> r;
    r.push_back (D::makeFloat ("attackDb", "Attack", -15, 15, 0.1, 0, "dB", "Envelope")); r.back().control = "dial";
    r.push_back (D::makeFloat ("sustainDb", "Sustain", -24, 24, 0.1, 0, "dB", "Envelope")); r.back().control = "dial";
    r.push_back (D::makeFloat ("mix", "Mix", 0, 1, 0.01, 1, "%", "Output")); r.back().control = "slider";
    r.push_back (D::makeFloat ("crossoverLow", "Xover Low", 40, 500, 1, 250, "Hz", "Crossover", true));
    r.push_back (D::makeFloat ("crossoverHigh", "Xover High", 1000, 10000, 10, 4000, "Hz", "Crossover", true));
    r.push_back (D::makeFloat ("knee", "Knee", 0.01, 0.5, 0.01, 0.01, {}, "Envelope"));
    r.push_back (D::makeBool ("multiband", "Multiband", false, "Crossover")); r.back().control = "toggle";
    r.push_back (D::makeFloat ("lookaheadMs", "Lookahead", 0, 5, 0.1, 0.5, "ms", "Envelope"));
    r.push_back (D::makeBool ("bezierDetect", "Smooth", false, "Envelope")); r.back().control = "toggle";
    r.push_back (D::makeFloat ("hypeWet", "Hype", 0, 1, 0.01, 0, {}, "Exciter"));
    return r;
}

juce::StringArray TransientShaperProcessor::getPresetNames()
{
    return presetNamesOf (presets);
}
