#pragma once

// Shared pieces of the container fuzz targets: an in-memory file and a driver that walks a
// container the way the DSD reader does (open, position, read frames, convert them).

#include "Utils/AudioIO/DsdContainer.h"
#include "Utils/AudioIO/DsdPcmConverter.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace korvofuzz
{
// The fuzz input as a file, optionally behind `prefix` zero bytes (a disc image's first
// 510 sectors are never read, so the input starts at its master TOC).
class MemoryMedia : public sacd_media_t
{
public:
    MemoryMedia (const uint8_t* d, size_t n, int64_t zeroPrefix = 0) : data (d), size (n), prefix (zeroPrefix) {}

    bool open (const char*) override { position = 0; return true; }
    bool close() override { return true; }

    bool seek (int64_t offset, int whence) override
    {
        int64_t base = whence == SEEK_CUR ? position : whence == SEEK_END ? total() : 0;
        int64_t target = 0;

        if (__builtin_add_overflow (base, offset, &target))
            target = offset < 0 ? 0 : INT64_MAX;

        position = std::max<int64_t> (0, target);
        return true;
    }

    int64_t get_position() override { return position; }

    size_t read (void* buffer, size_t length) override
    {
        if (position >= total() || length == 0)
            return 0;

        const size_t n = (size_t) std::min<int64_t> ((int64_t) length, total() - position);
        auto* out = static_cast<uint8_t*> (buffer);

        for (size_t i = 0; i < n; ++i)
        {
            const int64_t at = position + (int64_t) i;
            out[i] = at < prefix ? 0 : data[at - prefix];
        }

        position += (int64_t) n;
        return n;
    }

    int64_t skip (int64_t offset) override
    {
        seek (offset, SEEK_CUR);
        return position;
    }

    const char* get_name() const override { return "fuzz"; }

private:
    int64_t total() const { return prefix + (int64_t) size; }

    const uint8_t* data;
    size_t size;
    int64_t prefix;
    int64_t position = 0;
};

// Reads up to `maxFrames` frames of the current position and converts them per channel, with
// the same rate checks the DSD reader applies before sizing anything.
inline void readAndConvert (sacd_reader_t& reader, int maxFrames)
{
    const int channels = reader.get_channels();
    const int rate = reader.get_samplerate();
    const int frameRate = reader.get_framerate();

    if (channels < 1 || channels > 6 || frameRate <= 0 || frameRate > 88200)
        return;

    const int decimation = rate / 88200;

    if (decimation < 8 || decimation > 512)
        return;

    const int frameBytes = rate / 8 / frameRate;

    if (frameBytes < 1)
        return;

    // Conversion itself is not parsing: converting a slice of each frame keeps runs fast while
    // still feeding the converters whatever byte counts the containers produce.
    constexpr int slice = 263;
    DSDPCMFilterSetup setup;
    std::vector<std::unique_ptr<DSDPCMConverterMultistage>> converters;

    for (int c = 0; c < channels; ++c)
    {
        converters.push_back (makeDsdPcmConverter (decimation));
        converters.back()->init (setup, slice);
    }

    std::vector<uint8_t> frame ((size_t) channels * (size_t) frameBytes);
    std::vector<uint8_t> channelBytes ((size_t) slice);
    std::vector<float> out ((size_t) slice + 1);

    for (int f = 0; f < maxFrames; ++f)
    {
        size_t size = frame.size();
        frame_type_e type = FRAME_INVALID;

        if (! reader.read_frame (frame.data(), &size, &type))
            break;

        if (size > frame.size())
            __builtin_trap(); // a container wrote past the capacity it was given

        const size_t perChannel = std::min<size_t> (size / (size_t) channels, slice);

        for (int c = 0; c < channels; ++c)
        {
            for (size_t j = 0; j < perChannel; ++j)
                channelBytes[j] = frame[j * (size_t) channels + (size_t) c];

            converters[(size_t) c]->convert (channelBytes.data(), out.data(), (int) perChannel);
        }

        (void) reader.getProgress();
    }
}

inline void visitTracks (sacd_reader_t& reader)
{
    for (auto area : { AREA_BOTH, AREA_TWOCH, AREA_MULCHN })
    {
        const uint32_t count = reader.get_track_count (area);

        for (uint32_t t = 0; t < std::min<uint32_t> (count, 4); ++t)
        {
            TrackDetails details;
            reader.getTrackDetails (t, area, &details);
            reader.set_track (t, area, 0);
            readAndConvert (reader, 2);
        }
    }

    (void) reader.is_dst();
}
} // namespace korvofuzz
