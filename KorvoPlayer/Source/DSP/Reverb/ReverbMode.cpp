/*
 * Answers questions about a mode from its constant rows alone, holding no state. Bad indices get a
 * neutral result instead of a read outside the tables.
 */
#include "DSP/Reverb/ReverbMode.h"
#include <cmath>

namespace reverbspec
{
ReverbParamInfo paramInfo (const ReverbModeSpec& spec, int index)
{
    ReverbParamInfo info;
    if (! juce::isPositiveAndBelow (index, spec.numParams))
    {
        info.id = "param";
        info.name = "Param";
        return info;
    }
    const auto& row = spec.params[index];
    info.id = row.id;
    info.name = row.name;
    info.defaultValue = (double) row.defaultValue;
    return info;
}

juce::String presetName (const ReverbModeSpec& spec, int index)
{
    if (spec.numPresets <= 0)
        return {};
    // The index matchPreset returns when no row fits, so its result can be passed straight in.
    if (index == -1)
        return "Custom";
    if (juce::isPositiveAndBelow (index, spec.numPresets))
        return spec.presets[index].name;
    return {};
}

int matchPreset (const ReverbModeSpec& spec, const ReverbParamValues& values)
{
    // A mode without presets always reports its only state as row 0.
    if (spec.numPresets <= 0)
        return 0;
    for (int r = 0; r < spec.numPresets; ++r)
    {
        bool all = true;
        // The tolerance absorbs small rounding differences between stored and set values. If two
        // rows fit, the lower one wins.
        for (int i = 0; i < spec.numParams && all; ++i)
            all = std::abs ((double) values[(size_t) i] - (double) spec.presets[r].values[(size_t) i]) < 0.001;
        if (all)
            return r;
    }
    return -1;
}

ReverbParamValues defaults (const ReverbModeSpec& spec)
{
    // Entries past numParams stay zero.
    ReverbParamValues v {};
    for (int i = 0; i < spec.numParams; ++i)
        v[(size_t) i] = spec.params[i].defaultValue;
    return v;
}

float clampParam (const ReverbModeSpec& spec, int index, double value)
{
    if (! juce::isPositiveAndBelow (index, spec.numParams))
        return 0.0f;
    const auto info = paramInfo (spec, index);
    // Tested before the limit, because comparisons with NaN are false and jlimit would let it
    // through.
    if (std::isnan (value))
        return (float) info.defaultValue;
    return (float) juce::jlimit (info.minValue, info.maxValue, value);
}
} // namespace reverbspec
