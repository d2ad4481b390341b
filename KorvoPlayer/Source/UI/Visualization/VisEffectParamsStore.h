#pragma once

#include "KorvoPch.h"
#include "UI/Visualization/ShaderVisualizationCommon.h"

// The eight tunable values of each video effect, kept for the run and saved in the user settings
// under "videoEffectParams_<effect number>" as eight comma-separated numbers. Message thread.
class VisEffectParamsStore
{
public:
    using EffectType = ShaderVisualizationCommon::EffectType;

    // The settings file to read and write; may return null (then only the cache is used).
    std::function<juce::PropertiesFile*()> getSettingsFile;

    // Cached values, else the stored ones, else the effect's first preset (eight zeros without).
    VideoEffectParams get (EffectType effect);
    // Caches the values and writes them to the settings file at once.
    void apply (EffectType effect, const VideoEffectParams& values);

    static juce::String keyFor (EffectType effect) { return "videoEffectParams_" + juce::String ((int) effect); }
    static juce::String toSettingsText (const VideoEffectParams& values);
    // Exactly eight pieces, or nothing; a piece that is not a number reads as 0.
    static std::optional<VideoEffectParams> fromSettingsText (const juce::String& text);
    static VideoEffectParams defaultsFor (EffectType effect);

private:
    juce::PropertiesFile* settingsFile() const { return getSettingsFile != nullptr ? getSettingsFile() : nullptr; }

    // Never forgets an effect once read or written: later outside edits are seen on restart only.
    std::map<int, VideoEffectParams> cache;
};
