// The online half of the cover provider: search jobs on the shared pool, bounded downloads, and
// the iTunes catalogue's request and answer formats.

#include "Library/CoverProvider.h"
#include "Utils/HttpClient.h"
#include "Utils/ImageUtil.h"
#include "Utils/SafeFileIO.h"

#include <cstdlib>

using juce::Image;
using juce::String;

namespace
{
void log (const String& line) { juce::Logger::writeToLog (line); }

Image decodeCachedFile (const juce::File& file)
{
    if (file == juce::File())
        return {};
    return ImageUtil::decodeImageFile (file);
}
} // namespace

//==============================================================================
CoverProvider::CoverProvider() = default;

CoverProvider::~CoverProvider()
{
    // Set before the wait, so that transfers already running see it through their stop test. From
    // here on post() also drops the callbacks of searches that end, unless it is told to post even
    // when shutting down.
    shuttingDown.store (true, std::memory_order_release);
    // Jobs point at this object: none may outlive it. Running transfers see shuttingDown and
    // end within about a second, so the second wait is short in practice.
    if (! removeSearchJobs (2000))
    {
        log ("CoverProvider: search jobs still running after 2000 ms, waiting for them");
        removeSearchJobs (-1);
    }
}

namespace
{
// The pool lives until process exit; a provider still held by a static then finds it gone and
// has nothing left to wait for (the pool's own destructor ended every job).
struct SearchPool
{
    juce::ThreadPool pool { 2 };
    SearchPool() { made.store (true); }
    ~SearchPool() { gone.store (true); }
    // Static, so they can be read without creating the pool or touching it after its destruction.
    static inline std::atomic<bool> made { false }, gone { false };
};

SearchPool& searchPool()
{
    static SearchPool instance;
    return instance;
}
} // namespace

juce::ThreadPool& CoverProvider::getThreadPool() { return searchPool().pool; }

// A damaged answer and one with no hits look the same here: both give an AlbumInfo with an empty
// artworkUrl, which is what the search tasks test.
CoverProvider::AlbumInfo CoverProvider::parseFirstResult (const String& response)
{
    const auto results = parseSearchResults (response);
    return results.isEmpty() ? AlbumInfo {} : results.getFirst();
}

namespace
{
HttpClient::Options requestOptions (const CoverProvider::NetworkLimits& limits, juce::int64 maxBytes,
                                    const std::function<bool()>& stop)
{
    HttpClient::Options options;
    options.timeoutMs = limits.connectTimeoutMs;
    options.maxRedirects = limits.maxRedirects;
    options.totalTimeoutMs = limits.requestTimeoutMs;
    options.maxBodyBytes = maxBytes;
    options.shouldAbort = stop;
    return options;
}
} // namespace

// Gives the body for status 200 only. No connection, a 404 with an error page and a 200 without
// content all come back as an empty string, so callers need one test for failure.
String CoverProvider::fetchAnswer (const String& url, const std::function<bool()>& stop) const
{
    const auto response = HttpClient::get (url, requestOptions (limits, limits.maxAnswerBytes, stop));
    if (response.statusCode == 0)
        log ("CoverSearchTask: failed to create stream (" + response.error + ")");
    else if (response.statusCode != 200)
        log ("CoverSearchTask: " + response.errorSummary());
    return response.statusCode == 200 ? response.body : String();
}

Image CoverProvider::downloadImage (const String& url, const std::function<bool()>& stop) const
{
    const auto download = HttpClient::getBytes (url, requestOptions (limits, limits.maxImageBytes, stop));
    // Only a complete answer is decoded: a cut-off JPEG still decodes to a grey-bottomed picture
    // that would otherwise become the album's cover for months.
    log ("downloadImageSync: finished=" + String (download.ok() ? "yes" : "no") + ", bytes="
         + String ((juce::int64) download.data.getSize())
         + (download.error.isNotEmpty() ? " (" + download.error + ")" : String())
         + (download.statusCode != 0 && download.statusCode != 200 ? " status=" + String (download.statusCode) : String()));
    // A complete answer may still hold no bytes, hence both tests. Either failure gives an invalid
    // Image, as a failed decode does.
    if (! download.ok() || download.data.getSize() == 0)
        return {};
    auto image = ImageUtil::decodeImage (download.data.getData(), download.data.getSize());
    if (! image.isValid())
        log ("downloadImageSync: failed to decode downloaded image");
    return image;
}

