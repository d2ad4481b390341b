// The node types the graph host computes itself: arithmetic, logic, holds, oscillators, noise
// and delays, and the dispatch to the families. Audio thread; nothing here allocates.

#include "DSP/ZavivDSPProcessor.h"
#include "DSP/NodeGraph/NodeFamilies.h"
#include "DSP/NodeGraph/NodeMath.h"

#include <cmath>
#include <cstring>
#include <random>

using namespace ZavivNodes;

namespace
{

// Computes one node for one block of samples. processNode replaces absent inputs with silence and
// offers the node to processArithmetic, processFilter, processSource and the remaining families in
// turn until one accepts it; a type that none accepts is passed through. What has to outlive a
// block, such as phases, held values and delay lines, is kept in the node's NodeDSPState, which
// resetRunState returns to its starting values. Left and right outputs may be the same buffer, and
// mono input usually means the left result is computed once and copied.
inline double wrap (double phase) noexcept { return phase >= twoPi ? phase - twoPi : phase; }

// Keeps the divisor at least 1e-9 away from zero with its sign intact: 0.5 / 0 gives 5e8, while a
// divisor of -1e-12 counts as -1e-9. Zero itself counts as positive.
inline float divideGuarded (float a, float b) noexcept
{
    const float g = std::abs (b) >= 1e-9f ? b : (b < 0.0f ? -1e-9f : 1e-9f);
    return a / g;
}

// A sample is true when it is not exactly zero, so negative values are true as well. An unlisted
// mode passes on the truth of a alone.
inline bool logic (int mode, float a, float b) noexcept
{
    const bool p = a != 0.0f, q = b != 0.0f;
    switch (mode)
    {
        case 0: return p && q;
        case 1: return p || q;
        case 2: return ! (p && q);
        case 3: return ! (p || q);
        case 4: return p != q;
        default: return p;
    }
}

// Works on the 32-bit patterns of the floats, not on their values: XOR of two equal samples gives
// 0.0, AND of a sample with itself returns it. memcpy is the well-defined way to view a float's
// bits.
inline float bitwise (int mode, float a, float b) noexcept
{
    uint32_t x, y;
    std::memcpy (&x, &a, 4);
    std::memcpy (&y, &b, 4);
    uint32_t r = x;
    switch (mode)
    {
        case 0: r = x & y; break;
        case 1: r = x | y; break;
        case 2: r = ~(x & y); break;
        case 3: r = ~(x | y); break;
        case 4: r = x ^ y; break;
        default: break;
    }
    float f;
    std::memcpy (&f, &r, 4);
    return f;
}

inline bool edge (int mode, float previous, float a) noexcept
{
    return mode == 0 ? (previous <= 0.0f && a > 0.0f) : (previous > 0.0f && a <= 0.0f);
}

// The order must match the names in arithmeticOp, which turns an index in that table straight into
// an Op: "log2" is entry 9 and so is Log2. A new operation needs both entries at the same place,
// ahead of None.
enum class Op { LinearGain, MultiGain, Multiply, Division, Add, Subtract, Invert, AbCondition, Sqrt, Log2, Log10, Exp2,
                Abs, AbsMax, Max, Min, Trig, Scaler, Bitwise, LogicOp, ZeroCmp, ValueCross, Edge, OneShot, ValueHold,
                Tolerance, MaxHold, AbsMaxHold, None };

// Linear search by type name, run once per node and block. None means that the node belongs to one
// of the families.
Op arithmeticOp (const juce::String& t) noexcept
{
    static const char* const names[] = { "linearGain", "multiGain", "multiply", "division", "signalAdd", "signalSubtract",
                                         "signalInvert", "abCondition", "squareRoot", "log2", "log10", "exp2", "absoluteValue",
                                         "absMaxValue", "maxValue", "minValue", "trigonometry", "scaler", "bitwiseLogic",
                                         "logicOp", "zeroComparator", "valueCross", "edgeDetector", "oneShot", "valueHold",
                                         "toleranceAnalyzer", "maxHold", "absMaxHold" };
    for (int i = 0; i < (int) std::size (names); ++i)
        if (t == names[i])
            return (Op) i;
    return Op::None;
}

// One output sample from one pair of input samples, with no memory, so a channel can be computed
// in any order or be copied. Operations with one input ignore b.
float stateless (Op op, const ZavivGraphNode& node, float a, float b) noexcept
{
    switch (op)
    {
        case Op::LinearGain: return a * node.gain;
        case Op::MultiGain:
        case Op::Multiply: return a * b;
        case Op::Division: return divideGuarded (a, b);
        case Op::Add: return a + b;
        case Op::Subtract: return a - b;
        case Op::Invert: return -a;
        case Op::Sqrt: return std::sqrt (std::abs (a));
        // The small offset keeps log (0) finite: silence gives about -33.2 here and -10 for log10.
        // The sign of the input is dropped.
        case Op::Log2: return std::log2 (std::abs (a) + 1e-10f);
        case Op::Log10: return std::log10 (std::abs (a) + 1e-10f);
        // Limits the result to between 2^-20 and 2^20 = 1048576.
        case Op::Exp2: return std::exp2 (juce::jlimit (-20.0f, 20.0f, a));
        case Op::Abs: return std::abs (a);
        case Op::AbsMax: return std::max (std::abs (a), std::abs (b));
        case Op::Max: return std::max (a, b);
        case Op::Min: return std::min (a, b);
        case Op::Trig:
            switch (node.trigFunc)
            {
                case 0: return std::sin (a);
                // Stays just inside pi / 2, where the tangent has its pole, so the result is at
                // most about 14.1 in size.
                case 1: return std::cos (a);
                case 2: return std::tan (juce::jlimit (-1.5f, 1.5f, a));
                default: return a;
            }
        // The offset is taken away before the gain is applied: gain 2 and offset 0.5 turn 0.75
        // into 0.5.
        case Op::Scaler: return node.gain * (a - node.offset);
        case Op::ZeroCmp: return a > 0.0f ? 1.0f : (a < 0.0f ? -1.0f : 0.0f);
        case Op::Tolerance: return std::abs (a) < node.threshold ? 1.0f : 0.0f;
        case Op::LogicOp: return logic (node.logicMode, a, b) ? 1.0f : 0.0f;
        case Op::Bitwise: return bitwise (node.logicMode, a, b);
        default: return a;
    }
}
} // namespace

