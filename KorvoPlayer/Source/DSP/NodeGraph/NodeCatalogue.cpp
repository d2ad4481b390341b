/*
 * Holds the static catalogue of node types and works out how much memory a node's DSP state takes.
 * Lookups by type string read one shared table, while the sizing and preparation functions branch
 * on the node's type string themselves and never consult that table. A single millisecond rule
 * gives the delay-line length, which feeds both the byte estimate and the real allocation.
 * Preparation then fills a caller-owned NodeDSPState with delay lines, reserved vectors or a ready
 * JUCE processor, depending on the type.
 */
#include "DSP/NodeGraph/NodeCatalogue.h"

#include <cmath>

namespace ZavivNodes
{
namespace
{
using F = Family;
// Short names keep each table row on one line. The values are combined with |, so a type can carry
// several traits at once, as karplusStrong does with G | T; 0 means none of them.
constexpr unsigned G = Generator, T = Tail, S = SplitOutputs;

// The table is a function-local static, built on the first call and constant afterwards. Its rows
// therefore never move, and references or pointers handed out by the functions below stay valid
// until static destruction at program exit.
const std::vector<NodeTypeInfo>& table()
{
    // Each row gives the type string, its family, its trait flags and a list of names, which is
    // empty for types such as multiply. A row alone reserves no memory: a new type that needs
    // buffers or a JUCE processor also needs a branch in prepareNewState and in
    // estimatePreparedBytes, because both match on the string.
    static const std::vector<NodeTypeInfo> rows {
        // Math and logic
        { "linearGain", F::Arithmetic, 0, { "gain" } },
        { "multiGain", F::Arithmetic, 0, {} },
        { "multiply", F::Arithmetic, 0, {} },
        { "division", F::Arithmetic, 0, {} },
        { "signalAdd", F::Arithmetic, 0, {} },
        { "signalSubtract", F::Arithmetic, 0, {} },
        { "signalInvert", F::Arithmetic, 0, {} },
        { "abCondition", F::Arithmetic, 0, { "condition" } },
        { "squareRoot", F::Arithmetic, 0, {} },
        { "log2", F::Arithmetic, 0, {} },
        { "log10", F::Arithmetic, 0, {} },
        { "exp2", F::Arithmetic, 0, {} },
        { "absoluteValue", F::Arithmetic, 0, {} },
        { "absMaxValue", F::Arithmetic, 0, {} },
        { "maxValue", F::Arithmetic, 0, {} },
        { "minValue", F::Arithmetic, 0, {} },
        { "trigonometry", F::Arithmetic, 0, { "trigFunc" } },
        { "scaler", F::Arithmetic, 0, { "gain", "offset" } },
        { "bitwiseLogic", F::Arithmetic, 0, { "logicFunc" } },
        { "logicOp", F::Arithmetic, 0, { "logicFunc" } },
        { "zeroComparator", F::Arithmetic, 0, {} },
        { "valueCross", F::Arithmetic, 0, { "threshold" } },
        { "edgeDetector", F::Arithmetic, 0, { "edgeType" } },
        { "oneShot", F::Arithmetic, 0, { "edgeType" } },
        { "valueHold", F::Arithmetic, 0, {} },
        { "toleranceAnalyzer", F::Arithmetic, 0, { "threshold" } },
        { "maxHold", F::Arithmetic, 0, {} },
        { "absMaxHold", F::Arithmetic, 0, {} },
        // Generators and delays
        { "sineOsc", F::Source, G, { "gain", "frequency", "phase" } },
        { "squareOsc", F::Source, G, { "gain", "frequency" } },
        { "triangleOsc", F::Source, G, { "gain", "frequency" } },
        { "sawtoothOsc", F::Source, G, { "gain", "frequency" } },
        { "pulseOsc", F::Source, G, { "gain", "frequency", "dutyCycle" } },
        { "vco", F::Source, G, { "gain", "frequency" } },
        { "karplusStrong", F::Source, G | T, { "gain", "frequency", "feedback" } },
        { "sweepOsc", F::Source, G, { "gain", "threshold", "frequency" } },
        { "whiteNoise", F::Source, G, { "gain" } },
        { "pinkNoise", F::Source, G, { "gain" } },
        { "dcInput", F::Source, G, { "offset" } },
        { "delay", F::Source, T, { "delayTime" } },
        { "fractionalDelay", F::Source, T, { "delayTime" } },
        { "multiTapDelay", F::Source, T, { "delayTime" } },
        // Filters
        { "generalFilter", F::Filter, 0, { "frequency", "q", "filterType" } },
        { "peakingEQ", F::Filter, 0, { "gain", "frequency", "q" } },
        { "shelvingEQ", F::Filter, 0, { "gain", "frequency", "shelfType" } },
        { "dcBlockFilter", F::Filter, 0, {} },
        { "allPassFilter", F::Filter, 0, { "frequency", "q", "filterType" } },
        { "toneControl", F::Filter, 0, { "gain", "offset", "frequency" } },
        { "stateVariableFilter", F::Filter, 0, { "frequency", "q", "filterType" } },
        { "crossover", F::Filter, 0, { "frequency" } },
        { "butterworthFilter", F::Filter, 0, { "frequency", "filterType", "order" } },
        { "besselFilter", F::Filter, 0, { "frequency", "filterType", "order" } },
        { "chebyshevFilter", F::Filter, 0, { "frequency", "filterType", "order", "ripple" } },
        { "linkwitzRileyFilter", F::Filter, 0, { "frequency", "order" } },
        { "firFilter", F::Filter, 0, { "frequency", "filterType", "order" } },
        { "movingAverageFilter", F::Filter, 0, { "order" } },
        { "ladderFilter", F::Filter, 0, { "frequency", "q", "gain", "filterType" } },
        { "combFilter", F::Filter, T, { "frequency", "q", "gain", "filterType" } },
        { "formantFilter", F::Filter, 0, { "frequency", "q", "gain" } },
        // Non-linear
        { "hardClip", F::NonLinear, 0, { "threshold" } },
        { "softClip", F::NonLinear, 0, { "gain", "threshold" } },
        { "cubicSoftClip", F::NonLinear, 0, { "gain" } },
        { "advancedClip", F::NonLinear, 0, { "threshold" } },
        { "asymmetricSoftClip", F::NonLinear, 0, { "gain", "offset" } },
        { "asymmetricAdvancedClip", F::NonLinear, 0, { "gain", "offset" } },
        { "dataControlledClip", F::NonLinear, 0, { "threshold" } },
        { "tremolo", F::NonLinear, 0, { "lfoRate", "depth" } },
        { "bitCrusher", F::NonLinear, 0, { "order", "delayTime" } },
        { "waveShaper", F::NonLinear, 0, { "filterType", "gain", "threshold", "offset" } },
        { "saturation", F::NonLinear, 0, { "filterType", "gain", "threshold", "offset" } },
        // Dynamics
        { "envelopeFollower", F::Dynamics, 0, { "attack", "release" } },
        { "compressor", F::Dynamics, 0, { "gain", "threshold", "attack", "release", "ratio", "holdTime", "knee", "detectionMode" } },
        { "rmsCompressor", F::Dynamics, 0, { "gain", "threshold", "attack", "release", "ratio", "holdTime", "knee" } },
        { "agcCompressor", F::Dynamics, 0, { "gain", "threshold", "attack", "release", "ratio" } },
        { "peakRmsCombo", F::Dynamics, 0, { "gain", "threshold", "attack", "release", "ratio", "holdTime", "knee" } },
        { "limiter", F::Dynamics, 0, { "gain", "threshold", "attack", "release", "holdTime", "knee" } },
        { "expander", F::Dynamics, 0, { "gain", "threshold", "attack", "release", "ratio", "holdTime", "knee" } },
        { "runningAverage", F::Dynamics, 0, { "attack", "release" } },
        { "deEsser", F::Dynamics, 0, { "frequency", "threshold", "ratio", "attack", "release", "gain" } },
        // Mixers, volume, level
        { "crossfade", F::Mixer, 0, { "gain" } },
        { "switchNx1", F::Mixer, 0, { "index" } },
        { "stereoMixer", F::Mixer, 0, { "gain", "offset", "threshold", "frequency" } },
        { "channelSplit", F::Mixer, S, {} },
        { "channelMerge", F::Mixer, 0, {} },
        { "msEncode", F::Mixer, S, {} },
        { "msDecode", F::Mixer, 0, {} },
        { "volumeSlew", F::Volume, 0, { "gain", "slewRate" } },
        { "rmsDetector", F::Level, 0, { "attack", "release" } },
        { "peakDetector", F::Level, 0, { "attack", "release" } },
        { "indexLookup", F::Level, 0, { "index" } },
        // Algorithm nodes
        { "superBass", F::Algo, 0, { "gain", "offset", "frequency" } },
        { "flanger", F::Algo, T, { "delayTime", "lfoRate", "depth", "feedback" } },
        { "vocalChorus", F::Algo, T, { "delayTime", "lfoRate", "depth", "feedback" } },
        { "dynamicBassBoost", F::Algo, 0, { "gain", "threshold", "frequency", "q", "attack", "release", "ratio" } },
        { "midnightMode", F::Algo, 0, { "gain", "offset", "threshold", "attack", "release", "ratio", "holdTime", "knee" } },
        { "phatStereo", F::Algo, 0, { "gain", "frequency" } },
        { "loudness", F::Algo, 0, { "gain", "threshold", "frequency" } },
        { "automaticVolumeControl", F::Algo, 0, { "gain", "offset", "threshold", "attack", "release" } },
        // Framework processors
        { "reverb", F::Framework, T, { "roomSize", "damping", "wetLevel", "dryLevel", "stereoWidth", "freezeMode" } },
        { "phaser", F::Framework, 0, { "lfoRate", "depth", "frequency", "feedback", "mix" } },
        { "noiseGate", F::Framework, 0, { "threshold", "ratio", "attack", "release" } },
        { "panner", F::Framework, 0, { "pan", "rule" } },
        { "dryWetMixer", F::Framework, 0, { "mix", "rule" } },
        // Custom node and the stage's own nodes
        { "customNode", F::Custom, G | T, { "code" } },
        { "inputNode", F::Stage, 0, {} },
        { "outputNode", F::Stage, 0, { "enableL", "enableR" } },
        { "oscilloscope", F::Stage, 0, {} },
    };
    return rows;
}

// Gives the delay-line length in milliseconds for the three plain delay types and 0.0 for
// everything else. Callers read that zero as "no delay line", so flanger and combFilter, which use
// other buffers, must not be given a length here.
double delayMsFor (const ZavivGraphNode& node) noexcept
{
    // Lengths below one second are raised to 1000 ms, so a delayTime of 250 yields 1000 and 1500
    // stays 1500. The explicit double argument lets std::max accept a delayTime of another
    // arithmetic type.
    const double d = std::max<double> (node.delayTime, 1000.0);
    if (node.type == "delay") return d;
    if (node.type == "fractionalDelay") return d + 10.0;
    // The longest of the three: at the 1000 ms floor this returns 2004 ms, against 1010 for
    // fractionalDelay and 1000 for delay.
    if (node.type == "multiTapDelay") return 2.0 * d + 4.0;
    return 0.0;
}
} // namespace

const std::vector<NodeTypeInfo>& allNodeTypes() { return table(); }

// Scans the rows in order with an exact, case-sensitive comparison, so the first match would win
// if a type were listed twice. The result points into the static table and must not be deleted.
const NodeTypeInfo* findNodeType (const juce::String& type) noexcept
{
    for (auto& row : table())
        if (type == row.type)
            return &row;
    // An unknown type is an ordinary outcome here, so callers have to test for null before reading
    // the row.
    return nullptr;
}

// Returns the capacity of one channel's delay line in samples, or 0 when the type has none.
size_t delayCapacityFor (const ZavivGraphNode& node, double sampleRate) noexcept
{
    const double ms = delayMsFor (node);
    // Rounds up so that a fractional sample count is not cut short, then adds four spare samples.
    // At 48000 Hz a delay node at the floor gets 48000 + 4 = 48004, and a multiTapDelay gets 96192
    // + 4 = 96196.
    return ms > 0.0 ? (size_t) std::ceil (sampleRate * ms / 1000.0) + 4 : 0;
}

// Estimates a node's memory in bytes without allocating anything. The figure is built from the
// type, sample rate and block size, not measured from a live state, and the sizes are written out
// separately from those in prepareNewState, so a change in one place does not reach the other.
size_t estimatePreparedBytes (const ZavivGraphNode& node, double sr, int maxBlock) noexcept
{
    // Counts are kept in floats until the end, and the factor of two covers the left and right
    // lines. Types without a delay line start at zero.
    size_t floats = 2 * delayCapacityFor (node, sr);
    const juce::String& t = node.type;
    // Types are mutually exclusive, so at most one branch adds to the total. At 48000 Hz
    // karplusStrong adds 2 * (2400 + 2) = 4804 floats. Reverb is a single lump of a quarter
    // second, 12000 floats, and the four block-based processors scale with the block instead: 512
    // samples give 2048 floats.
    if (t == "flanger") floats += 2 * (size_t) (std::ceil (sr * 0.02) + 2);
    else if (t == "vocalChorus") floats += 2 * (size_t) (std::ceil (sr * 0.063) + 4);
    else if (t == "runningAverage") floats += 2 * (size_t) std::ceil (sr * 0.5);
    else if (t == "karplusStrong") floats += 2 * (size_t) (std::ceil (sr / 20.0) + 2);
    else if (t == "combFilter") floats += 2 * (size_t) (std::ceil (sr / 20.0) + 2);
    else if (t == "reverb") floats += (size_t) (sr * 0.25);
    else if (t == "phaser" || t == "dryWetMixer" || t == "noiseGate" || t == "panner") floats += 4 * (size_t) std::max (maxBlock, 64);
    // The state object itself is always included, so a type with no buffers, such as linearGain,
    // still costs sizeof (NodeDSPState).
    return floats * sizeof (float) + sizeof (NodeDSPState);
}

// Does the allocating work for one node according to its type. The state is changed in place;
// types that match no branch get only their block capacity recorded.
void prepareNewState (const ZavivGraphNode& node, NodeDSPState& s, double sr, int maxBlock)
{
    // Blocks smaller than 64, including zero, are treated as 64, the same floor the estimate uses.
    // JUCE processors are told this raised figure as their maximum block, together with two
    // channels.
    const int block = std::max (maxBlock, 64);
    const juce::dsp::ProcessSpec spec { sr, (juce::uint32) block, 2 };
    const juce::String& t = node.type;

    // Delay types are recognised by a non-zero capacity rather than by name, so this test follows
    // delayMsFor automatically.
    if (const size_t cap = delayCapacityFor (node, sr); cap > 0)
    {
        s.delayLineL.prepare (cap);
        s.delayLineR.prepare (cap);
        // Set only after both lines are prepared, so an exception from either call leaves the flag
        // as it was.
        s.delayPrepared = true;
        s.preparedSampleRate = sr;
        // Delay types match none of the branches below, so nothing else is prepared for them.
        // Leaving here also skips the final assignment, and juceBlockCapacity keeps its previous
        // value.
        return;
    }

    auto reserveBoth = [] (std::array<std::vector<float>, 2>& v, double samples)
    {
        // reserve raises capacity but leaves the size unchanged, so new vectors are still empty
        // and code using them must grow them before indexing. Growth up to the reserved count
        // causes no reallocation. The sample count is rounded up: vocalChorus at 44100 Hz asks for
        // 2784.3 and gets at least 2785 per channel.
        for (auto& b : v)
            b.reserve ((size_t) std::ceil (samples));
    };

    if (t == "flanger") reserveBoth (s.modulationBuffers, sr * 0.02 + 4);
    else if (t == "vocalChorus") reserveBoth (s.modulationBuffers, sr * 0.063 + 6);
    else if (t == "runningAverage") reserveBoth (s.runningAverageBuffers, sr * 0.5);
    else if (t == "karplusStrong") reserveBoth (s.ksBuffers, sr / 20.0 + 2);
    else if (t == "combFilter") reserveBoth (s.auxBuffers, sr / 20.0 + 6);
    else if (t == "movingAverageFilter")
    {
        // These capacities, like the FIR ones below, are fixed counts that do not depend on the
        // sample rate or on the node's settings.
        s.movingAverageL.reserve (64);
        s.movingAverageR.reserve (64);
    }
    else if (t == "firFilter")
    {
        s.firTaps.reserve (257);
        s.firL.reserve (257);
        s.firR.reserve (257);
    }
    else
    {
        // Generic because each processor has its own type and its own flag. The order matters: the
        // new object replaces any earlier one, learns its rate, block and channels through
        // prepare, is cleared by reset, and only then is marked as prepared.
        auto framework = [&] (auto& object, bool& prepared, auto make)
        {
            object = make();
            object->prepare (spec);
            object->reset();
            prepared = true;
            s.preparedSampleRate = sr;
        };
        // Each factory builds the concrete JUCE type. All are default-constructed except
        // DryWetMixer, whose argument of 1 is the maximum wet latency in samples it can compensate
        // for.
        if (t == "reverb") framework (s.reverb, s.reverbPrepared, [] { return std::make_unique<juce::dsp::Reverb>(); });
        else if (t == "phaser") framework (s.phaser, s.phaserPrepared, [] { return std::make_unique<juce::dsp::Phaser<float>>(); });
        else if (t == "noiseGate") framework (s.noiseGate, s.noiseGatePrepared, [] { return std::make_unique<juce::dsp::NoiseGate<float>>(); });
        else if (t == "panner") framework (s.panner, s.pannerPrepared, [] { return std::make_unique<juce::dsp::Panner<float>>(); });
        else if (t == "dryWetMixer") framework (s.dryWetMixer, s.dryWetMixerPrepared, [] { return std::make_unique<juce::dsp::DryWetMixer<float>> (1); });
    }
    // Reached by every type except the delay ones, including those that reserved vectors or
    // matched nothing. It stores the raised block size, so a maxBlock of 32 is recorded as 64.
    s.juceBlockCapacity = block;
}
} // namespace ZavivNodes
