#pragma once

#include "KorvoPch.h"
#include "UI/Controls/ToggleSwitch.h"
#include "UI/Theme/DspLookAndFeel.h"
#include "UI/DspWindow/FaderControl.h"

// Base of every effect tab: a header with the effect's name and power switch above the panel's
// own widgets. The power switch reports to the panel (onPowerChanged) and then to the DSP window
// (powerHook). Message thread only; panels write their processors through the processors' own
// setters.
class DSPControl : public juce::Component
{
public:
    DSPControl();
    ~DSPControl() override;

    virtual void resetToDefaults() {}
    virtual void updateParameters() {}
    // Sets the widgets from the processor without running any handler.
    virtual void updateFromProcessor() {}

    // A fader whose press-and-release is one undo step.
    void setupFader (FaderControl&, const juce::String& name, double min, double max, double interval, double defaultValue,
                     FaderType, FaderStyle);
    // A fader whose every value change is its own undo step.
    void setupFaderWithUndoScope (FaderControl&, const juce::String& name, double min, double max, double interval,
                                  double defaultValue, FaderType, FaderStyle);

    void paint (juce::Graphics&) override;
    void resized() override;

    DspLookAndFeel dspLookAndFeel;
    juce::Label titleLabel;
    ToggleSwitch powerSwitch;
    std::function<void (bool)> onPowerChanged;
    std::function<void (bool)> powerHook;
    // Shown in the window, the tab is kept as one picture and only its changed parts are redrawn;
    // a tab whose picture is mostly one large drawing that changes whole turns this off.
    bool keepsPictureWhileShown = true;

protected:
    // Shows the panel's reset button; a click restores the panel's defaults.
    void addResetButton (juce::Button&);

    // The power switch clears or sets the processor's bypass flag, then the widgets follow the
    // processor. Takes the panel's own pointer member; a null processor ignores the switch.
    template <typename Processor>
    void bypassOnPower (Processor* const& processorMember)
    {
        onPowerChanged = [this, member = &processorMember] (bool on)
        {
            if (*member == nullptr)
                return;
            (*member)->bypassed.store (! on);
            updateFromProcessor();
        };
    }

private:
    void configureFader (FaderControl&, const juce::String& name, double min, double max, double interval, double defaultValue,
                         FaderType, FaderStyle);

    JUCE_DECLARE_NON_COPYABLE (DSPControl)
};

// A titled group of widgets inside an effect tab, optionally with a switch in its header.
class CardComponent : public juce::Component
{
public:
    explicit CardComponent (const juce::String& title);

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::Label titleLabel;
    ToggleSwitch headerSwitch;
    bool hasSwitch = false;
};
