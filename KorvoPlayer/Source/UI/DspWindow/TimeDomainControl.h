#pragma once

#include "DSP/TimeDomainProcessor.h"
#include "UI/Controls/Buttons.h"
#include "UI/DspWindow/DSPControl.h"

// The time-domain tab: the reconstruction filter's family and oversampling boxes and one card
// of four shape faders. Choosing a family loads its recommended shape.
class TimeDomainControl : public DSPControl
{
public:
    explicit TimeDomainControl (TimeDomainProcessor* processor);
    ~TimeDomainControl() override;

    void resized() override;
    void resetToDefaults() override;
    void updateParameters() override;
    void updateFromProcessor() override;

    // The shape a family id (1..13) loads: length, gauss, cutoff.
    struct Shape { float length, gauss, cutoff; };
    static Shape familyShape (int familyId);
    static constexpr int numFamilies = 13;

    TimeDomainProcessor* const processor;
    ResetButton resetButton;
    juce::Label familyLabel, oversampleLabel;
    juce::ComboBox familyBox, oversampleBox;
    std::unique_ptr<CardComponent> card;
    FaderControl lengthFader, gaussFader, cutoffFader, wetFader;

private:
    void familyChosen();
};
