// The web DSP page's host: natives, the state snapshot and the checked parameter setter, the
// live analysis events, graph presets and export.
#include "UI/WebViewDSPComponent.h"
#include "UI/Theme/Theme.h"
#include "Utils/AppPaths.h"
#include "Utils/LogLine.h"
#include "Utils/SafeFileIO.h"
#include "DSP/CrossoverProcessor.h"
#include "DSP/DSEEProcessor.h"
#include "DSP/DSPConfigManager.h"
#include "DSP/DspPageSchemas.h"
#include "DSP/EqualizerProcessor.h"
#include "DSP/FFTAnalyzer.h"
#include "DSP/MidSidePhaseRotationProcessor.h"
#include "DSP/Muses02Processor.h"
#include "DSP/PsychoacousticTargetEQProcessor.h"
#include "DSP/ReverbProcessor.h"
#include "DSP/SpeakerSimulationProcessor.h"
#include "DSP/TransientShaperProcessor.h"
#include "DSP/TubeSaturationProcessor.h"
#include "DSP/ZavivDSPProcessor.h"
#include "Platform/SecretStore.h"
#include "Web/WebViewNativeHelpers.h"
#include "Utils/SharedSettings.h"
#include "Utils/Engine/PlaybackEngine.h"
#include "Web/WebViewPageSetup.h"

#include <charconv>

namespace W = WebViewPageSetup;

namespace webdsp_detail
{
// The schema row of an id, searched through nested item schemas too (the crossover's channel
// and filter fields live there).
const DspParamDescriptor* findRow (const std::vector<DspParamDescriptor>& schema, const juce::String& id)
{
    // This level is compared in full before any nested schema is opened, so an outer row wins over
    // an inner row of the same id, and the first of two equal ids on one level is the one
    // returned.
    for (auto& row : schema)
        if (row.id == id)
            return &row;
    // Depth first: the nested schema of one row is searched to its end before the next row's. A
    // row without nested items has an empty schema and ends the recursion there.
    for (auto& row : schema)
        if (auto* inner = findRow (row.itemSchema, id))
            return inner;
    return nullptr;
}

// A page value as a number held to the effect's schema: non-finite gives the row's default,
// others are clamped into the row's range. No number at all, or a non-finite one without a
// row, gives nothing (the effect keeps its value). Without a row the processor's setter holds
// the range.
std::optional<double> heldNumber (const std::vector<DspParamDescriptor>& schema, const juce::String& id, const juce::var& value)
{
    // An empty result and a default are different answers: callers skip the setter on an empty
    // one, while a default is stored like any other number.
    double v = 0.0;
    if (! DspJson::readNumber (value, v))
        return std::nullopt;
    if (auto* row = findRow (schema, id))
        return row->clampValue (v);
    if (! std::isfinite (v))
        return std::nullopt;
    return v;
}

// The whole-number form of heldNumber, for modes and preset indices. Halves round away from zero,
// so 2.5 gives 3 and -2.5 gives -3.
std::optional<int> heldInt (const std::vector<DspParamDescriptor>& schema, const juce::String& id, const juce::var& value)
{
    // The limit comes before the cast because converting a double outside int's range is
    // undefined. It matters where no schema row has clamped the value, as with the "preset" keys:
    // 1e12 becomes INT_MAX, which a range check after it can then turn away.
    if (auto v = heldNumber (schema, id, value))
        return (int) juce::jlimit ((double) INT_MIN, (double) INT_MAX, std::round (*v));
    return std::nullopt;
}

// Index of a name in a list, -1 when absent.
template <size_t N>
int indexOf (const std::array<const char*, N>& names, const juce::String& key)
{
    // The comparison is exact, case included. The position found is used as a field number by the
    // callers, so the order of such a list is part of its meaning.
    for (size_t i = 0; i < N; ++i)
        if (key == names[i])
            return (int) i;
    return -1;
}

// A fresh, empty, reference-counted object. Because the var holds a DynamicObject from the start,
// getDynamicObject() on it can be used without a null check, as the payload builders below do.
juce::var object() { return juce::var (new juce::DynamicObject()); }

// A call with too few arguments reads as if the absent ones were empty texts, so natives with
// optional arguments need no size check of their own.
juce::String argText (const juce::Array<juce::var>& args, int i)
{
    return i < args.size() ? args[i].toString() : juce::String();
}

// A live value as the shortest decimal that reads back as the same float: written as the double
// the float widens to, each of the tick's ~700 numbers took 17 digits, which the page's process
// had to read 30 times a second to draw nothing finer.
double compactNumber (float v) noexcept
{
    // The shortest form of a float, with sign, point and exponent, stays well below 32 characters,
    // so the conversion cannot run out of room.
    char text[32];
    // The text is not zero-terminated; the returned end pointer is what bounds the reading back.
    // For 0.1f the text is "0.1", and the double read from it prints as 0.1, where the widened
    // float would print as 0.10000000149011612.
    const auto end = std::to_chars (text, text + sizeof (text), v).ptr;
    // Preset with the widened value because from_chars leaves its target untouched when it fails,
    // so a failure would cost only the short form.
    double d = (double) v;
    std::from_chars (text, end, d);
    return d;
}

// Files are written whole through a temporary file, CR LF line ends, no byte-order mark, into a
// folder that is there. (The framework's temporary name is longer than the file's own, so a
// chosen name near the file system's 255 bytes could not be written.)
bool writeTextFile (const juce::File& file, const juce::String& text)
{
    juce::String error;
    // Existing CR LF pairs are folded to LF first; replacing LF directly would turn them into CR
    // CR LF. "a\r\nb\nc" ends up with the same CR LF after a and after b.
    const auto crlf = text.replace ("\r\n", "\n").replace ("\n", "\r\n");
    // The folder test comes first and stops the write. In that case the error text is still empty,
    // so the caller gets false and nothing is logged; a failed write does leave its reason in the
    // log.
    if (! file.getParentDirectory().isDirectory() || ! korvo::safeio::writeFileAtomically (file, crlf, error))
    {
        if (error.isNotEmpty())
            korvo::logLine ("[DSP] " + error);
        return false;
    }
    return true;
}

// The page's texts in the user's language, as a script placed in the page's head.
juce::String stringsScript()
{
    return WebViewPageSetup::translatedStringsScript ({
        "DSP Playground", "Effects", "NodeGraph", "Assistant", "OpenDspWindow", "EqCurve", "Spectrum", "GraphOn", "Apply",
        "RevertGraph", "Revert", "Clear", "PresetName", "Save", "Load", "Delete", "Export", "DspAssistant", "OpenChatWindow", "AskPlaceholder",
        "Send", "Stop", "ActiveBands", "AddNode", "Applied", "Bypass", "Channel", "Delay", "Enabled", "ExportCancelled",
        "Exported", "ExportFailed", "Gain", "HighPass", "LowPass", "Inspector", "LinkSelected", "Master", "Mode", "Multiband",
        "NameNeeded", "EffectOff", "Phase", "Preset", "PresetDamaged", "PresetLoaded", "PresetMissing", "PresetNotSaved",
        "PresetSaved", "Refused", "RemoveConnection", "RemoveNode", "Running", "SelectNodeHint", "TargetCurve", "Unapplied",
        "AssistantNotAvailable", "CodeNotCompiled", "Equalizer", "Reverb", "Speaker Sim", "Tube Sat", "Transient", "MUSES02", "M/S Phase",
        "Psycho EQ", "Crossover", "DSEE", "Derez", "DeRez", "Freq Derez", "Positin",
    }, DspPageSchemas::labels()); // the effects' controls are named by their schema rows
}
} // namespace webdsp_detail

namespace WD = webdsp_detail;

