#include "DSP/ReverbProcessor.h"

ReverbProcessor::ReverbProcessor() {}
ReverbProcessor::~ReverbProcessor() = default;

void ReverbProcessor::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }
void ReverbProcessor::process (const juce::dsp::ProcessContextReplacing<float>&) {}
void ReverbProcessor::reset() {}
