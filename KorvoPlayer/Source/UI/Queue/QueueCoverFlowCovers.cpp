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
// Counted to each side and inclusive, so at most 53 entries: playing entry 30 in a queue of 100
// gives 4 to 56. The check for missing covers after the last batch uses the same range.
constexpr int window = 26;
// Bounds only what the visible cards add; the window itself gives at most 53, so at least 67
// places are left for them.
constexpr int maxCandidates = 120;
constexpr int batchSize = 5;
constexpr int maxRetries = 4;
constexpr int retryDelayMs = 350;
// Looked at only when pumpOnlineFetch runs; no timer ends a search after this time.
constexpr juce::uint32 onlineGiveUpMs = 8000;
constexpr int remoteConnectTimeoutMs = 5000;
constexpr juce::int64 maxRemoteImageBytes = 20 * 1024 * 1024;

// Counts card workers and large-cover workers together, retired ones included until their job
// ends. Each thread adds itself, so one that was just created may not be counted yet.
std::atomic<int> runningWorkers { 0 };

// Holds copies, because the worker must not read items while the message thread may change it.
struct LoadReq
{
    int index;
    MusicFile file;
    juce::String remoteCoverUrl;
};

// An invalid image is a result too: it tells the message thread that the lookup found nothing, so
// the card gets the placeholder and stays open for another try.
struct BatchEntry
{
    int index;
    juce::Image image;
};

// The stop flag of the worker running on this thread: a remote cover on its way ends with it.
thread_local const std::atomic<bool>* workerStop = nullptr;

// Tries the address variants in the order given and returns the first that decodes; null when all
// fail or the worker is stopped. On a thread that is no worker, workerStop is null and nothing
// aborts the download.
juce::Image loadRemoteCover (const juce::String& url)
{
    HttpClient::Options options;
    options.timeoutMs = remoteConnectTimeoutMs;
    // A server that trickles (a few hundred bytes a second) ends as a silent one does.
    options.stallTimeoutMs = 10000;
    options.minBytesPerSecond = 1024;
    options.totalTimeoutMs = 60000;
    options.maxBodyBytes = maxRemoteImageBytes; // an endless or huge answer is not a cover
    // Read into a local, because inside the lambda the thread_local would give the value of
    // whichever thread calls it. The pointer stays valid during the lookup, since the running job
    // holds the shared flag.
    const auto* stop = workerStop;
    options.shouldAbort = [stop] { return stop != nullptr && stop->load (std::memory_order_acquire); };
    for (const auto& candidate : WebViewPageSetup::artSizeFallbackUrls (url))
    {
        // Without this check a stop during one address would still begin a request for the next.
        if (options.shouldAbort())
            break;
        const auto response = HttpClient::getBytes (candidate, options);
        if (! response.ok() || response.data.isEmpty())
            continue;
        // An answer may succeed and still hold no picture, such as an error page; it fails to
        // decode and the next address gets its turn.
        auto image = juce::ImageFileFormat::loadFrom (response.data.getData(), response.data.getSize());
        if (image.isValid())
            return image;
    }
    return {};
}

// The first picture file that decodes is saved to the disk cache and read back through
// getThumbnail, so the caller gets the asked size class and later lookups find it under the same
// key. The names stand in order of preference: with both cover.jpg and folder.jpg present,
// cover.jpg is taken.
juce::Image folderCoverFallback (const juce::String& path, const juce::String& coverKey, int sizeClass)
{
    static const char* const names[] = { "cover.jpg", "cover.jpeg", "cover.png", "folder.jpg", "folder.png",
                                         "album.jpg", "album.png", "front.jpg", "front.png" };
    // juce::File expects an absolute path, so a relative path or a stream address has to be turned
    // away before one is built.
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
        // A track without a cover key is filed under its path; saving and reading back must use
        // the same key or the picture just stored is not found.
        const auto key = coverKey.isNotEmpty() ? coverKey : path;
        CoverProvider::saveToDiskCache (key, image);
        const auto thumb = CoverManager::getThumbnail (path, key, sizeClass);
        if (thumb.isValid())
            return thumb;
    }
    return {};
}

