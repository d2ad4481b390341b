#pragma once

#include "KorvoPch.h"
#include "DSP/TubeSaturationProcessor.h"
#include "UI/Controls/Buttons.h"
#include "UI/DspWindow/DSPControl.h"

// Tab of the saturation effect: a mode box, the presets of the current mode, and only the cards
// the mode uses (saturation, tone and mix for the tube-like modes, tape, vinyl). The mode, the
// per-mode records and the preset choice live in the processor.
class TubeSaturationControl : public DSPControl
{
public:
    explicit TubeSaturationControl (TubeSaturationProcessor* processor);

    void resized() override;
    void resetToDefaults() override;
    void updateParameters() override;
    void updateFromProcessor() override;
    void populatePresetBox();
    void updateCardVisibility();

    // First table row of a mode's presets; 30 (none) for modes beyond the table.
    static int rowOffset (int mode) noexcept { return mode <= 0 ? 0 : (mode <= 5 ? 4 * mode + 6 : 30); }

    TubeSaturationProcessor* const processor;
    ResetButton resetButton;
    juce::Label modeLabel, presetLabel;
    juce::ComboBox modeBox, presetBox;
    std::unique_ptr<CardComponent> saturationCard, toneCard, mixCard, tapeCard, vinylCard;
    FaderControl driveFader, wetFader, secondOrderFader, fourthOrderFader, clipFader, dynamicFader, oddFader, outputFader,
        midPresenceFader, airFader, louderFader, fatterFader, softenFader, flutterFader, dustFader, midHipFader, sideHipFader,
        limitFader, wearFader;

    std::array<FaderControl*, 10> tubeFaders();
    std::array<FaderControl*, 5> tapeFaders();
    std::array<FaderControl*, 4> vinylFaders();

private:
    int currentMode() const;
    void modeChosen();
    void presetChosen();

    JUCE_DECLARE_NON_COPYABLE (TubeSaturationControl)
};
