#include "DSP/DSPConfigManager.h"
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

#include <cstdlib>

namespace
{
template <typename Effect>
void writeEffect (juce::XmlElement& parent, const char* tag, Effect* effect)
{
    if (effect == nullptr)
        return;
    auto* e = parent.createNewChildElement (tag);
    e->setAttribute ("bypassed", effect->bypassed.load() ? 1 : 0);
    if constexpr (requires (const Effect& x) { x.toJson(); })
        e->setAttribute ("state", juce::JSON::toString (effect->toJson(), false, 15));
}

template <typename Effect>
void readEffect (const juce::XmlElement& parent, const char* tag, Effect* effect)
{
    if (effect == nullptr)
        return;
    const auto* e = parent.getChildByName (tag);
    if (e == nullptr)
        return;
    if constexpr (requires (Effect& x, const juce::var& v) { x.fromJson (v); })
        if (e->hasAttribute ("state"))
        {
            const auto state = juce::JSON::parse (e->getStringAttribute ("state"));
            if (state.isObject() || state.isArray())
                effect->fromJson (state);
        }
    if (e->hasAttribute ("bypassed"))
        effect->bypassed.store (e->getBoolAttribute ("bypassed"));
}

// The effects in document order: bank entries 0 to 17, then the node graph (entry 19).
template <typename Visitor>
void visitEffects (DspEffectBank& bank, Visitor&& visit)
{
    visit ("Equalizer", bank.equalizer);
    visit ("Reverb", bank.reverb);
    visit ("SpeakerSimulation", bank.speakerSimulation);
    visit ("TubeSaturation", bank.tubeSaturation);
    visit ("TransientShaper", bank.transientShaper);
    visit ("Muses02", bank.muses02);
    visit ("MidSidePhaseRotation", bank.midSidePhaseRotation);
    visit ("PsychoacousticTargetEQ", bank.psychoacousticEQ);
    visit ("Crossover", bank.crossover);
    visit ("DSEE", bank.dsee);
    visit ("TimeDomain", bank.timeDomain);
    visit ("DualDelay", bank.dualDelay);
    visit ("Compressor", bank.compressor);
    visit ("Air", bank.air);
    visit ("AmbisonicSpatial", bank.ambisonicSpatial);
    visit ("Monitoring", bank.monitoring);
    visit ("LoFi", bank.loFi);
    visit ("Environment", bank.environment);
    visit ("ZavivDSP", bank.zavivDsp);
}

void readChainOrder (const juce::XmlElement& parent, DSPChainOrder* chainOrder)
{
    const auto* e = parent.getChildByName ("ChainOrder");
    if (e == nullptr || chainOrder == nullptr)
        return;
    const auto text = e->getStringAttribute ("order");
    if (text.isEmpty())
        return;

    juce::StringArray pieces;
    pieces.addTokens (text, ",", {});
    if (pieces.size() != DSPChainOrder::numPositions)
        return;

    DSPChainOrder::Order order {};
    std::array<bool, DSPChainOrder::numPositions> seen {};
    for (int i = 0; i < pieces.size(); ++i)
    {
        const int v = std::atoi (pieces[i].toRawUTF8());
        if (v < 0 || v >= DSPChainOrder::numPositions || seen[(size_t) v])
            return;
        seen[(size_t) v] = true;
        order[(size_t) i] = v;
    }
    chainOrder->setOrder (order);
}
} // namespace

void serializeProcessorStates (juce::XmlElement& parent, DspEffectBank& bank)
{
    visitEffects (bank, [&parent] (const char* tag, auto* effect) { writeEffect (parent, tag, effect); });

    if (bank.chainOrder != nullptr)
        if (auto order = bank.chainOrder->getOrder())
        {
            juce::StringArray numbers;
            for (int v : *order)
                numbers.add (juce::String (v));
            parent.createNewChildElement ("ChainOrder")->setAttribute ("order", numbers.joinIntoString (","));
        }
}

void deserializeProcessorStates (const juce::XmlElement& parent, DspEffectBank& bank)
{
    readChainOrder (parent, bank.chainOrder);
    readEffect (parent, "ZavivDSP", bank.zavivDsp);
    visitEffects (bank, [&parent] (const char* tag, auto* effect)
    {
        if constexpr (! std::is_same_v<std::remove_pointer_t<decltype (effect)>, ZavivDSPProcessor>)
            readEffect (parent, tag, effect);
    });
}

juce::String DSPConfigManager::serializeToString (DspEffectBank& bank)
{
    juce::XmlElement root ("DSPState");
    serializeProcessorStates (root, bank);
    return root.toString();
}

void DSPConfigManager::deserializeFromString (const juce::String& text, DspEffectBank& bank)
{
    if (auto root = juce::parseXML (text))
        deserializeProcessorStates (*root, bank);
}