// A card showing this has a valid thumbnail but coverResolved false. That is why the code tests
// both before it takes a cover as found.
juce::Image placeholder()
{
    return AssetsManager::getInstance().musicNoteImage;
}

static_assert (QueueCoverFlowComponent::largeCoverCapacity == CoverManager::fullCoverCapacity,
               "large card covers are made from whole covers, of which the cover service keeps this many");

// Each axis has its own factor, so the result has exactly the asked size even where rounding
// changed the aspect by a fraction of a pixel.
juce::Image resampled (const juce::Image& image, int width, int height)
{
    juce::Image out (juce::Image::ARGB, width, height, false);
    juce::Graphics g (out);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImageTransformed (image, juce::AffineTransform::scale ((float) width / (float) image.getWidth(),
                                                                 (float) height / (float) image.getHeight()));
    return out;
}

// The cover brought down to the least size that still fills a card of width x height pixels
// (aspect kept); a cover with no more pixels than that comes back as it is.
juce::Image fitToCard (const juce::Image& cover, int width, int height, bool& whole)
{
    // The larger ratio makes both sides reach the card. A 1000 x 800 cover for a card of 300 x 200
    // gives max(0.3, 0.25) = 0.3, thus 300 x 240, and the surplus height is left for the painter
    // to crop.
    const double f = juce::jmax ((double) width / cover.getWidth(), (double) height / cover.getHeight());
    // Tells the caller that no larger version can be had, so a bigger card later need not ask
    // again.
    whole = f >= 1.0;
    if (whole)
        return cover;
    // The 0.01 absorbs floating-point excess: a product a hair above 300 gives 300, not 301. The
    // jmax restores the card's size should the subtraction take it below.
    const int w = juce::jmax (width, (int) std::ceil (cover.getWidth() * f - 0.01));
    const int h = juce::jmax (height, (int) std::ceil (cover.getHeight() * f - 0.01));
    // Halved first while it is more than twice the size: one resampling of a large step skips
    // pixels and the card would shimmer.
    auto image = cover;
    // Both sides must be at least double, so a halving never falls below the target. From 3000 to
    // 400 it goes 1500, 750 and stops, as 750 is under 800; the last step then does 750 to 400.
    while (image.getWidth() >= 2 * w && image.getHeight() >= 2 * h)
        image = resampled (image, image.getWidth() / 2, image.getHeight() / 2);
    // Halving can land exactly on the size, as 1600 to 800 to 400 does; another pass would only
    // soften the picture.
    if (image.getWidth() == w && image.getHeight() == h)
        return image;
    return resampled (image, w, h);
}
// The track's cover of this size class (1: thumbnail, 0: whole) from the cache, else from its
// tags (cached then), else from a picture in its folder; null when it has none. Without
// `formats` only the cache is asked.
juce::Image localCover (const MusicFile& track, juce::AudioFormatManager* formats, int sizeClass)
{
    auto image = CoverManager::getThumbnail (track, sizeClass);
    if (image.isValid() || formats == nullptr)
        return image;
    // The track is const, so the call works on a local copy of the key, and the key as it stands
    // afterwards decides the second cache lookup.
    auto key = track.coverArtCacheKey;
    CoverManager::ensureCoverCached (juce::File::isAbsolutePath (track.filePath) ? juce::File (track.filePath) : juce::File(),
                                     track.title, track.artist, track.album, track.fileName, *formats, key);
    if (key.isNotEmpty())
        image = CoverManager::getThumbnail (track.filePath, key, sizeClass);
    // Reached both when there is no key and when the cache still has nothing under it.
    if (! image.isValid())
        image = folderCoverFallback (track.filePath, key, sizeClass);
    return image;
}
} // namespace queuecovers_detail

using namespace queuecovers_detail;

// Runs on the worker thread. An artwork address excludes the local sources: if its download fails
// the result is null, and tags and folder are not tried.
juce::Image QueueCoverFlowComponent::defaultCoverLookup (const MusicFile& track, const juce::String& remoteUrl,
                                                         CoverManager*, juce::AudioFormatManager* formats)
{
    if (remoteUrl.isNotEmpty())
        return loadRemoteCover (remoteUrl);
    return localCover (track, formats, 1);
}

