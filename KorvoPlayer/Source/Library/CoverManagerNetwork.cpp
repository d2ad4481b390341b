// The cover manager's use of the online provider: the shared provider, its disk-cache lookup by
// album and artist, and the message-thread fetches of the current track's covers.

#include "Library/CoverManager.h"
#include "Library/CoverProvider.h"
#include "Utils/ImageUtil.h"

#include <mutex>

using juce::Image;
using juce::String;

namespace
{
// Guards itunesProvider alone, and is held only while the pointer is copied or swapped, never
// while provider code runs.
std::mutex providerMutex;
std::shared_ptr<CoverProvider> itunesProvider;

// A null image counts as 0, so in a size comparison a real cover beats none.
int shorterSide (const Image& image) { return image.isValid() ? juce::jmin (image.getWidth(), image.getHeight()) : 0; }
} // namespace

CoverManager::CoverManager() = default;

CoverManager::~CoverManager()
{
    // Provider callbacks hold their own reference to this flag and test it before touching a
    // member, so a late result returns without using the destroyed object. The test and the work
    // after it are separate steps, so destruction has to happen on the message thread, where those
    // callbacks run.
    alive->store (false, std::memory_order_release);
}

// Hands out a counted reference, so the provider a caller received stays alive even when another
// thread swaps or clears the shared one. Null when none is set.
std::shared_ptr<CoverProvider> CoverManager::getItunesProvider()
{
    std::lock_guard<std::mutex> lock (providerMutex);
    return itunesProvider;
}

namespace
{
// The provider's cached cover of an album, large first; empty when neither is on disk.
String providerCoverKey (const String& album, const String& artist)
{
    if (const auto provider = CoverManager::getItunesProvider(); provider != nullptr && album.isNotEmpty())
    {
        const auto key = CoverProvider::createCacheKey (album, artist, provider->getProviderPrefix());
        // getCachedCoverFile rejects and deletes an empty or expired file, so an outdated large
        // cover falls through to the normal one.
        if (CoverProvider::getCachedCoverFile (key + "_highres").existsAsFile())
            return key + "_highres";
        if (CoverProvider::getCachedCoverFile (key).existsAsFile())
            return key;
    }
    return {};
}
} // namespace

String CoverManager::getPreferredCoverKey (const String& album, const String& artist, const String& fallbackKey)
{
    // The fallback is used when no provider is set, when the album is empty and when neither file
    // is on disk.
    const auto key = providerCoverKey (album, artist);
    return key.isNotEmpty() ? key : fallbackKey;
}

String CoverManager::getPreferredCoverKey (const MusicFile& track)
{
    const auto info = getCoverSearchInfo (track);
    return getPreferredCoverKey (info.album.isNotEmpty() ? info.album : info.title, info.artist, track.coverArtCacheKey);
}

String CoverManager::PreferredCoverKeys::of (const MusicFile& track)
{
    const auto info = getCoverSearchInfo (track);
    const auto& album = info.album.isNotEmpty() ? info.album : info.title;
    // Remembers the answer per album and artist, so the tracks of one album cost one disk lookup.
    // try_emplace leaves an empty string for a new pair; if nothing is found it stays, and later
    // tracks skip the disk too, so a cover stored afterwards is not noticed by this object. The
    // fallback is taken per track and is not remembered.
    auto [at, added] = found.try_emplace (AlbumAndArtist { album, info.artist });
    if (added)
        at->second = providerCoverKey (album, info.artist);
    return at->second.isNotEmpty() ? at->second : track.coverArtCacheKey;
}

void CoverManager::setItunesProvider (std::shared_ptr<CoverProvider> provider)
{
    // Declared outside the inner block so that it outlives the lock: the mutex is not recursive,
    // and a provider destructor may run long.
    std::shared_ptr<CoverProvider> previous;
    {
        std::lock_guard<std::mutex> lock (providerMutex);
        previous = std::exchange (itunesProvider, std::move (provider));
    }
    // The old provider (if this was the last reference) ends its jobs outside the lock.
}

void CoverManager::shutdownItunesProvider (int timeoutMs)
{
    std::shared_ptr<CoverProvider> provider;
    {
        std::lock_guard<std::mutex> lock (providerMutex);
        // Moving the pointer out leaves the shared one null, so later callers get no provider and
        // a second shutdown returns at the null check.
        provider = std::move (itunesProvider);
    }
    if (provider == nullptr)
        return;
    // Set before the wait, so that jobs which finish during it already see the flag and post
    // nothing.
    provider->shuttingDown.store (true, std::memory_order_release);
    provider->removeSearchJobs (timeoutMs);
}

