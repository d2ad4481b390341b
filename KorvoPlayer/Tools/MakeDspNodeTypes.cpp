// Writes the web DSP page's tables (a JavaScript module) from the program's own: the node
// catalogue, so the editor offers exactly the types the graph loader knows with the loader's
// defaults; the effects' schemas and preset names, so the page's controls have the ranges the
// host holds values to; and the reverb modes' parameters, which the state snapshot names by
// position only.
#include "DSP/NodeGraph/NodeCatalogue.h"
#include "DSP/NodeGraph/NodeGraphJson.h"
#include "DSP/DSEEProcessor.h"
#include "DSP/DspPageSchemas.h"
#include "DSP/EqualizerProcessor.h"
#include "DSP/MidSidePhaseRotationProcessor.h"
#include "DSP/Muses02Processor.h"
#include "DSP/PsychoacousticTargetEQProcessor.h"
#include "DSP/CrossoverProcessor.h"
#include "DSP/ReverbProcessor.h"
#include "DSP/SpeakerSimulationProcessor.h"
#include "DSP/TransientShaperProcessor.h"
#include "DSP/TubeSaturationProcessor.h"

namespace
{
const char* familyName (ZavivNodes::Family f)
{
    using F = ZavivNodes::Family;
    switch (f)
    {
        case F::Arithmetic: return "Math";
        case F::Source:     return "Sources";
        case F::Filter:     return "Filters";
        case F::NonLinear:  return "Non-linear";
        case F::Dynamics:   return "Dynamics";
        case F::Mixer:      return "Mixers";
        case F::Volume:     return "Volume";
        case F::Level:      return "Level";
        case F::Algo:       return "Algorithms";
        case F::Framework:  return "Processors";
        case F::Custom:     return "Custom";
        case F::Stage:      return "Stage";
    }
    return "Other";
}
juce::var schemaOf (const std::vector<DspParamDescriptor>& rows)
{
    juce::Array<juce::var> list;
    for (auto& r : rows)
        list.add (serializeDescriptor (r));
    return list;
}

juce::var namesOf (const juce::StringArray& names)
{
    juce::Array<juce::var> list;
    for (auto& n : names)
        list.add (n);
    return list;
}

juce::var reverbModes()
{
    ReverbProcessor reverb;
    juce::Array<juce::var> modes;
    for (int m = 0; m < ReverbProcessor::numModes; ++m)
    {
        reverb.setMode (m);
        juce::Array<juce::var> params;
        for (int i = 0; i < reverb.getNumParams(); ++i)
        {
            const auto info = reverb.getParamInfo (i);
            auto* p = new juce::DynamicObject();
            p->setProperty ("id", info.id);
            p->setProperty ("label", info.name);
            p->setProperty ("min", info.minValue);
            p->setProperty ("max", info.maxValue);
            p->setProperty ("step", info.step);
            p->setProperty ("default", info.defaultValue);
            p->setProperty ("unit", info.unit);
            params.add (juce::var (p));
        }
        auto* o = new juce::DynamicObject();
        o->setProperty ("name", reverb.getModeNames()[m]);
        o->setProperty ("params", params);
        o->setProperty ("presets", namesOf (reverb.getPresetNames()));
        modes.add (juce::var (o));
    }
    return modes;
}
// Input ports each type's processing reads, which the editor draws. The pure sources make their
// sound from nothing ("vco" and "karplusStrong" do read one: the modulation and the pluck); the
// second list takes a second signal (an operand, a gate, a control, the wet side); every other
// type, and one the dispatcher does not know, reads input 0 only.
const juce::StringArray noInputs { "inputNode", "sineOsc", "squareOsc", "triangleOsc", "sawtoothOsc", "pulseOsc",
                                   "sweepOsc", "whiteNoise", "pinkNoise", "dcInput" };
const juce::StringArray twoInputs { "multiGain", "multiply", "division", "signalAdd", "signalSubtract", "abCondition",
                                    "absMaxValue", "maxValue", "minValue", "bitwiseLogic", "logicOp", "oneShot",
                                    "valueHold", "maxHold", "absMaxHold", "fractionalDelay", "dataControlledClip",
                                    "crossfade", "switchNx1", "stereoMixer", "channelMerge", "msDecode", "dryWetMixer" };

int inputsRead (const char* type)
{
    return noInputs.contains (type) ? 0 : twoInputs.contains (type) ? 2 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <output.js>\n", argv[0]);
        return 2;
    }
    // A name above that the catalogue lost would quietly give its successor the wrong ports.
    for (auto* list : { &noInputs, &twoInputs })
        for (auto& type : *list)
            if (ZavivNodes::findNodeType (type) == nullptr)
            {
                std::fprintf (stderr, "%s is not a node type\n", type.toRawUTF8());
                return 1;
            }
    juce::Array<juce::var> rows;
    for (auto& info : ZavivNodes::allNodeTypes())
    {
        ZavivGraphNode node;
        node.type = info.type;
        auto* o = new juce::DynamicObject();
        o->setProperty ("type", info.type);
        o->setProperty ("family", familyName (info.family));
        o->setProperty ("generator", (info.flags & ZavivNodes::Generator) != 0);
        o->setProperty ("splitOutputs", (info.flags & ZavivNodes::SplitOutputs) != 0);
        o->setProperty ("inputs", inputsRead (info.type));
        // The loader's own defaults, as the writer stores them.
        o->setProperty ("params", ZavivNodes::writeNode (node)["parameters"]);
        rows.add (juce::var (o));
    }
    // By the page's effect index (the setter's).
    auto* schemas = new juce::DynamicObject();
    for (const auto& [index, rows] : DspPageSchemas::byEffectIndex())
        schemas->setProperty (index, schemaOf (rows));
    auto* presets = new juce::DynamicObject();
    presets->setProperty ("2", namesOf (SpeakerSimulationProcessor::getPresetNames()));
    presets->setProperty ("3", namesOf (TubeSaturationProcessor::getPresetNames()));
    presets->setProperty ("4", namesOf (TransientShaperProcessor::getPresetNames()));
    presets->setProperty ("6", namesOf (MidSidePhaseRotationProcessor::getPresetNames()));
    presets->setProperty ("7", namesOf (PsychoacousticTargetEQProcessor::getPresetNames()));
    presets->setProperty ("9", namesOf (DSEEProcessor::getPresetNames()));

    // The most the host runs: the editor takes no preset beyond it.
    const ZavivNodes::GraphLimits graphLimits;
    auto* limits = new juce::DynamicObject();
    limits->setProperty ("maxNodes", graphLimits.maxNodes);
    limits->setProperty ("maxConnections", graphLimits.maxConnections);

    const juce::File out { juce::String (juce::CharPointer_UTF8 (argv[1])) };
    out.getParentDirectory().createDirectory();
    const auto text = "// Generated at build time from the program's own tables.\n"
                      "export const nodeTypes = " + juce::JSON::toString (juce::var (rows), true) + ";\n"
                      "export const effectSchemas = " + juce::JSON::toString (juce::var (schemas), true) + ";\n"
                      "export const presetNames = " + juce::JSON::toString (juce::var (presets), true) + ";\n"
                      "export const reverbModes = " + juce::JSON::toString (reverbModes(), true) + ";\n"
                      "export const curveNames = " + juce::JSON::toString (namesOf (PsychoacousticTargetEQProcessor::getCurveNames()), true) + ";\n"
                      "export const graphLimits = " + juce::JSON::toString (juce::var (limits), true) + ";\n";
    if (! out.replaceWithText (text, false, false, "\n"))
    {
        std::fprintf (stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
