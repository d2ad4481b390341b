/*
 * Turns the settings of the effect bank into XML and back, and keeps that XML in a file. Saving
 * walks one fixed list of effects, which are stored as plain attributes, as XML they make
 * themselves, or as JSON text in a "state" attribute. Loading reads the chain order first, then
 * the node graph, then the other effects. The bank is then written out again and compared with the
 * file; a difference makes the next save copy the file aside before replacing it. saveConfig and
 * loadConfig share the save point and repair flags under configMutex.
 */
#include "DSP/DSPConfigManager.h"
#include "Utils/SharedSettings.h"
#include "DSP/EqualizerProcessor.h"
#include "DSP/ReverbProcessor.h"
#include "DSP/SpeakerSimulationProcessor.h"
#include "DSP/TubeSaturationProcessor.h"
#include "DSP/TransientShaperProcessor.h"
#include "DSP/Muses02Processor.h"
#include "DSP/MidSidePhaseRotationProcessor.h"
#include "DSP/PsychoacousticTargetEQProcessor.h"
#include "DSP/CrossoverProcessor.h"
#include "DSP/DSEEProcessor.h"
#include "DSP/TimeDomainProcessor.h"
#include "DSP/ZavivDSPProcessor.h"
#include "DSP/DualDelayProcessor.h"
#include "DSP/CompressorProcessor.h"
#include "DSP/AirProcessor.h"
#include "DSP/AmbisonicSpatialProcessor.h"
#include "DSP/MonitoringProcessor.h"
#include "DSP/LoFiProcessor.h"
#include "DSP/EnvironmentProcessor.h"
#include "DSP/DSPChainOrder.h"
#include "DSP/DspParameterBridge.h"
#include "Utils/SafeFileIO.h"
#include "Utils/AppPaths.h"
#include "Utils/ErrorLogger.h"

#include <cerrno>
#include <concepts>
#include <cmath>
#include <cstdlib>
#include <climits>

