#pragma once

#include "KorvoPch.h"
#include "DSP/CompressorProcessor.h"
#include "UI/Controls/Buttons.h"
#include "UI/DspWindow/DSPControl.h"

// The static transfer curve of the single-band compressor: output against input level from -60
// to +6 dB, with the 1:1 diagonal, threshold and knee marks. It shows the settings, not the
// signal; other modes show only the background.
class CompressorDisplay : public juce::Component
{
public:
    void paint (juce::Graphics&) override;

    // Output level of the curve for an input level (dB), as drawn.
    static float curveLevel (const CompressorProcessor::Parameters&, float inputDb) noexcept;

    CompressorProcessor* processor = nullptr;
};

// The compressor tab: mode and preset boxes, the curve, and the widgets of the current mode
// (single band, four bands with crossovers, or Butter Comp). Every edit is one undo step.
class CompressorControl : public DSPControl
{
public:
    explicit CompressorControl (CompressorProcessor*);

    void resized() override;
    void resetToDefaults() override;
    void updateParameters() override;
    void updateFromProcessor() override;
    void populatePresetBox();

    struct BandCard
    {
        explicit BandCard (const juce::String& title) : card (title) {}
        CardComponent card;
        FaderControl threshold, knee, ratio, attack, release, makeup;
        juce::Label bypassLabel, soloLabel;
        ToggleSwitch bypassSwitch, soloSwitch;
        std::vector<FaderControl*> faders() { return { &threshold, &knee, &ratio, &attack, &release, &makeup }; }
    };

    CompressorProcessor* processor = nullptr;
    std::unique_ptr<ResetButton> resetButton;
    juce::Label modeLabel, presetLabel;
    juce::ComboBox modeBox, presetBox;
    CompressorDisplay display;
    std::unique_ptr<CardComponent> dynamicsCard, outputCard;
    FaderControl thresholdFader, kneeFader, ratioFader, attackFader, releaseFader, makeupFader, mixFader, ceilingFader;
    std::unique_ptr<CardComponent> optionsCard;
    juce::Label bezierLabel, expandLabel, safetyLabel;
    ToggleSwitch bezierSwitch, expandSwitch, safetySwitch;
    std::array<std::unique_ptr<BandCard>, 4> bands;
    std::unique_ptr<CardComponent> crossoverCard;
    FaderControl lowFader, midFader, highFader, mbMixFader;
    std::unique_ptr<CardComponent> butterCard;
    FaderControl butterInputFader, butterOutputFader, butterMixFader;

private:
    // Before-text, change, one undo step when the state changed.
    void undoScope (const std::function<void()>& change);
    void apply (const CompressorProcessor::Parameters&);
    void editSwitch (const std::function<void (CompressorProcessor::Parameters&)>& edit);
    std::vector<juce::Component*> singleBandWidgets();

    JUCE_DECLARE_NON_COPYABLE (CompressorControl)
};
