#pragma once

#include <juce_dsp/juce_dsp.h>
#include <atomic>

// Stand-in until the real processor lands in this file: same interface, and it leaves
// the audio unchanged whether or not it is bypassed. It starts bypassed.
class Muses02Processor
{
public:
    std::atomic<bool> bypassed { true };

    Muses02Processor();
    ~Muses02Processor();

    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (const juce::dsp::ProcessContextReplacing<float>& context);
    void reset();

    double getSampleRate() const noexcept { return sampleRate; }

private:
    double sampleRate = 0.0;

    JUCE_DECLARE_NON_COPYABLE (Muses02Processor)
};