namespace
{
const juce::XmlElement* child (const juce::XmlElement& parent, const juce::String& tag)
{
    return parent.getChildByName (tag); // first match, ignoring case
}

// An integer attribute the way the C library reads it (leading blanks, digits up to the
// first other character, no number = 0), saturated to the int range.
int intAttribute (const juce::XmlElement& e, const char* name, int fallback)
{
    if (! e.hasAttribute (name))
        return fallback;
    errno = 0;
    // Where long has 64 bits, 3000000000 passes strtol unchanged and the limit below brings it to
    // INT_MAX; where it has 32, strtol already stops at that value.
    const long v = std::strtol (e.getStringAttribute (name).toRawUTF8(), nullptr, 10);
    return (int) juce::jlimit ((long) INT_MIN, (long) INT_MAX, v);
}

// The fallback serves a missing attribute only; an attribute whose text holds no number reads as
// 0.
double numberAttribute (const juce::XmlElement& e, const char* name, double fallback)
{
    return e.hasAttribute (name) ? e.getDoubleAttribute (name) : fallback;
}

bool boolAttribute (const juce::XmlElement& e, const char* name, bool fallback)
{
    return e.getBoolAttribute (name, fallback);
}

// A number brought into `row`'s range, the default when not finite.
float clampedNumber (const juce::XmlElement& e, const char* name, double fallback, const DspParamDescriptor& row)
{
    // The fallback goes through the same clamp as a stored number. A stored nan or infinity gives
    // the row's default, which need not equal the fallback.
    const double v = numberAttribute (e, name, fallback);
    return (float) (std::isfinite (v) ? row.clampValue (v) : row.defaultValue);
}

// The result refers into `rows` or to a static row, so the vector has to outlive it; callers hold
// it in a local. An unknown id gets bounds of -1e30 and 1e30, wide enough to leave ordinary values
// alone.
const DspParamDescriptor& rowOf (const std::vector<DspParamDescriptor>& rows, const char* id)
{
    for (auto& r : rows)
        if (r.id == id)
            return r;
    static const DspParamDescriptor none = DspParamDescriptor::makeFloat ("", "", -1.0e30, 1.0e30, 0, 0);
    return none;
}

// Callers must look at `ok`, not at the returned value: a failed parse gives a void var, and so
// can a valid JSON null. Empty text counts as a failure.
juce::var parseStateJson (const juce::String& text, bool& ok)
{
    juce::var v;
    juce::String error;
    ok = text.isNotEmpty() && korvo::safeio::parseJson (text, v, error, DSPConfigManager::maxJsonDepth);
    return ok ? v : juce::var();
}

// ---- Equalizer ------------------------------------------------------------------------------

void writeEqualizer (juce::XmlElement& e, EqualizerProcessor& eq)
{
    e.setAttribute ("bypassed", eq.bypassed.load() ? 1 : 0);
    const double lin = eq.getMasterGainLinear();
    // The file holds decibels: a linear gain of 0.5 is written as about -6.02. Zero has no
    // logarithm, so it is written as -100, which is also the floor for very small gains.
    e.setAttribute ("masterGain", lin > 0 ? juce::jmax (-100.0, 20.0 * std::log10 (lin)) : -100.0);
    e.setAttribute ("phaseMode", eq.getPhaseMode());
    e.setAttribute ("autoEQBrand", eq.autoEQBrand);
    e.setAttribute ("autoEQModel", eq.autoEQModel);
    for (int i = 0; i < EqualizerProcessor::numBands; ++i)
    {
        const auto b = eq.getBand (i);
        auto* c = e.createNewChildElement ("Band" + juce::String (i));
        c->setAttribute ("freq", (double) b.frequency);
        c->setAttribute ("gain", (double) b.gain);
        c->setAttribute ("q", (double) b.qFactor);
        c->setAttribute ("type", b.type);
        c->setAttribute ("bypass", b.bypass ? 1 : 0);
    }
}

void readEqualizer (const juce::XmlElement& e, EqualizerProcessor& eq)
{
    // A missing attribute means bypassed, so an element without the flag switches the effect off.
    eq.bypassed.store (boolAttribute (e, "bypassed", true));
    const double master = numberAttribute (e, "masterGain", 0.0);
    // The wide limit keeps a huge finite number such as 1e300 from overflowing the cast to float;
    // nan and infinity become 0 dB.
    eq.setMasterGain (std::isfinite (master) ? (float) juce::jlimit (-1000.0, 1000.0, master) : 0.0f); // <= -100 is silence
    eq.setPhaseMode (juce::jlimit (0, 4, intAttribute (e, "phaseMode", 0)));
    eq.autoEQBrand = e.getStringAttribute ("autoEQBrand");
    eq.autoEQModel = e.getStringAttribute ("autoEQModel");

    // Relies on the band list being the third described parameter. If the descriptions were
    // reordered, rowOf would no longer find the band ids and its wide row would replace the real
    // limits.
    const auto bandRows = EqualizerProcessor::describeParameters()[2].itemSchema;
    for (int i = 0; i < EqualizerProcessor::numBands; ++i)
    {
        const auto* c = child (e, "Band" + juce::String (i));
        // A band absent from the file keeps its present settings.
        if (c == nullptr)
            continue;
        // Taken before the first setter runs, so a missing frequency, Q, type or bypass falls back
        // to the value the band had before this load. A missing gain falls back to 0 instead.
        const auto cur = eq.getBand (i);
        eq.setBand (i, clampedNumber (*c, "freq", cur.frequency, rowOf (bandRows, "frequency")),
                    clampedNumber (*c, "gain", 0.0, rowOf (bandRows, "gain")),
                    clampedNumber (*c, "q", cur.qFactor, rowOf (bandRows, "qFactor")));
        eq.setBandType (i, juce::jlimit (0, 4, intAttribute (*c, "type", cur.type)));
        eq.setBandBypass (i, boolAttribute (*c, "bypass", cur.bypass));
    }
}

// ---- Transient shaper -----------------------------------------------------------------------

struct ShaperField
{
    // Used both as the attribute name and as the id looked up by rowOf, so it has to match the
    // parameter description.
    const char* key;
    float TransientShaperPreset::*member;
    float fallback;
};

// One table drives both writing and reading, so a field added here is saved and loaded alike. The
// last number of an entry is what a missing attribute reads as.
const ShaperField shaperFields[] = {
    { "attackDb", &TransientShaperPreset::attackDb, 0.0f },        { "sustainDb", &TransientShaperPreset::sustainDb, 0.0f },
    { "mix", &TransientShaperPreset::mix, 1.0f },                  { "crossoverLow", &TransientShaperPreset::crossoverLow, 250.0f },
    { "crossoverHigh", &TransientShaperPreset::crossoverHigh, 4000.0f }, { "knee", &TransientShaperPreset::knee, 0.01f },
};

void writeTransient (juce::XmlElement& e, TransientShaperProcessor& t)
{
    const auto p = t.getParameters();
    e.setAttribute ("bypassed", t.bypassed.load() ? 1 : 0);
    for (auto& f : shaperFields)
        e.setAttribute (f.key, (double) (p.*f.member));
    e.setAttribute ("multiband", p.multiband ? 1 : 0);
    e.setAttribute ("lookaheadMs", (double) p.lookaheadMs);
    e.setAttribute ("hypeWet", (double) p.hypeWet);
    e.setAttribute ("bezierDetect", p.bezierDetect ? 1 : 0);
}

void readTransient (const juce::XmlElement& e, TransientShaperProcessor& t)
{
    const auto rows = TransientShaperProcessor::describeParameters();
    TransientShaperPreset p;
    for (auto& f : shaperFields)
        p.*f.member = clampedNumber (e, f.key, f.fallback, rowOf (rows, f.key));
    p.multiband = boolAttribute (e, "multiband", false);
    p.lookaheadMs = clampedNumber (e, "lookaheadMs", 0.5, rowOf (rows, "lookaheadMs"));
    p.hypeWet = clampedNumber (e, "hypeWet", 0.0, rowOf (rows, "hypeWet"));
    p.bezierDetect = boolAttribute (e, "bezierDetect", false); // off in files written before the switch was kept
    // The preset is built from scratch and handed over whole, so an attribute missing from the
    // file resets its field to the fallback and does not keep the running value, unlike the
    // equaliser's bands.
    t.setParameters (p);
    t.bypassed.store (boolAttribute (e, "bypassed", true));
}

// ---- Speaker simulation ---------------------------------------------------------------------

// Attribute name per field of the parameter record, in record order; the bypass flags go
// between the room and the cabinet numbers.
const char* const speakerFields[SpeakerSimulationProcessor::Parameters::numFields] = {
    "crossfeedAmount", "crossfeedCutoff", "crossfeedDelay", "hrtfIntensity", "headSize", "azimuth",
    "elevation", "pinnaDepth", "shoulderReflect", "roomSize", "earlyLevel", "lateLevel", "roomDamping",
    "cabType", "cabIntensity", "cabSize", "cabOffAxis", "cabOutput",
};
// Index of "cabType" in the table above. Reader and writer both split their loops here, so it has
// to move when a field is inserted before the cabinet.
constexpr int firstCabinetField = 13;

struct SpeakerFlag
{
    const char* key;
    std::atomic<bool> SpeakerSimulationProcessor::*flag;
};
const SpeakerFlag speakerSectionFlags[] = {
    { "bypassCrossfeed", &SpeakerSimulationProcessor::bypassCrossfeed },
    { "bypassHRTF", &SpeakerSimulationProcessor::bypassHRTF },
    { "bypassRoom", &SpeakerSimulationProcessor::bypassRoom },
    { "bypassCab", &SpeakerSimulationProcessor::bypassCab },
};

void writeSpeaker (juce::XmlElement& e, SpeakerSimulationProcessor& sp)
{
    const auto p = sp.getParameters();
    e.setAttribute ("bypassed", sp.bypassed.load() ? 1 : 0);
    for (int i = 0; i < firstCabinetField; ++i)
        e.setAttribute (speakerFields[i], (double) p.field (i));
    for (auto& f : speakerSectionFlags)
        e.setAttribute (f.key, (sp.*f.flag).load() ? 1 : 0);
    // Written as a whole number because readSpeaker takes it through intAttribute; the loop after
    // it therefore starts at field 14.
    e.setAttribute ("cabType", (int) p.cabType);
    for (int i = firstCabinetField + 1; i < SpeakerSimulationProcessor::Parameters::numFields; ++i)
        e.setAttribute (speakerFields[i], (double) p.field (i));
}

void readSpeaker (const juce::XmlElement& e, SpeakerSimulationProcessor& sp)
{
    const auto rows = SpeakerSimulationProcessor::describeParameters();
    const SpeakerSimulationProcessor::Parameters defaults;

    // Head and room first, with the cabinet at its defaults; then the flags; then the cabinet.
    SpeakerSimulationProcessor::Parameters p;
    for (int i = 0; i < firstCabinetField; ++i)
        p.field (i) = clampedNumber (e, speakerFields[i], defaults.field (i), rowOf (rows, speakerFields[i]));
    sp.setParameters (p);

    sp.bypassed.store (boolAttribute (e, "bypassed", true));
    for (auto& f : speakerSectionFlags)
        (sp.*f.flag).store (boolAttribute (e, f.key, false));

    // Fetched again, not reused, so the second setParameters passes on the head and room values as
    // the processor now reports them.
    p = sp.getParameters();
    const auto& cabRow = rowOf (rows, "cabType");
    // A fractional text such as "2.7" reads as 2, and a number outside the row's range goes to its
    // nearer end.
    p.cabType = (float) juce::jlimit ((int) cabRow.min, (int) cabRow.max, intAttribute (e, "cabType", 0));
    for (int i = firstCabinetField + 1; i < SpeakerSimulationProcessor::Parameters::numFields; ++i)
        p.field (i) = clampedNumber (e, speakerFields[i], defaults.field (i), rowOf (rows, speakerFields[i]));
    sp.setParameters (p);
}

// ---- DSEE -------------------------------------------------------------------------------------

// The two block switches, beside the JSON state; files written before they were kept have both
// blocks on.
struct DseeFlag
{
    const char* key;
    std::atomic<bool> DSEEProcessor::*flag;
};
const DseeFlag dseeBlockFlags[] = {
    { "bypassRestoration", &DSEEProcessor::bypassRestoration },
    { "bypassEnhancement", &DSEEProcessor::bypassEnhancement },
};

void writeDseeFlags (juce::XmlElement& e, DSEEProcessor& d)
{
    for (auto& f : dseeBlockFlags)
        e.setAttribute (f.key, (d.*f.flag).load() ? 1 : 0);
}

void readDseeFlags (const juce::XmlElement& e, DSEEProcessor& d)
{
    for (auto& f : dseeBlockFlags)
        (d.*f.flag).store (boolAttribute (e, f.key, false));
}

// Files written before the attribute form hold the settings as one JSON "state".
bool isJsonStateElement (const juce::XmlElement& e)
{
    // The first attribute name must be absent too, so an element that carries both forms is read
    // by its attributes.
    return e.hasAttribute ("state") && ! e.hasAttribute (speakerFields[0]);
}

// ---- Generic forms ---------------------------------------------------------------------------

template <typename P>
concept HasStateXml = requires (P& p, const juce::XmlElement& e) {
    { p.createStateXml() } -> std::convertible_to<std::unique_ptr<juce::XmlElement>>;
    p.loadStateXml (e);
};

// An effect that reaches the last branch of writeElement without this member is stored without a
// "state" attribute.
template <typename P>
concept HasJsonState = requires (const P& p) { { p.toJson() } -> std::convertible_to<juce::var>; };

// A type that describes its parameters has the stored state checked against those rows, with its
// present state passed along. For other types the parsed state goes on unaltered, and only their
// own loader stands between the file's values and the effect.
template <typename P>
juce::var checkedState (P& p, const juce::var& state)
{
    if constexpr (requires { { P::describeParameters() } -> std::convertible_to<std::vector<DspParamDescriptor>>; })
        return DspSchema::sanitiseState (state, P::describeParameters(), p.toJson());
    else
        return state;
}

// setGraphFromJson is looked for first because its result can say why a graph was turned down.
// `refusal` is written on failure only, so the caller has to pass in an empty string to tell the
// two outcomes apart. A type with neither loader ignores the state.
template <typename P>
void applyJson (P& p, const juce::var& state, juce::String* refusal = nullptr)
{
    if constexpr (requires { p.setGraphFromJson (state); })
    {
        if (const auto r = p.setGraphFromJson (checkedState (p, state)); r.failed() && refusal != nullptr)
            *refusal = r.getErrorMessage();
    }
    else if constexpr (requires { p.fromJson (state); })
        p.fromJson (checkedState (p, state));
}

// The order matters when a state loader changes the bypass flag itself: with bypass stored first
// the loader has the last word, with bypass stored last the attribute has it.
enum class JsonPattern
{
    bypassThenObject,   // bypass first, then the state when it is an object or array
    bypassThenParsed,   // bypass first, then the state when it parses
    parsedThenBypass    // a non-empty state first, then bypass
};

// The branches not chosen are discarded at compile time, so an effect type needs only the members
// of its own form. The order of the tests decides: the three hand-written forms win over
// createStateXml, and that wins over JSON.
template <typename P>
void writeElement (juce::XmlElement& parent, const char* tag, P& p)
{
    if constexpr (std::is_same_v<P, EqualizerProcessor>)
        writeEqualizer (*parent.createNewChildElement (tag), p);
    else if constexpr (std::is_same_v<P, TransientShaperProcessor>)
        writeTransient (*parent.createNewChildElement (tag), p);
    else if constexpr (std::is_same_v<P, SpeakerSimulationProcessor>)
        writeSpeaker (*parent.createNewChildElement (tag), p);
    else if constexpr (HasStateXml<P>)
    {
        auto e = p.createStateXml();
        // Whatever root name the effect chose is replaced, since readElement finds the element by
        // this tag.
        e->setTagName (tag);
        // The parent takes ownership here, hence the release.
        parent.addChildElement (e.release());
    }
    else
    {
        auto* e = parent.createNewChildElement (tag);
        e->setAttribute ("bypassed", p.bypassed.load() ? 1 : 0);
        // readJsonElement compares the graph's stored text with a string made by the same call, so
        // the formatting arguments have to stay equal in both places. If they differed, the
        // running graph would be rebuilt on every load.
        if constexpr (HasJsonState<P>)
            e->setAttribute ("state", juce::JSON::toString (p.toJson(), false, 15));
        if constexpr (std::is_same_v<P, DSEEProcessor>)
            writeDseeFlags (*e, p);
    }
}

// The compressor has a second flag in its multiband part, which must follow the main one. The file
// stores just the main flag, so both are set from it here.
template <typename P>
void storeBypass (P& p, bool b)
{
    p.bypassed.store (b);
    if constexpr (std::is_same_v<P, CompressorProcessor>)
        p.multiband.bypassed.store (b);
}

template <typename P>
void readJsonElement (const juce::XmlElement& e, P& p, JsonPattern pattern, juce::String* refusal = nullptr)
{
    const bool bypass = boolAttribute (e, "bypassed", true);
    // This has to come before the early return for an unchanged graph below: the graph uses
    // bypassThenParsed, so its flag is applied even when its nodes are left running.
    if (pattern != JsonPattern::parsedThenBypass)
        storeBypass (p, bypass);
    if constexpr (HasJsonState<P>)
    {
        // The graph already running is not built again: an undo step of another effect must
        // not restart the graph's nodes, and a never-loaded graph stays unloaded.
        if constexpr (std::is_same_v<P, ZavivDSPProcessor>)
            if (e.getStringAttribute ("state") == juce::JSON::toString (p.toJson(), false, 15))
                return;
        bool ok = false;
        const auto text = e.getStringAttribute ("state");
        const auto state = parseStateJson (text, ok);
        // With bypassThenObject a text such as "5" parses but is not applied; the other two
        // patterns accept whatever parses.
        const bool usable = pattern == JsonPattern::bypassThenObject ? (state.isObject() || state.isArray()) : ok;
        // Text that is present but unusable is reported through `refusal`. An empty "state" leaves
        // the effect's settings as they are and reports nothing.
        if (usable)
            applyJson (p, state, refusal);
        else if (refusal != nullptr && text.isNotEmpty())
            *refusal = "its text is not JSON";
    }
    if (pattern == JsonPattern::parsedThenBypass)
        storeBypass (p, bypass);
}

template <typename P>
void readElement (const juce::XmlElement& parent, const char* tag, P& p, JsonPattern pattern, juce::String* refusal = nullptr)
{
    // An effect without an element keeps its present settings, so a document may hold only some of
    // the effects.
    const auto* e = child (parent, tag);
    if (e == nullptr)
        return;

    if constexpr (std::is_same_v<P, EqualizerProcessor>)
        readEqualizer (*e, p);
    else if constexpr (std::is_same_v<P, TransientShaperProcessor>)
        readTransient (*e, p);
    else if constexpr (std::is_same_v<P, SpeakerSimulationProcessor>)
    {
        if (! isJsonStateElement (*e))
            readSpeaker (*e, p);
        else
            readJsonElement (*e, p, pattern);
    }
    else if constexpr (HasStateXml<P>)
        p.loadStateXml (*e);
    else
    {
        readJsonElement (*e, p, pattern, refusal);
        // Read after the JSON, so these attributes decide the two block switches even if loading
        // the state touched them.
        if constexpr (std::is_same_v<P, DSEEProcessor>)
            readDseeFlags (*e, p);
    }
}

// The effects in document order: bank entries 0 to 17, then the node graph (entry 19), each
// with the way its JSON state is read.
template <typename Visitor>
void visitEffects (DspEffectBank& bank, Visitor&& visit)
{
    using J = JsonPattern;
    // The tags are the element names in the file: renaming one would leave that effect's stored
    // settings unfound. The effects differ in type, so a visitor has to be generic, and its body
    // is compiled for each type.
    visit ("Equalizer", *bank.equalizer, J::bypassThenParsed);
    visit ("Reverb", *bank.reverb, J::bypassThenObject);
    visit ("SpeakerSimulation", *bank.speakerSimulation, J::bypassThenParsed);
    visit ("TubeSaturation", *bank.tubeSaturation, J::bypassThenParsed);
    visit ("TransientShaper", *bank.transientShaper, J::bypassThenParsed);
    visit ("Muses02", *bank.muses02, J::bypassThenParsed);
    visit ("MidSidePhaseRotation", *bank.midSidePhaseRotation, J::bypassThenParsed);
    visit ("PsychoacousticTargetEQ", *bank.psychoacousticEQ, J::bypassThenParsed);
    visit ("Crossover", *bank.crossover, J::bypassThenParsed);
    visit ("DSEE", *bank.dsee, J::bypassThenParsed);
    visit ("TimeDomain", *bank.timeDomain, J::bypassThenParsed);
    visit ("DualDelay", *bank.dualDelay, J::parsedThenBypass);
    visit ("Compressor", *bank.compressor, J::parsedThenBypass);
    visit ("Air", *bank.air, J::parsedThenBypass);
    visit ("AmbisonicSpatial", *bank.ambisonicSpatial, J::bypassThenParsed);
    visit ("Monitoring", *bank.monitoring, J::bypassThenParsed);
    visit ("LoFi", *bank.loFi, J::bypassThenParsed);
    visit ("Environment", *bank.environment, J::bypassThenParsed);
    visit ("ZavivDSP", *bank.zavivDsp, J::bypassThenParsed);
}

// All or nothing: the new order is published only after the whole list has passed, because
// setOrder does not check its entries.
void readChainOrder (const juce::XmlElement& parent, DSPChainOrder& chainOrder)
{
    const auto* e = child (parent, "ChainOrder");
    if (e == nullptr)
        return;
    const auto text = e->getStringAttribute ("order");
    if (text.isEmpty())
        return;

    juce::StringArray pieces;
    pieces.addTokens (text, ",", {});
    if (pieces.size() != DSPChainOrder::numPositions)
        return;

    DSPChainOrder::Order order {};
    // Seventeen numbers from 0 to 16 with none repeated can only be a permutation, so no slot is
    // dropped or run twice. In "0,1,1,..." the second 1 ends the read, and the present order
    // stays.
    std::array<bool, DSPChainOrder::numPositions> seen {};
    for (int i = 0; i < pieces.size(); ++i)
    {
        const long v = std::strtol (pieces[i].toRawUTF8(), nullptr, 10);
        if (v < 0 || v >= DSPChainOrder::numPositions || seen[(size_t) v])
            return;
        seen[(size_t) v] = true;
        order[(size_t) i] = (int) v;
    }
    chainOrder.setOrder (order);
}

// A whole attribute text that reads as a number ("nan" and "inf" included).
bool numberText (const juce::String& text, double& value)
{
    // The trimmed copy needs a name: `start` points into its bytes and has to stay valid until the
    // end test below.
    const auto t = text.trim();
    if (t.isEmpty())
        return false;
    const char* start = t.toRawUTF8();
    char* end = nullptr;
    value = std::strtod (start, &end);
    // The number must reach the end of the text. "12 ms" fails, and so does a comma list such as
    // the chain order, which valuesRepaired therefore does not compare.
    return end != start && *end == 0;
}

bool sameNumber (double a, double b)
{
    // Settings pass through float and text, so an exact comparison would report repairs that never
    // happened. The tolerance is relative above 1 and absolute below: 250 and 250.02 count as the
    // same (0.02 against 0.025), 250 and 250.1 do not. If `b` is nan the test is false, which
    // counts as different.
    return std::abs (a - b) <= 1.0e-4 * juce::jmax (1.0, std::abs (a), std::abs (b));
}

// True when a number of the stored JSON state did not come back as it was read.
bool jsonNumbersChanged (const juce::var& was, const juce::var& now, int depth)
{
    // Anything nested deeper than the limit counts as unchanged; the limit also bounds the
    // recursion.
    if (depth > DSPConfigManager::maxJsonDepth)
        return false;
    if (was.isInt() || was.isInt64() || was.isDouble())
    {
        const double a = was;
        // Tested before the comparison, so a nan or infinity in the file counts as repaired
        // whatever came back in its place.
        if (! std::isfinite (a))
            return true;
        // A number that came back as some other type, such as a bool or a string, is not counted
        // as a repair.
        return (now.isInt() || now.isInt64() || now.isDouble()) && ! sameNumber (a, (double) now);
    }
    if (auto* o = was.getDynamicObject())
    {
        // Only names present on both sides are compared, so a property the effect no longer writes
        // does not mark the file as damaged.
        for (auto& p : o->getProperties())
            if (now.hasProperty (p.name) && jsonNumbersChanged (p.value, now[p.name], depth + 1))
                return true;
        return false;
    }
    // Lists of different length are compared over their common part: with 3 stored items and 5
    // written back, the first 3 are checked, and the length itself is not a change.
    if (was.isArray() && now.isArray())
        for (int i = 0; i < juce::jmin (was.size(), now.size()); ++i)
            if (jsonNumbersChanged (was[i], now[i], depth + 1))
                return true;
    return false;
}

// Compares what was read (`was`, from the file) with the state written back from the bank:
// a value present in both that is not finite in the file, or came back different, was
// repaired on load (brought into range, replaced by its default).
bool valuesRepaired (const juce::XmlElement& was, const juce::XmlElement& now, int depth)
{
    if (depth > DSPConfigManager::maxXmlDepth)
        return false;
    for (int i = 0; i < was.getNumAttributes(); ++i)
    {
        const auto name = was.getAttributeName (i);
        // An attribute that is not written back has nothing to be compared with and does not
        // count.
        if (! now.hasAttribute (name))
            continue;
        const auto a = was.getAttributeValue (i), b = now.getStringAttribute (name);
        double x = 0.0, y = 0.0;
        if (numberText (a, x) && numberText (b, y))
        {
            // If a stored phaseMode of 9 comes back as 4, the two differ by more than the
            // tolerance and the file counts as repaired.
            if (! std::isfinite (x) || ! sameNumber (x, y))
                return true;
        }
        else if (name == "state")
        {
            // The state is one long text, so it is parsed on both sides and its numbers compared
            // one by one; differences in spacing or key order do not matter. A side that does not
            // parse is passed over.
            bool okWas = false, okNow = false;
            const auto jw = parseStateJson (a, okWas), jn = parseStateJson (b, okNow);
            if (okWas && okNow && jsonNumbersChanged (jw, jn, 0))
                return true;
        }
    }
    for (auto* c : was.getChildIterator())
        if (const auto* other = now.getChildByName (c->getTagName()); other != nullptr && valuesRepaired (*c, *other, depth + 1))
            return true;
    return false;
}

std::unique_ptr<juce::XmlElement> parseBounded (const juce::String& text)
{
    // Checked here as well as when reading the file, because deserializeFromString brings text
    // that never went through readText. Oversized text and failed parsing both give a null
    // pointer.
    if ((size_t) text.getNumBytesAsUTF8() > DSPConfigManager::maxFileBytes)
        return {};
    juce::String error;
    return korvo::safeio::parseXml (text, error, DSPConfigManager::maxXmlDepth);
}
} // namespace