// Runs on the large-cover worker. The null result for an artwork address ends in receiveLargeCover
// as the mark that nothing larger exists.
juce::Image QueueCoverFlowComponent::defaultLargeCoverLookup (const MusicFile& track, const juce::String& remoteUrl,
                                                              CoverManager*, juce::AudioFormatManager* formats)
{
    // An artwork address gave the card its whole download already.
    if (remoteUrl.isNotEmpty())
        return {};
    return localCover (track, formats, 0);
}

// The counter is shared by the whole program, so this covers the workers of every component, not
// of one wall.
int QueueCoverFlowComponent::getNumRunningLoaderThreads() noexcept
{
    return runningWorkers.load();
}

// Runs on the message thread and may be called again at any time, as the retry timer does: each
// call retires the current worker, gathers what still lacks a cover and starts a new worker with
// copies of it.
void QueueCoverFlowComponent::startCoverLoading()
{
    const int n = items.size();
    if (! isVisible() || coverManager == nullptr || n == 0)
    {
        stopCoverLoading();
        return;
    }
    // Has to come before the new thread is stored: destroying a std::thread that is still joinable
    // ends the program.
    stopCoverLoading();

    const int p = playingIndex;
    juce::Array<int> candidates;
    // Keeps the candidates free of duplicates, since the repeating wall can show one entry several
    // times and the visible cards overlap the window.
    std::vector<bool> listed ((size_t) n, false);
    // With entry 3 playing in a queue of 40 this takes 0 to 29; entries 30 to 39 come in only if
    // the view shows them.
    for (int i = juce::jmax (0, p - window); i <= juce::jmin (p + window, n - 1); ++i)
    {
        candidates.add (i);
        listed[(size_t) i] = true;
    }
    // The cards in and near the view, for a short queue too: the wall repeats, so the last
    // entries of a queue of 40 lie beside the first, outside the window around it.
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
        // All candidates have covers, so a worker is needed only while the playing entry's
        // backdrop or whole cover is still to be made.
        if (playingCoverItem == p && currentBackdrop.isValid())
            return;
    }
    else
        std::sort (requests.begin(), requests.end(),
                   [p] (const LoadReq& a, const LoadReq& b) { return std::abs (a.index - p) < std::abs (b.index - p); });

    // Steps posted by earlier workers carry the older number and are dropped when they arrive.
    const int g = loadGeneration.load() + 1;
    loadGeneration.store (g);
    // Shared between component and thread, because a retired worker can outlive the component's
    // interest in it and either side may let go first.
    auto finished = std::make_shared<std::atomic<bool>> (false);
    auto stop = std::make_shared<std::atomic<bool>> (false);
    loaderFinished = finished;
    loaderStop = stop;
    const int bw = juce::jmax (getWidth() / 2, 2), bh = juce::jmax (getHeight() / 2, 2);

    // Created on the message thread; the worker only passes copies on, and it is resolved solely
    // inside steps that run on the message thread again.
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
        // The checks run when the step is delivered, not when it is posted: between the two the
        // component may be gone, a newer start made or the queue replaced.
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
            // The playing entry comes before the list, so that backdrop and main card do not wait
            // for the first batch.
            const auto img = lookup (playingTrack, playingUrl, covers, formats);
            juce::Image blurred;
            if (img.isValid())
                blurred = CoverManager::getBlurredBackground ((playingUrl.isNotEmpty() ? playingUrl : playingTrack.filePath) + "|qbg",
                                                             img, bw, bh, 1.0f, 40, 3, CoverManager::Simple);
            post ([img, blurred, pp] (QueueCoverFlowComponent& self)
            {
                if (pp == self.playingIndex && blurred.isValid())
                {
                    // Only a backdrop that had fully faded in becomes the picture to fade from. If
                    // a new one arrives in the middle of a fade, the older picture stays
                    // underneath.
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
                // A download is whole already; a local cover was looked up as a thumbnail and is
                // fetched again in size class 0.
                const auto full = playingUrl.isNotEmpty() ? img : CoverManager::getThumbnail (playingTrack, 0);
                post ([full, pp] (QueueCoverFlowComponent& self)
                {
                    // Stored even when null: playingCoverItem then records that this entry was
                    // asked for, and the painter tests playingCover before using it.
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
            // Tested between lookups, so a stop takes effect after the current one; covers
            // gathered but not yet posted are dropped with the worker.
            if (stop->load (std::memory_order_acquire))
                break;
            const auto& req = requests[r];
            batch.push_back ({ req.index, lookup (req.file, req.remoteCoverUrl, covers, formats) });
            const bool last = r + 1 == requests.size();
            // Twelve requests are posted after the 5th, the 10th and the 12th; the last batch may
            // be short.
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
                        // The playing entry's own step or an online search may have filled this
                        // card since the request was made, and that cover must not be replaced by
                        // a placeholder.
                        if (item.thumbnail.isValid() && item.coverResolved)
                            continue;
                        item.thumbnail = entry.image.isValid() ? entry.image : fallback;
                        item.coverResolved = entry.image.isValid();
                        changed = true;
                    }
                    if (changed)
                        self.repaint();
                    // Only the last batch decides about retries, so a worker that was stopped
                    // early starts none.
                    if (! last)
                        return;

                    // Only the window around the playing entry counts here; cards added because
                    // they were in view cause no retry on their own.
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
                        // The delay outlasts this step, so the component may be gone when the call
                        // comes; hence the second weak reference.
                        self.coverRetryCall.callAfter (retryDelayMs, [again]
                        {
                            if (auto* s = again.get())
                                s->startCoverLoading();
                        });
                        return;
                    }
                    // Reached once the retries are used up. Entries go in by index, each takes one
                    // from the budget, and onlineQueued keeps an entry from being queued twice.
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
                // A moved-from vector has an unspecified content, so it is set to empty before the
                // next batch is gathered.
                batch = {};
            }
        }
        // The flag must be set last: reapRetiredThreads joins on it, and anything after it would
        // make that join wait. The release store pairs with the acquire load there.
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

// Never waits for the worker, which may be in the middle of a download: it sets the flag and parks
// the thread beside its finished flag until reapRetiredThreads can join it.
void QueueCoverFlowComponent::stopCoverLoading()
{
    if (loaderStop != nullptr)
        loaderStop->store (true, std::memory_order_release);
    if (loaderThread != nullptr && loaderThread->joinable())
        retiredThreads.push_back ({ std::move (loaderThread), loaderFinished });
    loaderThread.reset();
    loaderFinished.reset();
    loaderStop.reset();

    reapRetiredThreads();
}

void QueueCoverFlowComponent::reapRetiredThreads()
{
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

// Runs one search at a time and keeps itself going: the answer and the failure both call it again
// until the queue is empty. While the wall is hidden the queue stays as it is.
void QueueCoverFlowComponent::pumpOnlineFetch()
{
    if (! isVisible() || coverManager == nullptr)
        return;
    const auto now = nowMs();
    if (onlineFetchInFlight)
    {
        // The cast to unsigned 32 bits keeps the elapsed time right across a wrap of a 32-bit
        // millisecond count.
        if ((juce::uint32) (now - onlineFetchStartMs) < onlineGiveUpMs)
            return;
        onlineFetchInFlight = false;
    }

    // Takes entries until one still needs a search, starts that one and returns; entries out of
    // range or supplied meanwhile are passed over.
    while (! onlineFetchQueue.isEmpty())
    {
        const int index = onlineFetchQueue.removeAndReturn (0);
        if (! juce::isPositiveAndBelow (index, items.size()))
            continue;
        const auto& item = items.getReference (index);
        if ((item.thumbnail.isValid() && item.coverResolved) || item.remoteCoverUrl.isNotEmpty())
            continue;

        // Set before the call. Both callbacks go through callAsync, so even an answer given during
        // the call clears the flag only afterwards.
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
                    // Cleared before the checks, so that an answer for a replaced queue still lets
                    // the next search begin.
                    self->onlineFetchInFlight = false;
                    // Only onto the card it was fetched for: the queue may have been replaced
                    // meanwhile, and another track may now stand at that index.
                    if (image.isValid() && queueGen == self->queueGeneration
                        && juce::isPositiveAndBelow (index, self->items.size())
                        && self->items.getReference (index).file.filePath == track.filePath)
                    {
                        auto& item = self->items.getReference (index);
                        // The cached thumbnail is preferred over the picture delivered, which
                        // serves only if the cache has none under this key.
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

//==================================================================================================
// Large covers

void QueueCoverFlowComponent::requestLargeCovers()
{
    // Cleared ahead of the early returns, or a request that ends there would keep paint from ever
    // posting another.
    largeRequestPosted = false;
    if (! isVisible() || coverManager == nullptr || items.isEmpty())
        return;
    // One worker at a time; the paint after its last answer asks for what is still missing.
    if (largeThread != nullptr && largeFinished != nullptr && ! largeFinished->load (std::memory_order_acquire))
        return;
    // This worker has finished, so the reaping just below joins it at once.
    if (largeThread != nullptr)
    {
        retiredThreads.push_back ({ std::move (largeThread), largeFinished });
        largeFinished.reset();
        largeStop.reset();
    }
    reapRetiredThreads();

    // The largest cards on screen first, as many as may be held.
    auto wants = largeWants;
    // Equal areas are ordered by entry, so the choice at the capacity limit does not change from
    // one paint to the next.
    std::sort (wants.begin(), wants.end(), [] (const LargeWant& a, const LargeWant& b)
               { return a.area != b.area ? a.area > b.area : a.item < b.item; });
    if ((int) wants.size() > largeCoverCapacity)
        wants.resize ((size_t) largeCoverCapacity);

    struct LargeReq
    {
        int index, width, height;
        MusicFile file;
        juce::String remoteCoverUrl;
    };
    std::vector<LargeReq> requests;
    for (const auto& want : wants)
    {
        if (! juce::isPositiveAndBelow (want.item, items.size()))
            continue;
        auto& item = items.getReference (want.item);
        const auto& held = item.largeCover;
        // A held cover suffices when it is whole or covers both sides: one of 600 x 600 serves a
        // card of 500 x 500, while 800 x 800 is asked for anew.
        if (held.isValid() && (item.largeIsWhole || (held.getWidth() >= want.width && held.getHeight() >= want.height)))
            continue;
        if (! held.isValid() && item.largeIsWhole)
            continue; // asked before: there is no cover larger than the thumbnail
        // Already asked for at this size or larger, so repeated paints do not queue the same work
        // while the answer is on its way.
        if (item.largeAsked.x >= want.width && item.largeAsked.y >= want.height)
            continue;
        item.largeAsked = { want.width, want.height };
        requests.push_back ({ want.item, want.width, want.height, item.file, item.remoteCoverUrl });
    }
    if (requests.empty())
        return;

    auto finished = std::make_shared<std::atomic<bool>> (false);
    auto stop = std::make_shared<std::atomic<bool>> (false);
    largeFinished = finished;
    largeStop = stop;
    juce::WeakReference<QueueCoverFlowComponent> weak (this);
    auto lookup = lookupLargeCover ? lookupLargeCover : CoverLookup (&QueueCoverFlowComponent::defaultLargeCoverLookup);
    auto* covers = coverManager;
    auto* formats = formatManager;
    const int queueGen = queueGeneration;

    auto job = [weak, lookup, covers, formats, requests = std::move (requests), finished, stop, queueGen]
    {
        runningWorkers.fetch_add (1);
        workerStop = stop.get();
        for (const auto& req : requests)
        {
            if (stop->load (std::memory_order_acquire))
                break;
            const auto cover = lookup (req.file, req.remoteCoverUrl, covers, formats);
            // Stays true when no cover was found; receiveLargeCover does not read it in that case.
            bool whole = true;
            const auto fitted = cover.isValid() ? fitToCard (cover, req.width, req.height, whole) : juce::Image();
            juce::MessageManager::callAsync ([weak, queueGen, index = req.index, path = req.file.filePath, fitted, whole]
            {
                auto* self = weak.get();
                if (self != nullptr && self->queueGeneration == queueGen && juce::isPositiveAndBelow (index, self->items.size())
                    && self->items.getReference (index).file.filePath == path)
                    self->receiveLargeCover (index, fitted, whole);
            });
        }
        workerStop = nullptr;
        runningWorkers.fetch_sub (1);
        // Set before the repaint is posted: that paint leads back to requestLargeCovers, which
        // turns away as long as this is false.
        finished->store (true, std::memory_order_release);
        // The next paint asks for the cards still without one.
        juce::MessageManager::callAsync ([weak, queueGen]
        {
            if (auto* self = weak.get(); self != nullptr && self->queueGeneration == queueGen)
                self->repaint();
        });
    };

    try
    {
        largeThread = std::make_unique<std::thread> (std::move (job));
    }
    catch (const std::system_error&)
    {
        largeThread.reset();
        largeFinished.reset();
        largeStop.reset();
        // Nothing was started, so the marks set above are taken back; otherwise these cards would
        // count as asked for and stay with their thumbnails.
        for (auto& item : items)
            if (! item.largeCover.isValid())
                item.largeAsked = {};
    }
}

// Runs on the message thread with an index the caller has checked. It stores the cover, notes its
// holder once and releases others beyond the capacity.
void QueueCoverFlowComponent::receiveLargeCover (int itemIndex, const juce::Image& cover, bool whole)
{
    auto& item = items.getReference (itemIndex);
    if (! cover.isValid())
    {
        // Nothing larger to be had: the card keeps its thumbnail.
        if (! item.largeCover.isValid())
            item.largeIsWhole = true;
        return;
    }
    item.largeCover = cover;
    item.largeIsWhole = whole;
    // Counts as just drawn, so a cover that has not been painted yet is not the oldest when the
    // next one arrives.
    item.largeUsed = paintCounter;
    if (std::find (largeHolders.begin(), largeHolders.end(), itemIndex) == largeHolders.end())
        largeHolders.push_back (itemIndex);

    // Over the bound the one drawn longest ago goes first, of those the smallest on screen.
    while ((int) largeHolders.size() > largeCoverCapacity)
    {
        // The entry just served is passed over, so its new cover cannot be the one released. Of
        // two covers last used at paints 10 and 12 the first goes; at equal paints the smaller
        // area goes.
        auto victim = largeHolders.end();
        for (auto it = largeHolders.begin(); it != largeHolders.end(); ++it)
        {
            if (*it == itemIndex)
                continue;
            const auto& candidate = items.getReference (*it);
            if (victim == largeHolders.end())
            {
                victim = it;
                continue;
            }
            const auto& worst = items.getReference (*victim);
            if (candidate.largeUsed < worst.largeUsed || (candidate.largeUsed == worst.largeUsed && candidate.largeArea < worst.largeArea))
                victim = it;
        }
        // All three are reset together: with largeAsked or largeIsWhole left set, the card would
        // not be asked for again when it comes back into view.
        auto& released = items.getReference (*victim);
        released.largeCover = {};
        released.largeAsked = {};
        released.largeIsWhole = false;
        largeHolders.erase (victim);
    }
    repaint();
}

// Stops and parks the worker without waiting. Covers already held stay, and so does the mark of
// entries known to have nothing larger.
void QueueCoverFlowComponent::stopLargeCovers()
{
    if (largeStop != nullptr)
        largeStop->store (true, std::memory_order_release);
    if (largeThread != nullptr && largeThread->joinable())
        retiredThreads.push_back ({ std::move (largeThread), largeFinished });
    largeThread.reset();
    largeFinished.reset();
    largeStop.reset();
    // What was on its way is asked for again at the next showing.
    for (auto& item : items)
        if (! item.largeCover.isValid() && ! item.largeIsWhole)
            item.largeAsked = {};
}
