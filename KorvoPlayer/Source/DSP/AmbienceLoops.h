#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

// The built-in ambience sounds, synthesised rather than recorded. Every layer is periodic in
// the loop length (circularly filtered noise, envelopes with whole cycles per loop, events that
// wrap around the end), so the last sample leads into the first as any other pair does.
namespace korvo::ambience
{
// The file names the built-in sounds get, without extension, in listing order.
const juce::StringArray& loopNames();

// One stereo loop of `numSamples` samples at `sampleRate`; peaks at -6 dBFS.
juce::AudioBuffer<float> synthesise (int index, double sampleRate, int numSamples, juce::uint32 seed = 1);

// Writes every loop as "<name>.flac" (16 bit) into `folder`. False with a reason.
bool writeLoops (const juce::File& folder, double sampleRate, int numSamples, juce::String& error);
} // namespace korvo::ambience
