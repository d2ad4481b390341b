#pragma once

#include "KorvoPch.h"
#include "DSP/ReverbProcessor.h"
#include "UI/Controls/Buttons.h"
#include "UI/DspWindow/DSPControl.h"

// The reverb tab: a mode box, the current mode's presets and one fader per parameter of the
// current mode. The faders always belong to the processor's current mode: a mode changed
// elsewhere (undo, a loaded state, the web page) rebuilds them on the next refresh.
class ReverbControl : public DSPControl
{
public:
    explicit ReverbControl (ReverbProcessor*);

    void resized() override;
    void resetToDefaults() override;
    void updateFromProcessor() override;
    void rebuildParamUI();

    // The wrapper's minimum content height for the processor's current mode.
    static int minimumHeightFor (const ReverbProcessor*);

    // The mode the faders were built for (-1: none).
    int getFaderMode() const noexcept { return faderMode; }

    ReverbProcessor* processor = nullptr;
    std::unique_ptr<ResetButton> resetButton;
    juce::Label modeLabel, presetLabel;
    juce::ComboBox modeBox, presetBox;
    std::unique_ptr<CardComponent> paramCard;
    juce::OwnedArray<FaderControl> paramFaders;

private:
    bool modeValid() const;
    void undoScope (const std::function<void()>& change);

    int faderMode = -1;

    JUCE_DECLARE_NON_COPYABLE (ReverbControl)
};
