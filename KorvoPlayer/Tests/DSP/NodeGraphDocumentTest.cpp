/*
 * Feeds JSON documents to setGraphFromJson and checks the parsed node fields, the document toJson
 * writes back, and the node states kept from one load to the next. The round-trip tests load a
 * document into one processor, save it as text, load that into a second one and compare the two
 * saves. The refusal and reload tests go through Rig, so they can also check the sound: there the
 * order of loads and renders matters, since a render takes up what the last load left.
 */
#include <gtest/gtest.h>

#include "DSP/NodeGraph/NodeCatalogue.h"
#include "DSP/NodeGraph/NodeGraphJson.h"
#include "NodeGraphRig.h"

#include <cfloat>
#include <limits>

using namespace graphtest;

namespace
{
// A node of `type` whose every parameter key is set away from its initial value.
juce::var busyNode (const juce::String& id, const juce::String& type)
{
    // The raw pointer is owned once juce::var wraps it further down, because DynamicObject is
    // reference counted.
    auto* p = new juce::DynamicObject();
    const char* floats[] = { "gain", "offset", "threshold", "frequency", "q", "delayTime", "attack", "release", "ratio",
                             "phase", "slewRate", "holdTime", "knee", "ripple", "dutyCycle", "feedback", "lfoRate", "depth" };
    // The step gives the 18 keys different values: gain 1.47, offset 2.84, and so on up to depth
    // 24.76. A writer that mixed up two keys would then change the text on the second pass, which
    // equal values would hide.
    double v = 0.1;
    for (auto* k : floats)
        p->setProperty (k, v += 1.37);
    // 0.123 stays clear of the limits that mix (at most 1) and pan (at least -1) are clamped to.
    for (auto* k : { "mix", "pan", "roomSize", "damping", "wetLevel", "dryLevel", "stereoWidth", "freezeMode" })
        p->setProperty (k, 0.123);
    p->setProperty ("order", 5);
    p->setProperty ("filterType", "HP");
    p->setProperty ("code", "outL = inputL * 0.5; outR = inputR");
    // The enable flags start out true, so false is the value that shows they are stored.
    p->setProperty ("enableL", false);
    p->setProperty ("enableR", false);
    p->setProperty ("index", 3);
    p->setProperty ("condition", "A<B");
    p->setProperty ("trigFunc", "cos");
    auto* o = new juce::DynamicObject();
    o->setProperty ("id", id);
    o->setProperty ("type", type);
    o->setProperty ("bypassed", true);
    o->setProperty ("parameters", juce::var (p));
    return juce::var (o);
}

// The reference points into the graph the processor holds, so use it before that processor loads
// again or goes away. With no graph, or one without nodes, a shared default node is returned,
// because front() on an empty vector is undefined.
const ZavivGraphNode& onlyNode (ZavivDSPProcessor& p)
{
    static ZavivGraphNode none;
    const auto g = p.graph.load();
    return g != nullptr && ! g->nodes.empty() ? g->nodes.front() : none;
}
} // namespace

TEST (NodeGraphDocument, EveryTypeWritesReadsAndWritesBackIdentically)
{
    const auto& types = ZavivNodes::allNodeTypes();
    // Pins the size of the catalogue: adding or removing a type means changing this number too.
    EXPECT_EQ (types.size(), 107u);

    juce::Array<juce::var> nodes;
    // One unwired node per type, added in catalogue order. The key check below pairs nodes[i] with
    // types[i] and relies on that order coming back from the writer.
    for (auto& t : types)
        nodes.add (busyNode (juce::String ("n_") + t.type, t.type));
    auto* doc = new juce::DynamicObject();
    doc->setProperty ("nodes", nodes);

    ZavivDSPProcessor first, second;
    ASSERT_TRUE (first.setGraphFromJson (juce::var (doc)).wasOk());
    const auto written = juce::JSON::toString (first.toJson());
    ASSERT_TRUE (second.setGraphFromJson (written).wasOk());
    const auto rewritten = juce::JSON::toString (second.toJson());
    // The two saves are compared with each other and not with the input, since the first load may
    // clamp or normalise what it was given. What must hold is that a saved document no longer
    // changes.
    EXPECT_EQ (written, rewritten);

    // Every type keeps exactly its catalogue keys, in catalogue order.
    const auto back = juce::JSON::parse (written);
    for (int i = 0; i < (int) types.size(); ++i)
    {
        auto* p = back["nodes"][i]["parameters"].getDynamicObject();
        ASSERT_NE (p, nullptr);
        juce::StringArray keys, expected;
        // getProperties keeps the order in which keys were set, and StringArray compares element
        // by element, so a key in the wrong place fails as surely as an absent or extra one.
        for (auto& prop : p->getProperties())
            keys.add (prop.name.toString());
        for (auto* k : types[(size_t) i].storedParameters)
            expected.add (k);
        EXPECT_EQ (keys, expected) << types[(size_t) i].type;
    }
}

