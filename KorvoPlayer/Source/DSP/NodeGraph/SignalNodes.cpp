// Non-linear, dynamics, routing, volume and level families of the node graph. Audio thread;
// nothing here allocates.

#include "DSP/NodeGraph/NodeFamilies.h"
#include "DSP/NodeGraph/NodeMath.h"

#include <cmath>

namespace ZavivNodes
{
namespace
{
// Cubic soft clipper, u - u^3/3 between -1 and 1. Its slope reaches zero at both ends, so it meets
// the flat part without a corner, and the output peaks at 2/3: u = 0.5 gives 0.458, u = 3 gives
// 0.667.
float cubic (float u) noexcept { return u > 1.0f ? 2.0f / 3.0f : u < -1.0f ? -2.0f / 3.0f : u - u * u * u / 3.0f; }
float sign (float x) noexcept { return x > 0.0f ? 1.0f : x < 0.0f ? -1.0f : 0.0f; }

// One-pole coefficient; times of 0 or less are instant (a negative time would diverge).
float timeCoefficient (double sampleRate, float ms) noexcept
{
    // The result is the weight of the old value in a smoother, so larger means slower. At 48000
    // Hz, 10 ms spans 480 samples and gives exp(-1/480), about 0.998; a step then covers about 63
    // % of its way in those 10 ms. With 0 the smoother takes the new value at once.
    return ms > 0.0f ? (float) std::exp (-1.0 / (sampleRate * (double) ms * 0.001)) : 0.0f;
}

// Curves are chosen once per block by index; an unknown name takes the last row.
int waveCurve (const juce::String& m) noexcept
{
    // A name's position here is its case number in shapeWave, so the two have to be reordered
    // together.
    static const char* const names[] = { "Atan", "Soft", "Hard", "Sine", "HalfRect", "FullRect", "Cubic", "Sqrt", "TanFold" };
    for (int i = 0; i < (int) std::size (names); ++i)
        if (m == names[i])
            return i;
    // No case matches -1, so shapeWave falls to its default, the same plain tanh as "Soft".
    return -1;
}

// Curves of the waveShaper type. HalfRect, FullRect, Sqrt and TanFold keep growing with u, so the
// ceiling that the caller multiplies in scales their result but does not bound it.
float shapeWave (int curve, float u) noexcept
{
    switch (curve)
    {
        // The two factors cancel near 0, which gives unit slope there, and they set the limits to
        // -1 and 1.
        case 0: return std::atan (u * 1.5707964f) * 0.63661975f;
        case 1: return std::tanh (u);
        case 2: return juce::jlimit (-1.0f, 1.0f, u);
        // Beyond 1 the sine turns back, so loud input folds rather than flattens: u = 1 gives 1, u
        // = 2 gives about 0.
        case 3: return std::sin (u * 1.5707964f);
        case 4: return std::max (u, 0.0f);
        case 5: return std::abs (u);
        case 6: return cubic (juce::jlimit (-1.0f, 1.0f, u));
        // One of the two terms is zero for either sign, so this is a signed root that never sees a
        // negative operand: 0.25 gives 0.5 and -0.25 gives -0.5.
        case 7: return std::sqrt (std::max (u, 0.0f)) - std::sqrt (std::max (-u, 0.0f));
        case 8: return std::tanh (2.0f * u) + 0.1f * u;
        default: return std::tanh (u);
    }
}

int saturationCurve (const juce::String& m) noexcept
{
    // Positions pair with the cases of saturate in the same way; an unlisted name ends in the
    // default curve there.
    static const char* const names[] = { "Tape", "Transformer", "HalfWave", "FullWave" };
    for (int i = 0; i < (int) std::size (names); ++i)
        if (m == names[i])
            return i;
    return -1;
}

float saturate (int curve, float u) noexcept
{
    switch (curve)
    {
        case 0: return std::tanh (u + 0.15f * std::sin (0.5f * u));
        // The halves mirror each other. Splitting by sign keeps the exponent negative, so the
        // inner part levels off at 1.5 and the output at tanh(1.5), about 0.905.
        case 1: return u > 0.0f ? std::tanh (1.5f * (1.0f - std::exp (-u))) : std::tanh (-1.5f * (1.0f - std::exp (u)));
        case 2: return u > 0.0f ? std::tanh (u) : 0.1f * u;
        case 3: return std::abs (std::tanh (u));
        // For negative u the nested exponentials grow very fast and can overflow to infinity; the
        // limit turns that into -1.
        default: return juce::jlimit (-1.0f, 1.0f, 1.0f - std::exp (-u - 0.2f * (1.0f - std::exp (-u))));
    }
}

// Biquad band-pass of the framework's maker form.
void bandPassInto (Biquad& q, double fs, float f, float Q)
{
    // n is the prewarped frequency term, so the band centre lands on f with a gain of 1 whatever Q
    // is, and c is the common normaliser. f has to stay below half of fs, which the caller sees
    // to.
    const float n = 1.0f / std::tan (3.1415927f * f / (float) fs), c = 1.0f / (1.0f + n / Q + n * n);
    q.setCoefficients (c * n / Q, 0, -c * n / Q, 1, 2 * c * (1 - n * n), c * (1 - n / Q + n * n));
}

// Static curve: returns the gain change in dB, 0 or less, for a level L. With T = -20, ratio 4 and
// no knee, L = -8 should come out at -17, so the result is -9.
float compressorGainDb (float L, float T, float ratio, float knee) noexcept
{
    const float R = std::max (ratio, 1.0f), W = std::max (knee, 0.0f);
    // A knee this narrow is treated as a hard corner, which also keeps W out of the divisor below.
    if (W < 0.001f)
        return L > T ? T + (L - T) / R - L : 0.0f;
    if (L <= T - W / 2) return 0.0f;
    // The parabola joins both straight parts in value and slope. With T = -20, ratio 4 and knee 6,
    // a level exactly at the threshold already gets -0.75 * 9 / 12, about -0.56 dB.
    if (L < T + W / 2) return -(1.0f - 1.0f / R) * (L - T + W / 2) * (L - T + W / 2) / (2 * W);
    return T + (L - T) / R - L;
}

// Mirror of the compressor curve, acting below the threshold: T = -40, ratio 2 and L = -50 give
// -10 dB, so the level drops to -60. A ratio of 1 or less changes nothing.
float expanderGainDb (float L, float T, float ratio, float knee) noexcept
{
    const float R = std::max (ratio, 1.0f), W = std::max (knee, 0.0f);
    if (W < 0.001f)
        return L < T ? (R - 1) * (L - T) : 0.0f;
    if (L >= T + W / 2) return 0.0f;
    if (L > T - W / 2) return -(R - 1) * (T + W / 2 - L) * (T + W / 2 - L) / (2 * W);
    return (R - 1) * (L - T);
}

void updateDynamicsCoeffs (NodeDSPState& s, const ZavivGraphNode& node, double sr) noexcept
{
    // Results stay in the detector state, from where processDynamics reads them back, so this has
    // to run before its loops. Here node.gain is in dB, unlike in the volume and mixer nodes,
    // where it is a plain factor.
    auto& d = s.detectorState;
    const float a = timeCoefficient (sr, node.attack), r = timeCoefficient (sr, node.release);
    if (std::abs (a - d.attackCoeff) > 1e-6f || std::abs (r - d.releaseCoeff) > 1e-6f)
    {
        d.attackCoeff = a;
        d.releaseCoeff = r;
    }
    d.makeupGain = fromDb (node.gain);
}
} // namespace

//==============================================================================
bool processNonLinear (const ZavivGraphNode& node, NodeDSPState& s, const float* aL, const float* aR, const float* bL,
                       const float* bR, float* yL, float* yR, int n, double sr, bool aMono, bool bMono)
{
    const juce::String& t = node.type;
    // Unlisted types leave before outputs or state are touched. The list also lets the kind
    // selection further down end in Saturation without a test of its own.
    const bool isType = t == "hardClip" || t == "softClip" || t == "cubicSoftClip" || t == "advancedClip"
                        || t == "asymmetricSoftClip" || t == "asymmetricAdvancedClip" || t == "dataControlledClip"
                        || t == "tremolo" || t == "bitCrusher" || t == "waveShaper" || t == "saturation";
    if (! isType)
        return false;

    if (t == "tremolo")
    {
        const double rate = juce::jlimit (0.05, 20.0, (double) node.lfoRate);
        const float depth = juce::jlimit (0.0f, 1.0f, node.depth);
        const double inc = rate * twoPi / sr;
        // The right channel runs a quarter cycle ahead. Its phase is derived afresh from the left
        // one in each block, which is why storing phiL alone at the end is enough.
        double phiL = s.lfoPhase, phiR = s.lfoPhase + twoPi / 4.0;
        if (phiR >= twoPi) phiR -= twoPi;
        for (int i = 0; i < n; ++i)
        {
            // The sine is moved to 0..1 first, so the gain swings between 1 - depth and 1 and
            // never boosts.
            yL[i] = (1.0f - depth * (0.5f + 0.5f * (float) std::sin (phiL))) * aL[i];
            if (! aMono && yR != yL)
                yR[i] = (1.0f - depth * (0.5f + 0.5f * (float) std::sin (phiR))) * aR[i];
            // One subtraction is enough, as the rate limit of 20 Hz keeps the increment far below
            // a full turn at audio rates.
            phiL += inc; if (phiL >= twoPi) phiL -= twoPi;
            phiR += inc; if (phiR >= twoPi) phiR -= twoPi;
        }
        s.lfoPhase = phiL;
        copyMono (aMono, yL, yR, n);
        return true;
    }

    if (t == "bitCrusher")
    {
        const int bits = juce::jlimit (1, 16, node.order);
        // Number of steps between 0 and 1. With 4 bits q is 15, and an input of 0.5 becomes
        // floor(7.5 + 0.5) / 15, about 0.533.
        const float q = (float) ((1 << bits) - 1);
        const float holdMs = juce::jlimit (0.0f, 200.0f, node.delayTime);
        const int H = (int) std::floor (holdMs * 0.001 * sr + 0.5);
        for (int ch = 0; ch < (aMono ? 1 : 2); ++ch)
        {
            const float* x = ch == 0 ? aL : aR;
            float* y = ch == 0 ? yL : yR;
            // Counter and held value are references into the node state, so a hold that starts in
            // one block goes on into the next.
            int& counter = s.detectorState.holdCounter[(size_t) ch];
            float& held = s.crushHeld[(size_t) ch];
            for (int i = 0; i < n; ++i)
            {
                float v = x[i];
                // A hold of one sample or less is the same as no hold, so the stored value is left
                // alone.
                if (H > 1)
                {
                    if (counter <= 0)
                    {
                        counter = H;
                        held = x[i];
                    }
                    else
                        --counter;
                    v = held;
                }
                y[i] = std::floor (v * q + 0.5f) / q;
            }
        }
        copyMono (aMono, yL, yR, n);
        return true;
    }

    enum Kind { Hard, Soft, Cubic, Advanced, AsymSoft, AsymAdvanced, Controlled, Shaper, Saturation };
    const Kind kind = t == "hardClip" ? Hard : t == "softClip" ? Soft : t == "cubicSoftClip" ? Cubic
                    : t == "advancedClip" ? Advanced : t == "asymmetricSoftClip" ? AsymSoft
                    : t == "asymmetricAdvancedClip" ? AsymAdvanced : t == "dataControlledClip" ? Controlled
                    : t == "waveShaper" ? Shaper : Saturation;
    const int curve = kind == Shaper ? waveCurve (node.subType) : kind == Saturation ? saturationCurve (node.subType) : -1;
    // The same node fields mean different things to different kinds: threshold is a ceiling or a
    // knee start, gain a drive, a positive limit, a knee or dB, and offset a negative limit, a
    // knee, a bias or a mix. Each reading has its own range, and a kind uses just the ones in its
    // case.
    const float ceiling = std::max (node.threshold, 0.001f);
    const float drive = std::max (node.gain, 0.1f);
    const float e = juce::jlimit (0.1f, 0.9f, node.threshold);
    const float P = juce::jlimit (0.1f, 10.0f, node.gain), N = juce::jlimit (0.1f, 10.0f, node.offset);
    const float pk = juce::jlimit (0.1f, 0.9f, node.gain), nk = juce::jlimit (0.1f, 0.9f, node.offset);
    const float G = std::pow (10.0f, node.gain / 20.0f);
    const float bias = juce::jlimit (-0.5f, 0.5f, node.offset), mix = juce::jlimit (0.0f, 1.0f, node.offset);

    // The controlled clip depends on both inputs, so a mono signal with a stereo control still
    // needs two passes. In the other kinds the control input has no effect.
    const bool leftOnly = kind == Controlled ? (aMono && bMono) : aMono;
    for (int ch = 0; ch < (leftOnly ? 1 : 2); ++ch)
    {
        const float* x = ch == 0 ? aL : aR;
        const float* k = ch == 0 ? bL : (bMono ? bL : bR);
        float* y = ch == 0 ? yL : yR;
        // With a single output buffer the second pass would overwrite the left result.
        if (y == yL && ch == 1)
            break;
        for (int i = 0; i < n; ++i)
        {
            const float v = x[i];
            float out = v;
            switch (kind)
            {
                case Hard: out = juce::jlimit (-ceiling, ceiling, v); break;
                case Soft: out = ceiling * std::tanh (drive * v); break;
                case Cubic: out = cubic (drive * v); break;
                case Advanced:
                    // Linear below e, then tanh squeezes the rest into the space up to 1. Slope is
                    // 1 on both sides of the join. With e = 0.5 an input of 1 gives 0.5 + 0.5 *
                    // tanh(1), about 0.88.
                    out = std::abs (v) < e ? v : sign (v) * (e + (1 - e) * std::tanh ((std::abs (v) - e) / std::max (1 - e, 0.001f)));
                    break;
                // Dividing and multiplying by the same limit keeps unit slope near 0, so P and N
                // move just the levels at which the halves flatten: 2/3 of P and 2/3 of N.
                case AsymSoft: out = v > 0 ? P * cubic (v / P) : N * cubic (v / N); break;
                case AsymAdvanced:
                    // The same join as in Advanced, with separate knees for the two signs; between
                    // -nk and pk the sample passes unchanged through the initial value of out.
                    if (v > 0 && v >= pk) out = pk + (1 - pk) * std::tanh ((v - pk) / std::max (1 - pk, 0.001f));
                    else if (v <= 0 && -v >= nk) out = -nk - (1 - nk) * std::tanh ((-v - nk) / std::max (1 - nk, 0.001f));
                    break;
                case Controlled:
                {
                    // The control sample sets the clip level: a ceiling of 0.8 with a control of
                    // -0.5 clips at 0.4. The floor of 0.001 keeps the range open when the control
                    // is silent.
                    const float l = std::max (ceiling * std::min (std::abs (k[i]), 1.0f), 0.001f);
                    out = juce::jlimit (-l, l, v);
                    break;
                }
                case Shaper: out = ceiling * shapeWave (curve, G * v + bias); break;
                // The ceiling scales the shaped part alone; the dry part passes at 1 - mix.
                case Saturation: out = v * (1 - mix) + mix * ceiling * saturate (curve, G * v); break;
            }
            y[i] = out;
        }
    }
    copyMono (leftOnly, yL, yR, n);
    return true;
}

//==============================================================================
bool processDynamics (const ZavivGraphNode& node, NodeDSPState& s, const float* xL, const float* xR, const float*,
                      const float*, float* yL, float* yR, int n, double sr, bool mono, bool)
{
    const juce::String& t = node.type;
    auto& d = s.detectorState;

    if (t == "runningAverage")
    {
        // Window length in samples, at least 1 as it is a divisor and a modulus below: 10 ms at
        // 48000 Hz gives 480.
        const auto N = (size_t) std::max (1.0, std::trunc (sr * juce::jlimit (1.0f, 500.0f, node.attack) * 0.001));
        auto& bl = s.runningAverageBuffers[0];
        auto& br = s.runningAverageBuffers[1];
        if (N != s.windowLength || bl.size() != N)
        {
            // Both capacities are checked before either buffer changes, so the assign calls below
            // stay within reserved memory and do not allocate. A window that does not fit gives
            // silence and still counts as handled.
            if (bl.capacity() < N || br.capacity() < N) // beyond what the loader reserved
            {
                std::fill (yL, yL + n, 0.0f);
                if (yR != yL) std::fill (yR, yR + n, 0.0f);
                return true;
            }
            bl.assign (N, 0.0f);
            br.assign (N, 0.0f);
            s.windowLength = N;
            s.runningAverageIndex = 0;
            s.runningAverageSums = { 0.0f, 0.0f };
        }
        auto idx = (size_t) s.runningAverageIndex;
        for (int i = 0; i < n; ++i)
        {
            for (int ch = 0; ch < (mono ? 1 : 2); ++ch)
            {
                auto& buf = ch == 0 ? bl : br;
                const float x = (ch == 0 ? xL : xR)[i];
                const float old = buf[idx];
                buf[idx] = x;
                auto& sum = s.runningAverageSums[(size_t) ch];
                // Sliding sum of squares: the sample that leaves the window is taken out and the
                // new one added, so the cost does not grow with N. The output is the root of sum /
                // N, and as the window starts with zeros it reads low until N samples have come
                // in.
                sum = sum - old * old + x * x;
                (ch == 0 ? yL : yR)[i] = std::sqrt (std::max (sum, 0.0f) / (float) N);
            }
            idx = (idx + 1) % N;
            if (idx == 0)
            {
                // Once a window: the sum afresh. Kept running, its rounding piles up, and after
                // loud samples it stays off (below 0: silent) long after they left the window.
                for (int ch = 0; ch < (mono ? 1 : 2); ++ch)
                {
                    const auto& buf = ch == 0 ? bl : br;
                    float sum = 0.0f;
                    for (const float v : buf)
                        sum += v * v;
                    s.runningAverageSums[(size_t) ch] = sum;
                }
            }
        }
        s.runningAverageIndex = idx;
        copyMono (mono, yL, yR, n);
        return true;
    }

    const bool known = t == "envelopeFollower" || t == "compressor" || t == "rmsCompressor" || t == "agcCompressor"
                       || t == "peakRmsCombo" || t == "limiter" || t == "expander" || t == "deEsser";
    if (! known)
        return false;

    // The lambdas below capture the coefficients by value, so they have to be up to date by now.
    updateDynamicsCoeffs (s, node, sr);
    const float a = d.attackCoeff, r = d.releaseCoeff, makeup = d.makeupGain;
    const int holdSamples = (int) std::max (0.0, std::trunc (sr * (double) node.holdTime * 0.001));
    // A rising input uses the attack weight, a falling one the release weight.
    auto envelopeStep = [a, r] (float& env, float det)
    {
        env = det > env ? (1 - a) * det + a * env : (1 - r) * det + r * env;
    };
    // Gain smoother: a falling target is followed with the attack weight and restarts the hold,
    // then the gain stands still until the hold has run out, and after that it rises with the
    // release weight. A 5 ms hold at 48000 Hz is 240 samples.
    auto smoothWithHold = [a, r, holdSamples] (float& g, int& hold, float target)
    {
        if (target < g)
        {
            g = (1 - a) * target + a * g;
            hold = holdSamples;
        }
        else if (hold > 0)
            --hold;
        else
            g = (1 - r) * target + r * g;
    };

    if (t == "rmsCompressor" || t == "agcCompressor")
    {
        const bool agc = t == "agcCompressor";
        const float T = node.threshold, R = std::max (node.ratio, 1.0f);
        auto& ms = d.meanSquare[0];
        auto& g = d.smoothedGain[0];
        for (int i = 0; i < n; ++i)
        {
            // Both inputs are read before the outputs are written. One gain, taken from the mean
            // of the two channels, serves both, so the balance between them does not move.
            const float x = xL[i], y = mono ? xL[i] : xR[i];
            const float m = 0.5f * (x + y);
            ms = (1 - r) * m * m + r * ms;
            const float L = levelDb (std::sqrt (ms));
            if (agc)
            {
                // Lifts quiet signals instead of lowering loud ones: with T = -20 and ratio 4, a
                // level of -40 is aimed at -25, a gain of +15 dB. levelDb stops at -140 dB, which
                // keeps the gain finite in silence. As this gain goes up to act, the attack weight
                // belongs to the rise.
                const float db = L < T ? (T - (T - L) / R) - L : 0.0f;
                const float target = fromDb (db);
                g = target > g ? (1 - a) * target + a * g : (1 - r) * target + r * g;
            }
            else
                smoothWithHold (g, d.holdCounter[0], fromDb (compressorGainDb (L, T, node.ratio, node.knee)));
            yL[i] = makeup * x * g;
            if (yR != yL)
                yR[i] = makeup * g * y;
        }
        // Clears tiny values before they become slow denormals. NaN fails the comparison in guard
        // too, so it does not stay in the state past this block.
        guard (ms);
        guard (g);
        return true;
    }

    if (t == "limiter")
    {
        const float C = std::max (node.threshold, 0.001f);
        for (int i = 0; i < n; ++i)
        {
            const float x = xL[i], y = mono ? x : xR[i];
            const float p = mono ? std::abs (x) : std::max (std::abs (x), std::abs (y));
            auto& g = d.smoothedGain;
            auto& hold = d.holdCounter;
            // Read once, before the loop changes the counter, so both channels take the same
            // decision for this sample.
            const bool holding = hold[0] > 0;
            for (int ch = 0; ch < 2; ++ch)
            {
                // Outside the hold the gain drifts back towards 1 with the release weight; during
                // the hold it stays put.
                const float candidate = holding ? g[(size_t) ch] : (1 - r) + r * g[(size_t) ch];
                if (holding)
                    hold[(size_t) ch] = std::max (0, hold[(size_t) ch] - 1);
                if (p > C)
                {
                    // The cut is immediate and uses no attack time: a peak of 0.8 against a
                    // ceiling of 0.5 gives 0.625 on that very sample. Makeup comes after this, so
                    // the final peak scales with it.
                    g[(size_t) ch] = std::min (g[(size_t) ch], C / p);
                    hold[(size_t) ch] = holdSamples;
                }
                else
                    g[(size_t) ch] = candidate;
            }
            yL[i] = makeup * x * g[0];
            if (yR != yL)
                yR[i] = mono ? yL[i] : makeup * y * g[1];
        }
        for (auto& g : d.smoothedGain)
            guard (g);
        return true;
    }

    if (t == "deEsser")
    {
        const float F = juce::jlimit (1000.0f, 16000.0f, node.frequency);
        const float Q = juce::jlimit (1.0f, 10.0f, node.q <= 0.0f ? 3.0f : node.q);
        const float R = juce::jlimit (1.0f, 20.0f, node.ratio);
        // Redesigns just when something changed. F and Q alone do not reveal a new sample rate, so
        // that case depends on coefficientsDirty being set.
        if (s.coefficientsDirty || s.biquadCache[0] != F || s.biquadCache[1] != Q)
        {
            bandPassInto (s.biquads[0], sr, std::min (F, (float) (0.49 * sr)), Q);
            s.biquads[1].copyCoefficients (s.biquads[0]);
            // The cache keeps the frequency as asked for, not the capped one; otherwise the
            // comparison would fail in each block whenever the cap applies.
            s.biquadCache[0] = F;
            s.biquadCache[1] = Q;
            s.coefficientsDirty = false;
        }
        for (int ch = 0; ch < (mono ? 1 : 2); ++ch)
        {
            const float* x = ch == 0 ? xL : xR;
            float* y = ch == 0 ? yL : yR;
            auto& env = d.envelope[(size_t) ch];
            for (int i = 0; i < n; ++i)
            {
                // The band-passed copy drives just the detector; the gain is applied to the
                // full-band sample. With a threshold of -30 and ratio 4, a band level of -18
                // lowers the whole signal by 9 dB.
                envelopeStep (env, std::abs (s.biquads[(size_t) ch].process (x[i])));
                const float L = levelDb (env);
                const float reduction = L > node.threshold ? node.threshold + (L - node.threshold) / R - L : 0.0f;
                y[i] = makeup * fromDb (reduction) * x[i];
            }
            s.biquads[(size_t) ch].flushDenormals();
        }
        copyMono (mono, yL, yR, n);
        return true;
    }

    // Per-channel types: envelope follower, compressor, peak/RMS combo, expander.
    const int mode = t == "peakRmsCombo" ? 2 : juce::jlimit (0, 2, node.selector);
    const bool follower = t == "envelopeFollower", expander = t == "expander";
    for (int ch = 0; ch < (mono ? 1 : 2); ++ch)
    {
        const float* x = ch == 0 ? xL : xR;
        float* y = ch == 0 ? yL : yR;
        auto& env = d.envelope[(size_t) ch];
        auto& g = d.smoothedGain[(size_t) ch];
        auto& ms = d.meanSquare[(size_t) ch];
        auto& hold = d.holdCounter[(size_t) ch];
        for (int i = 0; i < n; ++i)
        {
            const float v = x[i];
            if (follower)
            {
                envelopeStep (env, std::abs (v));
                y[i] = env;
                continue;
            }
            if (expander)
            {
                envelopeStep (env, std::abs (v));
                smoothWithHold (g, hold, fromDb (expanderGainDb (levelDb (env), node.threshold, node.ratio, node.knee)));
            }
            else
            {
                ms = (1 - r) * v * v + r * ms;
                const float rms = std::sqrt (ms);
                const float det = mode == 0 ? std::abs (v) : mode == 1 ? rms : std::max (std::abs (v), rms);
                // Attack and release act twice on this path, first on the detected level and then
                // on the gain in smoothWithHold.
                envelopeStep (env, det);
                smoothWithHold (g, hold, fromDb (compressorGainDb (levelDb (env), node.threshold, node.ratio, node.knee)));
            }
            y[i] = makeup * v * g;
        }
        guard (env);
        guard (g);
        guard (ms);
    }
    // Right-channel state follows the left, so a later change to stereo goes on from the current
    // gain instead of from old values.
    if (mono)
    {
        d.envelope[1] = d.envelope[0];
        d.smoothedGain[1] = d.smoothedGain[0];
        d.meanSquare[1] = d.meanSquare[0];
        d.holdCounter[1] = d.holdCounter[0];
    }
    copyMono (mono, yL, yR, n);
    return true;
}

//==============================================================================
bool processMixer (const ZavivGraphNode& node, NodeDSPState&, const float* aL, const float* aR, const float* bL,
                   const float* bR, float* y0L, float* y0R, float* y1L, float* y1R, int n, bool aMono, bool bMono)
{
    const juce::String& t = node.type;
    if (t == "crossfade" || t == "switchNx1")
    {
        const bool both = aMono && bMono;
        // Equal-power law: the squares of the two gains add up to 1. At 0.5 both inputs get about
        // 0.707. Unless both inputs are mono, aR and bR are both read, so both must point to n
        // samples.
        const float theta = juce::jlimit (0.0f, 1.0f, node.gain) * 1.5707964f;
        const float ca = std::cos (theta), sb = std::sin (theta);
        const bool second = node.selector >= 1;
        for (int ch = 0; ch < (both ? 1 : 2); ++ch)
        {
            const float* a = ch == 0 ? aL : aR;
            const float* b = ch == 0 ? bL : bR;
            float* y = ch == 0 ? y0L : y0R;
            if (y == y0L && ch == 1)
                break;
            for (int i = 0; i < n; ++i)
                y[i] = t == "switchNx1" ? (second ? b[i] : a[i]) : ca * a[i] + sb * b[i];
        }
        copyMono (both, y0L, y0R, n);
        return true;
    }
    // Writes one mono result to both channels of an output; fn is evaluated once per sample.
    auto fill2 = [n] (float* l, float* r, auto fn)
    {
        for (int i = 0; i < n; ++i)
            l[i] = fn (i);
        if (r != l)
            std::copy (l, l + n, r);
    };
    if (t == "stereoMixer")
    {
        // A 2 x 2 matrix over the left channels of the two inputs. The four gains sit in gain,
        // frequency, threshold and offset, used here as plain factors.
        fill2 (y0L, y0R, [&] (int i) { return node.gain * aL[i] + node.frequency * bL[i]; });
        fill2 (y1L, y1R, [&] (int i) { return node.threshold * aL[i] + node.offset * bL[i]; });
        return true;
    }
    if (t == "channelSplit")
    {
        fill2 (y0L, y0R, [&] (int i) { return aL[i]; });
        fill2 (y1L, y1R, [&] (int i) { return aR[i]; });
        return true;
    }
    if (t == "msEncode")
    {
        // The factor 0.5 sits in the encoder alone, so msDecode restores the input with a bare sum
        // and difference: 0.8 and 0.2 become 0.5 and 0.3, then 0.8 and 0.2 again.
        fill2 (y0L, y0R, [&] (int i) { return (aL[i] + aR[i]) * 0.5f; });
        fill2 (y1L, y1R, [&] (int i) { return (aL[i] - aR[i]) * 0.5f; });
        return true;
    }
    if (t == "channelMerge" || t == "msDecode")
    {
        const bool merge = t == "channelMerge";
        for (int i = 0; i < n; ++i)
        {
            const float m = aL[i], sd = bL[i];
            const float l = merge ? m : m + sd;
            const float r = merge ? sd : m - sd;
            y0L[i] = l;
            if (y0R != y0L)
                y0R[i] = r;
        }
        return true;
    }
    return false;
}

bool processVolume (const ZavivGraphNode& node, NodeDSPState& s, const float* xL, const float* xR, float* yL, float* yR,
                    int n, bool mono)
{
    if (node.type != "volumeSlew")
        return false;
    const float rate = juce::jlimit (0.0001f, 1.0f, node.slewRate);
    for (int ch = 0; ch < (mono ? 1 : 2); ++ch)
    {
        const float* x = ch == 0 ? xL : xR;
        float* y = ch == 0 ? yL : yR;
        auto& g = s.slewGain[(size_t) ch];
        for (int i = 0; i < n; ++i)
        {
            // The rate is the share of the remaining distance covered per sample, not a time, so
            // the same value is faster at a higher sample rate. With 0.001 about 63 % is done
            // after 1000 samples; 1 jumps at once.
            g = g + (node.gain - g) * rate;
            y[i] = g * x[i];
        }
    }
    if (mono)
        s.slewGain[1] = s.slewGain[0];
    for (auto& g : s.slewGain)
        guard (g);
    copyMono (mono, yL, yR, n);
    return true;
}

bool processLevel (const ZavivGraphNode& node, NodeDSPState& s, const float* xL, const float* xR, float* yL, float* yR,
                   int n, double sr, bool mono)
{
    const juce::String& t = node.type;
    const bool rms = t == "rmsDetector", peak = t == "peakDetector";
    if (rms || peak)
    {
        // Non-positive times are instant; a negative one would give a coefficient above 1.
        const float a = timeCoefficient (sr, node.attack), r = timeCoefficient (sr, node.release);
        for (int ch = 0; ch < (mono ? 1 : 2); ++ch)
        {
            const float* x = ch == 0 ? xL : xR;
            float* y = ch == 0 ? yL : yR;
            // The unit of this state depends on the type: squared amplitude for rmsDetector, which
            // takes the root just for output, and plain amplitude for peakDetector.
            auto& e = s.detectorState.envelope[(size_t) ch];
            for (int i = 0; i < n; ++i)
            {
                if (rms)
                {
                    const float q = x[i] * x[i];
                    const float c = q > e ? a : r;
                    e = c * e + (1 - c) * q;
                    y[i] = std::sqrt (e);
                }
                else
                {
                    const float v = std::abs (x[i]);
                    e = v > e ? (1 - a) * v + a * e : (1 - r) * v + r * e;
                    y[i] = e;
                }
            }
        }
        if (mono)
            s.detectorState.envelope[1] = s.detectorState.envelope[0];
        copyMono (mono, yL, yR, n);
        return true;
    }
    if (t != "indexLookup")
        return false;
    // Here gain is the blend between the clamped input and its curve, and offset scales the sum.
    const float blend = juce::jlimit (0.0f, 1.0f, node.gain), scale = juce::jlimit (0.0f, 2.0f, node.offset);
    for (int ch = 0; ch < (mono ? 1 : 2); ++ch)
    {
        const float* x = ch == 0 ? xL : xR;
        float* y = ch == 0 ? yL : yR;
        for (int i = 0; i < n; ++i)
        {
            const float e = juce::jlimit (-1.0f, 1.0f, x[i]);
            float h = e;
            switch (node.selector)
            {
                case 1: h = e * e * sign (e); break;
                case 2: h = std::log (1.0f + std::abs (e)) * sign (e); break;
                case 3: h = std::tanh (2.0f * e); break;
                // Reciprocal, cut to 0 close to zero, where it would blow up; at 0.002 it still
                // gives 500.
                case 4: h = std::abs (e) > 0.001f ? 1.0f / e : 0.0f; break;
                default: break;
            }
            // With selector 1, blend 0.5 and scale 1, an input of 0.5 gives 0.5 * 0.5 + 0.5 * 0.25
            // = 0.375.
            y[i] = scale * ((1 - blend) * e + blend * h);
        }
    }
    copyMono (mono, yL, yR, n);
    return true;
}
} // namespace ZavivNodes
