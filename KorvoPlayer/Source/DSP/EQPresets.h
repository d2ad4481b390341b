#pragma once

#include <juce_core/juce_core.h>

class EqualizerProcessor;

struct EQPreset
{
    juce::String name;
    float bandGains[12] {};
    float masterGain = 0.0f;
    bool isCustom = false;
};

// The equaliser panel's preset list (built-in rows, then the user's files) and the import of
// parametric-EQ text. Holds no state: every call builds its result anew. Message thread.
namespace EQPresets
{
juce::Array<EQPreset> getBuiltInPresets();

// Presets read from the XML files directly inside getCustomPresetsFolder(); empty when the
// folder does not exist. Files that are too big or do not parse are skipped; a file without a
// name attribute (or an empty one) is named after its file.
juce::Array<EQPreset> getCustomPresets();
juce::File getCustomPresetsFolder();

// Resets every band (bypassed, 0 dB, Q 0.707; frequency and type stay), then fills bands in
// line order from "Filter" lines and sets the master gain from the last "Preamp:" line.
// Every value goes through the equaliser's clamping setters, so a text can never give a
// band a frequency at or above Nyquist, a Q of 0 or a gain outside the schema.
void applyParametricEQString (const juce::String& text, EqualizerProcessor* eq);
} // namespace EQPresets
