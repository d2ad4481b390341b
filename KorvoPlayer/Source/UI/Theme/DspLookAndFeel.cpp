/*
 * Paints buttons, popup menus, combo boxes, sliders, tabs, tooltips and title bars in a dark and a
 * light look. JUCE calls the overridden methods with a size and a state; they choose colours by
 * state and paint through shared helpers for outlines, fitted text and the combo arrow. Both looks
 * send their menus through drawMenuBackground and drawMenuItem with their own MenuColours, so a
 * layout change there reaches both. The dark look paints mainly from theme constants, while the
 * light one also reads back colours registered in its constructor.
 */
#include "UI/Theme/DspLookAndFeel.h"
#include "Compat/FontCompat.h"
#include "Platform/PlatformUtils.h"
#include "UI/Controls/FittedText.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"

namespace detail_LookAndFeel_LightDialogLookAndFeel_cpp
{
// The first four are translucent (0x66 is 40% opacity, 0x88 about 53%), so what lies behind a
// control tints it. The last one is opaque.
const juce::Colour kCol66E8E8E8 { 0x66E8E8E8u };
const juce::Colour kCol88D0D0D0 { 0x88D0D0D0u };
const juce::Colour kCol88DCDCDC { 0x88DCDCDCu };
const juce::Colour kCol88DDDDDD { 0x88DDDDDDu };
const juce::Colour kColFFE83030 { 0xFFE83030u };
} // namespace detail_LookAndFeel_LightDialogLookAndFeel_cpp

