#include "Theme/ThemeTestUtil.h"
#include "UI/Controls/NumericFields.h"
#include "UI/Theme/Theme.h"
#include <gtest/gtest.h>

namespace numericfieldinsettest
{
// The leftmost column of a snapshot holding a pixel that is clearly not the field's background.
int firstInkColumn (const juce::Image& shot, juce::Colour background)
{
    const juce::Image::BitmapData data (shot, juce::Image::BitmapData::readOnly);
    for (int x = 0; x < data.width; ++x)
        for (int y = 2; y < data.height - 2; ++y)
        {
            const auto p = data.getPixelColour (x, y);
            if (std::abs (p.getBrightness() - background.getBrightness()) > 0.25f)
                return x;
        }
    return -1;
}

TEST (NumericFieldInset, DigitsStartEightPixelsIn)
{
    NumericTextEditor field (false, 0);
    field.setBounds (0, 0, 200, 40);
    // Only the text: no outline at the edges to mistake for ink.
    field.setColour (juce::TextEditor::outlineColourId, Theme::Colours::inputBg);
    field.setColour (juce::TextEditor::focusedOutlineColourId, Theme::Colours::inputBg);
    field.setText ("1234", false);

    const auto shot = field.createComponentSnapshot (field.getLocalBounds(), true, 1.0f);
    const auto ink = firstInkColumn (shot, Theme::Colours::inputBg);
    ASSERT_GE (ink, 0) << "the digits drew nothing";
    // The first digit's ink starts after the editor's border, the 8 px inset and the digit's own side bearing.
    const auto bearing = themetest::inkOfEachGlyph (field.getFont(), "1").front().getX();
    EXPECT_NEAR ((float) ink, (float) field.getBorder().getLeft() + 8.0f + bearing, 1.0f) << "bearing " << bearing;
}
} // namespace numericfieldinsettest
