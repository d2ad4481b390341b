#pragma once

#include <juce_core/juce_core.h>
#include <vector>

// One row of an effect's parameter schema. Holds no value: `id` names the property of
// the effect's state JSON that carries it.
struct DspParamDescriptor
{
    struct Visibility
    {
        juce::String dependsOn, op, values;
    };

    juce::String id;
    juce::String label;
    juce::String type;
    double min = 0.0;
    double max = 1.0;
    double step = 0.01;
    double defaultValue = 0.0;
    juce::String unit;
    juce::String group;
    juce::StringArray options;
    // When not empty, the only values the effect takes (ascending, within min..max); a number
    // between them goes to the nearest.
    std::vector<double> allowedValues;
    bool logarithmic = false;
    juce::String control;
    Visibility visibleWhen;
    std::vector<DspParamDescriptor> itemSchema;

    // Small builders for the effects' tables.
    static DspParamDescriptor makeFloat (juce::String id, juce::String label, double mn, double mx, double step,
                                         double def, juce::String unit = {}, juce::String group = {}, bool logarithmic = false);
    static DspParamDescriptor makeInt (juce::String id, juce::String label, double mn, double mx, double def,
                                       juce::String unit = {}, juce::String group = {});
    static DspParamDescriptor makeEnum (juce::String id, juce::String label, juce::StringArray options, int def,
                                        juce::String group = {});
    static DspParamDescriptor makeBool (juce::String id, juce::String label, bool def, juce::String group = {});

    // Clamps a value reaching an effect from outside (state file, bridge, HTTP, OSC) into
    // this row's range; NaN becomes the default. Enum, int and bool rows are rounded, and a
    // row with allowed values takes the nearest of them (the upper one halfway between).
    double clampValue (double v) const noexcept;
    float clampFloat (const juce::var& v, float fallback) const noexcept;
    int clampInt (const juce::var& v, int fallback) const noexcept;
};

// The JSON form of one row, as the HTTP DSP routes list it.
juce::var serializeDescriptor (const DspParamDescriptor& d);

// The names of a preset table, in its order (entries have a `name`).
template <typename Presets>
juce::StringArray presetNamesOf (const Presets& presets)
{
    juce::StringArray names;
    for (auto& p : presets)
        names.add (p.name);
    return names;
}

// Reads a number from a state property: numbers, bools and numeric strings count,
// anything else (objects, arrays, void, text that is no number) gives the fallback.
namespace DspJson
{
bool readNumber (const juce::var& v, double& out) noexcept;
}
