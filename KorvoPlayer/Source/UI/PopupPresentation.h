#pragma once

#include "KorvoPch.h"
#include "UI/Controls/AwayFromPlayer.h"

// How the main window's small popups are shown: each lives on the desktop as its own temporary
// borderless window, while a transparent overlay over the window's content catches the click
// that closes it (and keeps that click from reaching the control underneath). Message thread.
namespace popup
{
struct Overlay : juce::Component, private juce::Timer, private juce::KeyListener
{
    Overlay();
    ~Overlay() override;

    std::function<void()> onClick;
    void mouseDown (const juce::MouseEvent&) override
    {
        if (onClick)
            onClick();
    }
    void paint (juce::Graphics&) override {}

    // While this overlay is up, keeps `popup` with the player: a window the window manager does
    // not stack lies over every other window, so it leaves the screen while another program has
    // the focus, or another of the player's windows lying over it (the help it opened), or the
    // player is minimised, and comes back when the player has the focus again.
    void follow (juce::Component& popup);

private:
    void timerCallback() override;
    bool hasFocusOnPlayer() const;
    // A key the popup did not use (the popups have no keys of their own beyond their text
    // fields) goes to the player window under it, which takes the keyboard back with it.
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
    // Escape while the overlay holds the player's keyboard: as in the popup, it does nothing.
    bool keyPressed (const juce::KeyPress& key) override;
    juce::Component::SafePointer<juce::Component> followed;
    AwayFromPlayer awayWatch;
    bool hiddenWhileAway = false;
};

struct DisplayArea
{
    juce::Rectangle<int> total, user;
};

// The display whose total area overlaps `rect` most (a later display wins a tie), or none.
std::optional<DisplayArea> displayFor (juce::Rectangle<int> rect, const std::vector<DisplayArea>& displays);
// The displays juce::Desktop knows, in its order.
std::vector<DisplayArea> currentDisplays();

// Above an anchor: centred 180 px left of the anchor's centre and kept inside the user area
// horizontally; 8 px above the anchor, or at the area's top when that is higher.
juce::Rectangle<int> placeAboveAnchor (juce::Rectangle<int> anchorOnScreen, int width, int height,
                                       const std::vector<DisplayArea>& displays);

// A drop-down of up to `height` whose top-left would be `below`, kept inside the user area of
// the display under that point (8 px from its top and bottom): moved in horizontally, and as
// tall as the room below allows. With less room below than `minHeight` and more room above
// `aboveBottom` (the lowest y its bottom may take upwards), it opens upwards instead.
juce::Rectangle<int> placeDropDown (juce::Point<int> below, int aboveBottom, int width, int height, int minHeight,
                                    const std::vector<DisplayArea>& displays);

// Creates the overlay on first use, puts it in front of `parent` over its whole area.
void coverParent (std::unique_ptr<Overlay>& overlay, juce::Component& parent, std::function<void()> onClick);
// Puts `popup` on the desktop as a temporary window at `screenBounds`, visible and in front,
// following the player as long as `overlay` (already over the player) is up.
void putOnDesktop (juce::Component& popup, juce::Rectangle<int> screenBounds, Overlay& overlay);
// Hides the popup, takes it off the desktop and hides the overlay.
void takeDown (juce::Component& popup, Overlay* overlay);
// The panel every popup paints first: an opaque light base, the dialog background over it in a
// rounded rectangle, outlined.
void paintPanel (juce::Graphics& g, juce::Rectangle<float> bounds, float cornerRadius);
} // namespace popup
