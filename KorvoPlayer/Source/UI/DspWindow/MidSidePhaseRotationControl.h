#pragma once

#include "KorvoPch.h"
#include "DSP/MidSidePhaseRotationProcessor.h"
#include "UI/Controls/Buttons.h"
#include "UI/DspWindow/DSPControl.h"

// The mid/side phase tab: a mode box (Mid/Side, Zedor, Wider, Doubler) and the cards of the
// processor's current mode. Each mode's faders write only that mode's fields (and the shared mix),
// so the settings of the other modes survive.
class MidSidePhaseRotationControl : public DSPControl
{
public:
    explicit MidSidePhaseRotationControl (MidSidePhaseRotationProcessor*);

    void resized() override;
    void resetToDefaults() override;
    void updateParameters() override;
    void updateFromProcessor() override;
    void updateCardVisibility();

    // The mode the cards follow: the processor's (0 without one or outside 1..3).
    int currentMode() const;

    MidSidePhaseRotationProcessor* processor = nullptr;
    std::unique_ptr<ResetButton> resetButton;
    juce::Label modeLabel;
    juce::ComboBox modeBox;
    std::unique_ptr<CardComponent> stereoCard, phaseCard, monoCard, zedorCard, widerCard, doublerCard;
    FaderControl widthFader, mixFader, rotationFader, crossoverFader, lowBoostFader;
    FaderControl midDepthFader, sideDepthFader, levelFader, qFader, zedorMixFader;
    FaderControl widerWidthFader, widerCenterFader, widerMixFader;
    FaderControl detuneFader, doublerMixFader;

private:
    std::vector<FaderControl*> fadersOf (int mode);
    std::vector<CardComponent*> cardsOf (int mode);

    JUCE_DECLARE_NON_COPYABLE (MidSidePhaseRotationControl)
};
