#include "AsyncRowCoverLoader.h"

#include "Library/CoverManager.h"

AsyncRowCoverLoader::AsyncRowCoverLoader (int sizeClassToLoad, LoadFunction loadFunction)
    : sizeClass (sizeClassToLoad), load (std::move (loadFunction))
{
    if (! load)
        load = [sc = sizeClass] (const juce::String& path, const juce::String& key)
        { return CoverManager::getThumbnail (path, key, sc); };

    worker = std::thread ([this] { run(); });
}

AsyncRowCoverLoader::~AsyncRowCoverLoader()
{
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
    // A key already answered (even without a cover) is not loaded again.
    if (coverKey.isEmpty() || cache.count (coverKey) != 0)
        return;

    std::lock_guard<std::mutex> lock (mutex);
    auto& rows = waitingRows[coverKey];
    const bool alreadyQueued = ! rows.isEmpty();
    rows.addIfNotAlreadyThere (row);
    if (alreadyQueued)
        return;

    queue.push_back ({ filePath, coverKey, generation });
    wake.notify_one();
}

juce::Image AsyncRowCoverLoader::getLoaded (const juce::String& coverKey)
{
    auto it = cache.find (coverKey);
    if (it == cache.end())
        return {};
    recency.splice (recency.begin(), recency, it->second.second);
    return it->second.first;
}

void AsyncRowCoverLoader::reset()
{
    cancelPending();
    cache.clear();
    recency.clear();
}

void AsyncRowCoverLoader::cancelPending()
{
    std::lock_guard<std::mutex> lock (mutex);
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
        if (job.generation != generation)
            return;
        auto it = waitingRows.find (job.coverKey);
        if (it == waitingRows.end())
            return;
        rows = it->second;
        waitingRows.erase (it);
    }

    // A key without a cover is remembered too, so rows do not ask for it on every paint.
    auto found = cache.find (job.coverKey);
    if (found != cache.end())
    {
        found->second.first = image;
        recency.splice (recency.begin(), recency, found->second.second);
    }
    else
    {
        recency.push_front (job.coverKey);
        cache.emplace (job.coverKey, std::make_pair (image, recency.begin()));
        while (cache.size() > cacheCapacity)
        {
            cache.erase (recency.back());
            recency.pop_back();
        }
    }

    if (onLoaded && image.isValid())
        for (auto row : rows)
            onLoaded (row, job.filePath, job.coverKey, image);
}
