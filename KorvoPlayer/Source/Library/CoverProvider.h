#pragma once

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <functional>

// Covers from an online catalogue, and the cover disk cache.
// Cache half (static, any thread): cover keys and one JPEG per key in the data folder's
// "CoverCache", expired by age when a key is looked up.
// Search half (one provider object): searches run on a process-wide pool of two threads, every
// request bounded in time and size, and the result reaches the caller's callback on the message
// thread, at most once. A concrete catalogue supplies its URLs and answer parsing.
class CoverProvider
{
public:
    struct AlbumInfo
    {
        juce::String artist, album, artworkUrl, collectionId;
    };

    // Limits of the network work of one search; the defaults are what the player uses.
    struct NetworkLimits
    {
        int connectTimeoutMs = 15000;              // also the longest pause in a transfer
        int maxRedirects = 5;
        int requestTimeoutMs = 60000;              // the whole of one search answer or image
        juce::int64 maxAnswerBytes = 4 * 1024 * 1024;
        juce::int64 maxImageBytes = 20 * 1024 * 1024;
    };

    CoverProvider();
    virtual ~CoverProvider();

    virtual juce::String getProviderPrefix() const = 0;
    // The search request for the two texts in that order; empty when none can be made.
    virtual juce::String buildSearchUrl (const juce::String& first, const juce::String& second) = 0;
    virtual juce::String buildHighResUrl (const juce::String& artworkUrl) = 0;
    virtual juce::Array<AlbumInfo> parseSearchResults (const juce::String& response) = 0;
    virtual AlbumInfo parseFirstResult (const juce::String& response);

    using ImageCallback = std::function<void (const juce::Image&)>;

    // Finds the album's cover (disk cache, then the given order, the swapped order and the album
    // alone) and calls back on the message thread with it or a null image.
    void searchAlbumCover (const juce::String& album, const juce::String& artist, ImageCallback callback,
                           bool trySwap = true);
    // The same for a large cover, kept under the key + "_highres".
    void searchHighResCover (const juce::String& album, const juce::String& artist, ImageCallback callback);

    void setNetworkLimits (const NetworkLimits& newLimits) { limits = newLimits; }
    const NetworkLimits& getNetworkLimits() const noexcept { return limits; }

    // Set first thing at teardown: jobs that end afterwards post no callback, and running
    // transfers are abandoned.
    std::atomic<bool> shuttingDown { false };

    // The shared search pool (two threads), created on first use.
    static juce::ThreadPool& getThreadPool();

    // Removes this provider's jobs from the pool, interrupting running ones; true when none is
    // left running after timeoutMs.
    bool removeSearchJobs (int timeoutMs);

    struct CacheConfig
    {
        bool enabled = true;
        juce::String cacheDirectory; // replaces the default folder when set and existing
        int maxAgeDays = 120;
    };

    static CacheConfig& getConfig();

    // The cache folder, created when missing (a failure shows later as failed stores).
    static juce::File getCacheDirectory();

    // Decimal text of the 64-bit string hash of prefix_[artist_]album, lower-cased, spaces as "_".
    static juce::String createCacheKey (const juce::String& album, const juce::String& artist, const juce::String& prefix);

    // The cache file of the key when usable; a file older than the age limit or empty is deleted
    // and an empty File returned, as for a missing file or a disabled cache.
    static juce::File getCachedCoverFile (const juce::String& key);

    // Writes the image as JPEG under a temporary name in the cache folder and moves it onto
    // <key>.jpg; on failure logs a line and leaves any earlier file in place.
    static void saveToDiskCache (const juce::String& key, const juce::Image& image);

private:
    class CoverSearchTask;
    class HighResSearchTask;

    // A search answer, or an empty text; stops early when `stop` says so.
    juce::String fetchAnswer (const juce::String& url, const std::function<bool()>& stop) const;
    // The image at the URL, only when it arrived complete with status 200 and decodes.
    juce::Image downloadImage (const juce::String& url, const std::function<bool()>& stop) const;
    void post (ImageCallback callback, const juce::Image& image, bool evenWhenShuttingDown = false);

    NetworkLimits limits;
    JUCE_DECLARE_NON_COPYABLE (CoverProvider)
};

// The iTunes Search API catalogue. The endpoint is a constructor argument (scheme and host,
// no path) so that tests can point it at a loopback server.
class ITunesCoverProvider : public CoverProvider
{
public:
    explicit ITunesCoverProvider (juce::String endpoint = "https://itunes.apple.com");

    juce::String getProviderPrefix() const override { return "itunes"; }
    juce::String buildSearchUrl (const juce::String& first, const juce::String& second) override;
    juce::String buildHighResUrl (const juce::String& artworkUrl) override;
    juce::Array<AlbumInfo> parseSearchResults (const juce::String& response) override;

    // Rewrites every "/100x100bb." of an artwork URL for a square image of `size` pixels.
    static juce::String getArtworkUrlResized (const juce::String& url, int size);

    // Query-string escaping: UTF-8, letters, digits and "_-.~" kept, every other byte as %XX.
    static juce::String escapeQueryValue (const juce::String& text);

private:
    juce::String endpoint;
};
