#include "DSP/MultiBandCompressorProcessor.h"

MultiBandCompressorProcessor::MultiBandCompressorProcessor() {}
MultiBandCompressorProcessor::~MultiBandCompressorProcessor() = default;

void MultiBandCompressorProcessor::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }
void MultiBandCompressorProcessor::process (const juce::dsp::ProcessContextReplacing<float>&) {}
void MultiBandCompressorProcessor::reset() {}