void serializeProcessorStates (juce::XmlElement& parent, DspEffectBank& bank)
{
    visitEffects (bank, [&parent] (const char* tag, auto& effect, JsonPattern) { writeElement (parent, tag, effect); });

    const auto order = bank.chainOrder->getOrder();
    juce::StringArray numbers;
    // The local shared pointer keeps this snapshot alive for the whole loop even if a new order is
    // published meanwhile. When there is no snapshot, the default order is written.
    for (int v : order != nullptr ? *order : DSPChainOrder::defaultOrder())
        numbers.add (juce::String (v));
    parent.createNewChildElement ("ChainOrder")->setAttribute ("order", numbers.joinIntoString (","));
}

void deserializeProcessorStates (const juce::XmlElement& parent, DspEffectBank& bank, juce::String* graphRefusal)
{
    readChainOrder (parent, *bank.chainOrder);
    // The graph is read on its own so that its refusal can be reported to the caller. The visitor
    // below leaves it out, or it would be loaded a second time.
    readElement (parent, "ZavivDSP", *bank.zavivDsp, JsonPattern::bypassThenParsed, graphRefusal);
    visitEffects (bank, [&parent] (const char* tag, auto& effect, JsonPattern pattern)
    {
        if constexpr (! std::is_same_v<std::remove_cvref_t<decltype (effect)>, ZavivDSPProcessor>)
            readElement (parent, tag, effect, pattern);
    });
}

