#pragma once

// Records shared by the node-graph reader, loader, scheduler and node families.
// Threads: a ZavivGraph is built on the message thread and never changed after it is
// published; a NodeDSPState is written only by the loader until its graph is adopted, and
// only by the audio thread afterwards (the loader then touches just manualTriggerPending).

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace ZavivNodes
{
// Expression-tree node of the custom-node language. `code` and `slot` are filled by the
// compiler so that evaluation compares integers, not strings.
struct ASTNode
{
    enum Kind : int { Number = 0, Variable = 1, OutputAssign = 2, Binary = 3, Unary = 4,
                      Ternary = 5, Call = 6, Block = 7, Empty = 8, LocalAssign = 9 };

    int kind = Empty;
    double number = 0.0;
    juce::String name;
    juce::String op;
    std::vector<std::unique_ptr<ASTNode>> children;

    int code = -1;   // operator, built-in or function code
    int slot = -1;   // local-name id for Variable / LocalAssign
    int height = 1;  // longest path to a leaf, bounded by the parser

    ASTNode() = default;
    explicit ASTNode (int k) : kind (k) {}
    ~ASTNode();
};

struct CustomProgram
{
    std::unique_ptr<ASTNode> root;
    juce::String error;
    bool valid = false;
    bool assignsOutL = false;
    bool assignsOutR = false;
    int localNameCount = 0; // distinct local names; ids are 0..localNameCount-1
};
} // namespace ZavivNodes

struct ZavivGraphConnection
{
    juce::String fromNode;
    int fromPort = 0;
    juce::String toNode;
    int toPort = 0;
};

struct ZavivGraphNode
{
    juce::String id;
    juce::String type;
    float gain = 1.0f;
    int logicMode = 0;
    juce::String subType;
    float frequency = 1000.0f;
    float q = 0.707f;
    int trigFunc = 0;
    float offset = 0.0f;
    float threshold = 0.0f;
    float delayTime = 0.0f;
    float attack = 10.0f;
    float release = 100.0f;
    float ratio = 2.0f;
    float phase = 0.0f;
    float slewRate = 0.01f;
    int selector = 0;
    bool bypassed = false;
    float holdTime = 0.0f;
    float knee = 0.0f;
    int order = 2;
    float ripple = 0.5f;
    float dutyCycle = 0.5f;
    float feedback = 0.95f;
    float lfoRate = 0.5f;
    float depth = 0.5f;
    float mix = 0.5f;
    float pan = 0.0f;
    float roomSize = 0.5f;
    float damping = 0.5f;
    float wetLevel = 0.33f;
    float dryLevel = 0.4f;
    float stereoWidth = 1.0f;
    float freezeMode = 0.0f;
    juce::String code;
    bool enableL = true;
    bool enableR = true;
    int sweepState = 0;
    bool manualTrigger = false;
};

struct ZavivGraph
{
    std::vector<ZavivGraphNode> nodes;
    std::vector<ZavivGraphConnection> connections;
};

namespace ZavivNodes
{
// Second-order section in transposed direct form II, coefficients normalised by a0. Plain
// values, so designing on the audio thread never allocates.
struct Biquad
{
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    float z1 = 0, z2 = 0;

    void setCoefficients (double nb0, double nb1, double nb2, double na0, double na1, double na2) noexcept
    {
        const double inv = na0 != 0.0 ? 1.0 / na0 : 1.0;
        b0 = (float) (nb0 * inv); b1 = (float) (nb1 * inv); b2 = (float) (nb2 * inv);
        a1 = (float) (na1 * inv); a2 = (float) (na2 * inv);
    }
    void copyCoefficients (const Biquad& o) noexcept { b0 = o.b0; b1 = o.b1; b2 = o.b2; a1 = o.a1; a2 = o.a2; }
    void clear() noexcept { z1 = z2 = 0; }

    float process (float x) noexcept
    {
        const float y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    // In place allowed (x == y). States are kept in locals so the loop does not reload them.
    void processBlock (const float* x, float* y, int n) noexcept
    {
        float s1 = z1, s2 = z2;
        for (int i = 0; i < n; ++i)
        {
            const float in = x[i];
            const float out = b0 * in + s1;
            s1 = b1 * in - a1 * out + s2;
            s2 = b2 * in - a2 * out;
            y[i] = out;
        }
        z1 = s1;
        z2 = s2;
    }

    void flushDenormals() noexcept
    {
        if (! (std::abs (z1) >= 1e-30f)) z1 = 0; // also catches NaN
        if (! (std::abs (z2) >= 1e-30f)) z2 = 0;
    }
};

// Delay line with linear interpolation. Capacity is fixed by prepare (message thread);
// the audio thread only reads and writes within it.
struct DelayLine
{
    std::vector<float> data;
    size_t write = 0;

    void prepare (size_t capacity) { data.assign (std::max<size_t> (capacity, 2), 0.0f); write = 0; }
    size_t capacity() const noexcept { return data.size(); }
    void clear() noexcept { std::fill (data.begin(), data.end(), 0.0f); write = 0; }

