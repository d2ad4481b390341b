/*
 * Tests how a graph runs, at three levels. orderOf calls the sort alone, NodeRun calls processNode
 * on one node with a state the test controls, and Rig runs whole documents with loading, fades,
 * meters and the output guard. Sample positions follow from the sample rate and the number of
 * samples already run, so changing a rate or a block length shifts the expected indices.
 */
#include <gtest/gtest.h>

#include "NodeGraphRig.h"

#include <cmath>

using namespace graphtest;

namespace
{
// Builds the graph by hand instead of loading it, because a load refuses a cycle before the order
// could be looked at. When the sort fails, "<cycle>" is added after whatever was already placed.
std::vector<juce::String> orderOf (const Doc& d)
{
    ZavivDSPProcessor p;
    ZavivGraph g;
    for (auto& n : d.nodes)
        g.nodes.push_back ({ n["id"].toString(), n["type"].toString() });
    for (auto& c : d.connections)
        g.connections.push_back ({ c["fromNode"].toString(), (int) c["fromPort"], c["toNode"].toString(), (int) c["toPort"] });
    std::vector<int> order;
    const bool ok = p.topologicalSort (g, order);
    std::vector<juce::String> ids;
    for (int i : order)
        ids.push_back (g.nodes[(size_t) i].id);
    if (! ok)
        ids.push_back ("<cycle>");
    return ids;
}

// Runs one node directly over a block (no output guard), input port 0 = a, port 1 = b.
struct NodeRun
{
    // No load takes place here, so buffers that a load would size have to be prepared by the test.
    // The state carries over from one run to the next, which the trigger and hold tests depend on.
    ZavivDSPProcessor host;
    ZavivGraphNode node;
    NodeDSPState state;
    std::vector<float> yL, yR, zL, zR;

    explicit NodeRun (const juce::String& type, double rate = 48000.0)
    {
        host.prepare ({ rate, 4096, 2 });
        node.type = type;
    }

    void run (const std::vector<float>& aL, const std::vector<float>& aR, const std::vector<float>& bL = {},
              const std::vector<float>& bR = {})
    {
        const int n = (int) aL.size();
        // Outputs start at zero, so an output the node does not write reads as 0.
        yL.assign ((size_t) n, 0); yR.assign ((size_t) n, 0); zL.assign ((size_t) n, 0); zR.assign ((size_t) n, 0);
        // An empty aR repeats the left channel. An empty bL means port 1 is not connected and is
        // passed as null, whatever bR holds; with bL given, an empty bR repeats it.
        host.processNode (node, state, aL.data(), aR.empty() ? aL.data() : aR.data(), bL.empty() ? nullptr : bL.data(),
                          bL.empty() ? nullptr : (bR.empty() ? bL.data() : bR.data()), yL.data(), yR.data(), zL.data(), zR.data(), n);
    }
};
} // namespace

TEST (NodeGraphRun, SortOrdersDepthFirstAndRefusesCycles)
{
    struct Case { const char* name; Doc doc; std::vector<juce::String> order; };
    Doc unconnected, oneWire, cycle, twice, dangling;
    unconnected.node ("A", "x").node ("B", "x").node ("C", "x");
    oneWire = unconnected; oneWire.wire ("A", "B");
    cycle = unconnected; cycle.wire ("A", "B").wire ("B", "A");
    twice = unconnected; twice.wire ("A", "B", 0, 0).wire ("A", "B", 0, 1);
    dangling = unconnected; dangling.wire ("X", "B").wire ("B", "Y");
    // The orders match a depth-first walk with its finishing order reversed. For A->B the walk
    // finishes B, A, C, which reversed gives C, A, B. A second wire between the same nodes changes
    // nothing, and wires to the unknown X and Y are ignored. In the cycle, C is outside the loop
    // and still gets its place.
    const Case cases[] = {
        { "empty", Doc(), {} },
        { "unconnected", unconnected, { "C", "B", "A" } },
        { "A->B", oneWire, { "C", "A", "B" } },
        { "cycle", cycle, { "C", "<cycle>" } },
        { "two wires", twice, { "C", "A", "B" } },
        { "dangling", dangling, { "C", "B", "A" } },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (orderOf (c.doc), c.order);
    }
}