// Hands the answer over later on the message thread, so a caller never gets its callback from
// inside the search call, even on a cache hit. The message holds the callback and the image but
// not the provider, so it can still run after the provider is gone. evenWhenShuttingDown is for
// answers that needed no transfer.
void CoverProvider::post (ImageCallback callback, const Image& image, bool evenWhenShuttingDown)
{
    if (! evenWhenShuttingDown && shuttingDown.load (std::memory_order_acquire))
        return;
    juce::MessageManager::callAsync ([callback = std::move (callback), image] { callback (image); });
}

//==============================================================================
class CoverProvider::CoverSearchTask : public juce::ThreadPoolJob
{
public:
    CoverSearchTask (CoverProvider& p, String given, String swapped, String albumOnly, String cacheKey, ImageCallback cb)
        : juce::ThreadPoolJob ("CoverSearch"), provider (p), givenUrl (std::move (given)), swappedUrl (std::move (swapped)),
          albumOnlyUrl (std::move (albumOnly)), key (std::move (cacheKey)), callback (std::move (cb))
    {
    }

    // Public so that removeSearchJobs() can tell whose job this is. It stays valid because the
    // provider's destructor waits for its jobs.
    CoverProvider& provider;

    JobStatus runJob() override
    {
        // Network errors, an empty result list and a picture that will not decode all end an
        // attempt with an invalid image, so each of them leads on to the next URL, if there is
        // one.
        auto image = attempt (givenUrl);
        if (image.isValid())
            log ("CoverSearchTask: found with original order");
        else if (swappedUrl.isNotEmpty())
        {
            log ("CoverSearchTask: trying swapped order");
            image = attempt (swappedUrl);
            if (image.isValid())
                log ("CoverSearchTask: found with swapped order");
        }
        else if (albumOnlyUrl.isNotEmpty())
        {
            log ("CoverSearchTask: trying album-only fallback");
            image = attempt (albumOnlyUrl);
            if (image.isValid())
                log ("CoverSearchTask: found with album-only fallback");
        }
        log ("CoverSearchTask: final image valid=" + String (image.isValid() ? "yes" : "no"));
        // Posted without the shutdown flag, so a search cut off by the provider's destructor is
        // not reported as one that found no cover.
        provider.post (callback, image.isValid() ? image : Image());
        return jobHasFinished;
    }

private:
    // shouldExit() is this job's own signal, given when the pool removes it; shuttingDown covers
    // the whole provider and is set earlier, before the destructor asks for the removal.
    bool stopping() { return shouldExit() || provider.shuttingDown.load (std::memory_order_acquire); }

    Image attempt (const String& url)
    {
        const auto stop = [this] { return stopping(); };
        const auto body = provider.fetchAnswer (url, stop);
        if (stopping())
            return {};
        log ("CoverSearchTask: response length=" + String (body.length()));
        if (body.isEmpty())
            return {};
        const auto result = provider.parseFirstResult (body);
        log ("CoverSearchTask: parsed album=" + result.album + ", url=" + result.artworkUrl);
        if (result.artworkUrl.isEmpty())
        {
            log ("CoverSearchTask: no artworkUrl found");
            return {};
        }
        return download (result.artworkUrl, stop);
    }

    // A concurrent search of the same album may have stored the cover meanwhile.
    Image download (const String& url, const std::function<bool()>& stop)
    {
        log ("downloadImageSync: url=" + url);
        if (key.isNotEmpty())
        {
            const auto cached = getCachedCoverFile (key);
            if (cached != juce::File())
            {
                auto image = decodeCachedFile (cached);
                if (image.isValid())
                {
                    log ("downloadImageSync: primary disk cache hit");
                    return image;
                }
                log ("downloadImageSync: failed to decode cached primary image, deleting");
                // Left in place, the broken file would be found and decoded in vain by later
                // searches; this one goes on to the download.
                cached.deleteFile();
            }
        }
        auto image = provider.downloadImage (url, stop);
        log ("downloadImageSync: image valid=" + String (image.isValid() ? "yes" : "no"));
        // Only a decoded picture is stored, so a failed download is tried again by the next
        // search.
        if (image.isValid() && key.isNotEmpty())
            saveToDiskCache (key, image);
        return image;
    }

    String givenUrl, swappedUrl, albumOnlyUrl, key;
    ImageCallback callback;
};

