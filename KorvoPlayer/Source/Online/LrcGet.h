#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <functional>

// The track a lyrics lookup is for.
struct TrackInfo
{
    juce::String title, artist, album;
    double durationSeconds = 0.0;
    juce::String filePath; // carried to the completion only
};

// Client of the LRCLIB lyrics service (GET "/api/get"). Lookups block the calling thread;
// downloads run one at a time on the client's own thread, save the ".lrc" beside the audio file
// (temporary file, then rename) and report on the message thread. Every request gives up as
// soon as the client is being destroyed, so teardown never waits for a stalled server.
class LrcGet
{
public:
    struct DownloadResult
    {
        bool success = false;
        juce::String lyrics, error;
        bool instrumental = false;
    };

    using Completion = std::function<void (const TrackInfo&, const DownloadResult&)>;

    static constexpr const char* defaultBaseUrl = "https://lrclib.net";
    // A failed lookup's error texts, so callers can tell the user the same in their own words.
    static constexpr const char* networkError = "Network error or no response from LRCLIB";
    static constexpr const char* invalidAnswerError = "Invalid JSON response";
    static constexpr const char* nothingFoundError = "No lyrics found for this track";
    static constexpr const char* saveError = "Failed to save lyrics to file";
    // Larger than a lyric file may be (LyricsData::maxFileBytes): not saved.
    static constexpr const char* tooLargeError = "Lyrics too large to save";

    explicit LrcGet (juce::String baseUrl = defaultBaseUrl);
    ~LrcGet();

    // Blocking; any thread. `shouldAbort` is polled while the request runs.
    DownloadResult getLyricsSync (const juce::String& title, const juce::String& artist, const juce::String& album,
                                  double durationSeconds, std::function<bool()> shouldAbort = {}) const;
    // Queues a download; the completion (may be empty) runs later on the message thread, and not
    // at all for a download cut short by the client's destruction.
    void downloadLyricsAsync (const TrackInfo& info, const juce::File& target, Completion completion);
    int getNumQueuedJobs() const { return pool.getNumJobs(); }

    static juce::File getLrcFileForAudio (const juce::File& audio);
    // The request's URL for a track.
    juce::String requestUrl (const juce::String& title, const juce::String& artist, const juce::String& album,
                             double durationSeconds) const;

    const juce::String baseUrl;

private:
    class DownloadTask;
    juce::ThreadPool pool { 1 };
};
