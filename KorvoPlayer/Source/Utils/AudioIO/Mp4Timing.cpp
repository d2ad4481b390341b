/*
 * Works out how many sample frames of an MP4 track are meant to be played, from the durations and
 * the edit list in its movie box. readTrack loads the movie box whole into memory, walks its track
 * boxes and fills a Track from the one whose id matches. playedFrames then turns that Track into a
 * frame count at the caller's rate. The parsing helpers work on pointers into the loaded buffer,
 * so it must outlive them; Track itself is filled with plain numbers.
 */
#include "Utils/AudioIO/Mp4Timing.h"

#include <cmath>
#include <cstring>

using juce::int64;
using juce::uint8;
using juce::uint32;
using juce::uint64;

namespace Mp4Timing
{
// Named within Mp4Timing: the sources are compiled in batches with others that have helpers of these names.
namespace
{
uint32 be32 (const uint8* p) { return ((uint32) p[0] << 24) | ((uint32) p[1] << 16) | ((uint32) p[2] << 8) | p[3]; }
uint64 be64 (const uint8* p) { return ((uint64) be32 (p) << 32) | be32 (p + 4); }

// The body of the first child box of [begin, end) of that type, or null; *bodyEnd set.
const uint8* child (const uint8* begin, const uint8* end, const char* type, const uint8** bodyEnd)
{
    for (const uint8* p = begin; end - p >= 8;)
    {
        uint64 size = be32 (p);
        int header = 8;
        if (size == 1)
        {
            if (end - p < 16)
                return nullptr;
            size = be64 (p + 8);
            header = 16;
        }
        else if (size == 0)
            size = (uint64) (end - p);
        // A size below the header would stall the walk and one beyond the end would leave the
        // buffer, so both end the search.
        if (size < (uint64) header || size > (uint64) (end - p))
            return nullptr;
        if (std::memcmp (p + 4, type, 4) == 0)
        {
            *bodyEnd = p + size;
            return p + header;
        }
        p += size;
    }
    return nullptr;
}

// Rounds to the nearest frame: 1001 units at scale 1000 and 44100 Hz give 44144.1, so 44144. The
// scale must not be 0; playedFrames checks that first.
int64 toFrames (uint64 units, uint64 scale, double rate)
{
    return (int64) std::floor ((double) units * rate / (double) scale + 0.5);
}
} // namespace

int64 playedFrames (const Track& t, double rate)
{
    if (t.mediaScale == 0 || rate <= 0.0)
        return 0;
    int64 frames = toFrames (t.mediaDuration, t.mediaScale, rate);
    // Without a usable edit the whole media duration plays.
    if (t.editStart < 0 || t.editSpan == 0 || t.movieScale == 0)
        return juce::jmax ((int64) 0, frames);

    frames -= toFrames ((uint64) t.editStart, t.mediaScale, rate);
    const int64 span = toFrames (t.editSpan, t.movieScale, rate);
    // The span is cut to the movie's scale (rounded or truncated, as the writer chose): within one
    // of its units it names the media's own end.
    const double unit = rate / (double) t.movieScale;
    // At 48000 Hz and movie scale 1000 a unit is 48 frames. With 478976 frames left after the
    // start, a span of 9978 gives 478944; the difference of 32 is within 49, so the exact 478976
    // is kept.
    if (std::abs ((double) (frames - span)) <= unit + 1.0)
        return juce::jmax ((int64) 0, frames);
    return juce::jmax ((int64) 0, juce::jmin (frames, span));
}

bool readTrackBox (const uint8* trak, const uint8* trakEnd, uint64 movieScale, Track& out)
{
    out = {};
    out.movieScale = movieScale;
    const uint8* e = nullptr;
    // Version 1 boxes hold 64-bit times, which moves the later fields: here the id from byte 12 to
    // 20.
    if (const uint8* tkhd = child (trak, trakEnd, "tkhd", &e); tkhd != nullptr && e - tkhd >= (tkhd[0] == 1 ? 24 : 16))
        out.trackId = be32 (tkhd + (tkhd[0] == 1 ? 20 : 12));

    const uint8* mdiaEnd = nullptr;
    const uint8* mdia = child (trak, trakEnd, "mdia", &mdiaEnd);
    const uint8* mdhd = mdia != nullptr ? child (mdia, mdiaEnd, "mdhd", &e) : nullptr;
    if (mdhd == nullptr || e - mdhd < (mdhd[0] == 1 ? 32 : 20))
        return false;
    out.mediaScale = be32 (mdhd + (mdhd[0] == 1 ? 20 : 12));
    out.mediaDuration = mdhd[0] == 1 ? be64 (mdhd + 24) : be32 (mdhd + 16);

    const uint8* edtsEnd = nullptr;
    const uint8* edts = child (trak, trakEnd, "edts", &edtsEnd);
    const uint8* elst = edts != nullptr ? child (edts, edtsEnd, "elst", &e) : nullptr;
    // Only a list with a single entry is used; otherwise the edit fields keep their defaults.
    if (elst != nullptr && e - elst >= 8 && be32 (elst + 4) == 1)
    {
        const bool v1 = elst[0] == 1;
        if (e - elst >= (v1 ? 28 : 20))
        {
            // The signed cast keeps a version 0 start of 0xFFFFFFFF as -1, an empty edit, instead
            // of 4294967295.
            const auto start = (int64) (v1 ? be64 (elst + 16) : (uint64) (juce::int32) be32 (elst + 12));
            out.editSpan = v1 ? be64 (elst + 8) : be32 (elst + 8);
            out.editStart = start >= 0 && out.editSpan > 0 ? start : -1;
        }
    }
    return true;
}

uint64 movieScaleOf (const uint8* moov, const uint8* moovEnd)
{
    const uint8* e = nullptr;
    const uint8* mvhd = child (moov, moovEnd, "mvhd", &e);
    if (mvhd == nullptr || e - mvhd < (mvhd[0] == 1 ? 24 : 16))
        return 0;
    return be32 (mvhd + (mvhd[0] == 1 ? 20 : 12));
}

bool readMovieBox (juce::InputStream& in, std::vector<uint8>& movie)
{
    const int64 fileSize = in.getTotalLength();
    for (int64 pos = 0; fileSize - pos >= 8;)
    {
        uint8 h[16] = {};
        if (! in.setPosition (pos) || in.read (h, 16) < 8)
            return false;
        uint64 size = be32 (h);
        if (size == 1)
            size = be64 (h + 8);
        else if (size == 0)
            size = (uint64) (fileSize - pos);
        if (size < 8 || size > (uint64) (fileSize - pos))
            return false;
        if (pos == 0 && std::memcmp (h + 4, "ftyp", 4) != 0)
            return false;
        if (std::memcmp (h + 4, "moov", 4) == 0)
        {
            // A 64-bit size means a 16-byte header, but readTrack skips exactly 8 bytes, so that
            // form is refused.
            if ((int64) size > maxMovieBytes || be32 (h) == 1)
                return false;
            movie.resize ((size_t) size);
            return in.setPosition (pos) && in.read (movie.data(), (int) size) == (int) size;
        }
        pos += (int64) size;
    }
    return false;
}

bool readTrack (const juce::File& file, uint32 trackId, Track& out)
{
    juce::FileInputStream in (file);
    std::vector<uint8> movie;
    if (! in.openedOk() || ! readMovieBox (in, movie))
        return false;
    const uint8* moov = movie.data() + 8;
    const uint8* moovEnd = movie.data() + movie.size();
    const uint64 movieScale = movieScaleOf (moov, moovEnd);
    for (const uint8* p = moov; moovEnd - p >= 8;)
    {
        const uint8* trakEnd = nullptr;
        const uint8* trak = child (p, moovEnd, "trak", &trakEnd);
        if (trak == nullptr)
            return false;
        // A track that can't be parsed is passed over like one with another id, and `out` is
        // overwritten by each attempt, so it counts only when true is returned.
        if (readTrackBox (trak, trakEnd, movieScale, out) && out.trackId == trackId)
            return true;
        p = trakEnd;
    }
    return false;
}
} // namespace Mp4Timing
