#pragma once

#include "KorvoPch.h"
#include "DSP/DSEEProcessor.h"
#include "UI/Controls/Buttons.h"
#include "UI/DspWindow/DSEEDisplay.h"
#include "UI/DspWindow/DSPControl.h"

// Tab of the high-frequency restoration effect: its curve, a content-type box that loads a row
// of values, the restoration and enhancement blocks with their own switches, and the wet level.
class DSEEControl : public DSPControl
{
public:
    explicit DSEEControl (DSEEProcessor* processor);

    void resized() override;
    void resetToDefaults() override;
    void updateParameters() override;
    void updateFromProcessor() override;
    void updateBlockEnabledStates();

    // The values a content type loads (id 1..4), in fader order; wet is always 0.5.
    struct Row
    {
        const char* key;
        double strength, artifact, envelope, restFreq, crossover, transient, exciter;
    };
    static const Row contentTypes[4];

    DSEEProcessor* const processor;
    DSEEDisplay display;
    ResetButton resetButton;
    juce::Label presetLabel;
    juce::ComboBox presetBox;
    std::unique_ptr<CardComponent> restorationCard, enhancementCard, outputCard;
    FaderControl strengthFader, artifactFader, envelopeFader, restFreqFader, crossoverFader, transientFader, exciterFader,
        wetFader;

private:
    void contentTypeChosen();
    void blockSwitched (std::atomic<bool>& bypassFlag, bool on);
    std::array<FaderControl*, 8> faders();

    JUCE_DECLARE_NON_COPYABLE (DSEEControl)
};
