/*
 * Runs a block through one listening mode and rounds the result to a 24-bit or 16-bit grid.
 * process derives delay lengths and filter coefficients from the sample rate, shapes each pair of
 * samples by mode, then passes both channels to requantise. The two word-length modes first go
 * through requantiseRun, which does the same arithmetic on both channels at once and leaves the
 * plain loop to finish what it cannot take. Both routes carry on from the same history, error,
 * flip and noise state, so a change to one must be made in the other. prepare has to size the
 * delay lines before process indexes them.
 */
#include "DSP/MonitoringProcessor.h"

#include <cmath>
#include <emmintrin.h>

namespace
{
// Position in this list is the number the descriptor offers for a mode. A mode added without a key
// leaves a null entry at the end, which getModeNames would pass to TRANS.
const char* const modeKeys[MonitoringProcessor::numModes] = {
    "Out24Bit", "Out16Bit", "Peaks", "Slew", "Subs", "Mono", "Side", "Vinyl", "Auratone", "MonoRat", "MonoLat", "Phone",
    "CansA", "CansB", "CansC", "CansD", "VinylTrick",
};

inline double clip (double x) noexcept { return juce::jlimit (-1.0, 1.0, x); }

// A state of zero would stay zero for good, so the seeds must be non-zero; from any other value
// zero is never reached.
inline void xorshift (juce::uint32& s) noexcept
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
}

// floor() of both lanes, exact for |x| < 2^51: adding and taking away 1.5 x 2^52 rounds to
// the nearest whole number, one less where that went up.
inline __m128d floorSmall (__m128d x) noexcept
{
    // Between 2^52 and 2^53 doubles are 1 apart, so the addition itself does the rounding. 2.7
    // becomes 3, which is above 2.7, so 1 comes off and 2 is left; -0.3 becomes 0, then -1.
    const __m128d magic = _mm_set1_pd (6755399441055744.0);
    const __m128d rounded = _mm_sub_pd (_mm_add_pd (x, magic), magic);
    return _mm_sub_pd (rounded, _mm_and_pd (_mm_cmpgt_pd (rounded, x), _mm_set1_pd (1.0)));
}
} // namespace

MonitoringProcessor::MonitoringProcessor()
{
    // Gives the delay lines their storage and the noise its seeds, so that a process call made
    // before the host's own prepare has slots to index.
    prepare ({ 44100.0, 512, 2 });
}

MonitoringProcessor::~MonitoringProcessor() = default;

juce::StringArray MonitoringProcessor::getModeNames()
{
    juce::StringArray names;
    for (auto* k : modeKeys)
        names.add (TRANS (k));
    return names;
}

juce::var MonitoringProcessor::toJson() const
{
    auto* o = new juce::DynamicObject();
    juce::var v (o);
    o->setProperty ("mode", mode.load());
    return v;
}

void MonitoringProcessor::fromJson (const juce::var& state)
{
    double x;
    // A missing, unreadable or NaN mode leaves the current one in place.
    if (! state.isObject() || ! state.hasProperty ("mode") || ! DspJson::readNumber (state["mode"], x) || std::isnan (x))
        return;
    // Limited before the cast because converting a double too large for an int is undefined. The
    // limits lie one step outside the valid modes, so an out-of-range number still reaches setMode
    // as out of range.
    setMode ((int) juce::jlimit (-1.0, (double) numModes, x));
}

std::vector<DspParamDescriptor> MonitoringProcessor::describeParameters()
{
    return { DspParamDescriptor::makeEnum ("mode", "Mode", getModeNames(), 0, "Monitoring") };
}

int MonitoringProcessor::depthFor (double rate) noexcept
{
    // How many samples back the slope is measured: 17 at 44.1 kHz, 37 at 96 kHz. The ceiling of 98
    // keeps the look-back inside the history ring, whose index wraps at 128.
    return juce::jlimit (3, 98, (int) (17.0 * rate / 44100.0));
}

void MonitoringProcessor::prepare (const juce::dsp::ProcessSpec& spec)
{
    // A rate of zero or less keeps the previous one, so the divisions by the rate stay valid.
    if (spec.sampleRate > 0)
        sampleRate = spec.sampleRate;
    // The longest line is 223 x rate / 44.1 kHz positions plus the one it wraps to; 1503
    // covered rates up to 297 kHz only.
    delayCapacity = juce::jmax (1503, (int) (223.0 * sampleRate / 44100.0) + 2);
    for (auto& c : channels)
        for (auto& d : c.delay)
            d.assign ((size_t) delayCapacity, 0.0);
    // Seeded here and not in clearState, so a reset lets the noise run on.
    noise[0] = 12345;
    noise[1] = 67890;
    clearState();
}

