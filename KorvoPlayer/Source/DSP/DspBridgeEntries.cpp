/*
 * Turns each effect object of the bank into a set of callbacks and hands them to the parameter
 * bridge under an id and a name. An Entry is a short-lived pairing of a pointer with its row's
 * preset flag; registerWith builds the callbacks from it, and these keep only the pointer. Which
 * functions a processor offers is tested at compile time, so the processors need no common base
 * class here. Rows of the table and calls in registerBridgeEffects are matched by index, and the
 * icons follow in a pass of their own.
 */
#include "DSP/DspBridgeEntries.h"
#include <concepts>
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

// The position of a row matters: registerBridgeEffects picks rows by number, so a moved row
// registers another effect under its id. The order is not the bank's; the equalizer is row 9 here
// and entry 0 there. A false last column withholds presets even from a processor that has them.
const DspBridgeEffectInfo dspBridgeEffects[19] = {
    { "reverb", "Reverb", "waves", true },
    { "tube_sat", "Tube Sat", "lightbulb_outline", true },
    { "transient", "Transient", "compress", true },
    { "muses02", "MUSES02", "memory", false },
    { "ms_phase", "M/S Phase", "swap_horiz", true },
    { "speaker_sim", "Speaker Sim", "speaker", true },
    { "psycho_eq", "Psycho EQ", "psychology", true },
    { "dsee", "DSEE", "auto_fix_high", true },
    { "time_domain", "Time Domain", "waves", true },
    { "equalizer", "Equalizer", "graphic_eq", false },
    { "crossover", "Crossover", "call_split", false },
    { "zaviv_dsp", "Zaviv DSP", "extension", false },
    { "dual_delay", "Dual Delay", "av_timer", true },
    { "compressor", "Compressor", "volume_down", true },
    { "air", "Air", "cloud", true },
    { "monitoring", "Monitoring", "headphones", true },
    { "lofi", "Lo-Fi", "radio", true },
    { "environment", "Environment", "park", true },
    { "ambi_spatial", "Ambisonic Spatial", "surround_sound", true },
};

namespace
{
// An entry built from what the processor offers. Processors follow one shape: `toJson`,
// `fromJson`, `describeParameters`, `resetFromBridge`, `getPresetNames` with
// `setPreset` (or `applyBridgePreset`), and `setEnabled` where enabling does more than the
// flag. A processor that lacks one of them yields an entry without that behaviour (an empty
// state object, no schema, no presets). The reset is the exception: the routes report success
// for it, so an effect whose processor has no `resetFromBridge` is given its reset at
// registration, or the build fails.
template <typename P>
concept HasBridgeReset = requires (P& x) { x.resetFromBridge(); };

// The callbacks copy the pointer (`p = p`) instead of capturing `this`, because the Entry is a
// temporary that is gone once registerWith returns.
template <typename P>
struct Entry
{
    // Not owned, and dereferenced by the callbacks without a null check, so the bank has to be
    // bound before registration.
    P* p;
    bool presets;

    DspParameterBridge::GetState getState() const
    {
        return [p = p]() -> juce::var
        {
            // The test uses a const object: a toJson that is not const counts as absent and yields
            // the empty object.
            if constexpr (requires (const P& x) { { x.toJson() } -> std::convertible_to<juce::var>; })
                return p->toJson();
            else
                return juce::var (new juce::DynamicObject());
        };
    }

    DspParameterBridge::SetState setState() const
    {
        return [p = p] (const juce::var& v)
        {
            // The two tests are independent. A processor with both functions gets the same value
            // twice, fromJson first, so what applyDescriptorValues sets has the last word.
            if constexpr (requires (P& x, const juce::var& s) { x.fromJson (s); })
                p->fromJson (v);
            // Where the schema's ids are not keys of the state (the reverb's), a single value
            // set by its id reaches the effect here.
            if constexpr (requires (P& x, const juce::var& s) { x.applyDescriptorValues (s); })
                p->applyDescriptorValues (v);
        };
    }

    // A schema or preset list that depends on the effect's settings (the reverb's follow its
    // current mode) comes from the object, the others from the class.
    DspParameterBridge::Describe describe() const
    {
        return [p = p]() -> std::vector<DspParamDescriptor>
        {
            // A non-static describeParameters fails the first test, since it cannot be called
            // without an object, and is caught by the second. The list is built anew on each call,
            // which lets it follow the current settings.
            if constexpr (requires { { P::describeParameters() } -> std::convertible_to<std::vector<DspParamDescriptor>>; })
                return P::describeParameters();
            else if constexpr (requires (const P& x) { { x.describeParameters() } -> std::convertible_to<std::vector<DspParamDescriptor>>; })
                return p->describeParameters();
            else
                return {};
        };
    }

    DspParameterBridge::IsEnabled isEnabled() const
    {
        // The flag is stored as bypass, so enabled is its inverse. There is no fallback here: a
        // processor without an atomic `bypassed` does not compile.
        return [p = p] { return ! p->bypassed.load (std::memory_order_acquire); };
    }

    DspParameterBridge::SetEnabled setEnabled() const
    {
        return [p = p] (bool b)
        {
            if constexpr (requires (P& x) { x.setEnabled (true); })
                p->setEnabled (b);
            else
                p->bypassed.store (! b);
        };
    }

    DspParameterBridge::Reset reset() const
    {
        // Member functions of a template are instantiated only when used, so this fires just for
        // processors registered through the overload that calls reset(). Those that bring their
        // own reset never reach it.
        static_assert (HasBridgeReset<P>, "a bridge effect needs resetFromBridge() or a reset given to registerWith");
        if constexpr (HasBridgeReset<P>)
            return [p = p] { p->resetFromBridge(); };
        else
            return {};
    }

