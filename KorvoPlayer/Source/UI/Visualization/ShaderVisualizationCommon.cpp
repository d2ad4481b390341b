/*
 * Holds fixed tables of effect keys, parameters and presets, with the lookups over them. An
 * effect's number is its index in effectKeys, and the same key serves as identifier and as
 * translation key. getParamInfos and getPresets hand out copies of the rows, or an empty array for
 * an effect without a table. findMatchingPreset goes the other way, from a set of values to a
 * preset index, comparing through VideoEffectParams::approximatelyEquals.
 */
#include "UI/Visualization/ShaderVisualizationCommon.h"

#include <limits>

namespace ShaderVisualizationCommon
{
    namespace
    {
        // The order must follow EffectType, since the enum value is the index: 7 gives
        // "AdaptiveSharpen". The spelling counts too, because findEffectByKey compares the text
        // exactly and getEffectName looks it up for translation; a changed key no longer matches
        // one kept elsewhere.
        constexpr const char* effectKeys[numEffects] = {
            "UniverseWithin", "AmbientFlow", "CyberGrid", "SpectrumBars", "Fractal", "Vinly", "Video",
            "AdaptiveSharpen", "FSRCNNX", "AMVEffect", "Vintage", "Cinematic", "Fuji", "Anime", "StaticBackground"
        };
    }

    // Accepts 0 up to numEffects - 1. Other numbers, negative ones included, give an empty text
    // and not null, so the result can be used without a null test.
    const char* getEffectKey (int effect) noexcept
    {
        return juce::isPositiveAndBelow (effect, numEffects) ? effectKeys[effect] : "";
    }

    // Translates on each call, so the name follows the translations in force at that moment.
    juce::String getEffectName (EffectType effect)
    {
        if (! juce::isPositiveAndBelow ((int) effect, numEffects))
            return {};
        return juce::translate (effectKeys[(int) effect]);
    }

    // Case-sensitive. Returns -1 for an unknown key, which includes the empty text getEffectKey
    // gives for a number out of range.
    int findEffectByKey (const juce::String& key) noexcept
    {
        for (int i = 0; i < numEffects; ++i)
            if (key == effectKeys[i])
                return i;
        return -1;
    }

    const juce::Array<EffectType>& getSuperResolutionEffects()
    {
        // Built at the first call and kept until the program ends, so the returned reference stays
        // usable.
        static const juce::Array<EffectType> list { AdaptiveSharpen, FSRCNNX };
        return list;
    }
}

namespace VideoEffectPresets
{
    using ShaderVisualizationCommon::EffectType;

    namespace
    {
        // Fills the first four values and sets the other four to 0. The zeros matter: matching
        // compares them too, so a set with something in a later value does not count as one of
        // these presets.
        VideoEffectParams p4 (float a, float b, float c, float d) { VideoEffectParams p; p.values = { a, b, c, d, 0, 0, 0, 0 }; return p; }

        const ParamInfo adaptiveSharpenParams[] = { { 0, "VideoParamStrength", 0, 2, 0.01f }, { 1, "VideoParamClamp", 0, 2, 0.01f } };
        const ParamInfo fsrcnnxParams[] = { { 0, "VideoParamStrength", 0, 2, 0.01f }, { 1, "VideoParamDetail", 0, 2, 0.01f } };
        const ParamInfo amvParams[] = { { 0, "VideoParamIntensity", 0, 2, 0.01f }, { 1, "VideoParamSpeed", 0, 3, 0.01f },
                                        { 2, "VideoParamChromaShift", 0, 2, 0.01f }, { 3, "VideoParamScanline", 0, 1, 0.01f } };
        const ParamInfo vintageParams[] = { { 0, "VideoParamWarmTone", 0, 2, 0.01f }, { 1, "VideoParamFade", 0, 1, 0.01f },
                                            { 2, "VideoParamDesaturate", 0, 1, 0.01f }, { 3, "VideoParamGrain", 0, 1, 0.01f } };
        const ParamInfo cinematicParams[] = { { 0, "VideoParamContrast", 0, 2, 0.01f }, { 1, "VideoParamTealOrange", 0, 2, 0.01f },
                                              { 2, "VideoParamVignette", 0, 2, 0.01f }, { 3, "VideoParamBarHeight", 0, 0.2f, 0.005f } };
        const ParamInfo fujiParams[] = { { 0, "VideoParamStrength", 0, 2, 0.01f }, { 1, "VideoParamWarmth", 0, 2, 0.01f },
                                         { 2, "VideoParamContrast", 0, 2, 0.01f }, { 3, "VideoParamLift", 0, 1, 0.01f } };
        const ParamInfo animeParams[] = { { 0, "VideoParamSharpen", 0, 2, 0.01f }, { 1, "VideoParamSaturation", 0, 2, 0.01f },
                                          { 2, "VideoParamLineDark", 0, 2, 0.01f }, { 3, "VideoParamBloom", 0, 1, 0.01f } };

