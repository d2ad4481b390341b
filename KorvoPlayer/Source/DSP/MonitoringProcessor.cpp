#include "DSP/MonitoringProcessor.h"

MonitoringProcessor::MonitoringProcessor() {}
MonitoringProcessor::~MonitoringProcessor() = default;

void MonitoringProcessor::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }
void MonitoringProcessor::process (const juce::dsp::ProcessContextReplacing<float>&) {}
void MonitoringProcessor::reset() {}
