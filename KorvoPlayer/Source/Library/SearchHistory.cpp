/*
 * Keeps two newest-first lists, typed queries and opened results, and stores them as one XML
 * string in the settings. Recording moves a repeated item to the front, cuts a full list to its
 * limit and restarts a countdown; when that runs out, both lists are written together. Loading
 * appends the elements in stored order, so the order survives a restart.
 */
#include "Library/SearchHistory.h"
#include "Utils/ErrorLogger.h"
#include "Utils/SafeFileIO.h"

namespace
{
const char* const settingsKey = "searchHistory";

juce::int64 searchHistoryNowMs()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return (juce::int64) std::chrono::duration_cast<std::chrono::milliseconds> (now).count();
}
} // namespace

SearchHistory::SearchHistory() : clock (searchHistoryNowMs) {}

SearchHistory::~SearchHistory()
{
    // A change still waiting for the timer is written here, so the settings object must outlive
    // this one.
    stopTimer();
    if (dirty)
        saveHistory();
}

void SearchHistory::loadHistory()
{
    // Cleared before any early return, so missing or unreadable settings leave both lists empty.
    entries.clear();
    queries.clear();
    if (settings == nullptr)
        return;

    const auto text = settings->getValue (settingsKey);
    if (text.isEmpty())
        return;
    juce::String error;
    const auto xml = korvo::safeio::parseXml (text, error, 8);
    if (xml == nullptr)
    {
        ErrorLogger::logTagged ("MusicLibrary", "Ignoring the stored search history: " + error);
        return;
    }

    for (auto* child : xml->getChildIterator())
    {
        if (child->hasTagName ("Entry"))
        {
            SearchEntry e;
            e.path = child->getStringAttribute ("path");
            e.title = child->getStringAttribute ("title");
            e.artist = child->getStringAttribute ("artist");
            e.album = child->getStringAttribute ("album");
            // Read as 64 bits, because milliseconds since 1970 don't fit in an int; a missing
            // attribute gives 0.
            e.timestamp = child->getStringAttribute ("timestamp", "0").getLargeIntValue();
            entries.add (std::move (e));
        }
        else if (child->hasTagName ("Query"))
        {
            queries.add (child->getStringAttribute ("text"));
        }
    }
}

void SearchHistory::recordQuery (const juce::String& query)
{
    const auto text = query.trim();
    if (text.isEmpty())
        return;

    for (int i = queries.size(); --i >= 0;)
    {
        // The comparison is case-sensitive and uses the trimmed text, so " abc" replaces "abc" but
        // "ABC" is kept beside it.
        if (queries[i] == text)
        {
            queries.remove (i);
            break;
        }
    }

    // Measured after the duplicate is gone: repeating one of 20 queries leaves 19, and nothing is
    // cut. A new one makes 21 and drops the last; a loaded list of 25 grows to 26 and loses six.
    const bool wasFull = queries.size() >= maxQueries;
    queries.insert (0, text);
    if (wasFull)
        queries.removeRange (maxQueries, queries.size() - maxQueries);

    changed();
}

void SearchHistory::recordOpenedResult (const juce::String& path, const juce::String& title,
                                        const juce::String& artist, const juce::String& album)
{
    SearchEntry e { path, title, artist, album, clock() };

    for (int i = entries.size(); --i >= 0;)
    {
        // The path alone identifies a result, so opening it again replaces its old title, artist,
        // album and time.
        if (entries.getReference (i).path == path)
        {
            entries.remove (i);
            break;
        }
    }

    const bool wasFull = entries.size() >= maxEntries;
    entries.insert (0, e);
    if (wasFull)
        entries.removeRange (maxEntries, entries.size() - maxEntries);

    changed();
}

void SearchHistory::changed()
{
    dirty = true;
    // Starting a running timer resets its countdown, so changes at 0 and 1500 ms lead to one save
    // at 3500 ms.
    startTimer (saveDelayMs);
}

void SearchHistory::saveHistory()
{
    // Cleared even without settings, so a history held only in memory also stops counting as
    // dirty.
    dirty = false;
    if (settings == nullptr)
        return;

    juce::XmlElement root ("SearchHistory");
    for (const auto& e : entries)
    {
        auto* el = root.createNewChildElement ("Entry");
        el->setAttribute ("path", e.path);
        el->setAttribute ("title", e.title);
        el->setAttribute ("artist", e.artist);
        el->setAttribute ("album", e.album);
        el->setAttribute ("timestamp", juce::String (e.timestamp));
    }
    for (const auto& q : queries)
        root.createNewChildElement ("Query")->setAttribute ("text", q);

    settings->setValue (settingsKey, root.toString());
    settings->saveIfNeeded();
}

void SearchHistory::timerCallback()
{
    // A JUCE timer repeats until stopped; this makes it fire once per burst of changes.
    stopTimer();
    saveHistory();
}