// Each case goes in on a single inputNode, so the reader is seen to fill fields such as order or
// sweepState whatever the node's type. The check lambda then looks at the parsed node directly,
// without the writer in between.
TEST (NodeGraphDocument, ReaderConvertsLooselyAsTheFormatSays)
{
    struct Case
    {
        const char* name;
        juce::var parameters;
        std::function<void (const ZavivGraphNode&)> check;
    };
    // Several cases hang on the order of reading: "LP" gives way to the later "High", and the
    // selector from "S-Curve" is replaced by the 1 that "Balanced" stands for. Text is read up to
    // where the number ends, so "12abc" is 12 and "loud" is 0. Out-of-range numbers are held at
    // the limit: 1e300 becomes INT_MAX for order, and 1e9 ms becomes 10000.
    const Case cases[] = {
        { "no parameters: initial values", juce::var(), [] (const ZavivGraphNode& n) {
              EXPECT_EQ (n.gain, 1.0f); EXPECT_EQ (n.frequency, 1000.0f); EXPECT_EQ (n.q, 0.707f); EXPECT_EQ (n.attack, 10.0f);
              EXPECT_EQ (n.release, 100.0f); EXPECT_EQ (n.ratio, 2.0f); EXPECT_EQ (n.order, 2); EXPECT_EQ (n.feedback, 0.95f);
              EXPECT_EQ (n.wetLevel, 0.33f); EXPECT_EQ (n.dryLevel, 0.4f); EXPECT_EQ (n.stereoWidth, 1.0f);
              EXPECT_TRUE (n.enableL); EXPECT_TRUE (n.enableR); } },
        { "clamped mix and pan", params ({ { "mix", 3 }, { "pan", -4 } }), [] (auto& n) { EXPECT_EQ (n.mix, 1.0f); EXPECT_EQ (n.pan, -1.0f); } },
        { "null gain reads 0", params ({ { "gain", juce::var() } }), [] (auto& n) { EXPECT_EQ (n.gain, 0.0f); } },
        { "order as text", params ({ { "order", "4" } }), [] (auto& n) { EXPECT_EQ (n.order, 4); } },
        { "order with trailing text", params ({ { "order", "12abc" } }), [] (auto& n) { EXPECT_EQ (n.order, 12); } },
        { "order with leading blanks", params ({ { "order", "  7" } }), [] (auto& n) { EXPECT_EQ (n.order, 7); } },
        { "huge order saturates", params ({ { "order", 1e300 } }), [] (auto& n) { EXPECT_EQ (n.order, INT_MAX); } },
        { "ripple as text", params ({ { "ripple", "0.25" } }), [] (auto& n) { EXPECT_EQ (n.ripple, 0.25f); } },
        { "shelf type read last", params ({ { "filterType", "LP" }, { "shelfType", "High" } }), [] (auto& n) { EXPECT_EQ (n.subType, "High"); } },
        { "rule lower-cased, read after index", params ({ { "index", "S-Curve" }, { "rule", "Balanced" } }), [] (auto& n) { EXPECT_EQ (n.selector, 1); } },
        { "unknown condition keeps the field", params ({ { "condition", "sometimes" } }), [] (auto& n) { EXPECT_EQ (n.logicMode, 0); } },
        { "unknown index sets 0", params ({ { "index", "Whatever" } }), [] (auto& n) { EXPECT_EQ (n.selector, 0); } },
        { "sweep state words", params ({ { "sweepState", "paused" } }), [] (auto& n) { EXPECT_EQ (n.sweepState, 2); } },
        { "other sweep state", params ({ { "sweepState", "Running" } }), [] (auto& n) { EXPECT_EQ (n.sweepState, 0); } },
        { "not-equal condition", params ({ { "condition", juce::String (juce::CharPointer_UTF8 ("A\xe2\x89\xa0" "B")) } }), [] (auto& n) { EXPECT_EQ (n.logicMode, 3); } },
        { "non-numeric text reads 0", params ({ { "gain", "loud" } }), [] (auto& n) { EXPECT_EQ (n.gain, 0.0f); } },
        { "delay time above 10 s is clamped", params ({ { "delayTime", 1e9 } }), [] (auto& n) { EXPECT_EQ (n.delayTime, 10000.0f); } },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto* o = new juce::DynamicObject();
        o->setProperty ("id", "a");
        o->setProperty ("type", "inputNode");
        // A void value leaves the key out altogether, which is how the first case gets initial
        // values. Null inside the parameters is something else: an absent gain reads 1, a null
        // gain reads 0.
        if (! c.parameters.isVoid())
            o->setProperty ("parameters", c.parameters);
        auto* doc = new juce::DynamicObject();
        doc->setProperty ("nodes", juce::Array<juce::var> { juce::var (o) });
        ZavivDSPProcessor p;
        ASSERT_TRUE (p.setGraphFromJson (juce::var (doc)).wasOk());
        c.check (onlyNode (p));
    }
}

