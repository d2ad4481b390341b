/*
 * Checks the theme's palette, its font makers and look-and-feel classes, and the numeric text
 * fields, by painting into small in-memory images or by reading back typefaces, bounds and text.
 * AssetsManager, the font slots and the sidebar ink colours are shared by the whole process, so a
 * test that loads faces clears the manager before and after, and the palette test ends on the
 * light ink it started with. Faces are compared by pointer, which tells which loaded face was
 * chosen rather than what it is called.
 */
#include "Theme/ThemeTestUtil.h"
#include "UI/Controls/NumericFields.h"
#include "UI/Controls/Buttons.h"
#include "UI/Theme/DspLookAndFeel.h"
#include "UI/Theme/MainLookAndFeel.h"
#include "UI/Theme/Theme.h"
#include "Utils/AssetsManager.h"
#include <gtest/gtest.h>

using themetest::sameColour;

TEST (ThemePalette, SpecialEntriesAndTheSidebarInkSwitch)
{
    using namespace Theme::Colours;
    // The packed value pins the colour channels too: 0x00FFFFFF would be just as invisible, but it
    // would fail here.
    EXPECT_EQ (transparent.getARGB(), 0x00000000u);
    EXPECT_EQ (scrollBarTrack.getARGB(), 0x00000000u);
    EXPECT_EQ (scrimBlack10.getAlpha(), 0x11);
    EXPECT_EQ (black, juce::Colours::black);
    EXPECT_EQ (white, juce::Colours::white);
    EXPECT_EQ (navIconFavorites, juce::Colours::red);
    EXPECT_EQ (navIconNowPlaying, accentOrange);
    EXPECT_EQ (navIconNetwork, textPrimary);
    EXPECT_EQ (navIconAllMusic, appleMusicRed);
    EXPECT_EQ (navIconDSP, accentPurple);

    // A fader colour painted as it is paints nothing.
    juce::Image image (juce::Image::ARGB, 4, 4, true);
    {
        // The inner scope ends the Graphics before the image is read, so drawing that the context
        // holds back has landed by then.
        juce::Graphics g (image);
        g.setColour (faderBlue);
        g.fillAll();
    }
    // The image was created cleared, so alpha 0 here means that the fill added nothing.
    EXPECT_EQ (image.getPixelAt (1, 1).getAlpha(), 0);

    // These are copies. The switch below rewrites the shared colours, so references would end up
    // being compared with themselves.
    const auto initial = std::array<juce::Colour, 3> { sidebarText, sidebarHoverBg, sidebarSeparator };
    EXPECT_EQ (initial[0], juce::Colours::white);
    setSidebarInkDark();
    EXPECT_EQ (sidebarText.getARGB(), 0xE6000000u);
    EXPECT_EQ (sidebarHoverBg.getARGB(), 0x14000000u);
    EXPECT_EQ (sidebarSeparator.getARGB(), 0x40000000u);
    EXPECT_TRUE (isSidebarInkDark());
    // Going back to light must restore all three values exactly, and it also leaves the shared ink
    // as other tests in the process find it at the start.
    setSidebarInkLight();
    EXPECT_EQ (sidebarText, initial[0]);
    EXPECT_EQ (sidebarHoverBg, initial[1]);
    EXPECT_EQ (sidebarSeparator, initial[2]);
}

