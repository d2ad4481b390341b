#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <functional>

// Recent global-search queries and opened results, kept in the settings under "searchHistory".
// Used on the message thread only; a change is saved 2000 ms after the last one.
class SearchHistory : private juce::Timer
{
public:
    struct SearchEntry
    {
        juce::String path;
        juce::String title;
        juce::String artist;
        juce::String album;
        juce::int64 timestamp = 0;  // ms since 1970, when it was recorded
    };

    static constexpr int saveDelayMs = 2000;

    SearchHistory();
    ~SearchHistory() override;

    // Where the history is saved; null keeps it in memory only.
    void setSettings (juce::PropertiesFile* settingsFile) noexcept { settings = settingsFile; }

    // Replaces both lists with what the settings hold (nothing when absent or unreadable).
    void loadHistory();

    void recordQuery (const juce::String& query);
    void recordOpenedResult (const juce::String& path, const juce::String& title, const juce::String& artist,
                             const juce::String& album);

    // Writes the lists now (the search UI calls it after editing `queries` itself).
    void saveHistory();

    bool isDirty() const noexcept { return dirty; }

    juce::Array<SearchEntry> entries;  // newest first
    juce::StringArray queries;         // newest first
    int maxEntries = 50;
    int maxQueries = 20;

    // Milliseconds since 1970; replaceable for tests.
    std::function<juce::int64()> clock;

private:
    void timerCallback() override;
    void changed();

    juce::PropertiesFile* settings = nullptr;
    bool dirty = false;
};
