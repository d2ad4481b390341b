/*
 * Paints the framework's standard controls and picks the Inter typeface for each font. The
 * constructor fills the colour table by ID, and some draw methods read it back with findColour, so
 * a component can override those colours for itself; others take their colours straight from the
 * theme and cannot be overridden that way. Typefaces come from the shared AssetsManager, with the
 * framework's own choice as the fallback. Buttons have a second style that applies when they sit
 * inside an alert window, and background and text must agree on it. Sizes are mostly derived from
 * the component's height, with guards for components that have no size yet.
 */
#include "UI/Theme/MainLookAndFeel.h"
#include "Compat/FontCompat.h"
#include "UI/Controls/FittedText.h"
#include "UI/Controls/Labels.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"
#include "Utils/AssetsManager.h"

namespace
{
// A one-pixel stroke is centred on its path, so the path is moved in by half a pixel to fill whole
// pixels. A 100 by 30 component gives (0.5, 0.5, 99, 29), whose stroke covers exactly 0 to 100 and
// 0 to 30. The jmax keeps an empty component from giving a negative size.
juce::Rectangle<float> insetOutline (int w, int h)
{
    return { 0.5f, 0.5f, (float) juce::jmax (0, w - 1), (float) juce::jmax (0, h - 1) };
}

// Looks through all ancestors, so a button nested in another component of the alert still counts.
bool isInsideAlertWindow (const juce::Component& c)
{
    return c.findParentComponentOfClass<juce::AlertWindow>() != nullptr;
}

// The font is adapted to the string itself, so it has to be set again for each text. The caller
// sets the colour beforehand, and the font stays changed in the graphics context afterwards.
void drawTextFitted (juce::Graphics& g, const juce::Font& font, const juce::String& text, juce::Rectangle<int> area,
                     juce::Justification j, bool ellipsis)
{
    g.setFont (korvo::fonts::forText (font, text));
    korvo::text::drawText (g, text, area, j, ellipsis);
}
} // namespace

MainLookAndFeel::MainLookAndFeel()
{
    using namespace Theme::Colours;
    setColour (juce::TextButton::buttonColourId, buttonBg);
    setColour (juce::TextButton::buttonOnColourId, buttonHover);
    setColour (juce::TextButton::textColourOnId, buttonText);
    setColour (juce::Slider::thumbColourId, sliderTrack);
    setColour (juce::Slider::trackColourId, sliderTrackAlt);
    setColour (juce::Slider::backgroundColourId, sliderBackground);
    setColour (juce::ComboBox::backgroundColourId, inputBg);
    setColour (juce::ComboBox::textColourId, textPrimary);
    setColour (juce::ComboBox::arrowColourId, juce::Colour (0xFFFFFFFFu));
    // A transparent background keeps the menu window from being opaque where the desktop allows
    // it, so the corners outside the rounded white fill show what lies behind the menu.
    setColour (juce::PopupMenu::backgroundColourId, transparent);
    // The menus are white (drawPopupMenuBackgroundWithOptions): their headings are dark too.
    setColour (juce::PopupMenu::headerTextColourId, black);
    setColour (juce::ListBox::backgroundColourId, backgroundSurface);
    setColour (juce::ListBox::textColourId, textPrimary);
    setColour (juce::TableHeaderComponent::backgroundColourId, backgroundHeader);
    setColour (juce::TableHeaderComponent::textColourId, textPrimary);
    setColour (juce::ScrollBar::thumbColourId, scrollBarThumb);
    setColour (juce::ScrollBar::trackColourId, scrollBarTrack);
    setColour (juce::AlertWindow::backgroundColourId, backgroundSurface);
    setColour (juce::AlertWindow::textColourId, textPrimary);
    setColour (juce::AlertWindow::outlineColourId, separator.withMultipliedAlpha (0.5f));

    // This face is read once, at construction, while interFaceFor reads the assets again on each
    // call.
    setDefaultSansSerifTypeface (AssetsManager::getInstance().interRegular);
    // Message boxes opened through the framework's static calls now prefer the system's dialogs.
    // The alert methods below serve the AlertWindow components that are still built in the
    // application.
    setUsingNativeAlertWindows (true);
}

