#pragma once

#include "KorvoPch.h"

#include <mutex>

// The Apple Music items a user saved from the pages, newest first, kept in the data folder's
// "applemusic_library.json". Every change rewrites the file atomically. A damaged file is set
// aside before anything new is written; one that is there but cannot be read is left alone and
// nothing is written over it, so one bad read never wipes the saved items. Thread-safe.
class AppleMusicLibraryStore
{
public:
    static AppleMusicLibraryStore& shared();
    explicit AppleMusicLibraryStore (juce::File file);

    juce::File storageFile() const { return file; }
    juce::Array<juce::var> items() const;
    // The page's item with "addedAt" now, at the front, unless its id is empty or already saved.
    juce::Array<juce::var> add (const juce::var& item);
    juce::Array<juce::var> remove (const juce::String& id);
    // False once the file could not be read: changes then stay in memory only.
    bool writesToFile() const;

private:
    int indexOf (const juce::String& id) const;
    void save();

    const juce::File file;
    mutable std::mutex lock;
    juce::Array<juce::var> list;
    bool writable = true;
};
