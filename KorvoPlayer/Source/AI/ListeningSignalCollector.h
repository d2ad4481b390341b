#pragma once

#include "KorvoPch.h"
#include <mutex>
#include <vector>

struct MusicFile;

// One listening event about the track the playback engine leaves: how long it ran, how far it
// got, skip or completion, volumes and where it stood in the listening session.
struct TrackSignal
{
    juce::String filePath, title, artist, genre, mood;
    juce::String bpm = "0";         // the tag as stored; readers take its leading integer
    double listenedSeconds = 0.0;
    double trackSeconds = 0.0;
    double completionRatio = 0.0;
    bool skipped = false;
    double skipPosition = 0.0;
    bool completed = false;
    bool isReplay = false;          // never stored
    int replayCount = 0;
    double volumeStart = 0.0, volumeEnd = 0.0, volumeDelta = 0.0;
    juce::int64 timestamp = 0;      // ms since 1970
    int sessionIndex = 0;
    juce::String prevGenre, prevArtist;

    // A signal about this track: its path and the tags the profile reads.
    static TrackSignal forTrack (const MusicFile& track);

    // Fills the ratios and flags from the listened time, the position reached and the length.
    void setProgress (double listened, double position, double length);
};

// How the user listens over a window of days, condensed from the signals.
struct BehavioralProfile
{
    struct TimeSlotProfile
    {
        juce::String topGenre, topMood;
        double avgBpm = 0.0;
        double avgCompletion = 0.0;
        int count = 0;
    };
    struct GenreRate { juce::String genre; double completionRate = 0.0; };
    struct Transition { juce::String fromGenre, toGenre; int count = 0; };

    double overallCompletionRate = 0.0;
    std::vector<GenreRate> genreCompletionRates;
    double overallSkipRate = 0.0;
    double avgSkipPosition = 0.0;
    juce::StringArray mostSkippedGenres, neverSkippedArtists, mostReplayedTracks;
    juce::String loudestGenre, quietestGenre;
    TimeSlotProfile morning, afternoon, evening, lateNight;
    int avgSessionLength = 0;
    int warmupTrackCount = 0;
    double warmupCompletionRate = 0.0;
    double settledCompletionRate = 0.0;
    std::vector<Transition> genreTransitions;
    int totalSignals = 0;

    // The slot of a local hour: 6-11 morning, 12-17 afternoon, 18-21 evening, else late night.
    TimeSlotProfile& slotForHour (int hour);
    const TimeSlotProfile& slotForHour (int hour) const;
};

// The store of listening signals, oldest first, guarded by one lock and kept between runs in
// "ai_signals/signals.json" of the data folder. The playback engine appends on the message
// thread; the aggregating readers may run on any thread and hold the lock for their whole
// computation. The lock is never held twice by one thread.
class ListeningSignalCollector
{
public:
    static constexpr int maxSignals = 10000;
    static constexpr int saveEvery = 20;

    virtual ~ListeningSignalCollector() = default;

    juce::File getSignalFile() const;
    // Replaces the list with the file's; a missing or unusable file leaves it as it was.
    void loadSignals();
    // Writes the whole list through a temporary file; the outcome is not reported.
    void saveSignals() const;
    // Adds one signal, drops the oldest beyond maxSignals and saves on every 20th count.
    // True when it saved.
    bool appendSignal (const TrackSignal& signal);

    virtual int getSignalCount() const;
    virtual BehavioralProfile computeProfileForDays (int days) const;
    virtual juce::String buildBehavioralSummary (int days) const;
    // The last 14 days against the 14 before, a 56-day history and the shifts in genres, moods
    // and top artists.
    virtual juce::var buildTrendAnalysisJson() const;

    // A copy of the list (tests, diagnostics).
    std::vector<TrackSignal> getSignals() const;

    // The wall clock in ms since 1970; replaceable for tests.
    std::function<juce::int64()> clock;
    // Where signals.json lives; empty: the data folder's "ai_signals".
    juce::File folderOverride;

    static juce::var signalToJson (const TrackSignal& signal);
    static TrackSignal signalFromJson (const juce::var& object);

protected:
    juce::int64 now() const;

    mutable std::mutex signalLock;
    std::vector<TrackSignal> signals;
};

namespace listening
{
// Local hour of a time in ms since 1970 (0 when it cannot be converted).
int localHour (juce::int64 ms);
// The part of the day of a local hour as the prompts and reasons name it.
const char* partOfDay (int hour);
// Leading integer of a text (0 when none).
int leadingInt (const juce::String& text);
// A time in ms formatted in local time with a strftime pattern.
juce::String formatLocal (juce::int64 ms, const char* pattern);
// Wall clock in ms: seconds * 1000 + microseconds / 1000.
juce::int64 wallClockMs();
} // namespace listening
