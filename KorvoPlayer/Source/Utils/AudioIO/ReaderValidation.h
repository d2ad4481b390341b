#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace korvo
{
// The most channels a decoded source may have; the DSP stage mixes anything wider down.
inline constexpr int kMaxEngineChannels = 32;

// Why a reader cannot be played or stored, or an empty string when it looks sane: a channel
// count of 1..kMaxEngineChannels, a sample rate of 8 kHz..768 kHz, a bit depth of 1..64 and a
// length of 0..(24 hours at its rate). Crafted headers (a channel count of -1 or 65535, a rate
// of 0 or NaN) otherwise reach fixed-size channel arrays on the audio thread.
juce::String describeUnplayableReader (const juce::AudioFormatReader& reader);
} // namespace korvo
