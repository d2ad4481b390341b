#include "Theme/ThemeTestUtil.h"
#include "Utils/AssetsManager.h"
#include "Support/GlyphRecorder.h"
#include <gtest/gtest.h>

namespace righttolefteditor_detail
{
juce::String fromCodePoints (std::initializer_list<juce::juce_wchar> characters)
{
    juce::String out;
    for (auto c : characters)
        out += juce::String::charToString (c);
    return out;
}

// مرحبا بالعالم: two words, five letters, a space and seven letters.
const juce::String twoWords = fromCodePoints ({ 0x0645, 0x0631, 0x062D, 0x0628, 0x0627, ' ', 0x0628, 0x0627, 0x0644, 0x0639, 0x0627, 0x0644, 0x0645 });

// A text field as the player's are: the interface face, the text typed one letter at a time.
struct Field
{
    explicit Field (const juce::String& text)
    {
        auto face = AssetsManager::getInstance().loadTypeface ("Inter-Regular.ttf");
        font = juce::Font (face).withHeight (30.0f);
        editor.setFont (font);
        editor.setBounds (0, 0, 500, 50);
        editor.setColour (juce::TextEditor::textColourId, juce::Colours::black);
        editor.setColour (juce::TextEditor::highlightedTextColourId, juce::Colours::red);
        for (auto id : { juce::TextEditor::highlightColourId, juce::TextEditor::backgroundColourId, juce::TextEditor::outlineColourId,
                         juce::TextEditor::focusedOutlineColourId })
            editor.setColour (id, juce::Colours::transparentBlack);
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
            editor.insertTextAtCaret (juce::String::charToString (p.getAndAdvance()));
    }

    float caretX (int index) const { return editor.getCaretRectangleForCharIndex (index).toFloat().getX(); }

    // The glyphs drawn, left to right.
    std::vector<int> drawnGlyphs()
    {
        juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
        korvotest::GlyphRecorder recorder (image);
        {
            juce::Graphics g (recorder);
            editor.paintEntireComponent (g, false);
        }
        auto inked = recorder.inked();
        std::stable_sort (inked.begin(), inked.end(), [] (auto& a, auto& b) { return a.at.x < b.at.x; });
        std::vector<int> out;
        for (auto& glyph : inked)
            out.push_back (glyph.glyph);
        return out;
    }

    juce::Image paint()
    {
        juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
        juce::Graphics g (image);
        editor.paintEntireComponent (g, false);
        return image;
    }

    juce::Font font;
    juce::TextEditor editor;
};

// The horizontal extent of the pixels mostly of that colour.
juce::Range<int> columnsOf (const juce::Image& image, juce::Colour colour)
{
    int left = image.getWidth(), right = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto pixel = image.getPixelAt (x, y);
            if (pixel.getAlpha() > 160 && std::abs (pixel.getRed() - colour.getRed()) < 60 && std::abs (pixel.getGreen() - colour.getGreen()) < 60
                && std::abs (pixel.getBlue() - colour.getBlue()) < 60)
                left = juce::jmin (left, x), right = juce::jmax (right, x + 1);
        }
    return right < 0 ? juce::Range<int>() : juce::Range<int> (left, right);
}
} // namespace righttolefteditor_detail

using namespace righttolefteditor_detail;

// Arabic typed into a text field reads right to left as a whole line: the words stand in reading
// order from the right (numbers and Latin words inside read left to right in their place), as the
// same line draws in a label. The field laid out each word on its own, in stored order from the left.
TEST (RightToLeftEditor, WordsStandInReadingOrder)
{
    const std::pair<const char*, juce::String> cases[] = {
        { "two Arabic words", twoWords },
        { "a number and a Latin word in Arabic", juce::String::fromUTF8 ("\xd8\xa3\xd8\xba\xd9\x86\xd9\x8a\xd8\xa9 12 \xd9\x85\xd9\x86 Queen") },
        { "an Arabic word in Latin text", juce::String::fromUTF8 ("Play \xd8\xa3\xd8\xba\xd9\x86\xd9\x8a\xd8\xa9 now") },
    };
    for (const auto& [name, text] : cases)
    {
        SCOPED_TRACE (name);
        Field field (text);
        juce::Image image (juce::Image::ARGB, 500, 50, true);
        korvotest::GlyphRecorder recorder (image);
        {
            juce::Graphics g (recorder);
            juce::GlyphArrangement line;
            line.addLineOfText (field.font, text, 0.0f, 30.0f);
            line.draw (g);
        }
        std::vector<int> expected;
        for (auto& glyph : recorder.inked())
            expected.push_back (glyph.glyph);
        ASSERT_FALSE (expected.empty());
        EXPECT_EQ (field.drawnGlyphs(), expected);
    }
}

