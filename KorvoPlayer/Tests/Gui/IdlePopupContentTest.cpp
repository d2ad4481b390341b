/*
 * Checks the image, colour and height rules behind the popup's content without opening a window:
 * synthetic framed covers go through the border trim, fixed inputs through the tint and row count.
 */
#include <gtest/gtest.h>
#include "UI/IdlePopupContent.h"

namespace
{
// A dark picture inside a white frame of the given widths.
juce::Image framed (int w, int h, int top, int bottom, int left, int right)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::white);
    g.setColour (juce::Colour (0xFF202838u));
    // With all four widths 0 this hides the white completely, giving the one-colour case.
    g.fillRect (left, top, w - left - right, h - top - bottom);
    return image;
}
} // namespace

TEST (IdlePopupContent, CoverFramesAreCutOnlyWhenClearlyFrames)
{
    // One thin side vetoes the whole cut: 3 px on the left keeps all 600. The one-colour cover
    // loses 60 px a side, 300 to 180.
    const struct { const char* label; int w, h, top, bottom, left, right; int outW, outH; } cases[] = {
        { "uniform 40 px frame", 600, 600, 40, 40, 40, 40, 520, 520 },
        { "3 px on one side", 600, 600, 40, 40, 3, 40, 600, 600 },
        { "10 top and 30 bottom", 600, 600, 10, 30, 20, 20, 600, 600 },
        { "4 px everywhere", 100, 100, 4, 4, 4, 4, 92, 92 },
        { "all one colour: all frame, cut at the limit", 300, 300, 0, 0, 0, 0, 180, 180 },
        { "picture reaching two edges", 300, 300, 0, 40, 0, 40, 300, 300 },
        { "too small to look at", 20, 20, 4, 4, 4, 4, 20, 20 },
    };
    for (const auto& c : cases)
    {
        const auto out = IdlePopupContent::trimCoverBorder (framed (c.w, c.h, c.top, c.bottom, c.left, c.right));
        EXPECT_EQ (out.getWidth(), c.outW) << c.label;
        EXPECT_EQ (out.getHeight(), c.outH) << c.label;
    }
    // The trimmed cover is the picture itself.
    const auto trimmed = IdlePopupContent::trimCoverBorder (framed (600, 600, 40, 40, 40, 40));
    // A leftover top row or left column of frame would make this corner white.
    EXPECT_EQ (trimmed.getPixelAt (0, 0), juce::Colour (0xFF202838u));
    EXPECT_FALSE (IdlePopupContent::trimCoverBorder (juce::Image()).isValid());
}

TEST (IdlePopupContent, BackgroundTintAndRowCapacity)
{
    const auto dark = juce::Colour (0xFF1C1C1Eu);
    EXPECT_EQ (IdlePopupContent::backgroundFromPalette (juce::Colour (0xFF9F3E1Fu), dark),
               juce::Colour (0xFF662814u));
    // Same RGB at zero alpha: the fallback comes back unchanged.
    EXPECT_EQ (IdlePopupContent::backgroundFromPalette (juce::Colour (0x009F3E1Fu), dark), dark);

    // The pairs fit (height - 176) / 56 rounded down, but at least 1: 287 gives 111 / 56, so 1;
    // 288 gives 2.
    const std::pair<int, int> capacity[] = { { 400, 4 }, { 0, 1 }, { 176, 1 }, { 232, 1 }, { 288, 2 }, { 287, 1 } };
    for (auto [height, rows] : capacity)
        EXPECT_EQ (IdlePopupContent::trackRowCapacity (height), rows) << height;
}