TEST (NodeGraphRun, PortsResolveToTheirSources)
{
    Rig rig;
    Doc d;
    d.node ("in", "inputNode").node ("split", "channelSplit").node ("sum", "signalAdd").node ("out", "outputNode");
    d.wire ("in", "split").wire ("split", "sum", 1, 0).wire ("split", "sum", 7, 1).wire ("sum", "out");
    ASSERT_TRUE (rig.load (d.json()).wasOk());
    auto b = rig.render (16, 0.1f, 0.2f);
    // Port 7 reads port 1 (the right channel, on both sides of the mono port): 0.2 + 0.2.
    EXPECT_FLOAT_EQ (b.getSample (0, 15), 0.4f);
    EXPECT_FLOAT_EQ (b.getSample (1, 15), 0.4f);

    const auto* rec = rig.graph.getActiveGraphData();
    ASSERT_NE (rec, nullptr);
    const float *l, *r;
    rig.graph.findInputBuffer (*rec->graph, "sum", 0, rec->order, rec->outputPointers, l, r);
    // Port 1 of the split is mono, so both sides point to the same buffer.
    EXPECT_EQ (l, r);
    rig.graph.findInputBuffer (*rec->graph, "in", 0, rec->order, rec->outputPointers, l, r);
    // Nothing is wired into the input node, so there is no buffer to find.
    EXPECT_EQ (l, nullptr);

    // A later wire into the same port wins, even from a node that does not exist.
    Doc ghost = chain ("linearGain");
    // The gain is 1 by default, so the earlier wire from in would give 0.5; silence shows that the
    // later one took the port.
    ghost.wire ("nobody", "x");
    ASSERT_TRUE (rig.load (ghost.json()).wasOk());
    EXPECT_FLOAT_EQ (rig.render (16, 0.5f, 0.5f).getSample (0, 15), 0.0f);
}

TEST (NodeGraphRun, OutputIsFiniteAndNotClipped)
{
    // Non-finite output goes out as silence; large finite values pass as the graph made them
    // (the volume after the graph may bring them back in range).
    struct Case { const char* name; Doc doc; float expected; };
    Doc nan;
    // Nand of zero bits sets every bit, and that pattern read as a float is a NaN.
    nan.node ("in", "inputNode").node ("x", "bitwiseLogic", { { "logicFunc", "Nand" } }).node ("out", "outputNode");
    nan.wire ("x", "out");
    Doc past = chain ("linearGain", { { "gain", 3e38 } });
    // chain already wired x to out; the later wire from y takes that port. x gives 0.5 * 3e38 =
    // 1.5e38, still a float, and y's factor of 10 takes it past the range to infinity.
    past.node ("y", "linearGain", { { "gain", 10 } }).wire ("x", "y").wire ("y", "out");
    const Case cases[] = {
        { "x1e9", chain ("linearGain", { { "gain", 1e9 } }), 5e8f },
        { "2^0.5", chain ("exp2"), std::sqrt (2.0f) },
        { "division by silence", chain ("division"), 5e8f },
        { "NaN pattern", nan, 0.0f },
        { "negative", chain ("linearGain", { { "gain", -1e9 } }), -5e8f },
        { "past the float range", past, 0.0f },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig;
        ASSERT_TRUE (rig.load (c.doc.json()).wasOk());
        auto b = rig.render (64, 0.5f, 0.5f);
        EXPECT_FLOAT_EQ (b.getSample (0, 63), c.expected);
        EXPECT_FLOAT_EQ (b.getSample (1, 63), c.expected);
    }
}

TEST (NodeGraphRun, SilenceGateAndTail)
{
    // At 1000 Hz one millisecond is one sample, so delay times can be read as sample counts.
    Rig rig (1000.0, 100);
    ASSERT_TRUE (rig.load (chain ("linearGain", { { "gain", 0.5 } }).json()).wasOk());
    auto quiet = rig.render (100);
    EXPECT_EQ (quiet.getSample (0, 50), 0.0f);

    // A tail node keeps the graph running for 5 s of samples after the last sound.
    ASSERT_TRUE (rig.load (chain ("delay", { { "delayTime", 2000 } }).json()).wasOk());
    juce::AudioBuffer<float> click (2, 100);
    click.clear();
    click.setSample (0, 0, 1.0f);
    rig.run (click);
    auto later = rig.render (2000);
    // 100 samples ran with the click, so index 1900 is sample 2000, the delay time. That is within
    // the 5000 samples the tail keeps running, though the input has long been silent.
    EXPECT_FLOAT_EQ (later.getSample (0, 1900), 1.0f);

    // Without input and output nodes the graph does not run.
    Doc noOut;
    // A gain of 0 would silence the output if the graph ran; getting 0.3 back shows the input was
    // left alone.
    noOut.node ("in", "inputNode").node ("g", "linearGain", { { "gain", 0.0 } }).wire ("in", "g");
    ASSERT_TRUE (rig.load (noOut.json()).wasOk());
    EXPECT_FLOAT_EQ (rig.render (10, 0.3f).getSample (0, 9), 0.3f);
}

