/*
 * Starts from JUCE's dark scheme and gives windows the theme's background colour.
 */
#include "UI/MainLookAndFeel.h"
#include "UI/Theme.h"

MainLookAndFeel::MainLookAndFeel() : juce::LookAndFeel_V4 (juce::LookAndFeel_V4::getDarkColourScheme())
{
    setColour (juce::ResizableWindow::backgroundColourId, Theme::Colours::dspBackground);
}