TEST (ThemeFonts, HeightsDefaultsAndSlotsDecideTheFace)
{
    struct Case
    {
        juce::Font font;
        float height;
    };
    // Zero and negative heights are replaced by the role's default, 13 for body and 12 for
    // caption, while 0.5 is kept because it is above zero. The sidebar font asked for at 30 comes
    // back at 16.
    const Case cases[] = {
        { Theme::Fonts::getBodyFont (0.0f), 13.0f },  { Theme::Fonts::getBodyFont (-2.0f), 13.0f },
        { Theme::Fonts::getCaptionFont (0.0f), 12.0f }, { Theme::Fonts::getBodyFont (0.5f), 0.5f },
        { Theme::Fonts::getSidebarFont (30.0f, juce::Font::bold), 16.0f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (c.font.getHeight(), c.height);

    // With no typeface to wrap, the font is made by name from the CJK fallback family. The height
    // is kept, but the bold flag asked for is not set.
    const auto fallback = Theme::Fonts::makeOpts (nullptr, 20.0f, juce::Font::bold);
    EXPECT_EQ (fallback.getTypefaceName(), Theme::Fonts::cjkFallbackFontName);
    EXPECT_FLOAT_EQ (fallback.getHeight(), 20.0f);
    EXPECT_FALSE (fallback.isBold());

    themetest::AssetsTree tree;
    auto& a = AssetsManager::getInstance();
    a.cleanup();
    a.loadFrom (tree.exeFolder);
    // The slots are filled from the manager's faces, so this has to follow loadFrom; before it,
    // tRegular would not yet hold this load's face.
    Theme::Fonts::fillFromAssets();
    const auto regular = Theme::Fonts::makeOpts (Theme::Fonts::tRegular, 14.0f, juce::Font::bold);
    // Bold was asked for, yet the regular face comes back: once a slot holds a face, the slot
    // decides and the style flag does not.
    EXPECT_EQ (regular.getTypefacePtr().get(), a.interRegular.get());
    EXPECT_EQ (Theme::Fonts::getSidebarFont (30.0f, juce::Font::bold).getTypefacePtr().get(), a.interRegular.get());
    // Both holders are emptied, so neither keeps a face from this test for a later one.
    Theme::Fonts::releaseAll();
    a.cleanup();
}

TEST (MainLook, FamiliesResolveToTheInterFaces)
{
    themetest::AssetsTree tree;
    auto& a = AssetsManager::getInstance();
    a.cleanup();
    a.loadFrom (tree.exeFolder);
    MainLookAndFeel laf;

    struct Case
    {
        juce::String family;
        int style;
        juce::Typeface::Ptr expected;
    };
    // The family name is matched first and the style then picks a variant within it. A weight in
    // the name wins over the flag: "Inter SemiBold" with bold stays semi-bold, and "Inter Black"
    // with italic gives the black italic. ExtraBold and ExtraLight share the display bold and
    // light faces. An unrelated family such as "Noto Serif", and the system UI name, give the
    // regular face even when bold is asked for.
    const Case cases[] = {
        { "Inter Display", juce::Font::bold | juce::Font::italic, a.interDisplayBoldItalic },
        { "Inter Display", juce::Font::plain, a.interDisplayRegular },
        { juce::Font::getDefaultSansSerifFontName(), juce::Font::bold | juce::Font::italic, a.interBoldItalic },
        { "Inter Text", juce::Font::italic, a.interItalic },
        { "Inter SemiBold", juce::Font::bold, a.interSemiBold },
        { "Inter Black", juce::Font::italic, a.interBlackItalic },
        { "Inter Display SemiBold", juce::Font::plain, a.interDisplaySemiBold },
        { "Inter Display ExtraBold", juce::Font::plain, a.interDisplayBold },
        { "Inter Display ExtraLight", juce::Font::plain, a.interDisplayLight },
        { "Noto Serif", juce::Font::bold, a.interRegular },
        { Theme::Fonts::systemUiFontName, juce::Font::bold, a.interRegular },
    };
    for (const auto& c : cases)
    {
        const juce::Font font (c.family, 12.0f, c.style);
        EXPECT_EQ (laf.getTypefaceForFont (font).get(), c.expected.get()) << c.family;
        // Two null pointers would pass the comparison above, so a face that failed to load is
        // caught here.
        EXPECT_NE (c.expected, nullptr) << c.family;
    }
    // The CJK fallback family is the system's face, never remapped to Inter.
    const auto cjk = laf.getTypefaceForFont (juce::Font (Theme::Fonts::cjkFallbackFontName, 12.0f, 0));
    EXPECT_NE (cjk.get(), a.interRegular.get());
    a.cleanup();
}

TEST (MainLook, WithoutLoadedFacesTheFrameworkStillGetsATypeface)
{
    AssetsManager::getInstance().cleanup();
    MainLookAndFeel laf;
    // With the manager empty there is no Inter face to return, so each lookup has to fall back to
    // some other typeface instead of null.
    for (const auto& family : { Theme::Fonts::systemUiFontName, Theme::Fonts::textFontName, juce::String ("Inter Display Bold"),
                                juce::Font::getDefaultSansSerifFontName() })
    {
        const juce::Font font (family, 14.0f, juce::Font::bold);
        EXPECT_NE (laf.getTypefaceForFont (font), nullptr) << family;
    }
}

TEST (MainLook, PlainButtonsDarkenWhenDownAndKeepTheirOutline)
{
    MainLookAndFeel laf;
    juce::TextButton plain ("OK");
    plain.setBounds (0, 0, 80, 30);
    juce::Image image (juce::Image::ARGB, 80, 30, true);
    {
        juce::Graphics g (image);
        laf.drawButtonBackground (g, plain, juce::Colours::red, false, true);
    }
    EXPECT_TRUE (sameColour (image.getPixelAt (40, 15), juce::Colours::red.darker (0.1f)));
    // The top-edge pixel gets a tolerance of 40 per channel instead of the default 3, which leaves
    // room for an outline blended with what lies under it.
    EXPECT_TRUE (sameColour (image.getPixelAt (40, 0), Theme::Colours::separator, 40));
}

TEST (DarkLook, DisabledToggledButtonsAndTitleBarButtonPositions)
{
    DspLookAndFeel dark;
    juce::TextButton b ("x");
    b.setBounds (0, 0, 60, 24);
    b.setColour (juce::TextButton::buttonColourId, juce::Colours::red);
    b.setToggleState (true, juce::dontSendNotification);
    b.setEnabled (false);
    juce::Image image (juce::Image::ARGB, 60, 24, true);
    {
        juce::Graphics g (image);
        // The button is toggled, highlighted, down and given red, all at once; being disabled must
        // override every one of these.
        dark.drawButtonBackground (g, b, juce::Colours::red, true, true);
    }
    EXPECT_TRUE (sameColour (image.getPixelAt (30, 12), Theme::Colours::dspCardBackground.darker (0.3f)));

    juce::DocumentWindow window ("w", juce::Colours::black, 0);
    // The ids are JUCE's own: 4 is close, 2 is maximise and 1 is minimise. The caller owns each
    // button that is returned.
    std::unique_ptr<juce::Button> close (dark.createDocumentWindowButton (4)), max (dark.createDocumentWindowButton (2)),
        min (dark.createDocumentWindowButton (1));
    dark.positionDocumentWindowButtons (window, 0, 0, 500, 40, min.get(), max.get(), close.get(), true);
    // In a bar 40 high a button is half the height, 20, and is centred at y = (40 - 20) / 2 = 10.
    // Close sits 8 from the right edge, 500 - 8 - 20 = 472, and the others follow leftwards in
    // steps of 24. The last argument asks for the left side, yet the buttons stay on the right.
    EXPECT_EQ (close->getBounds(), juce::Rectangle<int> (472, 10, 20, 20));
    EXPECT_EQ (max->getBounds(), juce::Rectangle<int> (448, 10, 20, 20));
    EXPECT_EQ (min->getBounds(), juce::Rectangle<int> (424, 10, 20, 20));
    dark.positionDocumentWindowButtons (window, 0, 0, 500, 20, min.get(), max.get(), close.get(), false);
    // Half of a 20-high bar would be 10, but the button stays at 12, giving x = 500 - 8 - 12 = 480
    // and y = (20 - 12) / 2 = 4.
    EXPECT_EQ (close->getBounds(), juce::Rectangle<int> (480, 4, 12, 12));
}

TEST (LightLook, AccentButtonsKeepWhiteTextAndHoverTheirOnColour)
{
    LightDialogLookAndFeel light;
    juce::TextButton accent ("Save"), grey ("Cancel");
    for (auto* b : { &accent, &grey })
    {
        b->setLookAndFeel (&light);
        b->setBounds (0, 0, 80, 28);
    }
    accent.setColour (juce::TextButton::buttonColourId, juce::Colour (0xFFE8A635u));
    accent.setEnabled (false);

    juce::Image image (juce::Image::ARGB, 80, 28, true);
    {
        juce::Graphics g (image);
        light.drawButtonBackground (g, accent, juce::Colour (0xFFE8A635u), true, false);
    }
    EXPECT_TRUE (sameColour (image.getPixelAt (40, 14), juce::Colour (0xFFE83030u)));

    // The next fill is translucent, so without clearing the accent colour would show through it.
    image.clear (image.getBounds());
    {
        juce::Graphics g (image);
        // Red is passed in but must not reach the pixels. ARGB images store premultiplied
        // channels, so 208 at alpha 136 is kept as about 111 and reads back slightly off, within
        // the tolerance of 3.
        light.drawButtonBackground (g, grey, juce::Colours::red, false, true);
    }
    // 0x88D0D0D0 over nothing.
    EXPECT_TRUE (sameColour (image.getPixelAt (40, 14), juce::Colour (0x88D0D0D0u)));
    // A component does not own its look, so both buttons let go of it before the locals are
    // destroyed.
    for (auto* b : { &accent, &grey })
        b->setLookAndFeel (nullptr);
}

TEST (NumericFields, TypingAndPastingKeepOnlyWhatTheFieldTakes)
{
    struct Case
    {
        bool decimal;
        int maxLength;
        juce::String start;
        std::vector<juce::String> inserts;
        juce::String expected;
    };
    // Text is filtered character by character, not refused as a whole: "-5" leaves "5" and "1.5"
    // in an integer field leaves "15". A decimal field does not limit the dots, so "1.2.3" stays.
    // A maxLength of 0 means no limit; with 5, "8080" has room for just one character of "443".
    const Case cases[] = {
        { false, 0, "", { "1", "2", "a", "3" }, "123" },
        { false, 0, "", { "-5" }, "5" },
        { true, 0, "", { "1.2.3" }, "1.2.3" },
        { false, 0, "", { "1.5" }, "15" },
        { false, 5, "8080", { "443" }, "80804" },
        { false, 5, "99999", { "1" }, "99999" },
        { false, 0, "", { "abc" }, "" },
        { false, 0, "", { juce::CharPointer_UTF8 ("\xef\xbc\x91\xef\xbc\x92") }, "" },
    };
    for (const auto& c : cases)
    {
        NumericTextEditor field (c.decimal, c.maxLength);
        field.setText (c.start, false);
        // Inserts go in at the caret, so it has to stand at the end for them to append to the
        // starting text.
        field.moveCaretToEnd();
        int changes = 0;
        field.onTextChange = [&] { ++changes; };
        for (const auto& text : c.inserts)
            field.insertTextAtCaret (text);
        EXPECT_EQ (field.getText(), c.expected) << c.start << " + " << c.inserts.front();
        if (c.expected == c.start)
            EXPECT_EQ (changes, 0);
    }

    // Full: typing over a selection of all five digits is refused too.
    PortEditor port;
    port.setPortText ("12345");
    port.selectAll();
    port.insertTextAtCaret ("9");
    EXPECT_EQ (port.getText(), "12345");

    int changes = 0;
    port.onTextChange = [&] { ++changes; };
    port.setPortText ("9000");
    EXPECT_EQ (changes, 0);
    EXPECT_FLOAT_EQ (port.getFont().getHeight(), 12.0f);
}
