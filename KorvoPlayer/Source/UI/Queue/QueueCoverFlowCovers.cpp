// Covers of the queue wall: one worker thread per start, nearest the playing entry first, results
// posted back in batches of five and dropped when a newer start or another queue superseded them;
// retries for covers still missing, then online searches one at a time within a budget.

#include "UI/Queue/QueueCoverFlowComponent.h"

#include "Library/CoverManager.h"
#include "Library/CoverProvider.h"
#include "Utils/AssetsManager.h"
#include "Utils/HttpClient.h"
#include "Utils/ImageUtil.h"
#include "Web/WebViewPageSetup.h"

namespace queuecovers_detail
{
constexpr int window = 26;
constexpr int visibleFromCount = 53;
constexpr int maxCandidates = 120;
constexpr int batchSize = 5;
constexpr int maxRetries = 4;
constexpr int retryDelayMs = 350;
constexpr juce::uint32 onlineGiveUpMs = 8000;
constexpr int remoteConnectTimeoutMs = 5000;
constexpr juce::int64 maxRemoteImageBytes = 20 * 1024 * 1024;

std::atomic<int> runningWorkers { 0 };

struct LoadReq
{
    int index;
    MusicFile file;
    juce::String remoteCoverUrl;
};

struct BatchEntry
{
    int index;
    juce::Image image;
};

// The stop flag of the worker running on this thread: a remote cover on its way ends with it.
thread_local const std::atomic<bool>* workerStop = nullptr;

juce::Image loadRemoteCover (const juce::String& url)
{
    HttpClient::Options options;
    options.timeoutMs = remoteConnectTimeoutMs;
    // A server that trickles (a few hundred bytes a second) ends as a silent one does.
    options.stallTimeoutMs = 10000;
    options.minBytesPerSecond = 1024;
    options.totalTimeoutMs = 60000;
    options.maxBodyBytes = maxRemoteImageBytes; // an endless or huge answer is not a cover
    const auto* stop = workerStop;
    options.shouldAbort = [stop] { return stop != nullptr && stop->load (std::memory_order_acquire); };
    for (const auto& candidate : WebViewPageSetup::artSizeFallbackUrls (url))
    {
        if (options.shouldAbort())
            break;
        const auto response = HttpClient::getBytes (candidate, options);
        if (! response.ok() || response.data.isEmpty())
            continue;
        auto image = juce::ImageFileFormat::loadFrom (response.data.getData(), response.data.getSize());
        if (image.isValid())
            return image;
    }
    return {};
}

juce::Image folderCoverFallback (const juce::String& path, const juce::String& coverKey)
{
    static const char* const names[] = { "cover.jpg", "cover.jpeg", "cover.png", "folder.jpg", "folder.png",
                                         "album.jpg", "album.png", "front.jpg", "front.png" };
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return {};
    const juce::File track (path);
    if (! track.existsAsFile())
        return {};
    const auto folder = track.getParentDirectory();
    for (const auto* name : names)
    {
        const auto file = folder.getChildFile (name);
        if (! file.existsAsFile())
            continue;
        const auto image = ImageUtil::decodeImageFile (file);
        if (! image.isValid())
            continue;
        const auto key = coverKey.isNotEmpty() ? coverKey : path;
        CoverProvider::saveToDiskCache (key, image);
        const auto thumb = CoverManager::getThumbnail (path, key, 1);
        if (thumb.isValid())
            return thumb;
    }
    return {};
}

juce::Image placeholder()
{
    return AssetsManager::getInstance().musicNoteImage;
}
} // namespace queuecovers_detail

using namespace queuecovers_detail;

juce::Image QueueCoverFlowComponent::defaultCoverLookup (const MusicFile& track, const juce::String& remoteUrl,
                                                         CoverManager*, juce::AudioFormatManager* formats)
{
    if (remoteUrl.isNotEmpty())
        return loadRemoteCover (remoteUrl);
    auto image = CoverManager::getThumbnail (track, 1);
    if (image.isValid() || formats == nullptr)
        return image;
    auto key = track.coverArtCacheKey;
    CoverManager::ensureCoverCached (juce::File::isAbsolutePath (track.filePath) ? juce::File (track.filePath) : juce::File(),
                                     track.title, track.artist, track.album, track.fileName, *formats, key);
    if (key.isNotEmpty())
        image = CoverManager::getThumbnail (track.filePath, key, 1);
    if (! image.isValid())
        image = folderCoverFallback (track.filePath, key);
    return image;
}

int QueueCoverFlowComponent::getNumRunningLoaderThreads() noexcept
{
    return runningWorkers.load();
}

