// A toast whose Arabic or Hebrew message wraps reads line by line from the top, whole words on
// each line, as the Arabic interface's "no output device" toast must.
#include "Support/GlyphRecorder.h"
#include "Theme/ThemeTestUtil.h"
#include "UI/Controls/NotificationManager.h"
#include "UI/Theme/Theme.h"
#include "Utils/AssetsManager.h"
#include <gtest/gtest.h>
#include <map>

namespace toastreadingorder
{
// The inked glyphs `draw` paints below `top`, line by line from the top, each left to right.
std::vector<std::vector<int>> inkedLines (int width, int height, float top, const std::function<void (juce::Graphics&)>& draw)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    korvotest::GlyphRecorder recorder (image);
    {
        juce::Graphics g (recorder);
        draw (g);
    }
    std::map<int, std::map<float, int>> rows;
    for (const auto& glyph : recorder.inked())
        if (glyph.at.y > top)
            rows[juce::roundToInt (glyph.at.y)][glyph.at.x] = glyph.glyph;
    std::vector<std::vector<int>> lines;
    for (const auto& [y, row] : rows)
    {
        lines.emplace_back();
        for (const auto& [x, glyph] : row)
            lines.back().push_back (glyph);
    }
    return lines;
}

// What one right-to-left line of just these words draws.
std::vector<int> oneLine (const juce::Font& font, const juce::String& words)
{
    const auto lines = inkedLines (2000, 60, 0.0f, [&] (juce::Graphics& g)
    {
        juce::GlyphArrangement ga;
        ga.addLineOfText (font, juce::String::charToString (0x200F) + words, 0.0f, 30.0f);
        ga.draw (g);
    });
    return lines.size() == 1 ? lines[0] : std::vector<int>();
}
} // namespace toastreadingorder

TEST (ToastReadingOrder, AWrappedRightToLeftMessageReadsFromTheTopInWholeWords)
{
    namespace tro = toastreadingorder;
    // The program's faces, which draw these scripts through their fallbacks.
    struct Faces
    {
        themetest::AssetsTree tree;
        Faces() { AssetsManager::getInstance().cleanup(); AssetsManager::getInstance().loadFrom (tree.exeFolder); Theme::Fonts::fillFromAssets(); }
        ~Faces() { NotificationManager::getInstance().shutdown(); Theme::Fonts::releaseAll(); AssetsManager::getInstance().cleanup(); }
    } faces;
    const char* const messages[] = {
        // The Arabic interface's toast when no output device is found, with the reason in English.
        "\xd9\x84\xd8\xa7 \xd9\x8a\xd8\xaa\xd9\x88\xd9\x81\xd8\xb1 \xd8\xac\xd9\x87\xd8\xa7\xd8\xb2 \xd8\xa5\xd8\xae\xd8\xb1\xd8\xa7\xd8\xac "
        "\xd8\xb5\xd9\x88\xd8\xaa\xd8\x9b \xd8\xa7\xd9\x84\xd8\xaa\xd8\xb4\xd8\xba\xd9\x8a\xd9\x84 \xd8\xb5\xd8\xa7\xd9\x85\xd8\xaa. "
        "(no audio output device was found)",
        // A Hebrew file name over three lines.
        "\xd7\xa9\xd7\x99\xd7\xa8 \xd7\x90\xd7\xa8\xd7\x95\xd7\x9a \xd7\x9e\xd7\x90\xd7\x95\xd7\x93 \xd7\x91\xd7\xa2\xd7\x91\xd7\xa8\xd7\x99\xd7\xaa "
        "\xd7\xa2\xd7\x9d \xd7\xa9\xd7\x9d \xd7\x90\xd7\xa8\xd7\x95\xd7\x9a \xd7\x99\xd7\x95\xd7\xaa\xd7\xa8 \xd7\xa9\xd7\x99\xd7\xa8 "
        "\xd7\x90\xd7\xa8\xd7\x95\xd7\x9a \xd7\x9e\xd7\x90\xd7\x95\xd7\x93 \xd7\x91\xd7\xa2\xd7\x91\xd7\xa8\xd7\x99\xd7\xaa \xd7\xa2\xd7\x9d "
        "\xd7\xa9\xd7\x9d \xd7\x90\xd7\xa8\xd7\x95\xd7\x9a \xd7\x99\xd7\x95\xd7\xaa\xd7\xa8.wav",
    };
    const auto font = Theme::Fonts::makeOpts (Theme::Fonts::tMedium, 14.0f);
    auto& notes = NotificationManager::getInstance();
    notes.shutdown();
    juce::Component window;
    window.setSize (1000, 900);
    for (const auto* utf8 : messages)
    {
        const auto message = juce::String::fromUTF8 (utf8);
        SCOPED_TRACE (message.toStdString());
        notes.showInAppToast (&window, "T", message, NotificationToast::Style::Warning, {}, nullptr);
        auto* toast = notes.getVisibleToast (notes.getNumVisibleToasts() - 1);
        ASSERT_NE (toast, nullptr);
        toast->setAlpha (1.0f);
        // Below the title, whose single letter sits higher.
        const auto lines = tro::inkedLines (toast->getWidth(), toast->getHeight(), 30.0f,
                                            [toast] (juce::Graphics& g) { toast->paintEntireComponent (g, false); });
        ASSERT_GE (lines.size(), 2u) << "the message did not wrap";

        const auto words = juce::StringArray::fromTokens (message, " ", "");
        int next = 0;
        for (size_t i = 0; i < lines.size(); ++i)
        {
            SCOPED_TRACE ("line " + std::to_string (i + 1));
            juce::String run;
            bool matched = false;
            while (next < words.size() && ! matched)
            {
                run = run.isEmpty() ? words[next] : run + " " + words[next];
                ++next;
                matched = tro::oneLine (font, run) == lines[i];
            }
            ASSERT_TRUE (matched) << "the line is not the next words of the message";
        }
        EXPECT_EQ (next, words.size()) << "words after the last line were not drawn";
    }
}
