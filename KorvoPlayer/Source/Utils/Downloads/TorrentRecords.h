#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// Records shared by the download manager, its resume file and the downloads windows.

struct TorrentFileEntry
{
    juce::String path;          // inside the torrent, '/'-separated; a single file's own name
    juce::int64 length = 0;
    juce::int64 offset = 0;     // first byte within the torrent's data
    juce::int64 bytesDone = 0;  // present on disk
    double speedBps = 0.0;
    bool selected = true;
    bool paused = false;
};

// One unfinished download, kept across runs until it completes or is removed.
struct TorrentResumeRecord
{
    juce::String infoHash;
    juce::String source;        // magnet text or the .torrent's full path
    juce::String outputDir;
    juce::String name;
    std::vector<int> selected;  // empty = every file
    juce::int64 savedAt = 0;    // ms since 1970 of the last registration
    juce::int64 bytesDone = 0;
    juce::int64 bytesTotal = 0;
    std::vector<juce::int64> fileBytes;
    std::vector<juce::uint8> filePaused;
    std::vector<TorrentFileEntry> files; // path and length only
};

struct TorrentFinishedTask
{
    juce::String infoHash;
    juce::String name;
    juce::String output;
    juce::String source;
    juce::int64 bytesTotal = 0;
    juce::int64 finishedAt = 0;
};
