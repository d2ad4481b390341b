#pragma once

#include "DSP/LoFiProcessor.h"
#include "UI/Controls/Buttons.h"
#include "UI/DspWindow/DSPControl.h"

// The lo-fi tab: a mode box and one card of faders per mode, only the current mode's shown.
class LoFiControl : public DSPControl
{
public:
    explicit LoFiControl (LoFiProcessor* processor);

    void resized() override;
    void resetToDefaults() override;
    void updateParameters() override;
    void updateFromProcessor() override;
    void updateCardVisibility();

    static constexpr int numModes = 4;
    static constexpr int numFaders = LoFiProcessor::Parameters::numFloats;
    // The first fader of each mode's card and how many it has.
    static constexpr int firstFader[numModes] { 0, 3, 5, 8 };
    static constexpr int faderCount[numModes] { 3, 2, 3, 3 };

    LoFiProcessor* const processor;
    ResetButton resetButton;
    juce::Label modeLabel;
    juce::ComboBox modeBox;
    CardComponent cards[numModes];
    FaderControl faders[numFaders];

private:
    int processorMode() const;
    int boxMode() const;
};
