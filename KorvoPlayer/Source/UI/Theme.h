#pragma once

#include "KorvoPch.h"

namespace Theme
{
namespace Colours
{
inline const juce::Colour dspBackground { 0xFF1E1E1E };
inline const juce::Colour menuIcon { 0xFF1C1C1E };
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
