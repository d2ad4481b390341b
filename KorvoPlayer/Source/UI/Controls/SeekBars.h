#pragma once

#include "Compat/Animation.h"
#include "Compat/CachedShadow.h"
#include "KorvoPch.h"

// The transport bar's seek bar: thin rounded track, a white dot that grows in on hover,
// click-and-drag seeking (reported on release) and 5-second wheel steps.
class ProgressBar : public juce::Component
{
public:
    ProgressBar();

    void setProgress (double p);
    double getProgress() const noexcept { return progress; }
    void startDotAnimation (float target);
    float getDotScale() const noexcept { return dotScale; }
    bool isDragging() const noexcept { return dragging; }
    double getHoverProportion() const noexcept { return hoverProportion; }

    struct Layout
    {
        float knobRoom, left, trackLength, bandHeight, bandTop, centreY;
    };
    Layout getLayout (bool forPainting) const;
    double fractionAt (int x) const;
    // What a move of the progress from one fraction to another changes on screen: the part of
    // the track the fill's end passes, or the whole bar while the dot shows.
    juce::Rectangle<int> areaChangedBy (double from, double to) const;

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    std::function<void (double)> onScrollSeek;
    std::function<void()> onSeekStart, onSeekEnd;
    double totalDuration = 0.0;

private:
    double progress = 0.0;
    double shownProgress = 0.0; // as last asked to be painted
    bool dragging = false;
    float dotScale = 0.0f;
    double hoverProportion = -1.0;
    korvo::anim::VBlankAnimatorUpdater updater { this };
    std::unique_ptr<korvo::anim::Animator> dotAnimator;
    CachedShadow dotShadow;
};

// The visualisation overlay's seek bar: thicker gradient track, knob and time label while hovered
// or dragged, seeking continuously while dragging.
class FlatProgressBar : public juce::Component
{
public:
    FlatProgressBar();

    void setAccentColour (const juce::Colour& c);
    juce::Colour getAccentColour() const noexcept { return accent; }
    void setTimes (double position, double total);
    void setProgress (float p);
    float getProgress() const noexcept { return progress; }

    void resized() override { repaint(); }
    void paint (juce::Graphics&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    std::function<void (float)> onSeek;
    float trackThickness = 4.0f;
    float knobRadius = 6.0f;

private:
    float progress = 0.0f;
    juce::Colour accent;
    double positionSeconds = 0.0, totalSeconds = 0.0;
    bool hovered = false, dragging = false;
    float mouseX = 0.0f;
};

// The strip between the sidebar and the pages: lights up on hover, reports horizontal drags.
class ResizableDivider : public juce::Component
{
public:
    ResizableDivider();

    void startHoverAnimation (float target);
    float getHoverAmount() const noexcept { return hoverAmount; }

    void paint (juce::Graphics&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    std::function<void (int)> onDrag;
    std::function<void()> onDragEnd;

private:
    bool dragging = false;
    float hoverAmount = 0.0f;
    std::unique_ptr<korvo::anim::Animator> hoverAnimator;
    korvo::anim::VBlankAnimatorUpdater updater { this };
};

// Replaces `slot` with an ease-out tween of `value` towards `target`, stopping the previous one where
// it stands; a value already within 0.01 of the target snaps without animating.
void startSnapTween (std::unique_ptr<korvo::anim::Animator>& slot, korvo::anim::AnimatorUpdater& updater, float& value, float target,
                     double durationMs, juce::Component& owner);
