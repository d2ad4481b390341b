#pragma once

#include "DSP/CrossoverProcessor.h"
#include "KorvoPch.h"

// The crossover's response graph: for each enabled output, the magnitude of its high-pass and
// low-pass cascades (the sections the processor runs) from 10 Hz to 20 kHz, -30 to +5 dB. Passive:
// the crossover panel repaints it after a change. Message thread only. The grid is drawn once per
// size and the whole graph kept until what it shows changes, so a repaint that changes nothing
// copies it.
class FrequencyResponseComponent : public juce::Component
{
public:
    // Opaque on the DSP panel's background, so a repaint of the graph draws nothing below it.
    explicit FrequencyResponseComponent (CrossoverProcessor* p = nullptr) : processor (p) { setOpaque (true); }
    ~FrequencyResponseComponent() override = default;

    void paint (juce::Graphics&) override;
    void parentHierarchyChanged() override;

    // The magnitude of one output's cascades at f (1 when both filters count as off).
    static double channelMagnitude (const CrossoverProcessor::Channel&, double sampleRate, double f);
    static juce::Colour channelColour (int channel);
    // The curve as drawn in a graph of width w and height h (empty without a sample rate).
    static juce::Path curveFor (const CrossoverProcessor::Channel&, double sampleRate, int w, int h);

    CrossoverProcessor* processor = nullptr;
    int selectedChannel = 0;

private:
    // Each output's stroked curve, kept until its filters, the sample rate or the size change:
    // most repaints (a column selected, another output's cutoff dragged) leave it as it was.
    struct Curve
    {
        CrossoverProcessor::Filter highPass, lowPass;
        double sampleRate = 0.0;
        int width = 0, height = 0;
        float scale = 0.0f;
        bool valid = false;
        juce::Path stroke;
    };
    const juce::Path& strokeFor (int output, const CrossoverProcessor::Channel&, double sampleRate, float scale);
    void drawGrid (juce::Graphics&) const;
    // `at`: where the curves would lie in the image they are shown in. Rasterised as if there,
    // a kept graph shows the very pixels a graph drawn in place would.
    void drawCurves (juce::Graphics&, const CrossoverProcessor::Record&, double sampleRate, float scale, juce::Point<int> at = {});
    Curve curves[CrossoverProcessor::maxChannels];

    // What the kept graph shows.
    struct Shown
    {
        CrossoverProcessor::Record record;
        double sampleRate = 0.0;
        int selected = -1, width = 0, height = 0;
        juce::Point<int> at;
        bool matches (const CrossoverProcessor::Record&, double sampleRate, int selected, int width, int height, juce::Point<int> at) const;
    };
    juce::Image grid, graph;
    Shown shown;
    bool graphValid = false;
};
