#pragma once

#include "Utils/AudioIO/DsdContainer.h"

#include <string>
#include <vector>

// DSDIFF files: plain DSD or DST-compressed sound data, with optional track marks.
class sacd_dsdiff_t : public sacd_reader_t
{
public:
    sacd_dsdiff_t() = default;
    ~sacd_dsdiff_t() override;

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

    // Reads the whole sound data as one piece, from its start, whatever the track marks say: an
    // edited master's tracks lie back to back in it, and the DSD reader plays and seeks in all of it.
    void select_whole_sound_data();

    struct Subsong
    {
        double start = 0.0, end = 0.0; // seconds
    };

    struct Id3Tag
    {
        int index = 0;
        int64_t offset = 0;
        std::vector<uint8_t> data;
    };

    int64_t get_sound_data_start() const noexcept { return soundDataStart; }
    int64_t get_sound_data_size() const noexcept { return soundDataSize; }
    int get_frame_bytes() const noexcept { return frameBytes; }
    uint32_t get_frame_count() const noexcept { return frameCount; }
    uint32_t get_version() const noexcept { return version; }
    int get_speaker_config() const noexcept { return speakerConfig; }
    // Whether the file gives a loudspeaker code (LSCO), and the id of each channel its CHNL
    // chunk lists ("MLFT", "C   ", ...), in the order of the channels in the sound data.
    bool has_loudspeaker_code() const noexcept { return hasLoudspeakerCode; }
    const std::vector<std::string>& get_channel_ids() const noexcept { return channelIds; }
    const std::vector<Subsong>& get_subsongs() const noexcept { return subsongs; }
    const std::vector<Id3Tag>& get_id3_tags() const noexcept { return id3Tags; }

private:
    struct Chunk
    {
        char id[4];
        uint64_t size = 0;
        int64_t dataStart = 0;
    };

    bool readChunkHeader (Chunk&);
    void skipChunk (const Chunk&);
    bool readValue (void* dest, size_t bytes);
    int readPropChunk (const Chunk& prop, std::vector<Id3Tag>& propTags);
    int readDiinChunk (const Chunk& diin);
    void readId3 (const Chunk&, std::vector<Id3Tag>& into);
    int64_t dstIndexOffset (uint32_t frame);

    sacd_media_t* media = nullptr;
    uint32_t version = 0;
    uint32_t sampleRate = 0;
    uint16_t channelCount = 0;
    int speakerConfig = 65535;
    bool hasLoudspeakerCode = false;
    std::vector<std::string> channelIds;
    int dst = 0;
    int64_t formSize = 0;
    int64_t dstIndexStart = 0, dstIndexSize = 0;
    int64_t soundDataStart = 0, soundDataSize = 0;
    uint16_t frameRate = 0;
    int frameBytes = 0;
    uint32_t frameCount = 0;
    std::vector<Subsong> subsongs;
    std::vector<Id3Tag> id3Tags;
    int currentTrack = 0;
    int64_t trackDataStart = 0, trackDataSize = 0;
    int64_t fileLength = -1;
    int markStarts = 0;
};
