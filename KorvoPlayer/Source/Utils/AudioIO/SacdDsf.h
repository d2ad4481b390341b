#pragma once

#include "Utils/AudioIO/DsdContainer.h"

#include <vector>

// DSF files: one track of plain DSD stored in blocks per channel.
class sacd_dsf_t : public sacd_reader_t
{
public:
    sacd_dsf_t();
    ~sacd_dsf_t() override;

    int open (sacd_media_t* media) override;
    bool close() override;
    uint32_t get_track_count (area_id_e area) override;
    int get_channels() override;
    int get_samplerate() override;
    int get_framerate() override;
    float getProgress() override;
    bool is_dst() override;
    std::string set_track (uint32_t track, area_id_e area, uint32_t offset) override;
    bool read_frame (uint8_t* buffer, size_t* size, frame_type_e* type) override;
    bool getTrackDetails (uint32_t track, area_id_e area, TrackDetails* details) override;

    // Makes the next read refill from the file's current position (after the caller moved it).
    void reset_block_state() noexcept;

    // Up to `wanted` bytes of every channel into dest[c], in the file's own bit order (see
    // is_lsb_first): neither interleaved nor reversed, for a decoder that takes them as they
    // are. Returns the bytes per channel, 0 at the end.
    size_t read_planar (uint8_t* const* dest, size_t wanted);

    int64_t get_data_start() const noexcept { return dataStart; }
    int64_t get_data_end() const noexcept { return dataEnd; }
    int get_block_size() const noexcept { return blockSize; }
    int64_t get_sample_count() const noexcept { return sampleCount; }
    int get_speaker_config() const noexcept { return speakerConfig; }
    bool is_lsb_first() const noexcept { return lsbFirst; }

    // The only block size per channel the format allows.
    static constexpr int requiredBlockSize = 4096;

    // DSD rates a DSF file may carry: 64, 128, 256, 512 and 1024 times 44.1 kHz or 48 kHz.
    static bool isValidSampleRate (uint32_t rate) noexcept;

private:
    // The bytes every channel still has in the block buffer, refilled first when used up; 0 at
    // the end of the data.
    size_t bytesLeftInBlock();

    sacd_media_t* media = nullptr;
    uint32_t sampleRate = 0;
    uint32_t channelCount = 0;
    int speakerConfig = 65535;
    int64_t fileSize = 0;
    std::vector<uint8_t> blockBuffer;
    int blockSize = 0;
    int blockOffset = 0;
    int bytesInBuffer = 0;
    int64_t sampleCount = 0;
    int64_t dataStart = 0, dataSize = 0, dataEnd = 0, trackStart = 0;
    bool lsbFirst = false;
    int64_t metadataOffset = 0;
    uint8_t bitReverse[256];
};
