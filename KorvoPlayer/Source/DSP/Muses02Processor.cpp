#include "DSP/Muses02Processor.h"

Muses02Processor::Muses02Processor() {}
Muses02Processor::~Muses02Processor() = default;

void Muses02Processor::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }
void Muses02Processor::process (const juce::dsp::ProcessContextReplacing<float>&) {}
void Muses02Processor::reset() {}
