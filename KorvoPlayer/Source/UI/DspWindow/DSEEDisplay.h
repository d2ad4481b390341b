#pragma once

#include "KorvoPch.h"
#include "DSP/DSEEProcessor.h"

// What the restoration effect adds over 20 Hz .. 20 kHz: the protected, restored and
// synthesised regions, the gain of each part in dB and their sum. Passive: the DSEE panel
// repaints it after every change.
class DSEEDisplay : public juce::Component
{
public:
    explicit DSEEDisplay (DSEEProcessor* p) : processor (p) { setOpaque (true); }
    ~DSEEDisplay() override = default;

    struct ComponentGains
    {
        float restore = 0, sbr = 0, enhance = 0, total = 0;
    };

    void paint (juce::Graphics&) override;

    // The gains at f (Hz) for record p; the block switches are read from the processor.
    ComponentGains computeGains (const DSEEProcessor::Parameters& p, float f) const;
    juce::Path buildCurvePath (const DSEEProcessor::Parameters& p, float x0, float y0, float w, float h,
                               const std::function<float (const ComponentGains&)>& selector) const;
    void drawFrequencyMarker (juce::Graphics&, float frequency, float x0, float y0, float w, float h, juce::Colour) const;
    void drawCurves (juce::Graphics&, const DSEEProcessor::Parameters& p, float x0, float y0, float w, float h) const;

    // The record drawn without a processor.
    static DSEEProcessor::Parameters fallbackParameters();

    DSEEProcessor* const processor;
};