//==============================================================================
WebViewDSPComponent::WebViewDSPComponent (PlaybackEngine* engine, const DspEffectBank& b)
    : unavailable (Theme::Colours::dspBackground, Theme::Colours::textPrimary), playbackEngine (engine), bank (b)
{
    // The promise of opacity holds because paint fills the whole area; with it, nothing behind
    // this component needs drawing.
    setOpaque (true);
    // Added hidden: it is laid out with the page but shows only once something makes it visible.
    addChildComponent (unavailable);
    // The assistant's key, read from the keyring off the message thread for later requests.
    korvo::platform::SecretStore::getInstance().lookupAsync ("aiChat_key", {});
    // The payload of the "fftData" event is built once here and refilled on each tick, so that the
    // tick does not build a new object and array.
    juce::Array<juce::var> bins;
    bins.ensureStorageAllocated (128);
    auto* o = new juce::DynamicObject();
    o->setProperty ("bins", bins);
    o->setProperty ("numBins", 128);
    o->setProperty ("sampleRate", 0.0);
    fftEventObject = juce::var (o);
    // Fetched from the object, not from the local array, because storing an array in a var copies
    // it. The pointer stays good only while the "bins" property is not set again; pushFftData
    // therefore changes the array in place and sets just the other two properties.
    fftBinArray = o->getProperty ("bins").getArray();
}

WebViewDSPComponent::~WebViewDSPComponent()
{
    // The tick reaches the page, the bank and the assistant's client, so it ends before they go.
    // The SafePointers handed to the dialog and the page are cleared only in the base class's
    // destructor, which runs later; taking both down here means their callbacks go while the
    // members they use still exist.
    stopTimer();
    exportChooser.reset();
    webView.reset();
    // The client's destructor cancels its request and waits for its worker.
    aiClient.reset();
}

juce::String WebViewDSPComponent::pageStringsScript()
{
    return WD::stringsScript();
}

// The position in this list is the effect's number: the snapshot names its entries by it and
// setParameter's switch uses the same numbers. Reordering or inserting a name means changing both
// of those as well.
const std::array<const char*, WebViewDSPComponent::numEffects>& WebViewDSPComponent::effectNames()
{
    static const std::array<const char*, numEffects> names { "Equalizer", "Reverb", "Speaker Sim", "Tube Sat", "Transient",
                                                             "MUSES02", "M/S Phase", "Psycho EQ", "Crossover", "DSEE" };
    return names;
}

//==============================================================================
void WebViewDSPComponent::paint (juce::Graphics& g)
{
    g.fillAll (Theme::Colours::dspBackground);
}

// The first layout with a real size also creates the page.
void WebViewDSPComponent::resized()
{
    if (webView == nullptr)
    {
        // Without an area there is no page yet. webView stays null and the next resize tries
        // again, which is why the other methods allow for a null webView.
        if (getWidth() < 1 || getHeight() < 1)
            return;
        setupWebView();
    }
    webView->setBounds (getLocalBounds());
    // The replacement panel covers exactly the page's area, so it can take the page's place
    // without a layout of its own.
    unavailable.setBounds (getLocalBounds());
}

// The timer drives both the live events and the assistant's answers, and showing or hiding the
// component starts or stops it.
void WebViewDSPComponent::visibilityChanged()
{
    if (isVisible())
    {
        // About 30 ticks a second. A running timer is left alone, since starting it again would
        // restart its current interval.
        if (! isTimerRunning())
            startTimer (33);
    }
    else
    {
        // While hidden, an answer in progress is not passed to the page. aiChatActive stays set,
        // so the pump goes on where it was once the component is shown again.
        stopTimer();
    }
}

void WebViewDSPComponent::timerCallback()
{
    // Leaving before the pump matters: the pump takes text out of the client, and text taken while
    // the page cannot be called would be lost.
    if (! pageReady || ! pageCallsPossible())
        return;
    // Ahead of the playback test below, because an answer has to arrive whether or not anything is
    // playing.
    pumpAiChat();
    if (bank.fftAnalyzer != nullptr && playbackEngine != nullptr
        && (playbackEngine->isPlaying.load() || playbackEngine->radioActive.load()))
        pushFftData();
}

// The page's first full snapshot comes from here. setParameter sends none before pageReady is set,
// so changes made earlier reach the page with this one.
void WebViewDSPComponent::handlePageReady()
{
    pageReady = true;
    injectData();
    // The flag is read and cleared in one step, so one loss of the page's process leads to one
    // nudge. setupWebView registers the callback that sets it.
    if (std::exchange (relayoutWhenReady, false))
        WebViewPageSetup::nudgeWebViewRealResize (juce::Component::SafePointer<juce::Component> (this),
                                                  juce::Component::SafePointer<juce::Component> (webView.get()));
}

//==============================================================================
void WebViewDSPComponent::callPage (const juce::String& prefix, const juce::var& argument)
{
    // The prefix ends with an open bracket and the closing one is added here. "window.f && f("
    // with an object holding ok = true becomes window.f && f({"ok":true}), which does nothing in a
    // page that has not defined f. A text argument arrives as a quoted JavaScript string.
    const auto script = prefix + juce::JSON::toString (argument, true) + ")";
    // A sink takes the script instead of the page, so the calls can be observed without a browser.
    // With neither a sink nor a page the call is dropped.
    if (pageScriptSink != nullptr)
        pageScriptSink (script);
    else if (webView != nullptr)
        webView->evaluateJavascript (script);
}

// The three live events of a tick, 30 times a second, in one evaluation: each evaluation on its
// own wakes the helper and the page's process, which costs more than the page's handling.
void WebViewDSPComponent::emitEvents (const std::vector<std::pair<juce::String, juce::var>>& events)
{
    // The sink receives the events one by one in their order, though the page gets them as a
    // single batch.
    if (pageEventSink != nullptr)
    {
        for (const auto& [name, payload] : events)
            pageEventSink (name, payload);
        return;
    }
    if (webView != nullptr)
        webView->emitEventsIfBrowserIsVisible (events);
}

//==============================================================================
float WebViewDSPComponent::responseFrequency (int index, int numPoints) noexcept
{
    // Evenly spaced on a logarithmic axis over three decades from 20 Hz, as 10^1.30103 is 20. Of
    // 100 points, index 0 gives 20 Hz, index 33 gives 10^(1 + 1.30103) = 200 Hz and index 99 gives
    // 20 kHz. The jmax keeps a single point from dividing by zero; it lands on 20 Hz.
    return std::pow (10.0f, 3.0f * (float) index / (float) juce::jmax (1, numPoints - 1) + 1.30103f);
}

// Index 33 of 100 reads "200 Hz" and index 66 reads "2.0 kHz".
juce::String WebViewDSPComponent::responseLabel (int index, int numPoints)
{
    const auto f = responseFrequency (index, numPoints);
    // The unit is chosen before rounding, so 999.7 still belongs to the Hz branch and reads "1000
    // Hz".
    if (f < 1000.0f)
        return juce::String ((juce::int64) std::round ((double) f)) + " Hz";
    // Rounded to tenths of a kilohertz by hand: 1234 Hz gives 12.34, then 12, then 1.2.
    return juce::String (std::round ((double) f / 100.0) / 10.0, 1) + " kHz";
}

