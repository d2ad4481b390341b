#pragma once

#include "KorvoPch.h"
#include <mutex>

// What the player learns from how tracks are listened to (completion, skips, sessions), kept
// per play. The store and its statistics are built by the listening-signals work; until then
// the collector holds no signals and every statistic is that of an empty window.
struct BehavioralProfile
{
    struct TimeSlotProfile
    {
        juce::String topGenre, topMood;
        double avgBpm = 0.0;
        double avgCompletion = 0.0;
        int count = 0;
    };

    double overallCompletionRate = 0.0;
    double overallSkipRate = 0.0;
    double avgSkipPosition = 0.0;
    juce::StringArray mostSkippedGenres, neverSkippedArtists, mostReplayedTracks;
    juce::String loudestGenre, quietestGenre;
    TimeSlotProfile morning, afternoon, evening, lateNight;
    int avgSessionLength = 0;
    int warmupTrackCount = 0;
    double warmupCompletionRate = 0.0;
    double settledCompletionRate = 0.0;
    int totalSignals = 0;
};

class ListeningSignalCollector
{
public:
    virtual ~ListeningSignalCollector() = default;

    // Each reads the signal list under `signalLock`.
    virtual int getSignalCount() const;
    virtual BehavioralProfile computeProfileForDays (int days) const;
    virtual juce::String buildBehavioralSummary (int days) const;
    // The last 14 days against the 14 before: hasEnoughData, totalPlaysCurrent,
    // totalPlaysPrevious, genreTrends [{key, deltaPP}].
    virtual juce::var buildTrendAnalysisJson() const;

protected:
    mutable std::mutex signalLock;
};