TEST (NodeGraphRun, OnlyTheNewestOfTwoLoadsIsAdoptedAndBypassHoldsIt)
{
    Rig rig;
    // No block runs between these two loads, so the first graph is replaced before the audio side
    // sees it.
    ASSERT_TRUE (rig.load (chain ("linearGain", { { "gain", 0.25 } }).json()).wasOk());
    ASSERT_TRUE (rig.load (chain ("linearGain", { { "gain", 0.75 } }).json()).wasOk());
    EXPECT_FLOAT_EQ (rig.render (8, 1.0f).getSample (0, 7), 0.75f);

    // Each switch fades over 10 ms (480 samples here): the values after it.
    rig.graph.bypassed = true;
    ASSERT_TRUE (rig.load (chain ("linearGain", { { "gain", 0.5 } }).json()).wasOk());
    EXPECT_FLOAT_EQ (rig.render (512, 1.0f).getSample (0, 511), 1.0f);
    // The load made during bypass is still waiting: the active graph has the old gain, and 0.5 is
    // taken up only once bypass ends.
    EXPECT_EQ (rig.graph.getActiveGraphData()->graph->nodes[1].gain, 0.75f);
    rig.graph.bypassed = false;
    EXPECT_FLOAT_EQ (rig.render (512, 1.0f).getSample (0, 511), 0.5f);
}

TEST (NodeGraphRun, BridgeResetIsDoneByTheAudioThreadAtTheNextBlock)
{
    Rig rig (48000.0, 64);
    Doc d = chain ("maxHold");
    ASSERT_TRUE (rig.load (d.json()).wasOk());
    rig.render (64, 0.9f);
    // The held maximum of 0.9 outlasts the quieter input. Each render here is exactly one block of
    // 64.
    EXPECT_FLOAT_EQ (rig.render (64, 0.1f).getSample (0, 63), 0.9f);
    rig.graph.resetFromBridge();
    EXPECT_FLOAT_EQ (rig.state ("x")->holdValues[0], 0.9f); // untouched until a block starts
    EXPECT_FLOAT_EQ (rig.render (64, 0.1f).getSample (0, 63), 0.1f);
}

TEST (NodeGraphRun, BlocksLongerThanPreparedRunInParts)
{
    Rig rig (48000.0, 64);
    ASSERT_TRUE (rig.load (chain ("delay", { { "delayTime", 1.0 } }).json()).wasOk());
    juce::AudioBuffer<float> b (2, 1000);
    b.clear();
    b.setSample (0, 0, 1.0f);
    // Hands over all 1000 samples in one process call, although the graph was prepared for 64. The
    // echo must still land 1 ms later, at sample 48.
    rig.run (b, 1000);
    EXPECT_FLOAT_EQ (b.getSample (0, 48), 1.0f);
    EXPECT_FLOAT_EQ (b.getSample (0, 0), 0.0f);
}

TEST (NodeGraphRun, MetersAndScopes)
{
    Rig rig (48000.0, 512);
    Doc d = chain ("oscilloscope");
    ASSERT_TRUE (rig.load (d.json()).wasOk());
    // The count is already set by the load, before any block: in, x and out.
    EXPECT_EQ (rig.graph.nodeLevelCount.load(), 3);
    rig.render (512, 0.5f, 0.5f);
    EXPECT_NEAR (rig.graph.nodeLevels[1].load(), 0.5f, 1e-6f);
    auto& slot = rig.graph.scopeSlots[0];
    EXPECT_TRUE (slot.ready.load());
    EXPECT_EQ (slot.nodeIndex.load(), 1);
    // A block of 512 samples leaves 128 points in the slot.
    EXPECT_EQ (slot.sampleCount.load(), 128);
}

