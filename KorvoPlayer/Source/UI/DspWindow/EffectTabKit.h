#pragma once

#include "KorvoPch.h"
#include "UI/Controls/Buttons.h"
#include "UI/DspWindow/DSPControl.h"

// Small pieces shared by the effect tabs: the fader-row rule, label and combo looks, the reset
// button and the quiet switch refresh. Message thread only.
namespace effecttab
{
// Lays n faders out across a span of width `span` starting at x0: each at most 130 wide, the gaps
// held to 4..20 (so a narrow span can push the row past its edges), all 230 high at y.
void layoutFaderRow (const std::vector<FaderControl*>& faders, int x0, int span, int y);
// The same row across a card's width, below its title.
void layoutFaderRowInCard (const std::vector<FaderControl*>& faders, const juce::Rectangle<int>& card);

// The label beside a combo box (semibold 12, primary text) or an option label (semibold 11,
// secondary text, right aligned).
void styleComboLabel (juce::Label&, const juce::String& text);
void styleOptionLabel (juce::Label&, const juce::String& text);
void styleCombo (juce::ComboBox&);

// The icon of every tab's reset button.
std::unique_ptr<juce::Drawable> resetIcon (float size, juce::Colour, juce::uint8 alpha);
std::unique_ptr<ResetButton> makeResetButton();

// Shows a card's header switch and lays the card out for it.
void enableHeaderSwitch (CardComponent&);

// Mirrors a setting on a switch; it animates only when its state changes.
void showSwitch (ToggleSwitch&, bool on);

// Puts a value on a fader and its text without running its change handler.
void showValue (FaderControl&, double value);
} // namespace effecttab
