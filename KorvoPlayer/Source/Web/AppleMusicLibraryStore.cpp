/*
 * Keeps the saved items in memory and treats the JSON file as their copy: the constructor reads it
 * once, and a change made by add() or remove() writes the whole list back through save(). One
 * mutex guards the list, and indexOf() and save() expect the caller to hold it already, since
 * locking it again would deadlock. When writing is off, changes still reach the list and the
 * returned answers, but not the file.
 */
#include "Web/AppleMusicLibraryStore.h"
#include "Utils/AppPaths.h"
#include "Utils/SafeFileIO.h"

namespace safeio = korvo::safeio;

AppleMusicLibraryStore& AppleMusicLibraryStore::shared()
{
    static AppleMusicLibraryStore store (AppPaths::locate ("applemusic_library.json"));
    return store;
}

// A missing file is the normal first run: the list stays empty and the first save creates it.
// Other failures, including valid JSON that is no array, such as {"a":1}, leave the list empty and
// let setAsideUnusableFile decide whether later saves may write.
AppleMusicLibraryStore::AppleMusicLibraryStore (juce::File f) : file (std::move (f))
{
    file.getParentDirectory().createDirectory();
    juce::var loaded;
    juce::String error;
    if (safeio::loadJsonFile (file, loaded, error) && loaded.isArray())
        list = *loaded.getArray();
    else if (! error.isEmpty() && safeio::isMissingFileError (error))
        return;
    else
        writable = safeio::setAsideUnusableFile (file, error.isNotEmpty() ? error : juce::String ("not a JSON array"));
}

juce::Array<juce::var> AppleMusicLibraryStore::items() const
{
    std::lock_guard<std::mutex> g (lock);
    return list;
}

bool AppleMusicLibraryStore::writesToFile() const
{
    std::lock_guard<std::mutex> g (lock);
    return writable;
}

// Elements that are not objects compare as an empty id, so they never match a non-empty one.
int AppleMusicLibraryStore::indexOf (const juce::String& id) const
{
    for (int i = 0; i < list.size(); ++i)
    {
        const auto& v = list.getReference (i);
        const auto itemId = v.getDynamicObject() != nullptr ? v.getProperty ("id", {}).toString() : juce::String();
        if (itemId == id)
            return i;
    }
    return -1;
}

void AppleMusicLibraryStore::save()
{
    if (! writable)
        return;
    juce::String error;
    if (! safeio::writeFileAtomically (file, juce::JSON::toString (juce::var (list), true), error))
        juce::Logger::writeToLog ("Saved Apple Music items not written: " + error);
}

juce::Array<juce::var> AppleMusicLibraryStore::add (const juce::var& item)
{
    const auto id = item.getProperty ("id", {}).toString();
    std::lock_guard<std::mutex> g (lock);
    if (item.getDynamicObject() != nullptr && id.isNotEmpty() && indexOf (id) < 0)
    {
        // The item is copied so that stamping "addedAt" leaves the caller's object unchanged; the
        // stamp replaces one the item brought along.
        auto* copy = new juce::DynamicObject();
        for (const auto& p : item.getDynamicObject()->getProperties())
            copy->setProperty (p.name, p.value);
        copy->setProperty ("addedAt", juce::Time::currentTimeMillis());
        list.insert (0, juce::var (copy));
        save();
    }
    return list;
}

juce::Array<juce::var> AppleMusicLibraryStore::remove (const juce::String& id)
{
    std::lock_guard<std::mutex> g (lock);
    if (const auto at = indexOf (id); at >= 0)
    {
        list.remove (at);
        save();
    }
    return list;
}
