/*
 * Lets callers read and change effects by id through stored callbacks, and filters what they send
 * before an effect gets it. registerEffect wraps the raw setter, so setState, setSingleParam and
 * direct calls on the entry pass through sanitiseState with the effect's schema and present state.
 * sanitiseState rebuilds the object key by key, giving numeric rows to sanitiseScalar and nested
 * ones to sanitiseItems, which calls back into it. An effect must be registered before its icon,
 * state or presets can be reached.
 */
#include "DSP/DspParameterBridge.h"

#include <cmath>

namespace DspSchema
{
namespace
{
bool isScalarRow (const DspParamDescriptor& d)
{
    return d.type == "float" || d.type == "int" || d.type == "enum" || d.type == "bool";
}

// readNumber has to come first: `y` has no value until it succeeds.
bool sameNumber (const juce::var& a, double x)
{
    double y;
    return DspJson::readNumber (a, y) && std::isfinite (y) && y == x;
}

// The order of the tests decides the result: a non-finite number becomes the default, one equal to
// the current value or the default skips the clamp, and the rest are clamped. In a row from -60 to
// 0, 5 becomes 0, but stays 5 if the effect already holds 5. `keep` is false when there is neither
// a number nor a current value; the caller then leaves the key out.
juce::var sanitiseScalar (const DspParamDescriptor& d, const juce::var& v, const juce::var& current, bool& keep)
{
    double x;
    keep = DspJson::readNumber (v, x);
    if (! keep)
    {
        // No number: the effect's current value stays (readers may default absent keys).
        keep = ! current.isVoid();
        return current;
    }
    if (! std::isfinite (x))
        x = d.defaultValue;
    else if (! (sameNumber (current, x) || x == d.defaultValue))
        x = d.clampValue (x);

    if (d.type == "bool")
        return x != 0.0;
    // Values that skipped the clamp can be of any size, so the bound keeps the cast within int.
    if (d.type == "int" || d.type == "enum")
        return std::abs (x) < 2.0e9 ? juce::var ((int) std::llround (x)) : juce::var (d.defaultValue);
    return x;
}

juce::var sanitiseItems (const DspParamDescriptor& row, const juce::var& v, const juce::var& current)
{
    if (row.type == "struct")
        return sanitiseState (v, row.itemSchema, current);
    auto* items = v.getArray();
    if (items == nullptr)
        return v;
    // Items pair with the current ones by position; one past the end of the current array gets a
    // void and has nothing to fall back on.
    juce::Array<juce::var> out;
    const auto* cur = current.getArray();
    for (int i = 0; i < items->size(); ++i)
        out.add (sanitiseState (items->getReference (i), row.itemSchema,
                                cur != nullptr && i < cur->size() ? cur->getReference (i) : juce::var()));
    return out;
}
} // namespace

juce::var sanitiseState (const juce::var& state, const std::vector<DspParamDescriptor>& schema, const juce::var& current)
{
    auto* in = state.getDynamicObject();
    if (in == nullptr)
        return state;

    auto* out = new juce::DynamicObject();
    juce::var result (out);
    for (auto& prop : in->getProperties())
    {
        const auto key = prop.name.toString();
        const DspParamDescriptor* row = nullptr;
        for (auto& d : schema)
            if (d.id == key)
            {
                row = &d;
                break;
            }

        const auto cur = current.getProperty (prop.name, {});
        if (row != nullptr && isScalarRow (*row))
        {
            bool keep = false;
            auto v = sanitiseScalar (*row, prop.value, cur, keep);
            if (keep)
                out->setProperty (prop.name, v);
        }
        else if (row != nullptr && (row->type == "array" || row->type == "struct") && ! row->itemSchema.empty())
            out->setProperty (prop.name, sanitiseItems (*row, prop.value, cur));
        else
            out->setProperty (prop.name, prop.value);
    }
    return result;
}
} // namespace DspSchema

void DspParameterBridge::registerEffect (const juce::String& id, const juce::String& name, GetState getState,
                                         SetState setState, Describe describe, IsEnabled isEnabled,
                                         SetEnabled setEnabled, Reset reset, PresetNames getPresetNames,
                                         ApplyPreset applyPreset)
{
    // Leaving before anything is stored also keeps effectOrder free of doubles.
    if (effects.count (id) != 0)
        return;
    jassert ((getPresetNames == nullptr) == (applyPreset == nullptr));
    EffectEntry e;
    e.id = id;
    e.name = name;
    e.getState = getState;
    e.describe = std::move (describe);
    // Whoever calls the entry (HTTP, OSC, this bridge) gets the schema check.
    e.setState = [raw = std::move (setState), describeFn = e.describe, current = getState] (const juce::var& v)
    {
        // Schema and state are fetched anew on each call, before the raw setter runs, so the check
        // compares with what the effect holds at that moment.
        raw (DspSchema::sanitiseState (v, describeFn(), current()));
    };
    e.isEnabled = std::move (isEnabled);
    e.setEnabled = std::move (setEnabled);
    e.reset = std::move (reset);
    if (getPresetNames != nullptr && applyPreset != nullptr)
    {
        e.getPresetNames = std::move (getPresetNames);
        e.applyPreset = std::move (applyPreset);
    }
    effects.emplace (id, std::move (e));
    effectOrder.add (id);
}

void DspParameterBridge::setEffectIcon (const juce::String& id, const juce::String& icon)
{
    auto it = effects.find (id);
    if (it != effects.end())
        it->second.icon = icon;
}

const DspParameterBridge::EffectEntry* DspParameterBridge::find (const juce::String& id) const
{
    auto it = effects.find (id);
    return it != effects.end() ? &it->second : nullptr;
}

bool DspParameterBridge::setState (const juce::String& effectId, const juce::var& state)
{
    auto* e = find (effectId);
    if (e == nullptr)
        return false;
    e->setState (state);
    return true;
}

// True means the effect was reached, not that the value was taken: for a numeric row, text that is
// no number leaves the old value in place. An unknown paramId is added to the object and passes
// the check unaltered.
bool DspParameterBridge::setSingleParam (const juce::String& effectId, const juce::String& paramId, const juce::var& value)
{
    auto* e = find (effectId);
    if (e == nullptr)
        return false;
    const auto current = e->getState();
    auto* obj = current.getDynamicObject();
    if (obj == nullptr)
        return false;

    // The entry's setState checks the value; the other keys are the effect's own.
    obj->setProperty (juce::Identifier (paramId), value);
    e->setState (current);
    return true;
}

bool DspParameterBridge::setEffectPreset (const juce::String& effectId, int index)
{
    auto* e = find (effectId);
    if (e == nullptr || e->applyPreset == nullptr)
        return false;
    e->applyPreset (index);
    return true;
}

bool DspParameterBridge::resetEffect (const juce::String& effectId)
{
    auto* e = find (effectId);
    if (e == nullptr)
        return false;
    e->reset();
    return true;
}
