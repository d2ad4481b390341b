#pragma once

#include "KorvoPch.h"

// A component's picture at the pixels of the display it is on, with how many pixels a unit it
// holds: at a desktop scale a picture at one pixel a unit comes out blurred when drawn.
struct DisplaySnapshot
{
    juce::Image image;
    float pixelsPerUnit = 1.0f;

    // The screen's pixels a unit where the component is (1 off every display).
    static float pixelsPerUnitFor (const juce::Component& component)
    {
        const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (component.getScreenBounds());
        return display != nullptr && display->scale > 0.0 ? (float) display->scale : 1.0f;
    }

    static DisplaySnapshot of (juce::Component& component, bool includeChildren)
    {
        const float pixels = pixelsPerUnitFor (component);
        return { component.createComponentSnapshot (component.getLocalBounds(), includeChildren, pixels), pixels };
    }

    bool isValid() const { return image.isValid(); }

    // At the component's size in units, its top-left corner at the origin.
    void draw (juce::Graphics& g) const
    {
        g.drawImageTransformed (image, juce::AffineTransform::scale (1.0f / pixelsPerUnit));
    }
};
