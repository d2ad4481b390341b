#pragma once

#include "KorvoPch.h"

#include <atomic>
#include <memory>
#include <functional>
#include <mutex>
#include <unordered_map>

// Artist, album and track look-ups on TheAudioDB's JSON service (API v1), with a shared disk
// cache of answers and images and a per-client table of searches that found nothing.
// Every look-up runs on the client's two pool threads; callbacks arrive on the message thread.
// An empty base URL setting switches the service off: look-ups answer empty at once.
class AudioDbClient
{
public:
    struct ArtistInfo
    {
        juce::String idArtist, strArtist, strBiography, strGenre, strStyle, strMood, strCountry, strLabel,
            intFormedYear, intBornYear, strGender, intMembers, intCharted, strWebsite, strArtistThumb,
            strArtistLogo, strArtistCutout, strArtistClearart, strArtistWideThumb, strArtistFanart,
            strArtistFanart2, strArtistFanart3, strArtistFanart4, strArtistBanner;
    };

    struct AlbumInfo
    {
        juce::String idAlbum, idArtist, strAlbum, strArtist, intYearReleased, strAlbumThumb, strAlbumThumbHQ,
            strDescription, strReview, strStyle, strGenre, strLabel, strMood, strTheme;
    };

    struct TrackInfo
    {
        juce::String idTrack, idAlbum, idArtist, strTrack, strAlbum, strArtist, intYearReleased, strGenre,
            strStyle, strMood, strTheme, strDescription, strLabel, strTrackThumb, strTrackThumbHQ,
            intTrackNumber, intDuration, strMusicVid, strMusicVidThumb;
    };

    using ArtistCallback = std::function<void (const juce::Array<ArtistInfo>&)>;
    using AlbumCallback = std::function<void (const juce::Array<AlbumInfo>&)>;
    using TrackCallback = std::function<void (const juce::Array<TrackInfo>&)>;
    using ImageCallback = std::function<void (const juce::Image&)>;

    // Reads the base URL from the settings store ("audioDbBaseUrl").
    AudioDbClient();
    // For tests and callers that know the service address; empty switches the service off.
    explicit AudioDbClient (const juce::String& baseUrlToUse);
    // Stops queued jobs, ends a running request within about a second (no callback follows)
    // and writes the table of empty searches back.
    ~AudioDbClient();

    // The process's shared client: the live one, or a new one when none is alive.
    static std::shared_ptr<AudioDbClient> getShared();

    void searchArtistAsync (const juce::String& artistName, ArtistCallback callback);
    void searchAlbumAsync (const juce::String& artistName, const juce::String& albumTitle, AlbumCallback callback);
    void getAlbumsByArtistIdAsync (const juce::String& artistId, AlbumCallback callback);
    void searchTrackAsync (const juce::String& artistName, const juce::String& trackTitle, TrackCallback callback);
    // token 0 is never abandoned; any other token is dropped unheard when it differs from
    // downloadGeneration as the job starts.
    void downloadImageAsync (const juce::String& imageUrl, ImageCallback callback, int token = 0);

    static juce::Array<ArtistInfo> parseArtistResponse (const juce::String& text);
    static juce::Array<AlbumInfo> parseAlbumResponse (const juce::String& text);
    static juce::Array<TrackInfo> parseTrackResponse (const juce::String& text);
    // base + code when that is non-empty, else base, else base + "EN".
    static juce::String pickLocalized (const juce::var& object, const juce::String& baseKey, const juce::String& languageCode);

    // The cache folder, created when missing; the settings panel clears it without a client.
    static juce::File getCacheDirectory();
    static juce::String createCacheKey (const juce::String& prefix, const juce::String& query);
    static juce::File getImageCacheFile (const juce::String& url);
    static juce::String readFromDiskCache (const juce::String& key);
    static void writeToDiskCache (const juce::String& key, const juce::String& text);

    void ensureNullResponseLoaded();
    bool isSearchEmptyCached (const juce::String& key);
    void markSearchEmpty (const juce::String& key);
    // The player's quit runs no destructor: every live client writes its table of empty searches
    // back here, as its destructor would.
    static void saveEveryClientsEmptySearches();

    // Blocking look-ups the jobs run; public so that tests can drive them without the pool.
    juce::Array<ArtistInfo> searchArtist (const juce::String& artistName);
    juce::Array<AlbumInfo> searchAlbum (const juce::String& artistName, const juce::String& albumTitle);
    juce::Array<AlbumInfo> getAlbumsByArtistId (const juce::String& artistId);
    juce::Array<TrackInfo> searchTrack (const juce::String& artistName, const juce::String& trackTitle);
    juce::Image downloadImageSync (const juce::String& url);

    juce::String getBaseUrl() const { return baseUrl; }

    // Callers raise it by one to abandon image jobs queued under an older value.
    std::atomic<int> downloadGeneration { 0 };

private:
    bool isStopping() const;
    template <typename Result, typename Callback>
    void deliver (Result&& result, const Callback& callback);
    // GET baseUrl + path; answered is true only for a complete HTTP 200 answer.
    juce::String fetch (const juce::String& path, const juce::StringPairArray& query, bool& answered);
    template <typename Record>
    juce::Array<Record> networkStage (const juce::String& key, const juce::String& path, const juce::StringPairArray& query,
                                      juce::Array<Record> (*parse) (const juce::String&), const char* property);
    juce::Image lookUpImage (const juce::String& url);

    std::unordered_map<std::string, juce::int64> nullResponses;
    std::recursive_mutex nullResponseLock;
    std::atomic<bool> nullResponsesLoaded { false };
    std::atomic<bool> nullResponsesDirty { false };
    juce::String baseUrl;
    std::shared_ptr<std::atomic<bool>> shuttingDown = std::make_shared<std::atomic<bool>> (false);
    juce::ThreadPool pool { 2 };

    // Runs work() on the pool and hands its result to callback on the message thread.
    template <typename Work, typename Callback>
    void runAsync (Work work, Callback callback);
    void saveNullResponses();

    JUCE_DECLARE_NON_COPYABLE (AudioDbClient)
};

// Search terms and ranking of the answers (best match first; equal matches keep their order).
juce::String cleanArtistName (const juce::String& name);
juce::String cleanReleaseName (const juce::String& title);
juce::String normaliseForMatch (const juce::String& text);
int matchScore (const juce::String& candidate, const juce::String& query);
void rankArtists (juce::Array<AudioDbClient::ArtistInfo>& artists, const juce::String& query);
void rankAlbums (juce::Array<AudioDbClient::AlbumInfo>& albums, const juce::String& title, const juce::String& artist);
void rankTracks (juce::Array<AudioDbClient::TrackInfo>& tracks, const juce::String& title, const juce::String& artist);
// Drops albums whose title does not fit the cleaned title, then ranks by the titles as passed.
void selectAlbums (juce::Array<AudioDbClient::AlbumInfo>& albums, const juce::String& artist, const juce::String& title,
                   const juce::String& cleanedTitle);