// Makes a single request, with the names in the order given and no fallback, then downloads the
// resized artwork. The cache was already asked by searchHighResCover(), so this job only writes to
// it.
class CoverProvider::HighResSearchTask : public juce::ThreadPoolJob
{
public:
    HighResSearchTask (CoverProvider& p, String a, String b, String cacheKey, ImageCallback cb)
        : juce::ThreadPoolJob ("HighResSearch"), provider (p), album (std::move (a)), artist (std::move (b)),
          key (std::move (cacheKey)), callback (std::move (cb))
    {
    }

    CoverProvider& provider;

    JobStatus runJob() override
    {
        log ("HighResSearchTask: searching album=[" + album + "] artist=[" + artist + "]");
        const auto url = provider.buildSearchUrl (album, artist);
        if (url.isEmpty())
        {
            log ("HighResSearchTask: empty url");
            provider.post (callback, {}, true);
            return jobHasFinished;
        }

        const auto stop = [this] { return shouldExit() || provider.shuttingDown.load (std::memory_order_acquire); };
        const auto body = provider.fetchAnswer (url, stop);
        // Only the job's own signal ends the run here, without a callback. If just shuttingDown is
        // set, stop ends the transfers and post() drops the callback.
        if (shouldExit())
            return jobHasFinished;

        Image image;
        if (body.isNotEmpty())
        {
            const auto result = provider.parseFirstResult (body);
            log ("HighResSearchTask: parsed album=" + result.album + ", url=" + result.artworkUrl);
            const auto large = result.artworkUrl.isNotEmpty() ? provider.buildHighResUrl (result.artworkUrl) : String();
            if (large.isNotEmpty())
            {
                log ("HighResSearchTask: highResUrl=" + large);
                image = provider.downloadImage (large, stop);
                // No test of the key is needed: searchHighResCover() adds a suffix to it, so it is
                // never empty.
                if (image.isValid())
                    saveToDiskCache (key, image);
            }
        }
        log ("HighResSearchTask: final image valid=" + String (image.isValid() ? "yes" : "no"));
        provider.post (callback, image);
        return jobHasFinished;
    }

private:
    String album, artist, key;
    ImageCallback callback;
};

// Takes this provider's queued jobs out of the pool unrun and signals its running ones to stop.
// Returns false if some still run after timeoutMs.
bool CoverProvider::removeSearchJobs (int timeoutMs)
{
    // A provider that never searched has no jobs: starting the pool's threads only to end them
    // at exit races their start-up against the pool's destruction.
    if (! SearchPool::made.load() || SearchPool::gone.load())
        return true;
    // The pool is shared, so the selector compares owners and leaves other providers' jobs alone.
    // A new kind of search job must be added here, or the destructor would not wait for it.
    struct OwnJobs : juce::ThreadPool::JobSelector
    {
        CoverProvider* owner;
        explicit OwnJobs (CoverProvider* o) : owner (o) {}
        bool isJobSuitable (juce::ThreadPoolJob* job) override
        {
            if (auto* s = dynamic_cast<CoverSearchTask*> (job))
                return &s->provider == owner;
            if (auto* h = dynamic_cast<HighResSearchTask*> (job))
                return &h->provider == owner;
            return false;
        }
    } selector (this);
    return getThreadPool().removeAllJobs (true, timeoutMs, &selector);
}

// The cache is read and the picture decoded on the calling thread; just the network search goes to
// the pool.
void CoverProvider::searchAlbumCover (const String& album, const String& artist, ImageCallback callback, bool trySwap)
{
    jassert (callback != nullptr);
    log ("CoverProvider::searchAlbumCover: album=[" + album + "] artist=[" + artist + "] trySwap=" + (trySwap ? "yes" : "no"));
    if (album.isEmpty())
    {
        log ("CoverProvider::searchAlbumCover: albumName empty, returning");
        post (std::move (callback), {}, true);
        return;
    }

    const auto key = createCacheKey (album, artist, getProviderPrefix());
    log ("CoverProvider::searchAlbumCover: cacheKey=" + key);
    const auto cached = decodeCachedFile (getCachedCoverFile (key));
    if (cached.isValid())
    {
        log ("CoverProvider::searchAlbumCover: disk cache hit");
        post (std::move (callback), cached, true);
        return;
    }

    auto given = buildSearchUrl (album, artist);
    if (given.isEmpty())
    {
        post (std::move (callback), {}, true);
        return;
    }
    // For album "Blue" by "Nova" the iTunes provider builds searches for "Blue Nova", "Nova Blue"
    // and "Blue".
    auto swapped = buildSearchUrl (artist, album);
    auto albumOnly = buildSearchUrl (album, {});
    // The final true gives the job to the pool, which deletes it once it has run or been removed.
    getThreadPool().addJob (new CoverSearchTask (*this, std::move (given), std::move (swapped), std::move (albumOnly), key,
                                                 std::move (callback)),
                            true);
}