// The full state the page draws from, as one line of JSON: the effects with their bypass flag and
// parameters and, when there is an equalizer, its response curve with matching labels.
juce::String WebViewDSPComponent::buildDataJson() const
{
    auto root = WD::object();
    juce::Array<juce::var> effects;

    const auto add = [&effects] (const char* name, bool bypassed, juce::var parameters)
    {
        auto e = WD::object();
        e.getDynamicObject()->setProperty ("name", name);
        e.getDynamicObject()->setProperty ("bypassed", bypassed);
        e.getDynamicObject()->setProperty ("parameters", parameters);
        effects.add (e);
    };
    const auto& names = effectNames();
    const auto addEffect = [&] (int i, auto* p)
    {
        // An effect absent from the bank gets no entry, so positions in the array can shift.
        // Without a reverb, "Speaker Sim" is the second entry but is still effect 2 for
        // setParameter; entries are to be told apart by name.
        if (p != nullptr)
            add (names[(size_t) i], p->bypassed.load(), p->toJson());
    };
    // Each number here has to pair the processor with its own name in effectNames and its own case
    // in setParameter.
    addEffect (0, bank.equalizer);
    addEffect (1, bank.reverb);
    addEffect (2, bank.speakerSimulation);
    addEffect (3, bank.tubeSaturation);
    addEffect (4, bank.transientShaper);
    addEffect (5, bank.muses02);
    addEffect (6, bank.midSidePhaseRotation);
    addEffect (7, bank.psychoacousticEQ);
    addEffect (8, bank.crossover);
    addEffect (9, bank.dsee);
    // Storing the array copies it, so this has to follow the last addEffect; an entry added
    // afterwards would not be in the result.
    root.getDynamicObject()->setProperty ("effects", effects);

    if (bank.equalizer != nullptr)
    {
        constexpr int points = 100;
        const auto response = bank.equalizer->getFrequencyResponse (points);
        juce::Array<juce::var> values, labels;
        for (int i = 0; i < points; ++i)
        {
            // A response shorter than asked for is filled up with -100, so values and labels keep
            // the same length and index i means the same frequency in both.
            values.add (i < (int) response.size() ? (double) response[(size_t) i] : -100.0);
            labels.add (responseLabel (i, points));
        }
        root.getDynamicObject()->setProperty ("eqResponse", values);
        root.getDynamicObject()->setProperty ("eqResponseLabels", labels);
    }
    return juce::JSON::toString (root, true);
}

// Built by hand instead of through callPage, which would take the finished JSON for a text and
// quote it. The call has no test for the function's existence; it relies on both callers running
// it only when the page has reported ready.
void WebViewDSPComponent::injectData()
{
    if (pageScriptSink != nullptr)
        pageScriptSink ("updateDspData(" + buildDataJson() + ")");
    else if (webView != nullptr)
        webView->evaluateJavascript ("updateDspData(" + buildDataJson() + ")");
}

//==============================================================================
namespace webdsp_detail
{
// The position of a name is the number handed to the parameter record's field(), so this order
// must agree with the record's own. New names cannot simply be sorted in.
constexpr std::array<const char*, 18> speakerFields { "crossfeedAmount", "crossfeedCutoff", "crossfeedDelay", "hrtfIntensity",
                                                      "headSize", "azimuth", "elevation", "pinnaDepth", "shoulderReflect",
                                                      "roomSize", "earlyLevel", "lateLevel", "roomDamping", "cabType",
                                                      "cabIntensity", "cabSize", "cabOffAxis", "cabOutput" };
// The page sets the first thirteen; the cabinet belongs to the native panel.
constexpr int speakerPageFields = 13;

// As with the speaker fields, the position is the argument of field() in the Muses02 record.
constexpr std::array<const char*, 14> musesFields { "mix", "outputGain", "warmth", "drive", "saturation", "slewRate",
                                                    "transientSoften", "railVoltage", "outputImpedance", "bassGain",
                                                    "midGain", "trebleGain", "lowCrossover", "highCrossover" };

// Maps a page key to the member it names, inside the record passed in. The pointer is valid only
// as long as that record; callers look up a field in their own copy, change it and hand the whole
// copy back to the processor. An unknown key gives null.
float* tubeField (TubeSaturationPreset& p, const juce::String& key)
{
    // A table of member pointers does not depend on one record, so it is built once and shared
    // between calls.
    static const std::array<std::pair<const char*, float TubeSaturationPreset::*>, 19> fields { {
        { "drive", &TubeSaturationPreset::drive }, { "wetLevel", &TubeSaturationPreset::wetLevel },
        { "chebyshev2", &TubeSaturationPreset::chebyshev2 }, { "chebyshev4", &TubeSaturationPreset::chebyshev4 },
        { "softClipThreshold", &TubeSaturationPreset::softClipThreshold }, { "statefulAmount", &TubeSaturationPreset::statefulAmount },
        { "oddHarmonicSuppress", &TubeSaturationPreset::oddHarmonicSuppress }, { "outputGain", &TubeSaturationPreset::outputGain },
        { "midPresence", &TubeSaturationPreset::midPresence }, { "airAmount", &TubeSaturationPreset::airAmount },
        { "tapeInputGain", &TubeSaturationPreset::tapeInputGain }, { "tapeHeadBump", &TubeSaturationPreset::tapeHeadBump },
        { "tapeSlew", &TubeSaturationPreset::tapeSlew }, { "tapeCoils", &TubeSaturationPreset::tapeCoils },
        { "tapeHype", &TubeSaturationPreset::tapeHype }, { "vinylMidHip", &TubeSaturationPreset::vinylMidHip },
        { "vinylSideHip", &TubeSaturationPreset::vinylSideHip }, { "vinylHLimit", &TubeSaturationPreset::vinylHLimit },
        { "vinylWear", &TubeSaturationPreset::vinylWear },
    } };
    for (auto& [name, member] : fields)
        if (key == name)
            return &(p.*member);
    return nullptr;
}

// Holds the float settings only. The "multiband" switch is a bool and has its own branch in
// setParameter.
float* transientField (TransientShaperPreset& p, const juce::String& key)
{
    static const std::array<std::pair<const char*, float TransientShaperPreset::*>, 7> fields { {
        { "attackDb", &TransientShaperPreset::attackDb }, { "sustainDb", &TransientShaperPreset::sustainDb },
        { "mix", &TransientShaperPreset::mix }, { "crossoverLow", &TransientShaperPreset::crossoverLow },
        { "crossoverHigh", &TransientShaperPreset::crossoverHigh }, { "knee", &TransientShaperPreset::knee },
        { "lookaheadMs", &TransientShaperPreset::lookaheadMs },
    } };
    for (auto& [name, member] : fields)
        if (key == name)
            return &(p.*member);
    return nullptr;
}

// The same lookup for the mid/side record; "preset" and "bypassed" are not fields of it and are
// dealt with before this is asked.
float* midSideField (MidSidePhaseRotationProcessor::Parameters& p, const juce::String& key)
{
    using P = MidSidePhaseRotationProcessor::Parameters;
    static const std::array<std::pair<const char*, float P::*>, 5> fields { {
        { "width", &P::width }, { "rotation", &P::rotation }, { "crossoverFreq", &P::crossoverFreq },
        { "monoLow", &P::monoLow }, { "mix", &P::mix },
    } };
    for (auto& [name, member] : fields)
        if (key == name)
            return &(p.*member);
    return nullptr;
}

// Float settings only: the record's "mode" is a whole number and is set in its own branch of
// setParameter.
float* dseeField (DSEEProcessor::Parameters& p, const juce::String& key)
{
    using P = DSEEProcessor::Parameters;
    static const std::array<std::pair<const char*, float P::*>, 7> fields { {
        { "strength", &P::strength }, { "crossoverHz", &P::crossoverHz }, { "wetLevel", &P::wetLevel },
        { "artifactRemoval", &P::artifactRemoval }, { "envelopeSmoothing", &P::envelopeSmoothing },
        { "transientBoost", &P::transientBoost }, { "exciterAmount", &P::exciterAmount },
    } };
    for (auto& [name, member] : fields)
        if (key == name)
            return &(p.*member);
    return nullptr;
}

// "channel<N><one separator character><field>": the channel number and the field name.
bool splitChannelKey (const juce::String& key, int& channel, juce::String& field)
{
    // Only the prefix is tested here. A key that starts with "channel" returns true even if no
    // number follows, so the caller still has to check the number's range and the field's name.
    if (! key.startsWith ("channel"))
        return false;
    const auto rest = key.substring (7);
    channel = rest.getIntValue();
    // The number is written out again to learn how many digits to skip, plus one for the
    // separator. "channel2_gain" leaves "2_gain", reads 2 and drops two characters, giving "gain";
    // "channel10_hpFreq" drops three, giving "hpFreq". This relies on a number written without
    // leading zeros.
    field = rest.substring (juce::String (channel).length() + 1);
    return true;
}

// Changes one field of one channel by reading the whole record, editing the copy and giving it
// back, so the other channels keep their values.
void setCrossoverChannel (CrossoverProcessor& p, const juce::String& key, const juce::var& value)
{
    int n = 0;
    juce::String field;
    if (! splitChannelKey (key, n, field))
        return;
    auto record = p.getRecord();
    // Channels count from zero. The number must lie within the channels in use and also within the
    // fixed array, since it indexes that array next.
    if (n < 0 || n >= record.numChannels || n >= CrossoverProcessor::maxChannels)
        return;
    const auto schema = CrossoverProcessor::describeParameters();
    auto& c = record.channels[n];
    // The row's id is passed separately from the page's field name, because "hpFreq" and "lpFreq"
    // share the nested "frequency" row. A value that is no number leaves the target as it was.
    const auto number = [&] (const char* row, float& target)
    {
        if (auto v = heldNumber (schema, row, value))
            target = (float) *v;
    };
    if (field == "gain")            number ("gain", c.gain);
    else if (field == "delay")      number ("delay", c.delay);
    else if (field == "revert")     c.revert = (bool) value;
    else if (field == "enabled")    c.enabled = (bool) value;
    else if (field == "hpFreq")     number ("frequency", c.highPass.frequency);
    else if (field == "hpEnabled")  c.highPass.enabled = (bool) value;
    else if (field == "lpFreq")     number ("frequency", c.lowPass.frequency);
    else if (field == "lpEnabled")  c.lowPass.enabled = (bool) value;
    // The processor's own setter holds the rest, sets the active channel count and rebuilds the filters.
    p.setRecord (record);
}
} // namespace webdsp_detail

