#include "DSP/ZavivDSPProcessor.h"

ZavivDSPProcessor::ZavivDSPProcessor() {}
ZavivDSPProcessor::~ZavivDSPProcessor() = default;

void ZavivDSPProcessor::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }
void ZavivDSPProcessor::process (const juce::dsp::ProcessContextReplacing<float>&) {}
void ZavivDSPProcessor::reset() {}
