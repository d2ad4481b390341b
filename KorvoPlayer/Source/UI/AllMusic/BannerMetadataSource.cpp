#include "UI/AllMusic/BannerMetadataSource.h"

namespace bannersource_detail
{
class OnlineSource final : public BannerMetadataSource
{
public:
    explicit OnlineSource (bool withReleases) : releases (withReleases) {}

    void searchArtist (const juce::String& name, AudioDbClient::ArtistCallback callback) override
    {
        audioDb().searchArtistAsync (name, std::move (callback));
    }
    void searchAlbum (const juce::String& artist, const juce::String& album, AudioDbClient::AlbumCallback callback) override
    {
        audioDb().searchAlbumAsync (artist, album, std::move (callback));
    }
    void albumsByArtistId (const juce::String& artistId, AudioDbClient::AlbumCallback callback) override
    {
        audioDb().getAlbumsByArtistIdAsync (artistId, std::move (callback));
    }
    void downloadImage (const juce::String& url, AudioDbClient::ImageCallback callback, int generation) override
    {
        audioDb().downloadImageAsync (url, std::move (callback), generation);
    }
    int nextDownloadGeneration() override { return ++audioDb().downloadGeneration; }
    void findBestRelease (const juce::String& artist, const juce::String& album, MetadataAggregateManager::Callback callback) override
    {
        if (! releases)
            return;
        // Only the newest album's release is wanted. The lookups of albums left behind would
        // still run first, a second apart each, so the merger holding them is abandoned (its
        // queued requests dropped, a running one stopped) and a fresh one asks for this album.
        // It is destroyed once idle: a job waiting on the keyring for the Discogs token must
        // not hold the message thread.
        if (merger != nullptr)
        {
            merger->abandon();
            retired.push_back (std::move (merger));
        }
        retired.erase (std::remove_if (retired.begin(), retired.end(), [] (const auto& m) { return m->isIdle(); }), retired.end());
        merger = std::make_unique<MetadataAggregateManager>();
        merger->findBestRelease (artist, album, std::move (callback));
    }

private:
    // Made on first use: a page that never opens a banner starts no pool threads.
    AudioDbClient& audioDb()
    {
        if (client == nullptr)
            client = std::make_unique<AudioDbClient>();
        return *client;
    }

    bool releases;
    std::unique_ptr<AudioDbClient> client;
    std::unique_ptr<MetadataAggregateManager> merger;
    std::vector<std::unique_ptr<MetadataAggregateManager>> retired;
};
} // namespace bannersource_detail

std::unique_ptr<BannerMetadataSource> BannerMetadataSource::makeOnline (bool withReleases)
{
    return std::make_unique<bannersource_detail::OnlineSource> (withReleases);
}
