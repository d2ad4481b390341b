#include "DSP/EqualizerProcessor.h"

EqualizerProcessor::EqualizerProcessor() {}
EqualizerProcessor::~EqualizerProcessor() = default;

void EqualizerProcessor::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }
void EqualizerProcessor::processBlock (juce::AudioBuffer<float>&) {}
void EqualizerProcessor::reset() {}