// Entry point for a control moved on the page. The index picks the effect in effectNames order;
// the value is held to that effect's schema and then goes through the processor's setter. An
// unknown key, an absent effect or an unusable value leaves the effect unchanged, and the page
// still gets a new snapshot.
void WebViewDSPComponent::setParameter (int effectIndex, const juce::String& key, const juce::var& value)
{
    const bool bypassKey = key == "bypassed";
    // Any value is accepted and read by var's own conversion to bool; the schema has no part in
    // it.
    const auto storeBypass = [&] (std::atomic<bool>& flag) { flag.store ((bool) value); };

    switch (effectIndex)
    {
        case 0:
            if (auto* p = bank.equalizer)
            {
                // Described once for the call, as the branches below share it.
                const auto schema = EqualizerProcessor::describeParameters();
                if (bypassKey) storeBypass (p->bypassed);
                else if (key == "masterGain") { if (auto v = WD::heldNumber (schema, key, value)) p->setMasterGain ((float) *v); }
                else if (key == "phaseMode")
                {
                    // The mode is passed on only when it differs from the present one, so a
                    // control that repeats its value does not call the setter again.
                    if (auto m = WD::heldInt (schema, key, value); m && *m != p->getPhaseMode())
                        p->setPhaseMode (*m);
                }
            }
            break;

        case 1:
            if (auto* p = bank.reverb)
            {
                // "mode" is tested ahead of the availability check on the next branch. That lets
                // the page leave a mode that is not available, while presets and parameters are
                // ignored until an available one is set.
                if (bypassKey) storeBypass (p->bypassed);
                else if (key == "mode") { if (auto m = WD::heldInt (p->describeParameters(), key, value)) p->setMode (*m); }
                else if (ReverbProcessor::isModeAvailable (p->getCurrentMode()))
                {
                    if (key == "preset")
                    {
                        // No schema row covers a preset index, so it is given an empty schema: the
                        // number is only made finite and whole, and the range is checked here
                        // against the current mode's count.
                        if (auto i = WD::heldInt ({}, key, value); i && *i >= 0 && *i < p->getNumPresets())
                            p->applyPreset (*i);
                    }
                    else
                    {
                        // The parameters belong to the mode in use, so the key is looked up in its
                        // present list on each call. A key that only another mode knows matches
                        // nothing.
                        for (int i = 0; i < p->getNumParams(); ++i)
                        {
                            const auto info = p->getParamInfo (i);
                            if (info.id == key)
                            {
                                double v = 0.0;
                                // The mode holds the range; a non-finite value takes the parameter's default.
                                if (DspJson::readNumber (value, v))
                                    p->setParam (i, std::isfinite (v) ? v : info.defaultValue);
                                break;
                            }
                        }
                    }
                }
            }
            break;

        case 2:
            if (auto* p = bank.speakerSimulation)
            {
                if (bypassKey) storeBypass (p->bypassed);
                else if (key == "preset")
                {
                    // Ten presets, 0 to 9; an index outside them is ignored, not pulled to the
                    // nearest.
                    if (auto i = WD::heldInt ({}, key, value); i && *i >= 0 && *i <= 9)
                        p->setPreset (*i);
                }
                else if (const int f = WD::indexOf (WD::speakerFields, key); f >= 0 && f < WD::speakerPageFields)
                {
                    // The indexOf test above also bounds f, so keys from "cabType" (index 13)
                    // onwards never get this far.
                    if (auto v = WD::heldNumber (SpeakerSimulationProcessor::describeParameters(), key, value))
                    {
                        // The setter takes a whole record. Starting from the current one keeps the
                        // other fields as they are.
                        auto params = p->getParameters();
                        params.field (f) = (float) *v;
                        p->setParameters (params);
                    }
                }
            }
            break;

        case 3:
            if (auto* p = bank.tubeSaturation)
            {
                const auto schema = TubeSaturationProcessor::describeParameters();
                if (bypassKey) storeBypass (p->bypassed);
                else if (key == "preset") { if (auto i = WD::heldInt ({}, key, value)) p->setPreset (*i); }
                else if (key == "mode") { if (auto m = WD::heldInt (schema, key, value)) p->setSaturationMode (*m); }
                else
                {
                    // The copy is given back only if the key names a field and the value yields a
                    // number; otherwise it is thrown away and the processor's setter is not
                    // called.
                    auto params = p->getParameters();
                    if (auto* field = WD::tubeField (params, key))
                        if (auto v = WD::heldNumber (schema, key, value))
                        {
                            *field = (float) *v;
                            p->setParameters (params);
                        }
                }
            }
            break;

        case 4:
            if (auto* p = bank.transientShaper)
            {
                const auto schema = TransientShaperProcessor::describeParameters();
                if (bypassKey) storeBypass (p->bypassed);
                else if (key == "preset") { if (auto i = WD::heldInt ({}, key, value)) p->setPreset (*i); }
                else if (key == "multiband")
                {
                    // The value is read as a bool and needs no schema row, which is why this does
                    // not go through transientField.
                    auto params = p->getParameters();
                    params.multiband = (bool) value;
                    p->setParameters (params);
                }
                else
                {
                    auto params = p->getParameters();
                    if (auto* field = WD::transientField (params, key))
                        if (auto v = WD::heldNumber (schema, key, value))
                        {
                            *field = (float) *v;
                            p->setParameters (params);
                        }
                }
            }
            break;

        case 5:
            if (auto* p = bank.muses02)
            {
                if (bypassKey) storeBypass (p->bypassed);
                else if (const int f = WD::indexOf (WD::musesFields, key); f >= 0)
                {
                    if (auto v = WD::heldNumber (Muses02Processor::describeParameters(), key, value))
                    {
                        // f comes from musesFields and is at least 0 here, so it is a position
                        // field() was given a name for.
                        auto params = p->getParameters();
                        params.field (f) = (float) *v;
                        // Stores the record and hands it to both channel models.
                        p->setParameters (params);
                    }
                }
            }
            break;

        case 6:
            if (auto* p = bank.midSidePhaseRotation)
            {
                if (bypassKey) storeBypass (p->bypassed);
                else if (key == "preset") { if (auto i = WD::heldInt ({}, key, value)) p->setPreset (*i); }
                else
                {
                    auto params = p->getParameters();
                    if (auto* field = WD::midSideField (params, key))
                        if (auto v = WD::heldNumber (MidSidePhaseRotationProcessor::describeParameters(), key, value))
                        {
                            *field = (float) *v;
                            p->setParameters (params);
                        }
                }
            }
            break;

        case 7:
            if (auto* p = bank.psychoacousticEQ)
            {
                const auto schema = PsychoacousticTargetEQProcessor::describeParameters();
                if (bypassKey)
                {
                    // Unlike the other effects, this one is reset when it is switched on or off.
                    // The comparison limits that to a real change, so a repeated "bypassed" does
                    // not disturb a running effect, and the reset comes before the new flag is
                    // stored.
                    const bool b = (bool) value;
                    if (b != p->bypassed.load())
                        p->reset();
                    p->bypassed.store (b);
                }
                else if (key == "preset") { if (auto i = WD::heldInt ({}, key, value)) p->setPreset (*i); }
                else if (key == "phaseMode")
                {
                    if (auto m = WD::heldInt (schema, key, value); m && *m != p->getPhaseMode())
                        p->setPhaseMode (*m);
                }
                else if (key == "targetCurve" || key == "globalGain" || key == "maxAdjustmentDB" || key == "adaptationSpeed")
                {
                    if (auto v = WD::heldNumber (schema, key, value))
                    {
                        // The four settings share one path because each of them requires the same
                        // three steps after the edit.
                        auto params = p->getParameters();
                        if (key == "targetCurve")          params.targetCurve = (int) std::round (*v);
                        else if (key == "globalGain")      params.globalGain = (float) *v;
                        else if (key == "maxAdjustmentDB") params.maxAdjustmentDB = (float) *v;
                        else                               params.adaptationSpeed = (float) *v;
                        // The order counts: the record goes in first, so that the curve is updated
                        // and the effect reset with the new values in place.
                        p->setParameters (params);
                        p->updateTargetCurve();
                        p->reset();
                    }
                }
            }
            break;

        case 8:
            if (auto* p = bank.crossover)
            {
                if (bypassKey) storeBypass (p->bypassed);
                else WD::setCrossoverChannel (*p, key, value);
            }
            break;

        case 9:
            if (auto* p = bank.dsee)
            {
                const auto schema = DSEEProcessor::describeParameters();
                // The processor's setter recomputes both bin indices from the stored frequencies.
                if (bypassKey) storeBypass (p->bypassed);
                else if (key == "preset") { if (auto i = WD::heldInt ({}, key, value); i && *i >= 0 && *i <= 3) p->setPreset (*i); }
                else if (key == "mode")
                {
                    // Held as an integer, so a value between two modes is rounded to one of them
                    // before it enters the record.
                    if (auto m = WD::heldInt (schema, key, value))
                    {
                        auto params = p->getParameters();
                        params.mode = *m;
                        p->setParameters (params);
                    }
                }
                else
                {
                    // The same copy, look up and give back as for the tube stage: an unknown key
                    // or an unusable value ends without a call to the setter.
                    auto params = p->getParameters();
                    if (auto* field = WD::dseeField (params, key))
                        if (auto v = WD::heldNumber (schema, key, value))
                        {
                            *field = (float) *v;
                            p->setParameters (params);
                        }
                }
            }
            break;

        default:
            break;
    }

    // Only bypass changes are announced to the engine; ordinary parameter changes are not.
    if (bypassKey && playbackEngine != nullptr)
        playbackEngine->notifyDspStateChanged();
    // The snapshot is read back from the processors, so the page shows what was kept and not what
    // it asked for: a value clamped to its range comes back clamped.
    if (pageReady)
        injectData();
}

