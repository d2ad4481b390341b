#pragma once

#include "KorvoPch.h"

// The numeric widget of every effect tab: caption, vertical fader with an optional tick scale,
// value text underneath. With an undo owner set, one press-and-release on the fader becomes at
// most one undo step in the DSP window around it. Message thread only.
enum class FaderType : int
{
    Plain = 0,
    Decibels = 1,
    Percentage = 2,
    Frequency = 3,
    Milliseconds = 4
};

enum class FaderStyle : int
{
    Cap = 0,
    Circle = 1,
    Oval = 2,
    Square = 3,
    Slim = 4,
    Meter = 5
};

enum class FaderIcon : int
{
    Default = 0,
    Accent = 1,
    Dark = 2,
    Blue = 3,
    Red = 4,
    Green = 5,
    Ghost = 6
};

class FaderLookAndFeel : public juce::LookAndFeel_V4
{
public:
    FaderLookAndFeel (FaderStyle s = FaderStyle::Cap, FaderIcon i = FaderIcon::Default) : style (s), icon (i) {}

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override { return nullptr; }
    juce::Slider::SliderLayout getSliderLayout (juce::Slider&) override;

    static void drawThumb (juce::Graphics&, float cx, float cy, float size, FaderStyle, FaderIcon);
    // Thumb size per track width: the style's factor (6 for numbers outside 1..5).
    static float sizeFactor (int style) noexcept;

    FaderStyle style = FaderStyle::Cap;
    FaderIcon icon = FaderIcon::Default;
};

class FaderSlider : public juce::Slider
{
public:
    FaderSlider();
    ~FaderSlider() override;

    void mouseDown (const juce::MouseEvent&) override;
    // A wheel turn is an edit of its own: the press hook runs before it, as for a press.
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    // Replaces the owned look-and-feel; the old one is detached before it goes.
    void setFaderLookAndFeel (std::unique_ptr<FaderLookAndFeel>);
    FaderLookAndFeel* getFaderLookAndFeel() const noexcept { return lookAndFeel.get(); }

    std::function<void()> onMouseDown;

private:
    std::unique_ptr<FaderLookAndFeel> lookAndFeel;
};

class FaderControl : public juce::Component
{
public:
    FaderControl();

    void setFaderType (FaderType);
    void setFaderStyle (FaderStyle);
    void updateValueText();
    FaderType getFaderType() const noexcept { return faderType; }
    // A plain-type value with the decimals its step (or, with no step, its span) needs.
    static juce::String formatPlain (double value, double interval, double span);

    // One tick of the scale: value, position 0..1 along the travel, major, label text.
    struct Tick
    {
        double value;
        double position;
        bool major;
        juce::String label;
    };
    std::vector<Tick> getTicks() const;

    void paint (juce::Graphics&) override;
    void resized() override;

    std::function<void (double)> onValueChange;
    juce::Label captionLabel;
    FaderSlider slider;
    bool showScale = false;
    juce::Label valueLabel;
    juce::Component* undoOwner = nullptr;
    juce::String undoBefore;

private:
    // A frequency fader travels on the logarithmic scale it shows; the others travel linearly.
    void applyTravel();

    FaderType faderType = FaderType::Plain;
    std::function<juce::String (double)> valueFormatter;
    bool logTravel = false;

    JUCE_DECLARE_NON_COPYABLE (FaderControl)
};