namespace
{
using namespace Theme::Colours;

juce::Rectangle<float> outlineRect (int w, int h)
{
    // The half-pixel inset puts a thin stroke on pixel centres, inside the component. A 100 by 24
    // control gives a rectangle from 0.5, 0.5 to 99.5, 23.5. An empty control gives zero size, not
    // a negative one.
    return { 0.5f, 0.5f, (float) juce::jmax (w - 1, 0), (float) juce::jmax (h - 1, 0) };
}

bool isDisabled (const juce::Component& c)
{
    // isEnabled is also false when a parent is disabled, so controls in a disabled panel are
    // painted as disabled.
    return ! c.isEnabled();
}

void fitted (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, juce::Justification j, int lines = 1)
{
    // Set the wanted font on g before calling this: the current font is the starting point for the
    // one chosen to suit the text. It stays set on g afterwards.
    g.setFont (korvo::fonts::forText (g.getCurrentFont(), text));
    // A minimum scale of 0.0f makes JUCE apply its default squeeze limit; it doesn't mean that
    // text may be squashed without end.
    g.drawFittedText (text, area, j, lines, 0.0f);
}

void drawChevron (juce::Graphics& g, int w, int h, juce::Colour colour)
{
    // Keeps the arrow 8 px from the right edge and centres it vertically. At 100 by 25 it runs
    // from (84, 10) down to (88, 15) and up to (92, 10).
    const auto ax = (float) w - 16.0f, ay = ((float) h - 5.0f) * 0.5f;
    juce::Path p;
    p.startNewSubPath (ax, ay);
    p.lineTo (ax + 4.0f, ay + 5.0f);
    p.lineTo (ax + 8.0f, ay);
    g.setColour (colour);
    g.strokePath (p, juce::PathStrokeType (1.2f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}
} // namespace

DspLookAndFeel::DspLookAndFeel()
{
    setUsingNativeAlertWindows (true);
    // These colours serve the parts JUCE paints itself and code that calls findColour. Many
    // methods below use the theme constants directly, so recolouring a control can mean changing
    // both places.
    setColour (juce::TabbedComponent::backgroundColourId, dspPanelBackground);
    setColour (juce::TabbedButtonBar::tabOutlineColourId, dspCardBorder);
    setColour (juce::TextButton::buttonColourId, dspButtonBackground);
    setColour (juce::TextButton::buttonOnColourId, dspFaderMeterLow);
    setColour (juce::ComboBox::backgroundColourId, dspCardBackground);
    setColour (juce::ComboBox::textColourId, dspTextPrimary);
    setColour (juce::ComboBox::outlineColourId, dspCardBorder);
    setColour (juce::PopupMenu::backgroundColourId, dspCardBackground);
    setColour (juce::PopupMenu::textColourId, dspTextPrimary);
    setColour (juce::PopupMenu::highlightedTextColourId, dspTextPrimary);
    // The uint8 cast picks the overload that takes 0 to 255 instead of the float one that takes
    // 0.0 to 1.0. 0x40 is about 25% opacity.
    setColour (juce::PopupMenu::highlightedBackgroundColourId, dspFaderMeterLow.withAlpha ((juce::uint8) 0x40));
    setColour (juce::ScrollBar::thumbColourId, dspCardBorder);
    setColour (juce::ScrollBar::trackColourId, dspPanelBackground);
    setColour (juce::Slider::backgroundColourId, dspFaderTrack);
    setColour (juce::Slider::trackColourId, dspFaderMeterLow);
    setColour (juce::Slider::thumbColourId, dspFaderThumb);
}

void DspLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool isHighlighted, bool isDown)
{
    const bool disabled = isDisabled (button), toggled = button.getToggleState();
    // The order decides which state wins: disabled, toggled, pressed, then hovered. A toggled
    // button therefore looks the same while it is pressed or hovered.
    const auto fill = disabled ? dspCardBackground.darker (0.3f)
                    : toggled  ? dspFaderMeterLow
                    : isDown   ? dspButtonBackground.darker (0.1f)
                    : isHighlighted ? dspButtonHover
                                    : dspButtonBackground;
    const auto area = outlineRect (button.getWidth(), button.getHeight());
    g.setColour (fill);
    g.fillRoundedRectangle (area, 3.0f);
    g.setColour (disabled ? dspCardBorder.withAlpha ((juce::uint8) 0x26) : toggled ? dspFaderMeterLow.brighter (0.2f) : dspButtonBorder);
    g.drawRoundedRectangle (area, 3.0f, 0.5f);
}

void DspLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // Disabled is tested before toggled here as in the background, so the text and the fill of a
    // disabled toggled button agree.
    g.setColour (isDisabled (button) ? dspTextSecondary.withAlpha ((juce::uint8) 0x66)
                 : button.getToggleState() ? dspPanelBackground
                                           : dspTextPrimary);
    g.setFont (Theme::Fonts::getBodyFont (12.0f));
    // Leaves 4 px free on each side: a 100 px button gives the text 92 px. Below 8 px the width
    // stays at 0.
    fitted (g, button.getButtonText(), { 4, 0, juce::jmax (button.getWidth() - 8, 0), button.getHeight() }, juce::Justification::centred);
}

//==============================================================================
DspLookAndFeel::MenuColours DspLookAndFeel::getMenuColours()
{
    MenuColours c;
    c.fill = dspCardBackground;
    c.border = dspCardBorder;
    c.separator = dspCardBorder.withAlpha ((juce::uint8) 0x80);
    // The highlight is only a 20% tint (0x33 of 255), so highlighted text can keep its normal
    // colour. The light menu has an opaque highlight and changes its text colour instead.
    c.highlight = dspFaderMeterLow.withAlpha ((juce::uint8) 0x33);
    c.textHighlighted = c.text = dspTextPrimary;
    c.tickHighlighted = dspTextPrimary;
    c.tick = dspFaderMeterLow;
    c.shortcutHighlighted = dspTextSecondary.withAlpha ((juce::uint8) 0xB2);
    c.shortcut = dspTextSecondary;
    c.shadow = true;
    c.tickInIconFace = true;
    return c;
}

