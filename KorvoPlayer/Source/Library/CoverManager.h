#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include "Library/MusicFile.h"

class CoverProvider;

#include <atomic>
#include <functional>
#include <memory>
#include <list>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>

// Cover art of tracks: the picture a file carries in its tags, the cover key a track is stored
// under in the disk cache, and the process-wide memory caches of full covers and thumbnails.
// The static operations may run on any thread at once; each cache guards itself with a
// reader/writer lock. The one instance (owned by the main window) runs the online fetches of
// the current track on the message thread.
class CoverManager
{
public:
    CoverManager();
    ~CoverManager();

    // Image cache trimmed to the capacity each store names; recency follows storing, not reading.
    class LruImageCache
    {
    public:
        LruImageCache();
        juce::Image get (const juce::String& key) const;
        void set (const juce::String& key, const juce::Image& image, int capacity);
        void clear();
        size_t size() const;
        void trim (int capacity); // drops the oldest entries above capacity

    private:
        void evictInternal (int capacity);

        std::unordered_map<std::string, std::pair<juce::Image, std::list<std::string>::iterator>> map;
        std::list<std::string> order;
        mutable std::shared_mutex mutex;
        JUCE_DECLARE_NON_COPYABLE (LruImageCache)
    };

    static LruImageCache& getFullCoverCacheStatic();  // file path -> full cover, capacity 20
    static LruImageCache& getLod1CacheStatic();       // file path -> 200 px thumbnail, capacity 500
    static LruImageCache& getLod2CacheStatic();       // file path -> 80 px thumbnail, capacity 2000
    static constexpr int fullCoverCapacity = 20, lod1Capacity = 500, lod2Capacity = 2000;

    struct CoverPalette
    {
        juce::Colour dominant, secondary;
    };

    // Content hash -> palette, most recently used first. No lock of its own: message thread only.
    struct LruPaletteCache
    {
        std::unordered_map<std::string, std::pair<CoverPalette, std::list<std::string>::iterator>> map;
        std::list<std::string> order;
        static constexpr size_t capacity = 500;
    };

    static LruImageCache& getBlurredBgCacheStatic();       // Standard backgrounds, capacity 20
    static LruImageCache& getBlurredBgSimpleCacheStatic(); // Simple backgrounds, capacity 20
    static LruPaletteCache& getCoverPaletteCacheStatic();
    static constexpr int backgroundCapacity = 20;

    //==============================================================================================
    // Thumbnails: size class 0 full size, 1 = 200 px, 2 = 80 px. Null when there is no cover.
    // Any thread; a video frame is never taken on the message thread.
    static juce::Image getThumbnail (const juce::String& filePath, const juce::String& coverKey, int sizeClass);
    // The name a thumbnail of that file and cover key is kept under: the path with the
    // modification time and size of the file and of the key's cover in the disk cache, so a
    // retagged file or a rewritten cover is never answered with the picture it had before.
    static juce::String thumbnailCacheKey (const juce::String& filePath, const juce::String& coverKey);
    // The same for a track, with the provider's covers as further sources (size class 0: a
    // downloaded large cover wins).
    static juce::Image getThumbnail (const MusicFile& track, int sizeClass);
    static void evictCaches();
    // Empties every cover, background and palette cache and the content index (message thread,
    // because of the palette cache). Nothing on disk is touched.
    static void clearAllCaches();

    enum BlurredBackgroundMode
    {
        Standard = 0, // crop, saturation, blur, highlight compression, brightness cap
        Simple = 1    // ImageUtil::generateBlurredBackground
    };

    // A blurred, darkened background for the aspect of width x height, cached by key and its
    // parameters; null for bad arguments. Any thread.
    static juce::Image getBlurredBackground (const juce::String& cacheKey, const juce::Image& cover, int width, int height,
                                             float saturation, int blurRadius, int blurIterations,
                                             BlurredBackgroundMode mode);

    // A dominant and a secondary colour from a coarse histogram of the cover, cached by content.
    // Message thread only.
    // fallback stands in where the cover gives no colour (none, or all too dark or too bright).
    static CoverPalette getCoverPalette (const juce::Image& cover, juce::Colour fallback);

    struct CoverSearchInfo
    {
        juce::String album, artist, title;
    };

    struct FileNameParts
    {
        juce::String artist, album, title;
        bool valid = false;
    };

    // Album, artist and title to search and key a track's cover by, from its tags or file name.
    static CoverSearchInfo getCoverSearchInfo (const MusicFile& track);

    // Artist and album (often the song) taken from a file name; refuses names that say nothing.
    static FileNameParts parseFileNameForArtistAndAlbum (const juce::String& fileName);

    // The key the scan gives a track's cover: its album and artist, or what the file name tells.
    static juce::String computeAlbumCacheKey (const juce::String& title, const juce::String& artist,
                                              const juce::String& album, const juce::String& fileName);

    // The key pages fetch a cover by ("/cover/<key>"): the provider's large or normal cover of
    // the album when cached, else the fallback (a track's own cover key). May be empty.
    static juce::String getPreferredCoverKey (const juce::String& album, const juce::String& artist,
                                              const juce::String& fallbackKey);
    static juce::String getPreferredCoverKey (const MusicFile& track);

