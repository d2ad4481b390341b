// Filter family of the node graph. Coefficients are plain values designed in place, so a
// redesign on the audio thread never allocates; buffers only take sizes within the capacity
// the loader reserved.

#include "DSP/NodeGraph/NodeFamilies.h"
#include "DSP/NodeGraph/NodeMath.h"

#include <cmath>

namespace ZavivNodes
{
namespace
{
// Turns a node's settings into coefficients and filters one block of audio with them.
// processFilter chooses a function by node.type; that function limits the settings and, where
// coefficients are kept, designs them again when they differ from what NodeDSPState remembers.
// Filter memory, remembered settings and coefficients belong to that state, and several functions
// use the same fields for different things, so a remembered value has meaning just for the kind of
// node that wrote it. With mono input the right output is a copy of the left. A type that is not
// handled here yields false and is left to the caller.
constexpr float piF = 3.1415927f;

// One second-order section: the b values weight the input, the a values the feedback. The makers
// do not all scale a0 to 1 (peak returns 1 + alpha / A), so a0 has to travel with the other five.
struct Coeffs
{
    // As initialised the section outputs its input unchanged, which is what biquadGroup gets if
    // none of its branches designs c.
    float b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
    void into (Biquad& q) const noexcept { q.setCoefficients (b0, b1, b2, a0, a1, a2); }
};

// Bilinear transform with n as the reciprocal of the warped cutoff. With fs 48000, f 12000 and q
// 1, n is 1 and c is 1/3, giving b = 1/3, 2/3, 1/3 and a = 1, 0, 1/3; the gain at DC is (4/3) /
// (4/3) = 1. The caller must keep f above 0 and below fs / 2, where the tangent has its pole.
Coeffs lowPass (float fs, float f, float q)
{
    const float n = 1.0f / std::tan (piF * f / fs), c = 1.0f / (1.0f + n / q + n * n);
    return { c, 2 * c, c, 1, 2 * c * (1 - n * n), c * (1 - n / q + n * n) };
}
// Here n is the tangent itself, not its reciprocal, hence n * n - 1 where lowPass has 1 - n * n.
// The b values add up to c - 2c + c = 0, so DC is removed.
Coeffs highPass (float fs, float f, float q)
{
    const float n = std::tan (piF * f / fs), c = 1.0f / (1.0f + n / q + n * n);
    return { c, -2 * c, c, 1, 2 * c * (n * n - 1), c * (1 - n / q + n * n) };
}
// b0 and b2 cancel at DC and at fs / 2. Because n / q stands in the numerator as well as the
// denominator, the gain at f is 1 whatever q is; q changes just the width.
Coeffs bandPass (float fs, float f, float q)
{
    const float n = 1.0f / std::tan (piF * f / fs), c = 1.0f / (1.0f + n / q + n * n);
    return { c * n / q, 0, -c * n / q, 1, 2 * c * (1 - n * n), c * (1 - n / q + n * n) };
}
// This is the average of the input and allPass2: at f the all-pass has turned the phase by half a
// cycle, so the two cancel there and add up far away from it.
Coeffs notch (float fs, float f, float q)
{
    const float n = 1.0f / std::tan (piF * f / fs), c = 1.0f / (1.0f + n / q + n * n);
    return { c * (1 + n * n), 2 * c * (1 - n * n), c * (1 + n * n), 1, 2 * c * (1 - n * n), c * (1 - n / q + n * n) };
}
// The numerator is the denominator in reverse order, which keeps the level at 1 across the
// spectrum and changes phase alone. Altering one side without the other loses that.
Coeffs allPass2 (float fs, float f, float q)
{
    const float n = 1.0f / std::tan (piF * f / fs), c = 1.0f / (1.0f + n / q + n * n);
    return { c * (1 - n / q + n * n), 2 * c * (1 - n * n), 1, 1, 2 * c * (1 - n * n), c * (1 - n / q + n * n) };
}
// A is the square root of the linear gain because it multiplies alpha above and divides it below,
// so the gain at f becomes A * A = g. With g = 1 both sides match and the signal passes unchanged.
// The 1e-15 floor keeps A from being a zero divisor.
Coeffs peak (float fs, float f, float q, float g)
{
    const float A = std::sqrt (std::max (g, 1e-15f)), w = 2 * piF * std::max (f, 2.0f) / fs, alpha = std::sin (w) / (2 * q);
    return { 1 + alpha * A, -2 * std::cos (w), 1 - alpha * A, 1 + alpha / A, -2 * std::cos (w), 1 - alpha / A };
}
// The low shelf has gain A * A = g at DC and 1 at fs / 2; the high shelf is its mirror image. g is
// a linear factor, so callers convert decibels first.
Coeffs shelf (bool high, float fs, float f, float q, float g)
{
    const float A = std::sqrt (std::max (g, 1e-15f)), w = 2 * piF * std::max (f, 2.0f) / fs;
    const float beta = std::sin (w) * std::sqrt (A) / q, c = std::cos (w);
    if (! high)
        return { A * (A + 1 - (A - 1) * c + beta), 2 * A * (A - 1 - (A + 1) * c), A * (A + 1 - (A - 1) * c - beta),
                 A + 1 + (A - 1) * c + beta, -2 * (A - 1 + (A + 1) * c), A + 1 + (A - 1) * c - beta };
    return { A * (A + 1 + (A - 1) * c + beta), -2 * A * (A - 1 + (A + 1) * c), A * (A + 1 + (A - 1) * c - beta),
             A + 1 - (A - 1) * c + beta, 2 * (A - 1 - (A + 1) * c), A + 1 - (A - 1) * c - beta };
}
// b2 and a2 stay 0, so the second-order Biquad runs it as a first-order filter. At DC the low-pass
// gives 2n / 2n = 1 and the high-pass 0; the all-pass numerator is its denominator reversed.
Coeffs firstOrder (int kind, float fs, float f) // 0 low, 1 high, 2 all-pass
{
    const float n = std::tan (piF * f / fs);
    if (kind == 0) return { n, n, 0, n + 1, n - 1, 0 };
    if (kind == 1) return { 1, -1, 0, n + 1, n - 1, 0 };
    return { n - 1, n + 1, 0, n + 1, n - 1, 0 };
}

// Decibels to a factor; -100 dB or less is silence (then floored by the coefficient makers).
float dbWithFloor (float db) { return db <= -100.0f ? 0.0f : std::pow (10.0f, db * 0.05f); }

// Calls fn for the left channel, then for the right one if it has a buffer of its own. With mono
// input the left result is copied instead, so fn is not called for channel 1 and that channel's
// filter memory stands still.
template <typename Fn>
void perChannel (bool mono, const float* inL, const float* inR, float* outL, float* outR, int n, Fn&& fn)
{
    fn (0, inL, outL);
    if (outR == outL)
        return;
    if (mono)
        std::copy (outL, outL + n, outR);
    else
        fn (1, inR, outR);
}

// Designs one section per channel, or for toneControl a low and a high shelf in series. For
// toneControl, frequency and gain describe the low shelf while threshold and offset are the high
// shelf's frequency and gain.
bool biquadGroup (const ZavivGraphNode& node, NodeDSPState& s, const float* inL, const float* inR, float* yL, float* yR,
                  int n, float fs, bool mono)
{
    const juce::String& t = node.type;
    const bool tone = t == "toneControl";
    // Stays short of fs / 2, where the tangent in the makers runs away: at 48000 the ceiling is
    // 23520. The inner max keeps the upper limit from dropping under the lower one at very small
    // rates.
    const float f = juce::jlimit (10.0f, std::max (10.0f, (float) (0.49 * fs)), node.frequency);
    const float Q = juce::jlimit (0.05f, 20.0f, node.q);
    // 48 dB is a factor of about 251, and -48 dB about 0.004, so the silence case of dbWithFloor
    // is not reached from here.
    const float g = juce::jlimit (-48.0f, 48.0f, node.gain);
    auto& cache = s.biquadCache;
    // The sample rate is not compared, so a new rate has to arrive here as coefficientsDirty.
    // Threshold and offset count for toneControl alone, as the other types do not use them.
    const bool design = s.coefficientsDirty || node.subType != s.biquadType || node.frequency != cache[0]
                        || node.q != cache[1] || node.gain != cache[2]
                        || (tone && (node.threshold != cache[3] || node.offset != cache[4]));
    if (design)
    {
        // Stays at its pass-through default for toneControl, which designs its two shelves further
        // down. The dcBlockFilter branch ignores node.frequency and uses a fixed 20 Hz.
        Coeffs c;
        const auto& m = node.subType;
        if (t == "generalFilter")
            c = m == "HP" ? highPass (fs, f, Q) : m == "BP" ? bandPass (fs, f, Q) : m == "BR" ? notch (fs, f, Q) : lowPass (fs, f, Q);
        else if (t == "peakingEQ")
            c = peak (fs, f, Q, dbWithFloor (g));
        else if (t == "shelvingEQ")
            c = shelf (m == "High", fs, f, 0.707f, dbWithFloor (g));
        else if (t == "dcBlockFilter")
            c = firstOrder (1, fs, 20.0f);
        else if (t == "allPassFilter")
            c = m == "1st" ? firstOrder (2, fs, f) : allPass2 (fs, f, Q);

        if (tone)
        {
            const float f2 = juce::jlimit (20.0f, std::max (20.0f, (float) (0.49 * fs)), node.threshold);
            const float g2 = juce::jlimit (-48.0f, 48.0f, node.offset);
            // Sections 0 and 1 are the left low and high shelf, 2 and 3 the right pair. The
            // processing lambda picks sections by the same layout, so both must change together.
            shelf (false, fs, f, 0.707f, dbWithFloor (g)).into (s.biquads[0]);
            shelf (true, fs, f2, 0.707f, dbWithFloor (g2)).into (s.biquads[1]);
            s.biquads[2].copyCoefficients (s.biquads[0]);
            s.biquads[3].copyCoefficients (s.biquads[1]);
            cache[3] = node.threshold;
            cache[4] = node.offset;
        }
        else
        {
            c.into (s.biquads[0]);
            c.into (s.biquads[1]);
        }
        s.biquadType = node.subType;
        // The settings are stored as they came in, before limiting, because the test above
        // compares them that way. Storing f instead would make a node set to 5 Hz, limited to 10,
        // design again in each block.
        cache[0] = node.frequency;
        cache[1] = node.q;
        cache[2] = node.gain;
        s.coefficientsDirty = false;
    }

    perChannel (mono, inL, inR, yL, yR, n, [&] (int ch, const float* x, float* y)
    {
        if (tone)
        {
            auto& lo = s.biquads[ch == 0 ? 0 : 2];
            auto& hi = s.biquads[ch == 0 ? 1 : 3];
            lo.processBlock (x, y, n);
            // Works in place on what the low shelf just wrote, so the order of these two calls
            // matters.
            hi.processBlock (y, y, n);
            lo.flushDenormals();
            hi.flushDenormals();
        }
        else
        {
            auto& q = s.biquads[(size_t) ch];
            q.processBlock (x, y, n);
            q.flushDenormals();
        }
    });
    return true;
}

// Solves one two-integrator loop per sample, from which low, band and high output come together.
// Output 0 carries the response chosen by subType; output 1 carries the low-pass, or the high-pass
// when output 0 is the low-pass. Coefficients are cheap enough to be worked out per block, so none
// are cached.
void stateVariable (const ZavivGraphNode& node, NodeDSPState& s, const float* inL, const float* inR, float* y0L, float* y0R,
                    float* y1L, float* y1R, int n, float fs, bool mono)
{
    const float f = juce::jlimit (10.0f, std::max (10.0f, (float) (0.49 * fs)), node.frequency);
    const float R = juce::jlimit (0.1f, 20.0f, node.q);
    // The integrator states are tied to the rate they were run at, so a new rate starts from
    // silence.
    if (s.preparedSampleRate != fs)
    {
        s.svfState.fill (0.0f);
        s.preparedSampleRate = fs;
    }
    // g is the warped cutoff, R2 the damping (1 / q) and h the factor that solves the loop without
    // a delay in the feedback. With g = 1 and q = 1, h is 1 / 3.
    const float g = std::tan (piF * f / fs), R2 = 1.0f / R, h = 1.0f / (1.0f + R2 * g + g * g);
    const auto& m = node.subType;
    const int mode = m == "HP" ? 1 : m == "BP" ? 2 : m == "Notch" ? 3 : 0;

    for (int ch = 0; ch < (mono ? 1 : 2); ++ch)
    {
        const float* x = ch == 0 ? inL : inR;
        float* a = ch == 0 ? y0L : y0R;
        float* b = ch == 0 ? y1L : y1R;
        float& s1 = s.svfState[(size_t) ch * 2];
        float& s2 = s.svfState[(size_t) ch * 2 + 1];
        for (int i = 0; i < n; ++i)
        {
            // hp comes first since bp needs it, and lp needs bp. Each state is updated after its
            // old value has been used; moving the s1 or s2 line up would feed the new state into
            // the same sample.
            const float hp = h * (x[i] - s1 * (g + R2) - s2);
            const float bp = hp * g + s1;
            s1 = hp * g + bp;
            const float lp = bp * g + s2;
            s2 = bp * g + lp;
            switch (mode)
            {
                case 1: a[i] = hp; b[i] = lp; break;
                case 2: a[i] = bp; b[i] = lp; break;
                // Subtracting the damped band from the input leaves hp + lp, because x = hp + R2 *
                // bp + lp holds for each sample.
                case 3: a[i] = x[i] - R2 * bp; b[i] = lp; break;
                default: a[i] = lp; b[i] = hp; break;
            }
        }
        // Written as a negated >= so that NaN, which fails every comparison, is cleared together
        // with tiny values that would slow the arithmetic down.
        for (auto* st : { &s1, &s2 })
            if (! (std::abs (*st) >= 1e-30f)) *st = 0.0f;
    }
    copyMono (mono, y0L, y0R, n);
    copyMono (mono, y1L, y1R, n);
}

// Splits the input into a low band on output 0 and a high band on output 1, each made by one
// second-order section per channel.
void crossoverNode (const ZavivGraphNode& node, NodeDSPState& s, const float* inL, const float* inR, float* y0L, float* y0R,
                    float* y1L, float* y1R, int n, float fs, bool mono)
{
    const float f = juce::jlimit (10.0f, std::max (10.0f, (float) (0.49 * fs)), node.frequency);
    if (s.coefficientsDirty || node.frequency != s.biquadCache[0])
    {
        // A q of 0.5 makes each section equal to two equal first-order filters in series, so both
        // bands are 6 dB down at f. Sections 0 and 1 hold the low band for left and right, 2 and 3
        // the high band.
        const auto lo = lowPass (fs, f, 0.5f), hi = highPass (fs, f, 0.5f);
        lo.into (s.biquads[0]);
        lo.into (s.biquads[1]);
        hi.into (s.biquads[2]);
        hi.into (s.biquads[3]);
        s.biquadCache[0] = node.frequency;
        s.coefficientsDirty = false;
    }
    for (int ch = 0; ch < (mono ? 1 : 2); ++ch)
    {
        const float* x = ch == 0 ? inL : inR;
        float* a = ch == 0 ? y0L : y0R;
        float* b = ch == 0 ? y1L : y1R;
        s.biquads[(size_t) ch].processBlock (x, a, n);
        s.biquads[(size_t) ch + 2].processBlock (x, b, n);
        s.biquads[(size_t) ch].flushDenormals();
        s.biquads[(size_t) ch + 2].flushDenormals();
    }
    copyMono (mono, y0L, y0R, n);
    copyMono (mono, y1L, y1R, n);
}

// Builds each band from a chain of equal sections. Orders up to 3 use first-order sections in the
// cascade sets; higher ones use second-order sections in sets of their own.
void linkwitzRiley (const ZavivGraphNode& node, NodeDSPState& s, const float* inL, const float* inR, float* y0L, float* y0R,
                    float* y1L, float* y1R, int n, float fs, bool mono)
{
    const int N = node.order;
    const float f = juce::jlimit (10.0f, std::max (10.0f, (float) (0.45 * fs)), node.frequency);
    // The requested order is rounded to a class: 3 becomes 2, 5 becomes 4, and 7 or more becomes
    // 8.
    const int cls = N <= 3 ? 2 : N <= 6 ? 4 : 8;

    // Sections 0-1 make the low band and 2-3 the high band; the eighth-order split runs the
    // bands through 4-5 and 6-7 once more.
    auto split = [&] (auto& left, auto& right, bool eighth)
    {
        for (int ch = 0; ch < (mono ? 1 : 2); ++ch)
        {
            auto& q = ch == 0 ? left : right;
            const float* x = ch == 0 ? inL : inR;
            float* a = ch == 0 ? y0L : y0R;
            float* b = ch == 0 ? y1L : y1R;
            q[0].processBlock (x, a, n);
            // From the second section on, a band is filtered in its own output buffer. Sections 0
            // and 2 both have to read x, the untouched input.
            q[1].processBlock (a, a, n);
            q[2].processBlock (x, b, n);
            q[3].processBlock (b, b, n);
            if (eighth)
            {
                q[4].processBlock (a, a, n);
                q[5].processBlock (a, a, n);
                q[6].processBlock (b, b, n);
                q[7].processBlock (b, b, n);
            }
            for (auto& section : q)
                section.flushDenormals();
        }
    };

    if (cls == 2)
    {
        // cascadeOrder tells whether the cascade sets hold this design. The higher classes store 4
        // or 8 there, so coming back to class 2 designs again even when f has not changed.
        if (s.coefficientsDirty || s.biquadCache[0] != f || s.cascadeOrder != 2)
        {
            for (auto* set : { &s.cascadeL, &s.cascadeR })
            {
                firstOrder (0, fs, f).into ((*set)[0]);
                firstOrder (0, fs, f).into ((*set)[1]);
                firstOrder (1, fs, f).into ((*set)[2]);
                firstOrder (1, fs, f).into ((*set)[3]);
            }
            s.cascadeSections = 4;
            s.biquadCache[0] = f;
            s.cascadeOrder = 2;
            s.coefficientsDirty = false;
        }
        split (s.cascadeL, s.cascadeR, false);
    }
    else
    {
        // These sets have their own record of cutoff and rate. All eight sections are designed at
        // once, so going from class 4 to 8 needs no new design.
        if (s.linkwitzRileyCutoff != f || s.preparedSampleRate != fs)
        {
            const auto lo = lowPass (fs, f, 0.70710678f), hi = highPass (fs, f, 0.70710678f);
            for (auto* set : { &s.linkwitzRileyL, &s.linkwitzRileyR })
                for (size_t k = 0; k < 8; ++k)
                    (k < 2 || k == 4 || k == 5 ? lo : hi).into ((*set)[k]);
            s.linkwitzRileyCutoff = f;
            s.preparedSampleRate = fs;
        }
        split (s.linkwitzRileyL, s.linkwitzRileyR, cls == 8);
        s.biquadCache[0] = f;
        s.cascadeOrder = cls;
        s.coefficientsDirty = false;
    }
    copyMono (mono, y0L, y0R, n);
    copyMono (mono, y1L, y1R, n);
}

// Serves Butterworth, Bessel and Chebyshev, which share the section formula and differ just in the
// q given to each section. An order N becomes N / 2 second-order sections, plus one first-order
// section if N is odd.
void cascade (const ZavivGraphNode& node, NodeDSPState& s, const float* inL, const float* inR, float* yL, float* yR, int n,
              float fs, bool mono)
{
    const int N = juce::jlimit (1, 8, node.order);
    const float f = juce::jlimit (10.0f, std::max (10.0f, (float) (0.45 * fs)), node.frequency);
    const bool hp = node.subType == "HP";
    // A section count of 0 also forces a design: formant leaves it that way after writing its own
    // coefficients into cascadeL.
    if (! (s.cascadeSections != 0 && node.subType == s.cascadeType && N == s.cascadeOrder && f == s.biquadCache[0]
           && node.ripple == s.cascadeRipple && ! s.coefficientsDirty))
    {
        const float K = std::tan (piF * f / fs);
        int section = 0;
        // Writes the next section for both channels and moves on. N is at most 8, so section ends
        // at 4 at most: order 7 gives 1 + 3, order 8 gives 4.
        auto install = [&] (const Coeffs& c)
        {
            c.into (s.cascadeL[(size_t) section]);
            c.into (s.cascadeR[(size_t) section]);
            ++section;
        };
        // For odd orders the first-order section takes slot 0 and the second-order ones follow.
        if (N % 2 == 1)
            install (hp ? Coeffs { 1, -1, 0, K + 1, K - 1, 0 } : Coeffs { K, K, 0, K + 1, K - 1, 0 });
        // Row N holds one q per second-order section, which is N / 2 entries. Rows 0 and 1 are
        // empty because those orders have no such section.
        static const double bessel[9][4] = { {}, {}, { 0.5774 }, { 0.6910 }, { 0.5219, 0.8055 }, { 0.5635, 0.9165 },
                                             { 0.5103, 0.6112, 1.0234 }, { 0.5323, 0.6608, 1.1262 },
                                             { 0.5060, 0.5556, 0.7158, 1.1846 } };
        if (node.order >= 2)
            for (int i = 0; i < N / 2; ++i)
            {
                double Qi = 0.707;
                // Angle of pole pair i. For a Butterworth of order 4 the angles are pi / 8 and 3
                // pi / 8, which give q values of about 1.307 and 0.541.
                const double phi = (2 * i + 1) * juce::MathConstants<double>::pi / (2.0 * N);
                if (node.type == "butterworthFilter")
                    Qi = 1.0 / (2.0 * std::sin (phi));
                else if (node.type == "besselFilter")
                    Qi = bessel[N][i];
                else
                {
                    const double r = node.ripple;
                    // A ripple of 0 dB would divide by zero in the second formula, so small values
                    // take a constant. The upper end is capped at 12 dB.
                    const double a = r < 0.05 ? std::asinh (9.293000365274168)
                                              : std::asinh (1.0 / std::sqrt (std::pow (10.0, std::min (r, 12.0) / 10.0) - 1.0));
                    const double sigma = std::sinh (a / N) * std::sin (phi);
                    // sigma is the distance of the pole pair from the imaginary axis, and q the
                    // pole's radius over twice that distance. A sigma close to zero would blow up
                    // the quotient, so q is set to 20.
                    Qi = sigma <= 1e-9 ? 20.0 : std::sqrt (sigma * sigma + std::pow (std::cos (phi) * std::cosh (a / N), 2.0)) / (2.0 * sigma);
                }
                // l is 1 / q, held between 0.05 and 10, so the damping term cannot vanish.
                const float l = Qi < 0.1 ? 10.0f : Qi > 20.0 ? 1.0f / 20.0f : (float) (1.0 / Qi);
                if (! hp)
                {
                    const float nn = 1.0f / K, c = 1.0f / (1 + l * nn + nn * nn);
                    install ({ c, 2 * c, c, 1, 2 * c * (1 - nn * nn), c * (1 - l * nn + nn * nn) });
                }
                else
                {
                    const float c = 1.0f / (1 + l * K + K * K);
                    install ({ c, -2 * c, c, 1, 2 * c * (K * K - 1), c * (1 - l * K + K * K) });
                }
            }
        s.cascadeSections = std::min (section, 4);
        s.cascadeType = node.subType;
        s.cascadeOrder = N;
        // The limited f is stored, matching the comparison at the top of the function.
        s.biquadCache[0] = f;
        s.cascadeRipple = node.ripple;
        s.coefficientsDirty = false;
    }
    perChannel (mono, inL, inR, yL, yR, n, [&] (int ch, const float* x, float* y)
    {
        auto& c = ch == 0 ? s.cascadeL : s.cascadeR;
        if (s.cascadeSections == 0)
            std::copy (x, x + n, y);
        // The first section reads the input and writes y; later ones run in place on y.
        for (int k = 0; k < s.cascadeSections; ++k)
            c[(size_t) k].processBlock (k == 0 ? x : y, y, n);
        for (auto& q : c)
            q.flushDenormals();
    });
}

// Windowed-sinc design with a Hamming window. The high-pass is derived from the finished low-pass,
// so both kinds go through the same steps. assign sets the length to M and keeps the memory if the
// capacity suffices.
void designFir (std::vector<float>& h, float f, int M, bool lowpass, double fs)
{
    h.assign ((size_t) M, 0.0f);
    const int c = (M - 1) / 2;
    double sum = 0.0;
    for (int j = 0; j < M; ++j)
    {
        const double m = j - c;
        // At the centre tap sin (x) / x is 0 / 0, so its limit 2f / fs is written out. For f 1000
        // at 48000 that is about 0.0417.
        const double ideal = m != 0.0 ? std::sin (2.0 * juce::MathConstants<double>::pi * (f / fs) * m) / (juce::MathConstants<double>::pi * m)
                                      : 2.0 * f / fs;
        const double w = 0.54 - 0.46 * std::cos (2.0 * juce::MathConstants<double>::pi * j / (M - 1));
        h[(size_t) j] = (float) (w * ideal);
        sum += h[(size_t) j];
    }
    // Makes the taps add up to 1, which is unity gain at DC. The inversion below depends on it.
    for (auto& v : h)
        v = (float) (v / sum);
    if (! lowpass)
    {
        // Spectral inversion: a unit impulse minus the low-pass. The impulse has to sit on tap c,
        // where the sinc is centred; the taps then add up to 1 - 1 = 0 and DC is blocked.
        for (auto& v : h)
            v = -v;
        h[(size_t) c] += 1.0f;
    }
}

// Convolves with the taps over one ring of past input per channel. A change of kind, cutoff,
// length or rate designs new taps and clears both rings.
void fir (const ZavivGraphNode& node, NodeDSPState& s, const float* inL, const float* inR, float* yL, float* yR, int n,
          float fs, bool mono)
{
    // Order 10 gives 80 taps, orders up to 2 give 16, and 32 or more give 256. Limiting the order
    // before multiplying keeps a huge value from overflowing.
    const int M = node.order <= 1 ? 16 : std::min (8 * std::min (node.order, 64), 256);
    const float f = juce::jlimit (10.0f, std::max (10.0f, (float) (0.45 * fs)), node.frequency);
    const bool lowpass = node.subType != "HP";
    if (! s.firReady || s.preparedSampleRate != fs)
    {
        s.firReady = true;
        s.preparedSampleRate = fs;
        // No valid length equals -1, so the test below is sure to design again.
        s.firLength = -1;
    }
    if (s.firKind != (lowpass ? 1 : 0) || s.firCutoff != f || s.firLength != M || s.firTaps.empty())
    {
        designFir (s.firTaps, f, M, lowpass, fs);   // within the capacity reserved at load
        s.firL.assign ((size_t) M, 0.0f);
        s.firR.assign ((size_t) M, 0.0f);
        s.firPos = 0;
        s.firKind = lowpass ? 1 : 0;
        s.firCutoff = f;
        s.firLength = M;
    }
    const size_t taps = s.firTaps.size();
    size_t pos = s.firPos;
    for (int i = 0; i < n; ++i)
    {
        s.firL[pos] = inL[i];
        // Mono input still fills the right ring, so that its history is up to date if the input
        // turns stereo later.
        s.firR[pos] = mono ? inL[i] : inR[i];
        float l = 0.0f, r = 0.0f;
        // pos holds the newest sample. Walking backwards pairs tap 0 with it and later taps with
        // older samples, wrapping from slot 0 to the last.
        size_t k = pos;
        for (size_t j = 0; j < taps; ++j)
        {
            l += s.firTaps[j] * s.firL[k];
            r += s.firTaps[j] * s.firR[k];
            k = k == 0 ? taps - 1 : k - 1;
        }
        yL[i] = l;
        if (yR != yL)
            yR[i] = mono ? l : r;
        pos = pos + 1 == taps ? 0 : pos + 1;
    }
    s.firPos = pos;
}

// Averages the last L samples, adding them up afresh each time so that no rounding error builds up
// as it would in a running sum. The ring starts out as zeros: with L = 4 a constant 1 comes out as
// 0.25, 0.5, 0.75, then 1.
void movingAverage (const ZavivGraphNode& node, NodeDSPState& s, const float* inL, const float* inR, float* yL, float* yR,
                    int n, bool mono)
{
    const auto L = (size_t) juce::jlimit (2, 64, node.order);
    // The vector's size is the window length, so a new order shows up as a size mismatch and
    // empties both rings.
    if (s.movingAverageL.size() != L)
    {
        s.movingAverageL.assign (L, 0.0f);
        s.movingAverageR.assign (L, 0.0f);
        s.movingAverageIndex = 0;
    }
    auto idx = (size_t) s.movingAverageIndex;
    for (int i = 0; i < n; ++i)
    {
        for (int ch = 0; ch < (mono ? 1 : 2); ++ch)
        {
            auto& h = ch == 0 ? s.movingAverageL : s.movingAverageR;
            h[idx] = (ch == 0 ? inL : inR)[i];
            float sum = 0.0f;
            size_t k = idx;
            for (size_t j = 0; j < L; ++j)
            {
                sum += h[k];
                k = k == 0 ? L - 1 : k - 1;
            }
            (ch == 0 ? yL : yR)[i] = sum / (float) L;
        }
        idx = (idx + 1) % L;
    }
    s.movingAverageIndex = idx;
    copyMono (mono, yL, yR, n);
}

// Mixes the input with a copy of itself delayed by one period of fc. node.q is the feedback amount
// and node.gain the mix, 0 being dry and 1 the delayed signal alone.
void comb (const ZavivGraphNode& node, NodeDSPState& s, const float* inL, const float* inR, float* yL, float* yR, int n,
           float fs, bool mono)
{
    const float fc = juce::jlimit (20.0f, 5000.0f, node.frequency);
    // Whole samples: 1000 Hz at 48000 gives D = 48, the 20 Hz minimum gives 2400.
    const auto D = (size_t) (fs / fc);
    const size_t B = D + 4;
    // Kept below 1 in size so that the recirculating signal dies away instead of growing.
    const float k = juce::jlimit (-0.99f, 0.99f, node.q);
    const float m = juce::jlimit (0.0f, 1.0f, node.gain);
    const bool feedforward = node.subType == "Feedforward";
    auto& bl = s.auxBuffers[0];
    auto& br = s.auxBuffers[1];
    if (bl.size() < B)
    {
        // Growing past the reserved capacity would allocate, so the input is passed through
        // unfiltered.
        if (bl.capacity() < B || br.capacity() < B)
        {
            std::copy (inL, inL + n, yL);
            if (yR != yL) std::copy (inR, inR + n, yR);
            return;
        }
        bl.assign (B, 0.0f);
        br.assign (B, 0.0f);
        s.modulationIndex = 0;
    }
    // B can be smaller than on the previous block, since the buffer is not shrunk; the modulo
    // brings the stored index back into the part in use.
    auto w = (size_t) (s.modulationIndex % B);
    for (int i = 0; i < n; ++i)
    {
        for (int ch = 0; ch < (mono ? 1 : 2); ++ch)
        {
            auto& buf = ch == 0 ? bl : br;
            const float x = (ch == 0 ? inL : inR)[i];
            // B is added before D is taken away because these are unsigned values and w - D could
            // wrap below zero.
            const float d = buf[(w + B - D) % B];
            buf[w] = feedforward ? x : x + k * d;
            (ch == 0 ? yL : yR)[i] = m * d + (1 - m) * x;
        }
        w = (w + 1) % B;
    }
    s.modulationIndex = w;
    copyMono (mono, yL, yR, n);
}

void formant (const ZavivGraphNode& node, NodeDSPState& s, const float* inL, const float* inR, float* yL, float* yR, int n,
              float fs, bool mono)
{
    static const float rows[5][3] = { { 730, 1090, 2440 }, { 530, 1840, 2480 }, { 270, 2290, 3010 }, { 570, 840, 2410 }, { 300, 870, 2240 } };
    const float p = juce::jlimit (0.0f, 4.0f, 4.0f * node.frequency / 20000.0f);
    const float Q = juce::jlimit (2.0f, 20.0f, node.q);
    const float G = std::pow (10.0f, node.gain / 20.0f);
    if (s.coefficientsDirty || s.biquadCache[0] != p || s.biquadCache[1] != Q || s.biquadCache[2] != node.gain
        || s.preparedSampleRate != fs)
    {
        // i stops at 3 so that row i + 1 exists; at p = 4 this gives t = 1, which is exactly the
        // last row. A frequency of 7500 gives p = 1.5, so i = 1, t = 0.5 and a first centre of
        // (530 + 270) / 2 = 400 Hz.
        const int i = std::min ((int) p, 3);
        const float t = p - (float) i;
        for (int k = 0; k < 3; ++k)
        {
            const float F = juce::jlimit (30.0f, std::max (30.0f, 0.45f * fs), rows[i][k] * (1 - t) + rows[i + 1][k] * t);
            const auto c = bandPass (fs, F, Q);
            c.into (s.biquads[(size_t) k]);
            c.into (s.cascadeL[(size_t) k]);
        }
        s.biquadCache[0] = p;
        s.biquadCache[1] = Q;
        s.biquadCache[2] = node.gain;
        s.preparedSampleRate = fs;
        s.coefficientsDirty = false;
    }
    perChannel (mono, inL, inR, yL, yR, n, [&] (int ch, const float* x, float* y)
    {
        auto* bands = ch == 0 ? s.biquads.data() : s.cascadeL.data();
        for (int i = 0; i < n; ++i)
            y[i] = G * (bands[0].process (x[i]) + bands[1].process (x[i]) + bands[2].process (x[i]));
        for (int k = 0; k < 3; ++k)
            bands[k].flushDenormals();
    });
    // cascadeL no longer holds a cascade design, and a count of 0 makes cascade build one before
    // it uses the sets again.
    s.cascadeSections = 0;
    s.cascadeType = juce::String();
}

// Four one-pole stages in series with tanh saturation, the last stage fed back to the input.
// Nothing is cached; the few factors are computed per block.
void ladder (const ZavivGraphNode& node, NodeDSPState& s, const float* inL, const float* inR, float* yL, float* yR, int n,
             float fs, bool mono)
{
    const float fc = juce::jlimit (20.0f, std::max (20.0f, 0.45f * fs), node.frequency);
    // Share of the distance a one-pole stage covers in one sample; at 48000 and 1000 Hz it is
    // about 0.123.
    const float g = juce::jlimit (0.001f, 0.95f, 1.0f - std::exp (-2.0f * piF * fc / fs));
    const float k = 4.0f * std::max (node.q, 0.0f);
    const float G = std::pow (10.0f, node.gain / 20.0f);
    const int mode = node.subType == "HP" ? 1 : node.subType == "BP" ? 2 : 0;
    perChannel (mono, inL, inR, yL, yR, n, [&] (int ch, const float* x, float* y)
    {
        auto& st = ch == 0 ? s.ladderL : s.ladderR;
        for (int i = 0; i < n; ++i)
        {
            const float v = x[i];
            // Feedback uses st[3] from the previous sample. The 0.3 * v part raises the drive
            // along with the resonance: at k = 4 the input counts 1 + 4 * 0.3 = 2.2 times.
            const float u = std::tanh (v - k * (st[3] - 0.3f * v));
            // Taken before the updates, so each stage subtracts its own old state while its input
            // is the new state of the stage before it.
            const float t1 = std::tanh (st[0]), t2 = std::tanh (st[1]), t3 = std::tanh (st[2]), t4 = std::tanh (st[3]);
            st[0] += g * (u - t1);
            st[1] += g * (std::tanh (st[0]) - t2);
            st[2] += g * (std::tanh (st[1]) - t3);
            st[3] += g * (std::tanh (st[2]) - t4);
            y[i] = mode == 1 ? G * (v - st[3]) : mode == 2 ? G * (v - st[2]) : G * st[3];
        }
        // As in stateVariable, the negated test catches NaN too, so one bad block does not leave
        // the ladder stuck on it.
        for (auto& v : st)
            if (! (std::abs (v) >= 1e-30f)) v = 0.0f;
    });
}
} // namespace

// Returns true once a type has been handled. The state variable filter, the crossover and the
// Linkwitz-Riley split also write the second output pair; the other types are not given it, so y1L
// and y1R keep what they held.
bool processFilter (const ZavivGraphNode& node, NodeDSPState& s, const float* inL, const float* inR, float* y0L, float* y0R,
                    float* y1L, float* y1R, int n, double sampleRate, bool mono)
{
    const juce::String& t = node.type;
    const auto fs = (float) sampleRate;
    if (t == "generalFilter" || t == "peakingEQ" || t == "shelvingEQ" || t == "dcBlockFilter" || t == "allPassFilter"
        || t == "toneControl")
        return biquadGroup (node, s, inL, inR, y0L, y0R, n, fs, mono);
    if (t == "stateVariableFilter") { stateVariable (node, s, inL, inR, y0L, y0R, y1L, y1R, n, fs, mono); return true; }
    if (t == "crossover") { crossoverNode (node, s, inL, inR, y0L, y0R, y1L, y1R, n, fs, mono); return true; }
    if (t == "linkwitzRileyFilter") { linkwitzRiley (node, s, inL, inR, y0L, y0R, y1L, y1R, n, fs, mono); return true; }
    if (t == "butterworthFilter" || t == "besselFilter" || t == "chebyshevFilter") { cascade (node, s, inL, inR, y0L, y0R, n, fs, mono); return true; }
    if (t == "firFilter") { fir (node, s, inL, inR, y0L, y0R, n, fs, mono); return true; }
    if (t == "movingAverageFilter") { movingAverage (node, s, inL, inR, y0L, y0R, n, mono); return true; }
    if (t == "combFilter") { comb (node, s, inL, inR, y0L, y0R, n, fs, mono); return true; }
    if (t == "formantFilter") { formant (node, s, inL, inR, y0L, y0R, n, fs, mono); return true; }
    if (t == "ladderFilter") { ladder (node, s, inL, inR, y0L, y0R, n, fs, mono); return true; }
    return false;
}
} // namespace ZavivNodes
