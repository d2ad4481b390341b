#pragma once

#include "KorvoPch.h"

// The speaker simulation's HRTF picture: the listener from the front between two speakers placed
// by azimuth (horizontal) and elevation (height). Dragging the speakers or clicking the plot moves
// them; dragging head, ears or shoulders changes head size, pinna depth or shoulder reflection;
// the wheel changes elevation (azimuth with Shift), head size or intensity; a double-click restores
// the defaults. Each gesture is one undo step of the DSP window around it. Message thread only.
class HRTFPositionPad : public juce::Component, private juce::Timer
{
public:
    struct Values
    {
        float azimuth = 30.0f, elevation = 0.0f, intensity = 0.5f, headSize = 0.5f, pinnaDepth = 0.5f, shoulderReflect = 0.3f;
    };
    enum class Target { none = 0, leftSpeaker, rightSpeaker, head, ears, shoulders, background };

    HRTFPositionPad();
    ~HRTFPositionPad() override;

    Values values, defaults;
    std::function<void()> onChange;

    using juce::Component::hitTest;
    Target hitTest (juce::Point<float>) const;
    juce::Point<float> shoulderPos (bool right) const;
    Target getHoverTarget() const noexcept { return hoverTarget; }
    Target getDragTarget() const noexcept { return dragTarget; }
    const juce::String& getWheelHint() const noexcept { return wheelHint; }

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void visibilityChanged() override;
    void paint (juce::Graphics&) override;

private:
    void timerCallback() override;

    struct Geometry
    {
        float wp, hp, cx, cy, yEl, r, ew, eh;
        // Speaker scale, and how far inside the plot's top and bottom edges the speakers' centres
        // travel, so that a speaker at +90 or -90 elevation is drawn whole.
        float s, my;
        juce::Point<float> left, right, centre;
    };
    Geometry geometry() const;
    juce::Point<float> normalised (juce::Point<float>) const;
    void clampValues();
    void changed();
    void placeSpeaker (bool right, juce::Point<float> u);
    bool interactive() const;

    void drawSpeaker (juce::Graphics&, bool right, bool highlighted, float alpha);
    void drawChip (juce::Graphics&, juce::Point<float> anchor, const juce::String& text, bool highlighted, float alpha);
    void drawDashedLine (juce::Graphics&, juce::Point<float> from, juce::Point<float> to, juce::Colour, float);
    void drawListener (juce::Graphics&, float alpha);
    void drawHint (juce::Graphics&, float alpha);

    Target hoverTarget = Target::none, dragTarget = Target::none;
    juce::Point<float> dragStart;
    float dragStartValue = 0.0f;
    juce::String undoSnapshot;
    juce::String wheelHint;
    juce::Point<float> wheelHintPos;
    juce::uint32 wheelHintUntil = 0;

    JUCE_DECLARE_NON_COPYABLE (HRTFPositionPad)
};