void DspLookAndFeel::drawMenuBackground (juce::Graphics& g, int w, int h, const MenuColours& c)
{
    // The fill covers the full size, while the border uses the half-pixel rectangle. Pixels
    // outside the rounded corners aren't painted by either.
    g.setColour (c.fill);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) w, (float) h, 4.0f);
    g.setColour (c.border);
    g.drawRoundedRectangle (outlineRect (w, h), 4.0f, 0.5f);
    if (c.shadow)
    {
        juce::Path p;
        p.addRoundedRectangle (outlineRect (w, h), 4.0f);
        juce::DropShadow (juce::Colour (0x66000000u), 8, { 0, 2 }).drawForPath (g, p);
    }
}

void DspLookAndFeel::drawMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isHighlighted, bool isTicked,
                                   bool hasSubMenu, const juce::String& text, const juce::String& shortcutKeyText, const MenuColours& c)
{
    const auto x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    if (isSeparator)
    {
        g.setColour (c.separator);
        g.fillRect (x + 8, y, juce::jmax (w - 16, 0), h <= 0 ? 0 : 1);
        return;
    }

    if (isHighlighted)
    {
        g.setColour (c.highlight);
        g.fillRoundedRectangle ((float) x + 2.0f, (float) y + 1.0f, (float) juce::jmax (0, w - 4), (float) juce::jmax (0, h - 2), 2.0f);
    }

    g.setColour (isHighlighted ? c.textHighlighted : c.text);
    // The rectangle left for the tick column and the text, cut down step by step below. An item of
    // 180 by 24 at 0, 0 starts with 10, 2, 160, 20.
    juce::Rectangle<int> t (x + 10, y + 2, juce::jmax (w - 20, 0), juce::jmax (h - 4, 0));

    if (isTicked)
    {
        const auto column = t.removeFromLeft (juce::jmin (14, t.getWidth()));
        g.setColour (isHighlighted ? c.tickHighlighted : c.tick);
        // The dark menu draws it in the icon face; the light one, and the dark one without that
        // face, in the symbol face (the Inter faces have no heavy check mark).
        const auto tickMark = juce::String::charToString ((juce::juce_wchar) 0x2714);
        if (c.tickInIconFace && PlatformUtils::iconFontDraws (tickMark))
            PlatformUtils::setIconFont (g, 12.0f, juce::Font::plain);
        else
            g.setFont (korvo::fonts::symbolFont (12.0f));
        g.drawFittedText (juce::String::charToString ((juce::juce_wchar) 0x2714), column, juce::Justification::centredLeft, 1, 0.0f);
        t.removeFromLeft (juce::jmin (4, t.getWidth()));
    }
    else
    {
        // Must equal the 14 px tick column plus the 4 px gap of the other branch, so that ticked
        // and unticked texts line up. In the 180 px example both start at x 28.
        t.removeFromLeft (juce::jmin (18, t.getWidth()));
    }

    g.setFont (Theme::Fonts::getBodyFont (12.0f));
    fitted (g, text, t, juce::Justification::centredLeft);

    // Shared by the shortcut text and the submenu arrow, so both change together when the item is
    // highlighted.
    const auto shortcutColour = isHighlighted ? c.shortcutHighlighted : c.shortcut;
    if (shortcutKeyText.isNotEmpty())
    {
        g.setColour (shortcutColour);
        g.setFont (Theme::Fonts::getCaptionFont (10.0f));
        g.drawFittedText (shortcutKeyText, t, juce::Justification::centredRight, 1, 0.0f);
    }

    if (hasSubMenu)
    {
        // For an item of 180 by 24 at 0, 0 the arrow's flat side is at x 168, from y 7 to 17, and
        // its tip is at (173, 12).
        const auto ax = (float) (x + w - 12), cy = (float) (y + h / 2);
        juce::Path arrow;
        arrow.addTriangle (ax, cy - 5.0f, ax + 5.0f, cy, ax, cy + 5.0f);
        g.setColour (shortcutColour);
        g.fillPath (arrow);
    }
}

