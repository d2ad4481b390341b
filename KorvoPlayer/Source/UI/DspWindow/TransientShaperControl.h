#pragma once

#include "KorvoPch.h"
#include "DSP/TransientShaperProcessor.h"
#include "UI/Controls/Buttons.h"
#include "UI/Controls/ToggleSwitch.h"
#include "UI/DspWindow/DSPControl.h"

// Tab of the transient shaper: attack and sustain, the optional three-band split, output mix and
// lookahead, the exciter, the smoothing switch and a preset box. A preset replaces everything but
// the exciter amount and the smoothing switch.
class TransientShaperControl : public DSPControl
{
public:
    explicit TransientShaperControl (TransientShaperProcessor* processor);

    void resized() override;
    void resetToDefaults() override;
    void updateParameters() override;
    void updateFromProcessor() override;

    TransientShaperProcessor* const processor;
    ResetButton resetButton;
    juce::Label modeLabel;
    juce::ComboBox presetBox;
    std::unique_ptr<CardComponent> shapeCard, crossoverCard, outputCard, hypeCard;
    FaderControl attackFader, sustainFader, lowFader, highFader, kneeFader, mixFader, lookaheadFader, exciterFader;
    juce::Label smoothLabel;
    ToggleSwitch smoothSwitch;

private:
    void presetChosen();
    void multibandSwitched (bool on);
    void smoothSwitched (bool on);
    void showRecord (const TransientShaperPreset&);
    void updateCrossoverEnabled();

    JUCE_DECLARE_NON_COPYABLE (TransientShaperControl)
};
