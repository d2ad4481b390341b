#pragma once

#include "KorvoPch.h"
#include "Online/AudioDbClient.h"
#include "Online/MetadataAggregateManager.h"

// What the album and artist banners ask of the online metadata services. The live source wraps
// a banner's own TheAudioDB client (made on the first request) and release merger; tests answer
// from canned records. Message thread: requests are made and every callback arrives there.
class BannerMetadataSource
{
public:
    virtual ~BannerMetadataSource() = default;

    virtual void searchArtist (const juce::String& name, AudioDbClient::ArtistCallback callback) = 0;
    virtual void searchAlbum (const juce::String& artist, const juce::String& album, AudioDbClient::AlbumCallback callback) = 0;
    virtual void albumsByArtistId (const juce::String& artistId, AudioDbClient::AlbumCallback callback) = 0;
    // generation 0 is never abandoned; another value is dropped unheard (an invalid image
    // answers) when it is no longer the newest from nextDownloadGeneration as the job starts.
    virtual void downloadImage (const juce::String& url, AudioDbClient::ImageCallback callback, int generation) = 0;
    virtual int nextDownloadGeneration() = 0;
    // A newer call abandons an older one still out: its callback never comes.
    virtual void findBestRelease (const juce::String& artist, const juce::String& album,
                                  MetadataAggregateManager::Callback callback) = 0;

    // The live services, with or without the release merger (the artist banner has none).
    static std::unique_ptr<BannerMetadataSource> makeOnline (bool withReleases);
};
