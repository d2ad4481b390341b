#pragma once

#include "Compat/Animation.h"
#include "KorvoPch.h"

namespace detail_UI_ToggleSwitch_h
{
inline const juce::Colour kColFFD4CFC4 { 0xFFD4CFC4u };
}

// The on/off switch: a pill track with a white thumb that springs between the ends. A click flips
// it and reports through onToggle then onStateChange; setOn mirrors a setting without callbacks.
class ToggleSwitch : public juce::Component, public juce::SettableTooltipClient
{
public:
    ToggleSwitch();

    void setOn (bool shouldBeOn);
    bool isOn() const noexcept { return on; }
    float getPosition() const noexcept { return position; }

    void startToggleAnimation();

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

    // Where paint puts the thumb for the current position: (x, y, diameter).
    juce::Rectangle<float> getThumbBounds() const;

    std::function<void (bool)> onToggle, onStateChange;

    juce::Colour onColour = detail_UI_ToggleSwitch_h::kColFFD4CFC4;
    juce::Colour offColour;
    juce::Colour thumbColour { 0xFFFFFFFFu };

private:
    bool on = false;
    float position = 0.0f;
    korvo::anim::VBlankAnimatorUpdater animatorUpdater { this };
    std::unique_ptr<korvo::anim::Animator> animator;
};
