#pragma once

#include "UI/AllMusic/AllMusicItems.h"
#include "Library/MusicLibrary.h"

#include <condition_variable>
#include <mutex>
#include <unordered_map>

// What the page copies on the message thread before a snapshot rebuild starts: the worker
// touches only these and the library's own (locked) queries.
struct AllMusicSnapshotInputs
{
    juce::Array<AlbumSummary> albums;
    juce::Array<ArtistSummary> artists;
    juce::Array<GenreSummary> genres;
    ListeningStatistics listening;
    LibraryStats totals;
    bool hasHistory = false;
    juce::Array<PlaybackHistoryEntry> history;  // newest first
};

// Builds the page's snapshot from the copies. `keepGoing` is asked between the steps; once it
// says no, the build ends early and the result is not built (isBuilt false).
AllMusicSharedData buildAllMusicSnapshot (const MusicLibrary& library, const AllMusicSnapshotInputs& inputs,
                                          const std::function<bool()>& keepGoing);

namespace allmusicsnapshot
{
// The first track (lowest id) of every album, keyed as the album summaries key albums (name and
// album artist), or of every artist: one query each over the whole library.
using FirstTracks = std::unordered_map<juce::String, MusicFile>;
FirstTracks firstTrackOfEachAlbum (const MusicLibrary& library);
FirstTracks firstTrackOfEachArtist (const MusicLibrary& library);
// Looks the album or artist up in the map, else asks the library for one track of it.
bool findFirstOfAlbum (const MusicLibrary& library, const FirstTracks& firsts, const juce::String& album,
                       const juce::String& albumArtist, MusicFile& out);
bool findFirstOfArtist (const MusicLibrary& library, const FirstTracks& firsts, const juce::String& artist, MusicFile& out);
// The one track an album or artist item keeps, in an array of just that size: an array that
// grows takes room for eight tracks (3 KB), and a large library has thousands of such items.
juce::Array<MusicFile> oneTrack (MusicFile track);
// Adds the played tracks still in the library to `out`, newest first, each file once, until it
// holds `limit`; the history's texts win where it has them, and its duration too when
// historyDuration is set and the entry has one.
void addRecentlyPlayed (juce::Array<AllMusicTrackItem>& out, const MusicLibrary& library,
                        const juce::Array<PlaybackHistoryEntry>& history, int limit, bool historyDuration);
} // namespace allmusicsnapshot

// The state a page shares with its worker threads. Workers hold it by shared pointer, so their
// liveness test never reads the page itself; the page ends every worker in its destructor,
// before the library it reads can go.
class AllMusicWorkerState : public std::enable_shared_from_this<AllMusicWorkerState>
{
public:
    // True while the page lives and `generation` is still the newest of its counter.
    bool isCurrent (const std::atomic<int>& counter, int generation) const noexcept
    {
        return alive.load() && counter.load() == generation;
    }

    // Runs `work` on a new thread, counted until it returns. The state must be held by a shared pointer.
    void launch (std::function<void()> work);
    // Marks the page gone and waits until no worker runs.
    void shutDown();
    int getNumRunning() const;

    std::atomic<bool> alive { true };
    std::atomic<int> snapshotGeneration { 0 }, coverGeneration { 0 };

private:
    mutable std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
};
