#include "DSP/CrossoverProcessor.h"

CrossoverProcessor::CrossoverProcessor() {}
CrossoverProcessor::~CrossoverProcessor() = default;

void CrossoverProcessor::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }
void CrossoverProcessor::process (const juce::dsp::ProcessContextReplacing<float>&) {}
void CrossoverProcessor::reset() {}
