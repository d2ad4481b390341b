// The playback engine's covers of the current track: embedded art, then the provider's disk
// cache, then an online search, and a large cover on top. Message thread only.

#include "Library/CoverManager.h"
#include "Library/CoverProvider.h"
#include "Utils/ImageUtil.h"
#include "Utils/Engine/PlaybackEngine.h"

namespace
{
// The shorter side decides, so 600x600 ranks above 1000x500; an invalid image counts as 0 and
// loses to any valid one.
int shorterSide (const juce::Image& image) { return image.isValid() ? juce::jmin (image.getWidth(), image.getHeight()) : 0; }
} // namespace

// Tries the sources in turn and stops at the first hit; the online search is posted for later. The
// covers are reset before the early returns, so a missing file, a null track or a video leaves
// them empty.
void PlaybackEngine::loadAlbumArt (const juce::File& audioFile, const MusicFile* track)
{
    // Whatever is still under way for the previous track must not land on this one.
    const auto generation = ++coverGeneration;
    currentAlbumArt = ImageUtil::emptyImage();
    highResCover = ImageUtil::emptyImage();

    if (! audioFile.existsAsFile())
    {
        juce::Logger::writeToLog ("loadAlbumArt: file does not exist: " + audioFile.getFullPathName());
        return;
    }
    if (track == nullptr)
        return;
    if (track->isVideo)
    {
        juce::Logger::writeToLog ("[Cover] Skipping album-art load for video: " + audioFile.getFullPathName());
        return;
    }
    if (coverManager == nullptr)
        return;

    const auto embedded = CoverManager::extractCoverArtFromFile (audioFile, formatManager, true);
    if (embedded.isValid())
    {
        currentAlbumArt = embedded;
        CoverManager::getFullCoverCacheStatic().set (track->filePath, embedded, CoverManager::fullCoverCapacity);
        // Without a provider the embedded art is still shown, just not written to the disk cache.
        if (const auto provider = CoverManager::getItunesProvider())
        {
            const auto info = CoverManager::getCoverSearchInfo (*track);
            const auto key = CoverProvider::createCacheKey (info.album, info.artist, provider->getProviderPrefix());
            // Embedded art takes the place of the provider's picture, so a large cover stored
            // earlier under the same key is removed.
            const auto highRes = CoverProvider::getCachedCoverFile (key + "_highres");
            if (highRes != juce::File())
                highRes.deleteFile();
            const auto hash = CoverManager::computeContentHash (embedded);
            // Saves equal pictures once: of ten tracks carrying the same art, the first stores and
            // registers it, and the others find its hash and skip the write.
            if (CoverManager::findExistingKeyForContent (hash).isEmpty())
            {
                CoverProvider::saveToDiskCache (key, embedded);
                CoverManager::registerContentHash (hash, key);
            }
        }
        coverFound (*track, true, generation);
        return;
    }

    const auto cached = CoverManager::lookupProviderDiskCache (*track);
    if (cached.isValid())
    {
        currentAlbumArt = cached;
        coverFound (*track, false, generation);
        return;
    }

    // One filled tag is enough to search with; with all three empty there is nothing to look for.
    if (track->album.isNotEmpty() || track->title.isNotEmpty() || track->artist.isNotEmpty())
    {
        auto flag = alive;
        // The track is copied because the pointer may no longer be valid when the posted step
        // runs.
        juce::MessageManager::callAsync ([this, flag, copy = *track, generation]
                                         {
                                             if (flag->load (std::memory_order_acquire))
                                                 fetchNetworkCover (copy, generation);
                                         });
    }
}

void PlaybackEngine::coverFound (const MusicFile& track, bool embedded, juce::uint64 generation)
{
    if (! alive->load (std::memory_order_acquire))
        return;
    // Embedded art is final; a cover from the provider may have a larger version, so that download
    // is started.
    if (! embedded)
        startHighResCoverDownload (track);
    auto flag = alive;
    // If this was posted for generation 7 and another track has since raised the counter to 8, it
    // is dropped. The image is read on delivery, not when posted.
    juce::MessageManager::callAsync ([this, flag, generation]
                                     {
                                         if (flag->load (std::memory_order_acquire) && generation == coverGeneration)
                                             notifyAlbumArtLoaded (currentAlbumArt);
                                     });
}

// Runs as a posted step, so the generation is tested on entry and once more when the picture
// arrives; the track may change at either point.
void PlaybackEngine::fetchNetworkCover (const MusicFile& track, juce::uint64 generation)
{
    if (generation != coverGeneration)
        return; // another track started before this step ran
    if (track.isVideo)
    {
        juce::Logger::writeToLog ("[Cover] Skipping network cover fetch for video: " + track.title);
        return;
    }
    if (coverManager == nullptr)
        return;

    auto flag = alive;
    coverManager->fetchNetworkCover (
        track,
        [this, flag, track, generation] (const juce::Image& image)
        {
            // Here just the flag and the image are tested. The generation and the cover members
            // are left to the posted step, which runs on the message thread. A failed search ends
            // here and the cover stays empty.
            if (! flag->load (std::memory_order_acquire) || ! image.isValid())
                return;
            juce::MessageManager::callAsync ([this, flag, track, generation, image]
                                             {
                                                 if (! flag->load (std::memory_order_acquire) || generation != coverGeneration)
                                                     return;
                                                 // Stored before the large download starts, because
                                                 // its result is measured against this image.
                                                 currentAlbumArt = image;
                                                 notifyAlbumArtLoaded (image);
                                                 startHighResCoverDownload (track);
                                             });
        },
        [] {});
}

void PlaybackEngine::startHighResCoverDownload (const MusicFile& track)
{
    if (track.isVideo)
    {
        juce::Logger::writeToLog ("[Cover] Skipping high-res cover download for video: " + track.title);
        return;
    }
    if (coverManager == nullptr)
        return;

    auto flag = alive;
    // Taken from the counter rather than passed in: the callers run on the message thread while
    // their own track is still current, so it is the same number.
    const auto generation = coverGeneration;
    coverManager->startHighResCoverDownload (
        track,
        [this, flag, generation] (const juce::Image& image)
        {
            if (! flag->load (std::memory_order_acquire))
                return;
            juce::MessageManager::callAsync ([this, flag, generation, image]
                                             {
                                                 if (! flag->load (std::memory_order_acquire) || generation != coverGeneration)
                                                     return;
                                                 if (! image.isValid())
                                                 {
                                                     // A failed download is passed on as an invalid
                                                     // image, so listeners learn that it ended;
                                                     // highResCover stays as it was.
                                                     notifyHighResCoverLoaded (image);
                                                     return;
                                                 }
                                                 // Must be strictly larger: over a 600x600 cover,
                                                 // 1200x1200 is taken, while another 600x600 is
                                                 // dropped without a notification.
                                                 if (shorterSide (image) > shorterSide (currentAlbumArt))
                                                 {
                                                     highResCover = image;
                                                     notifyHighResCoverLoaded (image);
                                                 }
                                             });
        });
}
