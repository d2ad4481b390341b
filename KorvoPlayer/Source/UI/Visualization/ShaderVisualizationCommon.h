#pragma once

#include "KorvoPch.h"

// The effects of the full-window visualisation: numbers (stored in settings and the command
// table, so fixed), names, tunable parameter tables and presets. Constant data, any thread.
namespace ShaderVisualizationCommon
{
    enum EffectType : int
    {
        UniverseWithin = 0,
        AmbientFlow = 1,
        CyberGrid = 2,
        SpectrumBars = 3,
        Fractal = 4,
        Vinly = 5,
        Video = 6,
        AdaptiveSharpen = 7,
        FSRCNNX = 8,
        AMVEffect = 9,
        Vintage = 10,
        Cinematic = 11,
        Fuji = 12,
        Anime = 13,
        StaticBackground = 14
    };

    constexpr int numEffects = 15;

    // 6..13.
    constexpr bool isVideoFamily (int e) noexcept { return e >= 6 && e <= 13; }
    constexpr bool isVideoEffect (int e) noexcept { return e >= 7 && e <= 13; }
    constexpr bool isAudioScene (int e) noexcept { return e >= 0 && e <= 5; }

    // The untranslated stored name ("Vinly" is the stored spelling); empty outside 0..14.
    const char* getEffectKey (int effect) noexcept;
    // The translated name; empty outside 0..14.
    juce::String getEffectName (EffectType effect);
    // Number of a stored name, or -1.
    int findEffectByKey (const juce::String& key) noexcept;

    const juce::Array<EffectType>& getSuperResolutionEffects();
}

struct VideoEffectParams
{
    static constexpr int numParams = 8;
    std::array<float, numParams> values {};

    // 0 past the last slot, so a bad table index reads as "unused".
    float get (int index) const noexcept { return juce::isPositiveAndBelow (index, numParams) ? values[(size_t) index] : 0.0f; }
    // Float compare that survives the settings' text round trip.
    bool approximatelyEquals (const VideoEffectParams& other) const noexcept;
};

namespace VideoEffectPresets
{
    struct ParamInfo
    {
        int paramIndex;
        const char* labelKey;
        float minValue;
        float maxValue;
        float step;
    };

    struct Preset
    {
        const char* nameKey;
        VideoEffectParams params;
    };

    bool approximatelyEqual (float a, float b) noexcept;

    juce::Array<ParamInfo> getParamInfos (ShaderVisualizationCommon::EffectType effect);
    juce::Array<Preset> getPresets (ShaderVisualizationCommon::EffectType effect);
    // Index of the first preset whose eight values match, or -1.
    int findMatchingPreset (ShaderVisualizationCommon::EffectType effect, const VideoEffectParams& params);
}