//==============================================================================
void NodeDSPState::resetRunState() noexcept
{
    // Clears signal memory but leaves settings and designs alone: neither firTaps nor
    // coefficientsDirty is touched here.
    for (auto* set : { &biquads, &cascadeL, &cascadeR })
        for (auto& f : *set)
            f.clear();
    for (auto* set : { &linkwitzRileyL, &linkwitzRileyR })
        for (auto& f : *set)
            f.clear();
    svfLow.clear();
    svfBand.clear();
    svfState.fill (0.0f);
    // The rings are zeroed without changing their size, so nothing is allocated. Their write
    // positions can stay where they are, because a ring full of zeros reads the same from any
    // slot.
    std::fill (firL.begin(), firL.end(), 0.0f);
    std::fill (firR.begin(), firR.end(), 0.0f);
    for (auto* v : { &movingAverageL, &movingAverageR })
        std::fill (v->begin(), v->end(), 0.0f);
    for (auto* set : { &auxBuffers, &runningAverageBuffers, &ksBuffers, &modulationBuffers })
        for (auto& v : *set)
            std::fill (v.begin(), v.end(), 0.0f);
    delayLineL.clear();
    delayLineR.clear();
    holdFlag = false;
    holdValues.fill (0.0f);
    previousInputs.fill (0.0f);
    firedFlags.fill (false);
    oscPhase = 0.0;
    for (auto& r : pinkRows)
        r.fill (0.0f);
    pinkCounters.fill (0);
    sweepPhase = sweepFrequency = 0.0;
    customVariables.fill (0.0f);
    ksLowpass.fill (0.0f);
    ksExcited = false;
    // Far above the gap that karplusStrong asks for, so the first loud sample after a reset plucks
    // the string without waiting.
    ksQuietCount = 1048576;
    detectorState.envelope = { 0.0f, 0.0f };
    // Gain starts at 1, which is no change in level; a 0 here would fade the signal in from
    // silence.
    detectorState.smoothedGain = { 1.0f, 1.0f };
    detectorState.meanSquare = { 0.0f, 0.0f };
    detectorState.holdCounter = { 0, 0 };
    adiState = {};
    lfoPhase = 0.0;
    runningAverageSums.fill (0.0f);
    ladderL.fill (0.0f);
    ladderR.fill (0.0f);
    crushHeld.fill (0.0f);
    crushCounter = 0;
    // A trigger requested before the reset is dropped and does not fire afterwards.
    manualTriggerPending.store (false);
    // These objects may not exist or not be prepared yet, so both conditions are checked before
    // reset is called.
    if (phaserPrepared && phaser != nullptr) phaser->reset();
    if (noiseGatePrepared && noiseGate != nullptr) noiseGate->reset();
    if (dryWetMixerPrepared && dryWetMixer != nullptr) dryWetMixer->reset();
    if (reverbPrepared && reverb != nullptr) reverb->reset();
}

