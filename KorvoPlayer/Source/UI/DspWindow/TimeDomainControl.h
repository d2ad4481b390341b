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

    // A family box whose pick of the family already shown still runs onChange: choosing it again
    // puts its shape back on faders moved by hand since.
    struct FamilyBox : juce::ComboBox
    {
        void showPopup() override;
        // What a pick from the list does (0: the list was dismissed).
        void itemPicked (int id);
    };

    TimeDomainProcessor* const processor;
    ResetButton resetButton;
    juce::Label familyLabel, oversampleLabel;
    FamilyBox familyBox;
    juce::ComboBox oversampleBox;
    std::unique_ptr<CardComponent> card;
    FaderControl lengthFader, gaussFader, cutoffFader, wetFader;

private:
    void familyChosen();
};
