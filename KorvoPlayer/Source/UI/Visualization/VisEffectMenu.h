#pragma once

#include "KorvoPch.h"
#include "UI/Visualization/ShaderVisualizationCommon.h"

// The effect list shared by the overlay's effect picker and its context menu. Item identifiers
// are the same in both menus so one decoder serves them.
namespace VisEffectMenu
{
    using EffectType = ShaderVisualizationCommon::EffectType;

    struct Context
    {
        bool videoMode = false;
        EffectType currentEffect = ShaderVisualizationCommon::CyberGrid;
        int staticStyle = 0; // 0..29, 30 automatic
        std::function<juce::PopupMenu (EffectType)> makePresetMenu;
        std::function<juce::Point<int>()> getVideoFrameSize;
        // The renderer draws with software GL: the learned upscaler (FSRCNNX) is left out, as a
        // frame of it takes several display periods there and the picture would stall.
        bool softwareRenderer = false;
    };

    namespace Ids
    {
        constexpr int coverOpacityFirst = 101;  // 1.0, 0.75, 0.5, 0.0
        constexpr int coverShapeSquare = 111, coverShapeCircle = 112;
        constexpr int searchLyrics = 120, lyricsSettings = 130, properties = 140;
        constexpr int staticStyleFirst = 200, staticStyleAuto = 230;
        constexpr int openDsp = 998, back = 999;
        constexpr int presetFirst = 1000, presetLast = 2499, presetMore = 99;

        constexpr int effect (int e) noexcept { return e + 1; }
        constexpr int preset (int e, int p) noexcept { return presetFirst + e * 100 + p; }
    }

    // A decoded menu result.
    struct Choice
    {
        enum class Kind { none, effect, staticStyle, preset, tweakPanel, other };
        Kind kind = Kind::none;
        int effect = -1;
        int value = -1; // static style 0..30 or preset index
    };
    Choice decode (int result) noexcept;

    // Appends the effects of the context's mode: audio scenes and the static background styles,
    // or the video effects with their presets and (frames up to 1920 x 1080) super resolution.
    void buildEffectList (juce::PopupMenu& menu, const Context& context);
}