//==============================================================================
void WebViewDSPComponent::pushFftData()
{
    // The timer has made this check already; repeating it keeps the method valid for a direct
    // call.
    if (bank.fftAnalyzer == nullptr || ! pageCallsPossible())
        return;

    auto& analyser = *bank.fftAnalyzer;
    // clearQuick keeps the array's storage, so refilling it 30 times a second does not allocate it
    // anew.
    fftBinArray->clearQuick();
    for (int k = 0; k < 128; ++k)
    {
        // Four neighbouring display values make one bar, 512 in all: bar 0 averages values 0 to 3
        // and bar 127 averages 508 to 511.
        const float sum = analyser.getDisplay (4 * k) + analyser.getDisplay (4 * k + 1) + analyser.getDisplay (4 * k + 2)
                          + analyser.getDisplay (4 * k + 3);
        fftDisplayBins[(size_t) k] = sum * 0.25f;
        fftBinArray->add (WD::compactNumber (fftDisplayBins[(size_t) k]));
    }
    // "bins" is left out on purpose: setting it would replace the array that fftBinArray points
    // to.
    auto* o = fftEventObject.getDynamicObject();
    o->setProperty ("numBins", 128);
    o->setProperty ("sampleRate", analyser.getSampleRate());
    // The tick's events go to the page together (see emitEvents).
    std::vector<std::pair<juce::String, juce::var>> events;
    // The event shares the one payload object; it is not a copy. A receiver that keeps it will see
    // its contents change with the next tick.
    events.emplace_back ("fftData", fftEventObject);

    auto* graphProcessor = bank.zavivDsp;
    // Without a graph processor the spectrum goes out alone.
    if (graphProcessor == nullptr)
        return emitEvents (events);

    // The shared reference keeps the graph (and its node ids) alive while the payloads are built.
    const auto graph = graphProcessor->graph.load();

    // Created even when there is no graph, so the page then gets an empty set of levels instead of
    // no event.
    auto levels = WD::object();
    if (graph != nullptr)
    {
        // The level count and the graph are read separately and may belong to different graphs
        // just after a change. The smallest of count, nodes in this graph and array size keeps j
        // valid for both the node list and the level array.
        const int n = juce::jmin (graphProcessor->nodeLevelCount.load(), (int) graph->nodes.size(), ZavivDSPProcessor::maxMeteredNodes);
        for (int j = 0; j < n; ++j)
            levels.getDynamicObject()->setProperty (graph->nodes[(size_t) j].id,
                                                    WD::compactNumber (graphProcessor->nodeLevels[(size_t) j].load (std::memory_order_relaxed)));
    }
    auto levelPayload = WD::object();
    levelPayload.getDynamicObject()->setProperty ("levels", levels);
    events.emplace_back ("nodeLevels", levelPayload);

    juce::Array<juce::var> scopes;
    if (graph != nullptr)
        for (auto& slot : graphProcessor->scopeSlots)
        {
            // A slot names its node by position. One that is not ready, or whose position lies
            // outside the graph held here, is skipped for this tick.
            const int index = slot.nodeIndex.load();
            if (! slot.ready.load() || index < 0 || index >= (int) graph->nodes.size())
                continue;
            // The count comes from another object's atomic, so it is held to 0..128 before it is
            // used to index the samples.
            const int count = juce::jlimit (0, 128, slot.sampleCount.load());
            juce::Array<juce::var> samples;
            samples.ensureStorageAllocated (count);
            for (int i = 0; i < count; ++i)
                samples.add (WD::compactNumber (slot.samples[(size_t) i].load (std::memory_order_relaxed)));
            auto scope = WD::object();
            scope.getDynamicObject()->setProperty ("id", graph->nodes[(size_t) index].id);
            scope.getDynamicObject()->setProperty ("samples", samples);
            scopes.add (scope);
        }
    // Sent with an empty list too, so the page learns when no scope is active.
    events.emplace_back ("nodeScope", scopes);
    emitEvents (events);
}

