/*
 * Finds a song in two blocking requests: a search whose hits are scored against title and artist,
 * then a lookup of the winning id. lookup() queues that work as a pool job, which hands the record
 * to the message thread. One shared flag, alive, ties the parts together: requests poll it to
 * abort, lookupSync reads it before each step, and the posted callback reads it before running.
 * The static helpers hold no state of their own.
 */
#include "ItunesTrackLookup.h"

#include "Utils/HttpClient.h"

namespace itunes_detail
{
// Comparison form only: with case, spaces and tabs gone, "Hey Jude" and "heyjude" are equal.
juce::String squeeze (const juce::String& text) { return text.toLowerCase().removeCharacters (" \t"); }

juce::String textOf (const juce::var& object, const char* key)
{
    const auto& v = object[key];
    if (v.isString() || v.isInt() || v.isInt64() || v.isDouble() || v.isBool())
        return v.toString();
    return {};
}

class LookupJob : public juce::ThreadPoolJob
{
public:
    LookupJob (ItunesTrackLookup& o, juce::String t, juce::String a, juce::String c, std::function<void (const juce::var&)> cb,
               std::shared_ptr<std::atomic<bool>> flag)
        : juce::ThreadPoolJob ("ItunesTrackLookup"), owner (o), title (std::move (t)), artist (std::move (a)), country (std::move (c)),
          callback (std::move (cb)), alive (std::move (flag))
    {
    }

    JobStatus runJob() override
    {
        auto answer = owner.lookupSync (title, artist, country);
        if (callback && alive->load())
            juce::MessageManager::callAsync ([flag = alive, cb = callback, answer]
            {
                // Tested again because the owner may be destroyed after the call was posted; the
                // lambda holds its own reference to the flag, so the test does not touch the
                // owner.
                if (flag->load())
                    cb (answer);
            });
        return jobHasFinished;
    }

private:
    ItunesTrackLookup& owner;
    juce::String title, artist, country;
    std::function<void (const juce::var&)> callback;
    std::shared_ptr<std::atomic<bool>> alive;
};
} // namespace itunes_detail

ItunesTrackLookup::ItunesTrackLookup (const juce::String& url) : baseUrl (url.trim().trimCharactersAtEnd ("/")) {}

ItunesTrackLookup::~ItunesTrackLookup()
{
    // Cleared before the wait, so that a running request sees it through shouldAbort and callbacks
    // already posted do nothing.
    alive->store (false);
    pool.removeAllJobs (true, 3000);
}

void ItunesTrackLookup::lookup (const juce::String& title, const juce::String& artist, const juce::String& country,
                                std::function<void (const juce::var&)> callback)
{
    pool.addJob (new itunes_detail::LookupJob (*this, title, artist, country, std::move (callback), alive), true);
}

juce::String ItunesTrackLookup::cleanTitle (const juce::String& title)
{
    auto text = title;
    const int dot = text.lastIndexOfChar ('.');
    // A suffix counts as an extension when the dot and what follows are at most five characters.
    // "Song (Live).flac" loses ".flac" here and "(Live)" in the loop below, and ends as "Song".
    if (dot >= 1 && text.length() - dot <= 5)
        text = text.substring (0, dot);

    juce::String kept;
    int depth = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        // 0x3010 and 0x3011 are the CJK lenticular brackets. Nested notes go as a whole; depth
        // stops at 0, so a stray closer is dropped without hiding the text after it.
        const auto c = *p;
        if (c == '(' || c == '[' || c == 0x3010)
            ++depth;
        else if (c == ')' || c == ']' || c == 0x3011)
            depth = std::max (0, depth - 1);
        else if (depth == 0)
            kept << juce::String::charToString (c);
    }
    const int rate = kept.toLowerCase().lastIndexOf ("kbps");
    if (rate >= 0)
        kept = kept.substring (0, rate);
    return kept.trim();
}

juce::String ItunesTrackLookup::countryForLanguage (int language)
{
    static const char* const codes[] = { "US", "CN", "JP", "TW", "KR", "SA", "BR", "FR", "DE", "ID", "RU", "ES", "TH", "VN" };
    // The range test also guards the array, whose last index is 13; 0 and numbers outside give
    // "US".
    return language >= 1 && language <= 13 ? codes[language] : "US";
}