    void push (float x) noexcept
    {
        data[write] = x;
        write = write + 1 == data.size() ? 0 : write + 1;
    }
    // d samples back from the newest sample (d = 0 is the newest), linear between neighbours.
    float read (double d) const noexcept
    {
        const size_t n = data.size();
        const double maxD = (double) n - 2.0;
        d = juce::jlimit (0.0, maxD, d);
        const auto k = (size_t) d;
        const auto frac = (float) (d - (double) k);
        const size_t newest = write == 0 ? n - 1 : write - 1;
        const size_t i0 = (newest + n - k) % n;
        const size_t i1 = (i0 + n - 1) % n;
        return data[i0] + frac * (data[i1] - data[i0]);
    }
};
} // namespace ZavivNodes

// Run-time state of one node; one record serves every type, each type uses its own members.
struct NodeDSPState
{
    std::array<ZavivNodes::Biquad, 4> biquads {};
    juce::String biquadType;
    std::array<float, 5> biquadCache { -1.0f, -1.0f, -999.0f, -9999.0f, -9999.0f };
    bool coefficientsDirty = true;
    double preparedSampleRate = 0.0;

    std::array<ZavivNodes::Biquad, 4> cascadeL {}, cascadeR {};
    int cascadeSections = 0;
    juce::String cascadeType;
    int cascadeOrder = -1;
    float cascadeRipple = -1.0f;

    std::vector<float> firTaps;
    std::vector<float> movingAverageL, movingAverageR;
    uint64_t movingAverageIndex = 0;
    int firKind = -1;
    float firCutoff = -1.0f;
    int firLength = -1;
    std::vector<float> firL, firR; // histories, sized with firTaps
    size_t firPos = 0;
    bool firReady = false;

    // Linkwitz-Riley splits: [0,1] low and [2,3] high of the first split, [4,5] low of the
    // second, [6,7] high of the third (each a pair of Butterworth sections).
    std::array<ZavivNodes::Biquad, 8> linkwitzRileyL {}, linkwitzRileyR {};
    float linkwitzRileyCutoff = -1.0f;

    bool holdFlag = false;
    std::array<float, 2> holdValues {};
    std::array<float, 2> previousInputs {};
    std::array<bool, 2> firedFlags {};

    std::array<std::vector<float>, 2> auxBuffers;

    ZavivNodes::DelayLine delayLineL, delayLineR;
    bool delayPrepared = false;
    std::array<double, 2> lastDelay { -1.0, -1.0 };

    // Envelope and gain state of the dynamics and level families.
    struct Detector
    {
        std::array<float, 2> envelope { 0.0f, 0.0f };
        std::array<float, 2> smoothedGain { 1.0f, 1.0f };
        float attackCoeff = 0.0f, releaseCoeff = 0.0f;
        std::array<float, 2> meanSquare { 0.0f, 0.0f };
        std::array<int, 2> holdCounter { 0, 0 };
        float makeupGain = 1.0f;
    } detectorState;
    std::array<float, 2> slewGain {};
    uint64_t windowLength = 0;

    std::array<std::vector<float>, 2> runningAverageBuffers;
    uint64_t runningAverageIndex = 0;
    std::array<float, 2> runningAverageSums {};

    double oscPhase = 0.0;
    std::array<std::array<float, 7>, 2> pinkRows {};
    std::array<int, 2> pinkCounters {};

    ZavivNodes::Biquad svfLow, svfBand; // state-variable pair (see filter family)
    std::array<float, 4> svfState {};

    bool ksFlag = false;
    std::array<std::vector<float>, 2> ksBuffers;
    uint64_t ksWriteIndex = 0;
    std::array<float, 2> ksLowpass {};
    bool ksExcited = false;
    int ksQuietCount = 1048576;

    double sweepPhase = 0.0, sweepFrequency = 0.0;

    std::array<std::vector<float>, 2> modulationBuffers;
    uint64_t modulationIndex = 0;

    struct Algo
    {
        int counter = 0;
        std::array<float, 2> gain { 1.0f, 1.0f };
        float meanSquare = 0.0f;
    } adiState;
    double lfoPhase = 0.0;

    std::array<float, 4> ladderL {}, ladderR {};
    std::array<float, 2> crushHeld {};
    int crushCounter = 0;

    std::unique_ptr<juce::dsp::Phaser<float>> phaser;
    bool phaserPrepared = false;
    std::unique_ptr<juce::dsp::Reverb> reverb;
    bool reverbPrepared = false;
    std::unique_ptr<juce::dsp::NoiseGate<float>> noiseGate;
    bool noiseGatePrepared = false;
    std::unique_ptr<juce::dsp::Panner<float>> panner;
    bool pannerPrepared = false;
    std::unique_ptr<juce::dsp::DryWetMixer<float>> dryWetMixer;
    bool dryWetMixerPrepared = false;
    int juceBlockCapacity = 0; // largest block the framework objects were prepared for

    std::shared_ptr<const ZavivNodes::CustomProgram> program;
    std::array<float, 8> customVariables {};
    bool programMissing = true;
    juce::String programError;
    juce::String programCode;

    std::atomic<bool> manualTriggerPending { false };

    // Clears histories and run-time values; keeps preparation, coefficients and the program.
    void resetRunState() noexcept;
};
