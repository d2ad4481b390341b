/*
 * Places rows of faders and gives the effect tabs' labels, combo boxes, switches and reset buttons
 * a common look and behaviour. The functions keep no state of their own and act on the controls
 * passed in, which stay owned by the caller.
 */
#include "UI/DspWindow/EffectTabKit.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"

namespace effecttab
{
void layoutFaderRow (const std::vector<FaderControl*>& faders, int x0, int span, int y)
{
    const int n = (int) faders.size();
    if (n == 0)
        return;
    const int usable = span - 8;
    const int f = juce::jmin (usable / n, 130);
    // With three faders in a span of 500, usable is 492, each fader is capped at 130, the gap of
    // 51 is cut to 20, and the row starts 35 pixels in. A single fader has no gap, which also
    // avoids dividing by zero.
    const int g = n > 1 ? juce::jlimit (4, 20, (usable - n * f) / (n - 1)) : 0;
    const int first = x0 + (span - n * f - (n - 1) * g) / 2;
    for (int i = 0; i < n; ++i)
        faders[(size_t) i]->setBounds (first + i * (f + g), y, f, 230);
}

void layoutFaderRowInCard (const std::vector<FaderControl*>& faders, const juce::Rectangle<int>& card)
{
    layoutFaderRow (faders, card.getX(), card.getWidth(), card.getY() + 36);
}

void styleComboLabel (juce::Label& l, const juce::String& text)
{
    l.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 12.0f));
    l.setColour (juce::Label::textColourId, Theme::Colours::textPrimary);
    l.setJustificationType (juce::Justification::centredLeft);
    l.setText (text, juce::dontSendNotification);
}

void styleOptionLabel (juce::Label& l, const juce::String& text)
{
    l.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 11.0f));
    l.setColour (juce::Label::textColourId, Theme::Colours::textSecondary);
    l.setJustificationType (juce::Justification::centredRight);
    l.setText (text, juce::dontSendNotification);
}

void styleCombo (juce::ComboBox& box)
{
    using namespace Theme::Colours;
    box.setColour (juce::ComboBox::backgroundColourId, dspButtonBackground);
    box.setColour (juce::ComboBox::textColourId, dspTextPrimary);
    box.setColour (juce::ComboBox::arrowColourId, dspFaderMeterLow);
    box.setColour (juce::ComboBox::outlineColourId, dspButtonBorder);
}

std::unique_ptr<juce::Drawable> resetIcon (float size, juce::Colour colour, juce::uint8 alpha)
{
    return SvgIcons::createResetIcon (size, colour, alpha);
}

std::unique_ptr<ResetButton> makeResetButton()
{
    return std::make_unique<ResetButton> ("Reset", resetIcon);
}

void enableHeaderSwitch (CardComponent& card)
{
    card.hasSwitch = true;
    card.headerSwitch.setVisible (true);
    card.addAndMakeVisible (card.headerSwitch);
    // Called directly because the card's size has not changed, so JUCE would not trigger a layout
    // itself.
    card.resized();
}

void showSwitch (ToggleSwitch& s, bool on)
{
    s.setOn (on); // animates, and only on a change
}

void showValue (FaderControl& f, double value)
{
    f.slider.setValue (value, juce::dontSendNotification);
    // The silent setValue does not run the slider's change callback, so the text has to be
    // refreshed explicitly.
    f.updateValueText();
}
} // namespace effecttab
