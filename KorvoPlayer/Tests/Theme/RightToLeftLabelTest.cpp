#include "UI/Controls/Labels.h"
#include "UI/Theme/DspLookAndFeel.h"
#include "UI/Theme/MainLookAndFeel.h"
#include "Utils/AssetsManager.h"
#include "Support/GlyphRecorder.h"
#include <gtest/gtest.h>
#include <map>

namespace rtllabel_detail
{
// The glyphs with ink, line by line from the top, each line left to right.
std::vector<std::vector<int>> linesDrawn (const std::vector<korvotest::RecordedGlyph>& inked)
{
    std::map<int, std::vector<std::pair<float, int>>> byBaseline;
    for (const auto& g : inked)
        byBaseline[juce::roundToInt (g.at.y)].push_back ({ g.at.x, g.glyph });
    std::vector<std::vector<int>> lines;
    for (auto& [y, glyphs] : byBaseline)
    {
        std::sort (glyphs.begin(), glyphs.end());
        lines.emplace_back();
        for (const auto& [x, glyph] : glyphs)
            lines.back().push_back (glyph);
    }
    return lines;
}

// What one line holding just these words draws, left to right.
std::vector<int> lineOf (const juce::Font& font, const juce::String& words)
{
    juce::Image image (juce::Image::ARGB, 1200, 60, true);
    korvotest::GlyphRecorder recorder (image);
    juce::Graphics g (recorder);
    juce::GlyphArrangement ga;
    ga.addLineOfText (font, words, 0.0f, 30.0f);
    ga.draw (g);
    const auto lines = linesDrawn (recorder.inked());
    return lines.size() == 1 ? lines[0] : std::vector<int>();
}
} // namespace rtllabel_detail

using namespace rtllabel_detail;

// A label whose right-to-left text wraps draws each line as that line's words alone would be
// drawn: the lines take the words in reading order from the top, none split, lost or drawn twice.
// The framework put the glyphs of the whole paragraph's display order into its lines, so a line
// drew pieces of words that belong to other lines.
TEST (RightToLeftLabel, WrappedLinesHoldWholeWordsInReadingOrder)
{
    auto face = AssetsManager::getInstance().loadTypeface ("Inter-Regular.ttf");
    ASSERT_NE (face, nullptr);
    const auto font = juce::Font (face).withHeight (14.0f);
    MainLookAndFeel mainLook;
    DspLookAndFeel dspLook;

    struct Case
    {
        const char* name;
        const char* text;
        int width, height;
        juce::Justification justification;
    };
    const Case cases[] = {
        // The welcome panel's intro, broken by the panel before its last words, in a label narrower
        // than the line it made.
        { "a line break and a wrap", "\xd8\xa7\xd8\xae\xd8\xaa\xd8\xb1 \xd8\xa7\xd9\x84\xd9\x85\xd8\xac\xd9\x84\xd8\xaf\xd8\xa7\xd8\xaa "
          "\xd8\xa7\xd9\x84\xd8\xaa\xd9\x8a \xd8\xaa\xd8\xad\xd8\xaa\xd9\x88\xd9\x8a \xd8\xb9\xd9\x84\xd9\x89 "
          "\xd9\x85\xd9\x88\xd8\xb3\xd9\x8a\xd9\x82\xd8\xa7\xd9\x83. \xd9\x8a\xd8\xb6\xd9\x8a\xd9\x81\xd9\x87\xd8\xa7 KorvoPlayer "
          "\xd8\xa5\xd9\x84\xd9\x89 \xd9\x85\xd9\x83\xd8\xaa\xd8\xa8\xd8\xaa\xd9\x83\n\xd8\xb9\xd9\x86 "
          "\xd8\xa3\xd8\xba\xd8\xa7\xd9\x86\xd9\x8d \xd8\xac\xd8\xaf\xd9\x8a\xd8\xaf\xd8\xa9.",
          200, 80, juce::Justification::centredLeft },
        // One paragraph the framework splits into lines itself, laid out to the right.
        { "a paragraph split into lines", "\xd9\x84\xd8\xa7 \xd9\x8a\xd9\x88\xd8\xac\xd8\xaf \xd8\xac\xd9\x87\xd8\xa7\xd8\xb2 "
          "\xd8\xa5\xd8\xae\xd8\xb1\xd8\xa7\xd8\xac \xd8\xb5\xd9\x88\xd8\xaa\xd9\x8a\xd8\x9b \xd8\xa7\xd9\x84\xd8\xaa\xd8\xb4\xd8\xba\xd9\x8a\xd9\x84 "
          "\xd8\xb5\xd8\xa7\xd9\x85\xd8\xaa 12 \xd8\xab\xd8\xa7\xd9\x86\xd9\x8a\xd8\xa9 \xd9\x85\xd9\x86 \xd8\xa7\xd9\x84\xd8\xa2\xd9\x86",
          140, 60, juce::Justification::centredRight },
        // Lines that begin with the Latin name still read right to left, as their paragraph does.
        { "lines that begin with a Latin word", "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 \xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 \xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 KorvoPlayer \xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 \xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 KorvoPlayer \xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 \xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7\n",
          110, 120, juce::Justification::topLeft },
    };
    for (auto* laf : { (juce::LookAndFeel*) &mainLook, (juce::LookAndFeel*) &dspLook })
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + (laf == &mainLook ? " (main window)" : " (DSP window)"));
        // A failed line stops this case only.
        [&]
        {
            const auto text = juce::String::fromUTF8 (c.text);
            juce::Label label;
            label.setLookAndFeel (laf);
            label.setFont (font);
            label.setColour (juce::Label::textColourId, juce::Colours::black);
            label.setJustificationType (c.justification);
            label.setText (text, juce::dontSendNotification);
            label.setSize (c.width, c.height);

            juce::Image image (juce::Image::ARGB, c.width, c.height, true);
            korvotest::GlyphRecorder recorder (image);
            {
                juce::Graphics g (recorder);
                label.paintEntireComponent (g, false);
            }
            label.setLookAndFeel (nullptr);
            const auto inked = recorder.inked();
            for (const auto& g : inked)
                EXPECT_TRUE (g.at.x >= 0.0f && g.at.x < (float) c.width) << "a glyph drawn outside the label at x " << g.at.x;
            const auto lines = linesDrawn (inked);
            ASSERT_GE (lines.size(), 2u) << "the text did not wrap";

            // Each line is the next run of whole words; a line break ends a run.
            juce::StringArray words;
            for (const auto& paragraph : juce::StringArray::fromLines (text))
            {
                if (paragraph.isEmpty())
                    continue;
                words.addTokens (paragraph, " ", "");
                words.add ("\n");
            }
            int next = 0, latinFirst = 0;
            for (size_t i = 0; i < lines.size(); ++i)
            {
                SCOPED_TRACE ("line " + std::to_string (i + 1));
                if (words[next] == "\n")
                    ++next;
                int end = next;
                juce::String run;
                bool matched = false;
                while (end < words.size() && words[end] != "\n" && ! matched)
                {
                    run = run.isEmpty() ? words[end] : run + " " + words[end];
                    ++end;
                    // A right-to-left mark: the words on their own, read as their paragraph reads.
                    matched = lineOf (font, juce::String::charToString (0x200F) + run) == lines[i];
                }
                ASSERT_TRUE (matched) << "the line is not the next words of the text, starting at \"" << words[next] << "\"";
                latinFirst += words[next].startsWith ("Korvo") && end - next > 1 ? 1 : 0;
                next = end;
            }
            EXPECT_TRUE (next == words.size() || (next == words.size() - 1 && words[next] == "\n")) << "words after the last line were not drawn: " << words.size() - next;
            if (juce::String (c.name).contains ("Latin"))
                EXPECT_GT (latinFirst, 0) << "no line began with the Latin word and went on";
        }();
    }
}

