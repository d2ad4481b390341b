#pragma once

#include "KorvoPch.h"
#include "UI/Theme/DspLookAndFeel.h"
#include "UI/Visualization/ShaderVisualizationCommon.h"

// The small panel that tunes one video effect's parameters, shown in a call-out bubble that
// owns it. Every change reports all eight values at once. Message thread.
class VideoEffectTweakPanel : public juce::Component
{
public:
    using EffectType = ShaderVisualizationCommon::EffectType;

    VideoEffectTweakPanel (EffectType effect, const VideoEffectParams& values);
    ~VideoEffectTweakPanel() override;

    std::function<void (const VideoEffectParams&)> onParamsChanged;
    std::function<void()> onClose;

    EffectType getEffect() const noexcept { return effect; }
    const VideoEffectParams& getParams() const noexcept { return params; }
    // Shows other values (a preset applied from a menu) without reporting them back.
    void showParams (const VideoEffectParams& values);

    static constexpr int customPresetId = 1000;

    void resized() override;

    // Children, reachable for tests by name as well.
    juce::Label titleLabel, presetLabel;
    juce::ComboBox presetBox;
    juce::OwnedArray<juce::Label> paramLabels;
    juce::OwnedArray<juce::Slider> paramSliders;
    juce::TextButton resetButton, closeButton;

private:
    void selectMatchingPreset();
    void sliderMoved (int row);
    void presetChosen();

    const EffectType effect;
    VideoEffectParams params;
    const juce::Array<VideoEffectPresets::ParamInfo> paramInfos;
    const juce::Array<VideoEffectPresets::Preset> presets;
    // The light dialog look with a slider that always shows its thumb (the dialog's colours).
    struct PanelLookAndFeel : public LightDialogLookAndFeel
    {
        void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minPos, float maxPos,
                               juce::Slider::SliderStyle, juce::Slider&) override;
    };
    PanelLookAndFeel panelLookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VideoEffectTweakPanel)
};
