/*
 * One mutex guards a single set of tallies that the C functions and reportDone add to, getCounts
 * copies out and resetCounts zeroes.
 */
#include "Platform/SearchIndex.h"
#include "Utils/LogLine.h"

namespace
{
std::mutex countsLock;
korvo::searchindex::Counts counts;
} // namespace

korvo::searchindex::Counts korvo::searchindex::getCounts()
{
    const std::lock_guard<std::mutex> lock (countsLock);
    return counts;
}

void korvo::searchindex::resetCounts()
{
    const std::lock_guard<std::mutex> lock (countsLock);
    counts = {};
}

void korvo::searchindex::reportDone (int tracks, int batches)
{
    {
        // The inner block frees the lock before the log line is written.
        const std::lock_guard<std::mutex> lock (countsLock);
        ++counts.runsDone;
    }
    korvo::logLine ("[Index] re-index done: " + juce::String (tracks) + " tracks in " + juce::String (batches) + " batches");
}

void TBClearSpotlightIndex()
{
    const std::lock_guard<std::mutex> lock (countsLock);
    ++counts.clears;
    // Only the track total restarts here; the other tallies run on until resetCounts.
    counts.tracks = 0;
}

void TBRemoveTrackFromSpotlight (const char* filePath)
{
    if (filePath == nullptr || *filePath == 0)
        return;
    const std::lock_guard<std::mutex> lock (countsLock);
    // Removing the same path twice counts twice, and the track total stays as it was.
    ++counts.removals;
}

void TBIndexTracksInSpotlight (const char* json)
{
    if (json == nullptr)
        return;
    // Parsed before locking, so a long array holds up no other thread.
    const auto parsed = juce::JSON::parse (juce::String::fromUTF8 (json));
    const std::lock_guard<std::mutex> lock (countsLock);
    ++counts.batches;
    // A three-track array followed by text that is no array gives two batches, three tracks.
    counts.tracks += parsed.isArray() ? parsed.size() : 0;
}