// The page draws these levels on the nodes: when no node runs they fall to silence instead of
// holding the last block's, and a bypassed node shows what it passes on.
TEST (NodeGraphRun, MetersFallWhenNoNodeRunsAndFollowABypassedNode)
{
    struct Case { const char* name; std::function<void (Rig&)> quiet; };
    // The first two cases still process blocks, while the last gets no process call at all and
    // must clear the meters on its own.
    const Case cases[] = {
        { "switched off", [] (Rig& r) { r.graph.bypassed = true; r.render (4096, 0.5f, 0.5f); } },
        { "silent input", [] (Rig& r) { r.render (4096); } },
        { "passed over by the stage", [] (Rig& r) { r.graph.notRunByStage(); } },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig (48000.0, 512);
        ASSERT_TRUE (rig.load (chain ("linearGain", { { "gain", 0.5 } }).json()).wasOk());
        rig.render (2048, 0.5f, 0.5f);
        // Asserted first: a meter that had never risen would pass the check for silence below.
        ASSERT_NEAR (rig.graph.nodeLevels[1].load(), 0.25f, 1e-6f);
        c.quiet (rig);
        EXPECT_EQ (rig.graph.nodeLevels[1].load(), 0.0f);
    }

    Rig rig (48000.0, 512);
    auto doc = chain ("linearGain", { { "gain", 0.5 } }).json();
    // Doc has no bypass option, so the flag is set on the finished JSON. The var refers to the
    // node object itself, so the change reaches the document that is loaded.
    doc["nodes"][1].getDynamicObject()->setProperty ("bypassed", true);
    ASSERT_TRUE (rig.load (doc).wasOk());
    rig.render (2048, 0.5f, 0.5f);
    EXPECT_NEAR (rig.graph.nodeLevels[1].load(), 0.5f, 1e-6f); // its input, passed on unchanged
    // One second of the quieter input gives the meter time to come down from 0.5; the wider
    // tolerance allows for what is left of the fall.
    rig.render (48000, 0.125f, 0.125f);
    EXPECT_NEAR (rig.graph.nodeLevels[1].load(), 0.125f, 1e-3f);
}

TEST (NodeGraphRun, ArithmeticTypes)
{
    // a and b feed input ports 0 and 1; y and z are what output ports 0 and 1 must give.
    struct Case { const char* type; std::function<void (ZavivGraphNode&)> set; float a, b, y, z; };
    // Many rows sit at a limit. A divisor closer to zero than 1e-9 is held there with its sign, so
    // 1 / -1e-12 gives -1e9. exp2 limits its input to 20 either way, 2^20 being 1048576; tan stops
    // at 1.5, log10 of 0 gives -10, and scaler ends at 1. When abCondition's test fails, a and b
    // swap outputs. An unknown type passes a through.
    const Case cases[] = {
        { "division", {}, 1.0f, 0.0f, 1e9f, 0.0f },
        { "division", {}, 1.0f, -1e-12f, -1e9f, 0.0f },
        { "exp2", {}, 30.0f, 0.0f, 1048576.0f, 0.0f },
        { "exp2", {}, -30.0f, 0.0f, std::exp2 (-20.0f), 0.0f },
        { "trigonometry", [] (auto& n) { n.trigFunc = 2; }, 2.0f, 0.0f, std::tan (1.5f), 0.0f },
        { "logicOp", [] (auto& n) { n.logicMode = 7; }, 0.3f, 0.0f, 1.0f, 0.0f },
        { "bitwiseLogic", [] (auto& n) { n.logicMode = 4; }, 0.7f, 0.7f, 0.0f, 0.0f },
        { "abCondition", [] (auto& n) { n.logicMode = 0; }, 0.5f, 0.5f, 0.5f, 0.5f },
        { "abCondition", [] (auto& n) { n.logicMode = 0; }, 0.6f, 0.2f, 0.6f, 0.2f },
        { "abCondition", [] (auto& n) { n.logicMode = 1; }, 0.6f, 0.2f, 0.2f, 0.6f },
        { "scaler", [] (auto& n) { n.gain = 2; n.offset = 0.5f; }, 1.0f, 0.0f, 1.0f, 0.0f },
        { "log10", {}, 0.0f, 0.0f, -10.0f, 0.0f },
        { "oscilloscope", {}, 0.3f, 0.9f, 0.3f, 0.0f },
        { "noSuchType", {}, 0.3f, 0.9f, 0.3f, 0.0f },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.type);
        NodeRun r (c.type);
        // Rows with {} hold an empty std::function, and calling one would throw.
        if (c.set)
            c.set (r.node);
        r.run ({ c.a }, { c.a }, { c.b }, { c.b });
        EXPECT_FLOAT_EQ (r.yL[0], c.y);
        EXPECT_FLOAT_EQ (r.yR[0], c.y);
        EXPECT_FLOAT_EQ (r.zL[0], c.z);
    }
}

