#pragma once

#include "DSP/SpeakerSimulationProcessor.h"
#include "UI/Controls/Buttons.h"
#include "UI/DspWindow/DSPControl.h"
#include "UI/DspWindow/HRTFPositionPad.h"

// The speaker simulation tab: a Mode box of whole presets and four stage cards (crossfeed, HRTF
// with the position pad, room, cabinet), each with its own switch. Every change goes straight to
// the processor; switches, boxes, reset, fader drags and pad gestures are one undo step each.
class SpeakerSimulationControl : public DSPControl, private juce::Button::Listener
{
public:
    explicit SpeakerSimulationControl (SpeakerSimulationProcessor* processor);
    ~SpeakerSimulationControl() override;

    void resized() override;
    void resetToDefaults() override;
    void updateParameters() override;
    void updateFromProcessor() override;
    void updateBlockEnabledStates();

    // Cabinet fader values per cabinet type: intensity, size, off-axis, output.
    static const float cabModelDefaults[6][4];

    SpeakerSimulationProcessor* const processor;
    ResetButton resetButton;
    juce::Label modeLabel;
    juce::ComboBox presetBox, cabTypeBox;
    std::unique_ptr<CardComponent> crossfeedCard, hrtfCard, roomCard, cabinetCard;
    FaderControl crossfeedFader, cutoffFader, delayFader;
    FaderControl hrtfIntensityFader, headSizeFader, pinnaFader, shoulderFader;
    FaderControl roomSizeFader, earlyMixFader, lateMixFader, dampingFader;
    FaderControl cabIntensityFader, cabSizeFader, offAxisFader, outputFader;
    HRTFPositionPad positionPad;

private:
    void buttonClicked (juce::Button*) override;
    void presetChosen();
    void cabTypeChosen();
    void stageSwitched (std::atomic<bool>& bypassFlag, bool on);
    std::array<std::atomic<bool>*, 4> stageFlags() const;
    std::array<CardComponent*, 4> cards() const;
};
