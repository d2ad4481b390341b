#pragma once

#include "KorvoPch.h"

// Where Tab and shift+Tab go in the main window, as a keyboard user reads it: the title bar's
// controls, the sidebar's lists, the shown page and whatever else shows over the content
// (toasts, panels), then the transport bar; inside each part line by line from the top and each
// line from the left; a part that numbers its controls (explicit focus orders, the transport
// bar) in its own order. After the last control the first comes again. A part that holds controls
// of its own is no stop itself (the title bar keeps the focus only for its field's sake), nor is
// the window's content, nor a control hidden under a panel that takes the clicks over it. While
// a modal panel of the window is up, Tab stays in it.
//
// A click on a part of the window that takes no focus leaves it with the window's content,
// where the shortcuts are: no part picks a "first" control of its own for a click (Return would
// press a button the user never chose, a key would be typed into a filter box). Message thread.
class MainWindowFocusOrder : public juce::KeyboardFocusTraverser
{
public:
    struct Parts
    {
        juce::Component& root;                 // the window's content; no stop
        juce::Component* titleBar = nullptr;
        std::vector<juce::Component*> sidebar; // in the order they are walked
        juce::Component* bottomBar = nullptr;
    };

    explicit MainWindowFocusOrder (Parts parts);

    juce::Component* getNextComponent (juce::Component* current) override;
    juce::Component* getPreviousComponent (juce::Component* current) override;
    juce::Component* getDefaultComponent (juce::Component* parent) override;
    std::vector<juce::Component*> getAllComponents (juce::Component* parent) override;

    // Every stop, in Tab order.
    std::vector<juce::Component*> getStops() const;

private:
    juce::Component* step (juce::Component* current, bool forwards) const;

    Parts parts;
};
