#include "AudioDbClient.h"

AudioDbClient::AudioDbClient() : AudioDbClient (juce::String()) {}

AudioDbClient::AudioDbClient (const juce::String& baseUrlToUse) : baseUrl (baseUrlToUse) {}

AudioDbClient::~AudioDbClient()
{
    shuttingDown->store (true);
    pool.removeAllJobs (true, 2000);
}

namespace
{
template <typename Record>
void answerEmpty (std::function<void (const juce::Array<Record>&)> callback)
{
    if (callback)
        juce::MessageManager::callAsync ([callback] { callback ({}); });
}
} // namespace

void AudioDbClient::searchArtistAsync (const juce::String&, ArtistCallback callback) { answerEmpty (std::move (callback)); }
void AudioDbClient::searchAlbumAsync (const juce::String&, const juce::String&, AlbumCallback callback) { answerEmpty (std::move (callback)); }
void AudioDbClient::getAlbumsByArtistIdAsync (const juce::String&, AlbumCallback callback) { answerEmpty (std::move (callback)); }
void AudioDbClient::searchTrackAsync (const juce::String&, const juce::String&, TrackCallback callback) { answerEmpty (std::move (callback)); }

void AudioDbClient::downloadImageAsync (const juce::String&, ImageCallback callback, int)
{
    if (callback)
        juce::MessageManager::callAsync ([callback] { callback (juce::Image()); });
}

juce::Array<AudioDbClient::ArtistInfo> AudioDbClient::parseArtistResponse (const juce::String&) { return {}; }
juce::Array<AudioDbClient::AlbumInfo> AudioDbClient::parseAlbumResponse (const juce::String&) { return {}; }
juce::Array<AudioDbClient::TrackInfo> AudioDbClient::parseTrackResponse (const juce::String&) { return {}; }
juce::String AudioDbClient::pickLocalized (const juce::var&, const juce::String&, const juce::String&) { return {}; }

juce::File AudioDbClient::getCacheDirectory() { return {}; }
juce::String AudioDbClient::createCacheKey (const juce::String&, const juce::String&) { return {}; }
juce::File AudioDbClient::getImageCacheFile (const juce::String&) { return {}; }
juce::String AudioDbClient::readFromDiskCache (const juce::String&) { return {}; }
void AudioDbClient::writeToDiskCache (const juce::String&, const juce::String&) {}
void AudioDbClient::ensureNullResponseLoaded() {}
bool AudioDbClient::isSearchEmptyCached (const juce::String&) { return false; }
void AudioDbClient::markSearchEmpty (const juce::String&) {}

juce::Array<AudioDbClient::ArtistInfo> AudioDbClient::searchArtist (const juce::String&) { return {}; }
juce::Array<AudioDbClient::AlbumInfo> AudioDbClient::searchAlbum (const juce::String&, const juce::String&) { return {}; }
juce::Array<AudioDbClient::AlbumInfo> AudioDbClient::getAlbumsByArtistId (const juce::String&) { return {}; }
juce::Array<AudioDbClient::TrackInfo> AudioDbClient::searchTrack (const juce::String&, const juce::String&) { return {}; }
juce::Image AudioDbClient::downloadImageSync (const juce::String&) { return {}; }

void AudioDbClient::addJob (juce::ThreadPoolJob* job) { pool.addJob (job, true); }
void AudioDbClient::saveNullResponses() {}

std::shared_ptr<AudioDbClient> AudioDbClient::getShared()
{
    static juce::SpinLock lock;
    static std::weak_ptr<AudioDbClient> shared;
    const juce::SpinLock::ScopedLockType guard (lock);
    auto client = shared.lock();
    if (client == nullptr)
    {
        client = std::make_shared<AudioDbClient>();
        shared = client;
    }
    return client;
}