        // This effect has two parameter rows above, so its presets use the first two values and
        // leave the rest 0. A row's position in these tables is the index findMatchingPreset
        // returns, so inserting a row shifts the ones after it. The rows are filled through calls
        // to p4, so static initialisers in other source files should not count on them being
        // ready.
        const Preset adaptiveSharpenPresets[] = {
            { "VideoPresetStandard", p4 (1, 1, 0, 0) }, { "VideoPresetLight", p4 (0.55f, 1.2f, 0, 0) },
            { "VideoPresetStrong", p4 (1.55f, 0.85f, 0, 0) }, { "VideoPresetUltra", p4 (2, 0.6f, 0, 0) } };
        const Preset fsrcnnxPresets[] = {
            { "VideoPresetStandard", p4 (1, 1, 0, 0) }, { "VideoPresetSoft", p4 (0.6f, 0.8f, 0, 0) },
            { "VideoPresetSharp", p4 (1.4f, 1.35f, 0, 0) }, { "VideoPresetMaximum", p4 (2, 1.8f, 0, 0) } };
        const Preset amvPresets[] = {
            { "VideoPresetStandard", p4 (1, 1, 1, 0) }, { "VideoPresetHype", p4 (1.6f, 1.75f, 1.4f, 0.2f) },
            { "VideoPresetChill", p4 (0.55f, 0.5f, 0.6f, 0) }, { "VideoPresetGlitch", p4 (1.3f, 1.2f, 2, 0.55f) },
            { "VideoPresetRetroCRT", p4 (0.9f, 0.8f, 1.1f, 0.85f) } };
        const Preset vintagePresets[] = {
            { "VideoPresetClassic", p4 (1, 0, 0.15f, 0) }, { "VideoPresetWarm70s", p4 (1.45f, 0.18f, 0.1f, 0.25f) },
            { "VideoPresetFadedFilm", p4 (0.85f, 0.42f, 0.35f, 0.4f) }, { "VideoPresetSepia", p4 (1.7f, 0.25f, 0.75f, 0.18f) },
            { "VideoPresetSubtle", p4 (0.55f, 0.05f, 0.08f, 0.05f) } };
        const Preset cinematicPresets[] = {
            { "VideoPresetStandard", p4 (1, 1, 1, 0.085f) }, { "VideoPresetBlockbuster", p4 (1.35f, 1.6f, 1.2f, 0.11f) },
            { "VideoPresetNoir", p4 (1.55f, 0.15f, 1.7f, 0.125f) }, { "VideoPresetSoftDrama", p4 (0.7f, 0.85f, 0.75f, 0.06f) },
            { "VideoPresetNoBars", p4 (1.1f, 1.1f, 0.9f, 0) } };
        const Preset fujiPresets[] = {
            { "VideoPresetProvia", p4 (1, 1, 1, 0) }, { "VideoPresetVelvia", p4 (1.45f, 1.15f, 1.35f, 0) },
            { "VideoPresetAstia", p4 (0.75f, 1.1f, 0.85f, 0.06f) }, { "VideoPresetClassicNeg", p4 (1.1f, 0.8f, 1.15f, 0.1f) },
            { "VideoPresetEterna", p4 (0.55f, 0.9f, 0.65f, 0.15f) } };
        const Preset animePresets[] = {
            { "VideoPresetStandard", p4 (1, 1, 1, 0) }, { "VideoPresetVivid", p4 (1.3f, 1.45f, 1.2f, 0.25f) },
            { "VideoPresetSoftCel", p4 (0.6f, 1.1f, 0.7f, 0.35f) }, { "VideoPresetLineArt", p4 (1.6f, 0.85f, 1.75f, 0) },
            { "VideoPresetPastel", p4 (0.7f, 0.75f, 0.55f, 0.45f) } };

