/*
 * One worker thread loads covers for list rows and the message thread keeps and announces them. A
 * request queues at most one waiting job per cover key, the worker loads it outside the lock, and
 * the result is posted to the message loop, where it is cached and passed to the rows that asked.
 * The queue, the waiting rows, the generation and the quit flag are shared under the mutex; the
 * cache, its recency list and the missing set stay on the message thread without a lock.
 */
#include "AsyncRowCoverLoader.h"

#include "Library/CoverManager.h"
#include "Utils/AssetsManager.h"

namespace rowcoverloader_detail
{
size_t pixelBytes (const juce::Image& image)
{
    return image.isValid() ? (size_t) image.getWidth() * (size_t) image.getHeight() * 4u : 0u;
}
} // namespace rowcoverloader_detail

using rowcoverloader_detail::pixelBytes;

juce::String AsyncRowCoverLoader::coverKeyOf (const MusicFile& track)
{
    if (track.coverArtCacheKey.isNotEmpty())
        return track.coverArtCacheKey;
    return CoverManager::computeAlbumCacheKey (track.title, track.artist, track.album, track.fileName);
}

AsyncRowCoverLoader::AsyncRowCoverLoader (int sizeClassToLoad, LoadFunction loadFunction)
    : sizeClass (sizeClassToLoad), load (std::move (loadFunction))
{
    if (! load)
        load = [sc = sizeClass] (const juce::String& path, const juce::String& key)
        { return CoverManager::getThumbnail (path, key, sc); };
    lastCoverGeneration = CoverManager::getCoverArtGeneration();

    // Started last: run() may call load at once, so it has to be set by then.
    worker = std::thread ([this] { run(); });
}

AsyncRowCoverLoader::~AsyncRowCoverLoader()
{
    // Cleared before anything else goes: results already posted to the message loop hold their own
    // copy of the token, read false and leave this object alone.
    alive->store (false);
    {
        std::lock_guard<std::mutex> lock (mutex);
        quit = true;
        queue.clear();
    }
    wake.notify_all();
    worker.join();
}

void AsyncRowCoverLoader::request (int row, const juce::String& filePath, const juce::String& coverKey)
{
    if (coverKey.isEmpty())
        return;
    invalidateIfCoverGenerationChanged();
    // A key already answered (even without a cover) is not loaded again.
    if (cache.count (coverKey) != 0 || missing.count (coverKey) != 0)
        return;

    std::lock_guard<std::mutex> lock (mutex);
    auto& rows = waitingRows[coverKey];
    // A key with waiting rows already has its job queued or loading, so this row only joins the
    // list: ten rows of one album make one job.
    const bool alreadyQueued = ! rows.isEmpty();
    rows.add (row);
    if (alreadyQueued)
        return;

    queue.push_back ({ filePath, coverKey, generation });
    wake.notify_one();
}

juce::Image AsyncRowCoverLoader::getLoaded (const juce::String& coverKey)
{
    invalidateIfCoverGenerationChanged();
    auto it = cache.find (coverKey);
    if (it == cache.end())
        return {};
    // Splicing moves the node to the front and keeps the iterator stored in the cache valid.
    recency.splice (recency.begin(), recency, it->second.second);
    return it->second.first;
}

void AsyncRowCoverLoader::reset()
{
    cancelPending();
    cache.clear();
    recency.clear();
    missing.clear();
    cacheBytes = 0;
}

void AsyncRowCoverLoader::invalidateIfCoverGenerationChanged()
{
    const auto current = CoverManager::getCoverArtGeneration();
    if (current == lastCoverGeneration)
        return;
    lastCoverGeneration = current;
    reset();
}

void AsyncRowCoverLoader::evict (std::list<juce::String>::iterator entry)
{
    auto it = cache.find (*entry);
    if (it != cache.end())
    {
        cacheBytes -= pixelBytes (it->second.first);
        cache.erase (it);
    }
    // Erased last, because the key looked up above lives in this node.
    recency.erase (entry);
}

void AsyncRowCoverLoader::cancelPending()
{
    std::lock_guard<std::mutex> lock (mutex);
    // A job that is loading now can't be taken back; its older number gets its result dropped in
    // run() or deliver().
    ++generation;
    queue.clear();
    waitingRows.clear();
    wake.notify_all();
}

int AsyncRowCoverLoader::getNumLoaded() const
{
    return (int) cache.size();
}

void AsyncRowCoverLoader::run()
{
    for (;;)
    {
        Job job;
        {
            std::unique_lock<std::mutex> lock (mutex);
            wake.wait (lock, [this] { return quit || ! queue.empty(); });
            if (quit)
                return;
            job = queue.front();
            queue.pop_front();
        }

        // Loaded without the lock, so a request on the message thread never waits for a slow
        // image.
        auto image = load (job.filePath, job.coverKey);

        {
            std::lock_guard<std::mutex> lock (mutex);
            if (quit)
                return;
            if (job.generation != generation)
                continue;
        }

        juce::MessageManager::callAsync ([this, token = alive, job, image]
                                         {
                                             if (token->load())
                                                 deliver (job, image);
                                         });
    }
}

void AsyncRowCoverLoader::deliver (const Job& job, const juce::Image& image)
{
    juce::Array<int> rows;
    {
        std::lock_guard<std::mutex> lock (mutex);
        // Checked again, since a cancel may have come between the posting and this call.
        if (job.generation != generation)
            return;
        auto it = waitingRows.find (job.coverKey);
        if (it == waitingRows.end())
            return;
        rows = it->second;
        waitingRows.erase (it);
    }

    if (! image.isValid())
    {
        // Asked for once per generation; the rows get the placeholder.
        missing.insert (job.coverKey);
    }
    else
    {
        auto found = cache.find (job.coverKey);
        if (found != cache.end())
            evict (found->second.second);
        recency.push_front (job.coverKey);
        cache.emplace (job.coverKey, std::make_pair (image, recency.begin()));
        cacheBytes += pixelBytes (image);
        // A single image above the limit is evicted here too, yet the waiting rows still receive
        // it below.
        while (cacheBytes > cacheByteLimit && ! recency.empty())
            evict (std::prev (recency.end()));
    }

    const auto delivered = image.isValid() ? image : AssetsManager::getInstance().musicNoteImage;
    if (onLoaded)
        for (auto row : rows)
            onLoaded (row, job.filePath, job.coverKey, delivered);
}
