/*
 * Checks how widget settings survive a round trip through their JSON file and how a kept window
 * position is fitted to the screens present at the next start. The first test saves, reloads and
 * then damages one file inside a private settings folder, comparing both the loaded values and
 * what is left on disk, because loading can itself rename the file. The second needs no files: it
 * passes a kept point, a window size and a list of screens to windowPlace and compares the
 * resulting top left corner.
 */
#include "WidgetSettings.h"
#include "WidgetTestSupport.h"

#include <gtest/gtest.h>

using namespace glimpsel;

TEST (WidgetSettingsFile, KeptBetweenRunsAndDamageSetAside)
{
    widgettest::SharedSettings xdg; // a private XDG_CONFIG_HOME and XDG_STATE_HOME
    const auto file = WidgetSettings::fileFor ("main");
    EXPECT_TRUE (file.getFullPathName().endsWith ("/glimpsel/main.json"));
    // A name that tries to climb out of the folder falls back to main, while letters, a hyphen and
    // a digit pass unchanged.
    EXPECT_EQ (WidgetSettings::fileFor ("../../etc/passwd").getFileName(), "main.json");
    EXPECT_EQ (WidgetSettings::fileFor ("desk-2").getFileName(), "desk-2.json");

    EXPECT_EQ (WidgetSettings::load (file), WidgetSettings {}); // missing: defaults, nothing written
    EXPECT_FALSE (file.exists());

    WidgetSettings s;
    s.family = WidgetFamily::systemLarge;
    s.options.showLyrics = false;
    s.options.immersiveStyle = true;
    // A negative x must survive saving: a position off the main screen is still valid data here,
    // and windowPlace deals with it on opening.
    s.position = juce::Point<int> (-40, 900);
    juce::String error;
    ASSERT_TRUE (s.save (file, error)) << error;
    EXPECT_EQ (WidgetSettings::load (file), s);
    // A successful save leaves no temporary file beside the settings.
    EXPECT_EQ (file.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*.tmp*").size(), 0);

    struct Case
    {
        const char* text;
        bool setAside;
        WidgetFamily family;
        bool lyrics, immersive;
        bool hasPosition;
    };
    // Well-formed objects stay in place and each bad value falls back alone: "huge" gives medium,
    // and an x without y, or an x of 1e9, gives no position. Text that is cut short, or whose top
    // level is an array, is set aside whole.
    const Case cases[] = {
        { R"({"family":"small","showLyrics":false,"immersiveStyle":true,"x":5,"y":6})", false, WidgetFamily::systemSmall, false, true, true },
        { R"({"family":"huge","showLyrics":1,"immersiveStyle":"yes","x":5})", false, WidgetFamily::systemMedium, true, false, false },
        { R"({"x":1e9,"y":2})", false, WidgetFamily::systemMedium, true, false, false },
        { R"({"family":"large",)", true, WidgetFamily::systemMedium, true, false, false },
        { "[1,2,3]", true, WidgetFamily::systemMedium, true, false, false },
        { "[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]", true, WidgetFamily::systemMedium, true, false, false },
    };
    for (const auto& c : cases)
    {
        // Clears the previous row's set-aside copy, which would otherwise be counted again below.
        for (const auto& f : file.getParentDirectory().findChildFiles (juce::File::findFiles, false))
            f.deleteFile();
        file.replaceWithText (c.text);
        // Must run before the checks on disk, since this call does the renaming.
        const auto loaded = WidgetSettings::load (file);
        EXPECT_EQ (loaded.family, c.family) << c.text;
        EXPECT_EQ (loaded.options.showLyrics, c.lyrics) << c.text;
        EXPECT_EQ (loaded.options.immersiveStyle, c.immersive) << c.text;
        EXPECT_EQ (loaded.position.has_value(), c.hasPosition) << c.text;
        // A damaged file is kept beside under another name, never overwritten.
        const auto aside = file.getParentDirectory().findChildFiles (juce::File::findFiles, false, "main.json.damaged-*");
        EXPECT_EQ (aside.size(), c.setAside ? 1 : 0) << c.text;
        EXPECT_EQ (file.exists(), ! c.setAside) << c.text;
        if (c.setAside)
        {
            EXPECT_EQ (aside[0].loadFileAsString(), c.text);
            // Said in the player's log, which the fixture keeps in its folder as well.
            EXPECT_TRUE (xdg.folder().getChildFile ("KorvoPlayer/error.log").loadFileAsString().contains ("kept as " + aside[0].getFullPathName()))
                << c.text;
        }
    }

    // Oversized: refused unread.
    file.replaceWithText (juce::String::repeatedString (" ", 70 * 1024) + "{}");
    // The padded text would give defaults even if parsed, so the file's disappearance is what
    // shows the refusal.
    EXPECT_EQ (WidgetSettings::load (file), WidgetSettings {});
    EXPECT_FALSE (file.exists());
}

// The window opens where it was left while that lies on a screen; a place on a display that has
// gone since, or one the desktop shrank past, comes back wholly onto a screen.
TEST (WidgetSettingsFile, TheKeptPlaceOpensOnAScreen)
{
    using Screens = std::vector<MiniPlayerPlacement::Screen>;
    const Screens one { { { 0, 0, 1920, 1040 }, true } };
    // The second screen covers x from 1920 up to 3200, so a window at 2500 fits there; with the
    // first screen alone, x is pulled back to 1920 - 364 = 1556 and y stays 600.
    const Screens two { { { 0, 0, 1920, 1040 }, true }, { { 1920, 0, 1280, 1024 }, false } };
    const juce::Point<int> size { 364, 170 };
    const struct
    {
        const char* what;
        std::optional<juce::Point<int>> kept;
        Screens screens;
        juce::Point<int> expected;
    } cases[] = {
        { "none kept: the main screen's top right", std::nullopt, one, { 1920 - 364 - 40, 40 } },
        { "none kept, the main screen second", std::nullopt, { two[1], two[0] }, { 1920 - 364 - 40, 40 } },
        { "kept inside", juce::Point<int> (700, 100), one, { 700, 100 } },
        { "kept at the origin", juce::Point<int> (0, 0), one, { 0, 0 } },
        { "kept on the second screen", juce::Point<int> (2500, 600), two, { 2500, 600 } },
        { "the second screen gone", juce::Point<int> (2500, 600), one, { 1920 - 364, 600 } },
        { "far past the bottom right", juce::Point<int> (5000, 3000), one, { 1920 - 364, 1040 - 170 } },
        { "above and left of the desktop", juce::Point<int> (-900, -400), one, { 0, 0 } },
        { "half over the right edge", juce::Point<int> (1800, 300), one, { 1920 - 364, 300 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (windowPlace (c.kept, size, c.screens).toString(), c.expected.toString()) << c.what;
}
