#pragma once

#include "KorvoPch.h"

#include "Online/AppleMusicJson.h"
#include "Online/AppleMusicWebApi.h"
#include "Platform/AppleMusicBridge.h"

#include <atomic>
#include <map>
#include <memory>

// The Apple Music catalog bridge. Every export copies its arguments, starts one job and returns;
// the job's steps and its single answer run on the message thread, and its web API requests on
// a bounded pool of workers. Without a developer token every query answers that Apple Music is
// not available, without any request. After shutdown() nothing more is answered.
extern "C"
{
    typedef TBMusicKitReply TBMusicKitCallback;

    void TBMusicKitStatus (TBMusicKitCallback cb, void* ctx);
    void TBMusicKitRequestAuth (TBMusicKitCallback cb, void* ctx);
    void TBMusicKitStorefront (TBMusicKitCallback cb, void* ctx);
    void TBMusicKitShowSubscribeOffer (TBMusicKitCallback cb, void* ctx);
    void TBMusicKitSearch (const char* term, int32_t limit, TBMusicKitCallback cb, void* ctx);
    void TBMusicKitSearchMulti (const char* term, int32_t limit, TBMusicKitCallback cb, void* ctx);
    void TBMusicKitSuggestions (const char* term, int32_t limit, TBMusicKitCallback cb, void* ctx);
    void TBMusicKitCharts (int32_t limit, TBMusicKitCallback cb, void* ctx);
    void TBMusicKitChartsMulti (int32_t limit, const char* genreId, TBMusicKitCallback cb, void* ctx);
    void TBMusicKitGenres (int32_t limit, TBMusicKitCallback cb, void* ctx);
    void TBMusicKitGenreArtwork (const char* genreId, TBMusicKitCallback cb, void* ctx);
    void TBMusicKitAlbumDetail (const char* albumId, TBMusicKitCallback cb, void* ctx);
    void TBMusicKitArtistDetail (const char* artistId, TBMusicKitCallback cb, void* ctx);
    void TBMusicKitPlaylistDetail (const char* playlistId, TBMusicKitCallback cb, void* ctx);
    void TBMusicKitAddToPlaylist (const char* playlistId, const char* idsJson, TBMusicKitCallback cb, void* ctx);
    void TBMusicKitAddToLibrary (const char* type, const char* ids, TBMusicKitCallback cb, void* ctx);
    void TBMusicKitCreatePlaylist (const char* name, const char* description, const char* idsJson, TBMusicKitCallback cb, void* ctx);
    void TBMusicKitLibrarySearch (const char* term, int32_t limit, TBMusicKitCallback cb, void* ctx);
    void TBMusicKitSongDetail (const char* songId, TBMusicKitCallback cb, void* ctx);
    void TBMusicKitMusicVideoDetail (const char* videoId, TBMusicKitCallback cb, void* ctx);
    void TBMusicKitStationDetail (const char* stationId, TBMusicKitCallback cb, void* ctx);
    void TBMusicKitCuratorDetail (const char* id, const char* kind, TBMusicKitCallback cb, void* ctx);
    void TBMusicKitRecordLabelDetail (const char* labelId, TBMusicKitCallback cb, void* ctx);
    void TBMusicKitRecommendations (int32_t limit, TBMusicKitCallback cb, void* ctx);
    void TBMusicKitHistory (const char* kind, int32_t limit, TBMusicKitCallback cb, void* ctx);
    void TBMusicKitGetRatings (const char* type, const char* idsJson, TBMusicKitCallback cb, void* ctx);
    void TBMusicKitSetRating (const char* type, const char* id, int32_t value, TBMusicKitCallback cb, void* ctx);
    void TBMusicKitLibrary (const char* section, int32_t limit, int32_t offset, const char* sort, TBMusicKitCallback cb, void* ctx);
}

namespace korvo::applemusic
{
juce::String notAvailableAnswer();

// One per export call: the receiver and its context, answered once.
struct CallbackBox
{
    TBMusicKitCallback callback = nullptr;
    void* ctx = nullptr;

