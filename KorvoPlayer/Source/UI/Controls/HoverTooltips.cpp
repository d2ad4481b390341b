/*
 * Every counted mouse event in the owner restarts one countdown; the tooltip window is built if
 * absent and destroyed when the countdown ends.
 */
#include "UI/Controls/HoverTooltips.h"

HoverTooltips::HoverTooltips (juce::Component& ownerIn, int delay, int rest,
                              std::function<void (juce::TooltipWindow&)> prepareIn)
    : owner (ownerIn), delayMs (delay), restMs (rest), prepare (std::move (prepareIn))
{
    owner.addMouseListener (this, true);
}

HoverTooltips::~HoverTooltips()
{
    owner.removeMouseListener (this);
}

void HoverTooltips::moved (const juce::MouseEvent& e)
{
    const auto position = e.getScreenPosition().toFloat();
    // The exchange stores the new position while comparing with the old one.
    if (position == std::exchange (lastPosition, position))
        return;
    touch();
}

void HoverTooltips::touch()
{
    if (window == nullptr)
    {
        window = std::make_unique<juce::TooltipWindow> (&owner, delayMs);
        if (prepare)
            prepare (*window);
    }
    // Restarts a running countdown: with 6000, an event at 5000 ms moves expiry to 11000.
    startTimer (restMs);
}

void HoverTooltips::timerCallback()
{
    // A juce::Timer repeats until stopped.
    stopTimer();
    window.reset();
}
