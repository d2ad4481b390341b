// The main window in Arabic: its own drawn texts read right to left with the letters joined.
#include <gtest/gtest.h>

#include "Gui/WindowTestKit.h"
#include "Support/GlyphRecorder.h"
#include "UI/SidebarNavigationList.h"
#include "UI/Theme/Theme.h"
#include "Utils/AssetsManager.h"
#include "Utils/SharedSettings.h"

using korvotest::runMessageLoopUntil;
using korvotest::TempDir;

namespace
{
// The face's glyph for each character alone.
std::vector<int> glyphsOf (juce::Typeface& face, const std::vector<juce::juce_wchar>& characters)
{
    std::vector<int> out;
    for (auto c : characters)
    {
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        face.getGlyphPositions (juce::String::charToString (c), glyphs, offsets);
        out.push_back (glyphs.size() == 1 ? glyphs[0] : -1);
    }
    return out;
}
} // namespace

// The sidebar's entries, as the window paints them in Arabic, draw the presentation forms of
// their letters right to left: "الرئيسية" (Home) and the two words of "قوائم التشغيل" (Playlists),
// the first word on the right.
TEST (RightToLeftWindowText, TheSidebarInArabicDrawsJoinedLettersRightToLeft)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    TempDir tmp;
    // As the application starts: the assets and the theme's faces; the window loads the
    // language stored in the settings.
    AssetsManager::getInstance().load();
    Theme::Fonts::fillFromAssets();
    struct Release
    {
        ~Release()
        {
            Theme::Fonts::releaseAll();
            AssetsManager::getInstance().cleanup();
        }
    } release;
    korvotest::ShippedLanguages languages;
    auto& store = *SharedSettings::getAppProperties().getUserSettings();
    struct Restore
    {
        ~Restore() { store.setValue ("language", previous); }
        juce::PropertiesFile& store;
        juce::var previous;
    } restore { store, store.getValue ("language", "0") };
    store.setValue ("language", 5);
    juce::File previousData;
    auto mc = korvotest::makeWindowOver (tmp.file ("data"), previousData);
    ASSERT_NE (mc, nullptr);
    ASSERT_EQ (juce::LocalisedStrings::getCurrentMappings() != nullptr ? juce::LocalisedStrings::getCurrentMappings()->getLanguageName() : "", "Arabic");
    struct Close
    {
        ~Close() { korvotest::closeWindowOver (mc, previousData); }
        std::unique_ptr<MainComponent>& mc;
        juce::File& previousData;
    } close { mc, previousData };

    auto& nav = mc->getNavList();
    ASSERT_FALSE (nav.getBounds().isEmpty());
    juce::Image image (juce::Image::ARGB, nav.getWidth(), nav.getHeight(), true);
    korvotest::GlyphRecorder recorder (image);
    {
        juce::Graphics g (recorder);
        nav.paintEntireComponent (g, false);
    }
    korvotest::keepSnapshot (nav, "sidebar-ar");

    // The inked glyphs of each row: a line's glyphs are drawn left to right, each row painted
    // in a place of its own.
    std::vector<std::vector<korvotest::RecordedGlyph>> rows;
    for (const auto& glyph : recorder.inked())
    {
        if (rows.empty() || glyph.at.x < rows.back().back().at.x)
            rows.emplace_back();
        rows.back().push_back (glyph);
    }
    ASSERT_FALSE (rows.empty());

    struct Case { const char* name; std::vector<juce::juce_wchar> seen; };
    const Case cases[] = {
        { "Home", { 0xFE94, 0xFEF4, 0xFEB4, 0xFEF4, 0xFE8B, 0xFEAE, 0xFEDF, 0xFE8D } },
        { "Playlists", { 0xFEDE, 0xFEF4, 0xFED0, 0xFEB8, 0xFE98, 0xFEDF, 0xFE8D, 0xFEE2, 0xFE8B, 0xFE8D, 0xFEEE, 0xFED7 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        bool found = false;
        juce::StringArray seenRows;
        for (const auto& glyphs : rows)
        {
            auto face = glyphs.front().font.getTypefacePtr();
            ASSERT_NE (face, nullptr);
            std::vector<int> drawn;
            juce::String row;
            for (const auto& glyph : glyphs)
            {
                drawn.push_back (glyph.glyph);
                row << juce::String::toHexString (glyph.glyph) << " ";
            }
            seenRows.add (row);
            found = found || drawn == glyphsOf (*face, c.seen);
        }
        EXPECT_TRUE (found) << "rows drawn:\n" << seenRows.joinIntoString ("\n");
    }
}
