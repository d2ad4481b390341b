#pragma once

#include <juce_core/juce_core.h>

// One playable item: a library track, a dropped file, a queue entry, a search result.
// A plain value type; every field mirrors a column of the tracks table except isDolbyVision.
// An empty text means "unknown". filePath is the track's identity.
struct MusicFile
{
    // Values of audioQuality, set by the tag reader.
    enum AudioQualityClass
    {
        qualityNone = 0,
        qualityHighRes = 1,
        qualityLossless = 2,
        qualityLowRes = 3,
        qualityHighQualityLossy = 4
    };

    static constexpr double lufsNotMeasured = -1000.0;
    static constexpr double truePeakNotMeasured = -200.0;

    juce::String fileName;
    juce::String filePath;
    juce::String title;
    juce::String artist;
    juce::String album;
    juce::String albumArtist; // the album-artist tag; empty when the file has none
    juce::String subtitle;
    juce::String composer;
    juce::String conductor;
    juce::String folder;
    juce::String genre;
    juce::String year;
    juce::String trackNumber;
    juce::String discNumber;
    juce::String format;
    juce::String bitrate;
    int sampleRate = 0;
    int numChannels = 0;
    juce::String copyright;
    juce::String bpm;
    juce::String musicalKey;
    juce::String mood;
    juce::String mediaType;
    juce::String publisher;
    juce::String lyricist;
    juce::String remixer;
    juce::String grouping;
    juce::String isrc;
    juce::String language;
    juce::String work;
    juce::String setSubtitle;
    juce::String releaseDate;
    juce::String encodedBy;
    juce::String catalogNumber;
    juce::String barcode;
    double duration = 0.0;
    int playCount = 0;
    juce::int64 lastPlayed = 0;
    juce::int64 dateAdded = 0;
    juce::int64 modificationTime = 0;
    juce::String coverArtCacheKey;
    int audioQuality = qualityNone;
    juce::int64 fileSize = 0;
    int videoWidth = 0;
    int videoHeight = 0;
    double frameRate = 0.0;
    bool isVideo = false;
    bool isHdr = false;
    bool isDolbyVision = false; // no column: only valid for records scanned in this run
    double integratedLufs = lufsNotMeasured;
    double truePeak = truePeakNotMeasured;

    MusicFile() = default;
    MusicFile (const MusicFile&) = default;
    MusicFile& operator= (const MusicFile&) = default;
    MusicFile (MusicFile&&) noexcept = default;
    MusicFile& operator= (MusicFile&&) noexcept = default;
    ~MusicFile() = default;

    // True for MP3, MP2, AAC, M4A, OGG, OGA, WMA, OPUS (whole text, any case).
    bool isLossyFormat() const;

    // The label shown for the record: a video class for videos, else the audio quality class.
    // Translated through juce::translate except "Dolby Vision" and "HDR".
    juce::String getQuality() const;
};