// What a document saved from a loaded one holds reads back as what was loaded: numbers beyond the
// float range (the writer has no infinity; it writes null, which reads as 0) and NaN included.
TEST (NodeGraphDocument, OutOfRangeNumbersReadBackAsLoadedAfterASave)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* name;
        const char* type;
        juce::var parameters;
        std::function<float (const ZavivGraphNode&)> field;
        float expected;
    };
    // FLT_MAX is about 3.4028e38, so 3.5e38 is already over it and is held there. Delay time has
    // its own upper limit of 10000, while a huge negative one goes to -FLT_MAX like the other
    // fields. NaN has no nearest value, so the field keeps what it started with: gain 1, phaser
    // mix 0.5, delay time 0.
    const Case cases[] = {
        { "huge gain", "linearGain", params ({ { "gain", 1e300 } }), [] (auto& n) { return n.gain; }, FLT_MAX },
        { "huge negative gain", "linearGain", params ({ { "gain", -1e300 } }), [] (auto& n) { return n.gain; }, -FLT_MAX },
        { "just beyond the float range", "sineOsc", params ({ { "frequency", 3.5e38 } }), [] (auto& n) { return n.frequency; }, FLT_MAX },
        { "huge gain as text", "scaler", params ({ { "gain", "1e300" } }), [] (auto& n) { return n.gain; }, FLT_MAX },
        { "huge offset as text", "scaler", params ({ { "offset", "-1e300" } }), [] (auto& n) { return n.offset; }, -FLT_MAX },
        { "huge ripple as text", "chebyshevFilter", params ({ { "ripple", "1e300" } }), [] (auto& n) { return n.ripple; }, FLT_MAX },
        { "huge delay time", "delay", params ({ { "delayTime", 1e300 } }), [] (auto& n) { return n.delayTime; }, 10000.0f },
        { "huge negative delay time", "delay", params ({ { "delayTime", -1e300 } }), [] (auto& n) { return n.delayTime; }, -FLT_MAX },
        { "NaN gain keeps its initial value", "linearGain", params ({ { "gain", nan } }), [] (auto& n) { return n.gain; }, 1.0f },
        { "NaN mix keeps its initial value", "phaser", params ({ { "mix", nan } }), [] (auto& n) { return n.mix; }, 0.5f },
        { "NaN delay time keeps its initial value", "delay", params ({ { "delayTime", nan } }), [] (auto& n) { return n.delayTime; }, 0.0f },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto* o = new juce::DynamicObject();
        o->setProperty ("id", "a");
        // The type matters here, unlike in the test above: the writer stores only the keys its
        // catalogue entry lists, so the field under test must belong to the type to survive the
        // save.
        o->setProperty ("type", c.type);
        o->setProperty ("parameters", c.parameters);
        auto* doc = new juce::DynamicObject();
        doc->setProperty ("nodes", juce::Array<juce::var> { juce::var (o) });
        ZavivDSPProcessor loaded, restarted;
        ASSERT_TRUE (loaded.setGraphFromJson (juce::var (doc)).wasOk());
        EXPECT_EQ (c.field (onlyNode (loaded)), c.expected);
        // As dsp_config.xml keeps it: the writer's document as JSON text.
        const auto saved = juce::JSON::toString (loaded.toJson());
        // A null in the text would mean that an infinity or NaN had reached the writer.
        EXPECT_FALSE (saved.contains ("null")) << saved;
        ASSERT_TRUE (restarted.setGraphFromJson (saved).wasOk());
        EXPECT_EQ (c.field (onlyNode (restarted)), c.expected);
        EXPECT_EQ (saved, juce::JSON::toString (restarted.toJson()));
    }
}

