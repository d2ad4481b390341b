#pragma once

#include "Torrent/Metainfo.h"

namespace torrent
{
// Maps the torrent's byte range onto its files under the output folder. Nothing is written
// outside that folder: every folder and file below it is created by this class, and a symlink
// met on the way (the root, a subfolder or the file itself) is refused. A file is made when its
// first bytes arrive, under its name plus partialSuffix, and takes its own name only through
// finishFile, once every piece it holds is verified; a file already under its own name (an
// earlier run finished it) is used as it is. Files are opened when written, and only a few
// stay open, so a torrent of thousands of files needs no more handles. write, flushAll,
// finishFile and removeCreatedLeftovers serialise on one mutex; readRange opens its own
// handles and takes none (the engine calls it only while nothing else runs).
class TorrentOutputWriter
{
public:
    TorrentOutputWriter (const TorrentFileInfo& info, const juce::File& outputFolder);
    ~TorrentOutputWriter();

    void write (int64_t offset, std::string_view bytes);
    // The bytes as they are on disk now, or empty when any part is unavailable. Never throws.
    std::string readRange (int64_t offset, int64_t size) const;
    void flushAll();
    // The file's pieces are all verified: its partial file takes the file's own name (a
    // zero-length file is made). Again for a finished file does nothing.
    void finishFile (size_t index);
    bool isFinished (size_t index) const;
    // After a failed or cancelled call: the empty files and folders this writer made go.
    void removeCreatedLeftovers() noexcept;

    static constexpr const char* partialSuffix = ".part";
    // "<name>.part"; for a name too long for that, the name cut and hashed to fit the 255 bytes.
    static juce::File partialFileFor (const juce::File& target);
    static constexpr size_t maxOpenFiles = 16;

private:
    struct Entry
    {
        int64_t offset = 0;
        int64_t length = 0;
        juce::File file;    // the file's own name
        juce::File current; // where its bytes are now: the partial name until finished
        bool finished = false;
        int fd = -1;
        uint64_t lastUse = 0;
    };

    int handleFor (Entry& entry);
    void closeEntry (Entry& entry);

    juce::File base;
    mutable std::mutex mutex;
    std::vector<Entry> entries;
    std::vector<size_t> nonEmpty; // indexes of entries with bytes, in offset order
    std::vector<juce::File> createdFolders, createdFiles;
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
