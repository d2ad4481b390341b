#pragma once

#include "KorvoPch.h"

namespace Theme
{
namespace Colours
{
inline const juce::Colour dspBackground { 0xFF1E1E1E };
inline const juce::Colour menuIcon { 0xFF1C1C1E };

// Sidebar ink, read by the sidebar when it paints; written on the message thread by the page
// host when no sidebar ink hook is installed (light ink at start).
inline juce::Colour sidebarText { 0xFFFFFFFF };
inline juce::Colour sidebarHoverBg { 0x1AFFFFFF };
inline juce::Colour sidebarSeparator { 0xB3FFFFFF };
} // namespace Colours

namespace Fonts
{
// Process-wide typeface slots, filled from the assets at start-up and emptied at shut-down.
extern juce::Typeface::Ptr tThin, tExtraLight, tLight, tRegular, tMedium, tSemiBold, tBold, tExtraBold, tBlack,
    tItalic, tLightItalic, tMediumItalic, tSemiBoldItalic, tBoldItalic, notoSerif,
    dThin, dExtraLight, dLight, dRegular, dMedium, dSemiBold, dBold, dExtraBold, dBlack,
    dItalic, dLightItalic, dMediumItalic, dSemiBoldItalic, dBoldItalic, orvaneSignature, square;

// Copies the typefaces the assets manager loaded into the slots (a face that did not load leaves none).
void fillFromAssets();

// Sets every slot to none.
void releaseAll();

// Number of slots holding a typeface.
int countFilled();
} // namespace Fonts
} // namespace Theme