TEST (NodeGraphDocument, WriterNormalisesVocabulariesAndGroups)
{
    // Params is an initializer_list, a view and not a container. The lists live as long as the
    // cases array because it is initialised in place; a Case built in a function and returned
    // would be left with a dangling one.
    struct Case { const char* type; Params p; const char* key; juce::var expected; };
    // Words come out in the vocabulary's own spelling, "tanh" as "Tanh". A word or number the type
    // does not know still ends as a valid word: "LP" on a comb filter becomes "Feedback",
    // detection mode -3 becomes "Peak". The key index depends on the type: switchNx1 keeps the
    // number 3, indexLookup turns 9 into "Inverse".
    const Case cases[] = {
        { "waveShaper", { { "filterType", "tanh" } }, "filterType", "Tanh" },
        { "combFilter", { { "filterType", "LP" } }, "filterType", "Feedback" },
        { "abCondition", { { "condition", "Xor" } }, "condition", juce::String (juce::CharPointer_UTF8 ("A\xe2\x89\xa0" "B")) },
        { "compressor", { { "detectionMode", -3 } }, "detectionMode", "Peak" },
        { "edgeDetector", { { "edgeType", 7 } }, "edgeType", "Falling" },
        { "panner", { { "rule", "sqrt3db" } }, "rule", "Sqrt3dB" },
        { "switchNx1", { { "index", 3 } }, "index", 3 },
        { "indexLookup", { { "index", 9 } }, "index", "Inverse" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.type);
        Doc d;
        d.node ("a", c.type, c.p);
        ZavivDSPProcessor p;
        ASSERT_TRUE (p.setGraphFromJson (d.json()).wasOk());
        EXPECT_EQ (p.toJson()["nodes"][0]["parameters"][c.key], c.expected);
    }

    ZavivDSPProcessor empty;
    // A processor that has loaded nothing writes no groups key. Once a document is loaded, even an
    // empty one, the key is there with an empty list.
    EXPECT_EQ (juce::JSON::toString (empty.toJson(), true), "{\"nodes\": [], \"connections\": []}");
    ASSERT_TRUE (empty.setGraphFromJson (juce::JSON::parse ("{}")).wasOk());
    EXPECT_EQ (juce::JSON::toString (empty.toJson(), true), "{\"nodes\": [], \"connections\": [], \"groups\": []}");

    ZavivDSPProcessor grouped;
    // Text "12" is read as 12.0, absent fields are written as empty text or 0.0, and the unknown
    // key "mine" is dropped.
    ASSERT_TRUE (grouped.setGraphFromJson (juce::String ("{\"groups\": [{\"id\": \"g\", \"x\": \"12\", \"mine\": 1}]}")).wasOk());
    EXPECT_EQ (juce::JSON::toString (grouped.toJson()["groups"], true),
               "[{\"id\": \"g\", \"title\": \"\", \"x\": 12.0, \"y\": 0.0, \"w\": 0.0, \"h\": 0.0, \"color\": \"\"}]");
}

