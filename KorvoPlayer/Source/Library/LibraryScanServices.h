#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <functional>

// Services of the cover cache and the video probe that the scan calls for every file read.
// Their owners install them at start-up; until then scanned tracks get no cover key and video
// files only what the audio reader tells.
namespace MusicLibraryDetail
{
// What the video probe tells about a file; `valid` only when the file has a video track.
struct ScanVideoInfo
{
    bool valid = false;
    int width = 0;
    int height = 0;
    double frameRate = 0.0;
    bool isHdr = false;
    bool isDolbyVision = false;
    double duration = 0.0;
    int sampleRate = 0;
    int numChannels = 0;
    int bitrateKbps = 0;
    juce::String format;
    juce::String title;
};

struct ScanServices
{
    // Finds or stores the file's cover in the cover cache and writes its key into the last argument.
    std::function<void (const juce::File& file, const juce::String& title, const juce::String& artist,
                        const juce::String& album, const juce::String& fileName, juce::AudioFormatManager& formats,
                        juce::String& coverKey)> ensureCoverCached;

    std::function<ScanVideoInfo (const juce::File& file)> probeVideo;
};

// Both must be safe to call from several threads at once.
void setScanServices (ScanServices services);
} // namespace MusicLibraryDetail