MainLookAndFeel::~MainLookAndFeel() = default;

juce::Typeface::Ptr MainLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    // A face that failed to load leaves the choice to the framework: text measured or drawn with
    // no typeface at all would crash it.
    if (auto face = interFaceFor (font))
        return face;
    return juce::LookAndFeel_V4::getTypefaceForFont (font);
}

// Tries exact family names first and parts of the name last. The result is null if the matching
// face is not loaded; no other weight is tried, and getTypefaceForFont then falls back to the
// framework.
juce::Typeface::Ptr MainLookAndFeel::interFaceFor (const juce::Font& font)
{
    const auto& a = AssetsManager::getInstance();
    const auto family = font.getTypefaceName();
    const bool bold = font.isBold(), italic = font.isItalic();

    // The fallback faces for CJK text and symbols are the system's own, never remapped to Inter.
    if (family == Theme::Fonts::cjkFallbackFontName)
    {
        return korvo::fonts::cjkFallbackTypeface();
    }

    // Bold with italic has to be tested first, since either flag alone would otherwise win and
    // drop the other.
    if (family == Theme::Fonts::displayFontName)
        return bold && italic ? a.interDisplayBoldItalic : bold ? a.interDisplayBold : italic ? a.interDisplayItalic : a.interDisplayRegular;

    if (family == juce::Font::getDefaultSansSerifFontName() || family == Theme::Fonts::textFontName)
        return bold && italic ? a.interBoldItalic : bold ? a.interBold : italic ? a.interItalic : a.interRegular;

    // These families carry their weight in the name, so only the italic flag is looked at: a
    // medium font that is also flagged bold still gets the medium face.
    const std::pair<const juce::String*, std::pair<juce::Typeface::Ptr, juce::Typeface::Ptr>> weights[] = {
        { &Theme::Fonts::mediumFontName, { a.interMedium, a.interMediumItalic } },
        { &Theme::Fonts::semiBoldFontName, { a.interSemiBold, a.interSemiBoldItalic } },
        { &Theme::Fonts::lightFontName, { a.interLight, a.interLightItalic } },
        { &Theme::Fonts::thinFontName, { a.interThin, a.interThinItalic } },
        { &Theme::Fonts::extraBoldFontName, { a.interExtraBold, a.interExtraBoldItalic } },
        { &Theme::Fonts::blackFontName, { a.interBlack, a.interBlackItalic } },
    };
    for (const auto& [name, faces] : weights)
        if (family == *name)
            return italic ? faces.second : faces.first;

    // An unknown family without "display" in its name becomes regular Inter, not a system font.
    // From here on the bold and italic flags are ignored.
    const auto lower = family.toLowerCase();
    if (! lower.contains ("display"))
        return a.interRegular;
    // This test must come before the one for "bold", because "semibold" contains it and would
    // otherwise get the bold face.
    if (lower.contains ("semibold")) return a.interDisplaySemiBold;
    if (lower.contains ("bold")) return a.interDisplayBold;
    if (lower.contains ("medium")) return a.interDisplayMedium;
    if (lower.contains ("light")) return a.interDisplayLight;
    if (lower.contains ("thin")) return a.interDisplayThin;
    if (lower.contains ("black")) return a.interDisplayBlack;
    return a.interDisplayRegular;
}

void MainLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                            bool highlighted, bool down)
{
    const auto area = insetOutline (button.getWidth(), button.getHeight());
    // In an alert the colour passed in is ignored and no outline is drawn. The disabled state is
    // tested first, so a disabled button never shows hover or press.
    if (isInsideAlertWindow (button))
    {
        auto c = Theme::Colours::cardTitle;
        if (! button.isEnabled())
            c = c.withMultipliedAlpha (0.5f);
        else if (down)
            c = c.darker (0.1f);
        else if (highlighted)
            c = c.brighter (0.05f);
        g.setColour (c);
        g.fillRoundedRectangle (area, 8.0f);
        return;
    }

    // A pressed button is normally hovered too, so the press is tested first. The colour passed in
    // already reflects the toggle state, which the framework resolves from the two button colour
    // IDs.
    auto c = down ? backgroundColour.darker (0.1f) : highlighted ? backgroundColour.brighter (0.1f) : backgroundColour;
    g.setColour (c);
    g.fillRoundedRectangle (area, 6.0f);
    g.setColour (Theme::Colours::separator);
    g.drawRoundedRectangle (area, 6.0f, 1.0f);
}

void MainLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // The text is 45 percent of the height, so 18 for a button 40 high. A button without height
    // falls back to 13, as a font needs a positive size.
    const auto h = (float) button.getHeight() * 0.45f;
    const auto font = Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, h > 0.0f ? h : 13.0f);
    juce::Colour c;
    if (isInsideAlertWindow (button))
        c = button.isEnabled() ? juce::Colour (0xFF000000u) : juce::Colour (0x80000000u);
    else
    {
        // The "on" colour is used for both toggle states, so a button that wants its own text
        // colour must set this ID.
        c = button.findColour (juce::TextButton::textColourOnId);
        if (! button.isEnabled())
            c = c.withMultipliedAlpha (0.5f);
    }
    g.setColour (c);
    // The margin is 2 pixels on each side; a button narrower than 4 pixels gets an empty area
    // instead of a negative one.
    drawTextFitted (g, font, button.getButtonText(),
                    { 2, 2, juce::jmax (0, button.getWidth() - 4), juce::jmax (0, button.getHeight() - 4) }, juce::Justification::centred, true);
}

// The caller takes ownership of the returned window. Whatever the number of buttons, the last one
// returns 0 and answers to Escape, so dismissing the alert by key reads as cancelling.
juce::AlertWindow* MainLookAndFeel::createAlertWindow (const juce::String& title, const juce::String& message, const juce::String& button1,
                                                       const juce::String& button2, const juce::String& button3,
                                                       juce::MessageBoxIconType iconType, int numButtons, juce::Component* associatedComponent)
{
    auto* aw = new AnimatedAlertWindow (title, message, iconType, associatedComponent);

    if (numButtons == 1)
    {
        aw->addButton (button1, 0, juce::KeyPress (juce::KeyPress::escapeKey), juce::KeyPress (juce::KeyPress::returnKey));
        return aw;
    }

    // The shortcut is the first letter of the label in lower case. With "Save" and "Skip" both
    // would be "s": the first button keeps it and the second gets an empty key press, so one key
    // never stands for two buttons.
    const juce::KeyPress shortcut1 ((int) juce::CharacterFunctions::toLowerCase (button1[0]), 0, 0);
    juce::KeyPress shortcut2 ((int) juce::CharacterFunctions::toLowerCase (button2[0]), 0, 0);
    if (shortcut1 == shortcut2)
        shortcut2 = juce::KeyPress();

    if (numButtons == 2)
    {
        aw->addButton (button1, 1, juce::KeyPress (juce::KeyPress::returnKey), shortcut1);
        aw->addButton (button2, 0, juce::KeyPress (juce::KeyPress::escapeKey), shortcut2);
    }
    else if (numButtons == 3)
    {
        // Return is not bound to any of three buttons, so the choice has to be made by letter, by
        // Escape or on the button itself.
        aw->addButton (button1, 1, shortcut1);
        aw->addButton (button2, 2, shortcut2);
        aw->addButton (button3, 0, juce::KeyPress (juce::KeyPress::escapeKey));
    }
    return aw;
}

void MainLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                                    juce::TextLayout& textLayout)
{
    // The fill covers the whole component, corners included; only the outline on top of it is
    // rounded.
    g.fillAll (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.setColour (juce::Colour (0x0DFFFFFFu));
    g.drawRoundedRectangle (insetOutline (alert.getWidth(), alert.getHeight()), 16.0f, 1.0f);
    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    textLayout.draw (g, textArea.toFloat());
}

// Lines of right-to-left text that wraps are each in display order.
void MainLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label) { korvo::text::drawLabel (*this, g, label); }

