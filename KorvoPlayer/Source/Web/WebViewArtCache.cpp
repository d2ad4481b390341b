/*
 * Serves cover images to the page from a folder on disk and downloads those that are not there
 * yet. A call to "artFetchUrl" first goes to the lookup pool, which answers hits itself and passes
 * misses to the download pool, where ArtCache::fetch tries the URL and then smaller sizes of it.
 * Images travel as Base64 inside the reply, and replies are posted back to the message thread. The
 * workers share one ArtCache, whose table of recent failures is guarded by a mutex, while the
 * files are found again by a name derived from the trimmed URL.
 */
#include "Web/WebViewPageSetup.h"
#include "Web/PageFetchPolicy.h"
#include "Utils/AppPaths.h"

#include <regex>

namespace WebViewPageSetup
{
namespace
{
// Owned jointly by the waiting worker and the fetch callback, so it outlives whichever finishes
// first. The callback fills the fields before it signals, and the worker reads them only after a
// successful wait, so they need no lock.
struct ArtFetchState
{
    juce::WaitableEvent done;
    bool ok = false;
    int status = 0;
    juce::String body, error;
};

// "artFetchUrl" downloads wait here for one of a few workers, each waiting on its fetch worker
// for up to the attempt time-out per candidate.
juce::ThreadPool& artPool()
{
    static juce::ThreadPool pool (artWorkerCount);
    return pool;
}

// Every call is first looked up in the cache folder here, so that a cached image never waits
// behind downloads from hosts that hang.
juce::ThreadPool& artLookupPool()
{
    artPool(); // made first, so it is gone only after the lookups that hand work to it
    static juce::ThreadPool pool (2);
    return pool;
}

// Size and time are read once per file, so the sort compares fixed values and does not go back to
// the disk.
struct CacheFile
{
    juce::File file;
    juce::int64 size;
    juce::int64 modified;
};
} // namespace

// Lists the URL itself, then smaller square versions, largest first. A URL with 600x600 is
// followed by 400x400 and 300x300, since 800 and 600 are not below 600; a URL without a size stays
// alone.
juce::StringArray artSizeFallbackUrls (const juce::String& url)
{
    juce::StringArray list { url };
    static const std::regex sizeRe ("([0-9]{2,4})x[0-9]{2,4}");
    const auto text = url.toStdString();
    std::smatch match;
    if (! std::regex_search (text, match, sizeRe))
        return list;

    // The first match's width sets the limit, and at most four digits keep stoi within int. The
    // replacement is square whatever the shape was: 1200x630 becomes 800x800 first.
    const int n = std::stoi (match[1].str());
    for (const int s : { 800, 600, 400, 300 })
    {
        if (s >= n)
            continue;
        const auto replaced = juce::String (std::regex_replace (text, sizeRe, std::to_string (s) + "x" + std::to_string (s)));
        if (replaced.isNotEmpty() && replaced != url && ! list.contains (replaced))
            list.add (replaced);
    }
    return list;
}

juce::File artCacheDir()
{
    return AppPaths::locate ("artcache");
}

// Status 0 means that no HTTP status is at hand: the URL was refused, the host failed recently, or
// no candidate brought an answer with a status.
juce::var artError (const juce::String& error, int status)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("ok", false);
    o->setProperty ("status", status);
    o->setProperty ("error", error);
    return juce::var (o);
}

juce::var artResult (const juce::MemoryBlock& bytes, bool cached)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("ok", true);
    o->setProperty ("cached", cached);
    o->setProperty ("body", juce::Base64::toBase64 (bytes.getData(), bytes.getSize()));
    return juce::var (o);
}

// Mixes in the low eight bits of each character by xor and multiply; the unsigned product wraps by
// definition. The result names files that stay on disk, so any change here makes the existing
// entries unfindable.
juce::uint64 artCacheKey (const juce::String& trimmedUrl)
{
    juce::uint64 key = 0x14650fb0739d0383ull;
    for (auto p = trimmedUrl.getCharPointer(); ! p.isEmpty(); ++p)
        key = (key ^ ((juce::uint64) *p & 0xff)) * 0x100000001b3ull;
    return key;
}

