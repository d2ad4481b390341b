/*
 * Checks the chain from an effect menu to stored effect settings without opening a window: menus
 * are built from a context and copied into plain items, and menu ids are decoded back into
 * choices. The parameter store is then read and written against a temporary settings file, and the
 * tweak panel is driven through its own controls. The menu tests share one preset-menu helper,
 * whose ids come from the same id functions that the decoding table covers as numbers. Steps
 * inside the store and panel tests build on each other, so their order matters.
 */
#include <gtest/gtest.h>
#include "KorvoPch.h"
#include "Support/TestUtil.h"
#include "UI/Visualization/VisEffectMenu.h"
#include "UI/Visualization/VisEffectParamsStore.h"
#include "UI/Visualization/VideoEffectTweakPanel.h"

namespace viseffectmenu_test
{
using namespace ShaderVisualizationCommon;

// The settings file lives in a temporary folder and goes with the test.
struct TempSettings
{
    // Shared by the fixture's own file and by the second reader in the round trip, so both use the
    // same XML format.
    static juce::PropertiesFile::Options makeOptions()
    {
        juce::PropertiesFile::Options o;
        o.storageFormat = juce::PropertiesFile::storeAsXML;
        return o;
    }

    // Must stay above the properties file, whose initialiser asks it for the path. Destruction
    // runs in reverse, so the properties file is finished with its path before the temporary file
    // is deleted.
    juce::TemporaryFile temp { ".xml" };
    juce::PropertiesFile file { temp.getFile(), makeOptions() };
};

// An owned copy of a menu entry that stays valid after the menu is gone. Nested entries sit in
// sub, which is empty for a plain item.
struct Item
{
    juce::String text;
    int id = 0;
    bool ticked = false, enabled = true, separator = false;
    std::vector<Item> sub;
};

// Recurses into submenus but keeps the nesting: children go into their parent's sub, not into the
// returned list. Separators are kept as entries, so they count in sizes and indices.
std::vector<Item> flatten (const juce::PopupMenu& menu)
{
    std::vector<Item> items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& m = it.getItem();
        // The values follow the declaration order of Item. The three flags are all bool, so
        // reordering the fields would still compile and silently mix them up.
        Item item { m.text, m.itemID, m.isTicked, m.isEnabled, m.isSeparator, {} };
        if (m.subMenu != nullptr)
            item.sub = flatten (*m.subMenu);
        items.push_back (std::move (item));
    }
    return items;
}

// Serves as the context's preset builder. An effect without presets still yields a separator and
// the last entry, so its submenu is not empty.
juce::PopupMenu presetMenuFor (EffectType effect)
{
    juce::PopupMenu m;
    const auto presets = VideoEffectPresets::getPresets (effect);
    for (int p = 0; p < presets.size(); ++p)
        m.addItem (VisEffectMenu::Ids::preset (effect, p), presets.getReference (p).nameKey);
    m.addSeparator();
    m.addItem (VisEffectMenu::Ids::preset (effect, VisEffectMenu::Ids::presetMore), "MoreEllipsis");
    return m;
}

