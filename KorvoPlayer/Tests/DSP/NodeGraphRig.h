/*
 * Doc collects nodes and wires and turns them into the JSON value that Rig::load hands to the
 * graph. Rig prepares a ZavivDSPProcessor, pushes buffers through it in blocks and lets a test
 * look up a node's state by id. Prepare comes before load, because delay lines are sized from the
 * sample rate while loading.
 */
#pragma once

// Builds node-graph documents and runs them through the graph host like the audio stage does.

#include "DSP/ZavivDSPProcessor.h"

#include <initializer_list>
#include <utility>

namespace graphtest
{
using Params = std::initializer_list<std::pair<const char*, juce::var>>;

inline juce::var params (Params p)
{
    auto* o = new juce::DynamicObject();
    for (auto& [k, v] : p)
        o->setProperty (k, v);
    return juce::var (o);
}

// Nothing is checked here, so tests can build cycles, wires to unknown nodes or overlong ids.
// Copying a Doc copies its lists but shares the node objects: adding to the copy leaves the
// original alone, while editing a node's object changes both.
struct Doc
{
    juce::Array<juce::var> nodes, connections;

    Doc& node (const juce::String& id, const juce::String& type, Params p = {})
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("id", id);
        o->setProperty ("type", type);
        // Written even when p is empty, as an empty object.
        o->setProperty ("parameters", params (p));
        nodes.add (juce::var (o));
        return *this;
    }

    Doc& wire (const juce::String& from, const juce::String& to, int fromPort = 0, int toPort = 0)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("fromNode", from);
        o->setProperty ("fromPort", fromPort);
        o->setProperty ("toNode", to);
        o->setProperty ("toPort", toPort);
        connections.add (juce::var (o));
        return *this;
    }

    juce::var json() const
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("nodes", nodes);
        o->setProperty ("connections", connections);
        return juce::var (o);
    }
    juce::String text() const { return juce::JSON::toString (json(), true); }
};

// in -> [type] -> out, the node taking input port 0.
inline Doc chain (const juce::String& type, Params p = {})
{
    // Tests rely on this order: x is node 1, so its gain is nodes[1] and its meter nodeLevels[1].
    // Nodes added afterwards start at index 3.
    Doc d;
    d.node ("in", "inputNode").node ("x", type, p).node ("out", "outputNode");
    d.wire ("in", "x").wire ("x", "out");
    return d;
}

struct Rig
{
    ZavivDSPProcessor graph;
    int block;

    explicit Rig (double sampleRate = 48000.0, int maxBlock = 512) : block (maxBlock)
    {
        graph.prepare ({ sampleRate, (juce::uint32) maxBlock, 2 });
        // With bypass on, the input passes through and newly loaded graphs are not taken up.
        graph.bypassed = false;
    }

    juce::Result load (const juce::var& doc) { return graph.setGraphFromJson (doc); }

    // Runs the buffer through the graph in blocks of `blockSize` (the rig's block by default).
    void run (juce::AudioBuffer<float>& b, int blockSize = 0)
    {
        // A blockSize above the prepared block is passed on as it is, to test oversized blocks.
        const int step = blockSize > 0 ? blockSize : block;
        for (int s = 0; s < b.getNumSamples(); s += step)
        {
            // The last part may be shorter: 100 samples in steps of 64 run as 64 and 36.
            const int len = std::min (step, b.getNumSamples() - s);
            juce::dsp::AudioBlock<float> ab (b.getArrayOfWritePointers(), (size_t) b.getNumChannels(), (size_t) s, (size_t) len);
            graph.process (juce::dsp::ProcessContextReplacing<float> (ab));
        }
    }

    // Output of a constant input (or silence) over n samples.
    juce::AudioBuffer<float> render (int n, float inL = 0.0f, float inR = 0.0f)
    {
        juce::AudioBuffer<float> b (2, n);
        for (int i = 0; i < n; ++i)
        {
            b.setSample (0, i, inL);
            // Unless inR is given the right channel is silent, so render (64, 0.5f) feeds the left
            // one only.
            b.setSample (1, i, inR);
        }
        run (b);
        return b;
    }

    const NodeDSPState* state (const juce::String& id) const
    {
        // An unknown id gives nullptr. The graph owns the state, so a later load can end the
        // pointer's life.
        const auto it = graph.nodeStates.find (id);
        return it == graph.nodeStates.end() ? nullptr : it->second.second.get();
    }
};
} // namespace graphtest