// The widths are matched to the buttons by index, so there must be one for each button, in the
// same order.
juce::Array<int> MainLookAndFeel::getWidthsForTextButtons (juce::AlertWindow&, const juce::Array<juce::TextButton*>& buttons)
{
    juce::Array<int> widths;
    for (auto* b : buttons)
    {
        const auto h = (float) b->getHeight() * 0.6f;
        const auto font = Theme::Fonts::makeOpts (Theme::Fonts::tMedium, h > 0.0f ? h : 13.0f);
        // The text counts as at least 48 wide and gets 32 of padding: a text of 40.2 gives 80, one
        // of 60.5 gives 61 + 32 = 93. The font measured here is set apart from the one in
        // drawButtonText, so changing the size there does not change these widths.
        widths.add (juce::jmax (48, (int) std::ceil (font.getStringWidthFloat (b->getButtonText()))) + 32);
    }
    return widths;
}

juce::Font MainLookAndFeel::getAlertWindowTitleFont() { return Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 18.0f); }
juce::Font MainLookAndFeel::getAlertWindowMessageFont() { return Theme::Fonts::getBodyFont (14.0f); }
juce::Font MainLookAndFeel::getAlertWindowFont() { return Theme::Fonts::getBodyFont (14.0f); }

void MainLookAndFeel::drawPopupMenuBackgroundWithOptions (juce::Graphics& g, int width, int height, const juce::PopupMenu::Options&)
{
    g.setColour (Theme::Colours::white);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 8.0f);
    g.setColour (Theme::Colours::scrimBlack10);
    g.drawRoundedRectangle (insetOutline (width, height), 8.0f, 1.0f);
}

// The shortcut text and the drawable that the framework passes are not drawn. The text area starts
// 12 pixels in from both sides, and each mark on the left moves textX and shrinks textW by the
// same amount, so the right edge stays put.
void MainLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                                         bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                                         const juce::String&, const juce::Drawable*, const juce::Colour* textColour)
{
    const auto x = (float) area.getX(), y = (float) area.getY(), w = (float) area.getWidth(), h = (float) area.getHeight();
    if (isSeparator)
    {
        g.setColour (Theme::Colours::scrimBlack20);
        g.fillRect (x + 12.0f, y + h / 2.0f, juce::jmax (0.0f, w - 24.0f), 1.0f);
        return;
    }

    if (isActive && isHighlighted)
    {
        g.setColour (Theme::Colours::scrimBlack10);
        g.fillRoundedRectangle (x + 2.0f, y + 1.0f, juce::jmax (0.0f, w - 4.0f), juce::jmax (0.0f, h - 2.0f), 4.0f);
    }

    // One colour serves the tick, the icon, the text and the arrow, so a disabled item fades as a
    // whole, even when it brings its own colour.
    auto colour = textColour != nullptr ? *textColour : Theme::Colours::black;
    if (! isActive)
        colour = colour.withMultipliedAlpha (0.5f);

    auto textX = x + 12.0f;
    auto textW = juce::jmax (0.0f, w - 24.0f);
    if (isTicked)
    {
        // In an item 200 wide the tick takes 20 of the 176 available: it runs from x + 14 down to
        // x + 20 and up to x + 30, and the text then starts at x + 32 with a width of 156.
        const auto tickW = juce::jmin (textW, 20.0f);
        juce::Path tick;
        tick.startNewSubPath (x + 14.0f, y + h / 2.0f);
        tick.lineTo (x + 12.0f + 0.4f * tickW, y + h - 4.0f);
        tick.lineTo (x + 12.0f + tickW - 2.0f, y + 4.0f);
        g.setColour (colour);
        g.strokePath (tick, juce::PathStrokeType (1.5f));
        textX += tickW;
        textW -= tickW;
    }

    // A leading emoji is drawn as its line icon: the desktop has no font to draw it with.
    auto label = text;
    if (const auto emoji = SvgIcons::leadingIconEmoji (text); emoji.isNotEmpty())
    {
        constexpr float iconSize = 16.0f, iconAdvance = 24.0f;
        if (auto icon = SvgIcons::iconForEmoji (emoji) (iconSize, colour, 255))
            icon->drawWithin (g, juce::Rectangle<float> (textX, y + (h - iconSize) / 2.0f, iconSize, iconSize),
                              juce::RectanglePlacement::centred, 1.0f);
        // The emoji is removed and its space kept even when no icon could be made, so labels stay
        // aligned. The advance of 24 is the 16 of the icon and a gap of 8.
        label = text.substring (emoji.length()).trimStart();
        textX += iconAdvance;
        textW = juce::jmax (0.0f, textW - iconAdvance);
    }

    // The highlight may have left another colour set, so it is set again here. The submenu arrow
    // below sets none and relies on this one.
    g.setColour (colour);
    drawTextFitted (g, Theme::Fonts::getBodyFont (14.0f), label,
                    juce::Rectangle<float> (textX, y, textW, h).toNearestInt(), juce::Justification::centredLeft, true);

    if (hasSubMenu)
    {
        // The arrow sits in a strip at most 20 wide at the right edge. For an item 200 wide and 28
        // high its centre is at x + 190, y + 14, and its left side at x + 188.25, just past the
        // text area, which ends at x + 188.
        const auto a = juce::jmin (w, 20.0f);
        const auto cx = x + w - a + juce::jmax (0.0f, a - 12.0f) / 2.0f + 6.0f;
        const auto cy = y + juce::jmax (0.0f, h - 12.0f) / 2.0f + 6.0f;
        juce::Path arrow;
        arrow.addTriangle (cx - 1.75f, cy - 3.5f, cx - 1.75f, cy + 3.5f, cx + 2.8f, cy);
        g.fillPath (arrow);
    }
}

void MainLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int buttonX, int buttonY, int buttonW, int buttonH,
                                    juce::ComboBox& box)
{
    auto bg = box.findColour (juce::ComboBox::backgroundColourId);
    // A colour with zero alpha counts as not set, so a box cannot be made invisible through these
    // two IDs.
    if (bg.isTransparent())
        bg = Theme::Colours::inputBg;
    auto outline = box.findColour (juce::ComboBox::outlineColourId);
    if (outline.isTransparent())
        outline = Theme::Colours::separator;
    // The argument includes child components: the box's label covers most of it, and without this
    // the hover effect would vanish over the text.
    if (box.isMouseOver (true))
        outline = outline.brighter (0.4f);

    const auto area = insetOutline (width, height);
    g.setColour (bg);
    g.fillRoundedRectangle (area, 6.0f);
    g.setColour (outline);
    g.drawRoundedRectangle (area, 6.0f, 1.0f);

    const auto cx = (float) buttonX + (float) buttonW * 0.5f, cy = (float) buttonY + (float) buttonH * 0.5f;
    juce::Path arrow;
    arrow.addTriangle (cx - 3.5f, cy - 1.05f, cx + 3.5f, cy - 1.05f, cx, cy + 2.8f);
    g.setColour (box.findColour (juce::ComboBox::arrowColourId));
    g.fillPath (arrow);
}

void MainLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The base call places the label and also sets a font, so it has to come first or it would
    // undo the font chosen below.
    juce::LookAndFeel_V4::positionComboBoxText (box, label);
    const auto font = Theme::Fonts::getBodyFont ((float) box.getHeight() * 0.55f);
    if (label.getFont() != font)
        label.setFont (font);
}

void MainLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                                        float, juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // This runs on each paint, so switching the wheel on elsewhere lasts only until the next one.
    // With it off, wheel movements pass on to the parent, such as a scrolling view.
    slider.setScrollWheelEnabled (false);

    const auto fx = (float) x, fy = (float) y, fw = (float) width, fh = (float) height;
    // The track is 40 percent of the shorter side but at most 6 thick: a height of 10 gives 4, a
    // height of 24 gives 6.
    const auto t = juce::jmin (0.4f * juce::jmin (fw, fh), 6.0f);
    const auto current = slider.getSliderStyle();
    // All styles other than these two are laid out horizontally.
    const bool vertical = current == juce::Slider::LinearVertical || current == juce::Slider::LinearBarVertical;

    g.setColour (slider.findColour (juce::Slider::trackColourId));
    if (vertical)
        g.fillRect (fx + fw / 2.0f - t / 2.0f, fy, t, fh);
    else
        g.fillRect (fx, fy + fh / 2.0f - t / 2.0f, fw, t);

    // Sorting the two positions lets the same code fill in either direction. On a vertical slider
    // y grows downwards, so a minimum at 110 and a thumb at 40 fill from 40 over a length of 70.
    const auto lo = juce::jmin (sliderPos, minSliderPos), hi = juce::jmax (sliderPos, minSliderPos);
    if (lo < hi)
    {
        g.setColour (slider.findColour (juce::Slider::thumbColourId));
        if (vertical)
            g.fillRect (fx + fw / 2.0f - t / 2.0f, lo, t, hi - lo);
        else
            g.fillRect (lo, fy + fh / 2.0f - t / 2.0f, hi - lo, t);
    }

    // A bar shows its value by the filled part alone, so it gets neither thumb nor glow.
    if (style == juce::Slider::LinearBar)
        return;

    // The thumb is at most 14 across, and 2 less than a slider thinner than 16. Its position along
    // the track is rounded to whole pixels: at 50.3 with a size of 14 it starts at 43, which keeps
    // its edge steady while it moves.
    const auto s = (vertical ? juce::jmin (fw, 16.0f) : juce::jmin (fh, 16.0f)) - 2.0f;
    const juce::Rectangle<float> thumb = vertical ? juce::Rectangle<float> (fx + (fw - s) / 2.0f, (float) juce::roundToInt (sliderPos - s / 2.0f), s, s)
                                                  : juce::Rectangle<float> ((float) juce::roundToInt (sliderPos - s / 2.0f), fy + (fh - s) / 2.0f, s, s);
    juce::Path ellipse;
    ellipse.addEllipse (thumb);
    // The glow goes first so that the thumb covers its middle.
    thumbGlow.render (g, ellipse);
    g.setColour (slider.isMouseOverOrDragging() ? juce::Colour (0xFFFFFFFFu) : juce::Colour (0xE6FFFFFFu));
    g.fillEllipse (thumb);
    g.setColour (Theme::Colours::white.withMultipliedAlpha (0.3f));
    g.drawEllipse (thumb, 1.0f);
}

void MainLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    // The cast picks the overload that takes alpha from 0 to 255; a plain integer would be
    // ambiguous with the one taking a float from 0 to 1. 0xF7 is about 97 percent opaque.
    g.setColour (Theme::Colours::backgroundSurface.withAlpha ((juce::uint8) 0xF7));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 6.0f);
    g.setColour (Theme::Colours::textPrimary);
    drawTextFitted (g, juce::Font (13.0f), text, { 6, 4, juce::jmax (0, width - 12), juce::jmax (0, height - 8) },
                    juce::Justification::centredLeft, true);
}

// The window icon and the request for a left-aligned title are ignored. The title is centred in
// the space it is given, not in the whole bar, which keeps it clear of the buttons.
void MainLookAndFeel::drawDocumentWindowTitleBar (juce::DocumentWindow& window, juce::Graphics& g, int w, int h, int titleSpaceX,
                                                  int titleSpaceW, const juce::Image*, bool)
{
    g.setColour (Theme::Colours::backgroundHeader);
    g.fillRect (0, 0, w, h);
    const auto size = (float) h * 0.65f;
    g.setColour (Theme::Colours::textPrimary);
    g.setFont (korvo::fonts::forText (Theme::Fonts::makeOpts (Theme::Fonts::tBold, size > 0.0f ? size : 13.0f), window.getName()));
    g.drawFittedText (window.getName(), titleSpaceX, 0, titleSpaceW, h, juce::Justification::centred, 1);
}