    // The same key for many tracks in one pass (a queue of the whole library): the cache on disk
    // is asked once per album and artist, not once per track. Keep it no longer than the pass.
    class PreferredCoverKeys
    {
    public:
        juce::String of (const MusicFile& track);

    private:
        using AlbumAndArtist = std::pair<juce::String, juce::String>;
        struct Hash
        {
            size_t operator() (const AlbumAndArtist& k) const noexcept
            {
                return std::hash<juce::String>() (k.first) * 31u + std::hash<juce::String>() (k.second);
            }
        };
        std::unordered_map<AlbumAndArtist, juce::String, Hash> found; // the provider's key, or empty
    };

    // The full-size cover of a track from memory or the disk cache; null when none.
    static juce::Image getCoverArt (const MusicFile& track);

    // Scan hook: chooses the track's cover key and stores its embedded cover once per content.
    // `opened` is the file already open for the caller's read of it (or null): the picture is
    // then taken from that stream instead of opening the file again. A stored cover is decoded
    // once per key and run, not once per track.
    static void ensureCoverCached (const juce::File& file, const juce::String& title, const juce::String& artist,
                                   const juce::String& album, const juce::String& fileName,
                                   juce::AudioFormatManager& formats, juce::String& coverKey,
                                   juce::InputStream* opened = nullptr);

    // Stores a cover chosen by the user under every key the track is known by.
    static void replaceCachedCover (const juce::String& filePath, const juce::String& currentCoverKey,
                                    const juce::String& title, const juce::String& artist, const juce::String& album,
                                    const juce::String& fileName, const juce::Image& image);

    static juce::String computeContentHash (const juce::Image& image);
    static juce::String findExistingKeyForContent (const juce::String& contentHash);
    static void registerContentHash (const juce::String& contentHash, const juce::String& key);

    //==============================================================================================
    // The online provider, shared: absent before the main window builds it and after teardown.
    static std::shared_ptr<CoverProvider> getItunesProvider();
    static void setItunesProvider (std::shared_ptr<CoverProvider> provider);
    // Teardown: marks the provider as shutting down, ends its jobs (waiting at most timeoutMs
    // for interrupted ones, then for the rest) and drops it.
    static void shutdownItunesProvider (int timeoutMs = 15000);

    // The cover the provider stored for the track's album and artist, or null; never online.
    static juce::Image lookupProviderDiskCache (const MusicFile& track);

    // Message thread. Searches the track's cover online, one search at a time and never twice
    // in a row for the same album and artist; at most one callback runs, on the message thread.
    void fetchNetworkCover (const MusicFile& track, std::function<void (const juce::Image&)> onLoaded,
                            std::function<void()> onFailed);
    // Message thread. A large cover for the track when no such search is running; onResult gets
    // the image or null, or is never called when nothing was started.
    void startHighResCoverDownload (const MusicFile& track, std::function<void (const juce::Image&)> onResult);
    bool isNetworkFetchInFlight() const noexcept { return networkFetchInFlight; }
    bool isHighResFetchInFlight() const noexcept { return highResFetchInFlight; }

    // Bumped whenever covers are replaced or all caches are cleared.
    static juce::uint64 getCoverArtGeneration();


    // The embedded picture of the file, chosen by extension; for a video without one, a system
    // thumbnail when allowVideoThumbnail is set (may block up to 5 s). Null when there is none.
    // Never throws.
    static juce::Image extractCoverArtFromFile (const juce::File& file, juce::AudioFormatManager& formats,
                                                bool allowVideoThumbnail);
    // The same for an audio file already open as `in`, read through it; files the stream
    // readers don't cover are opened by name as above.
    static juce::Image extractCoverArtFromStream (juce::InputStream& in, const juce::File& file,
                                                  juce::AudioFormatManager& formats);

    // Readers of bytes that begin where the file begins (MP3: any bytes holding an ID3v2 tag).
    static juce::Image extractCoverArtFromMP3 (const juce::MemoryBlock& data);
    static juce::Image extractCoverArtFromFLAC (const juce::MemoryBlock& data);
    static juce::Image extractCoverArtFromOGG (const juce::MemoryBlock& data);
    static juce::Image extractCoverArtFromMP4 (const juce::MemoryBlock& data);
    static juce::Image extractCoverArtFromWMA (const juce::MemoryBlock& data);
    static juce::Image extractCoverArtFromWAV (const juce::MemoryBlock& data);

    // Limits of the readers.
    static constexpr juce::int64 maxExaminedFileBytes = 209715200;
    static constexpr size_t headWindowBytes = 4194304;
    static constexpr juce::int64 maxDsdTagBytes = 67108864;

private:
    bool networkFetchInFlight = false;
    juce::String lastNetworkFetchKey;
    bool highResFetchInFlight = false;
    juce::String lastHighResKey;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

    JUCE_DECLARE_NON_COPYABLE (CoverManager)
};