// In Arabic the caret moves left as the letters are typed, and ends left of the last one; a click
// puts it at the letter boundary clicked; the arrows move it the way they point; a selection
// marks the letters it holds where they show.
TEST (RightToLeftEditor, CaretAndSelectionFollowTheLettersShown)
{
    Field field (twoWords);
    const auto length = twoWords.length();
    ASSERT_EQ (field.editor.getCaretPosition(), length);

    for (int i = 0; i < length; ++i)
        EXPECT_GT (field.caretX (i), field.caretX (i + 1)) << "the caret before letter " << i << " and after it";

    const auto ink = columnsOf (field.paint(), juce::Colours::black);
    ASSERT_FALSE (ink.isEmpty());
    EXPECT_LE (field.editor.getCaretRectangle().getX(), ink.getStart() + 1);
    EXPECT_GE (field.caretX (0), (float) ink.getEnd() - 1.0f);

    // A click at a caret position gives that index.
    for (int i = 0; i <= length; ++i)
    {
        const auto caret = field.editor.getCaretRectangleForCharIndex (i);
        EXPECT_EQ (field.editor.getTextIndexAt (caret.getX() + 1, caret.getCentreY()), i);
    }

    // Left from the start walks the text in reading order; right walks it back.
    field.editor.setCaretPosition (0);
    for (int i = 1; i <= length; ++i)
    {
        field.editor.keyPressed (juce::KeyPress (juce::KeyPress::leftKey));
        EXPECT_EQ (field.editor.getCaretPosition(), i);
    }
    for (int i = length - 1; i >= 0; --i)
    {
        field.editor.keyPressed (juce::KeyPress (juce::KeyPress::rightKey));
        EXPECT_EQ (field.editor.getCaretPosition(), i);
    }

    // The first word selected: its letters, on the right, draw in the selected colour.
    field.editor.setHighlightedRegion ({ 0, 5 });
    const auto image = field.paint();
    const auto selected = columnsOf (image, juce::Colours::red), rest = columnsOf (image, juce::Colours::black);
    ASSERT_FALSE (selected.isEmpty());
    ASSERT_FALSE (rest.isEmpty());
    EXPECT_GE (selected.getStart(), rest.getEnd() - 1);
    EXPECT_NEAR (selected.getEnd(), ink.getEnd(), 1);
    const auto bounds = field.editor.getTextBounds ({ 0, 5 }).getBounds();
    EXPECT_LE (bounds.getX(), selected.getStart() + 1);
    EXPECT_GE (bounds.getRight(), selected.getEnd() - 1);
    EXPECT_GE (bounds.getX(), rest.getEnd() - 1);
}

// In a field of several lines each line reads right to left on its own: a line ends at its left,
// where the caret stands before the line break, and the next line begins at its right.
TEST (RightToLeftEditor, EachLineOfSeveralReadsRightToLeft)
{
    const auto first = fromCodePoints ({ 0x0633, 0x0644, 0x0627, 0x0645 }), second = fromCodePoints ({ 0x0645, 0x0631, 0x062D, 0x0628, 0x0627 }); // سلام / مرحبا
    Field field ({});
    field.editor.setMultiLine (true);
    field.editor.setBounds (0, 0, 500, 120);
    const auto text = first + "\n" + second;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        field.editor.insertTextAtCaret (juce::String::charToString (p.getAndAdvance()));

    const auto lineStart = first.length() + 1, end = lineStart + second.length();
    ASSERT_EQ (field.editor.getTotalNumChars(), end);
    for (int i = 0; i < first.length(); ++i)
        EXPECT_GT (field.caretX (i), field.caretX (i + 1)) << "the first line's caret before letter " << i << " and after it";
    for (int i = lineStart; i < end; ++i)
        EXPECT_GT (field.caretX (i), field.caretX (i + 1)) << "the second line's caret before letter " << i << " and after it";
    EXPECT_GT (field.editor.getCaretRectangleForCharIndex (lineStart).getY(), field.editor.getCaretRectangleForCharIndex (first.length()).getY());
    EXPECT_GT (field.caretX (lineStart), field.caretX (end));
    EXPECT_LT (field.caretX (first.length()), field.caretX (0));
}
