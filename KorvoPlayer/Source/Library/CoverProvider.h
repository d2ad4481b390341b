#pragma once

#include <juce_core/juce_core.h>

// The cover-art cache as pages see it. Until the cover cache is built this knows no cached
// covers: every key gives no file.
class CoverProvider
{
public:
    virtual ~CoverProvider() = default;

    // The cached cover "<key>.jpg", or no file when there is none.
    static juce::File getCachedCoverFile (const juce::String& key);
};
