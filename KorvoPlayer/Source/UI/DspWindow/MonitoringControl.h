#pragma once

#include "DSP/MonitoringProcessor.h"
#include "UI/Controls/Buttons.h"
#include "UI/DspWindow/DSPControl.h"

// What a listening-check mode does to the signal, drawn from the mode number alone: a quantised
// wave, a filter response, the crossfeed matrix or the mid/side routing. Static; no timer. It is
// drawn once per mode and size and kept as a picture, which a repaint copies.
class MonitoringVisual : public juce::Component
{
public:
    void paint (juce::Graphics&) override;
    void parentHierarchyChanged() override;
    // The mode's picture drawn afresh, as `paint` shows it.
    void drawPicture (juce::Graphics&);
    void drawStereoMS (juce::Graphics&, juce::Rectangle<float>);
    static void drawSpeakerNode (juce::Graphics&, juce::Rectangle<float> area, const juce::String& label, float fontSize);

    // The product of the mode's filter stages at f (1 for modes without a response picture).
    static double responseAt (int mode, double f);
    // Routes L-M, R-M, L-S, R-S, M-L', M-R', S-L', S-R' with the weights the mode leaves.
    static std::array<float, 8> routeWeights (int mode);

    int mode = 0;

private:
    juce::Image picture;
    int pictureMode = -1;
};

// The monitoring tab: mode box, the mode's description and its picture.
class MonitoringControl : public DSPControl
{
public:
    explicit MonitoringControl (MonitoringProcessor* processor);

    void resized() override;
    void resetToDefaults() override;
    void updateFromProcessor() override;

    static juce::String getModeDescription (int mode);

    MonitoringProcessor* const processor;
    ResetButton resetButton;
    juce::Label modeLabel;
    juce::ComboBox modeBox;
    CardComponent card;
    juce::Label descriptionLabel;
    MonitoringVisual visual;

private:
    void modeChosen();
};