void DspLookAndFeel::drawPopupMenuBackgroundWithOptions (juce::Graphics& g, int w, int h, const juce::PopupMenu::Options&)
{
    drawMenuBackground (g, w, h, getMenuColours());
}

void DspLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool, bool isHighlighted,
                                        bool isTicked, bool hasSubMenu, const juce::String& text, const juce::String& shortcutKeyText,
                                        const juce::Drawable*, const juce::Colour*)
{
    // The active flag, the item's icon and its own text colour aren't passed on, so they have no
    // effect on the drawing. Symbols that a menu needs must be part of the item text.
    drawMenuItem (g, area, isSeparator, isHighlighted, isTicked, hasSubMenu, text, shortcutKeyText, getMenuColours());
}

void DspLookAndFeel::getIdealPopupMenuItemSize (const juce::String&, bool, int standardMenuItemHeight, int& idealWidth, int& idealHeight)
{
    // The width doesn't depend on the text; a long text is squeezed or shortened when it is drawn.
    // A standard height of 0 or less means none was given, and 24 is used.
    idealWidth = 180;
    idealHeight = standardMenuItemHeight > 0 ? standardMenuItemHeight : 24;
}

//==============================================================================
void DspLookAndFeel::drawComboBox (juce::Graphics& g, int w, int h, bool isButtonDown, int, int, int, int, juce::ComboBox& box)
{
    // Pressed wins over hovered. The false argument leaves child components out of the hover test.
    const auto fill = isButtonDown ? dspCardBackground.darker (0.05f) : box.isMouseOver (false) ? dspCardBackground.brighter (0.05f) : dspCardBackground;
    g.setColour (fill);
    g.fillRoundedRectangle (outlineRect (w, h), 3.0f);
    g.setColour (dspCardBorder);
    g.drawRoundedRectangle (outlineRect (w, h), 3.0f, 0.5f);
    drawChevron (g, w, h, dspTextSecondary);
}

void DspLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The base call comes first because it sets bounds and a font of its own, which the lines
    // below replace. In the other order these settings would be lost.
    juce::LookAndFeel_V4::positionComboBoxText (box, label);
    label.setBounds (1, 1, box.getWidth() - 2, box.getHeight() - 2);
    label.setFont (Theme::Fonts::getBodyFont (12.0f));
    label.setJustificationType (juce::Justification::centredLeft);
    label.setColour (juce::Label::textColourId, dspTextPrimary);
    // The label covers the whole box except a 1 px rim, including the arrow, so an opaque
    // background would hide what drawComboBox painted.
    label.setColour (juce::Label::backgroundColourId, transparent);
}

void DspLookAndFeel::drawLinearSlider (juce::Graphics& g, int xi, int yi, int wi, int hi, float sliderPos, float, float,
                                       juce::Slider::SliderStyle, juce::Slider& slider)
{
    const auto x = (float) xi, y = (float) yi, w = (float) wi, h = (float) hi;
    const auto style = slider.getSliderStyle();
    // Any style other than these two is painted as a vertical slider by the else branch below.
    const bool horizontal = style == juce::Slider::LinearHorizontal || style == juce::Slider::LinearBar;

    const auto drawThumb = [&] (juce::Rectangle<float> r)
    {
        g.setColour (dspFaderThumb);
        g.fillEllipse (r);
        g.setColour (dspFaderMeterLow.withAlpha ((juce::uint8) 0x4C));
        g.drawEllipse (r, 0.5f);
    };

    if (horizontal)
    {
        // Centres the 4 px track in the height: with y 0 and h 24 it covers 10 to 14, and the 10
        // px thumb covers 7 to 17.
        const auto ty = y + (h - 4.0f) / 2.0f;
        g.setColour (dspFaderTrack);
        g.fillRoundedRectangle (x, ty, w, 4.0f, 2.0f);
        // sliderPos is a pixel position, not the slider's value. Up to 1 px from the left end
        // neither fill nor thumb is painted, only the track.
        if (sliderPos > x + 1.0f)
        {
            g.setColour (dspFaderMeterLow);
            g.fillRoundedRectangle (x, ty, sliderPos - x, 4.0f, 2.0f);
            drawThumb ({ sliderPos - 5.0f, y + (h - 10.0f) / 2.0f, 10.0f, 10.0f });
        }
    }
    else
    {
        const auto tx = x + (w - 4.0f) / 2.0f;
        g.setColour (dspFaderTrack);
        g.fillRoundedRectangle (tx, y, 4.0f, h, 2.0f);
        // Here y grows downwards and the fill rises from the bottom: with y 0, h 100 and sliderPos
        // 30 it covers 30 to 100, which is 70 px. Within 1 px of the bottom only the track is
        // painted.
        if (y + h > sliderPos + 1.0f)
        {
            g.setColour (dspFaderMeterLow);
            g.fillRoundedRectangle (tx, sliderPos, 4.0f, y + h - sliderPos, 2.0f);
            drawThumb ({ x + (w - 10.0f) / 2.0f, sliderPos - 5.0f, 10.0f, 10.0f });
        }
    }
}

