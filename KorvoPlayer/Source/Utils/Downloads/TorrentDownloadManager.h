#pragma once

#include "KorvoPch.h"
#include "Torrent/Dht.h"
#include "Torrent/Metainfo.h"
#include "Torrent/Tracker.h"
#include "Utils/Downloads/TorrentRecords.h"
#include "Utils/Downloads/TorrentResumeStore.h"

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace torrent
{
// "-TB1000-" and 12 random bytes; callable from any thread.
std::string makePeerId();
} // namespace torrent

// The one entry point of the downloader: the task table (one thread per download, running the
// pipeline from the wait for a slot to completion), the resume file with the finished list and
// settings, and the completed-download handler. Operations never throw: a refused start gives
// an empty id, an unknown id false. Listener calls are posted to the message thread as closures
// that own their copies, so they may arrive after the task is gone. Locks: tasksMutex, then one
// task's selection or output mutex, then its snapshot mutex; the resume store's lock is never
// held together with tasksMutex.
class TorrentDownloadManager
{
public:
    using FileEntry = TorrentFileEntry;
    using ResumeRecord = TorrentResumeRecord;
    using FinishedTask = TorrentFinishedTask;

    struct TaskSnapshot
    {
        juce::String taskId, state, name, error, outputPath, source, infoHash;
        juce::int64 bytesDone = 0, bytesTotal = 0;
        double speedBps = 0.0;
        int piecesDone = 0, piecesNeeded = 0, peers = 0;
        bool paused = false, awaitingSelection = false;
        std::vector<TorrentFileEntry> files;
    };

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
        std::vector<juce::uint8> filePaused;
    };

    struct ResumableTask
    {
        juce::String infoHash, source, outputDir, name;
        std::vector<int> selected;
        juce::int64 savedAt = 0, bytesDone = 0, bytesTotal = 0;
        std::vector<TorrentFileEntry> files;
    };

    // Deployment data as configuration: tests point everything at loopback.
    struct Config
    {
        juce::File resumeFile;                                      // torrent_resume.json
        std::function<std::vector<std::string>()> bootstrapTrackers; // added to every task's trackers
        std::function<void()> refreshTrackers;                      // started once at construction
        juce::StringArray cacheBases;   // .torrent caches: base + "/torrent/" + hex + ".torrent"
        int cacheTimeoutMs = 8000;
        int peerConnectTimeoutMs = 8000;
        juce::uint32 selectionFallbackMs = 300000;
        int minReannounceMs = 30000;    // trackers asking for a shorter interval are asked this often
        torrent::dht::LookupConfig dht;  // no routers: no DHT lookup
    };
    static Config defaultConfig();

    explicit TorrentDownloadManager (Config config);
    ~TorrentDownloadManager();

    static TorrentDownloadManager& getInstance();
    // The one manager once something has used it, else null (a quit must not start a downloader).
    static TorrentDownloadManager* getInstanceIfCreated();
    static void setCompletedHandler (std::function<void (const juce::String&, const juce::File&)> handler);

    juce::String startMagnetDownload (const juce::String& magnet, const juce::File& folder, Listener listener,
                                      bool waitForSelection, const std::vector<int>* selection,
                                      const ResumeSeed* resumeSeed, bool* duplicateFlag);
    juce::String startTorrentDownload (const juce::File& torrentFile, const juce::File& folder, Listener listener,
                                       bool waitForSelection, const std::vector<int>* selection,
                                       const ResumeSeed* resumeSeed, bool* duplicateFlag);

    bool selectFiles (const juce::String& taskId, std::vector<int> indices);
    bool pauseTask (const juce::String& taskId, bool paused);
    void pauseAllTasks (bool paused);
    bool cancelDownload (const juce::String& taskId, bool forgetRecord, bool moveToTrash);
    void discardTask (const juce::String& taskId);
    // Takes a task out of the table whatever its state (a retry replaced it); its thread ends first.
    void eraseTask (const juce::String& taskId);
    // Forgets a finished record. With moveToTrash its files go to the trash first, off the calling
    // thread; the record goes only once they are there, and is kept with its files when they
    // cannot be moved. `onTrashed` (message thread) gets the trash's result. False: no such record.
    bool removeFinishedTask (const juce::String& infoHash, bool moveToTrash,
                             std::function<void (const juce::Result&)> onTrashed = {});
    std::vector<ResumableTask> getResumableTasks() const;
    juce::String resumeTask (const juce::String& infoHash);
    bool hasActiveTaskWithHash (const juce::String& infoHash, const juce::String& excludeTaskId) const;

    static juce::String buildMagnetUri (const juce::String& infoHash, const juce::String& name);
    // Downloads and checks a .torrent; keeps it private (0600) in the data folder under its info
    // hash, so that fetches never overwrite each other and a resume record stays valid.
    static juce::String fetchTorrentFileFromUrl (const juce::String& url, int timeoutMs);
    static juce::String fetchTorrentFileFromUrl (const juce::String& url, int timeoutMs, const juce::File& folder);
    static std::vector<std::string> getBootstrapTrackers();

    std::vector<TaskSnapshot> getSnapshots() const; // in start order
    bool getSnapshot (const juce::String& taskId, TaskSnapshot& out) const;
    int getActiveTaskCount() const;
    std::vector<FinishedTask> getFinishedTasks() const;
    juce::int64 getResumeRevision() const { return store.getRevision(); }
    bool removeResumable (const juce::String& infoHash);
    void clearFinished();
    void setMaxConcurrent (int n);
    int getMaxConcurrent() const { return maxConcurrent.load (std::memory_order_acquire); }
    void setSpeedLimitBps (juce::int64 bps);
    juce::File getLastSaveDir() const;
    void setLastSaveDir (const juce::File& folder);
    void setOutputDir (const juce::String& taskId, const juce::File& folder);
    void saveNow();
    void flushResumeProgress (const juce::String& taskId) { store.flushProgress (taskId); }

    int getActiveDownloadSlots() const;

    static constexpr size_t maxTrackersPerTask = 80;
    static constexpr juce::int64 maxTorrentFileBytes = 32 * 1024 * 1024;
    static constexpr juce::int64 maxMetadataBytes = 8388608;