void CoverProvider::searchHighResCover (const String& album, const String& artist, ImageCallback callback)
{
    jassert (callback != nullptr);
    // The suffix keeps the large cover apart from the one searchAlbumCover() stores under the
    // plain key, so neither is served for the other.
    const auto key = createCacheKey (album, artist, getProviderPrefix()) + "_highres";
    log ("CoverProvider::searchHighResCover: cacheKey=" + key);
    const auto cached = decodeCachedFile (getCachedCoverFile (key));
    if (cached.isValid())
    {
        log ("CoverProvider::searchHighResCover: disk cache hit");
        post (std::move (callback), cached, true);
        return;
    }
    getThreadPool().addJob (new HighResSearchTask (*this, album, artist, key, std::move (callback)), true);
}

//==============================================================================
ITunesCoverProvider::ITunesCoverProvider (String endpointToUse) : endpoint (endpointToUse.trimCharactersAtEnd ("/")) {}

// Works on the UTF-8 bytes and not on characters: a space becomes %20, and an é, the bytes C3 A9,
// becomes %C3%A9. Small values are padded, so a line feed gives %0A and not %A.
String ITunesCoverProvider::escapeQueryValue (const String& text)
{
    String out;
    const char* utf8 = text.toRawUTF8();
    for (size_t i = 0; utf8[i] != 0; ++i)
    {
        // Unsigned, since a byte such as C3 would turn negative where char is signed and print as
        // FFFFFFC3.
        const auto c = (unsigned char) utf8[i];
        if (juce::CharacterFunctions::isLetterOrDigit ((char) c) && c < 0x80)
            out << (char) c;
        else if (c == '_' || c == '-' || c == '.' || c == '~')
            out << (char) c;
        else
            out << "%" << String::toHexString ((int) c).toUpperCase().paddedLeft ('0', 2);
    }
    return out;
}

String ITunesCoverProvider::buildSearchUrl (const String& first, const String& second)
{
    const auto term = second.isNotEmpty() ? first + " " + second : first;
    return endpoint + "/search?term=" + escapeQueryValue (term) + "&media=music&entity=album&limit=1";
}

String ITunesCoverProvider::buildHighResUrl (const String& artworkUrl) { return getArtworkUrlResized (artworkUrl, 600); }

// For size 600, "/100x100bb.jpg" at the end of the address becomes "/600x600bb.jpg". An address
// without that part comes back unchanged, so the search for a large cover then downloads the
// picture as it is.
String ITunesCoverProvider::getArtworkUrlResized (const String& url, int size)
{
    if (url.isEmpty())
        return {};
    return url.replace ("/100x100bb.", "/" + String (size) + "x" + String (size) + "bb.");
}

// Anything unexpected, such as broken JSON, a top level that is no object or results that are no
// array, gives an empty list and no error.
juce::Array<CoverProvider::AlbumInfo> ITunesCoverProvider::parseSearchResults (const String& response)
{
    juce::Array<AlbumInfo> results;
    if (response.isEmpty())
        return results;

    juce::var root;
    String error;
    if (! korvo::safeio::parseJson (response, root, error, 64) || ! root.isObject())
        return results;

    // "resultCount" counts by the C rules of integer parsing, whatever type it comes as.
    if (std::atoi (root.getProperty ("resultCount", {}).toString().toRawUTF8()) < 1)
        return results;

    // The pointer stays valid after the temporary var is gone, because var copies share one array
    // and root still holds it.
    const auto* items = root.getProperty ("results", {}).getArray();
    if (items == nullptr)
        return results;
    for (const auto& item : *items)
    {
        if (! item.isObject())
            continue;
        AlbumInfo info;
        info.collectionId = item.getProperty ("collectionId", {}).toString();
        info.artist = item.getProperty ("artistName", {}).toString();
        info.album = item.getProperty ("collectionName", {}).toString();
        info.artworkUrl = item.getProperty ("artworkUrl100", {}).toString();
        // An album without a name or artwork is left out, so the first result is the first usable
        // one; a missing artist is accepted.
        if (info.album.isNotEmpty() && info.artworkUrl.isNotEmpty())
            results.add (info);
    }
    return results;
}
