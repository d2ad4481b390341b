#include "DSP/DualDelayProcessor.h"

DualDelayProcessor::DualDelayProcessor() {}
DualDelayProcessor::~DualDelayProcessor() = default;

void DualDelayProcessor::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }
void DualDelayProcessor::process (const juce::dsp::ProcessContextReplacing<float>&) {}
void DualDelayProcessor::reset() {}