private:
    class Task;
    friend class Task;

    juce::String createTask (bool isMagnet, const juce::String& magnet, const juce::File& torrentFile, const juce::File& folder,
                             Listener listener, bool waitForSelection, const std::vector<int>* selection, const ResumeSeed* seed,
                             std::shared_ptr<const torrent::TorrentFileInfo> info);
    static bool isEnded (const juce::String& state);
    // slotMutex held: hands free slots to the queued tasks that are not paused, oldest first.
    void grantSlotsLocked();
    // slotMutex held: gives back a held slot (queueing the task again when it will want one back)
    // or leaves the queue.
    void releaseSlotLocked (Task& t, bool requeue);
    void setPausedLocked (Task& t, bool paused);
    void forgetFinished (const juce::String& infoHash);

    // Ids are "torrent-" and a number that only grows, so the shorter id is the older task:
    // length first keeps the table (and every list drawn from it) in start order past task 9.
    struct TaskIdOrder
    {
        bool operator() (const juce::String& a, const juce::String& b) const
        {
            return a.length() != b.length() ? a.length() < b.length() : a < b;
        }
    };
    using TaskTable = std::map<juce::String, std::unique_ptr<Task>, TaskIdOrder>;

    const Config config;
    mutable std::mutex tasksMutex;
    TaskTable tasks;
    std::atomic<int> nextTaskNumber { 0 };
    TorrentResumeStore store; // its own mutex is the resume lock
    std::atomic<int> maxConcurrent { 3 };
    mutable std::mutex slotMutex;
    int activeDownloads = 0;
    // Tasks that want a slot and hold none, by ascending task number (slotMutex): new tasks, and
    // tasks that gave theirs back when paused.
    std::deque<Task*> slotQueue;
    std::shared_ptr<bool> alive; // cleared at destruction, read by posted removals (message thread)

    JUCE_DECLARE_NON_COPYABLE (TorrentDownloadManager)
};