juce::Label* DspLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    // Starts from JUCE's own text box, which keeps its editing behaviour, and changes only colours
    // and font. The slider takes ownership of the returned label.
    auto* label = juce::LookAndFeel_V4::createSliderTextBox (slider);
    label->setColour (juce::Label::textColourId, textValue);
    label->setColour (juce::Label::backgroundColourId, transparent);
    label->setColour (juce::Label::outlineColourId, transparent);
    label->setFont (Theme::Fonts::getCaptionFont (10.0f));
    return label;
}

juce::Slider::SliderLayout DspLookAndFeel::getSliderLayout (juce::Slider& slider)
{
    auto layout = juce::LookAndFeel_V2::getSliderLayout (slider);
    const auto style = slider.getSliderStyle();
    // The base layout leaves room for the thumb at both ends. Without a text box a horizontal
    // slider takes the full bounds instead, so its track reaches both edges. Vertical sliders, and
    // those with a text box, keep the base layout.
    if ((style == juce::Slider::LinearHorizontal || style == juce::Slider::LinearBar) && slider.getTextBoxPosition() == juce::Slider::NoTextBox)
        layout.sliderBounds = slider.getLocalBounds();
    return layout;
}

void DspLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int w, int h)
{
    g.setColour (backgroundSurface.darker (0.1f));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) w, (float) h, 3.0f);
    g.setColour (separator.withAlpha ((juce::uint8) 0x66));
    g.drawRoundedRectangle (outlineRect (w, h), 3.0f, 0.5f);
    g.setColour (textPrimary);
    g.setFont (Theme::Fonts::getCaptionFont (13.0f));
    // Allows two lines; text that still doesn't fit is squeezed and then cut short.
    fitted (g, text, { 6, 2, juce::jmax (w - 12, 0), juce::jmax (h - 4, 0) }, juce::Justification::centredLeft, 2);
}

void DspLookAndFeel::drawDocumentWindowTitleBar (juce::DocumentWindow& window, juce::Graphics& g, int w, int h, int titleSpaceX,
                                                 int titleSpaceW, const juce::Image*, bool)
{
    // Nothing to paint in an empty title bar.
    if (w < 1 || h < 1)
        return;
    g.setColour (backgroundHeader);
    g.fillRect (0, 0, w, h);

    const auto m = titleSpaceW + 2 * titleSpaceX;
    if (w - m > 0)
    {
        g.setColour (juce::Colour (0xFFFFFFFFu));
        g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::dRegular, 18.0f));
        fitted (g, window.getName(), { m / 2, 0, w - m, h }, juce::Justification::centred);
    }

    g.setColour (separator.withAlpha ((juce::uint8) 0x4C));
    g.fillRect (0, h - 1, w, 1);
}

