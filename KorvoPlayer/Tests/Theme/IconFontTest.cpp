#include "Compat/FontCompat.h"
#include "Platform/PlatformUtils.h"
#include "UI/Theme/DspLookAndFeel.h"
#include "UI/Theme/SvgIcons.h"
#include "ThemeTestUtil.h"
#include <gtest/gtest.h>

namespace iconfont_detail
{
juce::String utf8 (const char* s) { return juce::String::fromUTF8 (s); }

juce::Image canvas() { return juce::Image (juce::Image::ARGB, 64, 64, true); }

// The text drawn white, centred in the canvas, with whatever font `setFont` chooses.
juce::Image drawn (const juce::String& text, const std::function<void (juce::Graphics&)>& setFont)
{
    auto image = canvas();
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    setFont (g);
    g.drawText (text, image.getBounds().toFloat(), juce::Justification::centred, false);
    return image;
}

juce::Image withIconFont (const juce::String& text)
{
    return drawn (text, [] (juce::Graphics& g) { PlatformUtils::setIconFont (g, 40.0f, juce::Font::plain); });
}

using themetest::differingPixels;

juce::Image emoji (const juce::String& text, float size = 32.0f)
{
    auto image = canvas();
    juce::Graphics g (image);
    SvgIcons::drawEmoji (g, text, image.getBounds().toFloat(), size, 0, juce::Colours::white);
    return image;
}

juce::Image lineIcon (SvgIcons::IconFactory factory, float size = 32.0f)
{
    auto image = canvas();
    juce::Graphics g (image);
    factory (size, juce::Colours::white, 255)->drawWithin (g, image.getBounds().toFloat().withSizeKeepingCentre (size, size),
                                                           juce::RectanglePlacement::centred, 1.0f);
    return image;
}

// The icon face as another file (none when missing) for as long as the object lives.
struct IconFaceFile
{
    explicit IconFaceFile (const juce::File& f) { korvo::fonts::setIconFaceFileForTests (f); }
    ~IconFaceFile() { korvo::fonts::setIconFaceFileForTests ({}); }
};

// The emoji and symbols the menus, the tray popup and the search results draw: with the icon font
// each is the icon face's own glyph, as the framework draws that installed family by name, and
// not the box the face draws for a character it lacks.
TEST (IconFont, GlyphsAreTheFacesOwnAndNotItsBox)
{
    const juce::Font byName ("Symbola", 40.0f, juce::Font::plain);
    ASSERT_EQ (byName.getTypefacePtr()->getName(), juce::String ("Symbola")) << "fonts-symbola is not installed (scripts/setup.sh)";
    ASSERT_NE (korvo::fonts::iconTypeface(), nullptr);

    const auto box = withIconFont (juce::String::charToString ((juce::juce_wchar) 0xE000));
    ASSERT_FALSE (themetest::inkBounds (box).isEmpty()) << "the face draws no box for a missing character";

    for (const char* glyph : { "\xe2\x9c\x94", "\xe2\x99\xaa", "\xe2\x9d\xa4", "\xe2\x8f\xad", "\xf0\x9f\x8e\xb5", "\xf0\x9f\x93\x82",
                               "\xf0\x9f\x91\xa4", "\xe2\x96\xb6" })
    {
        const auto text = utf8 (glyph);
        SCOPED_TRACE (text);
        EXPECT_TRUE (PlatformUtils::iconFontDraws (text));
        const auto ours = withIconFont (text);
        const auto ink = themetest::inkBounds (ours);
        EXPECT_GT (ink.getWidth() * ink.getHeight(), 100);
        EXPECT_EQ (differingPixels (ours, drawn (text, [&] (juce::Graphics& g) { g.setFont (byName); })), 0);
        EXPECT_GT (differingPixels (ours, box), 50);
    }

    // What the face lacks: a private-use character, the coin (newer than the face); nothing to draw.
    for (const char* text : { "\xee\x80\x80", "\xf0\x9f\xaa\x99", "", " " })
        EXPECT_FALSE (PlatformUtils::iconFontDraws (utf8 (text))) << text;
    // The emoji presentation selector is no character of its own.
    EXPECT_TRUE (PlatformUtils::iconFontDraws (utf8 ("\xe2\x96\xb6\xef\xb8\x8f")));
    EXPECT_EQ (differingPixels (emoji (utf8 ("\xe2\x96\xb6\xef\xb8\x8f")), emoji (utf8 ("\xe2\x96\xb6"))), 0);
}

// drawEmoji: the face's glyph, else the line icon, else the symbol face; never a box.
TEST (IconFont, EmojiTheFaceLacksAreLineIconsAndNeverBoxes)
{
    const auto folder = utf8 ("\xf0\x9f\x93\x82"), coin = utf8 ("\xf0\x9f\xaa\x99"), melting = utf8 ("\xf0\x9f\xab\xa0"),
               star = utf8 ("\xe2\x98\x85"), tick = utf8 ("\xe2\x9c\x94");

    // With the face: its glyph where it has one, the coin's line icon where it has none.
    EXPECT_EQ (differingPixels (emoji (folder), drawn (folder, [] (juce::Graphics& g) { PlatformUtils::setIconFont (g, 32.0f, 0); })), 0);
    EXPECT_GT (differingPixels (emoji (folder), lineIcon (SvgIcons::createFolderIcon)), 50);
    EXPECT_EQ (differingPixels (emoji (coin), lineIcon (SvgIcons::createRankMedalIcon)), 0);
    EXPECT_TRUE (themetest::inkBounds (emoji (melting)).isEmpty());

    // Without it (a system without fonts-symbola): line icons, the symbol face, or nothing.
    IconFaceFile missing (juce::File ("/nonexistent/Symbola.ttf"));
    EXPECT_EQ (korvo::fonts::iconTypeface(), nullptr);
    EXPECT_FALSE (PlatformUtils::iconFontDraws (tick));
    EXPECT_EQ (differingPixels (emoji (folder), lineIcon (SvgIcons::createFolderIcon)), 0);
    EXPECT_EQ (differingPixels (emoji (tick), lineIcon (SvgIcons::createCheckIcon)), 0);
    EXPECT_EQ (differingPixels (emoji (star), drawn (star, [] (juce::Graphics& g) { g.setFont (korvo::fonts::symbolFont (32.0f)); })), 0);
    EXPECT_FALSE (themetest::inkBounds (emoji (star)).isEmpty());
    EXPECT_TRUE (themetest::inkBounds (emoji (melting)).isEmpty());
    EXPECT_TRUE (themetest::inkBounds (emoji ({})).isEmpty());
}

// The dark menu's tick comes from the icon face, the light menu's from the symbol face; without
// the icon face the dark menu's tick is the symbol face's too.
TEST (IconFont, DarkMenuTicksInTheIconFace)
{
    DspLookAndFeel dark;
    LightDialogLookAndFeel light;
    const auto tickColumn = [] (juce::LookAndFeel& lf)
    {
        juce::Image image (juce::Image::ARGB, 180, 24, true);
        {
            juce::Graphics g (image);
            lf.drawPopupMenuItem (g, { 0, 0, 180, 24 }, false, true, false, true, false, "Item", {}, nullptr, nullptr);
        }
        return image.getClippedImage ({ 10, 2, 14, 20 }).createCopy();
    };
    // Pixels whose coverage differs by more than the rounding of two colours (the two menus tint
    // their ticks differently).
    const auto tintedLike = [] (const juce::Image& a, const juce::Image& b)
    {
        int n = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                n += std::abs ((int) a.getPixelAt (x, y).getAlpha() - (int) b.getPixelAt (x, y).getAlpha()) > 24 ? 1 : 0;
        return n;
    };

    const auto withFace = tickColumn (dark);
    ASSERT_FALSE (themetest::inkBounds (withFace).isEmpty());
    const auto lightTick = tickColumn (light);
    ASSERT_FALSE (themetest::inkBounds (lightTick).isEmpty());
    EXPECT_GT (tintedLike (withFace, lightTick), 10);

    IconFaceFile missing (juce::File ("/nonexistent/Symbola.ttf"));
    const auto withoutFace = tickColumn (dark);
    EXPECT_FALSE (themetest::inkBounds (withoutFace).isEmpty());
    EXPECT_EQ (tintedLike (withoutFace, lightTick), 0);
}
} // namespace iconfont_detail
