#include "DSP/TubeSaturationProcessor.h"

TubeSaturationProcessor::TubeSaturationProcessor() {}
TubeSaturationProcessor::~TubeSaturationProcessor() = default;

void TubeSaturationProcessor::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }
void TubeSaturationProcessor::process (const juce::dsp::ProcessContextReplacing<float>&) {}
void TubeSaturationProcessor::reset() {}
