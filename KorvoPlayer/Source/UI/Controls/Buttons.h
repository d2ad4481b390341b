#pragma once

#include "Compat/Animation.h"
#include "Compat/CachedShadow.h"
#include "KorvoPch.h"

using IconFactory = std::function<std::unique_ptr<juce::Drawable> (float, juce::Colour)>;

// A toolbar icon: one of SvgIcons' makers at the toolbar's alpha (212).
IconFactory iconWithTag (std::unique_ptr<juce::Drawable> (*make) (float, juce::Colour, juce::uint8));

// The round play/pause button: gradient ring, pink glow, plain centre and a glyph that pops in.
class GradientPlayButton : public juce::Button
{
public:
    GradientPlayButton();

    void setPlaying (bool playing);
    bool isPlaying() const noexcept { return playing; }
    void setIconColour (juce::Colour c);
    void setCentreColour (juce::Colour c);
    float getGlyphScale() const noexcept { return glyphScale; }
    bool hasCachedGlyph() const noexcept { return glyph != nullptr; }

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    juce::Colour iconColour { 0xFF000000u };
    juce::Colour centreColour { 0xFFFFFFFFu };
    float ringWidth = -1.0f, iconScale = -1.0f, playIconNudge = -1.0f;
    bool hoverScaleEnabled = true;
    float hoverGlow = 0.0f, hoverAmount = 0.0f;

private:
    bool playing = false;
    std::unique_ptr<juce::Drawable> glyph;
    CachedShadow glow;
    korvo::anim::VBlankAnimatorUpdater updater { this };
    std::unique_ptr<korvo::anim::Animator> glyphAnimator;
    float glyphScale = 1.0f;
};

// The favourite toggle: a heart that is red for a favourite and bounces when clicked.
class HeartButton : public juce::Component
{
public:
    explicit HeartButton (float size);

    void setFavorite (bool isFavourite);
    bool isFavorite() const noexcept { return favourite; }
    void resized() override;
    juce::DrawableButton& getButton() noexcept { return heartButton; }

    std::function<void()> onClick;

private:
    void bounce();

    juce::DrawableButton heartButton { "Heart", juce::DrawableButton::ImageFitted };
    std::unique_ptr<juce::Drawable> normalImage, normalHoverImage, favouriteImage, favouriteHoverImage;
    bool favourite = false;
    float size;
    std::unique_ptr<korvo::anim::Animator> bounceAnimator;
    korvo::anim::VBlankAnimatorUpdater updater { &heartButton };
};

// A text button with an icon at its left end that shrinks slightly while pressed.
class IconButton : public juce::TextButton
{
public:
    IconButton (const juce::String& text, IconFactory iconFactory, float iconSize);

    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void startPressAnimation (float target);
    float getPressScale() const noexcept { return pressScale; }
    void paint (juce::Graphics&) override;

    IconFactory iconFactory;
    float iconSize;
    juce::Colour gradientStart, gradientMid, gradientEnd;
    bool hoverHighlight = true;
    float cornerRadius = -1.0f;
    juce::Colour outlineColour;

private:
    float pressScale = 1.0f;
    std::unique_ptr<korvo::anim::Animator> pressAnimator;
    korvo::anim::VBlankAnimatorUpdater updater { this };
};

// One tab of a row of category tabs: text with an underline for the selected tab and a fading one
// under the hovered tab (a 16 ms timer of its own).
class CategoryTabButton : public juce::Component, public juce::Timer
{
public:
    CategoryTabButton (const juce::String& text, bool selected);

    void setSelected (bool);
    bool isSelected() const noexcept { return selected; }
    void setSelectedColours (juce::Colour indicator, juce::Colour text);
    void setNormalColours (juce::Colour text, juce::Colour hoverIndicator);
    float getHoverAmount() const noexcept { return hoverAmount; }
    float getPressScale() const noexcept { return pressScale; }

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void timerCallback() override;
    void paint (juce::Graphics&) override;

