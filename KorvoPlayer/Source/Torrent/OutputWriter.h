#pragma once

#include "Torrent/Metainfo.h"

namespace torrent
{
// Maps the torrent's byte range onto its files under the output folder. Nothing is written
// outside that folder: every folder and file below it is created by this class, and a symlink
// met on the way (the root, a subfolder or the file itself) is refused. Files are opened when
// written, and only a few stay open, so a torrent of thousands of files needs no more handles.
// write and flushAll serialise on one mutex; readRange opens its own handles and takes none.
class TorrentOutputWriter
{
public:
    TorrentOutputWriter (const TorrentFileInfo& info, const juce::File& outputFolder);
    ~TorrentOutputWriter();

    void write (int64_t offset, std::string_view bytes);
    // The bytes as they are on disk now, or empty when any part is unavailable. Never throws.
    std::string readRange (int64_t offset, int64_t size) const;
    void flushAll();

    static constexpr size_t maxOpenFiles = 16;

private:
    struct Entry
    {
        int64_t offset = 0;
        int64_t length = 0;
        juce::File file;
        int fd = -1;
        uint64_t lastUse = 0;
    };

    int handleFor (Entry& entry);
    void closeEntry (Entry& entry);

    std::mutex mutex;
    std::vector<Entry> entries;
    std::vector<size_t> nonEmpty; // indexes of entries with bytes, in offset order
    size_t openCount = 0;
    uint64_t useCounter = 0;

    JUCE_DECLARE_NON_COPYABLE (TorrentOutputWriter)
};

// Process-wide download limit in bytes per second; 0 or less = none.
std::atomic<long long>& globalDownloadLimitBps();
// Called once per written piece with its size; pauses for the rest of the one-second window
// once the window's bytes pass the limit.
void throttleGlobalBandwidth (long long bytes);
} // namespace torrent