TEST (VisEffectMenu, ListsTheEffectsOfEachMode)
{
    struct Case
    {
        const char* what;
        bool video;
        // The size the frame callback reports; 0 by 0 stands for a video whose first frame has not
        // arrived.
        juce::Point<int> frame;
        EffectType current;
        std::vector<juce::String> top;  // top-level texts in order
        bool superResolution;
    };
    auto name = [] (EffectType e) { return getEffectName (e); };
    const std::vector<juce::String> audioTop { name (UniverseWithin), name (AmbientFlow), name (CyberGrid), name (SpectrumBars),
                                               name (Fractal), name (Vinly), juce::translate ("StaticBackground") };
    const std::vector<juce::String> videoTop { name (Video), name (AMVEffect), name (Vintage), name (Cinematic), name (Fuji), name (Anime) };
    const Case cases[] = {
        { "audio", false, {}, CyberGrid, audioTop, false },
        { "video before the first frame", true, { 0, 0 }, Video, videoTop, true },
        { "video 1920x1080", true, { 1920, 1080 }, Vintage, videoTop, true },
        { "video 3840x2160", true, { 3840, 2160 }, Video, videoTop, false },
        { "video 1080x1920 (portrait)", true, { 1080, 1920 }, Video, videoTop, false },
    };
    for (const auto& c : cases)
    {
        VisEffectMenu::Context context;
        context.videoMode = c.video;
        context.currentEffect = c.current;
        // Any style other than 0 shows that the tick is offset by one: the automatic entry comes
        // first, so style 5 is expected at index 6.
        context.staticStyle = 5;
        context.makePresetMenu = presetMenuFor;
        // The size is captured by value, so the callback does not depend on the loop's case
        // staying alive.
        context.getVideoFrameSize = [f = c.frame] { return f; };
        juce::PopupMenu menu;
        VisEffectMenu::buildEffectList (menu, context);
        auto items = flatten (menu);

        std::vector<juce::String> texts;
        bool hasSuperResolution = false;
        for (const auto& item : items)
        {
            // This entry depends on the frame size, so it is checked here and kept out of the
            // collected texts. The expected top-level list can then be the same for every video
            // case.
            if (item.text == juce::translate ("Super Resolution"))
            {
                hasSuperResolution = true;
                ASSERT_EQ (item.sub.size(), 2u) << c.what;
                EXPECT_EQ (item.sub[0].text, name (AdaptiveSharpen));
                EXPECT_EQ (item.sub[1].text, name (FSRCNNX));
                EXPECT_FALSE (item.sub[0].sub.empty()) << "sharpeners carry presets";
                continue;
            }
            texts.push_back (item.text);
            // Ticks are compared for each remaining entry, so a second ticked effect fails just as
            // a missing tick does.
            EXPECT_EQ (item.ticked, item.text == name (c.current)) << c.what << ": " << item.text;
        }
        EXPECT_EQ (texts, c.top) << c.what;
        // Pixel count alone does not decide this: 1920x1080 and 1080x1920 have equally many
        // pixels, yet only the landscape frame is offered the entry. An unknown size still gets
        // it.
        EXPECT_EQ (hasSuperResolution, c.superResolution) << c.what;

        for (const auto& item : items)
        {
            // Scenes are plain items numbered effect + 1; tunable effects are preset submenus.
            if (item.sub.empty())
                EXPECT_EQ (item.id, findEffectByKey (getEffectKey (item.id - 1)) + 1) << item.text;
            if (item.text == juce::translate ("StaticBackground"))
            {
                // One automatic entry plus thirty styles. Style n has id 200 + n and sits at index
                // n + 1, so index 30 is style 29 with id 229.
                ASSERT_EQ (item.sub.size(), 31u);
                EXPECT_EQ (item.sub[0].id, VisEffectMenu::Ids::staticStyleAuto);
                EXPECT_EQ (item.sub[1].id, 200);
                EXPECT_EQ (item.sub[30].id, 229);
                EXPECT_TRUE (item.sub[6].ticked) << "style 5";
                EXPECT_FALSE (item.sub[0].ticked);
            }
        }
    }

    // On software GL the learned upscaler is not offered; the sharpener is.
    {
        VisEffectMenu::Context software;
        software.videoMode = true;
        software.currentEffect = Video;
        software.getVideoFrameSize = [] { return juce::Point<int> (1920, 1080); };
        // The same context is used twice with only the renderer flag changed, so a difference
        // between the two lists can come from nothing else.
        for (const bool slow : { false, true })
        {
            software.softwareRenderer = slow;
            juce::PopupMenu menu;
            VisEffectMenu::buildEffectList (menu, software);
            std::vector<juce::String> upscalers;
            for (const auto& item : flatten (menu))
                if (item.text == juce::translate ("Super Resolution"))
                    for (const auto& sub : item.sub)
                        upscalers.push_back (sub.text);
            const std::vector<juce::String> expected = slow ? std::vector<juce::String> { name (AdaptiveSharpen) }
                                                            : std::vector<juce::String> { name (AdaptiveSharpen), name (FSRCNNX) };
            EXPECT_EQ (upscalers, expected) << (slow ? "software GL" : "hardware GL");
        }
    }

    // Without a preset builder the tunable effects are plain items.
    VisEffectMenu::Context plain;
    plain.videoMode = true;
    juce::PopupMenu menu;
    VisEffectMenu::buildEffectList (menu, plain);
    const auto items = flatten (menu);
    ASSERT_GE (items.size(), 2u);
    // AMVEffect has index 9, so its plain id is 10. The frame size callback is unset here too, so
    // the builder has to cope without either one.
    EXPECT_EQ (items[1].id, AMVEffect + 1);
    EXPECT_TRUE (items[1].sub.empty());
}

