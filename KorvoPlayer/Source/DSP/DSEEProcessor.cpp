#include "DSP/DSEEProcessor.h"

DSEEProcessor::DSEEProcessor() {}
DSEEProcessor::~DSEEProcessor() = default;

void DSEEProcessor::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }
void DSEEProcessor::process (const juce::dsp::ProcessContextReplacing<float>&) {}
void DSEEProcessor::reset() {}
