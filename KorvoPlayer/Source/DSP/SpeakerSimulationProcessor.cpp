#include "DSP/SpeakerSimulationProcessor.h"

SpeakerSimulationProcessor::SpeakerSimulationProcessor() {}
SpeakerSimulationProcessor::~SpeakerSimulationProcessor() = default;

void SpeakerSimulationProcessor::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }
void SpeakerSimulationProcessor::process (const juce::dsp::ProcessContextReplacing<float>&) {}
void SpeakerSimulationProcessor::reset() {}
