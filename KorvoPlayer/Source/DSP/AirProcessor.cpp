#include "DSP/AirProcessor.h"

AirProcessor::AirProcessor() {}
AirProcessor::~AirProcessor() = default;

void AirProcessor::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }
void AirProcessor::process (const juce::dsp::ProcessContextReplacing<float>&) {}
void AirProcessor::reset() {}
