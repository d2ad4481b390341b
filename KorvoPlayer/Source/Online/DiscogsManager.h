#pragma once

#include "KorvoPch.h"

#include "OnlineService.h"

#include <vector>

struct DgArtistCredit
{
    juce::String name, anv, join, role, tracks;
    int id = 0;
    juce::String resourceUrl;
};

struct DgTrackInfo
{
    juce::String position, title, type;
    int durationMs = 0;
    std::vector<DgArtistCredit> extraArtists;
    std::vector<DgTrackInfo> subTracks;
};

struct DgLabelInfo
{
    juce::String name, catno, entityType, entityTypeName;
    int id = 0;
    juce::String resourceUrl;
};

struct DgFormatInfo
{
    juce::String name, qty, text;
    juce::StringArray descriptions;
};

struct DgIdentifier
{
    juce::String type, value, description;
};

struct DgImageInfo
{
    juce::String type, uri, uri150;
    int width = 0, height = 0;
};

struct DgVideoInfo
{
    juce::String uri, title, description;
    int duration = 0;
};

struct DgCommunityInfo
{
    int have = 0, want = 0;
    float ratingAverage = 0.0f;
    int ratingCount = 0;
};

struct DgReleaseInfo
{
    int id = 0;
    juce::String title;
    std::vector<DgArtistCredit> artists;
    juce::String artistName, artistsSort;
    std::vector<DgLabelInfo> labels, companies;
    std::vector<DgFormatInfo> formats;
    juce::StringArray genres, styles;
    juce::String country, released, releasedFormatted;
    int year = 0, masterId = 0;
    juce::String masterUrl, status, dataQuality, notes;
    std::vector<DgTrackInfo> tracklist;
    std::vector<DgImageInfo> images;
    std::vector<DgVideoInfo> videos;
    std::vector<DgIdentifier> identifiers;
    DgCommunityInfo community;
    int numForSale = 0;
    float lowestPrice = 0.0f;
    juce::String uri;
};

struct DgMasterInfo
{
    int id = 0;
    juce::String title;
    std::vector<DgArtistCredit> artists;
    juce::String artistName;
    int year = 0;
    juce::StringArray genres, styles;
    int mainRelease = 0;
    juce::String mainReleaseUrl, mostRecentReleaseUrl;
    std::vector<DgTrackInfo> tracklist;
    std::vector<DgImageInfo> images;
    std::vector<DgVideoInfo> videos;
    juce::String versionsUrl, dataQuality;
    int numForSale = 0;
    float lowestPrice = 0.0f;
    juce::String uri;
};

struct DgArtistInfo
{
    int id = 0;
    juce::String name, realName, profile, dataQuality;
    juce::StringArray nameVariations, urls;
    std::vector<DgArtistCredit> aliases;
    std::vector<DgImageInfo> images;
    juce::String releasesUrl, resourceUrl, uri;
};

// Client of the Discogs database API (JSON). Requests run on one worker thread, and every
// Discogs request of the whole process starts at least 2600 ms after the previous one. The
// search needs a personal token: it is asked for when a request is built, sent only in the
// Authorization header and never logged; without one the client makes no request at all and
// answers empty. Results reach their callback once on the message thread.
class DiscogsManager
{
public:
    using ReleaseCallback = std::function<void (const std::vector<DgReleaseInfo>&)>;
    using MasterCallback = std::function<void (const std::vector<DgMasterInfo>&)>;
    using ArtistCallback = std::function<void (const std::vector<DgArtistInfo>&)>;
    using TokenProvider = std::function<juce::String()>;

    // At least 2600 ms between starts, plus a margin for connection set-up jitter.
    static constexpr int requestSpacingMs = 2750;

    // Address from the settings ("discogsBaseUrl"); the token from tokenProvider (may be empty).
    explicit DiscogsManager (TokenProvider tokenProvider);
    DiscogsManager (const juce::String& baseUrl, TokenProvider tokenProvider);
    ~DiscogsManager();

    void searchRelease (const juce::String& artist, const juce::String& releaseTitle, int perPage, ReleaseCallback callback);
    void searchArtist (const juce::String& name, int perPage, ArtistCallback callback);
    void lookupRelease (int releaseId, ReleaseCallback callback);
    void lookupMaster (int masterId, MasterCallback callback);
    void lookupArtist (int artistId, ArtistCallback callback);
    void findBestRelease (const juce::String& artist, const juce::String& title, ReleaseCallback callback);
    void findBestArtist (const juce::String& name, ArtistCallback callback);

    juce::String getLastError() const { return lastError; }
    int getLastStatusCode() const { return lastStatusCode; }
    OnlineService::SerialWorker& getWorker() { return worker; }

    static juce::String buildSearchQuery (const juce::String& q, const juce::String& type, const juce::String& artist,
                                          const juce::String& releaseTitle, int perPage);
    // Score of a release search hit for findBestRelease.
    static int scoreHit (const DgReleaseInfo& hit);

    // Readers of the answers; missing or mistyped members leave defaults.
    static DgArtistCredit parseArtistCredit (const juce::var& value);
    static juce::String joinArtistCredits (const std::vector<DgArtistCredit>& credits);
    static juce::StringArray parseStringArray (const juce::var& value);
    static void parseTrackInto (const juce::var& value, DgTrackInfo& track, int depth = 0);
    static std::vector<DgTrackInfo> parseTracklist (const juce::var& value);
    static std::vector<DgImageInfo> parseImages (const juce::var& value);
    static std::vector<DgVideoInfo> parseVideos (const juce::var& value);
    static DgCommunityInfo parseCommunity (const juce::var& value);
    static DgReleaseInfo parseRelease (const juce::var& value);
    static DgMasterInfo parseMaster (const juce::var& value);
    static DgArtistInfo parseArtist (const juce::var& value);
    static DgReleaseInfo parseReleaseHit (const juce::var& value);
    static DgArtistInfo parseArtistHit (const juce::var& value);
    static int durationTextToMs (const juce::String& text);

private:
    juce::var performGetJson (const juce::String& path);
    void runAsync (std::function<void()> job) { worker.run (std::move (job)); }
    // On the worker: GETs path and hands the callback each hit of a search answer, or the one
    // record a lookup answers (nothing for an answer that is no object).
    template <typename Info>
    void fetchHits (const juce::String& path, Info (*parseHit) (const juce::var&),
                    std::function<void (const std::vector<Info>&)> callback);
    template <typename Info>
    void fetchOne (const juce::String& path, Info (*parse) (const juce::var&),
                   std::function<void (const std::vector<Info>&)> callback);

    juce::String host;
    TokenProvider tokenProvider;
    juce::String lastError;
    int lastStatusCode = 0;
    OnlineService::SerialWorker worker;

    JUCE_DECLARE_NON_COPYABLE (DiscogsManager)
};
