#pragma once

#include <juce_graphics/juce_graphics.h>

// Technical facts of a video file, as the library stores them for video tracks.
struct VideoMetadata
{
    bool hasVideo = false;
    int width = 0, height = 0;
    double frameRate = 0.0;
    juce::String videoCodec;
    int videoBitrateKbps = 0;
    juce::String audioCodec;
    int sampleRate = 0, channels = 0;
    int audioBitrateKbps = 0;
    double durationSeconds = 0.0;
    int totalBitrateKbps = 0;
    juce::int64 fileSize = 0;
    juce::String container; // extension, lower case, no dot
    juce::String title;
    bool isHDR = false, isDolbyVision = false;
};

// Never fails: a file that cannot be read gives hasVideo false with only fileSize and
// container filled. Blocks while the file is read; call it off the message thread.
VideoMetadata probeVideoMetadata (const juce::File& file);

// Copies what a video shares with audio tracks into the given fields; with overwrite false only
// into fields still unset (0 or less, or empty). Does nothing when hasVideo is false.
void applyVideoMetadataToMusicFile (const VideoMetadata& metadata, double& duration, juce::String& bitrateText,
                                    int& sampleRate, int& channels, juce::String& format, juce::String& title,
                                    bool overwrite);

// A thumbnail picture of the video, or a null image when none can be made within 5 seconds.
// The size argument is accepted for callers' convenience and not used.
juce::Image extractVideoThumbnail (const juce::File& file, int size);
