#pragma once

#include <juce_core/juce_core.h>

#include <functional>

#include "Library/LibraryDatabase.h"

class MusicLibrary;

// The record of track starts: one play_events row per start, the newest starts in memory for the
// history page, and a running total of starts (the meta row 'total_plays'). Without a database
// it works on memory only. Changed on the message thread; the window may be read from any thread.
class PlaybackHistory
{
public:
    static constexpr int defaultRecentLimit = 100;
    static constexpr int trimInterval = 256;  // play_events is cut back once per this many starts

    PlaybackHistory();

    void setDatabase (LibraryDatabase* db);  // not owned; null means memory only
    LibraryDatabase* getDatabase() const noexcept { return database; }
    void reloadRecentWindow();

    void recordPlay (const MusicFile& track);
    void updateLastEntryDuration (const juce::String& path, double seconds);

    juce::Array<LibraryDatabase::PlayEventAggregate> getAggregatesSince (juce::Time since) const;
    // Deletes the plays of these paths and lowers the stored and counted total by as many, in one
    // transaction; returns how many plays went. Reloads the recent window.
    int removeEventsForPaths (const juce::StringArray& paths);
    // Deletes every play and sets the total to 0, in one transaction (nothing changes when it fails).
    void clearAll();

    // Copies: the window (newest first) and its newest entry, safe from any thread.
    juce::Array<PlaybackHistoryEntry> getRecent() const;
    bool getNewestEntry (PlaybackHistoryEntry& entry) const;
    int getTotalPlays() const noexcept { return totalPlays.load(); }
    int getRecentLimit() const noexcept { return recentLimit; }

    // Milliseconds since 1970; replaceable for tests.
    std::function<juce::int64()> clock;

    // A start library.db refused (a full disk): it stays in the window until the player quits but
    // is not kept. Called on the recording thread for the first such start, and again only after
    // a start was kept.
    std::function<void()> onPlayNotStored;

private:
    LibraryDatabase* database = nullptr;
    mutable juce::CriticalSection recentLock;  // guards `recent` only
    juce::Array<PlaybackHistoryEntry> recent;
    int recentLimit = defaultRecentLimit;
    std::atomic<int> totalPlays { 0 };
    bool storeFailing = false;
};

// One recent-play entry as the pages show it: title (the file name when none), artist, filePath,
// duration and coverKey, the gaps filled from the library's record of the file when it has one.
juce::var makeRecentPlayEntry (const PlaybackHistoryEntry& entry, const MusicLibrary* library);
