#pragma once

#include "KorvoPch.h"

#include "OnlineService.h"

// The iTunes Search API as the About tab's sixth source: find the playing song by title and
// artist, then fetch its full record. Lookups run on a small pool owned by the service object,
// so teardown stops them (a running request is aborted) instead of leaving threads in libcurl.
class ItunesTrackLookup
{
public:
    // The facts the About tab takes from a song record.
    struct Facts
    {
        juce::String albumName, genre, albumDesc, releaseInfo, albumYear, durationInfo, trackNumberInfo, copyrightInfo, artworkUrl;
    };

    // baseUrl: scheme and host of the Search API; empty switches the lookup off.
    explicit ItunesTrackLookup (const juce::String& baseUrl);
    ~ItunesTrackLookup();

    // Searches, picks the best song and looks it up; callback gets the song record (an object)
    // or a void value, once, on the message thread, unless this object is destroyed first.
    void lookup (const juce::String& title, const juce::String& artist, const juce::String& country,
                 std::function<void (const juce::var&)> callback);

    // The blocking form the pool runs.
    juce::var lookupSync (const juce::String& title, const juce::String& artist, const juce::String& country);

    // A file name's extension, bracketed notes and a trailing bit-rate note removed.
    static juce::String cleanTitle (const juce::String& title);
    // Two-letter store country for the interface language setting.
    static juce::String countryForLanguage (int language);
    // "trackId" of the best-matching song of a search answer; empty when none matches.
    static juce::String chooseTrackId (const juce::var& searchAnswer, const juce::String& cleanedTitle, const juce::String& artist);
    // 59999 -> "0:59"; empty for 0 or less.
    static juce::String formatDuration (juce::int64 ms);
    // The song record's facts; the duration and track rows keep their previous values when absent.
    static Facts readFacts (const juce::var& record, const Facts& previous);

private:
    juce::var getJson (const juce::String& url);

    juce::String baseUrl;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    juce::ThreadPool pool { 2 };

    JUCE_DECLARE_NON_COPYABLE (ItunesTrackLookup)
};