juce::Button* DspLookAndFeel::makeWindowButton (int buttonType, juce::Colour normal, juce::Colour over)
{
    // A raw pointer because JUCE's window takes ownership of the button it gets back.
    auto* button = new juce::DrawableButton ("winButton", juce::DrawableButton::ImageFitted);
    button->setClickingTogglesState (false);
    // Clicking a window button must not take the keyboard focus from the control that has it.
    button->setMouseClickGrabsKeyboardFocus (false);
    const auto make = [buttonType] (juce::Colour c)
    {
        // JUCE passes 1 for minimise, 2 for maximise and 4 for close, so everything other than 1
        // and 2 gets the close icon.
        return buttonType == 1 ? SvgIcons::createMinimizeIcon (10.0f, c, 212)
             : buttonType == 2 ? SvgIcons::createMaximizeIcon (10.0f, c, 212)
                               : SvgIcons::createCloseIcon (10.0f, c, 212);
    };
    const auto normalImage = make (normal);
    const auto overImage = make (over);
    // setImages copies both drawables, so the local ones may be destroyed on return.
    button->setImages (normalImage.get(), overImage.get());
    return button;
}

juce::Button* DspLookAndFeel::createDocumentWindowButton (int buttonType)
{
    return makeWindowButton (buttonType, textSecondary, white);
}

void DspLookAndFeel::positionDocumentWindowButtons (juce::DocumentWindow&, int, int, int titleBarW, int titleBarH, juce::Button* minimiseButton,
                                                    juce::Button* maximiseButton, juce::Button* closeButton, bool)
{
    // Buttons are placed from the right edge inwards. A bar of 400 by 32 gives s 28, b 20 and y 6,
    // with close at x 372, maximise at 348 and minimise at 324. Above a height of 28 the buttons
    // stop growing and are only centred. The flag for buttons on the left is ignored.
    const auto s = juce::jmin (titleBarH, 28);
    const auto b = s - 8;
    const auto y = (titleBarH - b) / 2;
    auto x = titleBarW - s;
    for (auto* button : { closeButton, maximiseButton, minimiseButton })
    {
        // A button the window doesn't have takes no space, so the next one moves into its place.
        if (button == nullptr)
            continue;
        button->setBounds (x, y, b, b);
        x -= s - 4;
    }
}

int DspLookAndFeel::getTabButtonBestWidth (juce::TabBarButton& button, int)
{
    // Keep this font the same as in drawTabButton, or the measured width won't fit the drawn text.
    // A text 80.2 px wide gives 81 + 32 = 113; drawing takes 20 px of that as margins.
    const auto font = Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 16.0f);
    return (int) std::ceil (font.getStringWidthFloat (button.getButtonText())) + 32;
}

void DspLookAndFeel::drawTabButton (juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver, bool isMouseDown)
{
    const auto w = button.getWidth(), h = button.getHeight();
    const bool front = button.getToggleState();
    juce::Colour text;
    // The front tab is tested first, so hovering over it changes nothing. A tab that is neither in
    // front nor hovered paints no background, and the tab bar shows through.
    if (front)
    {
        g.setColour (dspPanelBackground);
        g.fillRect (0, 0, w, h);
        text = dspFaderMeterLow;
    }
    else if (isMouseOver || isMouseDown)
    {
        g.setColour (dspHeaderBackground.withAlpha ((juce::uint8) 0x80));
        g.fillRect (0, 0, w, h);
        text = dspTextPrimary;
    }
    else
    {
        text = dspTextSecondary;
    }

    g.setColour (text);
    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 16.0f));
    fitted (g, button.getButtonText(), { 10, 2, juce::jmax (w - 20, 0), juce::jmax (h - 4, 0) }, juce::Justification::centred);

    // Painted last, so that the 2 px underline lies on top of the tab's background.
    if (front)
    {
        g.setColour (dspFaderMeterLow);
        g.fillRect (0, h - 2, w, 2);
    }
}

