#pragma once

#include <juce_core/juce_core.h>

#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

#include "Library/MusicFile.h"

// Recently stored track records by file path, in front of the tracks table. The oldest store is
// evicted first (a lookup does not refresh a record). Safe from any thread; records are copied in
// and out. Writers of a stored track remove or replace its record; the cache does not watch the
// database.
class LibraryMetadataCache
{
public:
    static constexpr size_t defaultCapacity = 4000;

    explicit LibraryMetadataCache (size_t capacity = defaultCapacity) : capacity (capacity) {}

    void put (const MusicFile& record);
    bool lookup (const juce::String& path, MusicFile& record) const;
    void remove (const juce::String& path);
    void removeAll (const juce::StringArray& paths);  // under one hold of the lock
    void clear();
    size_t size() const;

private:
    struct Entry
    {
        MusicFile record;
        std::list<std::string>::iterator position;
    };

    mutable std::mutex mutex;
    std::unordered_map<std::string, Entry> entries;
    std::list<std::string> order;  // front: stored longest ago
    size_t capacity;
};
