#pragma once

#include "KorvoPch.h"

class EqualizerProcessor;

// The equaliser's response graph (20 Hz .. 20 kHz, -12 .. +12 dB) with a handle per band.
// Dragging anywhere moves the shelf or peak band nearest in frequency to the pointer; the whole
// drag is one undo step. Reads the processor's band copies; writes through its setters only.
class EQDisplay : public juce::Component
{
public:
    EQDisplay() = default;

    // Plot geometry for a component of the given size.
    struct Plot
    {
        float left = 52.0f, top = 18.0f, w = 0.0f, h = 0.0f;
        float right() const noexcept { return left + w; }
        float bottom() const noexcept { return top + h; }
        float zeroY() const noexcept { return top + h / 2.0f; }
        float xFor (double hz) const noexcept;
        float yFor (double dB) const noexcept;
        // The frequency and gain a drag at (mx, my) sets; false when the plot has no area.
        bool dragTarget (int mx, int my, double& hz, float& dB) const noexcept;
    };
    static Plot plotFor (int width, int height) noexcept;
    // The shelf or peak band nearest in log frequency to hz (0 when there is none).
    static int nearestDragBand (const EqualizerProcessor&, double hz);
    static juce::String frequencyLabel (int hz);

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    std::function<void (int)> onBandDragged;
    juce::Array<juce::Colour> bandColours;
    int hoveredBand = -1;
    EqualizerProcessor* processor = nullptr;

private:
    juce::Colour colourFor (int band) const;
    juce::String dragBefore;
    bool dragging = false;
};