TEST (NodeGraphDocument, HostileDocumentsAreRefusedWithAReasonAndTheRunningGraphStays)
{
    Rig rig;
    ASSERT_TRUE (rig.load (chain ("linearGain", { { "gain", 0.5 } }).json()).wasOk());
    const auto before = juce::JSON::toString (rig.graph.toJson());
    // 0.5 in times gain 0.5 gives 0.25, the output that must still be there after each refusal.
    EXPECT_FLOAT_EQ (rig.render (64, 0.5f).getSample (0, 63), 0.25f);

    auto manyNodes = [] (int count)
    {
        Doc d;
        for (int i = 0; i < count; ++i)
            d.node ("n" + juce::String (i), "linearGain");
        return d.json();
    };
    auto bigCode = []
    {
        Doc d;
        // "outL = 1;" is 9 characters, repeated 1165084 times: 10485756 characters, just under 10
        // MiB.
        d.node ("c", "customNode", { { "code", juce::String::repeatedString ("outL = 1;", 10 * 1024 * 1024 / 9) } });
        return d.json();
    };
    auto cycle = []
    {
        Doc d = chain ("linearGain");
        // Closes a loop x -> y -> x beside the ordinary in -> x -> out path.
        d.node ("y", "linearGain").wire ("x", "y").wire ("y", "x");
        return d.json();
    };
    auto hugeDelays = []
    {
        Doc d;
        // 400 nodes stay below the limit of 512, so the refusal has to come from the memory of the
        // delay lines and not from the node count.
        for (int i = 0; i < 400; ++i)
            d.node ("d" + juce::String (i), "multiTapDelay", { { "delayTime", 10000 } });
        return d.json();
    };
    struct Case { const char* name; juce::var doc; const char* reason; };
    // Text is parsed as JSON first, so "[1, 2]" passes the parser and fails only for not being an
    // object. The reason is a fragment looked up in the error message.
    const Case cases[] = {
        { "cycle", cycle(), "cycle" },
        { "100,000 nodes", manyNodes (100000), "too many nodes (100000, at most 512)" },
        { "10 MB of code", bigCode(), "code longer than" },
        { "broken JSON", juce::var ("{\"nodes\": [ {\"id\": "), "not valid JSON" },
        { "not an object", juce::var ("[1, 2]"), "not a JSON object" },
        { "a number", juce::var (3), "not a JSON object" },
        { "memory beyond the cap", hugeDelays(), "MB, at most" },
        { "broken UTF-8", juce::var (juce::String::fromUTF8 ("{\"nodes\xff\xfe\xff\xff\xff\xff\xff\": []}")), "not valid UTF-8" },
        { "overlong id", chain ("linearGain").node (juce::String::repeatedString ("x", 300), "dcInput").json(), "longer than 256" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = rig.load (c.doc);
        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().contains (c.reason)) << result.getErrorMessage();
        // The cases share one rig, so a document accepted by mistake would also show up in the
        // cases after it.
        EXPECT_EQ (juce::JSON::toString (rig.graph.toJson()), before);
        EXPECT_FLOAT_EQ (rig.render (64, 0.5f).getSample (0, 63), 0.25f);
    }
}

TEST (NodeGraphDocument, StatesSurviveReloadsOfTheSameIdAndType)
{
    Rig rig (48000.0, 64);
    auto delayGraph = [] (double gain)
    {
        Doc d = chain ("delay", { { "delayTime", 1.0 } }); // 48 samples
        // The node g has no wires: its gain changes between loads without touching the output, yet
        // it has a state to follow.
        d.node ("g", "linearGain", { { "gain", gain } });
        return d;
    };
    ASSERT_TRUE (rig.load (delayGraph (1.0).json()).wasOk());
    // These pointers serve only for comparing addresses after later loads.
    const auto* delayState = rig.state ("x");
    const auto* gainState = rig.state ("g");

    juce::AudioBuffer<float> impulse (2, 40);
    impulse.clear();
    impulse.setSample (0, 0, 1.0f);
    rig.run (impulse);

    ASSERT_TRUE (rig.load (delayGraph (2.0).json()).wasOk());
    EXPECT_EQ (rig.state ("x"), delayState);
    EXPECT_EQ (rig.state ("g"), gainState);
    // The impulse written before the reload comes out of the kept delay line 48 samples in.
    auto tail = rig.render (40);
    // 40 samples ran before the reload, so the echo due at sample 48 falls on index 8 of this
    // buffer.
    EXPECT_FLOAT_EQ (tail.getSample (0, 8), 1.0f);
    EXPECT_FLOAT_EQ (tail.getSample (0, 7), 0.0f);

    Doc retyped = chain ("delay", { { "delayTime", 1.0 } });
    retyped.node ("g", "dcInput");
    ASSERT_TRUE (rig.load (retyped.json()).wasOk());
    EXPECT_NE (rig.state ("g"), gainState);

    // The middle node of a chain is called x, so this load turns x into a linearGain as well as
    // removing g, and the delay state of x is dropped too.
    ASSERT_TRUE (rig.load (chain ("linearGain").json()).wasOk());
    EXPECT_EQ (rig.state ("g"), nullptr);
    ASSERT_TRUE (rig.load (delayGraph (1.0).json()).wasOk());
    EXPECT_NE (rig.state ("x"), delayState); // removed and added back: fresh
}