    // A malloc'd NUL-terminated copy goes to the callback; TBMusicKitFreeString frees it. Any
    // token the bridge has loaded is cut out first: a server may echo it in an error text.
    void deliver (const juce::String& text) const;
    // A failed answer (an object with "error") also goes to the run and error logs.
    void deliverValue (const juce::var& value) const;
    void deliverError (const ApiError& error) const;
};
using BoxPtr = std::shared_ptr<const CallbackBox>;

using SongIdMap = std::map<juce::String, juce::String>;
using AlbumTracks = std::map<juce::String, juce::Array<juce::var>>;

// The track resources of library albums: one bulk request, then one bounded request per album
// it did not cover. Never fails; continuation on the message thread.
void fetchLibraryAlbumTracksBulk (const WebApiConfig& config, juce::StringArray albumIds, std::function<void (AlbumTracks)> then);
// One album's track resources as a JSON array text; "" when it cannot be fetched.
void fetchLibraryAlbumTracksSingleJson (const WebApiConfig& config, const juce::String& albumId, std::function<void (juce::String)> then);
// Songs and albums the user uploaded from files rather than catalog items.
bool looksLikeLocalUpload (const juce::var& item);

class MusicKitProvider
{
public:
    static MusicKitProvider& shared();

    // Where the configuration comes from (tests set their own); reloaded on the next job.
    void setConfigSource (std::function<WebApiConfig()> source);
    void reloadConfig();
    // The configuration, loaded once off the message thread; `then` on the message thread.
    void withConfig (std::function<void (const WebApiConfig&)> then);

    // Continuations below run on the message thread, once, unless the provider shut down.
    void musicData (const WebApiConfig& config, const juce::String& url, const juce::String& method,
                    std::optional<juce::MemoryBlock> body, std::function<void (const WebResponse&)> then);
    // apiURL and musicData; an apiURL failure arrives as the response's error.
    void request (const WebApiConfig& config, const juce::String& path, const Query& query, const juce::String& method,
                  std::optional<juce::MemoryBlock> body, std::function<void (const WebResponse&)> then);
    // Runs `work` on the pool, then `then` with its result.
    void offThread (std::function<juce::var()> work, std::function<void (const juce::var&)> then);
    // Runs `fn` on the message thread later, unless shut down.
    void post (std::function<void()> fn);
    // `text` with every token loaded so far replaced; message thread.
    juce::String withoutTokens (juce::String text) const;

    // The storefront of the user: me/storefront's first id, else "US".
    void storefront (const WebApiConfig& config, std::function<void (const juce::String&)> then);
    void libraryAlbumCatalogId (const WebApiConfig& config, const juce::String& libraryAlbumId,
                                std::function<void (std::optional<juce::String>)> then);
    // Batches of 8, one batch after the other.
    void librarySongsCatalogIds (const WebApiConfig& config, juce::StringArray libraryIds, std::function<void (SongIdMap)> then);

    // Answers nothing more, aborts running requests and joins the workers.
    void shutdown();
    // The application's quit: shuts the bridge down when it was ever used.
    static void shutdownIfStarted();
    bool isShutDown() const { return ! alive->load(); }
    // Tests: a fresh pool and state after shutdown().
    void restartForTests();

    // 35.101's start routine: `body` runs later on the message thread; without a developer
    // token the answer is `unavailable` (the not-available object unless given).
    static void startJob (TBMusicKitCallback cb, void* ctx, std::function<void (BoxPtr, const WebApiConfig&)> body,
                          std::function<juce::String()> unavailable = {});

private:
    MusicKitProvider();
    ~MusicKitProvider();

    std::shared_ptr<std::atomic<bool>> alive;
    std::unique_ptr<juce::ThreadPool> pool;
    std::function<WebApiConfig()> configSource;
    // Message thread only.
    std::optional<WebApiConfig> config;
    std::vector<std::function<void (const WebApiConfig&)>> configWaiters;
    std::vector<juce::String> loadedTokens; // also those of earlier configurations
    juce::String cachedStorefront;
    std::vector<std::function<void (const juce::String&)>> storefrontWaiters; // one me/storefront at a time
    int configGeneration = 0;
};
} // namespace korvo::applemusic
