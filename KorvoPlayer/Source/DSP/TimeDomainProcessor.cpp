#include "DSP/TimeDomainProcessor.h"

TimeDomainProcessor::TimeDomainProcessor() {}
TimeDomainProcessor::~TimeDomainProcessor() = default;

void TimeDomainProcessor::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }
void TimeDomainProcessor::process (const juce::dsp::ProcessContextReplacing<float>&) {}
void TimeDomainProcessor::reset() {}
