#pragma once

#include "KorvoPch.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// The Apple Music player behind the playback exports, and the pieces every playback request
// shares: the request counter that lets the newest play request win, the tolerant start, the
// now-playing clock and the record of what was handed to the player. Message thread only.
namespace korvo::applemusic
{
struct AMPlayerError
{
    juce::String description;
};
using AMDone = std::function<void (std::optional<AMPlayerError>)>;

enum class AMStatus { stopped, playing, paused, interrupted, seekingForward, seekingBackward, other };
enum class AMShuffle { off, songs };
enum class AMRepeat { none, one, all };

juce::String statusName (AMStatus status);
bool isAdvancing (AMStatus status);

struct AMQueueEntry
{
    juce::String id;
    juce::String title;
    std::optional<juce::String> subtitle;
    juce::String artworkUrl;               // the entry's own 300-pixel artwork, "" when none
    std::optional<double> startTime, endTime;

    bool operator== (const AMQueueEntry& other) const;
};

// What the player is handed: one item each, the player assigns the entry ids.
struct AMQueueItem
{
    juce::String songId;
    juce::String title;
    juce::String artist;
    juce::String artworkUrl;
    std::optional<double> durationSec;
};

enum class AMInsertPosition { afterCurrentEntry, tail };

// The system's application music player. Asynchronous operations call back on the message
// thread, later, never inside the call.
class AMPlayer
{
public:
    virtual ~AMPlayer() = default;

    // False on this platform's production player: nothing can be played.
    virtual bool available() const = 0;

    virtual bool isPreparedToPlay() const = 0;
    virtual void prepareToPlay (AMDone done) = 0;
    virtual void play (AMDone done) = 0;
    virtual void pause() = 0;
    virtual void skipToNextEntry (AMDone done) = 0;
    virtual void skipToPreviousEntry (AMDone done) = 0;
    virtual double playbackTime() const = 0;
    virtual void setPlaybackTime (double seconds) = 0;
    virtual AMStatus status() const = 0;
    virtual std::optional<AMShuffle> shuffleMode() const = 0;
    virtual void setShuffleMode (AMShuffle mode) = 0;
    virtual AMRepeat repeatMode() const = 0;
    virtual void setRepeatMode (AMRepeat mode) = 0;

    virtual std::vector<AMQueueEntry> entries() const = 0;
    virtual std::optional<AMQueueEntry> currentEntry() const = 0;
    virtual void setCurrentEntry (const AMQueueEntry& entry) = 0;
    // Replaces the queue, starting at `startIndex`.
    virtual void setQueue (const std::vector<AMQueueItem>& items, int startIndex) = 0;
    virtual void insert (const std::vector<AMQueueItem>& items, AMInsertPosition where, AMDone done) = 0;
};

// The player the exports use: the production one unless a test put its own in place.
AMPlayer& amPlayer();
void setPlayerForTests (std::shared_ptr<AMPlayer> player); // nullptr: the production player again

juce::String playbackNotAvailableText(); // "Apple Music playback is not available on this system"

// Sleeps of the playback jobs: message-thread timers, never a blocking wait.
class AMScheduler
{
public:
    virtual ~AMScheduler() = default;
    virtual double nowMs() const = 0;                               // system uptime
    virtual void after (int ms, std::function<void()> fn) = 0;      // fn on the message thread
};
AMScheduler& amScheduler();
void setSchedulerForTests (std::shared_ptr<AMScheduler> scheduler); // nullptr: the real timers

//==============================================================================
class AMPlaybackCoordinator
{
public:
    static AMPlaybackCoordinator shared;
    juce::int64 generation = 0;

    juce::int64 takeRequestId() { return ++generation; }
    bool isCurrent (juce::int64 requestId) const { return requestId == generation; }
};

// Result of the tolerant start: true running, false superseded, or the last play error.
struct AMStartResult
{
    bool started = false;
    std::optional<AMPlayerError> error;
};
void startPlayingTolerantly (juce::int64 requestId, bool queueReplaced, std::function<void (AMStartResult)> then);

class AMPlaybackClock
{
public:
    static AMPlaybackClock& shared();

    juce::String lastEntryId;
    double lastRaw = -1.0;
    double display = 0.0;
    double lastMs = 0.0;

    // One report's update; returns the time to report.
    double update (const juce::String& entryId, double raw, bool advancing, double nowMs);
    void resetForTests() { *this = AMPlaybackClock(); }
};

//==============================================================================
struct AMCachedTrack
{
    juce::String entryId, songId, title, artist, albumTitle;
    std::optional<double> durationSec;
    juce::String artworkUrl;
};

class AMQueueInfoCache
{
public:
    static AMQueueInfoCache& shared();

    std::map<juce::String, AMCachedTrack> info;
    std::optional<AMCachedTrack> lastQueued;
    std::vector<AMCachedTrack> inserted;
    std::optional<AMCachedTrack> stationContext;

    void remember (const std::vector<AMCachedTrack>& records);
    std::optional<AMCachedTrack> lookup (const juce::String& entryId, const juce::String& title, const juce::String& artist);
    static std::optional<AMCachedTrack> filled (const AMCachedTrack& record, const juce::String& title, const juce::String& artist);
    void resetForTests() { *this = AMQueueInfoCache(); }
};

// The now-playing report of the current player, cache and clock (message thread).
juce::var nowPlayingReport (AMPlayer& player, double nowMs);
} // namespace korvo::applemusic