void MonitoringProcessor::reset() { clearState(); }

void MonitoringProcessor::clearState()
{
    for (auto& c : channels)
    {
        c.z1 = c.z2 = c.shapeP = c.shapeQ = c.error = c.previous = 0;
        std::fill (std::begin (c.history), std::end (c.history), 0.0);
        c.head = 0;
        std::fill (std::begin (c.lowPass), std::end (c.lowPass), 0.0);
        for (auto& d : c.delay)
            std::fill (d.begin(), d.end(), 0.0);
    }
    // One write position per delay line, shared by both channels.
    for (auto& p : positions)
        p = 1;
    flip = true;
}

int MonitoringProcessor::previousPosition (int position, int length) noexcept
{
    // Steps down through length + 1 slots, 2, 1, 0, then length. The slot it returns is the next
    // to be overwritten, so it holds the value stored length samples ago.
    return position >= 1 && position - 1 < length ? position - 1 : length;
}

// Rounds one sample to a whole step, choosing between the floor and the step above by which better
// continues the recent slope. Call it once per channel for each sample, and toggle flip only after
// both.
double MonitoringProcessor::requantise (Channel& c, double sample, double scale, int depth) noexcept
{
    double shaping;
    // Both sums take in the same error with opposite signs; flip swaps which one adds it, and that
    // one shapes this sample.
    if (flip)
    {
        c.shapeP = c.shapeP * 0.9999999999 + c.error;
        c.shapeQ = c.shapeQ * 0.9999999999 - c.error;
        shaping = c.shapeP;
    }
    else
    {
        c.shapeQ = c.shapeQ * 0.9999999999 + c.error;
        c.shapeP = c.shapeP * 0.9999999999 - c.error;
        shaping = c.shapeQ;
    }
    // The slope sum telescopes: the newest value against the one `depth` steps back (the
    // values are whole numbers, so the float sum of the differences is that difference).
    const double newest = c.history[c.head];
    const float expectedSlew = (float) (c.history[(c.head + depth) & 127] - newest) / (float) depth;
    // The ring fills downwards, so older values lie at higher indices; 0 - 1 masks to 127. The
    // slope above has to be read before this move.
    c.head = (c.head - 1) & 127;

    const double x = sample * scale + shaping;
    const double qa = std::floor (x), qb = std::floor (x + 1.0);
    // Slopes here are older minus newer. With newest 100 and 83 found 17 steps back, the expected
    // slope is -1; for x = 100.4 the choice 100 misses by 1 and 101 by 0, so 101 is kept. A tie
    // goes to the upper value.
    const bool keepA = std::abs ((float) (newest - qa) - expectedSlew) < std::abs ((float) (newest - qb) - expectedSlew);
    const double kept = keepA ? qa : qb;
    c.history[c.head] = kept;
    // Zero when the floor was kept, -0.9999999999 when the step above was; the fraction of x is
    // not carried.
    c.error = (std::floor (x) - kept) * 0.9999999999;
    return kept / scale;
}