// Reads the normal-size cover only, not the "_highres" one. A decoded image also goes into the
// full cover cache under the bare file path, where later lookups by path find it.
Image CoverManager::lookupProviderDiskCache (const MusicFile& track)
{
    const auto provider = getItunesProvider();
    if (provider == nullptr)
        return {};
    const auto info = getCoverSearchInfo (track);
    const auto file = CoverProvider::getCachedCoverFile (CoverProvider::createCacheKey (info.album, info.artist,
                                                                                        provider->getProviderPrefix()));
    if (file == juce::File() || ! file.existsAsFile())
        return {};
    auto image = ImageUtil::decodeImageFile (file);
    if (image.isValid())
        getFullCoverCacheStatic().set (track.filePath, image, fullCoverCapacity);
    return image;
}

// Starts at most one search at a time. A call made while one is running, or one that repeats the
// last request, returns without calling either callback, so callers must not wait for an answer to
// each call.
void CoverManager::fetchNetworkCover (const MusicFile& track, std::function<void (const Image&)> onLoaded,
                                      std::function<void()> onFailed)
{
    const auto provider = getItunesProvider();
    if (provider == nullptr)
    {
        if (onFailed)
            onFailed();
        return;
    }

    const auto info = getCoverSearchInfo (track);
    if (networkFetchInFlight)
        return;
    // Album "Blue" by "Ann" gives "Blue|Ann"; a track with just the title "Song" gives "Song|".
    const auto requestKey = info.album.isNotEmpty() ? info.album + "|" + info.artist : info.title + "|";
    if (requestKey == lastNetworkFetchKey)
        return;
    // The key is kept when the search fails, so the same album is not asked for again until a
    // different request has come between. A call dropped because of a running search does not get
    // this far and can be repeated later.
    lastNetworkFetchKey = requestKey;
    networkFetchInFlight = true;

    const auto searchAlbum = info.album.isNotEmpty() ? info.album : info.title;
    // Without an album the title is searched alone, matching the request key, which leaves the
    // artist out as well.
    const auto searchArtist = info.album.isNotEmpty() ? info.artist : String();
    // With neither album nor title the request key is "|": the first such call reports failure
    // here, and an immediate repeat stops at the key check above.
    if (searchAlbum.isEmpty())
    {
        networkFetchInFlight = false;
        if (onFailed)
            onFailed();
        return;
    }

    // The path and callbacks are captured by value because the track reference may be gone when
    // the answer arrives.
    provider->searchAlbumCover (searchAlbum, searchArtist,
                                [this, flag = alive, path = track.filePath, onLoaded, onFailed] (const Image& image)
                                {
                                    if (! flag->load (std::memory_order_acquire))
                                        return;
                                    // Cleared before the callbacks run, so that they can start
                                    // another fetch themselves.
                                    networkFetchInFlight = false;
                                    if (! image.isValid())
                                    {
                                        if (onFailed)
                                            onFailed();
                                        return;
                                    }
                                    // Stored under the track that asked, whichever track is
                                    // current by now.
                                    getFullCoverCacheStatic().set (path, image, fullCoverCapacity);
                                    if (onLoaded)
                                        onLoaded (image);
                                });
}

void CoverManager::startHighResCoverDownload (const MusicFile& track, std::function<void (const Image&)> onResult)
{
    const auto provider = getItunesProvider();
    // Neither case calls onResult; the call is simply dropped.
    if (provider == nullptr || highResFetchInFlight)
        return;

    const auto info = getCoverSearchInfo (track);
    const auto first = info.album.isNotEmpty() ? info.album : info.title;
    const auto second = info.album.isNotEmpty() ? info.artist : String();
    lastHighResKey = "highres_" + first + "|" + second;
    highResFetchInFlight = true;
    if (first.isEmpty())
    {
        highResFetchInFlight = false;
        if (onResult)
            onResult ({});
        return;
    }

    provider->searchHighResCover (first, second,
                                  [this, flag = alive, path = track.filePath, onResult] (const Image& image)
                                  {
                                      if (! flag->load (std::memory_order_acquire))
                                          return;
                                      highResFetchInFlight = false;
                                      const int n = shorterSide (image);
                                      // Replaces the cached cover only with a larger one: 1200 by
                                      // 1200 replaces 600 by 600, not the reverse. A failed
                                      // download has n = 0 and is not stored. onResult receives
                                      // the downloaded image either way.
                                      if (n > 0 && shorterSide (getFullCoverCacheStatic().get (path)) < n)
                                          getFullCoverCacheStatic().set (path, image, fullCoverCapacity);
                                      if (onResult)
                                          onResult (image);
                                  });
}
