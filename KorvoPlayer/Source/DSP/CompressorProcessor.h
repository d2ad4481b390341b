#pragma once

#include <juce_dsp/juce_dsp.h>
#include <atomic>
#include "DSP/MultiBandCompressorProcessor.h"

// Stand-in until the real processor lands in this file: same interface, and it leaves
// the audio unchanged whether or not it is bypassed. It starts bypassed.
class CompressorProcessor
{
public:
    std::atomic<bool> bypassed { true };

    // The multiband section has its own bypass flag; the effect toggle sets both.
    MultiBandCompressorProcessor multiband;

    CompressorProcessor();
    ~CompressorProcessor();

    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (const juce::dsp::ProcessContextReplacing<float>& context);
    void reset();

    double getSampleRate() const noexcept { return sampleRate; }

private:
    double sampleRate = 0.0;

    JUCE_DECLARE_NON_COPYABLE (CompressorProcessor)
};
