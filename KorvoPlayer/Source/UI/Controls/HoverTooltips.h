#pragma once

#include "KorvoPch.h"

// The tooltips of one window, kept only while the pointer moves over it. A juce::TooltipWindow
// polls the pointer eight times a second for as long as it exists, and as a global mouse listener
// makes the desktop poll the X server ten times a second as well: with the pointer resting, or
// elsewhere, that would run for ever. The tooltip window is made at the first mouse event in the
// owner or any of its children and dropped once no event came for `restMs` (a tip still showing
// then goes with it). Message thread.
class HoverTooltips : private juce::MouseListener, private juce::Timer
{
public:
    HoverTooltips (juce::Component& owner, int delayMs, int restMs = 6000,
                   std::function<void (juce::TooltipWindow&)> prepare = {});
    ~HoverTooltips() override;

    // The current tooltip window, or null while the pointer rests.
    juce::TooltipWindow* getWindow() const noexcept { return window.get(); }

private:
    // Showing or hiding a tip sends a move, an enter and an exit where the pointer already is:
    // only a pointer that moved counts, or a tip would keep its own window alive.
    void mouseEnter (const juce::MouseEvent& e) override { moved (e); }
    void mouseExit (const juce::MouseEvent& e) override { moved (e); }
    void mouseMove (const juce::MouseEvent& e) override { moved (e); }
    void mouseDown (const juce::MouseEvent&) override { touch(); }
    void mouseDrag (const juce::MouseEvent&) override { touch(); }
    void mouseUp (const juce::MouseEvent&) override { touch(); }
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override { touch(); }
    void moved (const juce::MouseEvent& e);
    void touch();
    void timerCallback() override;

    juce::Component& owner;
    const int delayMs, restMs;
    std::function<void (juce::TooltipWindow&)> prepare;
    std::unique_ptr<juce::TooltipWindow> window;
    juce::Point<float> lastPosition { -1.0e9f, -1.0e9f };

    JUCE_DECLARE_NON_COPYABLE (HoverTooltips)
};
