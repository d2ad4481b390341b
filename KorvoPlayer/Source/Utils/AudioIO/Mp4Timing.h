#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// How long an MP4 sound track plays, from its boxes: the media header's duration, the single
// edit that skips the encoder delay, and the movie's time scale. The edit's span is counted in
// the movie's scale, which is often 1/1000 s (FFmpeg writes it so): then it cannot say where a
// track ends to the sample, while the media's own count (its sample table trimmed to the last
// sample) can. Used by the system decoder and the library's header probe, so both agree.
namespace Mp4Timing
{
struct Track
{
    juce::uint32 trackId = 0;
    juce::uint64 movieScale = 0;
    juce::uint64 mediaScale = 0, mediaDuration = 0;
    juce::int64 editStart = -1; // in the media's scale; -1 without a single edit
    juce::uint64 editSpan = 0;  // in the movie's scale
};

// Frames played at `rate` (the track's sample rate): the media's count after the edit's start
// when the edit's span is that count cut to the movie's scale, else the shorter of the two.
// 0 when the boxes say nothing usable.
juce::int64 playedFrames (const Track& track, double rate);

// The id, media header and edit of one "trak" box body [trak, trakEnd); movieScale is the
// movie header's. False without a media header.
bool readTrackBox (const juce::uint8* trak, const juce::uint8* trakEnd, juce::uint64 movieScale, Track& out);

// The movie header's time scale from the "moov" box body [moov, moovEnd); 0 without one.
juce::uint64 movieScaleOf (const juce::uint8* moov, const juce::uint8* moovEnd);

// The top-level "moov" box of an MP4 stream (header included), read whole when it is at most
// maxMovieBytes.
constexpr juce::int64 maxMovieBytes = 16 * 1024 * 1024;
bool readMovieBox (juce::InputStream& in, std::vector<juce::uint8>& movie);

// The timing of the track with `trackId` in an MP4 file.
bool readTrack (const juce::File& file, juce::uint32 trackId, Track& out);
} // namespace Mp4Timing
