#pragma once

#include "KorvoPch.h"
#include "DSP/DualDelayProcessor.h"
#include "UI/Controls/Buttons.h"
#include "UI/DspWindow/DSPControl.h"

// The dual delay tab: eighteen faders on five cards and six complete presets. The preset box is
// not a processor state: it keeps the last choice.
class DualDelayControl : public DSPControl
{
public:
    explicit DualDelayControl (DualDelayProcessor*);

    void resized() override;
    void resetToDefaults() override;
    void updateParameters() override;
    void updateFromProcessor() override;

    // The complete record of a preset id (1..6; any other id gives "Default").
    static DualDelayProcessor::Parameters presetRecord (int id);

    DualDelayProcessor* processor = nullptr;
    std::unique_ptr<ResetButton> resetButton;
    juce::Label presetLabel;
    juce::ComboBox presetBox;
    std::unique_ptr<CardComponent> levelsCard, timeCard, feedbackCard, filtersCard, modCard;
    std::array<FaderControl, DualDelayProcessor::Parameters::numFields> faders;

private:
    void applyRecord (const DualDelayProcessor::Parameters&);

    JUCE_DECLARE_NON_COPYABLE (DualDelayControl)
};
