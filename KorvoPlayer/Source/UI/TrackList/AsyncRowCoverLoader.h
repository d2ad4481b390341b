#pragma once

#include "KorvoPch.h"
#include "Library/MusicFile.h"

#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

// Loads cover thumbnails of one size class for list rows on a worker thread of its own and keeps
// the loaded ones by cover cache key, bounded by their pixel bytes. Requests and results are keyed
// by cover key, so rows that share an album cover cost one load. A key without a cover is
// remembered (and delivered once as the placeholder); a change of the cover store forgets
// everything. Message thread, except the worker.
class AsyncRowCoverLoader
{
public:
    using LoadFunction = std::function<juce::Image (const juce::String& filePath, const juce::String& coverKey)>;

    // `load` replaces the cover manager's thumbnail lookup (tests count and delay loads with it).
    explicit AsyncRowCoverLoader (int sizeClass, LoadFunction load = {});

    // The cover key a track's row is loaded under: its stored cache key, else its album's.
    static juce::String coverKeyOf (const MusicFile& track);
    ~AsyncRowCoverLoader();

    void request (int row, const juce::String& filePath, const juce::String& coverKey);
    // The loaded cover of the key; null while loading and for a key without a cover.
    juce::Image getLoaded (const juce::String& coverKey);
    // Forgets everything when the cover store changed since the last call (covers replaced or cleared).
    void invalidateIfCoverGenerationChanged();

    // Drops loaded images and queued requests; results still in flight are discarded.
    void reset();
    // Drops queued requests only; loaded images stay.
    void cancelPending();

    int getNumLoaded() const;
    size_t getCacheBytes() const noexcept { return cacheBytes; }
    bool isKnownMissing (const juce::String& coverKey) const { return missing.count (coverKey) != 0; }

    // Called on the message thread for every row that waited for the key, in request order; a key
    // without a cover is answered once with the music-note placeholder.
    std::function<void (int row, const juce::String& filePath, const juce::String& coverKey, const juce::Image&)> onLoaded;

    // Pixel bytes (4 per pixel) of the loaded images kept; the least recently used go first.
    static constexpr size_t cacheByteLimit = 48u * 1024u * 1024u;

private:
    struct Job
    {
        juce::String filePath, coverKey;
        juce::uint64 generation = 0;
    };

    void run();
    void deliver (const Job& job, const juce::Image& image);
    void evict (std::list<juce::String>::iterator entry);

    const int sizeClass;
    LoadFunction load;

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queue;
    std::unordered_map<juce::String, juce::Array<int>> waitingRows; // key -> rows (message thread view)
    juce::uint64 generation = 0;
    bool quit = false;

    // Cache (message thread only).
    std::list<juce::String> recency;
    std::unordered_map<juce::String, std::pair<juce::Image, std::list<juce::String>::iterator>> cache;
    std::unordered_set<juce::String> missing;
    size_t cacheBytes = 0;
    juce::uint64 lastCoverGeneration = 0;

    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    std::thread worker;
};
