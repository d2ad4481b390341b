#pragma once

#include "KorvoPch.h"
#include "DSP/Muses02Processor.h"
#include "UI/Controls/Buttons.h"
#include "UI/DspWindow/DSPControl.h"

// The MUSES02 tab: input, character, dynamics, output-stage and tone cards, and a tone graph on
// which the crossovers and band gains are dragged. Every edit is one undo step; a whole graph
// drag is one step.
class Muses02Control : public DSPControl
{
public:
    // The three-band tone curve (+-15 dB over 20 Hz..20 kHz): drag a crossover line or a band.
    class ToneGraphComponent : public juce::Component
    {
    public:
        explicit ToneGraphComponent (Muses02Processor*);

        void mouseMove (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;

        // The plot's mappings for a graph of the current size.
        float xForFrequency (double hz) const noexcept;
        double frequencyAtX (float x) const noexcept;
        float yForDb (double dB) const noexcept;
        static double levelDb (const Muses02ProcessorParameters&, double hz) noexcept;
        static double bandFrequency (const Muses02ProcessorParameters&, int band) noexcept;

        std::function<void()> onDragStart;
        std::function<void (const Muses02ProcessorParameters&)> onParametersChanged;
        std::function<void()> onDragEnd;

        Muses02Processor* processor = nullptr;
        int dragTarget = 0;   // 0 none, 1 low crossover, 2 high crossover, 3 bass, 4 mid, 5 treble
        int hoveredHandle = -1, hoveredBand = -1;
        Muses02ProcessorParameters dragStart;

    private:
        int targetAt (float x) const;
        float plotWidth() const noexcept { return (float) juce::jmax (getWidth() - 12, 0); }
        float plotHeight() const noexcept { return (float) juce::jmax (getHeight() - 32, 0); }
    };

    explicit Muses02Control (Muses02Processor*);

    void resized() override;
    void resetToDefaults() override;
    void updateParameters() override;
    void updateFromProcessor() override;
    void updateBlockEnabledStates();

    Muses02Processor* processor = nullptr;
    juce::var pendingBefore;
    std::unique_ptr<ResetButton> resetButton;
    std::unique_ptr<CardComponent> inputCard, characterCard, dynamicsCard, outputStageCard, toneCard;
    std::unique_ptr<ToneGraphComponent> toneGraph;
    FaderControl mixFader, outputFader, warmthFader, driveFader, saturationFader, slewFader, softenFader, railFader,
        impedanceFader, bassFader, midFader, trebleFader;

private:
    void stageSwitched (Muses02Processor::Stage, bool on);
    // In the order of updateFromProcessor's values.
    std::array<FaderControl*, 12> allFaders();

    JUCE_DECLARE_NON_COPYABLE (Muses02Control)
};