// A right-to-left title too long for its label keeps its first words, and the ellipsis after
// them (on their left). The framework cut the line's glyphs off on the right, where the text
// begins, and showed its last words.
TEST (RightToLeftLabel, ShortenedTextKeepsItsFirstWords)
{
    auto face = AssetsManager::getInstance().loadTypeface ("Inter-Regular.ttf");
    ASSERT_NE (face, nullptr);
    const auto font = juce::Font (face).withHeight (14.0f);
    MainLookAndFeel laf;

    const std::pair<const char*, int> cases[] = {
        // أغنية طويلة جداً لا تتسع في السطر
        { "\xd8\xa3\xd8\xba\xd9\x86\xd9\x8a\xd8\xa9 \xd8\xb7\xd9\x88\xd9\x8a\xd9\x84\xd8\xa9 \xd8\xac\xd8\xaf\xd8\xa7\xd9\x8b "
          "\xd9\x84\xd8\xa7 \xd8\xaa\xd8\xaa\xd8\xb3\xd8\xb9 \xd9\x81\xd9\x8a \xd8\xa7\xd9\x84\xd8\xb3\xd8\xb7\xd8\xb1", 90 },
        // a Latin name inside: مشغّل KorvoPlayer الافتراضي للملفات
        { "\xd9\x85\xd8\xb4\xd8\xba\xd9\x91\xd9\x84 KorvoPlayer \xd8\xa7\xd9\x84\xd8\xa7\xd9\x81\xd8\xaa\xd8\xb1\xd8\xa7\xd8\xb6\xd9\x8a "
          "\xd9\x84\xd9\x84\xd9\x85\xd9\x84\xd9\x81\xd8\xa7\xd8\xaa", 120 },
    };
    for (const auto& [utf8, width] : cases)
    {
        const auto text = juce::String::fromUTF8 (utf8);
        SCOPED_TRACE (text.toStdString());
        ASSERT_GT (font.getStringWidthFloat (text), (float) width);
        EllipsisLabel label;
        label.setLookAndFeel (&laf);
        label.setFont (font);
        label.setText (text, juce::dontSendNotification);
        label.setSize (width, 24);
        juce::Image image (juce::Image::ARGB, width, 24, true);
        korvotest::GlyphRecorder recorder (image);
        {
            juce::Graphics g (recorder);
            label.paintEntireComponent (g, false);
        }
        label.setLookAndFeel (nullptr);
        const auto lines = linesDrawn (recorder.inked());
        ASSERT_EQ (lines.size(), 1u);

        int kept = 0;
        for (int length = 1; length < text.length() && kept == 0; ++length)
            if (lineOf (font, text.substring (0, length).trimEnd() + "...") == lines[0])
                kept = length;
        EXPECT_GT (kept, 0) << "the label drew no start of the text with the ellipsis after it";
    }
}
