#include "DSP/AmbisonicSpatialProcessor.h"

AmbisonicSpatialProcessor::AmbisonicSpatialProcessor() {}
AmbisonicSpatialProcessor::~AmbisonicSpatialProcessor() = default;

void AmbisonicSpatialProcessor::prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }
void AmbisonicSpatialProcessor::process (const juce::dsp::ProcessContextReplacing<float>&) {}
void AmbisonicSpatialProcessor::reset() {}