//==============================================================================
using namespace detail_LookAndFeel_LightDialogLookAndFeel_cpp;

namespace
{
bool isAccentButton (juce::Button& b)
{
    // A button is marked as an accent button only by its colour: set buttonColourId to exactly one
    // of these two values. The comparison includes alpha, so a faded version of the same colour
    // doesn't count.
    const auto c = b.findColour (juce::TextButton::buttonColourId);
    return c == juce::Colour (0xFFE8A635u) || c == accentPink;
}
} // namespace

LightDialogLookAndFeel::LightDialogLookAndFeel()
{
    setColour (juce::TextButton::buttonColourId, kCol66E8E8E8);
    setColour (juce::TextButton::buttonOnColourId, kColFFE83030);
    setColour (juce::TextButton::textColourOffId, placeholderGray);
    setColour (juce::TextButton::textColourOnId, placeholderGray);
    setColour (juce::ComboBox::backgroundColourId, kCol66E8E8E8);
    setColour (juce::ComboBox::textColourId, placeholderGray);
    setColour (juce::DrawableButton::backgroundColourId, transparent);
    setColour (juce::DrawableButton::backgroundOnColourId, transparent);
    // getMenuColours reads the popup background, text and highlight colours back from here, so
    // these entries do control the menu painting. The header colour isn't read there.
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xFFFFFFFFu));
    setColour (juce::PopupMenu::textColourId, placeholderGray);
    setColour (juce::PopupMenu::headerTextColourId, placeholderGray);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xFFE8A635u));
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colour (0xFFFFFFFFu));
}

void LightDialogLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                                   bool isHighlighted, bool isDown)
{
    auto fill = backgroundColour;
    // Without hover or press the colour handed in by JUCE is used as it is. An accent button
    // changes to its "on" colour in both cases, while others get a slightly darker grey when
    // pressed than when hovered.
    if (isHighlighted || isDown)
        fill = isAccentButton (button) ? button.findColour (juce::TextButton::buttonOnColourId) : isDown ? kCol88D0D0D0 : kCol88DCDCDC;
    const auto area = outlineRect (button.getWidth(), button.getHeight());
    g.setColour (fill);
    g.fillRoundedRectangle (area, 3.0f);
    g.setColour (dialogCheckboxBorder);
    g.drawRoundedRectangle (area, 3.0f, 0.5f);
}

void LightDialogLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    drawButtonTextImpl (g, button);
}

void LightDialogLookAndFeel::drawButtonTextImpl (juce::Graphics& g, juce::TextButton& button, float)
{
    // Accent is tested before disabled, so a disabled accent button keeps its white text. The dark
    // look has no such case and tests disabled first.
    g.setColour (isAccentButton (button) ? juce::Colour (0xFFFFFFFFu)
                 : isDisabled (button)   ? dialogTextSecondary // readable (5.3:1 on the input grey), lighter than enabled text
                 : button.getToggleState() ? sidebarSectionTitle
                                           : placeholderGray);
    g.setFont (Theme::Fonts::getBodyFont (12.0f));
    fitted (g, button.getButtonText(), { 4, 0, juce::jmax (button.getWidth() - 8, 0), button.getHeight() }, juce::Justification::centred);
}

DspLookAndFeel::MenuColours LightDialogLookAndFeel::getMenuColours()
{
    MenuColours c;
    c.fill = findColour (juce::PopupMenu::backgroundColourId);
    c.border = dialogBorder;
    c.separator = dialogBorder;
    c.highlight = findColour (juce::PopupMenu::highlightedBackgroundColourId);
    c.textHighlighted = findColour (juce::PopupMenu::highlightedTextColourId);
    c.text = findColour (juce::PopupMenu::textColourId);
    c.tickHighlighted = juce::Colour (0xFFFFFFFFu);
    c.tick = juce::Colour (0xFFE8A635u);
    c.shortcutHighlighted = juce::Colour (0xB2FFFFFFu);
    c.shortcut = dialogTextSecondary;
    c.shadow = false;
    return c;
}