// Left sits in the low lane and right in the high one. Returns how many samples were finished,
// which is less than n if a value is too large for floorSmall or not finite.
int MonitoringProcessor::requantiseRun (float* const* io, int n, double scale, int depth) noexcept
{
    auto& cl = channels[0];
    auto& cr = channels[1];
    const __m128d keep = _mm_set1_pd (0.9999999999), one = _mm_set1_pd (1.0), scales = _mm_set1_pd (scale);
    const __m128d steps = _mm_set1_pd (1.0 / scale);   // a power of two: the same as dividing
    const __m128d magnitude = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL));
    const __m128d limit = _mm_set1_pd (2251799813685248.0);   // 2^51
    const __m128 magnitudeF = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 depths = _mm_set1_ps ((float) depth);

    __m128d P = _mm_set_pd (cr.shapeP, cl.shapeP), Q = _mm_set_pd (cr.shapeQ, cl.shapeQ);
    __m128d E = _mm_set_pd (cr.error, cl.error);
    // This holds because the plain loop requantises the right channel even when the buffer has
    // only one.
    int head = cl.head;   // both channels step together
    __m128d newest = _mm_set_pd (cr.history[head], cl.history[head]);

    int i = 0;
    for (; i < n; ++i)
    {
        double L = io[0][i], R = io[1] != nullptr ? (double) io[1][i] : 0.0;
        // Near-silence becomes positive noise of at most about 5.1e-8, under half a 24-bit step,
        // which keeps the feedback paths from sinking into denormals.
        if (std::abs (L) < 1.18e-23) L = noise[0] * 1.18e-17;
        if (std::abs (R) < 1.18e-23) R = noise[1] * 1.18e-17;

        const __m128d decayedP = _mm_mul_pd (P, keep), decayedQ = _mm_mul_pd (Q, keep);
        const __m128d nextP = flip ? _mm_add_pd (decayedP, E) : _mm_sub_pd (decayedP, E);
        const __m128d nextQ = flip ? _mm_sub_pd (decayedQ, E) : _mm_add_pd (decayedQ, E);
        const __m128d x = _mm_add_pd (_mm_mul_pd (_mm_set_pd (R, L), scales), flip ? nextP : nextQ);
        // NaN fails the comparison too, so it also stops the run. Nothing stored has changed yet
        // for this sample: the new sums are still in nextP and nextQ, so the plain loop can redo
        // it from the start.
        if (_mm_movemask_pd (_mm_cmplt_pd (_mm_and_pd (x, magnitude), limit)) != 3)
            break;

        const int back = (head + depth) & 127;
        const __m128 expected = _mm_div_ps (_mm_cvtpd_ps (_mm_sub_pd (_mm_set_pd (cr.history[back], cl.history[back]), newest)), depths);
        head = (head - 1) & 127;

        const __m128d qa = floorSmall (x), qb = floorSmall (_mm_add_pd (x, one));
        // The carried error is 0 where qa is kept, else (qa - qb) x 0.9999999999: worked out
        // beside the choice instead of after it.
        const __m128d errorB = _mm_mul_pd (_mm_sub_pd (qa, qb), keep);
        const __m128 missA = _mm_and_ps (_mm_sub_ps (_mm_cvtpd_ps (_mm_sub_pd (newest, qa)), expected), magnitudeF);
        const __m128 missB = _mm_and_ps (_mm_sub_ps (_mm_cvtpd_ps (_mm_sub_pd (newest, qb)), expected), magnitudeF);
        const __m128 closerA = _mm_cmplt_ps (missA, missB);
        // Doubles each 32-bit result to cover a whole 64-bit lane, so it can select between
        // doubles.
        const __m128d takeA = _mm_castps_pd (_mm_unpacklo_ps (closerA, closerA));
        const __m128d kept = _mm_or_pd (_mm_and_pd (takeA, qa), _mm_andnot_pd (takeA, qb));
        _mm_storel_pd (&cl.history[head], kept);
        _mm_storeh_pd (&cr.history[head], kept);
        E = _mm_andnot_pd (takeA, errorB);
        P = nextP;
        Q = nextQ;
        newest = kept;

        const __m128d out = _mm_mul_pd (kept, steps);
        io[0][i] = (float) _mm_cvtsd_f64 (out);
        if (io[1] != nullptr)
            io[1][i] = (float) _mm_cvtsd_f64 (_mm_unpackhi_pd (out, out));
        xorshift (noise[0]);
        xorshift (noise[1]);
        flip = ! flip;
    }

    // Written back after an early stop as well, since the plain loop picks up from these values.
    _mm_storel_pd (&cl.shapeP, P); _mm_storeh_pd (&cr.shapeP, P);
    _mm_storel_pd (&cl.shapeQ, Q); _mm_storeh_pd (&cr.shapeQ, Q);
    _mm_storel_pd (&cl.error, E); _mm_storeh_pd (&cr.error, E);
    cl.head = cr.head = head;
    return i;
}