//==============================================================================
void WebViewDSPComponent::saveDspConfig()
{
    // What is saved is the engine's own bank, not the reference this component holds; without an
    // engine nothing is written.
    if (playbackEngine != nullptr && playbackEngine->effectBank != nullptr)
        playbackEngine->dspConfigManager.saveConfig (*playbackEngine->effectBank);
}

// Takes effect at once and, given an engine, is announced and written to the configuration in the
// same call.
void WebViewDSPComponent::setZavivBypassed (const juce::Array<juce::var>& args)
{
    if (args.isEmpty() || bank.zavivDsp == nullptr)
        return;
    // The release here pairs with the acquire in getZavivState.
    bank.zavivDsp->bypassed.store ((bool) args[0], std::memory_order_release);
    if (playbackEngine != nullptr)
    {
        playbackEngine->notifyDspStateChanged();
        saveDspConfig();
    }
}

// The answer does not come back as the native's return value, which is empty; it arrives as a
// separate call of the page's handler.
void WebViewDSPComponent::getZavivState()
{
    if (! pageCallsPossible() || bank.zavivDsp == nullptr)
        return;
    auto state = WD::object();
    state.getDynamicObject()->setProperty ("bypassed", bank.zavivDsp->bypassed.load (std::memory_order_acquire));
    state.getDynamicObject()->setProperty ("graph", bank.zavivDsp->toJson());
    state.getDynamicObject()->setProperty ("codeErrors", bank.zavivDsp->customCodeErrors());
    callPage ("window.__zavivOnState && __zavivOnState(", state);
}

void WebViewDSPComponent::updateZavivGraph (const juce::Array<juce::var>& args)
{
    if (args.isEmpty() || bank.zavivDsp == nullptr)
        return;
    // A refused graph changes nothing: the running one keeps playing and nothing is saved.
    const auto result = bank.zavivDsp->setGraphFromJson (args[0]);
    // The failed branch returns before saveDspConfig, so the stored configuration matches the last
    // graph that was accepted.
    if (result.failed())
    {
        // The message can contain text from the page's graph, so it is escaped for the log, while
        // the page receives it as a JSON string.
        juce::Logger::writeToLog ("[WebViewDSP] graph refused: " + W::escapeForLog (result.getErrorMessage(), 512));
        auto reply = WD::object();
        reply.getDynamicObject()->setProperty ("error", result.getErrorMessage());
        callPage ("window.__zavivOnGraphRefused && __zavivOnGraphRefused(", reply);
        return;
    }
    saveDspConfig();
    // A custom node whose code does not compile passes its input through: the page says so.
    auto applied = WD::object();
    applied.getDynamicObject()->setProperty ("codeErrors", bank.zavivDsp->customCodeErrors());
    callPage ("window.__zavivOnApplied && __zavivOnApplied(", applied);
}

//==============================================================================
juce::File WebViewDSPComponent::presetsDir()
{
    return AppPaths::locate ("dsp_presets");
}

// Save, list, load and delete all ask here, so an override moves the four of them together. A
// default-constructed File means no override.
juce::File WebViewDSPComponent::presetFolder() const
{
    return presetsFolderOverride != juce::File() ? presetsFolderOverride : presetsDir();
}

// Expects the name and the document's text and answers true only when the file was written. A
// preset of the same name is replaced.
juce::var WebViewDSPComponent::savePreset (const juce::Array<juce::var>& args)
{
    if (args.size() < 2)
        return false;
    // The name becomes a file name, so it is cleaned first. loadPreset and deletePreset clean
    // theirs in the same way, which is what makes one name lead to one file in all three; a change
    // here has to be made there too.
    const auto name = W::sanitizeNowPlayingSkinName (args[0].toString());
    if (name.isEmpty())
        return false;
    const auto folder = presetFolder();
    // Needed before the write, because writeTextFile refuses a folder that is not there. If
    // creating it fails, that refusal gives the answer.
    folder.createDirectory();
    return WD::writeTextFile (folder.getChildFile (name + ".json"), args[1].toString());
}

// Replies even when the folder does not exist, with an empty list.
void WebViewDSPComponent::listPresets()
{
    if (! pageCallsPossible())
        return;
    const auto folder = presetFolder();
    juce::Array<juce::File> files;
    if (folder.isDirectory())
        files = folder.findChildFiles (juce::File::findFiles, false, "*.json");
    // Natural order puts "Room 2" before "Room 10", where a plain comparison would do the reverse.
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
    {
        return a.getFileNameWithoutExtension().compareNatural (b.getFileNameWithoutExtension(), true) < 0;
    });
    juce::Array<juce::var> entries;
    for (auto& f : files)
    {
        auto e = WD::object();
        // Sent without the extension, the form that loadPreset and deletePreset expect, since they
        // add ".json" themselves.
        e.getDynamicObject()->setProperty ("name", f.getFileNameWithoutExtension());
        e.getDynamicObject()->setProperty ("mtime", f.getLastModificationTime().toMilliseconds());
        entries.add (e);
    }
    auto payload = WD::object();
    payload.getDynamicObject()->setProperty ("presets", entries);
    callPage ("window.__dspPresetsList && __dspPresetsList(", payload);
}

void WebViewDSPComponent::loadPreset (const juce::Array<juce::var>& args)
{
    if (! pageCallsPossible() || args.isEmpty())
        return;
    const auto file = presetFolder().getChildFile (W::sanitizeNowPlayingSkinName (args[0].toString()) + ".json");
    // Stays empty when the file is absent or larger than 4 MiB (4194304 bytes; exactly that size
    // is still read). The page is called in those cases too, so it need not wait for an answer
    // that will not come.
    juce::String text;
    // Presets are small graph documents: a file beyond the graph reader's own limit is not one.
    if (file.existsAsFile() && file.getSize() <= 4 * 1024 * 1024)
        text = file.loadFileAsString();
    // The document travels as one quoted text, not as an object, so a damaged preset cannot break
    // the script that carries it.
    callPage ("window.__dspPresetLoaded && __dspPresetLoaded(", text);
}

// The answer says whether the file is gone, not whether it was deleted: a preset that was not
// there gives true, one that could not be removed gives false.
juce::var WebViewDSPComponent::deletePreset (const juce::Array<juce::var>& args)
{
    if (args.isEmpty())
        return false;
    const auto file = presetFolder().getChildFile (W::sanitizeNowPlayingSkinName (args[0].toString()) + ".json");
    if (file.existsAsFile())
        file.deleteFile();
    return ! file.exists();
}

// Returns before anything is written. The outcome reaches the page later as a call of its export
// handler, with either "cancelled" or "ok" and the path.
void WebViewDSPComponent::exportGraph (const juce::Array<juce::var>& args)
{
    auto suggested = WD::argText (args, 0);
    if (suggested.isEmpty())
        suggested = "untitled.json";
    // Characters a file name cannot hold, path separators among them, are removed, so "a/b.json"
    // is offered as "ab.json" in the documents folder.
    suggested = juce::File::createLegalFileName (suggested);
    // Copied now and captured by value below, because the arguments are gone by the time the
    // dialog closes.
    const auto text = WD::argText (args, 1);
    const auto start = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile (suggested);

    juce::Component::SafePointer<WebViewDSPComponent> safeThis (this);
    auto finished = [safeThis, text] (const juce::File& chosen)
    {
        // The dialog may outlast this component; then there is neither a page to answer nor
        // anything to write.
        if (safeThis == nullptr)
            return;
        // "graph" is written as "graph.json", unless that is someone else's file the dialog did
        // not ask about.
        const auto target = korvo::platform::FileDialog::withPatternExtension (chosen, "*.json");
        // A default File stands for a closed dialog and gives the empty path, which is the test
        // for "cancelled" below.
        const auto path = target == juce::File() ? juce::String() : target.getFullPathName();
        auto reply = WD::object();
        if (path.isNotEmpty())
        {
            // The path is reported for a failed write as well, so the page can say which file it
            // was.
            reply.getDynamicObject()->setProperty ("ok", WD::writeTextFile (juce::File (path), text));
            reply.getDynamicObject()->setProperty ("path", path);
        }
        else
        {
            reply.getDynamicObject()->setProperty ("cancelled", true);
        }
        safeThis->callPage ("window.__dspExportDone && __dspExportDone(", reply);
    };

    // When set, it stands in for the dialog and receives the same callback. The callback is moved
    // into it, so this branch has to return.
    if (chooseExportFile != nullptr)
    {
        chooseExportFile (start, std::move (finished));
        return;
    }
    // Held in a member because the dialog is asynchronous and must outlive this call. A second
    // export replaces the first dialog.
    exportChooser = std::make_unique<korvo::platform::FileDialog> (TRANS ("Export DSP Graph"), start, "*.json");
    exportChooser->setOwner (this);
    exportChooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                    | juce::FileBrowserComponent::warnAboutOverwriting,
                                [finished] (const juce::Array<juce::File>& chosen) { finished (chosen.isEmpty() ? juce::File() : chosen[0]); });
}

