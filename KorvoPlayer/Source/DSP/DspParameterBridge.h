#pragma once

#include "DSP/DspParamDescriptor.h"
#include <functional>
#include <map>
#include <vector>
#include <cstring>

// The registry through which the remote interfaces and web pages reach every effect by a
// short text id. Each entry is a bundle of callbacks the engine supplies; the bridge knows
// nothing about any effect. Message thread only (registration, lookups and every call).
//
// Every value arriving through setState or setSingleParam is checked against the entry's own
// schema before the entry sees it (see DspSchema::sanitiseState): numbers are clamped into
// their descriptor's range, non-finite ones become the descriptor's default, and a value the
// effect already holds (for instance an off-schema default its own reset put there) stays.
class DspParameterBridge
{
public:
    using GetState = std::function<juce::var()>;
    using SetState = std::function<void (const juce::var&)>;
    using Describe = std::function<std::vector<DspParamDescriptor>()>;
    using IsEnabled = std::function<bool()>;
    using SetEnabled = std::function<void (bool)>;
    using Reset = std::function<void()>;
    using PresetNames = std::function<juce::StringArray()>;
    using ApplyPreset = std::function<void (int)>;

    struct EffectEntry
    {
        juce::String id, name, icon;
        GetState getState;
        SetState setState;      // checks the state against `describe` before the effect sees it
        Describe describe;
        IsEnabled isEnabled;
        SetEnabled setEnabled;
        Reset reset;
        PresetNames getPresetNames; // may be empty, then so is applyPreset
        ApplyPreset applyPreset;
    };

    // Byte-wise order of the ids' UTF-8 text.
    struct IdLess
    {
        bool operator() (const juce::String& a, const juce::String& b) const noexcept
        {
            return std::strcmp (a.toRawUTF8(), b.toRawUTF8()) < 0;
        }
    };

    // Ids are registered once; a second registration of an id is ignored.
    void registerEffect (const juce::String& id, const juce::String& name, GetState getState, SetState setState,
                         Describe describe, IsEnabled isEnabled, SetEnabled setEnabled, Reset reset,
                         PresetNames getPresetNames = {}, ApplyPreset applyPreset = {});
    void setEffectIcon (const juce::String& id, const juce::String& icon);

    const EffectEntry* find (const juce::String& id) const;

    // Applies a whole state object through the entry. False for an unknown id.
    bool setState (const juce::String& effectId, const juce::var& state);
    // Read-modify-write of one top-level key of the effect's state.
    bool setSingleParam (const juce::String& effectId, const juce::String& paramId, const juce::var& value);
    // False for an unknown id or an entry without presets; the index goes on unchecked.
    bool setEffectPreset (const juce::String& effectId, int index);
    bool resetEffect (const juce::String& effectId);

    std::map<juce::String, EffectEntry, IdLess> effects;
    juce::StringArray effectOrder; // registration order; every listing follows it
};

namespace DspSchema
{
// A copy of `state` in which every property named by a numeric, enum or bool descriptor of
// `schema` is within range: non-finite numbers become the descriptor's default, others are
// clamped (and rounded for int/enum/bool); values that are no number are dropped, so the
// effect keeps its current value. A value equal to the one in `current`, or to the
// descriptor's default, is accepted as it is. "array" and "struct" rows are checked item by
// item against their item schema. Anything that is not an object comes back unchanged.
juce::var sanitiseState (const juce::var& state, const std::vector<DspParamDescriptor>& schema, const juce::var& current);
}