// The length keeps apart URLs of different length whose hashes collide. The URL must be trimmed
// already, or the same image would get a second name.
juce::String artCacheFileName (const juce::String& trimmedUrl)
{
    return juce::String::toHexString ((juce::int64) artCacheKey (trimmedUrl)) + "_" + juce::String (trimmedUrl.length()) + ".art";
}

//==============================================================================
ArtCache::ArtCache (Settings s) : settings (std::move (s))
{
    if (! settings.clock)
        settings.clock = [] { return juce::Time::getMillisecondCounter(); };
}

ArtCache& ArtCache::shared()
{
    static ArtCache cache ({ artCacheDir(), nullptr, 15000 });
    return cache;
}

// Expired entries still count until fetch meets or prunes them.
int ArtCache::failureCount() const
{
    const std::lock_guard<std::mutex> guard (failureLock);
    return (int) failures.size();
}

// Turns the callback-style fetch into a blocking call, so it belongs on a worker thread. The
// caller takes an empty block as no image. On a time-out lastStatus keeps the value of an earlier
// candidate.
juce::MemoryBlock ArtCache::downloadOnce (const juce::String& candidate, const juce::var& fetchOptions, int& lastStatus)
{
    auto state = std::make_shared<ArtFetchState>();
    PageFetchPolicy::fetch (candidate, fetchOptions, 0,
                   [state] (bool ok, int status, const juce::String& body, const juce::String& error)
                   {
                       state->ok = ok;
                       state->status = status;
                       state->body = body;
                       state->error = error;
                       state->done.signal();
                   },
                   pageFetchMaxBinaryBytes);

    juce::MemoryBlock bytes;
    if (! state->done.wait (settings.attemptTimeoutMs))
        return bytes; // a late answer lands in the shared state and is dropped with it

    lastStatus = state->status;
    if (state->ok && state->body.isNotEmpty())
    {
        juce::MemoryOutputStream decoded (bytes, false);
        if (! juce::Base64::convertFromBase64 (decoded, state->body))
            bytes.reset();
    }
    return bytes;
}

// A void result means a miss, which callers test with isVoid. The URL is trimmed and checked here
// as well because the lookup pool calls this directly with the page's text.
juce::var ArtCache::cachedReply (const juce::String& url)
{
    const auto trimmed = url.trim();
    if (! trimmed.startsWith ("http://") && ! trimmed.startsWith ("https://"))
        return {};
    const auto cacheFile = settings.folder.getChildFile (artCacheFileName (trimmed));
    if (! cacheFile.existsAsFile())
        return {};
    // Only a regular file no larger than one download can be an entry; anything else there (a
    // pipe, a device, a file grown past the cap) is read without waiting on it and never whole.
    if (cacheFile.getSize() <= pageFetchMaxBinaryBytes)
        if (const auto read = WebViewAssets::loadFileResource (cacheFile); read.has_value() && ! read->data.empty())
            return artResult (juce::MemoryBlock (read->data.data(), read->data.size()), true);
    cacheFile.deleteFile(); // unreadable, empty or damaged: downloaded again
    return {};
}

