#pragma once

#include "Utils/AudioIO/DsdContainer.h"

#include <array>
#include <vector>

// SACD disc images (".iso") in 2,048- or 2,064-byte sectors.

constexpr int SACD_LSN_SIZE = 2048;
constexpr int SACD_MAX_TRACKS = 255;

struct area_track_text_t
{
    // Title, performer, then the twelve further texts in item-type order (3..7, 0x81..0x87).
    std::array<std::string, 14> texts;

    const std::string& title() const { return texts[0]; }
    const std::string& performer() const { return texts[1]; }
};

struct scarletbook_area_t
{
    std::vector<uint8_t> toc; // the area TOC's sectors

    // TOC header
    int versionMajor = 0, versionMinor = 0;
    int tocLength = 0;
    int channelCount = 0;
    int speakerConfig = 0;
    int trackCount = 0;
    uint32_t trackAreaStart = 0, trackAreaEnd = 0;
    int charset = 0;

    // Sector indexes within the TOC (-1: absent)
    int trackList1 = -1, trackList2 = -1, isrcGenre = -1, trackText = -1;

    std::array<uint32_t, SACD_MAX_TRACKS> trackStart {};
    std::array<uint32_t, SACD_MAX_TRACKS> trackLength {};
    std::array<area_track_text_t, SACD_MAX_TRACKS> trackTexts;
    std::array<std::string, 4> areaTexts;
};

struct scarletbook_handle_t
{
    std::vector<uint8_t> masterToc; // sectors 510 to 519
    int masterTocSector = 510;
    int manufacturerSector = 519;
    std::array<std::string, 16> discTexts;
    int twoChannelArea = -1;
    int multiChannelArea = -1;
    int areaCount = 0;
    std::array<scarletbook_area_t, 2> areas;
};

class sacd_disc_t : public sacd_reader_t
{
public:
    sacd_disc_t() = default;
    ~sacd_disc_t() override;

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

    static std::string charset_convert (const char* text, size_t length, int set);

    // Exact timing from the audio sectors' frame time codes (frames of 1/75 s).
    // Number of frames of the current track, or -1 when its sectors carry no usable time codes.
    int64_t get_track_frame_count();
    // Positions the current track at the latest frame start at or before `frame` (counted from
    // the track's first frame) and reports that frame; false when time codes cannot be used.
    bool seek_frame (uint32_t frame, uint32_t* reachedFrame);

    // Sectors of the current track as set_track reads them.
    int64_t get_track_sector_count() const noexcept { return trackLengthSectors; }

    const scarletbook_handle_t& get_handle() const noexcept { return handle; }
    int get_sector_size() const noexcept { return sectorSize; }

private:
    bool readSectors (int64_t firstSector, int count, uint8_t* dest);
    int64_t sectorPosition (int64_t sector) const;
    bool parseAreaToc (scarletbook_area_t& area);
    std::string readText (const uint8_t* sector, int position, int set) const;
    void readTrackTexts (scarletbook_area_t& area, const uint8_t* sector);
    void resetAssembler();
    scarletbook_area_t* areaFor (area_id_e area);
    bool firstTimeCode (int64_t fromSector, int64_t endSector, int maxSectors, int64_t* sectorFound, uint32_t* time);
    bool sectorTimeCode (int64_t sector, bool lastEntry, uint32_t* time);

    sacd_media_t* media = nullptr;
    scarletbook_handle_t handle;

    int currentArea = -1;        // index into handle.areas
    uint32_t currentTrack = 0;
    int64_t trackFirstSector = 0;
    int64_t trackLengthSectors = 0;
    int64_t trackOwnEnd = 0;     // first sector after the track's own audio
    int64_t currentSector = 0;

    // frame assembler
    std::vector<uint8_t> sectorBuffer;
    int sectorHeader = -1;       // -1: no sector loaded
    int packetCount = 0;
    std::array<uint16_t, 7> packetInfo {};
    int frameInfoCount = 0;
    int nextPacket = 0;
    int readPosition = 0;
    std::vector<uint8_t> frame;
    size_t frameLength = 0;
    bool frameDst = false;
    bool frameInProgress = false;
    int callErrors = 0;

    int sectorSize = SACD_LSN_SIZE;
    int dataOffset = 0;
    int openErrors = 0;
    int64_t imageSize = -1;
};
