#include "DSP/LoFiProcessor.h"

LoFiProcessor::LoFiProcessor() {}
LoFiProcessor::~LoFiProcessor() = default;

void LoFiProcessor::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }
void LoFiProcessor::process (const juce::dsp::ProcessContextReplacing<float>&) {}
void LoFiProcessor::reset() {}