//==============================================================================
namespace ZavivNodes
{
// Maps a 32-bit draw linearly to the range from -1 to 1. The generator is seeded on the first call
// and shared by the callers in this file, so left, right and different nodes take successive
// numbers from one sequence and do not repeat each other.
float whiteNoiseSample() noexcept
{
    static std::mt19937 generator { std::random_device {}() };
    const auto u = (double) (uint32_t) generator();
    return (float) (u * (1.0 / 4294967296.0) * 2.0 - 1.0);
}

// Sums seven held random values that are renewed at different rates, the slow ones supplying the
// low frequencies. A call renews at most one row, so the cost stays even. The counter runs from 0
// to 127 and is kept by the caller, as are the rows.
float pinkNoiseSample (std::array<float, 7>& rows, int& counter) noexcept
{
    const int c = counter;
    counter = (c + 1) % 128;
    if ((c & 1) == 0)
        rows[0] = whiteNoiseSample();
    else if (c + 1 < 128)
    {
        const int next = c + 1;
        // Picks the lowest set bit of next: 2 and 6 renew row 1, 4 renews row 2, and 64 renews row
        // 6, once per 128 samples. next is even and at most 126, so a bit from 1 to 6 is found.
        for (int k = 1; k <= 6; ++k)
            if ((next >> k) & 1)
            {
                rows[(size_t) k] = whiteNoiseSample();
                break;
            }
    }
    float sum = 0.0f;
    for (float r : rows)
        sum += r;
    // Dividing by the number of rows keeps the sum between -1 and 1.
    return sum / 7.0f;
}
} // namespace ZavivNodes

