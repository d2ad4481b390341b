#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

// The lyrics of one song: time-ordered entries with their lines and optional word timings, the
// entry active at the last position given, and the callbacks told when that entry changes.
// Message thread only; no locking. A view that wants lines to light up early asks indexAt with
// its own lead instead of advancing a shared instance, so the active entry has one writer.
class LyricsData
{
public:
    struct WordTiming
    {
        double start = 0.0;
        double duration = 0.0;
        juce::String text;
    };

    struct LyricEntry
    {
        double time = 0.0;
        juce::StringArray lines;
        juce::Array<juce::Array<WordTiming>> words; // words[i] belongs to lines[i]; may be shorter
    };

    // Lyric files are small; anything larger is not a lyric file and is read as none.
    static constexpr juce::int64 maxFileBytes = 4 * 1024 * 1024;
    static constexpr int maxTtmlDepth = 64;

    juce::Array<LyricEntry> entries;
    int activeIndex = -1;
    bool synced = false;
    std::vector<std::function<void (int)>> listeners;

    void loadLrcFile (const juce::File& file);
    void loadTtmlFile (const juce::File& file);
    void parseLrcContent (const juce::String& text);
    void parseTtmlContent (const juce::String& text);
    void parseStampedLrcContent (const juce::String& text);
    void parseYamlContent (const juce::String& text);

    void clear();
    bool hasWordTimings() const;

    // The entry that is active at time + offset: the last one starting at or before it, entry 0
    // before the first, -1 without entries. Changes nothing.
    int indexAt (double timeSeconds, double offsetSeconds) const;
    // Moves activeIndex to indexAt and calls every listener, in order, when it changed.
    void setCurrentTime (double timeSeconds, double offsetSeconds);

    void addListener (std::function<void (int)> listener) { listeners.push_back (std::move (listener)); }
    void removeAllListeners() { listeners.clear(); }

    // File bytes as text: UTF-16 of either order after its byte-order mark, else UTF-8 (a
    // UTF-8 mark dropped; bytes that are not UTF-8 read as Latin-1). False for a missing,
    // special, unreadable or oversized file.
    static bool readLyricsFile (const juce::File& file, juce::String& out);
    // Lines split at LF, CRLF or a lone CR.
    static juce::StringArray splitLines (const juce::String& text);
    // "mm:ss.xx" in seconds; false when the body has no ':'.
    static bool lrcTime (const juce::String& body, double& seconds);
    // TTML clock or offset time in seconds; -1 for an empty text.
    static double ttmlTime (const juce::String& text);
};