void QueueCoverFlowComponent::startCoverLoading()
{
    const int n = items.size();
    if (! isVisible() || coverManager == nullptr || n == 0)
    {
        stopCoverLoading();
        return;
    }
    stopCoverLoading();

    const int p = playingIndex;
    juce::Array<int> candidates;
    std::vector<bool> listed ((size_t) n, false);
    for (int i = juce::jmax (0, p - window); i <= juce::jmin (p + window, n - 1); ++i)
    {
        candidates.add (i);
        listed[(size_t) i] = true;
    }
    if (n >= visibleFromCount)
    {
        for (const auto& instance : queuelattice::visibleInstances (geometry(), n, camera, (float) getWidth(),
                                                                    (float) getHeight(), p))
        {
            if (candidates.size() >= maxCandidates)
                break;
            if (! listed[(size_t) instance.itemIndex])
            {
                listed[(size_t) instance.itemIndex] = true;
                candidates.add (instance.itemIndex);
            }
        }
    }

    std::vector<LoadReq> requests;
    for (const int i : candidates)
    {
        const auto& item = items.getReference (i);
        if (! item.thumbnail.isValid() || ! item.coverResolved)
            requests.push_back ({ i, item.file, item.remoteCoverUrl });
    }

    const int pp = juce::jlimit (0, n - 1, p);
    if (requests.empty())
    {
        if (playingCoverItem == p && currentBackdrop.isValid())
            return;
    }
    else
        std::sort (requests.begin(), requests.end(),
                   [p] (const LoadReq& a, const LoadReq& b) { return std::abs (a.index - p) < std::abs (b.index - p); });

    const int g = loadGeneration.load() + 1;
    loadGeneration.store (g);
    auto finished = std::make_shared<std::atomic<bool>> (false);
    auto stop = std::make_shared<std::atomic<bool>> (false);
    loaderFinished = finished;
    loaderStop = stop;
    const int bw = juce::jmax (getWidth() / 2, 2), bh = juce::jmax (getHeight() / 2, 2);

    juce::WeakReference<QueueCoverFlowComponent> weak (this);
    auto playingTrack = items.getReference (pp).file;
    auto playingUrl = items.getReference (pp).remoteCoverUrl;
    auto lookup = lookupCover ? lookupCover : CoverLookup (&QueueCoverFlowComponent::defaultCoverLookup);
    auto* covers = coverManager;
    auto* formats = formatManager;
    const int queueGen = queueGeneration;

    auto job = [weak, lookup, covers, formats, requests = std::move (requests), playingTrack, playingUrl, pp, g,
                finished, stop, bw, bh, queueGen]
    {
        runningWorkers.fetch_add (1);
        workerStop = stop.get();
        const auto post = [weak, g, queueGen] (std::function<void (QueueCoverFlowComponent&)> step)
        {
            juce::MessageManager::callAsync ([weak, g, queueGen, step = std::move (step)]
            {
                auto* self = weak.get();
                if (self != nullptr && self->loadGeneration.load() == g && self->queueGeneration == queueGen)
                    step (*self);
            });
        };

        {
            const auto img = lookup (playingTrack, playingUrl, covers, formats);
            juce::Image blurred;
            if (img.isValid())
                blurred = CoverManager::getBlurredBackground ((playingUrl.isNotEmpty() ? playingUrl : playingTrack.filePath) + "|qbg",
                                                             img, bw, bh, 1.0f, 40, 3, CoverManager::Simple);
            post ([img, blurred, pp] (QueueCoverFlowComponent& self)
            {
                if (pp == self.playingIndex && blurred.isValid())
                {
                    if (self.backdropFade >= 1.0f)
                        self.previousBackdrop = self.currentBackdrop;
                    self.currentBackdrop = blurred;
                    self.backdropFade = 0.0f;
                    self.startCameraTick();
                }
                if (img.isValid() && juce::isPositiveAndBelow (pp, self.items.size()))
                {
                    auto& item = self.items.getReference (pp);
                    if (! (item.thumbnail.isValid() && item.coverResolved))
                    {
                        item.thumbnail = img;
                        item.coverResolved = true;
                        self.repaint();
                    }
                }
            });
            if (img.isValid())
            {
                const auto full = playingUrl.isNotEmpty() ? img : CoverManager::getThumbnail (playingTrack, 0);
                post ([full, pp] (QueueCoverFlowComponent& self)
                {
                    self.playingCover = full;
                    self.playingCoverItem = pp;
                    if (full.isValid())
                        self.repaint();
                });
            }
        }

        std::vector<BatchEntry> batch;
        for (size_t r = 0; r < requests.size(); ++r)
        {
            if (stop->load (std::memory_order_acquire))
                break;
            const auto& req = requests[r];
            batch.push_back ({ req.index, lookup (req.file, req.remoteCoverUrl, covers, formats) });
            const bool last = r + 1 == requests.size();
            if ((int) batch.size() == batchSize || last)
            {
                post ([entries = std::move (batch), last] (QueueCoverFlowComponent& self)
                {
                    const auto fallback = placeholder();
                    bool changed = false;
                    for (const auto& entry : entries)
                    {
                        if (! juce::isPositiveAndBelow (entry.index, self.items.size()))
                            continue;
                        auto& item = self.items.getReference (entry.index);
                        if (item.thumbnail.isValid() && item.coverResolved)
                            continue;
                        item.thumbnail = entry.image.isValid() ? entry.image : fallback;
                        item.coverResolved = entry.image.isValid();
                        changed = true;
                    }
                    if (changed)
                        self.repaint();
                    if (! last)
                        return;

                    const int n = self.items.size();
                    const int from = juce::jmax (0, self.playingIndex - window), to = juce::jmin (self.playingIndex + window, n - 1);
                    bool missing = false;
                    for (int i = from; i <= to && ! missing; ++i)
                        missing = ! (self.items.getReference (i).thumbnail.isValid() && self.items.getReference (i).coverResolved);
                    if (! missing)
                        return;
                    if (self.coverRetryCount < maxRetries)
                    {
                        ++self.coverRetryCount;
                        juce::WeakReference<QueueCoverFlowComponent> again (&self);
                        self.coverRetryCall.callAfter (retryDelayMs, [again]
                        {
                            if (auto* s = again.get())
                                s->startCoverLoading();
                        });
                        return;
                    }
                    for (int i = from; i <= to && self.onlineFetchBudget >= 1; ++i)
                    {
                        auto& item = self.items.getReference (i);
                        if ((item.thumbnail.isValid() && item.coverResolved) || item.remoteCoverUrl.isNotEmpty()
                            || item.onlineQueued || self.onlineFetchQueue.contains (i))
                            continue;
                        item.onlineQueued = true;
                        --self.onlineFetchBudget;
                        self.onlineFetchQueue.add (i);
                    }
                    self.pumpOnlineFetch();
                });
                batch = {};
            }
        }
        workerStop = nullptr;
        runningWorkers.fetch_sub (1);
        finished->store (true, std::memory_order_release);
    };

    try
    {
        loaderThread = std::make_unique<std::thread> (std::move (job));
    }
    catch (const std::system_error&)
    {
        // No thread to be had: the wall stays usable with what it has, and the next start tries again.
        loaderThread.reset();
        loaderFinished.reset();
        loaderStop.reset();
    }
}