//==============================================================================
void ZavivDSPProcessor::processNode (const ZavivGraphNode& node, NodeDSPState& state, const float* aL, const float* aR,
                                     const float* bL, const float* bR, float* yL, float* yR, float* zL, float* zR, int n)
{
    const float* zero = silence.data();
    // Must be worked out before the null pointers are replaced. Afterwards two absent inputs would
    // both point at silence and look mono, and sineOsc, for one, would then drop its phase offset
    // between left and right.
    const bool aMono = aL != nullptr && aL == aR;
    const bool bMono = bL != nullptr && bL == bR;
    aL = aL != nullptr ? aL : zero;
    aR = aR != nullptr ? aR : zero;
    bL = bL != nullptr ? bL : zero;
    bR = bR != nullptr ? bR : zero;

    bool handled = false;
    // Reports through handled rather than a return value. It runs first, so a name in its table
    // takes precedence over the families.
    processArithmetic (node, state, aL, aR, bL, bR, yL, yR, zL, zR, n, aMono, bMono, handled);
    if (handled)
        return;
    if (processFilter (node, state, aL, aR, yL, yR, zL, zR, n, sampleRate, aMono))
        return;
    if (processSource (node, state, aL, aR, bL, yL, yR, zL, zR, n, aMono))
        return;
    // The chain stops at the first family that returns true, so a node is processed by one of them
    // at most.
    if (processNonLinear (node, state, aL, aR, bL, bR, yL, yR, n, sampleRate, aMono, bMono)
        || processDynamics (node, state, aL, aR, bL, bR, yL, yR, n, sampleRate, aMono, bMono)
        || processMixer (node, state, aL, aR, bL, bR, yL, yR, zL, zR, n, aMono, bMono)
        || processVolume (node, state, aL, aR, yL, yR, n, aMono)
        || processLevel (node, state, aL, aR, yL, yR, n, sampleRate, aMono)
        || processADIAlgo (node, state, aL, aR, yL, yR, zL, zR, n, sampleRate, aMono)
        || processJuceDsp (node, state, aL, aR, bL, bR, yL, yR, zL, zR, n, sampleRate, aMono, bMono)
        || processCustom (node, state, aL, aR, yL, yR, n, sampleRate, aMono))
        return;

    // No family knew the type: input 0 goes to output 0, and the second output pair is left as it
    // was.
    std::copy (aL, aL + n, yL);
    if (yR != yL)
        std::copy (aR, aR + n, yR);
}

