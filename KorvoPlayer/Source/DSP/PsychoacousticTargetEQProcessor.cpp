#include "DSP/PsychoacousticTargetEQProcessor.h"

PsychoacousticTargetEQProcessor::PsychoacousticTargetEQProcessor() {}
PsychoacousticTargetEQProcessor::~PsychoacousticTargetEQProcessor() = default;

void PsychoacousticTargetEQProcessor::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }
void PsychoacousticTargetEQProcessor::process (const juce::dsp::ProcessContextReplacing<float>&) {}
void PsychoacousticTargetEQProcessor::reset() {}
