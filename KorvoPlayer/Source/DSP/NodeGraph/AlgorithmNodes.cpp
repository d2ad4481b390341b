// Ready-made algorithm nodes and the framework-processor nodes of the node graph. Audio
// thread: the framework objects and modulation buffers were prepared by the loader (or by
// prepare while the device was stopped) and are only used within that preparation here.

#include "DSP/NodeGraph/NodeFamilies.h"
#include "DSP/NodeGraph/NodeMath.h"

#include <cmath>

namespace ZavivNodes
{
namespace
{
// Butterworth low-pass by the bilinear transform: unity gain at DC, a double zero at Nyquist. The
// fourth coefficient is a0, and it is 1 here because n has already scaled the others. f must be
// above zero and below fs / 2, where the tangent runs off to infinity; callers cap it at 0.45 *
// fs, where K is about 6.3.
void lowPass707 (Biquad& q, float fs, float f)
{
    const float K = std::tan (3.1415927f * f / fs), B = 1.0f / K, n = 1.0f / (1.0f + 1.4144272f * B + B * B);
    q.setCoefficients (n, 2 * n, n, 1, 2 * n * (1 - B * B), (1 - 1.4144272f * B + B * B) * n);
}
// The mirror of lowPass707, written in K instead of 1 / K: the numerator sums to zero, so DC is
// blocked, and the gain at Nyquist is 1. The same limits on f apply.
void highPass707 (Biquad& q, float fs, float f)
{
    const float K = std::tan (3.1415927f * f / fs), m = 1.0f / (1.0f + 1.4144272f * K + K * K);
    q.setCoefficients (m, -2 * m, m, 1, 2 * m * (K * K - 1), (1 - 1.4144272f * K + K * K) * m);
}
// Second-order shelf with a Q of 0.707. g is the linear gain of the shelf, not decibels: A is its
// square root and the response settles at A * A. With g = 1 numerator and denominator are equal
// and the filter is flat. Unlike the two filters above, the coefficients are passed with their own
// a0, not scaled to 1.
void shelfInto (Biquad& q, bool high, float fs, float f, float g)
{
    const float A = std::sqrt (std::max (g, 1e-15f)), w = 2 * 3.1415927f * std::max (f, 2.0f) / fs;
    const float beta = std::sin (w) * std::sqrt (A) / 0.707f, c = std::cos (w);
    if (! high)
        q.setCoefficients (A * (A + 1 - (A - 1) * c + beta), 2 * A * (A - 1 - (A + 1) * c), A * (A + 1 - (A - 1) * c - beta),
                           A + 1 + (A - 1) * c + beta, -2 * (A - 1 + (A + 1) * c), A + 1 + (A - 1) * c - beta);
    else
        q.setCoefficients (A * (A + 1 + (A - 1) * c + beta), -2 * A * (A - 1 + (A + 1) * c), A * (A + 1 + (A - 1) * c - beta),
                           A + 1 - (A - 1) * c + beta, 2 * (A - 1 - (A + 1) * c), A + 1 - (A - 1) * c - beta);
}

void passThrough (const float* xL, const float* xR, float* yL, float* yR, int n)
{
    // For mono the caller may hand in one buffer as both outputs; the second copy is then skipped
    // so the right input does not overwrite the left.
    std::copy (xL, xL + n, yL);
    if (yR != yL)
        std::copy (xR, xR + n, yR);
}

// Flanger and chorus share one modulated delay line per channel. Each sample reads the line at a
// sine-swept distance behind the write position, stores input plus feedback, then crossfades dry
// and delayed sound by depth: 0 is dry, 1 is the delayed signal alone. It reports the node as
// handled even when it can only pass the input through.
bool modulatedDelay (const ZavivGraphNode& node, NodeDSPState& s, const float* xL, const float* xR, float* yL, float* yR,
                     int n, double fs, bool mono)
{
    const bool flanger = node.type == "flanger";
    const float delayMs = flanger ? juce::jlimit (0.1f, 20.0f, node.delayTime) : juce::jlimit (5.0f, 60.0f, node.delayTime);
    const double rate = flanger ? juce::jlimit (0.01, 5.0, (double) node.lfoRate) : juce::jlimit (0.05, 10.0, (double) node.lfoRate);
    const float depth = juce::jlimit (0.0f, 1.0f, node.depth);
    const float fb = flanger ? juce::jlimit (0.0f, 0.95f, node.feedback) : juce::jlimit (0.0f, 0.9f, node.feedback);
    // The length covers the longest delay of the sweep plus a few slots for interpolation. The
    // flanger sweeps up to delayMs, so 5 ms at 48 kHz needs about 242 slots; the chorus swings 3
    // ms to either side of delayMs, hence the extra 3.
    const auto N = flanger ? (size_t) std::ceil (fs * delayMs * 0.001) + 2 : (size_t) std::ceil (fs * (delayMs + 3.0) * 0.001) + 4;
    auto& bl = s.modulationBuffers[0];
    auto& br = s.modulationBuffers[1];
    if (bl.size() != N)
    {
        // Growing past the reserved capacity would allocate on the audio thread, so the node stays
        // dry until larger buffers are in place. Within the capacity a resize only changes the
        // length, and the write index restarts so that it lies inside the new one.
        if (bl.capacity() < N || br.capacity() < N)
        {
            passThrough (xL, xR, yL, yR, n);
            return true;
        }
        bl.resize (N, 0.0f);
        br.resize (N, 0.0f);
        s.modulationIndex = 0;
    }
    const double inc = rate * twoPi / fs;
    const double offsetR = flanger ? juce::MathConstants<double>::pi : juce::MathConstants<double>::halfPi;
    // The right channel runs half a cycle ahead in the flanger and a quarter cycle in the chorus.
    // The stored phase is below a full turn and so is the offset, so one subtraction is enough to
    // wrap the sum.
    double phi[2] = { s.lfoPhase, s.lfoPhase + offsetR };
    if (phi[1] >= twoPi) phi[1] -= twoPi;
    auto w = (size_t) (s.modulationIndex % N);
    const double h = delayMs * 0.001 * fs * 0.5;
    for (int i = 0; i < n; ++i)
    {
        for (int ch = 0; ch < (mono ? 1 : 2); ++ch)
        {
            auto& buf = ch == 0 ? bl : br;
            const double sn = std::sin (phi[ch]);
            // The flanger expression reduces to h + h * sn, a sweep from 0 to delayMs, and the
            // chorus moves around its base delay: 20 ms at 48 kHz gives 816 to 1104 samples. The
            // floor of one sample matters because slot w is read before it is written, so a
            // shorter delay would blend in the oldest sample of the line.
            const double d = flanger ? std::max (h + 2.0 * h * ((0.5 * sn + 0.5) - 0.5), 1.0)
                                     : std::max (delayMs * 0.001 * fs + 0.003 * fs * sn, 1.0);
            double p = (double) w - d;
            while (p < 0.0) p += (double) N;
            while (p >= (double) N) p -= (double) N;
            const auto k = (size_t) p;
            // Linear interpolation between slot k and the next newer one, with the modulo joining
            // the end of the line to its start.
            const float v = buf[k] + (buf[(k + 1) % N] - buf[k]) * (float) (p - (double) k);
            const float x = (ch == 0 ? xL : xR)[i];
            // The feedback limits of 0.95 and 0.9 keep the loop gain below one, so echoes die
            // away.
            buf[w] = x + fb * v;
            (ch == 0 ? yL : yR)[i] = x + depth * (v - x);
        }
        w = (w + 1) % N;
        for (auto& ph : phi)
        {
            ph += inc;
            if (ph >= twoPi) ph -= twoPi;
        }
    }
    s.modulationIndex = w;
    // Only the left phase is kept; the right one is derived from it again at the next block.
    s.lfoPhase = phi[0];
    copyMono (mono, yL, yR, n);
    return true;
}
} // namespace

// Returns true when the node type belongs to this family and the output has been written, false
// when it does not. Node fields are reused with a meaning per type: dynamicBassBoost takes q as a
// frequency and offset as a level, loudness takes threshold as a frequency, automaticVolumeControl
// takes release as a gate level. Check the branch before changing a field's range or unit.
bool processADIAlgo (const ZavivGraphNode& node, NodeDSPState& s, const float* xL, const float* xR, float* yL, float* yR,
                     float*, float*, int n, double sampleRate, bool mono)
{
    const juce::String& t = node.type;
    const auto fs = (float) sampleRate;
    const int channels = mono ? 1 : 2;
    // Holds the clamped settings the current coefficients were built from. A branch redesigns its
    // filters only when one of these moves or the dirty flag is set, and a new setting that shapes
    // a filter must join both the test and the store.
    auto& cache = s.biquadCache;

    if (t == "flanger" || t == "vocalChorus")
        return modulatedDelay (node, s, xL, xR, yL, yR, n, sampleRate, mono);

    if (t == "superBass")
    {
        const float f = std::min (juce::jlimit (20.0f, 500.0f, node.frequency), 0.45f * fs);
        // The dry signal already carries the lows once, so one is taken off: an offset of 1 leaves
        // them alone, 0 subtracts the low-passed part and 3 adds it twice more.
        const float amount = juce::jlimit (0.0f, 3.0f, node.gain), low = juce::jlimit (0.0f, 3.0f, node.offset) - 1.0f;
        if (s.coefficientsDirty || cache[0] != f)
        {
            lowPass707 (s.biquads[0], fs, f);
            s.biquads[1].copyCoefficients (s.biquads[0]);
            highPass707 (s.biquads[2], fs, f);
            s.biquads[3].copyCoefficients (s.biquads[2]);
            cache[0] = f;
            s.coefficientsDirty = false;
        }
        for (int ch = 0; ch < channels; ++ch)
        {
            const float* x = ch == 0 ? xL : xR;
            float* y = ch == 0 ? yL : yR;
            for (int i = 0; i < n; ++i)
            {
                const float lo = s.biquads[(size_t) ch].process (x[i]);
                // tanh makes odd harmonics of the bass and bounds them to one; the high-pass at
                // the same corner then thins out the fundamental, leaving mostly the overtones.
                // Filters 0 and 1 are the low-passes for left and right, 2 and 3 the high-passes.
                const float h = s.biquads[(size_t) ch + 2].process (amount * std::tanh (2.0f * lo));
                y[i] = x[i] + low * lo + h;
            }
        }
        for (auto& q : s.biquads) q.flushDenormals();
        copyMono (mono, yL, yR, n);
        return true;
    }

    if (t == "dynamicBassBoost")
    {
        const float cutoff = std::min (juce::jlimit (20.0f, 250.0f, node.frequency), 0.45f * fs);
        const float fb = std::min (juce::jlimit (20.0f, 300.0f, node.q), 0.45f * fs);
        const float gain = juce::jlimit (0.0f, 16.0f, node.gain);
        const float T = juce::jlimit (-20.0f, 10.0f, node.threshold), F = juce::jlimit (-100.0f, -20.0f, node.offset);
        const float attack = juce::jlimit (0.0f, 500.0f, node.attack);
        const float ratio = juce::jlimit (1.0f, 15.0f, node.ratio);
        if (s.coefficientsDirty || cache[0] != cutoff || cache[1] != fb || cache[2] != gain)
        {
            lowPass707 (s.biquads[0], fs, cutoff);
            s.biquads[1].copyCoefficients (s.biquads[0]);
            // Peaking filter at fb with a Q of 1, designed for the full boost. A is the square
            // root of the linear gain, so 12 dB gives A near 2 and a peak near 4.
            const float A = std::sqrt (std::max (fromDb (gain), 1e-15f)), w = 6.2831855f * std::max (fb, 2.0f) / fs;
            const float alpha = 0.5f * std::sin (w);
            s.biquads[2].setCoefficients (1 + alpha * A, -2 * std::cos (w), 1 - alpha * A, 1 + alpha / A, -2 * std::cos (w), 1 - alpha / A);
            s.biquads[3].copyCoefficients (s.biquads[2]);
            cache[0] = cutoff; cache[1] = fb; cache[2] = gain;
            s.coefficientsDirty = false;
        }
        // Without smoothing the coefficient is 0 and the detector follows each sample; the test
        // also avoids a division by zero.
        const float c = attack > 0.0f ? (float) std::exp (-1.0 / (sampleRate * attack * 0.001)) : 0.0f;
        auto& ms = s.adiState.meanSquare;
        const float maxLinear = fromDb (gain);
        for (int i = 0; i < n; ++i)
        {
            const float x = xL[i], y = mono ? x : xR[i];
            const float lowL = s.biquads[0].process (x);
            const float l = mono ? lowL : (lowL + s.biquads[1].process (y)) * 0.5f;
            ms = c * ms + (1 - c) * l * l;
            const float L = levelDb (std::sqrt (ms));
            // Quiet bass gets the whole gain, bass at or above T gets none, and a curve joins the
            // two. With gain 12, F -50, T -10, ratio 2 and a level of -20 dB, the position is 0.75
            // and the boost 12 * sqrt(0.25) = 6 dB. A higher ratio holds the boost up for longer.
            float boost = L <= F ? gain : L >= T ? 0.0f
                                                 : gain * std::pow (1.0f - (L - F) / std::max (T - F, 0.001f), 1.0f / ratio);
            // The peaking filter stays fixed while k scales its contribution per sample, so no
            // coefficients are recomputed as the level moves. k is 1 at full boost and about 0.5
            // for 6 dB out of 12.
            const float k = fromDb (boost) / maxLinear;
            yL[i] = x + (s.biquads[2].process (x) - x) * k;
            if (! mono)
                yR[i] = y + (s.biquads[3].process (y) - y) * k;
        }
        guard (ms);
        for (auto& q : s.biquads) q.flushDenormals();
        copyMono (mono, yL, yR, n);
        return true;
    }

    if (t == "midnightMode")
    {
        // Limits a decibel setting to -24..24 and converts it; the constant is -24 dB as a linear
        // gain.
        auto linear = [] (float db) { return db < -24.0f ? 0.063095726f : fromDb (std::min (db, 24.0f)); };
        const float gin = linear (node.gain), gout = linear (node.offset);
        const float T = juce::jlimit (-60.0f, 0.0f, node.threshold), R = juce::jlimit (1.0f, 20.0f, node.ratio);
        const float a = (float) std::exp (-1.0 / (sampleRate * juce::jlimit (0.1f, 500.0f, node.attack) * 0.001));
        const float r = (float) std::exp (-1.0 / (sampleRate * juce::jlimit (1.0f, 2000.0f, node.release) * 0.001));
        const float floorDb = juce::jlimit (-80.0f, -20.0f, node.knee);
        auto& g = s.adiState.gain;
        for (int i = 0; i < n; ++i)
        {
            const float x = xL[i], y = mono ? x : xR[i];
            // Both channels are measured after the input gain and the louder one decides, so they
            // share one gain and the stereo image holds. The 1e-7 floor keeps the logarithm finite
            // in silence, at -140 dB.
            const float L = 20.0f * std::log10 (std::max ({ std::abs (gin * x), std::abs (gin * y), 1e-7f }));
            // Levels are squeezed towards T from both sides. With T = -30 and R = 4, an input at
            // -10 dB gets -15 dB and one at -50 dB gets +15 dB. Below floorDb the gain drops to
            // -20 dB instead, so background noise is not lifted.
            const float db = L < floorDb ? -20.0f : L > T ? -(L - T) * (1 - 1 / R) : (T - L) * (1 - 1 / R);
            const float target = fromDb (db);
            // A falling gain uses the attack time, a rising one the release time.
            const float c = target < g[0] ? a : r;
            g[0] = c * g[0] + (1 - c) * target;
            g[1] = c * g[1] + (1 - c) * target;
            yL[i] = gout * (gin * x * g[0]);
            if (! mono)
                yR[i] = gout * (gin * y * g[1]);
        }
        if (mono) g[1] = g[0];
        copyMono (mono, yL, yR, n);
        return true;
    }

    if (t == "phatStereo")
    {
        const float f = std::min (juce::jlimit (200.0f, 5000.0f, node.frequency), 0.45f * fs);
        const float k = node.gain < -80.0f ? 0.0001f : fromDb (std::min (node.gain, 6.0f));
        if (s.coefficientsDirty || cache[0] != f)
        {
            const float n2 = 1.0f / std::tan (3.1415927f * f / fs), c = 1.0f / (1.0f + n2 / 0.707f + n2 * n2);
            s.biquads[0].setCoefficients (c, 2 * c, c, 1, 2 * c * (1 - n2 * n2), c * (1 - n2 / 0.707f + n2 * n2));
            cache[0] = f;
            s.coefficientsDirty = false;
        }
        for (int i = 0; i < n; ++i)
        {
            const float l = xL[i], r = mono ? l : xR[i];
            // One filter serves both outputs, as the right takes the same low-passed difference
            // with its sign flipped. With k = 1, a low-frequency input of 1 on the left and 0 on
            // the right becomes 1 and -0.5. Identical channels have no difference and come out at
            // half level.
            const float side = s.biquads[0].process (l - r);
            yL[i] = (l + k * side) * 0.5f;
            if (! mono)
                yR[i] = (r - k * side) * 0.5f;
        }
        s.biquads[0].flushDenormals();
        copyMono (mono, yL, yR, n);
        return true;
    }

    if (t == "loudness")
    {
        const float vol = juce::jlimit (-40.0f, 0.0f, node.gain);
        const float lowF = std::min (juce::jlimit (20.0f, 500.0f, node.frequency), 0.45f * fs);
        const float highF = std::min (juce::jlimit (1000.0f, 12000.0f, node.threshold), 0.45f * fs);
        if (s.coefficientsDirty || cache[0] != lowF || cache[1] != highF || cache[2] != vol)
        {
            // The lower the volume, the stronger the shelves, up to 12 dB of bass and 8 dB of
            // treble at -40 dB. At -20 dB c is 0.5, giving 6 and 4 dB; at 0 dB both are flat.
            const float c = juce::jlimit (0.0f, 1.0f, vol / -40.0f);
            shelfInto (s.biquads[0], false, fs, lowF, fromDb (12 * c));
            s.biquads[1].copyCoefficients (s.biquads[0]);
            shelfInto (s.biquads[2], true, fs, highF, fromDb (8 * c));
            s.biquads[3].copyCoefficients (s.biquads[2]);
            cache[0] = lowF; cache[1] = highF; cache[2] = vol;
            s.coefficientsDirty = false;
        }
        const float v = fromDb (vol);
        for (int ch = 0; ch < channels; ++ch)
        {
            const float* x = ch == 0 ? xL : xR;
            float* y = ch == 0 ? yL : yR;
            for (int i = 0; i < n; ++i)
                y[i] = s.biquads[(size_t) ch + 2].process (s.biquads[(size_t) ch].process (v * x[i]));
        }
        for (auto& q : s.biquads) q.flushDenormals();
        copyMono (mono, yL, yR, n);
        return true;
    }

    if (t == "automaticVolumeControl")
    {
        const float target = juce::jlimit (-18.0f, -3.0f, node.threshold);
        const float maxBoost = juce::jlimit (0.0f, 15.0f, node.gain), maxCut = juce::jlimit (0.0f, 30.0f, node.offset);
        const float gate = juce::jlimit (-60.0f, -20.0f, node.release);
        const float fast = (float) std::exp (-1.0 / (sampleRate * 0.01));
        // Here attack is in seconds, not milliseconds as in the other branches, and it sets how
        // slowly the gain rises. Cuts use the fixed 10 ms time above.
        const float slow = (float) std::exp (-1.0 / (sampleRate * juce::jlimit (0.02f, 12.0f, node.attack)));
        const float det = (float) std::exp (-1.0 / (sampleRate * 0.005));
        auto& ms = s.adiState.meanSquare;
        auto& g = s.adiState.gain;
        for (int i = 0; i < n; ++i)
        {
            const float x = xL[i], y = mono ? x : xR[i];
            const float p = std::max (std::abs (x), std::abs (y));
            ms = det * ms + (1 - det) * p * p;
            const float L = levelDb (std::sqrt (ms));
            // Below the gate the present gain becomes the target, so pauses do not pump the noise
            // up. Otherwise the target is the distance to the wanted level: -12 wanted and -30
            // measured asks for 18 dB, which maxBoost then limits.
            float db = L < gate ? levelDb (g[0]) : target - L;
            db = juce::jlimit (-maxCut, maxBoost, db);
            const float tg = fromDb (db);
            const float c = tg < g[0] ? fast : slow;
            g[0] = c * g[0] + (1 - c) * tg;
            g[1] = c * g[1] + (1 - c) * tg;
            yL[i] = x * g[0];
            if (! mono)
                yR[i] = y * g[1];
        }
        guard (ms);
        if (mono) g[1] = g[0];
        copyMono (mono, yL, yR, n);
        return true;
    }
    return false;
}

//==============================================================================
bool processJuceDsp (const ZavivGraphNode& node, NodeDSPState& s, const float* aL, const float* aR, const float* bL,
                     const float* bR, float* yL, float* yR, float*, float*, int n, double sampleRate, bool aMono, bool bMono)
{
    const juce::String& t = node.type;
    const bool isType = t == "reverb" || t == "phaser" || t == "noiseGate" || t == "panner" || t == "dryWetMixer";
    if (! isType)
        return false;

    const bool prepared = (t == "reverb" && s.reverbPrepared && s.reverb != nullptr)
                          || (t == "phaser" && s.phaserPrepared && s.phaser != nullptr)
                          || (t == "noiseGate" && s.noiseGatePrepared && s.noiseGate != nullptr)
                          || (t == "panner" && s.pannerPrepared && s.panner != nullptr)
                          || (t == "dryWetMixer" && s.dryWetMixerPrepared && s.dryWetMixer != nullptr);
    // Preparation allocates, so it happens on the loader's or prepare's thread; a node the
    // audio thread meets unprepared (or at another rate) passes its input through meanwhile.
    if (! prepared || s.preparedSampleRate != sampleRate || yR == yL)
    {
        // A shared output buffer also ends up here, because the framework block below needs two
        // separate channels. For the mixer this means input A, the dry side, is heard alone.
        passThrough (aL, aR, yL, yR, n);
        return true;
    }

    if (t == "reverb")
    {
        juce::Reverb::Parameters p;
        p.roomSize = juce::jlimit (0.0f, 1.0f, node.roomSize);
        p.damping = juce::jlimit (0.0f, 1.0f, node.damping);
        p.wetLevel = juce::jlimit (0.0f, 1.0f, node.wetLevel);
        p.dryLevel = juce::jlimit (0.0f, 1.0f, node.dryLevel);
        p.width = juce::jlimit (0.0f, 1.0f, node.stereoWidth);
        p.freezeMode = juce::jlimit (0.0f, 1.0f, node.freezeMode);
        s.reverb->setParameters (p);
        s.reverb->setEnabled (true);
    }
    else if (t == "phaser")
    {
        // The framework expects a rate below 100 Hz, hence the cap just under it.
        s.phaser->setRate (juce::jlimit (0.0f, 99.9f, node.lfoRate));
        s.phaser->setDepth (juce::jlimit (0.0f, 1.0f, node.depth));
        s.phaser->setCentreFrequency (juce::jlimit (100.0f, 8000.0f, node.frequency));
        s.phaser->setFeedback (juce::jlimit (-1.0f, 1.0f, node.feedback));
        s.phaser->setMix (juce::jlimit (0.0f, 1.0f, node.mix));
    }
    else if (t == "noiseGate")
    {
        s.noiseGate->setThreshold (node.threshold);
        s.noiseGate->setRatio (std::max (node.ratio, 1.0f));
        s.noiseGate->setAttack (std::max (node.attack, 0.1f));
        s.noiseGate->setRelease (std::max (node.release, 1.0f));
    }
    else if (t == "panner")
    {
        // The selector is cast straight to the framework's enum, so values outside 0..6 fall back
        // to 1, the balanced rule. The mixer below falls back to 0, the linear one.
        const int rule = node.selector >= 0 && node.selector <= 6 ? node.selector : 1;
        s.panner->setRule ((juce::dsp::PannerRule) rule);
        s.panner->setPan (juce::jlimit (-1.0f, 1.0f, node.pan));
    }
    else
    {
        const int rule = node.selector >= 1 && node.selector <= 6 ? node.selector : 0;
        s.dryWetMixer->setMixingRule ((juce::dsp::DryWetMixingRule) rule);
        s.dryWetMixer->setWetMixProportion (juce::jlimit (0.0f, 1.0f, node.mix));
    }

    // The framework objects were prepared for juceBlockCapacity samples: longer blocks go in parts.
    const int chunk = std::max (1, s.juceBlockCapacity);
    const bool mixer = t == "dryWetMixer";
    // With a capacity of 512, a block of 1000 runs as 512 and then 488 samples. Filter and
    // envelope state carries over between the parts.
    for (int offset = 0; offset < n; offset += chunk)
    {
        const int m = std::min (chunk, n - offset);
        const float* srcL = (mixer ? bL : aL) + offset;
        const float* srcR = (mixer ? bR : aR) + offset;
        // The framework processes in place, so the input is copied to the output first. For the
        // mixer that input is B, the wet side, while A is still to be read as dry, so the outputs
        // must not share memory with A.
        std::copy (srcL, srcL + m, yL + offset);
        std::copy (srcR, srcR + m, yR + offset);
        float* out[2] = { yL + offset, yR + offset };
        juce::dsp::AudioBlock<float> block (out, 2, (size_t) m);
        juce::dsp::ProcessContextReplacing<float> context (block);
        if (t == "reverb") s.reverb->process (context);
        else if (t == "phaser") s.phaser->process (context);
        else if (t == "noiseGate") s.noiseGate->process (context);
        else if (t == "panner") s.panner->process (context);
        else
        {
            const float* dry[2] = { aL + offset, aR + offset };
            // The dry samples have to be pushed before the mix call, which blends them into the
            // wet block, and both calls must cover the same m samples.
            s.dryWetMixer->pushDrySamples (juce::dsp::AudioBlock<const float> (dry, 2, (size_t) m));
            s.dryWetMixer->mixWetSamples (block);
        }
    }

    // Keeps a mono input exactly mono at the output. Reverb and panner are left out because they
    // can make the two channels differ.
    if ((t == "phaser" || t == "noiseGate") && aMono)
        std::copy (yL, yL + n, yR);
    // The mix is mono only when both its inputs are.
    if (mixer && aMono && bMono)
        std::copy (yL, yL + n, yR);
    return true;
}
} // namespace ZavivNodes