    std::function<void()> onClick;

private:
    juce::String text;
    bool selected;
    float hoverAmount = 0.0f;
    bool hovered = false;
    float pressScale = 1.0f;
    bool pressed = false;
    juce::Colour selectedIndicatorColour, selectedTextColour, textColour, hoverIndicatorColour;
};

// A raised push button whose face floats above a darker base and rises, sinks and settles.
class DepthButton : public juce::TextButton
{
public:
    DepthButton (const juce::String& text, IconFactory iconFactory, float iconSize, juce::Colour colour);
    ~DepthButton() override;

    int getBestWidthForHeight (int) const;
    void startTween (float targetDepth, float targetShadow, double durationMs, bool overshoot);
    float getDepth() const noexcept { return depth; }
    float getShadowOffset() const noexcept { return shadowOffset; }
    int getTweenGeneration() const noexcept { return tweenGeneration; }

    void paint (juce::Graphics&) override;
    void buttonStateChanged() override;

    IconFactory iconFactory;
    float iconSize;
    juce::Colour baseColour;

private:
    float depth = 4.0f, shadowOffset = 2.0f;
    float fromDepth = 4.0f, toDepth = 4.0f, fromShadow = 2.0f, toShadow = 2.0f;
    int tweenGeneration = 0;
    std::unique_ptr<korvo::anim::Animator> animator;
    korvo::anim::VBlankAnimatorUpdater animatorUpdater { this };
};

// The rounded translucent toolbar button of the track pages.
class ToolbarButton : public juce::TextButton
{
public:
    ToolbarButton (const juce::String& text, IconFactory iconFactory);
    void paint (juce::Graphics&) override;
    int getBestWidthForHeight (int height) const;

    IconFactory iconFactory;
    float iconSize = 14.0f;
};

// A toolbar button with a narrow drop-down zone at its right end, each zone with its own callback.
class SplitToolbarButton : public juce::Component
{
public:
    SplitToolbarButton (const juce::String& text, IconFactory iconFactory, IconFactory arrowIconFactory);

    int getBestWidthForHeight (int) const;
    void paint (juce::Graphics&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    std::function<void()> onClick, onArrowClick;
    juce::String text;
    IconFactory iconFactory, arrowIconFactory;
    float iconSize = 14.0f;

private:
    bool pressed = false, pressedOnArrow = false;
};

// The small reset button of the DSP panel.
class ResetButton : public juce::Button
{
public:
    using AlphaIconFactory = std::function<std::unique_ptr<juce::Drawable> (float, juce::Colour, juce::uint8)>;
    ResetButton (const juce::String& text, AlphaIconFactory iconFactory);
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    juce::String text;
    AlphaIconFactory iconFactory;
};

// A small icon button that copies a fixed text to the clipboard and shows a check mark for 1.5 s.
class CopyButton : public juce::Component, public juce::Timer
{
public:
    CopyButton (juce::String text, float iconSize);
    ~CopyButton() override;

    bool isShowingCopied() const noexcept { return copied; }
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void timerCallback() override;

private:
    juce::String text;
    std::unique_ptr<juce::Drawable> icon;
    float iconSize;
    juce::Colour normalColour, copiedColour, hoverColour;
    bool copied = false;
};

// Fades a component's alpha along an ease curve on a 16 ms timer; hides it at the end of a fade-out.
class FadeAnimator : public juce::Timer
{
public:
    ~FadeAnimator() override { stopTimer(); }
    void timerCallback() override;

    juce::Component* target = nullptr;
    int direction = 1;
    double startMs = 0.0;
    double durationMs = 200.0;
};

// A floating panel with one vertical volume slider that fades in and out.
class VolumeSliderPopup : public juce::Component
{
public:
    VolumeSliderPopup();

    void showWithAnimation();
    void hideWithAnimation();
    void paint (juce::Graphics&) override;
    void resized() override;

    juce::Slider slider;
    FadeAnimator fader;
};
