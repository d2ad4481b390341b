#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The bootstrap trackers added to every task's own: the cached list in torrent_trackers.txt,
// else the built-in table, replaced by a list fetched from the list services at most once per
// run when the cache is older than 12 hours. The table and the sources are configuration with
// defaults, so that tests point them at loopback. get() may be called from any thread; the
// refresh runs on its own thread, which the destructor stops and joins.
class TorrentTrackerList
{
public:
    struct Config
    {
        juce::File cacheFile;                 // torrent_trackers.txt
        std::vector<std::string> builtin;     // used when the cache gives nothing
        juce::StringArray sources;            // list services, tried in order
        int timeoutMs = 15000;
    };

    static Config defaultConfig();
    // The list of the running program.
    static TorrentTrackerList& shared();

    explicit TorrentTrackerList (Config config);
    ~TorrentTrackerList();

    std::vector<std::string> get();

    // No cache file, or one modified 12 hours or more before now (or in the future).
    bool isStale (juce::Time now) const;
    // Starts the refresh thread when there are sources, the cache is stale and no refresh ran yet.
    void refreshIfStale();
    void stop();

    // One pass over the sources; true when a list was taken. Runs on the calling thread.
    bool refreshNow();

    static std::vector<std::string> parseTrackerText (const juce::String& text);

    static constexpr juce::int64 maxListBytes = 256 * 1024;
    static constexpr juce::int64 staleAfterMs = 12 * 60 * 60 * 1000;

private:
    Config config;
    std::mutex mutex;
    std::vector<std::string> cache;
    bool loaded = false;
    std::thread refreshThread;
    bool refreshStarted = false;
    std::atomic<bool> stopping { false };

    JUCE_DECLARE_NON_COPYABLE (TorrentTrackerList)
};
