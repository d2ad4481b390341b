#pragma once

#include "KorvoPch.h"
#include "DSP/PsychoacousticTargetEQProcessor.h"
#include "UI/Controls/Buttons.h"
#include "UI/DspWindow/DSPControl.h"

// The target curve the adaptive equaliser pulls towards: global gain plus the curve limited to
// the maximum adjustment, on 40 Hz .. 16 kHz and -15 .. +15 dB. Passive: the panel repaints it.
class PsychoacousticTargetEQDisplay : public juce::Component
{
public:
    explicit PsychoacousticTargetEQDisplay (PsychoacousticTargetEQProcessor* p) : processor (p) { setOpaque (true); }

    void paint (juce::Graphics&) override;

    // Where the display puts a frequency and a target gain (display coordinates).
    static float xFor (float hz, int width) noexcept;
    static float yFor (float targetDb, float globalGain, float maxAdjustment, int height) noexcept;
    // The table interpolated on log frequency, held flat beyond its ends.
    static float gainAt (const std::array<float, 16>& table, float hz) noexcept;

    PsychoacousticTargetEQProcessor* const processor;
};

// Tab of the psychoacoustic target equaliser: target and phase boxes, the curve, three faders.
// Building it only reads the processor.
class PsychoacousticTargetEQControl : public DSPControl
{
public:
    explicit PsychoacousticTargetEQControl (PsychoacousticTargetEQProcessor* processor);

    void resized() override;
    void resetToDefaults() override;
    void updateParameters() override;
    void updateFromProcessor() override;

    PsychoacousticTargetEQProcessor* const processor;
    ResetButton resetButton;
    juce::Label targetLabel, phaseLabel;
    juce::ComboBox targetBox, phaseBox;
    std::unique_ptr<CardComponent> card;
    PsychoacousticTargetEQDisplay display;
    FaderControl globalGainFader, maxAdjustFader, adaptSpeedFader;

private:
    void targetChosen();
    void phaseChosen();

    JUCE_DECLARE_NON_COPYABLE (PsychoacousticTargetEQControl)
};