void MonitoringProcessor::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    // The audio passes unchanged and the filters, delays and history stay frozen as they were.
    if (bypassed.load (std::memory_order_acquire))
        return;
    auto& block = context.getOutputBlock();
    const int n = (int) block.getNumSamples();
    const int numCh = (int) block.getNumChannels();
    if (n == 0 || numCh == 0)
        return;

    const double overall = sampleRate / 44100.0;
    const int depth = depthFor (sampleRate);
    // In samples, so the delay times stay nearly the same at any rate. The longest must fit the
    // capacity worked out in prepare.
    const int lengths[4] = { (int) (149 * overall), (int) (179 * overall), (int) (191 * overall), (int) (223 * overall) };
    // Read once, so a mode change takes effect at a block boundary and the coefficients below
    // match the mode for the whole block.
    const int m = juce::jlimit (0, numModes - 1, mode.load (std::memory_order_relaxed));

    // Centre frequency as a fraction of the sample rate. Dividing by overall pins it in Hz: 0.0375
    // x 44100 is about 1654 Hz at any rate.
    double f = 0.0375 / overall, q = 0.1575;
    if (m == Vinyl) { f = 0.0385 / overall; q = 0.0825; }
    if (m == Phone) { f = 0.1245 / overall; q = 0.46; }
    const double K = std::tan (juce::MathConstants<double>::pi * f), norm = 1.0 / (1.0 + K / q + K * K);
    const double a0 = K / q * norm, a2 = -a0, b1 = 2.0 * (K * K - 1.0) * norm, b2 = (1.0 - K / q + K * K) * norm;
    // X grows with the square of the mode number, so renumbering the Cans modes would change their
    // sound: 12 gives 0.00144 at 44.1 kHz.
    const double X = (double) m * m * 0.00001 / overall, s = 0.05102040816326531 / overall;
    const double scale = m == Out16Bit ? 32768.0 : 8388608.0;

    float* io[2] = { block.getChannelPointer (0), numCh > 1 ? block.getChannelPointer (1) : nullptr };
    auto& cl = channels[0];
    auto& cr = channels[1];

    // Callers feed in a sine and the arcsine here undoes that curve. The clip is needed because
    // asin beyond 1 is NaN; the filter state keeps the unclipped value.
    auto bandPass = [&] (Channel& c, double in)
    {
        const double out = in * a0 + c.z1;
        c.z1 = -out * b1 + c.z2;
        c.z2 = in * a2 - out * b2;
        return std::asin (clip (out));
    };

    // The word-length modes go through the vector loop; what it leaves runs on here.
    int i = m == Out24Bit || m == Out16Bit ? requantiseRun (io, n, scale, depth) : 0;
    for (; i < n; ++i)
    {
        double L = io[0][i], R = io[1] != nullptr ? (double) io[1][i] : 0.0;
        // One non-finite sample would stay in the filters and the carried error for good:
        // it enters as silence. (The vector loop hands such samples to this one.)
        if (! std::isfinite (L)) L = 0.0;
        if (! std::isfinite (R)) R = 0.0;
        if (std::abs (L) < 1.18e-23) L = noise[0] * 1.18e-17;
        if (std::abs (R) < 1.18e-23) R = noise[1] * 1.18e-17;

        switch (m)
        {
            // For inputs 0.5 and 0.3, Mono gives 0.4 on both sides, Side gives 0.1 and -0.1, and
            // VinylTrick gives -0.4 and 0.4.
            case Mono: L = R = (L + R) / 2.0; break;
            case Side: { const double d = (L - R) / 2.0; L = d; R = -d; break; }
            case VinylTrick: { const double sum = (L + R) / 2.0; L = -sum; R = sum; break; }
            case Slew:
            {
                // Outputs the change since the last input, scaled: a step of 0.1 gives 0.23, and
                // one of 0.5 clips at 1. previous must hold the input, not this result.
                const double l = clip ((L - cl.previous) * 2.302585092994046), r = clip ((R - cr.previous) * 2.302585092994046);
                cl.previous = L;
                cr.previous = R;
                L = l;
                R = r;
                break;
            }
            case Subs:
            {
                double v[2] = { L * 1.42, R * 1.42 };
                Channel* cs[2] = { &cl, &cr };
                for (int ch = 0; ch < 2; ++ch)
                {
                    // The boost fades along the chain, 1.315, 1.236, 1.177 and on towards 1, with
                    // a clip after each stage. One more stage without boost follows, so lowPass
                    // needs 26 slots.
                    double g = 1.315;
                    auto* st = cs[ch]->lowPass;
                    for (int k = 0; k < 25; ++k)
                    {
                        st[k] = st[k] * (1.0 - s) + s * v[ch];
                        v[ch] = clip (st[k] * g);
                        g = (g - 1.0) * 0.75 + 1.0;
                    }
                    st[25] = st[25] * (1.0 - s) + s * v[ch];
                    v[ch] = clip (st[25]);
                }
                L = v[0];
                R = v[1];
                break;
            }
            case Peaks:
            {
                // Four all-pass delays in series, each with feedback and feedforward of a half,
                // and an arcsine after each.
                double x[2] = { std::asin (clip (L)), std::asin (clip (R)) };
                for (int st = 0; st < 4; ++st)
                {
                    const int pos = positions[st], prev = previousPosition (pos, lengths[st]);
                    for (int ch = 0; ch < 2; ++ch)
                    {
                        auto& buf = channels[ch].delay[st];
                        const double y = x[ch] - buf[(size_t) prev] / 2.0;
                        buf[(size_t) pos] = y;
                        x[ch] = std::asin (clip (y / 2.0 + buf[(size_t) prev]));
                    }
                    // Moved only after both channels have used the slot; inside the inner loop the
                    // right channel would read and write elsewhere.
                    positions[st] = prev;
                }
                // asin reaches 1.5708 at most, so this brings the peak back to about 1.
                L = x[0] * 0.63679;
                R = x[1] * 0.63679;
                break;
            }
            case Vinyl: case Auratone:
                L = bandPass (cl, std::sin (L));
                R = bandPass (cr, std::sin (R));
                break;
            // The silent side still runs through its filter on zero input, so what it held rings
            // out instead of stopping dead.
            case MonoRat:
            {
                const double sum = std::sin ((L + R) / 2.0);
                L = bandPass (cl, 0.0);
                R = bandPass (cr, sum);
                break;
            }
            case MonoLat:
            {
                const double sum = std::sin ((L + R) / 2.0);
                L = bandPass (cl, sum);
                R = bandPass (cr, 0.0);
                break;
            }
            case Phone:
            {
                const double sum = std::sin ((L + R) / 2.0);
                L = bandPass (cl, sum);
                R = bandPass (cr, sum);
                break;
            }
            case CansA: case CansB: case CansC: case CansD:
            {
                static constexpr double gains[4] = { 0.855, 0.748, 0.713, 0.68 }, reflections[4] = { 0.125, 0.25, 0.3, 0.35 };
                // Indexes both tables, so the four Cans modes must be numbered consecutively and
                // in this order.
                const int which = m - CansA;
                const double G = std::sin (L * gains[which]), I = std::sin (R * gains[which]);
                double& sideLow = cl.lowPass[0];
                double& side2Low = cr.lowPass[0];
                const double side = G - I;
                // Follows the slow part of the side signal; taking it away narrows the lows before
                // they feed the reflections. The state is the slot that Subs uses for its first
                // stage.
                sideLow = sideLow * (1.0 - 0.618 * X) + 0.618 * X * side;
                const double sideHigh = side - sideLow;
                double feed[2] = { ((G + I) + sideHigh) / 2.0, ((G + I) - sideHigh) / 2.0 };

                auto reflect = [&] (int st, double* in, double* out)
                {
                    const int pos = positions[st], len = lengths[st], prev = previousPosition (pos, len);
                    // With pos 1, prev is 0 and next is 1, the slot just written, so the store has
                    // to come before out is computed.
                    const int next = prev == len ? 0 : prev + 1;
                    for (int ch = 0; ch < 2; ++ch)
                    {
                        auto& buf = channels[ch].delay[st];
                        const double y = in[ch] - buf[(size_t) prev] / 2.0;
                        buf[(size_t) pos] = y;
                        out[ch] = y / 2.0 + buf[(size_t) prev] / 2.0 + buf[(size_t) next] / 2.0;
                    }
                    positions[st] = prev;
                };
                double early[2], late[2];
                reflect (0, feed, early);
                early[0] *= reflections[which];
                early[1] *= reflections[which];
                reflect (3, early, late);
                // The indices are crossed: each side gets the other side's reflections on top of
                // its own direct signal.
                const double outL = G + early[1] + late[1] / 4.0, outR = I + early[0] + late[0] / 4.0;
                const double side2 = outL - outR;
                // A second pass of the same narrowing, now over direct sound and reflections
                // together. With side2Low at 0 the sums below give back outL and outR.
                side2Low = side2Low * (1.0 - X) + X * side2;
                const double side2High = side2 - side2Low, sum = outL + outR;
                L = std::asin (clip ((sum + side2High) / 2.0));
                R = std::asin (clip ((sum - side2High) / 2.0));
                break;
            }
            default: break;
        }

        io[0][i] = (float) requantise (cl, L, scale, depth);
        // Run even without a right channel, so both history heads move together as requantiseRun
        // expects.
        const double r = requantise (cr, R, scale, depth);
        if (io[1] != nullptr)
            io[1][i] = (float) r;
        xorshift (noise[0]);
        xorshift (noise[1]);
        flip = ! flip;
    }
}
