/*
 * Sets up what the effect tabs share: header, power switch, fader wiring and card frames. A
 * fader's change leads to the tab's updateParameters, and the two setup methods differ in how that
 * change gets into the undo history. Both run configureFader before they attach the handler, so
 * loading a default does not call updateParameters.
 */
#include "UI/DspWindow/DSPControl.h"
#include "UI/DspWindow/DSPUndo.h"
#include "UI/Theme/Theme.h"

DSPControl::DSPControl()
{
    // paint covers the whole control: what lies below is never drawn.
    setOpaque (true);
    setLookAndFeel (&dspLookAndFeel);

    titleLabel.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 16.0f));
    titleLabel.setColour (juce::Label::textColourId, Theme::Colours::dspTextTitle);
    titleLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (titleLabel);

    // The order matters: onPowerChanged writes the bypass flag first, so that powerHook, which
    // saves the state in the DSP window, stores the new value.
    powerSwitch.onToggle = [this] (bool on)
    {
        if (onPowerChanged)
            onPowerChanged (on);
        if (powerHook)
            powerHook (on);
    };
    addAndMakeVisible (powerSwitch);
}

DSPControl::~DSPControl()
{
    // Components must let go of a look-and-feel before it is destroyed, and this one is a member.
    setLookAndFeel (nullptr);
}

void DSPControl::addResetButton (juce::Button& button)
{
    button.onClick = [this] { resetToDefaults(); };
    addAndMakeVisible (button);
}

// The range is set before the value because a slider clamps the value to the range it has at that
// moment.
void DSPControl::configureFader (FaderControl& fader, const juce::String& name, double min, double max, double interval,
                                 double defaultValue, FaderType type, FaderStyle style)
{
    fader.captionLabel.setText (name, juce::dontSendNotification);
    fader.slider.setRange (min, max, interval);
    fader.repaint();
    fader.slider.setValue (defaultValue, juce::dontSendNotification);
    fader.updateValueText();
    fader.setFaderType (type);
    fader.setFaderStyle (style);
}

void DSPControl::setupFader (FaderControl& fader, const juce::String& name, double min, double max, double interval,
                             double defaultValue, FaderType type, FaderStyle style)
{
    configureFader (fader, name, min, max, interval, defaultValue, type, style);
    fader.onValueChange = [this] (double) { updateParameters(); };
    fader.undoOwner = this;
    addAndMakeVisible (fader);
}

void DSPControl::setupFaderWithUndoScope (FaderControl& fader, const juce::String& name, double min, double max,
                                          double interval, double defaultValue, FaderType type, FaderStyle style)
{
    configureFader (fader, name, min, max, interval, defaultValue, type, style);
    fader.onValueChange = [this] (double)
    {
        // Taken before updateParameters writes the new value; afterwards it would already contain
        // the change and leave nothing to undo.
        const auto before = DSPUndoHelper::snapshotAbove (this);
        updateParameters();
        DSPUndoHelper::tryRecord (this, before);
    };
    addAndMakeVisible (fader);
}

void DSPControl::paint (juce::Graphics& g)
{
    g.fillAll (Theme::Colours::dspPanelBackground);
    g.setColour (Theme::Colours::dspHeaderBackground);
    g.fillRect (0, 0, getWidth(), 48);
    g.setColour (Theme::Colours::dspHeaderBorder);
    g.drawLine (0.0f, 48.0f, (float) getWidth(), 48.0f, 1.0f);
}

void DSPControl::resized()
{
    titleLabel.setBounds (16, 12, 200, 24);
    powerSwitch.setBounds (getWidth() - 64, 10, 48, 24);
}

//==================================================================================================
CardComponent::CardComponent (const juce::String& title)
{
    titleLabel.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 18.0f));
    titleLabel.setColour (juce::Label::textColourId, Theme::Colours::dspTextPrimary);
    titleLabel.setText (title, juce::dontSendNotification);
    addAndMakeVisible (titleLabel);
}

void CardComponent::paint (juce::Graphics& g)
{
    const auto r = getLocalBounds().toFloat();
    g.setColour (Theme::Colours::dspCardBackground);
    g.fillRoundedRectangle (r, 8.0f);
    g.setColour (Theme::Colours::dspCardBorder);
    g.drawRoundedRectangle (r, 8.0f, 1.0f);
}

void CardComponent::resized()
{
    // The title ends 4 px before the switch: at a width of 200 it spans 12 to 148 and the switch
    // 152 to 188. hasSwitch must be set before the layout runs.
    if (hasSwitch)
    {
        titleLabel.setBounds (12, 4, getWidth() - 64, 24);
        headerSwitch.setBounds (getWidth() - 48, 5, 36, 18);
    }
    else
    {
        titleLabel.setBounds (12, 4, getWidth() - 24, 24);
    }
}
