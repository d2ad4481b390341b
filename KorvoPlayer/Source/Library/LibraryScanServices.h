#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <functional>

// The cover cache's service that the scan calls for every file read. Its owner installs it at
// start-up; until then scanned tracks get no cover key.
namespace MusicLibraryDetail
{
struct ScanServices
{
    // Finds or stores the file's cover in the cover cache and writes its key into the last argument.
    std::function<void (const juce::File& file, const juce::String& title, const juce::String& artist,
                        const juce::String& album, const juce::String& fileName, juce::AudioFormatManager& formats,
                        juce::String& coverKey)> ensureCoverCached;
};

// It must be safe to call from several threads at once.
void setScanServices (ScanServices services);
} // namespace MusicLibraryDetail
