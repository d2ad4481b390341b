#pragma once

#include <juce_graphics/juce_graphics.h>

// Cover keys and the cover disk cache: one JPEG per key in the data folder's "CoverCache",
// expired by age when a key is looked up. Static and safe on any thread. (The online search
// half of the provider is not built yet.)
class CoverProvider
{
public:
    struct CacheConfig
    {
        bool enabled = true;
        juce::String cacheDirectory; // replaces the default folder when set and existing
        int maxAgeDays = 120;
    };

    static CacheConfig& getConfig();

    // The cache folder, created when missing (a failure shows later as failed stores).
    static juce::File getCacheDirectory();

    // Decimal text of the 64-bit string hash of prefix_[artist_]album, lower-cased, spaces as "_".
    static juce::String createCacheKey (const juce::String& album, const juce::String& artist, const juce::String& prefix);

    // The cache file of the key when usable; a file older than the age limit or empty is deleted
    // and an empty File returned, as for a missing file or a disabled cache.
    static juce::File getCachedCoverFile (const juce::String& key);

    // Writes the image as JPEG under a temporary name in the cache folder and moves it onto
    // <key>.jpg; on failure logs a line and leaves any earlier file in place.
    static void saveToDiskCache (const juce::String& key, const juce::Image& image);
};
