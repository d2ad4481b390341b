#pragma once

#include "KorvoPch.h"
#include "Utils/TorrentRecords.h"

// The program's download manager. The BitTorrent engine is not part of this build yet: every start
// is refused with an empty task id and a log line, and nothing is downloaded.
class TorrentDownloadManager
{
public:
    struct Listener
    {
        std::function<void (const juce::String&, const juce::String&, juce::int64, const std::vector<TorrentFileEntry>&)> onMetadata;
        std::function<void (const juce::String&, juce::int64, juce::int64, double)> onProgress;
        std::function<void (const juce::String&, const std::vector<TorrentFileEntry>&, int, int)> onFileProgress;
        std::function<void (const juce::String&, const juce::File&)> onCompleted;
        std::function<void (const juce::String&, const juce::String&)> onFailed;
        std::function<void (const juce::String&)> onCancelled;
    };

    struct ResumeSeed
    {
        juce::int64 bytesDone = 0;
        std::vector<juce::int64> fileBytes;
    };

    static TorrentDownloadManager& getInstance();

    // Returns the new task's id, or empty text when nothing was started.
    juce::String startMagnetDownload (const juce::String& source, const juce::File& folder, Listener listener,
                                      bool waitForSelection, const std::vector<int>* selection,
                                      const ResumeSeed* resumeSeed, bool* duplicateFlag);

    static bool isDownloadingAvailable() noexcept { return false; }

private:
    TorrentDownloadManager() = default;
};

// Opens the download dialog for a magnet link, info hash, .torrent path or URL. Without the
// downloader it tells the user that downloading is not available.
void showTorrentDownloadDialog (const juce::String& source);
