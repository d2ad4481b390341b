// Right-to-left texts cut short in the small players and the tray menu keep their first words.
#include <gtest/gtest.h>

#include "Support/GlyphRecorder.h"
#include "UI/MiniPlayerWindow.h"
#include "UI/NotchMiniPlayerWindow.h"
#include "UI/Theme/MainLookAndFeel.h"
#include "UI/ToolsPopup.h"
#include "UI/Theme/Theme.h"
#include "UI/TrayMenuWindow.h"
#include "Utils/AssetsManager.h"

#include <set>

namespace rtlplayers
{
// شمس كتاب كتاب ... وداع: a first and a last word whose letters the words between them lack.
juce::String longTitle()
{
    // The check works because the words differ: none of the three letters of the first word occurs
    // in the filler or in the last word, so finding their glyphs means the first word itself was
    // drawn.
    const auto first = juce::String::fromUTF8 ("\xd8\xb4\xd9\x85\xd8\xb3");
    const auto filler = juce::String::fromUTF8 ("\xd9\x83\xd8\xaa\xd8\xa7\xd8\xa8");
    const auto last = juce::String::fromUTF8 ("\xd9\x88\xd8\xaf\xd8\xa7\xd8\xb9");
    // Each repeat carries its own trailing space, so the last word stands apart: 3 + 1 + 14 * 5 +
    // 4 = 78 characters, meant to be wider than every area below.
    return first + " " + juce::String::repeatedString (filler + " ", 14) + last;
}
juce::String firstWord() { return longTitle().upToFirstOccurrenceOf (" ", false, false); }
juce::String lastWord() { return longTitle().fromLastOccurrenceOf (" ", false, false); }

// The glyphs with ink that painting `c` draws with their origin inside `area`.
std::vector<korvotest::RecordedGlyph> glyphsIn (juce::Component& c, juce::Rectangle<int> area)
{
    // A component without a size yet still gets a 1 x 1 image, since an image needs at least one
    // pixel each way.
    juce::Image image (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true);
    korvotest::GlyphRecorder recorder (image);
    {
        juce::Graphics g (recorder);
        c.paintEntireComponent (g, false);
    }
    std::vector<korvotest::RecordedGlyph> out;
    // Only the origin counts, and the right and bottom edges are outside: for the notch line's
    // area, y 52 and 26 high, an origin at y = 78 is dropped.
    for (const auto& g : recorder.inked())
        if (area.toFloat().contains (g.at))
            out.push_back (g);
    return out;
}

// The glyphs one word alone draws in `font`.
std::set<int> glyphsOf (const juce::Font& font, const juce::String& word)
{
    juce::Image image (juce::Image::ARGB, 400, 60, true);
    korvotest::GlyphRecorder recorder (image);
    {
        juce::Graphics g (recorder);
        juce::GlyphArrangement ga;
        ga.addLineOfText (font, word, 0.0f, 30.0f);
        ga.draw (g);
    }
    // The set drops order and repeats, so the test tells which glyphs appear, not where they
    // stand.
    std::set<int> out;
    for (const auto& g : recorder.inked())
        out.insert (g.glyph);
    return out;
}

bool holdsAll (const std::set<int>& drawn, const std::set<int>& word)
{
    // std::includes needs both ranges sorted alike, which two std::set<int> give. An empty word
    // would count as held.
    return std::includes (drawn.begin(), drawn.end(), word.begin(), word.end());
}
} // namespace rtlplayers

