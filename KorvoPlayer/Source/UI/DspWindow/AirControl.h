#pragma once

#include "DSP/AirProcessor.h"
#include "UI/Controls/Buttons.h"
#include "UI/DspWindow/DSPControl.h"

// The air enhancer's tab: six faders in one card, written straight to the processor.
class AirControl : public DSPControl
{
public:
    explicit AirControl (AirProcessor* processor);

    void resized() override;
    void resetToDefaults() override;
    void updateParameters() override;
    void updateFromProcessor() override;

    AirProcessor* const processor;
    ResetButton resetButton;
    CardComponent card;
    FaderControl faders[AirProcessor::Parameters::numFields];

    static constexpr double defaults[AirProcessor::Parameters::numFields] { 0.75, 0.75, 0.75, 0.0, 1.0, 1.0 };
};