void LightDialogLookAndFeel::drawPopupMenuBackgroundWithOptions (juce::Graphics& g, int w, int h, const juce::PopupMenu::Options&)
{
    drawMenuBackground (g, w, h, getMenuColours());
}

void LightDialogLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool, bool isHighlighted,
                                                bool isTicked, bool hasSubMenu, const juce::String& text,
                                                const juce::String& shortcutKeyText, const juce::Drawable*, const juce::Colour*)
{
    drawMenuItem (g, area, isSeparator, isHighlighted, isTicked, hasSubMenu, text, shortcutKeyText, getMenuColours());
}

void LightDialogLookAndFeel::drawComboBox (juce::Graphics& g, int w, int h, bool isButtonDown, int, int, int, int, juce::ComboBox& box)
{
    const auto fill = isButtonDown ? dialogInputBg.darker (0.05f) : box.isMouseOver (false) ? dialogInputBg.brighter (0.05f) : dialogInputBg;
    g.setColour (fill);
    g.fillRoundedRectangle (outlineRect (w, h), 3.0f);
    // The box is asked first, so an outline or arrow colour set on a single combo box wins over
    // the one of the look. The fill above doesn't consult the box.
    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle (outlineRect (w, h), 3.0f, 0.5f);
    drawChevron (g, w, h, box.findColour (juce::ComboBox::arrowColourId));
}

void LightDialogLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // As in the dark look, the base call has to run before its bounds and font are replaced.
    juce::LookAndFeel_V4::positionComboBoxText (box, label);
    label.setBounds (1, 1, box.getWidth() - 2, box.getHeight() - 2);
    label.setFont (Theme::Fonts::getBodyFont (12.0f));
    label.setJustificationType (juce::Justification::centredLeft);
    label.setColour (juce::Label::textColourId, box.findColour (juce::ComboBox::textColourId));
    label.setColour (juce::Label::backgroundColourId, transparent);
}

void LightDialogLookAndFeel::drawDocumentWindowTitleBar (juce::DocumentWindow& window, juce::Graphics& g, int w, int h, int, int,
                                                         const juce::Image*, bool drawTitleTextOnLeft)
{
    // A window that isn't opaque gets a tint of about 32% (0x52 of 255), so what lies behind the
    // title bar stays visible.
    g.setColour (window.isOpaque() ? dialogBackground : dialogVibrancyTint.withAlpha ((juce::uint8) 0x52));
    g.fillRect (0, 0, w, h);
    g.setColour (kCol88DDDDDD);
    g.fillRect (0, h - 1, w, 1);

    g.setColour (sidebarSectionTitle);
    // drawText is called directly below, without the fitted helper, so the font has to be matched
    // to the title here.
    g.setFont (korvo::fonts::forText (Theme::Fonts::makeOpts (Theme::Fonts::dRegular, 14.0f), window.getName()));
    // In a bar 400 px wide a left title covers 48 to 384. The other case covers 16 to 296, which
    // keeps 104 px free on the right, where positionDocumentWindowButtons puts the buttons.
    const auto area = drawTitleTextOnLeft ? juce::Rectangle<float> (48.0f, 0.0f, (float) w - 64.0f, (float) h)
                                          : juce::Rectangle<float> (16.0f, 0.0f, (float) w - 120.0f, (float) h);
    // A narrow window makes the width zero or negative, for example at 120 px in the second case,
    // and the title is then left out.
    if (area.getWidth() > 0.0f)
        g.drawText (window.getName(), area, juce::Justification::centredLeft, true);
}

juce::Button* LightDialogLookAndFeel::createDocumentWindowButton (int buttonType)
{
    return makeWindowButton (buttonType, dialogTextPrimary, sidebarSectionTitle);
}

// Lines of right-to-left text that wraps are each in display order.
void DspLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label) { korvo::text::drawLabel (*this, g, label); }
