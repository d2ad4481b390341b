/*
 * Converts graph documents between JSON values and ZavivGraph records. Reading runs from the
 * outside in: a string is checked for size, encoding and syntax, then the element counts are
 * checked, and then nodes, connections and groups are copied one at a time with their text lengths
 * checked. Numbers that do not fit are saturated, so a value that was read can be written back.
 * Writing starts from the catalogue entry of the node's type, which names the keys to store, and
 * looks up each key's value. Several keys share one field of the node, so reader and writer must
 * agree on the numbering behind each word.
 */
#include "DSP/NodeGraph/NodeGraphJson.h"
#include "DSP/NodeGraph/NodeCatalogue.h"
#include "Utils/SafeFileIO.h"

#include <cfloat>
#include <climits>
#include <cmath>

namespace ZavivNodes
{
namespace
{
// var::toInt casts doubles unchecked; a document may hold 1e300.
int toIntSaturated (const juce::var& v)
{
    // Doubles are truncated towards zero and then limited, so -2.7 gives -2 and 1e300 gives
    // INT_MAX.
    if (v.isDouble())
    {
        const double d = (double) v;
        // NaN has to go first: it fails both comparisons in jlimit and would reach the cast, whose
        // result is then undefined.
        if (std::isnan (d)) return 0;
        return (int) juce::jlimit ((double) INT_MIN, (double) INT_MAX, std::trunc (d));
    }
    // A plain cast would keep just the low 32 bits, turning 4294967297 into 1; here it becomes
    // INT_MAX.
    if (v.isInt64())
        return (int) juce::jlimit ((juce::int64) INT_MIN, (juce::int64) INT_MAX, (juce::int64) v);
    // Text is re-read as a double, so the call recurses once and the same limits apply. Text
    // without a leading number gives 0.
    if (v.isString())
        return toIntSaturated (juce::var (v.toString().getDoubleValue()));
    return (int) v;
}

// Leading decimal digits of a string (after an optional sign), saturated; 0 when none.
int leadingIntSaturated (const juce::String& s)
{
    // The trimmed copy must stay alive while p walks it. "24 dB" gives 24, "-12dB" gives -12 and
    // "dB 24" gives 0.
    const auto trimmed = s.trimStart();
    auto p = trimmed.getCharPointer();
    bool negative = false;
    // Either sign is stepped over; a minus alone sets the flag.
    if (*p == '-' || *p == '+')
        negative = *p++ == '-';
    // Capping at INT_MAX + 1 on each digit keeps v * 10 far inside 64 bits however long the digit
    // run is. The extra one lets "-2147483648" come out exactly; the final limit takes it off
    // again for positive numbers.
    juce::int64 v = 0;
    while (*p >= '0' && *p <= '9')
        v = std::min<juce::int64> (v * 10 + (*p++ - '0'), (juce::int64) INT_MAX + 1);
    v = negative ? -v : v;
    return (int) juce::jlimit ((juce::int64) INT_MIN, (juce::int64) INT_MAX, v);
}

// A stored float must be one the writer can put back: JSON has no infinity (it is written as null,
// which reads as 0), so numbers beyond the float range saturate at its largest finite value. NaN
// leaves the field as it was.
void readFloat (double d, float& f)
{
    if (! std::isnan (d))
        f = (float) juce::jlimit ((double) -FLT_MAX, (double) FLT_MAX, d);
}

// A key that is present but null converts to 0 and overwrites the default, unlike a missing key,
// which the callers skip.
void readFloat (const juce::var& v, float& f) { readFloat ((double) v, f); }

// Exact, case-sensitive match. The words are decoded as UTF-8 because one of them, notEqual, is
// not ASCII.
int vocabulary (const juce::String& s, std::initializer_list<std::pair<const char*, int>> words, int otherwise)
{
    for (auto& w : words)
        if (s == juce::String (juce::CharPointer_UTF8 (w.first)))
            return w.second;
    return otherwise;
}

// The literal is split because B is a hex digit: written in one piece, the last escape would
// swallow it.
constexpr const char* notEqual = "A\xe2\x89\xa0" "B"; // "A≠B"

// Reads keys without looking at the node's type; a missing key leaves the field's default. Fields
// are shared: index, detectionMode and rule all set selector, condition, logicFunc and edgeType
// set logicMode, and filterType and shelfType set subType. When a document holds two keys for one
// field, the one read later here wins, so the order of these lines matters.
void readParameters (const juce::DynamicObject& p, ZavivGraphNode& n)
{
    auto has = [&p] (const char* k) { return p.hasProperty (k); };
    auto get = [&p] (const char* k) { return p.getProperty (k); };
    auto num = [&] (const char* k, float& f) { if (has (k)) readFloat (get (k), f); };
    // The range is applied only when the key is present: a mix of 1.5 becomes 1, while a missing
    // mix keeps its default.
    auto clamped = [&] (const char* k, float& f, float lo, float hi)
    {
        if (! has (k))
            return;
        readFloat (get (k), f);
        f = juce::jlimit (lo, hi, f);
    };
    // Accepts a word or a number. A number is stored without a range check, since pick limits it
    // when a name is written. Text is matched only as a word, so "3" counts as unknown;
    // otherLeaves then decides between keeping the field and setting 0.
    auto word = [&] (const char* k, int& field, std::initializer_list<std::pair<const char*, int>> words, bool otherLeaves)
    {
        if (! has (k))
            return;
        const auto v = get (k);
        if (v.isString())
            field = vocabulary (v.toString(), words, otherLeaves ? field : 0);
        else
            field = toIntSaturated (v);
    };

    num ("gain", n.gain);
    num ("offset", n.offset);
    num ("threshold", n.threshold);
    num ("frequency", n.frequency);
    num ("q", n.q);
    if (has ("filterType")) n.subType = get ("filterType").toString();
    if (has ("shelfType")) n.subType = get ("shelfType").toString();
    num ("delayTime", n.delayTime);
    num ("attack", n.attack);
    num ("release", n.release);
    num ("ratio", n.ratio);
    num ("phase", n.phase);
    num ("slewRate", n.slewRate);
    word ("index", n.selector, { { "Linear", 0 }, { "Exp", 1 }, { "Log", 2 }, { "S-Curve", 3 }, { "Inverse", 4 } }, false);
    num ("holdTime", n.holdTime);
    num ("knee", n.knee);
    // Text orders may carry a suffix, so just their leading digits count.
    if (has ("order"))
    {
        const auto v = get ("order");
        n.order = v.isString() ? leadingIntSaturated (v.toString()) : toIntSaturated (v);
    }
    if (has ("ripple"))
    {
        const auto v = get ("ripple");
        readFloat (v.isString() ? v.toString().getDoubleValue() : (double) v, n.ripple);
    }
    num ("dutyCycle", n.dutyCycle);
    num ("feedback", n.feedback);
    num ("lfoRate", n.lfoRate);
    num ("depth", n.depth);
    clamped ("mix", n.mix, 0.0f, 1.0f);
    clamped ("pan", n.pan, -1.0f, 1.0f);
    clamped ("roomSize", n.roomSize, 0.0f, 1.0f);
    clamped ("damping", n.damping, 0.0f, 1.0f);
    clamped ("wetLevel", n.wetLevel, 0.0f, 1.0f);
    clamped ("dryLevel", n.dryLevel, 0.0f, 1.0f);
    clamped ("stereoWidth", n.stereoWidth, 0.0f, 1.0f);
    clamped ("freezeMode", n.freezeMode, 0.0f, 1.0f);
    if (has ("code")) n.code = get ("code").toString();
    if (has ("enableL")) n.enableL = (bool) get ("enableL");
    if (has ("enableR")) n.enableR = (bool) get ("enableR");
    if (has ("sweepState"))
    {
        const auto v = get ("sweepState");
        n.sweepState = v.isString() ? vocabulary (v.toString(), { { "running", 1 }, { "paused", 2 } }, 0) : toIntSaturated (v);
    }
    if (has ("manualTrigger")) n.manualTrigger = (bool) get ("manualTrigger");
    word ("detectionMode", n.selector, { { "Peak", 0 }, { "RMS", 1 }, { "Peak+RMS", 2 } }, true);
    if (has ("rule"))
    {
        const auto v = get ("rule");
        // Lower-casing the text lets the writer's "Sin4.5dB" match "sin4.5db" and give 3. An
        // unknown name keeps the current selector.
        n.selector = v.isString()
                         ? vocabulary (v.toString().toLowerCase(), { { "linear", 0 }, { "balanced", 1 }, { "sin3db", 2 }, { "sin4.5db", 3 },
                                                                     { "sin6db", 4 }, { "sqrt3db", 5 }, { "sqrt4.5db", 6 } }, n.selector)
                         : toIntSaturated (v);
    }
    // This key accepts the words of three vocabularies, each numbered from 0, so "A<B", "Or" and
    // "Falling" all give 1. The numbers must stay equal to those of logicFunc and edgeType below
    // and to the order of the writer's name lists.
    word ("condition", n.logicMode, { { "A>B", 0 }, { "A<B", 1 }, { "A=B", 2 }, { notEqual, 3 }, { "And", 0 }, { "Or", 1 },
                                      { "Nand", 2 }, { "Nor", 3 }, { "Xor", 4 }, { "Rising", 0 }, { "Falling", 1 } }, true);
    word ("logicFunc", n.logicMode, { { "And", 0 }, { "Or", 1 }, { "Nand", 2 }, { "Nor", 3 }, { "Xor", 4 } }, true);
    word ("edgeType", n.logicMode, { { "Rising", 0 }, { "Falling", 1 } }, true);
    word ("trigFunc", n.trigFunc, { { "sin", 0 }, { "cos", 1 }, { "tan", 2 } }, true);

    // Delay lines are sized from this at load, on the message thread: keep it bounded.
    n.delayTime = std::min (n.delayTime, maxDelayTimeMs);
}

// Rebuilds a group from seven known keys, so anything else in it is dropped. An item that is not
// an object yields empty texts and zeros. The returned var takes ownership of the new object by
// reference count.
juce::var readGroup (const juce::var& g)
{
    auto* o = new juce::DynamicObject();
    auto text = [&g] (const char* k) { return g.hasProperty (k) ? g[k].toString() : juce::String(); };
    // As the node numbers: the writer has no infinity or NaN (it puts null, which reads back as 0),
    // so an infinite place or size is kept as the largest double of its sign and NaN reads as absent.
    auto number = [&g] (const char* k)
    {
        const double d = g.hasProperty (k) ? (double) g[k] : 0.0;
        return std::isnan (d) ? 0.0 : juce::jlimit (-DBL_MAX, DBL_MAX, d);
    };
    o->setProperty ("id", text ("id"));
    o->setProperty ("title", text ("title"));
    o->setProperty ("x", number ("x"));
    o->setProperty ("y", number ("y"));
    o->setProperty ("w", number ("w"));
    o->setProperty ("h", number ("h"));
    o->setProperty ("color", text ("color"));
    return juce::var (o);
}

// Codes outside the list go to its nearest end: 9 among five names picks the last, -1 the first.
// The list must not be empty.
const char* pick (int code, std::initializer_list<const char*> names)
{
    const int i = juce::jlimit (0, (int) names.size() - 1, code);
    return names.begin()[i];
}

// For four types, a name outside their list is written as the default; the match is
// case-sensitive, so "hard" on a waveShaper is stored as "Tanh". Other types keep their text as it
// was read.
juce::String normalisedSubType (const ZavivGraphNode& n)
{
    auto among = [&n] (std::initializer_list<const char*> names, const char* otherwise) -> juce::String
    {
        for (auto* s : names)
            if (n.subType == s)
                return s;
        return otherwise;
    };
    if (n.type == "waveShaper")
        return among ({ "Tanh", "Atan", "Soft", "Hard", "Sine", "HalfRect", "FullRect", "Cubic", "Sqrt", "TanFold" }, "Tanh");
    if (n.type == "saturation")
        return among ({ "Tube", "Tape", "Transformer", "HalfWave", "FullWave" }, "Tube");
    if (n.type == "ladderFilter")
        return among ({ "LP", "HP", "BP" }, "LP");
    if (n.type == "combFilter")
        return n.subType == "Feedforward" ? "Feedforward" : "Feedback";
    return n.subType;
}

// The counterpart of readParameters for a single key. A key added to the catalogue needs a branch
// here and a matching read there.
juce::var parameterValue (const ZavivGraphNode& n, const juce::String& key)
{
    const float* f = nullptr;
    if (key == "gain") f = &n.gain;
    else if (key == "offset") f = &n.offset;
    else if (key == "threshold") f = &n.threshold;
    else if (key == "frequency") f = &n.frequency;
    else if (key == "q") f = &n.q;
    else if (key == "delayTime") f = &n.delayTime;
    else if (key == "attack") f = &n.attack;
    else if (key == "release") f = &n.release;
    else if (key == "ratio") f = &n.ratio;
    else if (key == "phase") f = &n.phase;
    else if (key == "slewRate") f = &n.slewRate;
    else if (key == "holdTime") f = &n.holdTime;
    else if (key == "knee") f = &n.knee;
    else if (key == "ripple") f = &n.ripple;
    else if (key == "dutyCycle") f = &n.dutyCycle;
    else if (key == "feedback") f = &n.feedback;
    else if (key == "lfoRate") f = &n.lfoRate;
    else if (key == "depth") f = &n.depth;
    else if (key == "mix") f = &n.mix;
    else if (key == "pan") f = &n.pan;
    else if (key == "roomSize") f = &n.roomSize;
    else if (key == "damping") f = &n.damping;
    else if (key == "wetLevel") f = &n.wetLevel;
    else if (key == "dryLevel") f = &n.dryLevel;
    else if (key == "stereoWidth") f = &n.stereoWidth;
    else if (key == "freezeMode") f = &n.freezeMode;
    // Widening to double is exact, so reading the number back gives the same float.
    if (f != nullptr)
        return (double) *f;

    if (key == "filterType" || key == "shelfType") return normalisedSubType (n);
    if (key == "order") return n.order;
    if (key == "code") return n.code;
    if (key == "enableL") return n.enableL;
    if (key == "enableR") return n.enableR;
    // A switchNx1 stores its selector as a number, so values above 4 survive; for other types it
    // is a curve name. The reader takes both forms under this key.
    if (key == "index")
        return n.type == "switchNx1" ? juce::var (n.selector)
                                     : juce::var (pick (n.selector, { "Linear", "Exp", "Log", "S-Curve", "Inverse" }));
    if (key == "detectionMode") return pick (n.selector, { "Peak", "RMS", "Peak+RMS" });
    // Decoded explicitly because notEqual holds UTF-8 bytes; the other name lists are plain ASCII.
    if (key == "condition") return juce::String (juce::CharPointer_UTF8 (pick (n.logicMode, { "A>B", "A<B", "A=B", notEqual })));
    if (key == "logicFunc") return pick (n.logicMode, { "And", "Or", "Nand", "Nor", "Xor" });
    if (key == "edgeType") return n.logicMode > 0 ? "Falling" : "Rising";
    if (key == "trigFunc") return pick (n.trigFunc, { "sin", "cos", "tan" });
    if (key == "rule") return pick (n.selector, { "Linear", "Balanced", "Sin3dB", "Sin4.5dB", "Sin6dB", "Sqrt3dB", "Sqrt4.5dB" });
    jassertfalse; // a catalogue key without a writer
    return {};
}

// The limit itself is allowed: with 256, a text of 256 characters passes and one of 257 fails.
// Characters are counted, not bytes.
bool textTooLong (const juce::String& s, int maxChars) { return s.length() > maxChars; }
} // namespace

bool isWellFormedUtf8 (const juce::String& text) noexcept
{
    auto* p = reinterpret_cast<const unsigned char*> (text.toRawUTF8());
    while (*p != 0)
    {
        const unsigned c = *p++;
        if (c < 0x80)
            continue;
        int extra = 0;
        unsigned low = 0x80, high = 0xbf; // range of the first continuation byte
        // The lead byte fixes the number of continuation bytes, and four leads narrow the first of
        // them: e0 and f0 to refuse overlong forms, ed to refuse surrogates, f4 to stay within
        // U+10FFFF. Leads c0 and c1 could only begin overlong forms and fall to the final else.
        // For example, e2 89 a0 passes and ed a0 80 fails.
        if (c >= 0xc2 && c <= 0xdf) extra = 1;
        else if (c >= 0xe0 && c <= 0xef) { extra = 2; if (c == 0xe0) low = 0xa0; if (c == 0xed) high = 0x9f; }
        else if (c >= 0xf0 && c <= 0xf4) { extra = 3; if (c == 0xf0) low = 0x90; if (c == 0xf4) high = 0x8f; }
        else
            return false;
        for (int i = 0; i < extra; ++i, ++p)
        {
            const unsigned d = *p; // the terminator fails the range check, so this never runs past it
            if (d < (i == 0 ? low : 0x80u) || d > (i == 0 ? high : 0xbfu))
                return false;
        }
    }
    return true;
}

// Every false return sets error first. The graph is first changed after the count checks, and
// groups is assigned only on success.
bool readGraphDocument (const juce::var& input, ZavivGraph& graph, juce::var& groups, juce::String& error,
                        const GraphLimits& limits)
{
    juce::var parsed;
    const juce::var* doc = &input;
    if (input.isString())
    {
        const auto& text = input.toString();
        // Size comes first, so an oversized text is refused before the byte walk and the parse.
        // The count and length limits further down apply to text and ready-made objects alike.
        if ((size_t) text.getNumBytesAsUTF8() > limits.maxDocumentBytes)
        {
            error = "graph document too large (" + juce::String ((juce::int64) text.getNumBytesAsUTF8()) + " bytes, at most "
                    + juce::String ((juce::int64) limits.maxDocumentBytes) + ")";
            return false;
        }
        if (! isWellFormedUtf8 (text))
        {
            error = "graph document is not valid UTF-8";
            return false;
        }
        juce::String parseError;
        if (! korvo::safeio::parseJson (text, parsed, parseError, limits.maxDocumentDepth))
        {
            error = "graph document is not valid JSON: " + parseError;
            return false;
        }
        doc = &parsed;
    }
    // Valid JSON may still be an array or a bare number, which is refused here.
    if (doc->getDynamicObject() == nullptr)
    {
        error = "graph document is not a JSON object";
        return false;
    }

    // A missing or non-array member gives a null pointer and counts as zero elements, so an empty
    // object reads as an empty graph.
    const auto& nodesVar = (*doc)["nodes"];
    const auto& connectionsVar = (*doc)["connections"];
    const auto* nodes = nodesVar.getArray();
    const auto* connections = connectionsVar.getArray();
    const int nodeCount = nodes != nullptr ? nodes->size() : 0;
    const int connectionCount = connections != nullptr ? connections->size() : 0;
    // Both counts are checked before the reserves below, which keeps those allocations within the
    // limits.
    if (nodeCount > limits.maxNodes)
    {
        error = "too many nodes (" + juce::String (nodeCount) + ", at most " + juce::String (limits.maxNodes) + ")";
        return false;
    }
    if (connectionCount > limits.maxConnections)
    {
        error = "too many connections (" + juce::String (connectionCount) + ", at most " + juce::String (limits.maxConnections) + ")";
        return false;
    }

    graph.nodes.clear();
    graph.connections.clear();
    graph.nodes.reserve ((size_t) nodeCount);
    graph.connections.reserve ((size_t) connectionCount);

    for (int i = 0; i < nodeCount; ++i)
    {
        const auto& v = nodes->getReference (i);
        // A fresh node each round supplies the defaults. An element that is not an object becomes
        // a node with empty id and type.
        ZavivGraphNode n;
        n.id = v.hasProperty ("id") ? v["id"].toString() : juce::String();
        n.type = v.hasProperty ("type") ? v["type"].toString() : juce::String();
        n.bypassed = v.hasProperty ("bypassed") && (bool) v["bypassed"];
        if (auto* p = v["parameters"].getDynamicObject())
            readParameters (*p, n);

        // These checks follow readParameters because subType and code are filled there.
        if (textTooLong (n.id, limits.maxNameChars) || textTooLong (n.type, limits.maxNameChars)
            || textTooLong (n.subType, limits.maxNameChars))
        {
            error = "node " + juce::String (i) + ": id, type or filter name longer than " + juce::String (limits.maxNameChars) + " characters";
            return false;
        }
        if (textTooLong (n.code, limits.maxCodeChars))
        {
            error = "node " + juce::String (i) + ": code longer than " + juce::String (limits.maxCodeChars) + " characters";
            return false;
        }
        graph.nodes.push_back (std::move (n));
    }

    for (int i = 0; i < connectionCount; ++i)
    {
        const auto& v = connections->getReference (i);
        ZavivGraphConnection c;
        c.fromNode = v.hasProperty ("fromNode") ? v["fromNode"].toString() : juce::String();
        c.toNode = v.hasProperty ("toNode") ? v["toNode"].toString() : juce::String();
        // A missing port means 0. Ids and ports are taken as read and not compared with the node
        // list.
        c.fromPort = v.hasProperty ("fromPort") ? toIntSaturated (v["fromPort"]) : 0;
        c.toPort = v.hasProperty ("toPort") ? toIntSaturated (v["toPort"]) : 0;
        if (textTooLong (c.fromNode, limits.maxNameChars) || textTooLong (c.toNode, limits.maxNameChars))
        {
            error = "connection " + juce::String (i) + ": node id longer than " + juce::String (limits.maxNameChars) + " characters";
            return false;
        }
        graph.connections.push_back (std::move (c));
    }

    // Collected locally first; a document without groups yields an empty array rather than a void
    // value.
    juce::Array<juce::var> groupList;
    if (const auto* g = (*doc)["groups"].getArray())
    {
        if (g->size() > limits.maxGroups)
        {
            error = "too many groups (" + juce::String (g->size()) + ", at most " + juce::String (limits.maxGroups) + ")";
            return false;
        }
        for (auto& item : *g)
        {
            // Lengths are checked on the rebuilt group, as that is what is kept.
            auto rebuilt = readGroup (item);
            for (auto* k : { "id", "title", "color" })
                if (textTooLong (rebuilt[k].toString(), limits.maxNameChars))
                {
                    error = "group text longer than " + juce::String (limits.maxNameChars) + " characters";
                    return false;
                }
            groupList.add (rebuilt);
        }
    }
    groups = juce::var (groupList);
    return true;
}

// The type's catalogue entry decides under which key a shared field is stored. A type the
// catalogue does not know keeps its id, type and bypass flag but gets an empty parameters object.
juce::var writeNode (const ZavivGraphNode& n)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("id", n.id);
    o->setProperty ("type", n.type);
    o->setProperty ("bypassed", n.bypassed);
    auto* p = new juce::DynamicObject();
    if (const auto* info = findNodeType (n.type))
        for (auto* key : info->storedParameters)
            p->setProperty (key, parameterValue (n, key));
    o->setProperty ("parameters", juce::var (p));
    return juce::var (o);
}

// Ports are written even when 0, although the reader would assume 0 without them.
juce::var writeConnection (const ZavivGraphConnection& c)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("fromNode", c.fromNode);
    o->setProperty ("fromPort", c.fromPort);
    o->setProperty ("toNode", c.toNode);
    o->setProperty ("toPort", c.toPort);
    return juce::var (o);
}
} // namespace ZavivNodes
