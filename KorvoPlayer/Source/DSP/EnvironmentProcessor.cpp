#include "DSP/EnvironmentProcessor.h"

EnvironmentProcessor::EnvironmentProcessor() {}
EnvironmentProcessor::~EnvironmentProcessor() = default;

void EnvironmentProcessor::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }
void EnvironmentProcessor::process (const juce::dsp::ProcessContextReplacing<float>&) {}
void EnvironmentProcessor::reset() {}