// Probes both sides of the range edges. Preset ids are 1000 + effect * 100 + preset: 1907 gives
// effect 9 and preset 7, while a remainder of 99, as in 2099, opens the tweak panel for effect 10.
TEST (VisEffectMenu, DecodesEveryIdentifierRange)
{
    using C = VisEffectMenu::Choice;
    using K = C::Kind;
    // An effect of -1 means the id names no effect. What value holds depends on the kind: -1 for a
    // plain effect, the style or preset number, or the raw id when nothing matches.
    struct Case { int id; K kind; int effect; int value; };
    const Case cases[] = {
        { 0, K::none, -1, 0 },
        { 1, K::effect, 0, -1 },
        { 15, K::effect, 14, -1 },
        { 16, K::other, -1, 16 },
        { 101, K::other, -1, 101 },
        { 200, K::staticStyle, StaticBackground, 0 },
        { 229, K::staticStyle, StaticBackground, 29 },
        { 230, K::staticStyle, StaticBackground, 30 },
        { 231, K::other, -1, 231 },
        { 1000 + 9 * 100 + 7, K::preset, AMVEffect, 7 },
        { 1000 + 10 * 100 + 99, K::tweakPanel, Vintage, 99 },
        { 2499, K::tweakPanel, 14, 99 },
        { 2500, K::other, -1, 2500 },
        { 999, K::other, -1, 999 },
    };
    for (const auto& c : cases)
    {
        const auto d = VisEffectMenu::decode (c.id);
        EXPECT_EQ (d.kind, c.kind) << c.id;
        EXPECT_EQ (d.effect, c.effect) << c.id;
        EXPECT_EQ (d.value, c.value) << c.id;
    }
}

TEST (VisEffectParamsStore, ReadsWritesAndFallsBack)
{
    // Copies the parameters out, because the preset list returned here is a temporary that ends
    // with this statement.
    const auto vintageDefault = VideoEffectPresets::getPresets (Vintage).getReference (0).params;
    struct Case { const char* stored; EffectType effect; std::array<float, 8> expected; bool useDefault; };
    // Exactly eight fields are needed, and an empty field counts as one. In the mixed row each bad
    // field, nan and inf included, becomes zero on its own while its neighbours keep their values.
    // Array elements left out of expected are zero.
    const Case cases[] = {
        { "1.2500,0.3000,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000", Vintage, { 1.25f, 0.3f }, false },
        { "1,2,3", Vintage, {}, true },                                     // three numbers: the first preset
        { "a,b,c,d,e,f,g,h", Vintage, {}, false },                          // eight non-numbers read as zeros
        { "0.5,x,0.25,,1e0,-1,nan,inf", Vintage, { 0.5f, 0, 0.25f, 0, 1.0f, -1.0f, 0, 0 }, false },
        { "1,2,3,4,5,6,7,8,9", Vintage, {}, true },                         // nine
        { "", Vintage, {}, true },
        { "", CyberGrid, {}, false },                                       // no presets: zeros
    };
    for (const auto& c : cases)
    {
        TempSettings settings;
        // With empty text the key is not written at all, so the store meets a missing setting, not
        // a blank one.
        if (*c.stored != 0)
            settings.file.setValue (VisEffectParamsStore::keyFor (c.effect), juce::String (c.stored));
        VisEffectParamsStore store;
        store.getSettingsFile = [&settings] { return &settings.file; };
        const auto got = store.get (c.effect);
        VideoEffectParams expected;
        expected.values = c.expected;
        if (c.useDefault)
            expected = vintageDefault;
        EXPECT_TRUE (got.approximatelyEquals (expected)) << c.stored << " -> " << VisEffectParamsStore::toSettingsText (got);
    }

    // Round trip through the file, and the cache that never rereads.
    TempSettings settings;
    VideoEffectParams values;
    // The last slot is non-zero so that a value lost or shifted at the end of the list would show.
    values.values = { 1.25f, 0.3f, 0, 0, 0, 0, 0, 0.125f };
    {
        VisEffectParamsStore store;
        store.getSettingsFile = [&settings] { return &settings.file; };
        store.apply (AMVEffect, values);
        EXPECT_EQ (settings.file.getValue ("videoEffectParams_9"), "1.2500,0.3000,0.0000,0.0000,0.0000,0.0000,0.0000,0.1250");
        // Changes the file behind the store's back; a reread would now return zeros.
        settings.file.setValue ("videoEffectParams_9", "0,0,0,0,0,0,0,0");
        EXPECT_TRUE (store.get (AMVEffect).approximatelyEquals (values)) << "the cache wins in this run";
    }
    // Puts the real values back over the zeros written above, otherwise the fresh store would read
    // those.
    settings.file.setValue ("videoEffectParams_9", VisEffectParamsStore::toSettingsText (values));
    // The second reader loads from disk, so the values must be saved before it is constructed.
    ASSERT_TRUE (settings.file.saveIfNeeded());
    juce::PropertiesFile reread (settings.file.getFile(), TempSettings::makeOptions());
    // A new store starts with an empty cache and has to parse the file's text.
    VisEffectParamsStore fresh;
    fresh.getSettingsFile = [&reread] { return &reread; };
    EXPECT_TRUE (fresh.get (AMVEffect).approximatelyEquals (values));

    // Without a file: the cache and the defaults only.
    VisEffectParamsStore noFile;
    EXPECT_TRUE (noFile.get (Vintage).approximatelyEquals (vintageDefault));
    // The default was already handed out for this effect, so this also shows that applying
    // replaces an earlier result.
    noFile.apply (Vintage, values);
    EXPECT_TRUE (noFile.get (Vintage).approximatelyEquals (values));
}

