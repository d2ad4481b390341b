#pragma once

#include "KorvoPch.h"

#include "DiscogsManager.h"
#include "MusicBrainzManager.h"

#include <atomic>
#include <memory>
#include <vector>

// Release and artist data merged from the online metadata services.
struct AggTag
{
    juce::String name;
    int count = 0;
};

struct AggUrlRelation
{
    juce::String type, target;
};

struct AggCoverArt
{
    juce::String front, thumbnail, back;
    juce::StringArray others;
};

struct AggTrack
{
    juce::String title, position, artist, isrc;
    int durationMs = 0;
    juce::String writtenBy, lyricsBy, conductor, remixer;
};

struct AggMedium
{
    juce::String title, format;
    int position = 0;
    std::vector<AggTrack> tracks;
};

struct UnifiedReleaseInfo
{
    juce::String musicBrainzId;
    int discogsId = 0, discogsMasterId = 0;
    juce::String discogsUrl, title, artist, date;
    int year = 0; // below 1: unknown
    juce::String country, status, label, catalogNumber, barcode, packaging, releaseType;
    juce::StringArray secondaryTypes, genres, styles;
    std::vector<AggTag> tags;
    float rating = 0.0f;
    int ratingVotes = 0;
    std::vector<AggUrlRelation> urlRelations;
    AggCoverArt coverArt;
    std::vector<AggMedium> media;
    int communityHave = 0, communityWant = 0;
    std::vector<DgVideoInfo> videos;
    juce::String dataQuality, notes, copyright;
    bool hasMusicBrainz = false, hasDiscogs = false;
};

struct UnifiedArtistInfo
{
    juce::String musicBrainzId;
    int discogsId = 0;
    juce::String name, sortName, type, realName, profile, country, gender, disambiguation, beginDate, endDate, area, beginArea;
    std::vector<AggTag> tags;
    float rating = 0.0f;
    int ratingVotes = 0;
    std::vector<AggUrlRelation> urlRelations;
    juce::String imageUrl, thumbnailUrl;
    juce::StringArray nameVariations, aliases;
    bool hasMusicBrainz = false, hasDiscogs = false;
};

UnifiedReleaseInfo fromMusicBrainz (const MbReleaseInfo& release);
UnifiedArtistInfo artistFromMusicBrainz (const MbArtistInfo& artist);
UnifiedArtistInfo artistFromDiscogs (const DgArtistInfo& artist);

// The value of the last run of decimal digits ("A3" -> 3, "1-03" -> 3), 0 without digits.
int numericPosition (const juce::String& position);
// Lower case, letters and digits only (letters of every script, so CJK and Cyrillic titles match).
juce::String normaliseTitle (const juce::String& title);
// How well two track titles match, 0..100 (equal 100, containment 80, else by edit distance).
int titleScore (const juce::String& a, const juce::String& b);

// The online release and artist lookup: asks MusicBrainz and Discogs at once, converts both
// answers, takes the richer one as the base and fills its gaps from the other. Most callers
// share one instance through juce::SharedResourcePointer.
class MetadataAggregateManager : public MusicBrainzManager
{
public:
    using Callback = std::function<void (const UnifiedReleaseInfo&)>;
    using ArtistCallback = std::function<void (const UnifiedArtistInfo&)>;

    // Service addresses from the settings; the Discogs token from the process's token source.
    MetadataAggregateManager();
    MetadataAggregateManager (const juce::String& musicBrainzUrl, const juce::String& coverArtUrl,
                              const juce::String& discogsUrl, DiscogsManager::TokenProvider tokenProvider);
    ~MetadataAggregateManager() override;

    // Where instances made with the default constructor get the Discogs token (the player
    // points it at the credential store). Unset: no token, so Discogs is skipped.
    static void setDiscogsTokenSource (DiscogsManager::TokenProvider source);

    void findBestRelease (const juce::String& artist, const juce::String& release, Callback callback);
    void findBestArtist (const juce::String& name, ArtistCallback callback);

    static int scoreRelease (const UnifiedReleaseInfo& release);
    static int scoreArtist (const UnifiedArtistInfo& artist);
    static UnifiedReleaseInfo mergeReleases (UnifiedReleaseInfo primary, const UnifiedReleaseInfo& secondary);
    static UnifiedArtistInfo mergeArtists (UnifiedArtistInfo primary, const UnifiedArtistInfo& secondary);
    static UnifiedReleaseInfo fromDiscogs (const DgReleaseInfo& release);
    static int mediaScore (const std::vector<AggMedium>& media);

    struct ReleaseMergeState
    {
        std::atomic<int> pending { 2 };
        Callback callback;
        UnifiedReleaseInfo mb, dg;
        bool mbOk = false, dgOk = false;
    };

    struct ArtistMergeState
    {
        std::atomic<int> pending { 2 };
        ArtistCallback callback;
        UnifiedArtistInfo mb, dg;
        bool mbOk = false, dgOk = false;
    };

    void finishReleaseMerge (std::shared_ptr<ReleaseMergeState> state);
    void finishArtistMerge (std::shared_ptr<ArtistMergeState> state);

    DiscogsManager& discogs() { return discogsManager; }

    // Ends both services' work without waiting: nothing queued runs, no callback comes, a running
    // request stops at its next check. isIdle() tells when destroying this no longer waits.
    void abandon();
    bool isIdle() { return worker().isIdle() && discogsManager.getWorker().isIdle(); }

private:
    DiscogsManager discogsManager;
};