TEST (NodeGraphDocument, CustomCodeCompilesOnlyWhenItChanges)
{
    Rig rig;
    ASSERT_TRUE (rig.load (chain ("customNode", { { "code", "outL = inputL; outR = inputR;" } }).json()).wasOk());
    // A load only offers the new graph; it is taken up when a block is processed. The state is
    // therefore read after a render.
    rig.render (8);
    const auto first = rig.state ("x")->program;
    ASSERT_NE (first, nullptr);
    EXPECT_TRUE (first->valid);

    ASSERT_TRUE (rig.load (chain ("customNode", { { "code", "outL = inputL; outR = inputR;" } }).json()).wasOk());
    rig.render (8);
    // Compares the program itself and not its text: a recompile of the same code would give
    // another one.
    EXPECT_EQ (rig.state ("x")->program, first);

    // outR is never assigned, so the program is invalid. The document still loads; the error is
    // reported through the node's state.
    ASSERT_TRUE (rig.load (chain ("customNode", { { "code", "outL = inputL" } }).json()).wasOk());
    rig.render (8);
    EXPECT_NE (rig.state ("x")->program, first);
    EXPECT_FALSE (rig.state ("x")->program->valid);
    // The expected text is given as UTF-8 bytes, so it does not depend on the encoding the source
    // file is read in.
    EXPECT_EQ (rig.state ("x")->programError, juce::String (juce::CharPointer_UTF8 ("\xe4\xbb\xa3\xe7\xa0\x81\xe5\xbf\x85\xe9\xa1\xbb\xe6\x98\xbe\xe5\xbc\x8f\xe8\xb5\x8b\xe5\x80\xbc outR")));
}

TEST (NodeGraphDocument, AProgramCompiledByADroppedRecordStillArrives)
{
    Rig rig;
    const auto doc = chain ("customNode", { { "code", "outL = inputL * 0.5; outR = inputR * 0.5" } }).json();
    ASSERT_TRUE (rig.load (doc).wasOk());
    ASSERT_TRUE (rig.load (doc).wasOk()); // unchanged code: not compiled again, first record never adopted
    // Reads the right channel: 0.5 times 0.5. This is the first block after both loads.
    EXPECT_FLOAT_EQ (rig.render (8, 0.5f, 0.5f).getSample (1, 7), 0.25f);
    EXPECT_FALSE (rig.state ("x")->programMissing);
}

TEST (NodeGraphDocument, DelayLinesAreSizedAtLoadFromTheClampedTime)
{
    struct Case { const char* type; double ms; double rate; size_t samples; };
    // 250 ms at 48 kHz is 12000 samples, yet the line holds 48004, one second plus 4. 2500 ms
    // gives 120000 + 4, and 1e12 ms is cut to 10 s, 480000 + 4. A multi-tap delay set to 0 ms
    // still gets a little over two seconds.
    const Case cases[] = {
        { "delay", 250, 48000, 48004 },
        { "delay", 2500, 48000, 120004 },
        { "multiTapDelay", 0, 44100, 88381 },
        { "delay", 1e12, 48000, 480004 }, // clamped to 10 s
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.type);
        Rig rig (c.rate);
        ASSERT_TRUE (rig.load (chain (c.type, { { "delayTime", c.ms } }).json()).wasOk());
        // Read straight after the load, with no block run: the size is settled there and not in
        // the audio path.
        EXPECT_EQ (rig.state ("x")->delayLineL.capacity(), c.samples);
    }
}
