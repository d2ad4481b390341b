#pragma once

#include "KorvoPch.h"

// This desktop has no system-wide search index that takes tracks: the index functions keep count
// of what they were handed and the re-index reports when it is done. Any thread.
namespace korvo::searchindex
{
struct Counts
{
    int clears = 0, batches = 0, tracks = 0, runsDone = 0, removals = 0;
};
// The end of one re-index: counted and logged.
void reportDone (int tracks, int batches);
Counts getCounts();
void resetCounts();
} // namespace korvo::searchindex

extern "C"
{
void TBClearSpotlightIndex();
// `json`: a UTF-8 JSON array of track objects.
void TBIndexTracksInSpotlight (const char* json);
// One track's entry; a null or empty path does nothing.
void TBRemoveTrackFromSpotlight (const char* filePath);
}
