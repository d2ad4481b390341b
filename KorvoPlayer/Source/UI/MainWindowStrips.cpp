/*
 * Paints a dark translucent band with a separator line and the program's name, and lets mouse
 * clicks pass through to whatever lies beneath.
 */
#include "UI/MainWindowStrips.h"
#include "UI/SvgIcons.h"
#include "UI/Theme.h"

TitleBarStrip::TitleBarStrip()
{
    setInterceptsMouseClicks (false, false);
}

void TitleBarStrip::paint (juce::Graphics& g)
{
    auto area = getLocalBounds();
    g.setColour (juce::Colours::black.withAlpha (0.18f));
    g.fillRect (area);
    g.setColour (Theme::Colours::sidebarSeparator.withMultipliedAlpha (0.35f));
    // Taking the line off area first centres the name in the space above it.
    g.fillRect (area.removeFromBottom (1));

    g.setColour (Theme::Colours::white.withAlpha (0.92f));
    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 17.0f));
    g.drawText ("Korvo Player", area.withTrimmedLeft (20), juce::Justification::centredLeft, true);
}
