#pragma once

// Graph documents: reading a JSON value into a ZavivGraph (with the document's limits) and
// writing a graph back. Message thread; no shared state.

#include "DSP/NodeGraph/NodeGraphTypes.h"

namespace ZavivNodes
{
struct GraphLimits
{
    int maxNodes = 512;
    int maxConnections = 4096;
    int maxGroups = 512;
    int maxNameChars = 256;     // ids, types, filter names, group texts
    int maxCodeChars = 65536;   // a custom node's program text
    size_t maxDocumentBytes = 4u * 1024 * 1024;
    int maxDocumentDepth = 16;
};

// Reads a graph document (an object, or a string holding one). False with a reason when the
// value is not a graph document or breaks a limit; `graph` and `groups` are then unspecified.
bool readGraphDocument (const juce::var& document, ZavivGraph& graph, juce::var& groups,
                        juce::String& error, const GraphLimits& limits = {});

// Strict UTF-8 check over the string's bytes. The framework's character walkers step past the
// end of some malformed sequences (and its own validity check lets a few of them through), so
// text from outside is checked with this before it is walked.
bool isWellFormedUtf8 (const juce::String& text) noexcept;

juce::var writeNode (const ZavivGraphNode& node);
juce::var writeConnection (const ZavivGraphConnection& connection);
} // namespace ZavivNodes