//==============================================================================
DspChatClient* WebViewDSPComponent::chatClient()
{
    // Made on first need and kept for later requests. Without a factory the result is null, which
    // sendAiChat reports as an unavailable assistant.
    if (aiClient == nullptr && makeChatClient != nullptr)
        aiClient = makeChatClient();
    return aiClient.get();
}

// The first argument is the page's configuration, the second the conversation. What the page
// leaves empty is filled from the stored settings, then the request starts and pumpAiChat delivers
// its answer.
void WebViewDSPComponent::sendAiChat (const juce::Array<juce::var>& args)
{
    juce::String systemPrompt ("You are a helpful assistant."), url, key, model, provider;
    double temperature = 1.0;
    int maxTokens = 32768;

    if (args.size() > 0 && args[0].isObject())
    {
        const auto& config = args[0];
        url = config["url"].toString();
        key = config["apiKey"].toString();
        model = config["model"].toString();
        provider = config["provider"].toString();
        if (config["systemPrompt"].toString().isNotEmpty())
            systemPrompt = config["systemPrompt"].toString();
        // Only a real, finite number replaces the default; a text such as "0.5" or a bool does
        // not.
        const auto& t = config["temperature"];
        if ((t.isDouble() || t.isInt() || t.isInt64()) && std::isfinite ((double) t))
            temperature = (double) t;
        const auto& m = config["maxTokens"];
        // Limited before the cast, as a double beyond int's range has no defined conversion. The
        // fraction is cut off, not rounded.
        if ((m.isDouble() || m.isInt() || m.isInt64()) && std::isfinite ((double) m))
            maxTokens = (int) juce::jlimit ((double) INT_MIN, (double) INT_MAX, (double) m);
    }

    juce::Array<AIChatApiClient::ChatMessage> messages;
    if (args.size() > 1)
        if (auto* list = args[1].getArray())
            for (auto& item : *list)
            {
                // An entry that is no object is skipped and the rest of the conversation is kept.
                if (! item.isObject())
                    continue;
                AIChatApiClient::ChatMessage m;
                m.role = item["role"].toString();
                if (m.role.isEmpty())
                    m.role = "user";
                m.content = item["content"].toString();
                messages.add (m);
            }

    // Settings come from the hook when there is one, otherwise from the user's settings file; with
    // neither, the value is empty.
    const auto setting = [this] (const char* name)
    {
        if (readSetting != nullptr)
            return readSetting (name);
        auto* settings = SharedSettings::getAppProperties().getUserSettings();
        return settings != nullptr ? settings->getValue (name) : juce::String();
    };
    // Read even if the page names an address, because the rule for the key below compares the two.
    // An empty address is replaced by the stored one before that comparison and so qualifies for
    // the stored key.
    const auto storedUrl = setting ("aiChat_url");
    if (url.isEmpty())
        url = storedUrl;
    if (model.isEmpty())
        model = setting ("aiChat_model");
    if (provider.isEmpty())
        provider = setting ("aiChat_provider");
    // The stored key belongs to the stored service: a page that names another address brings
    // its own key or gets none.
    if (key.isEmpty() && url == storedUrl)
        key = readStoredKey != nullptr ? readStoredKey() : korvo::platform::SecretStore::getInstance().cached ("aiChat_key").value_or (juce::String());

    auto* client = chatClient();
    if (client == nullptr || url.isEmpty() || key.isEmpty())
    {
        // A request that cannot start still ends with the page's done handler, the same way as one
        // that ran.
        emitAiDone (client == nullptr ? TRANS ("AssistantNotAvailable") : juce::String (noCredentialsError));
        return;
    }
    client->setApiUrl (url);
    client->setApiKey (key);
    client->setModel (model);
    client->setProvider (provider);
    AIChatApiClient::RequestOptions options;
    options.temperature = temperature;
    options.maxTokens = maxTokens;
    options.provider = provider;
    aiChatActive = true;
    client->sendRequest (systemPrompt, messages, options);
    // The pump depends on the timer, which is stopped while the component is hidden, so it is
    // started here whatever the visibility.
    startTimer (33);
}

// Only asks the client to cancel. aiChatActive stays set, and the pump sends the page its done
// event when it sees that the request has ended.
void WebViewDSPComponent::stopAiChat()
{
    if (aiClient != nullptr)
        aiClient->cancel();
}

void WebViewDSPComponent::getAiConfig()
{
    if (! pageCallsPossible())
        return;
    const auto setting = [this] (const char* name)
    {
        if (readSetting != nullptr)
            return readSetting (name);
        auto* settings = SharedSettings::getAppProperties().getUserSettings();
        return settings != nullptr ? settings->getValue (name) : juce::String();
    };
    // Looks in the keyring's cache without waiting. Until the lookup started in the constructor
    // has delivered, the key reads as empty and the assistant as not available.
    const auto key = readStoredKey != nullptr ? readStoredKey() : korvo::platform::SecretStore::getInstance().cached ("aiChat_key").value_or (juce::String());
    auto reply = WD::object();
    // The page learns only whether there is a factory, an address and a key; the key itself is not
    // sent.
    reply.getDynamicObject()->setProperty ("available", makeChatClient != nullptr && setting ("aiChat_url").isNotEmpty() && key.isNotEmpty());
    reply.getDynamicObject()->setProperty ("model", setting ("aiChat_model"));
    reply.getDynamicObject()->setProperty ("provider", setting ("aiChat_provider"));
    callPage ("window.__dspAiOnConfig && __dspAiOnConfig(", reply);
}

void WebViewDSPComponent::pumpAiChat()
{
    if (! aiChatActive || aiClient == nullptr)
        return;
    // The end is looked up before the text is taken. Text that came in before the end is then
    // still collected below and reaches the page ahead of the done event; the other order could
    // lose the last piece.
    bool finished = aiClient->isFinished();
    // The worker sets finished before it clears running: when running is already clear, a
    // second look at finished sees an end that came between the two reads. A request that
    // shows neither has ended too; its end is delivered all the same.
    if (! finished && ! aiClient->isRunning())
        finished = true;
    if (const auto reasoning = aiClient->consumeNewReasoning(); reasoning.isNotEmpty())
        emitAiChunk (reasoning, "reasoning");
    if (const auto text = aiClient->consumeNewText(); text.isNotEmpty())
        emitAiChunk (text, "content");
    // By now both kinds of text have been drained, so this is the last call for the request; it
    // clears aiChatActive and the next ticks return early.
    if (finished)
        emitAiDone (aiClient->takeError());
}

void WebViewDSPComponent::emitAiChunk (const juce::String& text, const juce::String& type)
{
    if (! pageCallsPossible())
        return;
    // The type tells the page whether the piece is "reasoning" or "content"; both come through the
    // same handler.
    auto chunk = WD::object();
    chunk.getDynamicObject()->setProperty ("type", type);
    chunk.getDynamicObject()->setProperty ("text", text);
    callPage ("window.__dspAiOnChunk && __dspAiOnChunk(", chunk);
}

