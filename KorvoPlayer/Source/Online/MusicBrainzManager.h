#pragma once

#include "KorvoPch.h"

#include "OnlineService.h"

#include <vector>

struct MbTag
{
    juce::String name;
    int count = 0;
};

struct MbUrlRelation
{
    juce::String type, target;
};

struct MbRating
{
    float value = 0.0f;
    int votesCount = 0;
};

struct MbArtistInfo
{
    juce::String id, name, sortName, type, country, gender, disambiguation, lifeSpanBegin, lifeSpanEnd, area, beginArea;
    std::vector<MbTag> tags;
    MbRating rating;
    std::vector<MbUrlRelation> urlRelations;
};

struct MbTrackInfo
{
    juce::String id, title;
    int position = 0;
    int lengthMs = 0;
    juce::String recordingId, artistCredit, isrc;
};

struct MbMediumInfo
{
    juce::String title;
    int position = 0;
    juce::String format;
    std::vector<MbTrackInfo> tracks;
};

struct MbCoverArtInfo
{
    juce::String frontUrl, frontSmallUrl, frontLargeUrl, front1200Url, backUrl, backSmallUrl, backLargeUrl;
    juce::StringArray otherUrls;
};

struct MbReleaseInfo
{
    juce::String id, title, artistCredit, date, country, status, packaging, barcode, label, catalogNumber, disambiguation, asin;
    std::vector<MbMediumInfo> media;
    juce::String releaseGroupId, releaseGroupType, firstReleaseDate;
    juce::StringArray secondaryTypes;
    std::vector<MbTag> tags;
    MbRating rating;
    std::vector<MbUrlRelation> urlRelations;
    MbCoverArtInfo coverArt;
};

// Client of the MusicBrainz XML web service (ws/2) and the Cover Art Archive. Requests run on
// one worker thread, and every MusicBrainz or Cover Art Archive request of the whole process
// starts at least 1100 ms after the previous one, as the service asks. Results reach their
// callback once on the message thread; a failure gives an empty list and sets lastError.
class MusicBrainzManager
{
public:
    using ArtistCallback = std::function<void (const std::vector<MbArtistInfo>&)>;
    using ReleaseCallback = std::function<void (const std::vector<MbReleaseInfo>&)>;

    // Starts are at least 1100 ms apart; the extra 100 ms absorbs connection set-up jitter, so the
    // service also sees its one-per-second rule kept at arrival.
    static constexpr int requestSpacingMs = 1200;

    // Addresses from the settings ("musicBrainzBaseUrl", "coverArtArchiveBaseUrl").
    MusicBrainzManager();
    // Scheme and host (and port) of each service; an empty one switches it off.
    MusicBrainzManager (const juce::String& baseUrl, const juce::String& coverArtBaseUrl);
    virtual ~MusicBrainzManager();

    void searchArtist (const juce::String& name, int limit, ArtistCallback callback);
    void searchRelease (const juce::String& query, int limit, ReleaseCallback callback);
    void lookupArtist (const juce::String& artistId, ArtistCallback callback);
    void lookupRelease (const juce::String& releaseId, ReleaseCallback callback);
    // A search of artist and title (limit 10), then the full lookup of the first official hit.
    void findBestRelease (const juce::String& artist, const juce::String& title, ReleaseCallback callback);

    // Worker-thread state; read them only after the callback of the request in question.
    juce::String getLastError() const { return lastError; }
    int getLastStatusCode() const { return lastStatusCode; }

    // Puts a name inside a quoted search phrase: backslash-escapes '"' and '\'.
    static juce::String quotedPhrase (const juce::String& text);

    static juce::String parseArtistCredit (const juce::XmlElement* element);
    static std::vector<MbTag> parseTagList (const juce::XmlElement* element);
    static MbRating parseRating (const juce::XmlElement* element);
    static std::vector<MbUrlRelation> parseUrlRelations (const juce::XmlElement* element);
    static MbArtistInfo parseArtist (const juce::XmlElement* element);
    static MbReleaseInfo parseRelease (const juce::XmlElement* element, bool withMedia);
    static MbCoverArtInfo parseCoverArtJson (const juce::String& text);

protected:
    void runAsync (std::function<void()> job);
    std::unique_ptr<juce::XmlElement> performQuery (const juce::String& entity, const juce::String& id,
                                                    const juce::String& subResource, const juce::String& query);
    MbCoverArtInfo fetchCoverArt (const juce::String& releaseId);
    OnlineService::SerialWorker& worker() { return mbWorker; }

private:
    juce::String host, coverArtHost;
    juce::String lastError;
    int lastStatusCode = 0;
    OnlineService::SerialWorker mbWorker;

    JUCE_DECLARE_NON_COPYABLE (MusicBrainzManager)
};
