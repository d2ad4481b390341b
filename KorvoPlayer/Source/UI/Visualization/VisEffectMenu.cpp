/*
 * Builds the effect part of a popup menu and turns the identifier picked there back into an
 * effect, a static style or a preset. buildEffectList walks the effects of the context's mode and
 * passes them to addEffectEntry, which adds a preset submenu or a plain item. decode reverses the
 * numbering in Ids, so both sides must change together. Nothing is kept between calls; ticks come
 * from the context.
 */
#include "UI/Visualization/VisEffectMenu.h"
#include "UI/Visualization/VisStaticBackground.h"

namespace viseffectmenu_detail
{
    using namespace VisEffectMenu;

    // Separators alone don't count, but a disabled item does.
    bool hasSelectableItem (const juce::PopupMenu& menu)
    {
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (! it.getItem().isSeparator)
                return true;
        return false;
    }

    void addEffectEntry (juce::PopupMenu& menu, int e, const Context& context)
    {
        const auto effect = (EffectType) e;
        const bool ticked = context.currentEffect == effect;
        if (! VideoEffectPresets::getParamInfos (effect).isEmpty() && context.makePresetMenu != nullptr)
        {
            auto presets = context.makePresetMenu (effect);
            if (hasSelectableItem (presets))
            {
                // The submenu's parent gets no identifier of its own, so the effect is then chosen
                // through the entries inside.
                menu.addSubMenu (ShaderVisualizationCommon::getEffectName (effect), presets, true, nullptr, ticked);
                return;
            }
        }
        menu.addItem (Ids::effect (e), ShaderVisualizationCommon::getEffectName (effect), true, ticked);
    }
}

VisEffectMenu::Choice VisEffectMenu::decode (int result) noexcept
{
    using namespace ShaderVisualizationCommon;
    // Tested first, so numEffects must not exceed 100 or effects would claim coverOpacityFirst.
    if (result >= Ids::effect (0) && result <= Ids::effect (numEffects - 1))
        return { Choice::Kind::effect, result - 1, -1 };
    if (result >= Ids::staticStyleFirst && result <= Ids::staticStyleAuto)
        return { Choice::Kind::staticStyle, StaticBackground, result - Ids::staticStyleFirst };
    if (result >= Ids::presetFirst && result <= Ids::presetLast)
    {
        // 1203 gives c = 203, so effect 2 and preset 3; 1299 gives p = 99, the tweak panel of
        // effect 2.
        const int c = result - Ids::presetFirst;
        const int p = c % 100;
        return { p == Ids::presetMore ? Choice::Kind::tweakPanel : Choice::Kind::preset, c / 100, p };
    }
    return { result == 0 ? Choice::Kind::none : Choice::Kind::other, -1, result };
}

void VisEffectMenu::buildEffectList (juce::PopupMenu& menu, const Context& context)
{
    using namespace ShaderVisualizationCommon;
    using namespace viseffectmenu_detail;

    for (int e = 0; e < numEffects; ++e)
    {
        if (isVideoFamily (e) != context.videoMode || e == AdaptiveSharpen || e == FSRCNNX || e == StaticBackground)
            continue;
        addEffectEntry (menu, e, context);
    }

    if (context.videoMode)
    {
        // Super resolution is for frames up to full HD; a 0 x 0 size (no frame yet) offers it.
        const auto frame = context.getVideoFrameSize != nullptr ? context.getVideoFrameSize() : juce::Point<int>();
        // Either side over its limit is enough: a portrait 1080 x 1920 frame gets no submenu.
        if (frame.x > 1920 || frame.y > 1080)
            return;
        juce::PopupMenu superResolution;
        for (auto e : getSuperResolutionEffects())
            if (! (context.softwareRenderer && e == FSRCNNX))
                addEffectEntry (superResolution, (int) e, context);
        if (hasSelectableItem (superResolution))
            menu.addSubMenu (juce::translate ("Super Resolution"), superResolution);
        return;
    }

    juce::PopupMenu styles;
    styles.addItem (Ids::staticStyleAuto, juce::translate ("StaticStyleAuto"), true, context.staticStyle == VisStaticBackground::automaticStyle);
    // s has to stay below 30, because 200 + 30 is already the automatic item.
    for (int s = 0; s < VisStaticBackground::numStyles; ++s)
        styles.addItem (Ids::staticStyleFirst + s, juce::translate (VisStaticBackground::getStyleNameKey (s)), true, context.staticStyle == s);
    menu.addSubMenu (juce::translate ("StaticBackground"), styles, true, nullptr, context.currentEffect == StaticBackground);
}
