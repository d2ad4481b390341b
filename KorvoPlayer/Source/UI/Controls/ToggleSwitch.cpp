/*
 * Keeps a switch's logical state apart from its drawn position: the state changes at once, and the
 * position catches up over 200 ms. A click and setOn both end in startToggleAnimation, whose
 * callback writes the position and asks for a repaint. Painting takes the thumb's place and the
 * fill's strength from that position, clamped, since the back easing can run past either end.
 */
#include "UI/Controls/ToggleSwitch.h"
#include "UI/Theme/Theme.h"

ToggleSwitch::ToggleSwitch() : offColour (Theme::Colours::sliderTrackAlt)
{
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
    setSize (48, 24);
}

void ToggleSwitch::setOn (bool shouldBeOn)
{
    if (shouldBeOn == on)
        return;
    on = shouldBeOn;
    startToggleAnimation();
}

void ToggleSwitch::startToggleAnimation()
{
    // Starting from the drawn position lets a flip in mid-run turn round smoothly: switched off at
    // 0.6, the thumb travels from 0.6 to 0.
    const auto from = position;
    const auto to = on ? 1.0f : 0.0f;
    // Replacing the animator destroys the old one where it stood: no jump to its end value.
    animator = korvo::anim::ValueAnimatorBuilder()
                   .withEasing (korvo::anim::Easings::createEaseOutBack())
                   .withDurationMs (200.0)
                   .withValueChangedCallback ([this, from, to] (float v)
                   {
                       position = from + v * (to - from);
                       repaint();
                   })
                   .build();
    animatorUpdater.addAnimator (*animator);
    animator->start();
}

void ToggleSwitch::mouseDown (const juce::MouseEvent&)
{
    // The state flips before the callbacks run, so a handler that calls isOn already sees the new
    // value.
    on = ! on;
    startToggleAnimation();
    if (onToggle)
        onToggle (on);
    if (onStateChange)
        onStateChange (on);
}

juce::Rectangle<float> ToggleSwitch::getThumbBounds() const
{
    const auto w = getWidth(), h = getHeight();
    const auto p = std::isnan (position) ? 0.0f : juce::jlimit (0.0f, 1.0f, position);
    const auto scale = (p > 0.0f && p < 1.0f) ? 1.0f + 0.1f * std::sin (p * juce::MathConstants<float>::pi) : 1.0f;
    const auto d = (float) (h - 4);
    const auto s = d * scale;
    // The swelling stays centred on the thumb. At 48 by 24, d is 20 and x runs from 2 to 26;
    // halfway, s is 22 and the box starts at (13, 1).
    return { 2.0f + p * (float) (w - h) + (d - s) / 2.0f, 2.0f + (d - s) / 2.0f, s, s };
}

void ToggleSwitch::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    const auto p = std::isnan (position) ? 0.0f : juce::jlimit (0.0f, 1.0f, position);
    const auto r = (float) (h / 2);
    const juce::Rectangle<float> track (0.0f, 0.0f, (float) w, (float) h);

    g.setColour (offColour);
    g.fillRoundedRectangle (track, r);

    if (p > 0.0f)
    {
        const auto base = onColour.withAlpha ((juce::uint8) juce::jmin (255, juce::roundToInt (p * (float) onColour.getAlpha())));
        g.setGradientFill (juce::ColourGradient (base.brighter (0.4f), 0.0f, 0.0f, base, 0.0f, (float) h, false));
        g.fillRoundedRectangle (track, r);
    }

    g.setColour (Theme::Colours::scrimBlack40.interpolatedWith (Theme::Colours::scrimBlack20, 1.0f - p));
    g.drawRoundedRectangle (0.5f, 0.5f, (float) (w - 1), (float) (h - 1), r, 1.0f);

    g.setColour (thumbColour);
    g.fillEllipse (getThumbBounds());
}