void MainLookAndFeel::drawTableHeaderBackground (juce::Graphics& g, juce::TableHeaderComponent& header)
{
    // A fill with zero alpha changes no pixels, so the header shows what lies behind it, and the
    // framework's own header background is not drawn.
    g.setColour (juce::Colour (0x00000000u));
    g.fillRect (header.getLocalBounds());
}

void MainLookAndFeel::drawTableHeaderColumn (juce::Graphics& g, juce::TableHeaderComponent& header, const juce::String& columnName, int columnId,
                                             int width, int height, bool isMouseOver, bool isMouseDown, int)
{
    g.setColour (isMouseDown ? juce::Colour (0x1AFFFFFFu) : isMouseOver ? juce::Colour (0x0DFFFFFFu) : juce::Colour (0x00000000u));
    g.fillRect (0, 0, width, height);

    if (height > 0)
    {
        g.setColour (Theme::Colours::separator.withMultipliedAlpha (0.5f));
        g.fillRect (width - 1, 0, 1, height);
    }

    // An ID of 0 means that the table is not sorted. The direction is asked of the header itself,
    // so the column flags passed in are not needed.
    const auto sortId = header.getSortColumnId();
    const int sortFlags = sortId == 0 ? 0 : header.isSortedForwards() ? (int) juce::TableHeaderComponent::sortedForwards
                                                                      : (int) juce::TableHeaderComponent::sortedBackwards;
    const bool isSortColumn = sortFlags != 0 && sortId == columnId;

    g.setColour (isSortColumn ? Theme::Colours::textPrimary : Theme::Colours::textSecondary);
    const auto fh = (float) height * 0.55f;
    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, fh > 0.0f ? fh : 13.0f));

    auto textW = (float) juce::jmax (0, width - 16);
    if (isSortColumn)
    {
        // In a column 100 wide and 24 high the arrow is 12 in size and spans 86 to 98, from y 6 to
        // 18. The text loses 16 more, leaving 68 from x = 8, so it ends at 76 and cannot run into
        // the arrow.
        const auto s = juce::jmin ((float) height / 2.0f, 12.0f);
        const auto room = juce::jmin ((float) width, s + 4.0f);
        const auto ax = ((float) width - room) + (room - s) / 2.0f, ay = ((float) height - s) / 2.0f;
        juce::Path arrow;
        // Forward sorting points the arrow up, backward sorting points it down.
        if (sortFlags == juce::TableHeaderComponent::sortedForwards)
            arrow.addTriangle (ax + s / 2.0f, ay, ax, ay + s, ax + s, ay + s);
        else
            arrow.addTriangle (ax + s / 2.0f, ay + s, ax, ay, ax + s, ay);
        g.fillPath (arrow);
        textW -= juce::jmin (textW, s + 4.0f);
    }
    // A name that is too long is cut off without an ellipsis.
    g.drawText (columnName, juce::Rectangle<float> (8.0f, 0.0f, textW, (float) height), juce::Justification::centredLeft, false);
}

void MainLookAndFeel::drawCallOutBoxBackground (juce::CallOutBox&, juce::Graphics& g, const juce::Path& path, juce::Image&)
{
    // The order matters: the fill covers the inner part of the shadow, and the outline goes on top
    // of both. The path already includes the callout's arrow, so all three follow it. The image
    // offered by the framework for caching is not used.
    CachedShadow (juce::Colour (0x47000000u), 16, { 0, 6 }).render (g, path);
    g.setColour (juce::Colour (0xF5FFFFFFu));
    g.fillPath (path);
    g.setColour (juce::Colour (0x1A000000u));
    g.strokePath (path, juce::PathStrokeType (1.0f));
}