TEST (NodeGraphRun, EdgesHoldsAndTriggers)
{
    NodeRun edge ("oneShot");
    edge.run ({ 0.5f, 0.0f, 0.5f }, {});
    // The brackets around the vector keep the macro from splitting its arguments at the commas.
    EXPECT_EQ (edge.yL, (std::vector<float> { 1, 0, 0 })); // fires once without a re-arm input
    // Same state as before, so the node has already fired; the signal on port 1 re-arms it, and
    // the rise to 0.5 fires again.
    edge.run ({ 0.0f, 0.5f }, {}, { 1.0f, 1.0f });
    EXPECT_EQ (edge.yL, (std::vector<float> { 0, 1 }));

    NodeRun hold ("maxHold");
    hold.run ({ 0.2f, 0.8f, 0.1f }, {});
    EXPECT_EQ (hold.yL, (std::vector<float> { 0.2f, 0.8f, 0.8f }));
    // The pending trigger drops the held 0.8 as the next run starts, so the maximum is built anew
    // from 0.1. The run also clears the flag, so one trigger resets once.
    hold.state.manualTriggerPending = true;
    hold.run ({ 0.1f, 0.05f }, {});
    EXPECT_EQ (hold.yL, (std::vector<float> { 0.1f, 0.1f }));
    EXPECT_FALSE (hold.state.manualTriggerPending.load());
}

TEST (NodeGraphRun, SourcesAndDelays)
{
    NodeRun sine ("sineOsc");
    sine.node.frequency = 1000.0f;
    // A quarter turn in radians, applied to the right channel only: the left starts at 0 and peaks
    // at sample 12.
    sine.node.phase = 1.5707963f;
    sine.run (std::vector<float> (48, 0.0f), std::vector<float> (48, 0.0f));
    EXPECT_NEAR (sine.yL[12], 1.0f, 1e-5f);  // quarter period of 48 samples
    EXPECT_NEAR (sine.yR[0], 1.0f, 1e-5f);   // right leads by a quarter period

    NodeRun vco ("vco");
    vco.run ({ 1.0f, 0.0f, 0.0f }, {});
    EXPECT_NEAR (vco.yL[1], std::sin (juce::MathConstants<float>::pi), 1e-5f); // 24 kHz: half a turn per sample

    NodeRun tap ("multiTapDelay");
    // 10 ms is 480 samples at 48 kHz. Port 1 carries a second tap at twice that, 960.
    tap.node.delayTime = 10.0f;
    tap.state.delayLineL.prepare (48004);
    tap.state.delayLineR.prepare (48004);
    // Without a load, the test sizes the lines and sets this flag itself.
    tap.state.delayPrepared = true;
    std::vector<float> impulse (1000, 0.0f);
    impulse[0] = 1.0f;
    tap.run (impulse, impulse);
    EXPECT_EQ (tap.yL[480], 1.0f);
    EXPECT_EQ (tap.zL[960], 1.0f);
    // The samples just before the two echoes must be silent, so neither comes early.
    EXPECT_EQ (tap.yL[479] + tap.zL[959], 0.0f);

    NodeRun ks ("karplusStrong");
    // reserve only sets room aside and leaves the size at 0; the run brings the buffer to 2402
    // entries, which fits in that room without a new allocation.
    ks.state.ksBuffers[0].reserve (2402);
    ks.state.ksBuffers[1].reserve (2402);
    ks.run ({ 0.5f, 0.5f }, {});
    EXPECT_EQ (ks.state.ksBuffers[0].size(), 2402u);
    EXPECT_TRUE (ks.state.ksExcited);
}