        // Taking the array by reference keeps its size, so N is deduced and a new table row needs
        // no count changed elsewhere.
        template <typename T, size_t N>
        juce::Array<T> toArray (const T (&rows)[N]) { return juce::Array<T> (rows, (int) N); }
    }

    bool approximatelyEqual (float a, float b) noexcept
    {
        // The difference of two equal infinities is NaN and would fail the test below, so
        // non-finite values are compared directly. Equal infinities match; NaN matches nothing,
        // not even itself.
        if (! std::isfinite (a) || ! std::isfinite (b))
            return a == b;
        // The first limit serves values at or next to 0, where the relative one shrinks to almost
        // nothing. The second scales with the larger value: near 1.45 it is about 1.7e-7, which
        // lets the neighbouring float match but not the one after it. A change of 0.01 is thus
        // clearly a difference.
        const float diff = std::abs (a - b);
        return diff <= std::numeric_limits<float>::min()
            || diff <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
    }

    // Each call builds a new array, so the caller may change it without touching the tables.
    // Effects without adjustable parameters here, such as SpectrumBars, fall to the default and
    // give an empty one.
    juce::Array<ParamInfo> getParamInfos (EffectType effect)
    {
        switch (effect)
        {
            case ShaderVisualizationCommon::AdaptiveSharpen: return toArray (adaptiveSharpenParams);
            case ShaderVisualizationCommon::FSRCNNX:         return toArray (fsrcnnxParams);
            case ShaderVisualizationCommon::AMVEffect:       return toArray (amvParams);
            case ShaderVisualizationCommon::Vintage:         return toArray (vintageParams);
            case ShaderVisualizationCommon::Cinematic:       return toArray (cinematicParams);
            case ShaderVisualizationCommon::Fuji:            return toArray (fujiParams);
            case ShaderVisualizationCommon::Anime:           return toArray (animeParams);
            default: return {};
        }
    }

    // Covers the same effects as getParamInfos; an effect added to one switch needs its case in
    // the other to have both sliders' data and presets.
    juce::Array<Preset> getPresets (EffectType effect)
    {
        switch (effect)
        {
            case ShaderVisualizationCommon::AdaptiveSharpen: return toArray (adaptiveSharpenPresets);
            case ShaderVisualizationCommon::FSRCNNX:         return toArray (fsrcnnxPresets);
            case ShaderVisualizationCommon::AMVEffect:       return toArray (amvPresets);
            case ShaderVisualizationCommon::Vintage:         return toArray (vintagePresets);
            case ShaderVisualizationCommon::Cinematic:       return toArray (cinematicPresets);
            case ShaderVisualizationCommon::Fuji:            return toArray (fujiPresets);
            case ShaderVisualizationCommon::Anime:           return toArray (animePresets);
            default: return {};
        }
    }

    // The lowest matching index wins, so of two presets with equal values the later one is not
    // reported. For Vintage, the values 1.7, 0.25, 0.75, 0.18 and four zeros give 3. The result is
    // -1 when the values fit no preset or the effect has none.
    int findMatchingPreset (EffectType effect, const VideoEffectParams& params)
    {
        const auto presets = getPresets (effect);
        for (int i = 0; i < presets.size(); ++i)
            if (presets.getReference (i).params.approximatelyEquals (params))
                return i;
        return -1;
    }
}

// All values must match, and the first difference ends the loop. Moving one value of a preset from
// 0.25 to 0.26 is enough for findMatchingPreset to stop recognising it.
bool VideoEffectParams::approximatelyEquals (const VideoEffectParams& other) const noexcept
{
    for (size_t i = 0; i < (size_t) numParams; ++i)
        if (! VideoEffectPresets::approximatelyEqual (values[i], other.values[i]))
            return false;
    return true;
}