juce::var ArtCache::fetch (const juce::String& url, const juce::var& pageOptions)
{
    const auto trimmed = url.trim();
    if (! trimmed.startsWith ("http://") && ! trimmed.startsWith ("https://"))
        return artError ("only http/https URLs can be cached", 0);

    const auto cacheFile = settings.folder.getChildFile (artCacheFileName (trimmed));
    // Looked up again because another worker may have stored the image while this job waited in
    // the pool.
    if (auto cached = cachedReply (trimmed); ! cached.isVoid())
        return cached;

    {
        const std::lock_guard<std::mutex> guard (failureLock);
        // The signed difference survives the counter's wrap: a deadline of 0x100 set when the
        // clock read 0xFFFFFF00 gives 0x200, still positive and so still blocked. The lock covers
        // only this lookup, so a slow download does not hold up other workers.
        const auto it = failures.find (trimmed);
        if (it != failures.end())
        {
            // Wrap-safe comparison on the 32-bit counter.
            if ((juce::int32) (it->second - settings.clock()) > 0)
                return artError ("connection failed recently - retry later", 0);
            failures.erase (it);
        }
    }

    auto* fetchOptions = new juce::DynamicObject();
    // Of the page's options only the headers are carried over; binary is set here because
    // downloadOnce decodes the body as Base64.
    fetchOptions->setProperty ("binary", true);
    if (pageOptions.isObject() && pageOptions.hasProperty ("headers"))
        fetchOptions->setProperty ("headers", pageOptions.getProperty ("headers", {}));
    const juce::var options (fetchOptions);

    int lastStatus = 0;
    for (const auto& candidate : artSizeFallbackUrls (trimmed))
    {
        const auto bytes = downloadOnce (candidate, options, lastStatus);
        if (bytes.getSize() == 0)
            continue;

        // The entry keeps the name of the requested URL even when a smaller size answered, so the
        // next request finds it at once. If the image cannot be written, the page still receives
        // it from memory.
        settings.folder.createDirectory();
        cacheFile.replaceWithData (bytes.getData(), bytes.getSize());
        evict();
        return artResult (bytes, false);
    }

    // Only a failure without any status is remembered. After a 404, for example, the next call
    // tries the download again immediately.
    if (lastStatus == 0)
    {
        const std::lock_guard<std::mutex> guard (failureLock);
        // Bounds the table: expired entries go first, and if 512 are still blocked all are
        // dropped, which merely allows those URLs an earlier retry.
        if (failures.size() >= 512)
        {
            const auto now = settings.clock();
            for (auto it = failures.begin(); it != failures.end();)
                it = (juce::int32) (it->second - now) > 0 ? std::next (it) : failures.erase (it);
            if (failures.size() >= 512)
                failures.clear();
        }
        failures[trimmed] = settings.clock() + artFailureMemoryMs;
    }
    return artError ("download failed", lastStatus);
}

// Does nothing up to the high-water mark, then deletes the oldest files by modification time until
// the low-water mark is reached. The gap between the marks keeps the next download from triggering
// another clean-up. A file that cannot be deleted stays in the total, and the loop moves on to the
// next.
void ArtCache::evict()
{
    std::vector<CacheFile> files;
    juce::int64 total = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (settings.folder, false, "*", juce::File::findFiles))
    {
        const auto file = entry.getFile();
        const auto size = juce::jmax ((juce::int64) 0, file.getSize());
        files.push_back ({ file, size, file.getLastModificationTime().toMilliseconds() });
        total += size;
    }
    if (total <= artCacheHighWater)
        return;

    std::sort (files.begin(), files.end(), [] (const CacheFile& a, const CacheFile& b) { return a.modified < b.modified; });
    for (const auto& f : files)
    {
        if (total <= artCacheLowWater)
            break;
        if (f.file.deleteFile())
            total -= f.size;
    }
}

Options withArtCache (const Options& options, juce::Component::SafePointer<juce::Component> host)
{
    return options.withNativeFunction ("artFetchUrl",
                                       [host] (const NativeArgs& args, Completion done)
                                       {
                                           // A missing URL becomes an empty text, which misses the
                                           // cache and is then turned down by fetch with its
                                           // http/https error.
                                           const auto url = args.size() > 0 ? args[0].toString() : juce::String();
                                           const auto pageOptions = args.size() > 1 ? args[1] : juce::var();
                                           // Called from pool threads, so the reply is posted to
                                           // the message thread, and only there is the host tested
                                           // and the page answered.
                                           const auto answer = [host, done] (const juce::var& reply)
                                           {
                                               juce::MessageManager::callAsync ([host, done, reply]
                                                                                {
                                                                                    if (host != nullptr)
                                                                                        done (reply);
                                                                                });
                                           };
                                           artLookupPool().addJob ([host, answer, url, pageOptions]
                                                                   {
                                                                       if (! hostIsShowing (host))
                                                                           return;
                                                                       if (auto cached = ArtCache::shared().cachedReply (url); ! cached.isVoid())
                                                                       {
                                                                           answer (cached);
                                                                           return;
                                                                       }
                                                                       artPool().addJob ([answer, url, pageOptions]
                                                                                         { answer (ArtCache::shared().fetch (url, pageOptions)); });
                                                                   });
                                       });
}
} // namespace WebViewPageSetup
