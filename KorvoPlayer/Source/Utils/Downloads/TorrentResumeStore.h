#pragma once

#include "Utils/Downloads/TorrentRecords.h"

#include <functional>
#include <map>
#include <mutex>

// torrent_resume.json: the unfinished downloads, the finished list (newest first, at most 200)
// and the downloader's settings. Read once at start; from then on memory is the truth and every
// write replaces the whole file (temp file + rename). Progress reports are written at most once
// per 30 s for all tasks together; everything else is written at once. One mutex guards it all;
// callable from any thread.
class TorrentResumeStore
{
public:
    explicit TorrentResumeStore (juce::File file);

    void load();

    struct Registration
    {
        juce::String infoHash, source, outputDir, name;
        std::vector<int> selected;
        std::vector<TorrentFileEntry> files;
        std::vector<juce::uint8> filePaused;
    };
    // Links the task to the record of its info hash (created when absent) and writes the file.
    void registerTask (const juce::String& taskId, const Registration& r);
    void reportProgress (const juce::String& taskId, juce::int64 bytesDone, juce::int64 bytesTotal);
    void reportFileBytes (const juce::String& taskId, const std::vector<juce::int64>& fileBytes);
    // Writes at once (pause, cancel, failure) and restarts the 30-second window.
    void flushProgress (const juce::String& taskId);
    // Unlinks the task; with erase also drops its record and writes the file.
    void finishRecord (const juce::String& taskId, bool erase);
    // Completion: the record goes, the finished entry of that hash moves to the front.
    void recordCompletion (const juce::String& taskId, const TorrentFinishedTask& done);

    bool removeRecord (const juce::String& infoHash);
    bool removeFinished (const juce::String& infoHash);
    void clearFinished();
    void saveNow();

    int getMaxConcurrent() const;
    void setMaxConcurrent (int n);
    juce::int64 getSpeedLimitBps() const;
    void setSpeedLimitBps (juce::int64 bps);
    juce::String getLastSaveDir() const;
    void setLastSaveDir (const juce::String& dir);

    std::vector<TorrentResumeRecord> getRecords() const;
    std::vector<TorrentFinishedTask> getFinished() const;
    juce::int64 getRevision() const noexcept { return revision.load(); }

    static constexpr size_t maxFinished = 200;
    static constexpr juce::uint32 progressSaveIntervalMs = 30000;
    static constexpr juce::int64 maxFileBytes = 16 * 1024 * 1024;

    // The millisecond counter of the throttle (tests move it by hand).
    std::function<juce::uint32()> clock = [] { return juce::Time::getMillisecondCounter(); };

private:
    void saveLocked();
    void throttledSaveLocked();

    const juce::File file;
    mutable std::mutex mutex;
    std::map<juce::String, TorrentResumeRecord> records;
    std::map<juce::String, juce::String> hashByTask;
    std::vector<TorrentFinishedTask> finished;
    int maxConcurrent = 3;
    juce::String lastSaveDir;
    juce::uint32 lastSaveMs = 0;
    std::atomic<juce::int64> revision { 0 };

    JUCE_DECLARE_NON_COPYABLE (TorrentResumeStore)
};
