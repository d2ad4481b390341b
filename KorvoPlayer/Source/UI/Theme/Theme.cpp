/*
 * Holds the sidebar's current colours and the shared typeface handles, with helpers that build
 * fonts from them. The handles start out null; fillFromAssets copies them from the AssetsManager,
 * and releaseAll drops them again. Fonts built in between use the loaded faces, and makeOpts falls
 * back to a named font while a handle is null.
 */
#include "UI/Theme/Theme.h"
#include "Utils/AssetsManager.h"

namespace Theme::Colours
{
// Black at falling strength: 0xE6 is 230 of 255, about 90 percent, for text, then about 8 for
// hover and 25 for separators. Components already on screen need a repaint to show the change.
void setSidebarInkDark()
{
    sidebarText = juce::Colour (0xE6000000u);
    sidebarHoverBg = juce::Colour (0x14000000u);
    sidebarSeparator = juce::Colour (0x40000000u);
}

void setSidebarInkLight()
{
    sidebarText = juce::Colours::white;
    sidebarHoverBg = juce::Colour (0x1AFFFFFFu);
    sidebarSeparator = juce::Colour (0xB3FFFFFFu);
}

bool isSidebarInkDark()
{
    // No separate flag exists; the text colour itself is the state. This value must stay equal to
    // the one set in setSidebarInkDark.
    return sidebarText == juce::Colour (0xE6000000u);
}
} // namespace Theme::Colours

namespace Theme::Fonts
{
const juce::String textFontName { "Inter Text" };
const juce::String displayFontName { "Inter Display" };
const juce::String thinFontName { "Inter Thin" };
const juce::String lightFontName { "Inter Light" };
const juce::String mediumFontName { "Inter Medium" };
const juce::String semiBoldFontName { "Inter SemiBold" };
const juce::String extraBoldFontName { "Inter ExtraBold" };
const juce::String blackFontName { "Inter Black" };
const juce::String notoSerifFontName { "Noto Serif" };
const juce::String orvaneSignatureFontName { "Orvane Signature" };
const juce::String squareFontName { "Square" };
const juce::String systemUiFontName { "system-ui" };
const juce::String cjkFallbackFontName { "Noto Sans CJK SC" };

juce::Typeface::Ptr tThin, tExtraLight, tLight, tRegular, tMedium, tSemiBold, tBold, tExtraBold, tBlack,
    tItalic, tLightItalic, tMediumItalic, tSemiBoldItalic, tBoldItalic, notoSerif,
    dThin, dExtraLight, dLight, dRegular, dMedium, dSemiBold, dBold, dExtraBold, dBlack,
    dItalic, dLightItalic, dMediumItalic, dSemiBoldItalic, dBoldItalic, orvaneSignature, square;

namespace
{
// Must list every handle above: 14 text faces, 14 display faces and 3 others make 31. With fewer
// entries the rest would be null pointers, which the loops below dereference.
std::array<juce::Typeface::Ptr*, 31> allSlots()
{
    return { &tThin, &tExtraLight, &tLight, &tRegular, &tMedium, &tSemiBold, &tBold, &tExtraBold, &tBlack,
             &tItalic, &tLightItalic, &tMediumItalic, &tSemiBoldItalic, &tBoldItalic, &notoSerif,
             &dThin, &dExtraLight, &dLight, &dRegular, &dMedium, &dSemiBold, &dBold, &dExtraBold, &dBlack,
             &dItalic, &dLightItalic, &dMediumItalic, &dSemiBoldItalic, &dBoldItalic, &orvaneSignature, &square };
}
} // namespace

// The unnamed last argument is ignored; the weight comes from the typeface.
juce::Font makeOpts (const juce::Typeface::Ptr& typeface, float height, int)
{
    if (typeface != nullptr)
        return juce::Font (typeface).withHeight (height);
    return juce::Font (cjkFallbackFontName, height, juce::Font::plain);
}

// Zero or a negative height selects the default: 0 gives 13, 15 gives 15.
juce::Font getBodyFont (float height)
{
    return juce::Font (systemUiFontName, height > 0.0f ? height : 13.0f, juce::Font::plain);
}

juce::Font getCaptionFont (float height)
{
    return juce::Font (systemUiFontName, height > 0.0f ? height : 12.0f, juce::Font::plain);
}

// Both arguments are ignored, so the size is 16 for every caller.
juce::Font getSidebarFont (float, int)
{
    return makeOpts (tRegular, 16.0f);
}

// Call it after the assets have loaded. The handles are reference-counted and share the manager's
// faces; a face that did not load stays null here.
void fillFromAssets()
{
    const auto& a = AssetsManager::getInstance();
    tThin = a.interThin;
    tExtraLight = a.interExtraLight;
    tLight = a.interLight;
    tRegular = a.interRegular;
    tMedium = a.interMedium;
    tSemiBold = a.interSemiBold;
    tBold = a.interBold;
    tExtraBold = a.interExtraBold;
    tBlack = a.interBlack;
    tItalic = a.interItalic;
    tLightItalic = a.interLightItalic;
    tMediumItalic = a.interMediumItalic;
    tSemiBoldItalic = a.interSemiBoldItalic;
    tBoldItalic = a.interBoldItalic;
    notoSerif = a.notoSerif;
    dThin = a.interDisplayThin;
    dExtraLight = a.interDisplayExtraLight;
    dLight = a.interDisplayLight;
    dRegular = a.interDisplayRegular;
    dMedium = a.interDisplayMedium;
    dSemiBold = a.interDisplaySemiBold;
    dBold = a.interDisplayBold;
    dExtraBold = a.interDisplayExtraBold;
    dBlack = a.interDisplayBlack;
    dItalic = a.interDisplayItalic;
    dLightItalic = a.interDisplayLightItalic;
    dMediumItalic = a.interDisplayMediumItalic;
    dSemiBoldItalic = a.interDisplaySemiBoldItalic;
    dBoldItalic = a.interDisplayBoldItalic;
    orvaneSignature = a.orvaneSignature;
    square = a.square;
}

// Drops these references only; a face lives on while a font or the manager still holds it.
void releaseAll()
{
    for (auto* slot : allSlots())
        *slot = nullptr;
}

// Ranges from 0, before filling or after release, to 31 when every face loaded.
int countFilled()
{
    int n = 0;
    for (auto* slot : allSlots())
        n += (*slot != nullptr) ? 1 : 0;
    return n;
}
} // namespace Theme::Fonts
