#include "DSP/CompressorProcessor.h"

CompressorProcessor::CompressorProcessor() {}
CompressorProcessor::~CompressorProcessor() = default;

void CompressorProcessor::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }
void CompressorProcessor::process (const juce::dsp::ProcessContextReplacing<float>&) {}
void CompressorProcessor::reset() {}