juce::String ItunesTrackLookup::chooseTrackId (const juce::var& answer, const juce::String& cleanedTitle, const juce::String& artist)
{
    using namespace itunes_detail;
    const auto title = squeeze (cleanedTitle), who = squeeze (artist);
    juce::String chosen;
    int best = 0;
    if (auto* results = answer["results"].getArray())
        for (const auto& song : *results)
        {
            if (song.getDynamicObject() == nullptr)
                continue;
            const auto name = squeeze (textOf (song, "trackName")), by = squeeze (textOf (song, "artistName"));
            // A title match in either direction is worth 2 and an artist match 1, so the right
            // title by another artist beats another title by the right artist. An artist match
            // alone can still be chosen.
            int score = name.isNotEmpty() && (name == title || title.contains (name) || title.isEmpty() || name.contains (title)) ? 2 : 0;
            if (who.isNotEmpty() && by.isNotEmpty() && (who.contains (by) || by.contains (who)))
                ++score;
            // Strictly greater: of equal hits the earliest stays, and a hit scoring 0 is not
            // chosen.
            if (score > best)
            {
                best = score;
                chosen = textOf (song, "trackId");
            }
        }
    return chosen;
}

juce::String ItunesTrackLookup::formatDuration (juce::int64 ms)
{
    if (ms <= 0)
        return {};
    // Seconds are cut, not rounded, and minutes run on past the hour: 3661000 gives "61:01".
    return juce::String (ms / 60000) + ":" + juce::String ((ms % 60000) / 1000).paddedLeft ('0', 2);
}

ItunesTrackLookup::Facts ItunesTrackLookup::readFacts (const juce::var& record, const Facts& previous)
{
    using itunes_detail::textOf;
    Facts f = previous;
    if (record.getDynamicObject() == nullptr)
        return f;
    // An absent member clears the previous text from here on, except for duration and track
    // number, which are written only when the record has them.
    f.albumName = textOf (record, "collectionName");
    f.genre = textOf (record, "primaryGenreName");
    f.albumDesc = textOf (record, "longDescription");
    if (f.albumDesc.isEmpty())
        f.albumDesc = textOf (record, "description");
    if (f.albumDesc.isEmpty())
        f.albumDesc = textOf (record, "shortDescription");
    const auto released = textOf (record, "releaseDate");
    f.releaseInfo = released.substring (0, 10);
    f.albumYear = released.substring (0, 4);
    const auto& millis = record["trackTimeMillis"];
    const juce::int64 ms = millis.isInt() || millis.isInt64() || millis.isDouble() ? (juce::int64) millis
                         : millis.isString() ? millis.toString().getLargeIntValue() : 0;
    if (ms > 0)
        f.durationInfo = formatDuration (ms);
    const auto number = textOf (record, "trackNumber"), count = textOf (record, "trackCount");
    if (number.isNotEmpty() && count.isNotEmpty())
        f.trackNumberInfo = number + " / " + count;
    f.copyrightInfo = textOf (record, "copyright").replace ("&#169;", "").replace ("&#174;", "").trim();
    f.artworkUrl = textOf (record, "artworkUrl100");
    return f;
}

// An empty or unparsable answer comes back as a void var, in which callers find no "results"
// array.
juce::var ItunesTrackLookup::getJson (const juce::String& url)
{
    HttpClient::Options options;
    options.timeoutMs = 5000;
    options.totalTimeoutMs = 20000;
    options.maxRedirects = 5;
    options.maxBodyBytes = OnlineService::maxAnswerBytes;
    options.headers = "User-Agent: KorvoPlayer/1.0\r\nAccept: application/json\r\n";
    options.shouldAbort = [flag = alive] { return ! flag->load(); };
    const auto response = HttpClient::get (url, options);
    juce::var parsed;
    juce::String error;
    if (response.body.isEmpty() || ! OnlineService::parseJson (response.body, parsed, error))
        return {};
    return parsed;
}

juce::var ItunesTrackLookup::lookupSync (const juce::String& title, const juce::String& artist, const juce::String& country)
{
    if (baseUrl.isEmpty() || ! alive->load())
        return {};
    const auto cleaned = cleanTitle (title);
    const auto term = (cleaned + " " + artist).trim();
    juce::String url = baseUrl + "/search?term=" + juce::URL::addEscapeChars (term, true);
    if (country.isNotEmpty())
        url << "&country=" << juce::URL::addEscapeChars (country, true);
    url << "&media=music&entity=song&limit=5";
    const auto trackId = chooseTrackId (getJson (url), cleaned, artist);
    // Without an id there is nothing to look up; the flag is read again so that teardown does not
    // start the second request.
    if (trackId.isEmpty() || ! alive->load())
        return {};
    juce::String lookupUrl = baseUrl + "/lookup?id=" + juce::URL::addEscapeChars (trackId, true);
    if (country.isNotEmpty())
        lookupUrl << "&country=" << juce::URL::addEscapeChars (country, true);
    const auto answer = getJson (lookupUrl);
    if (auto* results = answer["results"].getArray(); results != nullptr && ! results->isEmpty())
        return results->getFirst();
    return {};
}
