#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <functional>

// The cover cache's service that the scan calls for every file read. Its owner installs it at
// start-up; until then scanned tracks get no cover key.
namespace MusicLibraryDetail
{
struct ScanServices
{
    // Finds or stores the file's cover in the cover cache and writes its key into coverKey.
    // `opened` is the file as the scan already has it open (or null), to read the picture from.
    std::function<void (const juce::File& file, const juce::String& title, const juce::String& artist,
                        const juce::String& album, const juce::String& fileName, juce::AudioFormatManager& formats,
                        juce::String& coverKey, juce::InputStream* opened)> ensureCoverCached;
};

// It must be safe to call from several threads at once.
void setScanServices (ScanServices services);
} // namespace MusicLibraryDetail