void ZavivDSPProcessor::processArithmetic (const ZavivGraphNode& node, NodeDSPState& st, const float* aL, const float* aR,
                                           const float* bL, const float* bR, float* yL, float* yR, float* zL, float* zR,
                                           int n, bool aMono, bool bMono, bool& handled)
{
    const Op op = arithmeticOp (node.type);
    handled = op != Op::None;
    if (! handled)
        return;

    // Routes the two inputs to the two outputs, swapped or not, by comparing them sample by
    // sample.
    if (op == Op::AbCondition)
    {
        for (int i = 0; i < n; ++i)
        {
            // One decision is made for both channels, from the average of left and right, so a
            // stereo pair is not torn apart. Left 0.2 and right 0.6 count as 0.4.
            const float mA = aMono ? aL[i] : 0.5f * (aL[i] + aR[i]);
            const float mB = bMono ? bL[i] : 0.5f * (bL[i] + bR[i]);
            bool c = false;
            switch (node.logicMode)
            {
                case 0: c = mA > mB; break;
                case 1: c = mA < mB; break;
                // Modes 2 and 3 treat values closer than 1e-6 as equal, since an exact match of
                // floats is rare. In an unlisted mode c stays false, which sends b to the first
                // output and a to the second.
                case 2: c = std::abs (mA - mB) < 1e-6f; break;
                case 3: c = std::abs (mA - mB) >= 1e-6f; break;
                default: break;
            }
            // The four inputs are read before the first write, so the result holds even if an
            // output buffer is also an input buffer.
            const float al = aL[i], ar = aR[i], bl = bL[i], br = bR[i];
            yL[i] = c ? al : bl;
            zL[i] = c ? bl : al;
            if (yR != yL) yR[i] = c ? ar : br;
            if (zR != zL) zR[i] = c ? br : ar;
        }
        return;
    }

    const bool twoInputs = op == Op::OneShot || op == Op::ValueHold || op == Op::MaxHold || op == Op::AbsMaxHold;
    // These operations compare with earlier samples or hold a value, so they need the per-channel
    // loop and its state further down.
    const bool stateful = op == Op::ValueCross || op == Op::Edge || twoInputs;
    const bool leftOnly = twoInputs ? (aMono && bMono) : aMono;
    // Stateless types: the right channel is computed unless both inputs are mono (one-input
    // types: unless input 0 is).
    const bool usesB = op == Op::MultiGain || op == Op::Multiply || op == Op::Division || op == Op::Add
                       || op == Op::Subtract || op == Op::AbsMax || op == Op::Max || op == Op::Min || op == Op::Bitwise
                       || op == Op::LogicOp;
    // An operation that reads b may copy left to right just when both inputs are mono; mono a with
    // stereo b still gives two different channels.
    const bool copyRight = stateful ? leftOnly : (usesB ? (aMono && bMono) : aMono);

    if (! stateful)
    {
        for (int i = 0; i < n; ++i)
            yL[i] = stateless (op, node, aL[i], bL[i]);
        if (yR == yL)
            return;
        if (copyRight)
            std::copy (yL, yL + n, yR);
        else
            for (int i = 0; i < n; ++i)
                yR[i] = stateless (op, node, aR[i], bR[i]);
        return;
    }

    // The exchange reads and clears the request in one step, so one request fires once. The test
    // on op comes first, so the other operations do not use up a pending request.
    const bool trigger = (op == Op::OneShot || op == Op::ValueHold || op == Op::MaxHold || op == Op::AbsMaxHold)
                         && st.manualTriggerPending.exchange (false, std::memory_order_acq_rel);
    const int channels = (copyRight || yR == yL) ? 1 : 2;

    for (int ch = 0; ch < channels; ++ch)
    {
        const float* a = ch == 0 ? aL : aR;
        const float* b = ch == 0 ? bL : bR;
        float* y = ch == 0 ? yL : yR;
        // References into the state, so what the loop leaves in them is where the next block
        // carries on.
        float& prev = st.previousInputs[(size_t) ch];
        bool& fired = st.firedFlags[(size_t) ch];
        float& hold = st.holdValues[(size_t) ch];
        int start = 0;

        // A manual trigger takes the place of sample 0: a one-shot fires, the holds capture the
        // current input. The loop then starts at 1 and prev is set here, so that sample 1 is
        // compared with sample 0.
        if (trigger && n > 0)
        {
            if (op == Op::OneShot)
            {
                y[0] = 1.0f;
                fired = true;
            }
            else
            {
                hold = op == Op::AbsMaxHold ? std::abs (a[0]) : a[0];
                y[0] = hold;
            }
            prev = a[0];
            start = 1;
        }

        for (int i = start; i < n; ++i)
        {
            const float x = a[i];
            switch (op)
            {
                // Reports 1 for the one sample on which the input changes sides, in either
                // direction. With threshold 0.5, the inputs 0.4, 0.6, 0.7 give 1 at 0.6 and 0 at
                // 0.7.
                case Op::ValueCross: y[i] = ((node.threshold < x) != (node.threshold < prev)) ? 1.0f : 0.0f; prev = x; break;
                case Op::Edge: y[i] = edge (node.logicMode, prev, x) ? 1.0f : 0.0f; prev = x; break;
                case Op::OneShot:
                    // The reset is looked at before the edge, so a reset and an edge on the same
                    // sample fire again. While b stays nonzero each new edge gives a pulse;
                    // otherwise one pulse comes out until the next reset.
                    if (b[i] != 0.0f)
                        fired = false;
                    if (fired)
                        y[i] = 0.0f;
                    else if (edge (node.logicMode, prev, x))
                    {
                        y[i] = 1.0f;
                        fired = true;
                    }
                    else
                        y[i] = 0.0f;
                    prev = x;
                    break;
                case Op::ValueHold: if (b[i] != 0.0f) hold = x; y[i] = hold; break;
                // A nonzero b restarts the maximum from the current sample instead of from zero.
                case Op::MaxHold: hold = b[i] != 0.0f ? x : std::max (hold, x); y[i] = hold; break;
                case Op::AbsMaxHold: hold = b[i] != 0.0f ? std::abs (x) : std::max (hold, std::abs (x)); y[i] = hold; break;
                default: break;
            }
        }
    }

    if (channels == 1)
    {
        if (yR != yL)
            std::copy (yL, yL + n, yR);
        // Keeps the right channel's state in step with the left, so that an input turning stereo
        // later continues from the same values rather than from old ones.
        st.previousInputs[1] = st.previousInputs[0];
        st.firedFlags[1] = st.firedFlags[0];
        st.holdValues[1] = st.holdValues[0];
    }
    juce::ignoreUnused (zR);
}

