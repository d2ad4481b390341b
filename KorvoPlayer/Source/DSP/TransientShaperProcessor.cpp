#include "DSP/TransientShaperProcessor.h"

TransientShaperProcessor::TransientShaperProcessor() {}
TransientShaperProcessor::~TransientShaperProcessor() = default;

void TransientShaperProcessor::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }
void TransientShaperProcessor::process (const juce::dsp::ProcessContextReplacing<float>&) {}
void TransientShaperProcessor::reset() {}
