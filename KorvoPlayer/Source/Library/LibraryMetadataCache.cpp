/*
 * Keeps a hash map from path to record beside a list of the same paths in store order, so that
 * lookup and eviction both avoid a search. Each map entry holds an iterator to its own list node,
 * so the two containers must change together, under the one mutex that each method takes. put is
 * where eviction happens.
 */
#include "Library/LibraryMetadataCache.h"

void LibraryMetadataCache::put (const MusicFile& record)
{
    if (record.filePath.isEmpty())
        return;

    auto key = record.filePath.toStdString();
    const std::lock_guard<std::mutex> lock (mutex);

    const auto it = entries.find (key);
    if (it != entries.end())
    {
        it->second.record = record;
        // splice relinks the existing node at the back, so the iterator kept in the entry stays
        // valid.
        order.splice (order.end(), order, it->second.position);
    }
    else
    {
        // The list gets its copy first, because the next line moves the key away and needs the new
        // node's iterator.
        order.push_back (key);
        entries.emplace (std::move (key), Entry { record, std::prev (order.end()) });
    }

    // With capacity 2 and stores a, b, c, this drops a. A capacity of 0 drops the record just
    // stored.
    while (entries.size() > capacity && ! order.empty())
    {
        entries.erase (order.front());
        order.pop_front();
    }
}

bool LibraryMetadataCache::lookup (const juce::String& path, MusicFile& record) const
{
    const auto key = path.toStdString();
    const std::lock_guard<std::mutex> lock (mutex);
    const auto it = entries.find (key);
    if (it == entries.end())
        return false;
    record = it->second.record;
    return true;
}

void LibraryMetadataCache::removeAll (const juce::StringArray& paths)
{
    const std::lock_guard<std::mutex> lock (mutex);
    for (const auto& path : paths)
    {
        const auto it = entries.find (path.toStdString());
        if (it == entries.end())
            continue;
        // The list node goes first, since its iterator lives in the map entry.
        order.erase (it->second.position);
        entries.erase (it);
    }
}

void LibraryMetadataCache::remove (const juce::String& path)
{
    const auto key = path.toStdString();
    const std::lock_guard<std::mutex> lock (mutex);
    const auto it = entries.find (key);
    if (it == entries.end())
        return;
    order.erase (it->second.position);
    entries.erase (it);
}

void LibraryMetadataCache::clear()
{
    const std::lock_guard<std::mutex> lock (mutex);
    entries.clear();
    order.clear();
}

size_t LibraryMetadataCache::size() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return entries.size();
}
