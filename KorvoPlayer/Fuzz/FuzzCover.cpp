// Embedded cover extraction as the library scan runs it: the file type comes from the extension,
// the bytes are the fuzz input.

#include "FuzzWorkDir.h"
#include "Library/CoverManager.h"

#include <cstdint>

namespace
{
const char* const extensions[] = { ".mp3", ".flac", ".ogg", ".oga", ".m4a", ".mp4", ".wma", ".wav", ".dsf", ".dff", ".aiff" };

juce::AudioFormatManager& formats()
{
    static juce::AudioFormatManager* manager = [] {
        auto* m = new juce::AudioFormatManager();
        m->registerBasicFormats();
        return m;
    }();
    return *manager;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const auto file = korvofuzz::writeInput (data, size, extensions, std::size (extensions), "track");

    const auto image = CoverManager::extractCoverArtFromFile (file, formats(), false);
    if (image.isValid() && (image.getWidth() <= 0 || image.getHeight() <= 0))
        __builtin_trap();

    // The in-memory entry points on the same bytes, whatever the extension says.
    juce::MemoryBlock block (data + 1, size - 1);
    CoverManager::extractCoverArtFromMP3 (block);
    CoverManager::extractCoverArtFromFLAC (block);
    CoverManager::extractCoverArtFromOGG (block);
    CoverManager::extractCoverArtFromMP4 (block);
    CoverManager::extractCoverArtFromWMA (block);
    CoverManager::extractCoverArtFromWAV (block);
    file.deleteFile();
    return 0;
}