void WebViewDSPComponent::emitAiDone (const juce::String& error)
{
    // Cleared before the page is checked, so the request counts as ended even if the page cannot
    // be told.
    aiChatActive = false;
    if (! pageCallsPossible())
        return;
    auto done = WD::object();
    // The "error" property exists only on failure; its absence is how success looks.
    if (error.isNotEmpty())
        done.getDynamicObject()->setProperty ("error", error);
    // No client, or a request that never started, gives 0 and with it an elapsed time of 0 instead
    // of the whole time since 1970.
    const auto start = aiClient != nullptr ? aiClient->getStartTimeMs() : 0;
    done.getDynamicObject()->setProperty ("elapsedMs", start > 0 ? juce::Time::currentTimeMillis() - start : (juce::int64) 0);
    callPage ("window.__dspAiOnDone && __dspAiOnDone(", done);
}

//==============================================================================
korvo::WebBrowserComponent::Options WebViewDSPComponent::makeOptions()
{
    // The page's callbacks can arrive after the component has gone, so each holds this pointer and
    // tests it before use.
    juce::Component::SafePointer<WebViewDSPComponent> safeThis (this);
    // A page shipped with the player: it shares the helper of the player's own pages.
    auto options = W::makeBaseOptions ("WebViewDSP", Theme::Colours::dspBackground).withSharedHelper();

    W::PageNatives natives;
    natives.onReady = [safeThis]
    {
        if (safeThis != nullptr)
            safeThis->handlePageReady();
    };
    // The browser is asked for at the time of the call, because webView is still null while these
    // options are being built for it.
    natives.getBrowser = [safeThis]() -> korvo::WebBrowserComponent*
    {
        return safeThis != nullptr ? safeThis->webView.get() : nullptr;
    };
    options = W::withPageNatives (options, natives);

    // Wraps a body so that the completion is called in both cases, with an empty value when the
    // component is gone; a page waiting for the result is not left hanging.
    const auto withPage = [safeThis] (std::function<juce::var (WebViewDSPComponent&, const W::NativeArgs&)> body)
    {
        return [safeThis, body] (const W::NativeArgs& args, W::Completion done)
        {
            done (safeThis != nullptr ? body (*safeThis, args) : juce::var());
        };
    };
    // For natives whose real answer comes by a separate call or not at all: the page gets an empty
    // value once the body has run.
    const auto voidNative = [withPage] (std::function<void (WebViewDSPComponent&, const W::NativeArgs&)> body)
    {
        return withPage ([body] (WebViewDSPComponent& p, const W::NativeArgs& args) { body (p, args); return juce::var(); });
    };

    // Saving and deleting do not use the wrappers, because their fallback has to be false, not an
    // empty value. "logDebug" is accepted and ignored.
    options = options
        .withNativeFunction ("logDebug", [] (const W::NativeArgs&, W::Completion done) { done ({}); })
        .withNativeFunction ("setZavivBypassed", voidNative ([] (WebViewDSPComponent& p, const W::NativeArgs& a) { p.setZavivBypassed (a); }))
        .withNativeFunction ("getZavivState", voidNative ([] (WebViewDSPComponent& p, const W::NativeArgs&) { p.getZavivState(); }))
        .withNativeFunction ("dspSavePreset", [safeThis] (const W::NativeArgs& a, W::Completion done)
        {
            done (safeThis != nullptr ? safeThis->savePreset (a) : juce::var (false));
        })
        .withNativeFunction ("dspListPresets", voidNative ([] (WebViewDSPComponent& p, const W::NativeArgs&) { p.listPresets(); }))
        .withNativeFunction ("dspLoadPreset", voidNative ([] (WebViewDSPComponent& p, const W::NativeArgs& a) { p.loadPreset (a); }))
        .withNativeFunction ("dspDeletePreset", [safeThis] (const W::NativeArgs& a, W::Completion done)
        {
            done (safeThis != nullptr ? safeThis->deletePreset (a) : juce::var (false));
        })
        .withNativeFunction ("dspExportGraph", voidNative ([] (WebViewDSPComponent& p, const W::NativeArgs& a) { p.exportGraph (a); }))
        .withNativeFunction ("dspAiSendChat", voidNative ([] (WebViewDSPComponent& p, const W::NativeArgs& a) { p.sendAiChat (a); }))
        .withNativeFunction ("dspAiStopChat", voidNative ([] (WebViewDSPComponent& p, const W::NativeArgs&) { p.stopAiChat(); }))
        .withNativeFunction ("dspAiGetConfig", voidNative ([] (WebViewDSPComponent& p, const W::NativeArgs&) { p.getAiConfig(); }));

    W::DistProviderConfig provider;
    provider.dir = W::distDirForPage ("dsp");
    // The page's HTML carries a marker that is replaced by the strings script when the page is
    // served, so the texts are there before the page's own code needs them.
    provider.htmlTransform = [] (const juce::String& html) { return html.replace ("<!--korvo-strings-->", WD::stringsScript()); };
    options = options.withResourceProvider (W::makeDistProvider (provider));

    // The handler receives a plain Component pointer. The cast back is valid because the pointer
    // passed in is this object.
    options = W::withPostedNative (options, "onToggleEffect", this, [] (juce::Component* c, const W::NativeArgs& args)
    {
        auto* p = static_cast<WebViewDSPComponent*> (c);
        if (! args.isEmpty() && p->onToggleEffect)
            p->onToggleEffect ((int) args[0]);
    });
    options = W::withPostedNative (options, "onSetParameter", this, [] (juce::Component* c, const W::NativeArgs& args)
    {
        // Needs index, key and value; a shorter call is ignored.
        if (args.size() >= 3)
            static_cast<WebViewDSPComponent*> (c)->setParameter ((int) args[0], args[1].toString(), args[2]);
    });
    options = W::withPostedNative (options, "updateZavivGraph", this, [] (juce::Component* c, const W::NativeArgs& args)
    {
        static_cast<WebViewDSPComponent*> (c)->updateZavivGraph (args);
    });
    options = W::withPostedNative (options, "openDspPanel", this, [] (juce::Component* c, const W::NativeArgs&)
    {
        // Bound by reference to test and call the owner's callback in place; an unset one makes
        // the button do nothing.
        if (auto& f = static_cast<WebViewDSPComponent*> (c)->onOpenDspPanel)
            f();
    });
    options = W::withPostedNative (options, "openAiChatWindow", this, [] (juce::Component* c, const W::NativeArgs&)
    {
        if (auto& f = static_cast<WebViewDSPComponent*> (c)->onOpenAiChatWindow)
            f();
    });

    W::PageNotifyContext notify;
    // Looked up at each request, as the component can be moved to another window after the options
    // are made.
    notify.getTarget = [safeThis]() -> juce::Component*
    {
        return safeThis != nullptr ? safeThis->getTopLevelComponent() : nullptr;
    };
    return W::withPageNotify (options, notify);
}

void WebViewDSPComponent::setupWebView()
{
    // The panel for a lost page is attached before the page is shown or loaded, so a failure at
    // the start is covered as well. Its first callback clears pageReady, which stops the ticks and
    // snapshots; its second asks for a new layout once the page reports ready again.
    webView = std::make_unique<korvo::WebBrowserComponent> (makeOptions());
    // Without its process the page is an empty area that answers nothing: say why instead, with
    // a way back.
    unavailable.standFor (*webView, "WebPageUnavailable", "DSP", [this] { pageReady = false; }, [this] { relayoutWhenReady = true; });
    addAndMakeVisible (*webView);
    npSetWebViewOpaque (*webView, Theme::Colours::dspBackground);
    // Loading comes last, when the browser has its options, its parent and its background.
    webView->goToURL (korvo::WebBrowserComponent::getResourceProviderRoot());
}
