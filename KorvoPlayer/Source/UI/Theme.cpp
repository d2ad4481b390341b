/*
 * Owns the process-wide typeface slots and fills, counts and empties them. fillFromAssets assigns
 * the slots one by one from file names, while releaseAll and countFilled walk them through
 * allSlots. A new face therefore has to be added to the definitions, to allSlots and to
 * fillFromAssets. No lock guards the slots.
 */
#include "UI/Theme.h"
#include "Utils/AssetsManager.h"

namespace Theme::Fonts
{
juce::Typeface::Ptr tThin, tExtraLight, tLight, tRegular, tMedium, tSemiBold, tBold, tExtraBold, tBlack,
    tItalic, tLightItalic, tMediumItalic, tSemiBoldItalic, tBoldItalic, notoSerif,
    dThin, dExtraLight, dLight, dRegular, dMedium, dSemiBold, dBold, dExtraBold, dBlack,
    dItalic, dLightItalic, dMediumItalic, dSemiBoldItalic, dBoldItalic, orvaneSignature, square;

namespace
{
// The size must equal the number of slots listed. A larger size would leave null pointers at the
// end, which the loops below would dereference; a smaller one doesn't compile.
std::array<juce::Typeface::Ptr*, 31> allSlots()
{
    return { &tThin, &tExtraLight, &tLight, &tRegular, &tMedium, &tSemiBold, &tBold, &tExtraBold, &tBlack,
             &tItalic, &tLightItalic, &tMediumItalic, &tSemiBoldItalic, &tBoldItalic, &notoSerif,
             &dThin, &dExtraLight, &dLight, &dRegular, &dMedium, &dSemiBold, &dBold, &dExtraBold, &dBlack,
             &dItalic, &dLightItalic, &dMediumItalic, &dSemiBoldItalic, &dBoldItalic, &orvaneSignature, &square };
}
} // namespace

void fillFromAssets()
{
    // Every slot is overwritten, so a repeated call replaces the earlier faces.
    const auto& a = AssetsManager::getInstance();
    tThin = a.typeface ("Inter-Thin.ttf");
    tExtraLight = a.typeface ("Inter-ExtraLight.ttf");
    tLight = a.typeface ("Inter-Light.ttf");
    tRegular = a.typeface ("Inter-Regular.ttf");
    tMedium = a.typeface ("Inter-Medium.ttf");
    tSemiBold = a.typeface ("Inter-SemiBold.ttf");
    tBold = a.typeface ("Inter-Bold.ttf");
    tExtraBold = a.typeface ("Inter-ExtraBold.ttf");
    tBlack = a.typeface ("Inter-Black.ttf");
    tItalic = a.typeface ("Inter-Italic.ttf");
    tLightItalic = a.typeface ("Inter-LightItalic.ttf");
    tMediumItalic = a.typeface ("Inter-MediumItalic.ttf");
    tSemiBoldItalic = a.typeface ("Inter-SemiBoldItalic.ttf");
    tBoldItalic = a.typeface ("Inter-BoldItalic.ttf");
    notoSerif = a.typeface ("noto-serif.ttf");
    dThin = a.typeface ("InterDisplay-Thin.ttf");
    dExtraLight = a.typeface ("InterDisplay-ExtraLight.ttf");
    dLight = a.typeface ("InterDisplay-Light.ttf");
    dRegular = a.typeface ("InterDisplay-Regular.ttf");
    dMedium = a.typeface ("InterDisplay-Medium.ttf");
    dSemiBold = a.typeface ("InterDisplay-SemiBold.ttf");
    dBold = a.typeface ("InterDisplay-Bold.ttf");
    dExtraBold = a.typeface ("InterDisplay-ExtraBold.ttf");
    dBlack = a.typeface ("InterDisplay-Black.ttf");
    dItalic = a.typeface ("InterDisplay-Italic.ttf");
    dLightItalic = a.typeface ("InterDisplay-LightItalic.ttf");
    dMediumItalic = a.typeface ("InterDisplay-MediumItalic.ttf");
    dSemiBoldItalic = a.typeface ("InterDisplay-SemiBoldItalic.ttf");
    dBoldItalic = a.typeface ("InterDisplay-BoldItalic.ttf");
    orvaneSignature = a.typeface ("OrvaneSignatureTi-Regular-2.ttf");
    square = a.typeface ("square-23-1.ttf");
}

void releaseAll()
{
    // This drops only the slot's own reference; a face still held by a font lives on until that
    // font lets it go.
    for (auto* slot : allSlots())
        *slot = nullptr;
}

int countFilled()
{
    int n = 0;
    // With all faces loaded the result is 31; two missing files give 29.
    for (auto* slot : allSlots())
        n += (*slot != nullptr) ? 1 : 0;
    return n;
}
} // namespace Theme::Fonts