    DspParameterBridge::PresetNames presetNames() const
    {
        // Whether the function exists is known at compile time, while the row's flag is read at
        // run time. With the flag false, either branch falls through to the empty callback at the
        // end.
        if constexpr (requires { { P::getPresetNames() } -> std::convertible_to<juce::StringArray>; })
        {
            if (presets)
                return [] { return P::getPresetNames(); };
        }
        else if constexpr (requires (const P& x) { { x.getPresetNames() } -> std::convertible_to<juce::StringArray>; })
        {
            if (presets)
                return [p = p] { return p->getPresetNames(); };
        }
        return {};
    }

    DspParameterBridge::ApplyPreset applyPreset() const
    {
        if (! presets)
            return {};
        // applyBridgePreset is preferred when a processor has both, so it can treat an index from
        // the bridge differently from setPreset.
        if constexpr (requires (P& x) { x.applyBridgePreset (0); })
            return [p = p] (int i) { p->applyBridgePreset (i); };
        else if constexpr (requires (P& x) { x.setPreset (0); })
            return [p = p] (int i) { p->setPreset (i); };
        else
            return {};
    }

    // The processor's own reset.
    void registerWith (DspParameterBridge& bridge, const DspBridgeEffectInfo& info,
                       DspParameterBridge::PresetNames namesOverride = {}) const
    {
        add (bridge, info, reset(), std::move (namesOverride));
    }

    // A reset the processor does not offer itself.
    void registerWith (DspParameterBridge& bridge, const DspBridgeEffectInfo& info, DspParameterBridge::Reset ownReset) const
    {
        jassert (ownReset != nullptr);
        add (bridge, info, std::move (ownReset), {});
    }

private:
    void add (DspParameterBridge& bridge, const DspBridgeEffectInfo& info, DspParameterBridge::Reset resetFn,
              DspParameterBridge::PresetNames namesOverride) const
    {
        // Names passed in replace the processor's own list. Names and apply are then kept as a
        // pair: if either is missing both are cleared, so the bridge is not given a list it cannot
        // apply. For muses02 the flag is false, applyPreset() returns an empty callback, and names
        // go too. An override is dropped in the same way if its row says false.
        auto names = namesOverride != nullptr ? std::move (namesOverride) : presetNames();
        auto apply = applyPreset();
        if (names == nullptr || apply == nullptr)
            names = {}, apply = {};
        bridge.registerEffect (info.id, info.name, getState(), setState(), describe(), isEnabled(), setEnabled(),
                               std::move (resetFn), std::move (names), std::move (apply));
    }
};

// P is deduced from the bank's pointer type. The bank's header only forward-declares these
// classes, so their full headers must be included here for the tests in Entry to see the members.
template <typename P>
Entry<P> entryFor (P* p, const DspBridgeEffectInfo& info)
{
    return { p, info.hasPresets };
}
} // namespace

void registerBridgeEffects (DspParameterBridge& bridge, const DspEffectBank& bank)
{
    const auto* info = dspBridgeEffects;
    // Local copies for the reset lambdas below, which capture them by value and so hold no
    // reference to `bank` itself.
    auto* tube = bank.tubeSaturation;
    auto* shaper = bank.transientShaper;

    entryFor (bank.reverb, info[0]).registerWith (bridge, info[0]);
    // Tube mode with the schema defaults (output gain 1 dB); the preset index stays.
    entryFor (tube, info[1]).registerWith (bridge, info[1], [tube] { tube->setParameters (TubeSaturationPreset {}); });
    // As with the tube, a default-constructed preset struct supplies the reset values.
    entryFor (shaper, info[2]).registerWith (bridge, info[2], [shaper] { shaper->setParameters (TransientShaperPreset {}); });
    entryFor (bank.muses02, info[3]).registerWith (bridge, info[3]);
    entryFor (bank.midSidePhaseRotation, info[4]).registerWith (bridge, info[4]);
    entryFor (bank.speakerSimulation, info[5]).registerWith (bridge, info[5]);
    entryFor (bank.psychoacousticEQ, info[6]).registerWith (bridge, info[6]);
    entryFor (bank.dsee, info[7]).registerWith (bridge, info[7]);
    entryFor (bank.timeDomain, info[8]).registerWith (bridge, info[8]);
    entryFor (bank.equalizer, info[9]).registerWith (bridge, info[9]);
    entryFor (bank.crossover, info[10]).registerWith (bridge, info[10]);
    entryFor (bank.zavivDsp, info[11]).registerWith (bridge, info[11]);
    entryFor (bank.dualDelay, info[12]).registerWith (bridge, info[12]);
    // The explicit PresetNames type selects the overload that overrides the names and keeps the
    // processor's own reset, not the one that takes a reset.
    entryFor (bank.compressor, info[13]).registerWith (bridge, info[13],
                                                       DspParameterBridge::PresetNames ([] { return CompressorProcessor::getAllPresetNames(); }));
    entryFor (bank.air, info[14]).registerWith (bridge, info[14]);
    entryFor (bank.monitoring, info[15]).registerWith (bridge, info[15]);
    entryFor (bank.loFi, info[16]).registerWith (bridge, info[16]);
    entryFor (bank.environment, info[17]).registerWith (bridge, info[17]);
    entryFor (bank.ambisonicSpatial, info[18]).registerWith (bridge, info[18]);

    // registerEffect takes no icon, so each one is set afterwards by the row's id.
    for (auto& row : dspBridgeEffects)
        bridge.setEffectIcon (row.id, row.icon);
}
