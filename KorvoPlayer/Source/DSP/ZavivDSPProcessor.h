#pragma once

// The user-wired node graph, run after the chain and the crossover.
//
// Threads: setGraphFromJson, toJson, prepare and reset run on the message thread (prepare and
// reset only while the device is stopped). process runs on the audio thread: it adopts the
// newest published graph with one pointer exchange, never locks, never allocates and never
// frees (replaced graphs are parked and deleted by the next load). A bridge reset is handed
// over as a flag and done by the audio thread at the start of its next block. The stage calls
// process (or notRunByStage) for every block, also while the effect is off, so that when it is
// switched on again the nodes start from silence, not from what they held when switched off.
// Switching on or off while sound flows crossfades with the dry block over 10 ms (a cut
// clicks). A block in which any node made a non-finite sample goes out as silence and every
// node starts over, so one bad moment (a huge gain, say) does not leave NaN in a filter for good.

#include "DSP/AtomicSharedPtr.h"
#include "DSP/DspParamDescriptor.h"
#include "DSP/RealtimeHandover.h"
#include "DSP/NodeGraph/NodeGraphTypes.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

class ZavivDSPProcessor
{
public:
    using PortBuffers = std::array<std::array<std::vector<float>, 2>, 2>; // [port][channel]
    using PortPointers = std::array<std::array<float*, 2>, 2>;
    using InputSource = std::pair<juce::String, int>;

    // Everything the audio thread needs to run one graph, built whole by the loader.
    struct PendingGraphData
    {
        std::shared_ptr<ZavivGraph> graph;
        std::vector<int> order;
        std::vector<PortBuffers> buffers;
        std::vector<PortPointers> outputPointers;
        std::vector<std::shared_ptr<NodeDSPState>> states;
        // Installed into the states at adoption by swapping, so what they held before is
        // released with this record, on the message thread.
        std::map<int, std::shared_ptr<const ZavivNodes::CustomProgram>> newPrograms;
        std::map<int, std::pair<juce::String, juce::String>> newProgramTexts; // code, error
        bool hasGeneratorNode = false, hasTailNode = false, hasInputNode = false, hasOutputNode = false;
        std::vector<std::array<bool, 2>> splitOutputs;
        std::map<juce::String, std::array<InputSource, 2>> inputSources;
        std::map<juce::String, int> orderIndexById;
        int bufferSize = 0; // samples in every buffer
    };

    struct ScopeSlot
    {
        std::atomic<bool> ready { false };
        std::atomic<int> nodeIndex { -1 };
        std::atomic<int> sampleCount { 0 };
        std::array<std::atomic<float>, 128> samples {};
    };

    static constexpr int maxMeteredNodes = 512;
    static constexpr size_t maxGraphBytes = 256u * 1024 * 1024;

    std::atomic<bool> bypassed { true };
    korvo::AtomicSharedPtr<ZavivGraph> graph;

    // Message thread (the loader) only; prepare also marks the states while stopped.
    std::map<juce::String, std::pair<juce::String, std::shared_ptr<NodeDSPState>>> nodeStates;
    std::map<juce::String, juce::String> compiledCode;
    std::map<juce::String, std::shared_ptr<const ZavivNodes::CustomProgram>> compiledPrograms;

    std::array<std::atomic<float>, maxMeteredNodes> nodeLevels {};
    std::atomic<int> nodeLevelCount { 0 };
    std::array<ScopeSlot, 4> scopeSlots;

    double sampleRate = 44100.0;
    int maximumBlockSize = 512;

    ZavivDSPProcessor();
    ~ZavivDSPProcessor();

    void prepare (const juce::dsp::ProcessSpec& spec);
    // Adopts a waiting graph and runs the active one over the block.
    void process (const juce::dsp::ProcessContextReplacing<float>& context);
    // Audio thread: a block the stage passed on without calling process.
    void notRunByStage() noexcept;
    // Audio thread: the graph still sounds, switched on or fading out after a switch-off.
    bool isSounding() const noexcept { return running; }
    // Clears every node's buffers and run-time state. Only while no block runs.
    void reset();
    // From the parameter bridge while audio may run: done at the start of the next block.
    void resetFromBridge() noexcept { resetRequested.store (true, std::memory_order_release); }

    // Loads a graph document (an object or JSON text). On any refusal nothing changes and
    // the reason is returned; the running graph is untouched.
    juce::Result setGraphFromJson (const juce::var& document);
    juce::var toJson() const;
    void fromJson (const juce::var& state) { setGraphFromJson (state); }
    // Message thread: {node id: why its code did not compile} for the accepted graph's custom
    // nodes that pass their input through for that reason; an empty object when all compiled.
    juce::var customCodeErrors() const;

    static std::vector<DspParamDescriptor> describeParameters();
    static juce::StringArray getPresetNames();

    bool topologicalSort (const ZavivGraph& g, std::vector<int>& order) const;
    void findInputBuffer (const ZavivGraph& g, const juce::String& nodeId, int port, const std::vector<int>& order,
                          const std::vector<PortPointers>& pointers, const float*& left, const float*& right) const;
    void processNode (const ZavivGraphNode& node, NodeDSPState& state, const float* inL, const float* inR,
                      const float* in1L, const float* in1R, float* out0L, float* out0R, float* out1L, float* out1R, int n);

    // Audio thread (or while stopped): the graph being run, null before the first adoption.
    const PendingGraphData* getActiveGraphData() const noexcept { return active; }
    double getSampleRate() const noexcept { return sampleRate; }

private:
    void adopt() noexcept;
    // False when a node produced a non-finite sample.
    bool runChunk (const float* inL, const float* inR, float* outL, float* outR, int n) noexcept;
    void advanceFade (float target, int samples) noexcept;
    void resetActive (bool keepTriggers = false) noexcept;
    void processArithmetic (const ZavivGraphNode&, NodeDSPState&, const float*, const float*, const float*, const float*,
                            float*, float*, float*, float*, int, bool, bool, bool&);
    bool processSource (const ZavivGraphNode&, NodeDSPState&, const float*, const float*, const float*,
                        float*, float*, float*, float*, int, bool);
    void meterNode (int nodeIndex, const ZavivGraphNode&, const float* yl, const float* yr, int n) noexcept;
    void clearLevels() noexcept;
    void silenceLevels() noexcept; // audio thread

    korvo::RealtimeHandover<PendingGraphData> handover;
    PendingGraphData* active = nullptr; // audio thread
    std::atomic<bool> resetRequested { false };
    int tailSamplesLeft = 0;
    std::vector<float> silence;
    std::array<std::vector<float>, 2> dry; // audio thread: a chunk's input while a fade runs
    bool running = false;    // audio thread: the graph sounds (switched on, or fading out)
    bool blockSeen = false;  // audio thread: a block came since prepare
    float wetGain = 0.0f;    // audio thread: 0 the dry block only, 1 the graph's output only
    int fadeLength = 441;    // samples of a switch's crossfade

    mutable std::mutex groupsMutex;
    juce::var groups;

    JUCE_DECLARE_NON_COPYABLE (ZavivDSPProcessor)
};
