#include <gtest/gtest.h>
#include "Support/TestUtil.h"
#include "UI/Controls/FittedText.h"
#include "UI/WallpaperStyleWindow.h"

namespace wallpapernotice_detail
{
// The letters of the label that it shows within its bounds, laid out as its look-and-feel draws
// it: a line that does not fit is dropped or shortened.
juce::String lettersShown (const juce::Label& label)
{
    const auto area = label.getBorderSize().subtractedFrom (label.getLocalBounds());
    const auto font = label.getFont();
    auto glyphs = korvo::text::arrangeFitted (font, label.getText(), area.toFloat(), label.getJustificationType(),
                                                    juce::jmax (1, (int) ((float) area.getHeight() / font.getHeight())),
                                                    label.getMinimumHorizontalScale());
    juce::String shown;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
    {
        auto& g = glyphs.getGlyph (i);
        if (! g.isWhitespace() && label.getLocalBounds().toFloat().contains (g.getBounds()))
            shown << juce::String::charToString (g.getCharacter());
    }
    return shown;
}

juce::String withoutSpaces (const juce::String& text)
{
    return text.removeCharacters (" \t\r\n");
}
} // namespace wallpapernotice_detail

// A page without properties gets the notice and its tip whole, in the shipped languages, also in
// the narrow column of a small window: the notice kept two lines' height and cut the tip off.
TEST (WallpaperPropertiesNotice, ShowsAllOfItsTextAtEveryWindowSize)
{
    using namespace wallpapernotice_detail;
    const juce::Rectangle<int> sizes[] = { { 720, 480 }, { 800, 560 }, { 980, 560 } };
    for (const auto* language : { "en", "de", "fr", "es", "ru", "id" })
    {
        const auto file = korvotest::testSourceDir().getSiblingFile ("Assets").getChildFile ("lang").getChildFile (juce::String (language) + ".txt");
        ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();
        juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (file, false));
        WallpaperStyleWindow window (1000, 700);
        auto& content = window.getContent();
        for (const auto& size : sizes)
        {
            content.setSize (size.getWidth(), size.getHeight());
            content.rebuildPropertiesSection ("", "{}");
            const auto& notice = content.propertiesNoticeLabel;
            ASSERT_TRUE (notice.isVisible());
            EXPECT_EQ (lettersShown (notice), withoutSpaces (notice.getText())) << language << " at " << size.getWidth() << " wide";
            // The panel holds the label: its scrolling view shows all of it.
            EXPECT_GE (content.propertiesPanel.getHeight(), notice.getBottom()) << language;
        }
    }
    juce::LocalisedStrings::setCurrentMappings (nullptr);
}
