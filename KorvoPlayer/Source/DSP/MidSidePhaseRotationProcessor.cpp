#include "DSP/MidSidePhaseRotationProcessor.h"

MidSidePhaseRotationProcessor::MidSidePhaseRotationProcessor() {}
MidSidePhaseRotationProcessor::~MidSidePhaseRotationProcessor() = default;

void MidSidePhaseRotationProcessor::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }
void MidSidePhaseRotationProcessor::process (const juce::dsp::ProcessContextReplacing<float>&) {}
void MidSidePhaseRotationProcessor::reset() {}
