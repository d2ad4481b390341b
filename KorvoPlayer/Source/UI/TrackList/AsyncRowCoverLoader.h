#pragma once

#include "KorvoPch.h"

#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>

// Loads cover thumbnails of one size class for list rows on a worker thread of its own and keeps
// the loaded ones by cover cache key. Requests and results are keyed by cover key, so rows that
// share an album cover cost one load. Message thread, except the worker.
class AsyncRowCoverLoader
{
public:
    using LoadFunction = std::function<juce::Image (const juce::String& filePath, const juce::String& coverKey)>;

    // `load` replaces the cover manager's thumbnail lookup (tests count and delay loads with it).
    explicit AsyncRowCoverLoader (int sizeClass, LoadFunction load = {});
    ~AsyncRowCoverLoader();

    void request (int row, const juce::String& filePath, const juce::String& coverKey);
    juce::Image getLoaded (const juce::String& coverKey);

    // Drops loaded images and queued requests; results still in flight are discarded.
    void reset();
    // Drops queued requests only; loaded images stay.
    void cancelPending();

    int getNumLoaded() const;

    // Called on the message thread for every row that waited for the key.
    std::function<void (int row, const juce::String& filePath, const juce::String& coverKey, const juce::Image&)> onLoaded;

    // Loaded images kept; the least recently used go first.
    static constexpr size_t cacheCapacity = 600;

private:
    struct Job
    {
        juce::String filePath, coverKey;
        juce::uint64 generation = 0;
    };

    void run();
    void deliver (const Job& job, const juce::Image& image);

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

    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    std::thread worker;
};