juce::String DSPConfigManager::serializeToString (DspEffectBank& bank)
{
    // The root name differs from the "DSPConfig" a new file gets, which does no harm: reading
    // looks only at the children of the root.
    juce::XmlElement root ("DSPState");
    serializeProcessorStates (root, bank);
    return root.toString();
}

void DSPConfigManager::deserializeFromString (const juce::String& text, DspEffectBank& bank)
{
    // Text that cannot be parsed leaves the bank untouched. A refused graph is not reported on
    // this path.
    if (auto root = parseBounded (text))
        deserializeProcessorStates (*root, bank);
}

DSPConfigManager::DSPConfigManager() : DSPConfigManager (AppPaths::getDataFolder().getChildFile ("dsp_config.xml")) {}

DSPConfigManager::DSPConfigManager (juce::File file) : configFile (std::move (file)) {}

bool DSPConfigManager::saveConfig (DspEffectBank& bank)
{
    // The mutex is not recursive, so saveConfig and loadConfig must not call each other. The
    // string functions take no lock and can be used while it is held.
    const std::lock_guard<std::mutex> lock (configMutex);
    const auto state = serializeToString (bank);
    // Skips the write when the state equals what the file is known to hold. An empty save point,
    // as after a load that repaired something, forces the write, and so does a file that has
    // disappeared.
    if (savePoint.isNotEmpty() && state == savePoint && configFile.existsAsFile())
        return true;

    const auto folder = configFile.getParentDirectory();
    if (! folder.isDirectory() && ! folder.createDirectory())
    {
        ErrorLogger::logTagged ("DSP", "Cannot create the folder of " + configFile.getFullPathName());
        return false;
    }

    // A file that parses keeps its root element and that element's attributes.
    std::unique_ptr<juce::XmlElement> root;
    if (configFile.existsAsFile())
    {
        juce::String text, error;
        if (korvo::safeio::readText (configFile, text, error, maxFileBytes))
            root = parseBounded (text);
    }
    // Reached when there is no file, or when it could not be read or parsed, or was over the size
    // limit.
    if (root == nullptr)
        root = std::make_unique<juce::XmlElement> ("DSPConfig");
    // The effects and the chain order are written anew, so old children must go first or each save
    // would add a second set. Child elements of any other kind are dropped as well.
    root->deleteAllChildElements();
    serializeProcessorStates (*root, bank);

    // The file as it was before its repair is kept, whole, once.
    if (repairPending && configFile.existsAsFile())
    {
        const auto stamp = juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
        auto aside = configFile.getSiblingFile (configFile.getFileName() + ".damaged-" + stamp);
        // The stamp is exact to the second, so a second copy made within that second gets "-2"
        // after it, the next one "-3".
        for (int n = 2; aside.exists() && n < 1000; ++n)
            aside = configFile.getSiblingFile (configFile.getFileName() + ".damaged-" + stamp + "-" + juce::String (n));
        if (juce::String error; ! korvo::safeio::copyFile (configFile, aside, error))
        {
            ErrorLogger::logTagged ("DSP", "Repaired effect settings not saved: " + configFile.getFullPathName()
                                               + " could not be kept as " + aside.getFullPathName() + " (" + error + ")");
            // The repair flag stays set, so the damaged file is not overwritten and the next save
            // tries the copy again.
            return false;
        }
        ErrorLogger::logTagged ("Files", "Damaged file " + configFile.getFullPathName()
                                             + " (" + repairReason + ") kept as " + aside.getFullPathName());
        // Cleared as soon as the copy exists, before the write: if the write then fails, the next
        // attempt does not make another copy.
        repairPending = false;
    }

    juce::String error;
    if (! korvo::safeio::writeFileAtomically (configFile, root->toString(), error))
    {
        // Logged, and told in the window as the other settings are, once until a save works again.
        SharedSettings::reportWriteFailed (configFile, error, true);
        // The save point still names the last state known to be in the file, so a later call with
        // the unsaved state tries the write again.
        return false;
    }
    SharedSettings::reportWriteSucceeded (configFile);
    savePoint = state;
    return true;
}

