#pragma once

#include <juce_core/juce_core.h>

#include "Utils/AudioIO/Mp4Timing.h"

#include <vector>

// Stream properties of a compressed audio file taken from its headers alone, so that the library
// scan needs no decoder: MP3 (the Xing/Info and LAME or VBRI frame counts, else the frames
// themselves), MP4/M4A with AAC-LC (sample entry, decoder config, edit list, mdhd, iTunSMPB),
// FLAC (STREAMINFO) and Ogg Vorbis or Opus (identification header, last granule position).
//
// Lengths are the ones the decoders report: after encoder delay and padding where the file
// states them. Every read is bounded (a head window, the movie box up to maxMovieBytes, the last
// 64 KB for Ogg). Whatever the headers leave in doubt makes probe() give up so that the caller
// opens a decoder: a VBR MP3 too long for its frames to be counted in the head window and
// without a frame count, a count that the file size contradicts (a truncated file, a header that
// lies), HE-AAC, chained or multiplexed Ogg, a FLAC without a sample count.
namespace StreamHeaderProbe
{
struct Properties
{
    double sampleRate = 0;
    juce::int64 lengthInSamples = 0;
    int numChannels = 0;
    int bitsPerSample = 0;
    juce::String formatName;
};

// Largest movie box read for an MP4 file.
constexpr juce::int64 maxMovieBytes = Mp4Timing::maxMovieBytes;
// How far into an MP3 file frames are walked.
constexpr int mp3WalkBytes = 256 * 1024;

// True for the extensions (with or without the dot, any case) that probe() reads.
bool handlesExtension (const juce::String& extension);

// Reads `in` (a whole file, from any position) as the kind its extension names. True only when
// every field of `out` comes from the file for sure.
bool probe (juce::InputStream& in, const juce::String& extension, Properties& out);

// The top-level "moov" box of an MP4 file, read whole when it is at most maxMovieBytes.
bool readMovieBox (juce::InputStream& in, std::vector<juce::uint8>& movie);
} // namespace StreamHeaderProbe
