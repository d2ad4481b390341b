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
// A live stream has no length: `liveStream` leaves the length out of the check.
juce::String describeUnplayableReader (const juce::AudioFormatReader& reader, bool liveStream = false);

// Why the first bytes of a stream must not reach the framework's readers, or an empty string:
// an RF64 file whose ds64 data size would overflow the WAV reader's signed position arithmetic
// while it parses the header (before any reader exists to check). The position is restored.
juce::String describeUnsafeHeader (juce::InputStream& in);

// A PCM file (WAV, AIFF) whose data chunk claims more bytes than the file holds (a cut-off copy,
// a crafted size of 4 GB) gets the length its bytes give: the framework's readers take the claim,
// and the track would show hours and then play silence past its real end. A FLAC file gets
// the length its frames give (flacSamplesHeld).
void limitLengthToStoredSamples (juce::AudioFormatReader& reader);

// For a .ogg or .oga file that none of the manager's formats read (Opus or FLAC in Ogg: the
// framework's reader takes Vorbis only, and the system decoder leaves .ogg to it), the system
// decoder's reader when the manager has that decoder and it reads the file; otherwise null.
std::unique_ptr<juce::AudioFormatReader> createOggFallbackReader (juce::AudioFormatManager& formats,
                                                                  const juce::File& file);

// Opens `file` with the manager's formats after the header check, then checks the reader.
// Anything but a regular file (a pipe, a device, a folder) is refused before it is opened.
// A PCM length past the file's end is cut to it (limitLengthToStoredSamples).
// Null with the reason in `whyNot` when either refuses; null with `whyNot` empty when no
// format reads the file at all.
std::unique_ptr<juce::AudioFormatReader> createCheckedReader (juce::AudioFormatManager& formats,
                                                              const juce::File& file, juce::String& whyNot);
} // namespace korvo
