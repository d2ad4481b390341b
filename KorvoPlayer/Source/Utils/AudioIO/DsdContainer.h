#pragma once

// The small container interface through which the DSD reader reads one-bit audio:
// DSF files, DSDIFF files and SACD disc images all hand out byte-interleaved DSD frames
// (one byte of eight one-bit samples per channel in turn, most significant bit first).
// Plain C++ on purpose: the parsers build and fuzz without the framework.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

enum area_id_e
{
    AREA_BOTH = 0,   // any area
    AREA_TWOCH = 1,  // the two-channel area
    AREA_MULCHN = 2  // the multichannel area
};

enum frame_type_e
{
    FRAME_INVALID = -1,
    FRAME_DSD = 0,
    FRAME_DST = 1
};

struct TrackDetails
{
    std::string artist;
    std::string title;
    int channelCount = 0;
};

// A file opened for binary reading.
class sacd_media_t
{
public:
    sacd_media_t() = default;
    virtual ~sacd_media_t();

    virtual bool open (const char* path);
    virtual bool close();
    virtual bool seek (int64_t offset, int whence = SEEK_SET);
    virtual int64_t get_position();
    virtual size_t read (void* buffer, size_t length);
    virtual int64_t skip (int64_t offset);
    virtual const char* get_name() const;

    // Total length in bytes, or -1 when unknown; the position is left unchanged.
    int64_t get_size();

private:
    std::FILE* file = nullptr;
    std::string path;

    sacd_media_t (const sacd_media_t&) = delete;
    sacd_media_t& operator= (const sacd_media_t&) = delete;
};

class sacd_reader_t
{
public:
    virtual ~sacd_reader_t() = default;

    virtual int open (sacd_media_t* media) = 0;
    virtual bool close() = 0;
    virtual uint32_t get_track_count (area_id_e area) = 0;
    virtual int get_channels() = 0;
    virtual int get_samplerate() = 0;
    virtual int get_framerate() = 0;
    virtual float getProgress() = 0;
    virtual bool is_dst() = 0;
    virtual std::string set_track (uint32_t track, area_id_e area, uint32_t offset) = 0;
    virtual bool read_frame (uint8_t* buffer, size_t* size, frame_type_e* type) = 0;
    virtual bool getTrackDetails (uint32_t track, area_id_e area, TrackDetails* details) = 0;

    // Why the last open failed, in plain words; empty after a successful open.
    const std::string& get_error() const noexcept { return lastError; }

protected:
    int fail (const char* why)
    {
        lastError = why;
        return 0;
    }

    std::string lastError;
};

namespace dsd_io
{
// Byte-order helpers for the containers' fixed-layout headers.
inline uint16_t be16 (const uint8_t* p) { return (uint16_t) ((p[0] << 8) | p[1]); }
inline uint32_t be32 (const uint8_t* p) { return ((uint32_t) p[0] << 24) | ((uint32_t) p[1] << 16) | ((uint32_t) p[2] << 8) | p[3]; }
inline uint64_t be64 (const uint8_t* p) { return ((uint64_t) be32 (p) << 32) | be32 (p + 4); }
inline uint32_t le32 (const uint8_t* p) { return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24); }
inline uint64_t le64 (const uint8_t* p) { return (uint64_t) le32 (p) | ((uint64_t) le32 (p + 4) << 32); }
} // namespace dsd_io
