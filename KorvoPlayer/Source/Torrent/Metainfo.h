#pragma once

#include "Torrent/Bencode.h"

namespace torrent
{
struct TorrentFileInfo
{
    struct FileEntry
    {
        juce::String path; // relative, '/'-separated, sanitised; empty for a single-file torrent
        int64_t length = 0;
        int64_t offset = 0;
    };

    std::vector<std::string> trackers;
    juce::String name;
    int64_t totalLength = 0;
    int64_t pieceLength = 0;
    std::vector<std::string> pieceHashes; // 40 lowercase hex characters each
    std::string infoHash;                 // 20 raw bytes
    std::string infoHashHex;
    bool multiFile = false;
    std::vector<FileEntry> files;
};

struct TorrentMagnetLink
{
    std::string infoHash;
    std::string infoHashHex;
    std::vector<std::string> trackers;
    juce::String displayName;
};

constexpr int64_t maxPieceLength = 64 * 1024 * 1024;

TorrentFileInfo parseTorrentData (const void* data, size_t size);

// rawInfo is the info dictionary exactly as received; the info hash is taken over those bytes,
// since a re-encoding of unsorted or repeated keys gives a hash no peer knows. Without it (a
// dictionary built here) the canonical encoding is hashed.
TorrentFileInfo infoDictToMetainfo (const bencode::Dict& info, std::vector<std::string> trackers,
                                    const juce::String& fallbackName, std::string_view rawInfo = {});

TorrentMagnetLink parseMagnetLink (std::string_view link);
std::string urlDecode (std::string_view text);

namespace detail
{
juce::String sanitizePathSegment (const std::string& segment);
} // namespace detail
} // namespace torrent