//==============================================================================
bool ZavivDSPProcessor::processSource (const ZavivGraphNode& node, NodeDSPState& st, const float* aL, const float* aR,
                                       const float* bL, float* yL, float* yR, float* zL, float* zR, int n, bool aMono)
{
    const juce::String& t = node.type;
    const double sr = sampleRate;
    const float g = node.gain;

    // Runs a waveform given as a function of the phase, from 0 up to 2 pi, and writes the same
    // sample to both channels.
    auto fixedOsc = [&] (auto shape)
    {
        const double f = juce::jlimit (0.1, 20000.0, (double) node.frequency);
        const double inc = twoPi * f / sr;
        double phi = st.oscPhase;
        for (int i = 0; i < n; ++i)
        {
            yL[i] = yR[i] = shape (phi);
            phi = wrap (phi + inc);
        }
        st.oscPhase = phi;
    };

    if (t == "sineOsc")
    {
        const double f = juce::jlimit (0.1, 20000.0, (double) node.frequency);
        const double inc = twoPi * f / sr;
        double phi = st.oscPhase;
        // Derived from the stored left phase in each block, so a changed node.phase takes effect
        // at the next block and the two channels cannot drift apart.
        double phiR = phi + (double) node.phase;
        for (int i = 0; i < n; ++i)
        {
            yL[i] = g * (float) std::sin (phi);
            yR[i] = aMono ? yL[i] : g * (float) std::sin (phiR);
            phi = wrap (phi + inc);
            phiR = wrap (phiR + inc);
        }
        st.oscPhase = phi;
        return true;
    }
    if (t == "squareOsc") { fixedOsc ([g] (double p) { return std::sin (p) >= 0.0 ? g : -g; }); return true; }
    // asin (sin (p)) folds the phase into a straight rise and fall between -pi / 2 and pi / 2; the
    // factor 2 / pi scales that to -1 to 1.
    if (t == "triangleOsc") { fixedOsc ([g] (double p) { return g * (float) (2.0 / juce::MathConstants<double>::pi * std::asin (std::sin (p))); }); return true; }
    // A falling ramp: a quarter of the way round it is at -0.5, near half way it reaches -1 and
    // jumps to 1, and at three quarters it is back at 0.5.
    if (t == "sawtoothOsc") { fixedOsc ([g] (double p) { return g * (float) (-2.0 / juce::MathConstants<double>::pi * std::atan (std::tan (p / 2.0))); }); return true; }
    if (t == "pulseOsc")
    {
        const double d = juce::jlimit (0.01, 0.99, (double) node.dutyCycle);
        // The output is high for the first d of the cycle: d = 0.25 gives a quarter at g and three
        // quarters at -g.
        fixedOsc ([g, d] (double p) { return p / twoPi < d ? g : -g; });
        return true;
    }
    if (t == "vco")
    {
        double phi = st.oscPhase;
        for (int i = 0; i < n; ++i)
        {
            // The size of the input, up to 1, adds up to half the sample rate to the base
            // frequency; its sign does not matter. At 48000 with a base of 440, an input of 0.1
            // gives 440 + 2400 = 2840 Hz.
            const double f = juce::jlimit (0.1, sr / 2.0, (double) node.frequency + std::min (std::abs ((double) aL[i]), 1.0) * sr / 2.0);
            yL[i] = yR[i] = g * (float) std::sin (phi);
            phi = wrap (phi + twoPi * f / sr);
        }
        st.oscPhase = phi;
        return true;
    }
    // A plucked string: a burst of noise circulates in a ring one period long and loses its high
    // frequencies on each pass. The input serves as the pluck.
    if (t == "karplusStrong")
    {
        const double f = juce::jlimit (20.0, 5000.0, (double) node.frequency);
        const float fb = juce::jlimit (0.5f, 0.9999f, node.feedback);
        const double period = sr / f;
        const int gap = std::max ((int) period, 2);
        // Long enough for the lowest pitch of 20 Hz, whatever the pitch is now, so a new frequency
        // does not resize the ring. At 48000 it is 2402 samples.
        const auto length = (size_t) std::ceil (sr / 20.0) + 2;
        auto& bl = st.ksBuffers[0];
        auto& br = st.ksBuffers[1];
        if (bl.size() != length || br.size() != length)
        {
            // Sized within the capacity the loader reserved; never grown here.
            if (bl.capacity() < length || br.capacity() < length)
            {
                std::fill (yL, yL + n, 0.0f);
                std::fill (yR, yR + n, 0.0f);
                return true;
            }
            bl.assign (length, 0.0f);
            br.assign (length, 0.0f);
            st.ksWriteIndex = 0;
            st.ksLowpass.fill (0.0f);
            st.ksExcited = false;
            st.ksQuietCount = 1048576;
        }
        const bool two = ! aMono;
        auto w = (size_t) (st.ksWriteIndex % length);
        for (int i = 0; i < n; ++i)
        {
            const float xl = aL[i], xr = aR[i];
            const bool loud = std::abs (xl) > 0.001f || (two && std::abs (xr) > 0.001f);
            if (loud)
            {
                // A pluck needs a full period of quiet before it, so a sustained input excites the
                // string once and not again in each cycle. The noise is scaled by the sample that
                // crossed the level.
                if (! st.ksExcited && st.ksQuietCount >= gap)
                {
                    for (size_t k = 0; k < length; ++k)
                    {
                        bl[k] = xl * whiteNoiseSample();
                        if (two)
                            br[k] = xr * whiteNoiseSample();
                    }
                    st.ksExcited = true;
                }
                st.ksQuietCount = 0;
            }
            else
            {
                // The count stops at 1073741824, so a long silence cannot overflow it.
                st.ksQuietCount = std::min (st.ksQuietCount, 1073741823) + 1;
                if (st.ksQuietCount >= gap)
                    st.ksExcited = false;
            }

            // Reads one period behind the write position, with a fraction so that the pitch is
            // exact. At 440 Hz and 48000 the period is about 109.09; from w = 0 the position wraps
            // to about 2292.91, nine tenths of the way from slot 2292 to 2293.
            double r = (double) w - period;
            while (r < 0.0) r += (double) length;
            while (r >= (double) length) r -= (double) length;
            const auto k = (size_t) r;
            const auto frac = (float) (r - (double) k);
            for (int ch = 0; ch < (two ? 2 : 1); ++ch)
            {
                auto& buf = ch == 0 ? bl : br;
                const float y = buf[k] + frac * (buf[(k + 1) % length] - buf[k]);
                auto& s = st.ksLowpass[(size_t) ch];
                // Averaging with the previous result is the low-pass that dulls the tone. What
                // goes back into the ring is also multiplied by fb, which is below 1, so the
                // string fades; the output takes y from before this step.
                s = (s + y) * 0.5f;
                buf[w] = fb * s;
                (ch == 0 ? yL : yR)[i] = g * y;
            }
            if (! two)
                yR[i] = yL[i];
            w = (w + 1) % length;
        }
        st.ksWriteIndex = w;
        return true;
    }
    // Glides from node.frequency to node.threshold in node.attack milliseconds. State 0 is silent
    // and rewinds, state 1 advances, and other states hold the frequency reached while the tone
    // goes on.
    if (t == "sweepOsc")
    {
        const double f0 = juce::jlimit (1.0, 20000.0, (double) node.frequency);
        const double f1 = juce::jlimit (1.0, 20000.0, (double) node.threshold);
        const double duration = std::max ((double) node.attack, 1.0);
        if (node.sweepState == 0)
        {
            st.sweepPhase = 0.0;
            st.sweepFrequency = f0;
            std::fill (yL, yL + n, 0.0f);
            std::fill (yR, yR + n, 0.0f);
            return true;
        }
        const double l0 = std::log (f0);
        double span = std::log (f1) - l0;
        // Equal start and end frequencies would make the division below one by zero.
        if (std::abs (span) < 1e-9)
            span = 1e-9;
        const double c = st.sweepFrequency > 0.0 ? st.sweepFrequency : f0;
        // The position is worked back from the frequency last reached, so after a change of the
        // end points the sweep carries on from the pitch being heard, as far as it lies within the
        // new range.
        double u = juce::jlimit (0.0, 1.0, (std::log (c) - l0) / span);
        // Share of the sweep covered by one sample: 1000 ms at 48000 gives 1 / 48000.
        const double step = 1.0 / (sr * duration * 0.001);
        double phase = st.sweepPhase, freq = c;
        for (int i = 0; i < n; ++i)
        {
            if (node.sweepState == 1)
                u = std::min (u + step, 1.0);
            // Interpolates the logarithm, so equal times cover equal musical intervals: half way
            // from 100 to 10000 Hz lies 1000 Hz.
            freq = std::exp (l0 + span * u);
            yL[i] = yR[i] = g * (float) std::sin (phase);
            phase = wrap (phase + twoPi * freq / sr);
        }
        st.sweepPhase = phase;
        st.sweepFrequency = freq;
        return true;
    }
    if (t == "whiteNoise")
    {
        for (int i = 0; i < n; ++i)
        {
            yL[i] = g * whiteNoiseSample();
            yR[i] = aMono ? yL[i] : g * whiteNoiseSample();
        }
        return true;
    }
    if (t == "pinkNoise")
    {
        for (int i = 0; i < n; ++i)
        {
            yL[i] = g * pinkNoiseSample (st.pinkRows[0], st.pinkCounters[0]);
            // Each channel has its own rows and counter, which makes left and right independent. A
            // mono input asks for the same noise on both.
            yR[i] = aMono ? yL[i] : g * pinkNoiseSample (st.pinkRows[1], st.pinkCounters[1]);
        }
        return true;
    }
    if (t == "dcInput")
    {
        std::fill (yL, yL + n, node.offset);
        std::fill (yR, yR + n, node.offset);
        return true;
    }

    const bool isDelay = t == "delay", isFractional = t == "fractionalDelay", isMultiTap = t == "multiTapDelay";
    if (! (isDelay || isFractional || isMultiTap))
        return false;

    // The lines were sized by the loader (or by prepare); a delay beyond them is limited to them.
    if (! st.delayPrepared)
    {
        std::fill (yL, yL + n, 0.0f);
        std::fill (yR, yR + n, 0.0f);
        return true;
    }
    // Stops two samples short of the line's capacity, which is the longest delay that the reads
    // below may ask for.
    const double capacity = (double) st.delayLineL.capacity() - 2.0;
    const double base = sr * (double) node.delayTime * 0.001;
    const int channels = aMono ? 1 : 2;
    for (int ch = 0; ch < channels; ++ch)
    {
        auto& line = ch == 0 ? st.delayLineL : st.delayLineR;
        double& last = st.lastDelay[(size_t) ch];
        const float* a = ch == 0 ? aL : aR;
        float* y = ch == 0 ? yL : yR;
        float* z = ch == 0 ? zL : zR;
        // Limits a delay to the line and remembers it. A negative delay time repeats the last
        // delay used instead of changing it, or uses 0 if there is none yet.
        auto delayOf = [&last, capacity] (double d)
        {
            if (d < 0.0)
                d = last < 0.0 ? 0.0 : last;
            d = std::min (d, capacity);
            last = d;
            return d;
        };
        for (int i = 0; i < n; ++i)
        {
            line.push (a[i]);
            if (isDelay)
                y[i] = line.read (delayOf (base));
            else if (isFractional)
                y[i] = line.read (juce::jlimit (1.0, std::max (1.0, capacity - 1.0), base + (double) bL[i] * sr * 0.01));
            else
            {
                const double d1 = delayOf (base);
                y[i] = line.read (d1);
                // The second tap lies at twice the first delay, or at the end of the line if that
                // is nearer, and goes to the second output.
                z[i] = line.read (std::min (2.0 * d1, capacity));
            }
        }
    }
    if (channels == 1)
    {
        if (yR != yL) std::copy (yL, yL + n, yR);
        if (isMultiTap && zR != zL) std::copy (zL, zL + n, zR);
    }
    return true;
}
