#pragma once

#include <juce_dsp/juce_dsp.h>
#include <atomic>

// Stand-in until the real processor lands in this file: same interface, and it leaves
// the audio unchanged whether or not it is bypassed. It starts bypassed.
class TimeDomainProcessor
{
public:
    std::atomic<bool> bypassed { true };

    int filterMode = 1;
    float filterLength = 0.5f;
    float gaussWidth = 0.5f;
    float cutoffRatio = 0.95f;
    float wetLevel = 1.0f;
    int oversample = 1;
    bool minimumPhase = false;
    std::atomic<bool> kernelRegenerationRequested { true };
    std::atomic<bool> oversamplingChanged { true };

    TimeDomainProcessor();
    ~TimeDomainProcessor();

    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (const juce::dsp::ProcessContextReplacing<float>& context);
    void reset();

    double getSampleRate() const noexcept { return sampleRate; }

private:
    double sampleRate = 0.0;

    JUCE_DECLARE_NON_COPYABLE (TimeDomainProcessor)
};
