#pragma once

// The one table of node types: what the writer stores for each, the flags the audio stage
// uses to decide when a graph must run, and what the loader prepares for a new state.

#include "DSP/NodeGraph/NodeGraphTypes.h"

#include <initializer_list>

namespace ZavivNodes
{
enum class Family { Arithmetic, Source, Filter, NonLinear, Dynamics, Mixer, Volume, Level, Algo, Framework, Custom, Stage };

enum NodeFlags : unsigned { None = 0, Generator = 1, Tail = 2, SplitOutputs = 4 };

// Writer's value for keys that are not plain numbers.
enum class Writes { Plain, IntegerIndex, IndexName };

struct NodeTypeInfo
{
    const char* type;
    Family family;
    unsigned flags;
    std::vector<const char*> storedParameters;
};

// All node types in catalogue order; null when the type is not one of them.
const NodeTypeInfo* findNodeType (const juce::String& type) noexcept;
const std::vector<NodeTypeInfo>& allNodeTypes();

// Longest delay (ms) the delay-type node may use, after the load-time clamp.
constexpr float maxDelayTimeMs = 10000.0f;

// Prepares a new state for its type (message thread). Sizes delay lines, reserves buffers and
// builds the framework processors for blocks of up to maxBlock samples.
void prepareNewState (const ZavivGraphNode& node, NodeDSPState& state, double sampleRate, int maxBlock);

// Bytes the loader's preparation of one node will take, for the graph's memory cap.
size_t estimatePreparedBytes (const ZavivGraphNode& node, double sampleRate, int maxBlock) noexcept;

// Delay-line capacity (samples) a delay-type node needs at this rate, 0 for other types.
size_t delayCapacityFor (const ZavivGraphNode& node, double sampleRate) noexcept;
} // namespace ZavivNodes
