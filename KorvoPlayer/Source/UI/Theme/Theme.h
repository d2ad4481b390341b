/*
 * Supplies the colours and typefaces the interface draws with. The colours are inline variables in
 * a header, so the whole program shares one object for each, and a change to the sidebar trio
 * through its two setters is seen by whichever code reads it next. The fonts run through shared
 * slots: fillFromAssets() puts the loaded faces in, makeOpts() turns a slot and a height into a
 * font, and releaseAll() empties the slots again. A slot font asked for before the fill or after
 * the release therefore comes out in the fallback family.
 */
#pragma once

#include "KorvoPch.h"

namespace Theme
{
// The one palette. Every entry is fixed before the first window opens, except the sidebar ink
// trio at the end, which follows the page shown behind the sidebar (message thread only).
// Entries that equal a framework named colour are written as that colour's value: the framework's
// own constants live in another translation unit, so copying them here at static-initialisation
// time would depend on initialisation order.
namespace Colours
{
// Values are 0xAARRGGBB, alpha first. Here alpha is 0x7F, 127 of 255 or about half, so whatever
// lies beneath shows through; a component that paints only this must not be declared opaque to
// JUCE, or the pixels under it may be stale.
inline const juce::Colour backgroundMain { 0x7F1E1E1Eu };
inline const juce::Colour backgroundSurface { 0xFF252526u };
inline const juce::Colour backgroundHeader { 0xFF2D2D30u };
// The same blue is typed out again in toggleOn, tabTextFront and tagColor0. These are separate
// constants, so a new accent value here leaves those three as they were.
inline const juce::Colour accent { 0xFF007ACCu };
inline const juce::Colour accentHover { 0xFF1A8AD4u };
inline const juce::Colour textPrimary { 0xFFE8E8E8u };
// Pure white, while textPrimary is the softer 0xE8 grey. Swapping one for the other compiles and
// quietly changes the brightness.
inline const juce::Colour primaryText { 0xFFFFFFFFu };
inline const juce::Colour textSecondary { 0xFFAAAAAAu };
inline const juce::Colour cardSubtitle { 0xFFCCCCCCu };
inline const juce::Colour textValue { 0xFFBBBBBBu };
inline const juce::Colour separator { 0xFF666666u };
inline const juce::Colour sliderTrack { 0xFFF5E6D3u };
inline const juce::Colour sliderTrackAlt { 0xFF555555u };
inline const juce::Colour sliderBackground { 0xFF3C3C3Cu };
inline const juce::Colour toggleOn { 0xFF007ACCu };
inline const juce::Colour toggleOff { 0xFF555555u };
inline const juce::Colour inputBg { 0xFF3C3C3Cu };
inline const juce::Colour tabBarBg { 0xFF252526u };
inline const juce::Colour tabBackground { 0xFF252526u };
inline const juce::Colour tabOutline { 0xFF444444u };
inline const juce::Colour textTitle { 0xFFFFDEADu };
inline const juce::Colour tabTextFront { 0xFF007ACCu };
inline const juce::Colour tabText { 0xFFCCCCCCu };
inline const juce::Colour buttonBg { 0xFF999999u };
inline const juce::Colour buttonHover { 0xFFAAAAAAu };
inline const juce::Colour buttonText { 0xFF000000u }; // = juce::Colours::black
inline const juce::Colour statusBarBg { 0xFF1A2A35u };
inline const juce::Colour statusBarSeparator { 0xFF334455u };
inline const juce::Colour cardTitle { 0xFFE8E4DCu };
inline const juce::Colour playlistBannerGradientStart { 0xFF3A1F2Eu };
inline const juce::Colour playlistBannerGradientMid1 { 0xFF1E223Du };
inline const juce::Colour playlistBannerGradientMid2 { 0xFF141829u };
inline const juce::Colour playlistBannerGradientEnd { 0xFF0C0E14u };
inline const juce::Colour favoritesHeartBgStart { 0xFFFF5F9Eu };
inline const juce::Colour favoritesHeartBgEnd { 0xFFFF2E63u };
// Same grey as dialogPanelBackground but with alpha 0xB3, 179 of 255 or about 70%. The backdrop
// comes through, so text on it has a less certain contrast than on the opaque panel colour.
inline const juce::Colour dialogBackground { 0xB3FAFAFAu };
inline const juce::Colour dialogPanelBackground { 0xFFFAFAFAu };
inline const juce::Colour dialogTextPrimary { 0xFF000000u }; // = juce::Colours::black
inline const juce::Colour dialogTextSecondary { 0xFF666666u };
inline const juce::Colour dialogInputBg { 0xFFF5F5F5u };
inline const juce::Colour dialogInputBorder { 0xFFDDDDDDu };
inline const juce::Colour dialogButtonBg { 0xFFEEEEEEu };
inline const juce::Colour dialogRowAlt { 0xFFF9F9F9u };
inline const juce::Colour dialogBorder { 0xFFE0E0E0u };
inline const juce::Colour dialogVibrancyTint { 0xFFFBFBFDu };
inline const juce::Colour dialogDarkBackground { 0xFF1E1E22u };
// Alpha 0x55 is 85 of 255, exactly one third, so the colour seen is a mix: over
// dialogDarkBackground the red channel becomes about 30 + (43 - 30) / 3, which is 34 or 0x22.
inline const juce::Colour dialogDarkCardBg { 0x552B2B30u };
inline const juce::Colour dialogDarkTextPrimary { 0xFFFFFFFFu }; // = juce::Colours::white
inline const juce::Colour dialogDarkTextSecondary { 0xFFB8B8C2u };
inline const juce::Colour dialogDarkBorder { 0x55FFFFFFu };
inline const juce::Colour dialogDarkHover { 0x33FFFFFFu };
inline const juce::Colour miniPlayerBackground { 0x11FFFFFFu };
inline const juce::Colour notchBadgeText { 0xE6000000u };
inline const juce::Colour notchGlassWash { 0x59FFFFFFu };
inline const juce::Colour notchIslandWindowBg { 0xF2FFFFFFu };
inline const juce::Colour notchLyricsCurrentText { 0xF01A1A1Au };
inline const juce::Colour notchLyricsNextText { 0x8C484848u };
// The three vibrancy tints carry alpha 0x1A, 26 of 255 or about 10%. They colour the backdrop
// without hiding it; raising the alpha toward 0xFF would cover it.
inline const juce::Colour vibrancyTitleBar { 0x1A1A1A1Eu };
inline const juce::Colour vibrancySidebar { 0x1A1A1A1Au };
inline const juce::Colour vibrancyOverlay { 0x1A1A1A1Au };
inline const juce::Colour scrollBarThumb { 0x44000000u };
// Alpha 0: filling with this changes no pixel, so the track shows its background.
inline const juce::Colour scrollBarTrack { 0x00000000u };
inline const juce::Colour navItemNavy { 0xFF2C3E50u };
inline const juce::Colour navItemSelected { 0xFF00BFFFu };
inline const juce::Colour navItemHoverBg { 0xFFD4EDFFu };
inline const juce::Colour navItemSelectedBorderStart { 0xFF22D3EEu };
inline const juce::Colour navItemSelectedBorderMid { 0xFFA855F7u };
inline const juce::Colour navItemSelectedBorderEnd { 0xFFF43F5Eu };
inline const juce::Colour navItemSelectedTextStart { 0xFF0D4A85u };
inline const juce::Colour navItemSelectedTextEnd { 0xFF6A1B9Au };
inline const juce::Colour sidebarSectionTitle { 0xFF1A1A1Au };
inline const juce::Colour sliderThumb { 0xFFFFFFFFu };
// Opaque, like rowHover: a row has to paint this before its text and icons, since filling
// afterwards would cover them.
inline const juce::Colour rowSelected { 0xFFFF8C00u };
inline const juce::Colour rowHover { 0xFFFF80ABu };
inline const juce::Colour eqBandEnableOn { 0xFF99CC66u };
inline const juce::Colour eqBandSoloOn { 0xFFFFD700u };
inline const juce::Colour focusOutline { 0xFF6CB4EEu };
inline const juce::Colour chatBackground { 0xFF1A1A2Eu };
inline const juce::Colour chatPageBackground { 0xFF12122Au };
inline const juce::Colour textAccentLight { 0xFFB8D4F0u };
inline const juce::Colour accentPink { 0xFFE3507Au };
inline const juce::Colour accentOrange { 0xFFF5A623u };
inline const juce::Colour accentPurple { 0xFF9013FEu };
inline const juce::Colour stopRed { 0xFFE53935u };
inline const juce::Colour stopRedDark { 0xFFB71C1Cu };
inline const juce::Colour appleMusicRed { 0xFFFA2D48u };
inline const juce::Colour placeholderGray { 0xFF333333u };
inline const juce::Colour menuIcon { 0xFF1C1C1Eu };
inline const juce::Colour black { 0xFF000000u }; // = juce::Colours::black
inline const juce::Colour white { 0xFFFFFFFFu }; // = juce::Colours::white
inline const juce::Colour transparent { 0x00000000u };
// Stored fully opaque, as is shadow. For a veil the caller has to lower the alpha, for example
// overlay.withAlpha (0.5f); painted as it stands, it blacks out the area.
inline const juce::Colour overlay { 0xFF000000u }; // = juce::Colours::black
inline const juce::Colour shadow { 0xFF000000u }; // = juce::Colours::black
inline const juce::Colour scrimDark { 0xAA2A2A2Au };
inline const juce::Colour scrimBlack10 { 0x11000000u };
// The digits in the name are the alpha in hex, not a percentage: 0x20 is 32 of 255, about 12.5%,
// and scrimBlack40 is 64 of 255, about 25%.
inline const juce::Colour scrimBlack20 { 0x20000000u };
inline const juce::Colour scrimBlack30 { 0x30000000u };
inline const juce::Colour scrimBlack38 { 0x38000000u };
inline const juce::Colour scrimBlack40 { 0x40000000u };
// Named by hex alpha as well: 08 is 8 of 255, about 3%, and 30 is 48 of 255, about 19%. White with
// withAlpha (0.30f) would be clearly stronger than overlayWhite30.
inline const juce::Colour overlayWhite08 { 0x08FFFFFFu };
inline const juce::Colour overlayWhite10 { 0x10FFFFFFu };
inline const juce::Colour overlayWhite15 { 0x15FFFFFFu };
inline const juce::Colour overlayWhite18 { 0x18FFFFFFu };
inline const juce::Colour overlayWhite20 { 0x20FFFFFFu };
inline const juce::Colour overlayWhite30 { 0x30FFFFFFu };
inline const juce::Colour fieldWhite { 0xB3FFFFFFu };
inline const juce::Colour notificationGreen { 0xFF4CAF50u };
inline const juce::Colour notificationRed { 0xFFF44336u };
inline const juce::Colour notificationOrange { 0xFFFF9800u };
inline const juce::Colour notificationAmber { 0xFFFF9500u };
inline const juce::Colour allmusicGreen { 0xFF34C759u };
inline const juce::Colour allmusicIndigo { 0xFF5856D6u };
inline const juce::Colour allmusicGray { 0xFF8E8E93u };
inline const juce::Colour allmusicPurple { 0xFFAF52DEu };
inline const juce::Colour allmusicRose { 0xFFFF2D55u };
inline const juce::Colour allmusicCoral { 0xFFFF3B30u };
inline const juce::Colour panelWarmBrown { 0xFF5C4B3Au };
inline const juce::Colour panelWarmSand { 0xFFD6C4A8u };
inline const juce::Colour panelWarmCream { 0xFFF0E0C8u };
inline const juce::Colour panelWarmBeige { 0xFFF5F5DCu };
inline const juce::Colour accentAmber { 0xFFE8A635u };
inline const juce::Colour accentAmberLight { 0xFFFFCA28u };
inline const juce::Colour accentGoldenrod { 0xFFDAA520u };
// The six fader colours hold alpha 0, so used directly they draw nothing. Only their red, green
// and blue count; the caller supplies the alpha, and withAlpha (1.0f) turns this one into
// 0xFF4A90D9.
inline const juce::Colour faderBlue { 0x004A90D9u };
inline const juce::Colour faderGreen { 0x004AD94Au };
inline const juce::Colour faderRed { 0x00D94A4Au };
inline const juce::Colour faderBlueDark { 0x002C5F8Au };
inline const juce::Colour faderGreenDark { 0x002C8A2Cu };
inline const juce::Colour faderRedDark { 0x008A2C2Cu };
inline const juce::Colour favoriteCream { 0xFFFFF3C4u };
inline const juce::Colour accentCrimson { 0xFFE81123u };
inline const juce::Colour navIconHome { 0xFF38BDF8u };
// Copied from an entry above, so it follows a change there. This works because inline variables in
// one header are initialised in the order of their definitions: accentOrange already has its value
// when it is read. The Network, AllMusic and DSP icons rely on the same order, so keep their
// sources above them.
inline const juce::Colour navIconNowPlaying { accentOrange };
inline const juce::Colour navIconNetwork { textPrimary };
inline const juce::Colour navIconAllMusic { appleMusicRed };
inline const juce::Colour navIconAllVideos { 0xFF2A2A2Au };
inline const juce::Colour navIconFavorites { 0xFFFF0000u }; // = juce::Colours::red
inline const juce::Colour navIconPlaylists { 0xFFE81123u };
inline const juce::Colour navIconHistory { 0xFF1FAA4Bu };
inline const juce::Colour navIconDSP { accentPurple };
inline const juce::Colour accentCyan { 0xFF00E5FFu };
inline const juce::Colour statusGreen { 0xFF10B981u };
inline const juce::Colour webHomeBgAlt { 0xFF12141Cu };
// Ten separate constants with no array over them. Code that picks one by number needs its own list
// and must bring the number into 0 to 9 first; 13 % 10, for example, leads to tagColor3.
inline const juce::Colour tagColor0 { 0xFF007ACCu };
inline const juce::Colour tagColor1 { 0xFF6B5B95u };
inline const juce::Colour tagColor2 { 0xFF88B04Bu };
inline const juce::Colour tagColor3 { 0xFFF7CAC9u };
inline const juce::Colour tagColor4 { 0xFFFF6B6Bu };
inline const juce::Colour tagColor5 { 0xFF4ECDC4u };
inline const juce::Colour tagColor6 { 0xFF45B7D1u };
inline const juce::Colour tagColor7 { 0xFF96CEB4u };
inline const juce::Colour tagColor8 { 0xFFFFEAA7u };
inline const juce::Colour tagColor9 { 0xFFDDA0DDu };
// From Start to End the shade darkens while alpha climbs from 0x88 (53%) through 0xAA (67%) to
// 0xCC (80%). The backdrop therefore shows most at the start; one common alpha would lose that
// fade.
inline const juce::Colour bannerGradientStart { 0x882D2D30u };
inline const juce::Colour bannerGradientMid { 0xAA1A1A1Du };
inline const juce::Colour bannerGradientEnd { 0xCC0A0A0Cu };
inline const juce::Colour detailBannerGradientStart { 0xDD2D2D30u };
inline const juce::Colour detailBannerGradientEnd { 0xDD1E1E1Eu };
inline const juce::Colour detailBannerBackground { 0xFF1A1A1Eu };
inline const juce::Colour detailBannerSurface { 0xFF2D2D35u };
inline const juce::Colour spectrumPink { 0xFFCB2480u };
inline const juce::Colour spectrumCyan { 0xFF29C8C0u };
inline const juce::Colour spectrumBlue { 0xFF188ADAu };
inline const juce::Colour chatWindowBackground { 0xFFF5F5F7u };
inline const juce::Colour chatWindowSurface { 0xFFFFFFFFu };
inline const juce::Colour chatWindowText { 0xFF1D1D1Fu };
inline const juce::Colour chatWindowTextSecondary { 0xFF86868Bu };
inline const juce::Colour chatWindowBorder { 0xFFD2D2D7u };
inline const juce::Colour chatWindowFocus { 0xFF0071E3u };
inline const juce::Colour chatWindowChatArea { 0xFFFBFBFDu };
inline const juce::Colour chatWindowButtonBg { 0xFFE8E8EDu };
inline const juce::Colour chatWindowAccent { 0xFF0071E3u };
inline const juce::Colour dialogRowBg { 0x55F8F8F8u };
inline const juce::Colour dialogSeparatorLight { 0x66E0E0E0u };
inline const juce::Colour dialogCheckboxBorder { 0x88CCCCCCu };
inline const juce::Colour dialogTextTitle { 0xFF1A1A1Au };
inline const juce::Colour dialogTextDetail { 0xFF888888u };
inline const juce::Colour dialogTextMuted { 0xFFAAAAAAu };
// The RGB of backgroundSurface with alpha 0x99, 153 of 255 or 60%. Painted over backgroundSurface
// itself it leaves no visible card, so there only cardBorder marks the edge.
inline const juce::Colour cardBackground { 0x99252526u };
inline const juce::Colour cardBorder { 0xFF4A4A4Eu };
inline const juce::Colour sidebarSelectedBg { 0x338B7355u };
inline const juce::Colour dspBackground { 0xFF1E1E1Eu };
inline const juce::Colour dspStatusBarBackground { 0xFF252526u };
inline const juce::Colour dspBandColumnBackground { 0x80252526u };
inline const juce::Colour dspPanelBackground { 0xFF111214u };
inline const juce::Colour dspHeaderBackground { 0xFF16161Au };
inline const juce::Colour dspHeaderBorder { 0xFF25252Au };
inline const juce::Colour dspCardBackground { 0xFF18181Cu };
inline const juce::Colour dspCardBorder { 0xFF2A2A30u };
inline const juce::Colour dspFaderTrack { 0xFF232328u };
inline const juce::Colour dspFaderMeterLow { 0xFF22D3EEu };
inline const juce::Colour dspFaderMeterMid { 0xFF3B82F6u };
inline const juce::Colour dspFaderMeterHigh { 0xFFEF4444u };
inline const juce::Colour dspFaderThumb { 0xFFFFFFFFu };
inline const juce::Colour dspTextTitle { 0xFFF0F0F5u };
inline const juce::Colour dspTextPrimary { 0xFFE0E0E6u };
inline const juce::Colour dspTextSecondary { 0xFF909099u };
inline const juce::Colour dspTextValue { 0xFF22D3EEu };
inline const juce::Colour dspButtonBackground { 0xFF25252Au };
inline const juce::Colour dspButtonHover { 0xFF303036u };
inline const juce::Colour dspButtonBorder { 0xFF3A3A42u };
inline const juce::Colour webHomeBackground { 0xFF0A0C12u };
inline const juce::Colour webDspBackground { 0xFF14161Au };
// Near white, like webRadioBackground, while webHomeBackground and webDspBackground are near
// black. White sidebar ink would hardly be readable over the two light ones, which is where the
// dark ink values below matter.
inline const juce::Colour webStatsBackground { 0xFFF5EFE2u };
inline const juce::Colour webRadioBackground { 0xFFFFFFFFu }; // = juce::Colours::white
inline const juce::Colour limeGreen { 0xFF90EE90u };
inline const juce::Colour accentPurpleLight { 0xFFBB86FCu };
inline const juce::Colour accentTeal { 0xFF26A69Au };
inline const juce::Colour accentPinkLight { 0xFFFF80ABu };
inline const juce::Colour historyHoverAmber { 0xFFF0B84Au };
inline const juce::Colour searchAlbumBlue { 0xFF2196F3u };
inline const juce::Colour errorRed { 0xFFE74C3Cu };
inline const juce::Colour trackListHoverOverlay { 0xFF2C2C3Au };
inline const juce::Colour favoriteBlue { 0xFF64B5F6u };
inline const juce::Colour favoriteBlueLight { 0xFFD6EBFAu };
inline const juce::Colour stoneBlack { 0xFF0C0A09u };
inline const juce::Colour warmCharcoal { 0xFF1C1917u };
inline const juce::Colour stoneText { 0xFFE7E5E4u };
inline const juce::Colour acidLime { 0xFFD4F268u };
inline const juce::Colour stoneBorder { 0x1AFFFFFFu };
inline const juce::Colour videoQualityHDR { 0xFFDAA520u };
inline const juce::Colour videoQuality4K { 0xFFFFCA28u };
inline const juce::Colour videoQuality2K { 0xFF7986CBu };
inline const juce::Colour videoQualityHD { 0xFF66BB6Au };
inline const juce::Colour dspNegativeValue { 0xFF5BC0E0u };
// Off and On are the same white and differ by alpha alone: 0x22 is about 13%, 0x33 is 20%. The old
// state has to be repainted away before the new one is drawn, or the two add up to about 31%.
inline const juce::Colour visEffectButtonOff { 0x22FFFFFFu };
inline const juce::Colour visEffectButtonOn { 0x33FFFFFFu };

// Sidebar ink: starts light; the main window's ink hook or the web page host flips it.
inline juce::Colour sidebarText { 0xFFFFFFFF }; // dark ink 0xE6000000
// Not const, since it changes at run time. White at 26 of 255 (about 10%) lightens a dark page;
// the dark value is black at 20 of 255 (about 8%) and darkens a light one. Read it at paint time:
// a copy taken earlier keeps the old ink after a flip.
inline juce::Colour sidebarHoverBg { 0x1AFFFFFF }; // dark ink 0x14000000
// The light separator is far stronger than the dark one, about 70% alpha against 25%, so inverting
// one does not give the other.
inline juce::Colour sidebarSeparator { 0xB3FFFFFF }; // dark ink 0x40000000

// Stores the dark or the light values of the sidebar ink trio.
void setSidebarInkDark();
// Text, hover and separator go over together. Assigning one of the three by hand could leave white
// text beside a dark separator, so change the ink through this pair.
void setSidebarInkLight();
// Tells the state at the moment of the call; after the next flip a stored answer is out of date.
bool isSidebarInkDark();
} // namespace Colours

namespace Fonts
{
// Family names; fonts named only by family are resolved by the main look-and-feel.
extern const juce::String textFontName, displayFontName, thinFontName, lightFontName, mediumFontName,
    semiBoldFontName, extraBoldFontName, blackFontName, notoSerifFontName, orvaneSignatureFontName, squareFontName;

// The family of the interface font (resolved to the text family's Regular face by the main look-and-feel).
extern const juce::String systemUiFontName;

// The family used for a slot that failed to load, and for text the Inter faces cannot draw
// (Chinese, Japanese and Korean titles).
extern const juce::String cjkFallbackFontName;

// Process-wide typeface slots, filled from the assets at start-up and emptied at shut-down.
extern juce::Typeface::Ptr tThin, tExtraLight, tLight, tRegular, tMedium, tSemiBold, tBold, tExtraBold, tBlack,
    tItalic, tLightItalic, tMediumItalic, tSemiBoldItalic, tBoldItalic, notoSerif,
    dThin, dExtraLight, dLight, dRegular, dMedium, dSemiBold, dBold, dExtraBold, dBlack,
    dItalic, dLightItalic, dMediumItalic, dSemiBoldItalic, dBoldItalic, orvaneSignature, square;

// A font of that slot at that height; weight and slant come from the slot, never from the flags.
// An empty slot gives the CJK fallback family, plain.
juce::Font makeOpts (const juce::Typeface::Ptr& typeface, float height, int styleFlags = 0);

// The system interface font: plain, 13 (body) or 12 (caption) when the height is not positive.
juce::Font getBodyFont (float height = 0.0f);
// A height of 0 or below stands for the default, so getCaptionFont() and getCaptionFont (-1.0f)
// both give 12, while getCaptionFont (15.0f) gives 15.
juce::Font getCaptionFont (float height = 0.0f);

// Always the text family's Regular at 16.
juce::Font getSidebarFont (float height = 16.0f, int styleFlags = 0);

// Copies the typefaces the assets manager loaded into the slots (a face that did not load leaves none).
void fillFromAssets();

// Sets every slot to none.
void releaseAll();

// Number of slots holding a typeface.
int countFilled();
} // namespace Fonts
} // namespace Theme