TEST (VideoEffectTweakPanel, SlidersPresetsAndLayout)
{
    const auto presets = VideoEffectPresets::getPresets (Cinematic);
    const auto infos = VideoEffectPresets::getParamInfos (Cinematic);
    ASSERT_GE (presets.size(), 2);
    VideoEffectTweakPanel panel (Cinematic, presets.getReference (1).params);
    EXPECT_EQ (panel.getWidth(), 380);
    EXPECT_EQ (panel.getHeight(), infos.size() * 40 + 164);
    // Combo box ids are the preset index plus one, since JUCE reserves 0 for no selection.
    // Starting from preset 1 therefore selects id 2.
    EXPECT_EQ (panel.presetBox.getSelectedId(), 2);
    ASSERT_EQ (panel.paramSliders.size(), infos.size());

    std::vector<VideoEffectParams> reported;
    panel.onParamsChanged = [&reported] (const VideoEffectParams& p) { reported.push_back (p); };

    // Off every preset: custom; back onto preset 0's values: preset 0 again.
    auto& first = *panel.paramSliders[0];
    // Whole intervals above the minimum land on a value the slider can hold without rounding.
    // Synchronous notification runs the callback before the next line counts the reports.
    first.setValue (first.getMinimum() + first.getInterval() * 3, juce::sendNotificationSync);
    ASSERT_EQ (reported.size(), 1u);
    EXPECT_EQ (panel.presetBox.getSelectedId(), VideoEffectTweakPanel::customPresetId);
    // A row number is not a slot number: paramIndex says which of the eight values this slider
    // edits.
    EXPECT_FLOAT_EQ (reported.back().values[(size_t) infos.getReference (0).paramIndex], (float) first.getValue());

    panel.presetBox.setSelectedId (1, juce::sendNotificationSync);
    // A preset can move several sliders, yet it must arrive as one report, not one for each
    // slider.
    ASSERT_EQ (reported.size(), 2u);
    EXPECT_TRUE (reported.back().approximatelyEquals (presets.getReference (0).params));
    for (int row = 0; row < infos.size(); ++row)
        EXPECT_NEAR (panel.paramSliders[row]->getValue(), presets.getReference (0).params.get (infos.getReference (row).paramIndex), 1.0e-4);

    panel.presetBox.setSelectedId (VideoEffectTweakPanel::customPresetId, juce::sendNotificationSync);
    EXPECT_EQ (reported.size(), 2u) << "choosing custom changes nothing";

    // Moves away from preset 0 first, so the reset has something to change and its check cannot
    // pass by default.
    panel.presetBox.setSelectedId (2, juce::sendNotificationSync);
    panel.resetButton.triggerClick(); // a click is a posted message
    ASSERT_TRUE (korvotest::runPostedMessages (2));
    EXPECT_TRUE (panel.getParams().approximatelyEquals (presets.getReference (0).params));

    bool closed = false;
    panel.onClose = [&closed] { closed = true; };
    panel.closeButton.triggerClick();
    ASSERT_TRUE (korvotest::runPostedMessages (2));
    EXPECT_TRUE (closed);

    // Layout rows: title, preset row, one row per parameter, buttons.
    EXPECT_EQ (panel.titleLabel.getBounds(), juce::Rectangle<int> (18, 18, 344, 28));
    // The label spans 18 to 128 and the box 128 to 362, which leaves the same 18 pixel margin in
    // the 380 wide panel. The box is 30 high in a 34 high row, hence its top at 62.
    EXPECT_EQ (panel.presetLabel.getBounds(), juce::Rectangle<int> (18, 60, 110, 34));
    EXPECT_EQ (panel.presetBox.getBounds(), juce::Rectangle<int> (128, 62, 234, 30));
    EXPECT_EQ (panel.paramSliders[0]->getBounds(), juce::Rectangle<int> (128, 108, 234, 34));
    // Rows are 40 apart, 108 then 148, matching the 40 per parameter in the panel's height.
    EXPECT_EQ (panel.paramSliders[1]->getBounds().getY(), 148);
    EXPECT_EQ (panel.resetButton.getBounds().getWidth(), 110);
    EXPECT_EQ (panel.closeButton.getBounds().getRight(), 362);
    // Measured from the panel's height, so the buttons move down as parameters are added.
    EXPECT_EQ (panel.resetButton.getBounds().getBottom(), panel.getHeight() - 18);
}
}