void DSPConfigManager::loadConfig (DspEffectBank& bank)
{
    const std::lock_guard<std::mutex> lock (configMutex);
    // Reset before anything can return, so a load that ends early leaves no save point and the
    // next save writes the file.
    savePoint = {};
    repairPending = false;
    repairReason = {};
    // A save killed before its rename leaves its temporary file; nothing else would remove it.
    korvo::safeio::removeLeftoverTemporaryFiles (configFile);
    if (! configFile.existsAsFile())
    {
        // First run: the reconstruction filter is on; everything else keeps its defaults.
        bank.timeDomain->bypassed.store (false);
        return;
    }

    juce::String text, error;
    std::unique_ptr<juce::XmlElement> root;
    if (korvo::safeio::readText (configFile, text, error, maxFileBytes))
    {
        root = parseBounded (text);
        // parseBounded does not pass on the parser's message, so a general reason is given here;
        // when reading itself failed, `error` already holds the cause.
        if (root == nullptr)
            error = "not a readable XML document";
    }
    if (root == nullptr)
    {
        // A file that stays where it is (it could not be moved, or not even read) is copied
        // aside by the save that would replace it, or that save fails.
        if (! korvo::safeio::setAsideUnusableFile (configFile, error))
        {
            repairPending = true;
            repairReason = error;
        }
        // The bank keeps the settings it had before the load.
        return;
    }
    juce::String graphRefusal;
    deserializeProcessorStates (*root, bank, &graphRefusal);

    // The comparison uses what the bank reports after loading, not the parsed numbers, so limits
    // that an effect applies by itself are noticed too.
    juce::XmlElement loaded ("DSPConfig");
    serializeProcessorStates (loaded, bank);
    repairPending = valuesRepaired (*root, loaded, 0);
    // Set in either case, but it is used only while repairPending is true.
    repairReason = "values out of range or not finite, repaired";
    if (graphRefusal.isNotEmpty())
    {
        // The next save writes the graph that runs in its place: the file is kept aside first.
        ErrorLogger::logTagged ("DSP", "The node graph stored in " + configFile.getFullPathName() + " was not loaded ("
                                           + graphRefusal + "); the file is kept aside before it is next saved");
        // Needs its own flag: when the graph that runs shares no names with the stored one, the
        // comparison of values finds nothing to report.
        repairPending = true;
        repairReason = "a node graph that could not be loaded";
    }
    // A repaired state is not the file's: the next save writes it.
    if (! repairPending)
        savePoint = serializeToString (bank);
}