void QueueCoverFlowComponent::stopCoverLoading()
{
    if (loaderStop != nullptr)
        loaderStop->store (true, std::memory_order_release);
    if (loaderThread != nullptr && loaderThread->joinable())
        retiredThreads.push_back ({ std::move (loaderThread), loaderFinished });
    loaderThread.reset();
    loaderFinished.reset();
    loaderStop.reset();

    // Join only workers that have finished: that returns at once; the others keep their place.
    for (auto it = retiredThreads.begin(); it != retiredThreads.end();)
    {
        if (it->finished != nullptr && it->finished->load (std::memory_order_acquire) && it->thread != nullptr
            && it->thread->joinable())
        {
            it->thread->join();
            it = retiredThreads.erase (it);
        }
        else
            ++it;
    }
}

void QueueCoverFlowComponent::pumpOnlineFetch()
{
    if (! isVisible() || coverManager == nullptr)
        return;
    const auto now = nowMs();
    if (onlineFetchInFlight)
    {
        if ((juce::uint32) (now - onlineFetchStartMs) < onlineGiveUpMs)
            return;
        onlineFetchInFlight = false;
    }

    while (! onlineFetchQueue.isEmpty())
    {
        const int index = onlineFetchQueue.removeAndReturn (0);
        if (! juce::isPositiveAndBelow (index, items.size()))
            continue;
        const auto& item = items.getReference (index);
        if ((item.thumbnail.isValid() && item.coverResolved) || item.remoteCoverUrl.isNotEmpty())
            continue;

        onlineFetchInFlight = true;
        onlineFetchStartMs = now;
        juce::WeakReference<QueueCoverFlowComponent> weak (this);
        const auto track = item.file;
        const int queueGen = queueGeneration;
        coverManager->fetchNetworkCover (
            track,
            [weak, index, track, queueGen] (const juce::Image& image)
            {
                juce::MessageManager::callAsync ([weak, index, track, queueGen, image]
                {
                    auto* self = weak.get();
                    if (self == nullptr)
                        return;
                    self->onlineFetchInFlight = false;
                    // Only onto the card it was fetched for: the queue may have been replaced
                    // meanwhile, and another track may now stand at that index.
                    if (image.isValid() && queueGen == self->queueGeneration
                        && juce::isPositiveAndBelow (index, self->items.size())
                        && self->items.getReference (index).file.filePath == track.filePath)
                    {
                        auto& item = self->items.getReference (index);
                        const auto thumb = CoverManager::getThumbnail (track.filePath, track.coverArtCacheKey, 1);
                        item.thumbnail = thumb.isValid() ? thumb : image;
                        item.coverResolved = true;
                        self->repaint();
                    }
                    self->pumpOnlineFetch();
                });
            },
            [weak]
            {
                juce::MessageManager::callAsync ([weak]
                {
                    if (auto* self = weak.get())
                    {
                        self->onlineFetchInFlight = false;
                        self->pumpOnlineFetch();
                    }
                });
            });
        return;
    }
}