TEST (RightToLeftPlayersText, ShortenedTitlesAndLinesKeepTheirFirstWords)
{
    using namespace rtlplayers;
    // The static runs the loading once per process, however often the test repeats.
    static const bool faces = [] { AssetsManager::getInstance().load(); Theme::Fonts::fillFromAssets(); return true; }();
    juce::ignoreUnused (faces);
    // As the window installs it: its fonts then take the faces that order such text for display.
    struct MainLook
    {
        MainLook() { juce::Desktop::getInstance().setDefaultLookAndFeel (&look); }
        // The default is reset before the member it points to is destroyed. As mainLook is
        // declared ahead of the windows, they are gone by then too.
        ~MainLook() { juce::Desktop::getInstance().setDefaultLookAndFeel (nullptr); }
        MainLookAndFeel look;
    } mainLook;

    MiniPlayerWindow compact, expanded;
    expanded.expandButton.triggerClick();
    // triggerClick() only posts the click, so the message loop has to run before the window can
    // expand.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return expanded.expanded; }, 5000));
    NotchMiniPlayerWindow notch;
    notch.setSize (320, 112);
    notch.expandProgress = 1.0f;
    notch.currentLine = longTitle();
    TrayMenuWindow tray, menu;
    MusicFile track;
    // No title is set: the long text reaches the tray only through the file name and the artist.
    track.filePath = "/music/" + longTitle() + ".flac";
    track.artist = longTitle();
    tray.updateTrayContent (0, track, false, nullptr, nullptr, nullptr, nullptr);
    menu.setMenu ({ TrayMenuWindow::MenuItem::row (1, {}, longTitle()) }, {});
    LyricsData lyrics;
    lyrics.parseLrcContent ("[00:01.00]" + longTitle() + "\n");
    MiniLyricsDisplay panel;
    panel.setLyricsData (&lyrics);
    panel.setSize (292, 40);
    panel.setShownIndex (0);
    // An installed web tool is named by its user.
    ToolsPopup tools;
    tools.setTools ({ ToolsPopup::ToolItem { longTitle(), "-", 2, {} } });
    auto& toolRow = *tools.cards[0]->rows[0];

    // The area is a function so that a case sets its text only when its turn comes.
    struct Case { const char* what; juce::Component& c; std::function<juce::Rectangle<int>()> area; };
    const Case cases[] = {
        { "mini player title", compact, [&] { compact.setTitle (longTitle()); return compact.titleBounds; } },
        { "mini player artist", compact, [&] { compact.setArtist (longTitle()); return compact.artistBounds; } },
        { "expanded mini player title", expanded, [&] { expanded.setTitle (longTitle()); return expanded.titleBounds; } },
        { "mini player lyric row", panel, [&] { return panel.getLocalBounds(); } },
        { "tools popup row", toolRow, [&] { return toolRow.getLocalBounds().withHeight (toolRow.getHeight() / 2); } },
        { "notch lyric line", notch, [] { return juce::Rectangle<int> (0, 52, 320, 26); } },
        { "tray header title", tray, [] { return juce::Rectangle<int> (0, 20, 240, 24); } },
        { "tray header artist", tray, [] { return juce::Rectangle<int> (0, 46, 240, 22); } },
        { "menu row", menu, [] { return juce::Rectangle<int> (0, 8, 240, 36); } },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto area = c.area();
        glyphsIn (c.c, area); // the texts are set and laid out now
        const auto glyphs = glyphsIn (c.c, area);
        ASSERT_FALSE (glyphs.empty());
        std::set<int> drawn;
        for (const auto& g : glyphs)
            drawn.insert (g.glyph);
        // Glyph numbers mean something only within one face, so both words are drawn in the font
        // the component itself used.
        const auto first = glyphsOf (glyphs.front().font, firstWord()), last = glyphsOf (glyphs.front().font, lastWord());
        // Fewer than three would mean letters merged into one glyph or sharing a placeholder, and
        // the next check would prove little.
        ASSERT_EQ (first.size(), 3u) << "the face draws the three letters of the first word apart";
        EXPECT_TRUE (holdsAll (drawn, first)) << "the first word is cut off";
        // One missing glyph of the last word is enough here, which matters as it shares a letter
        // with the filler.
        EXPECT_FALSE (holdsAll (drawn, last)) << "the last word is kept in its place";
    }
}
