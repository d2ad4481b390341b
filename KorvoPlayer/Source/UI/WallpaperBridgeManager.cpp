/*
 * Turns the engine's notifications and a half-second poll into texts for the wallpaper manager,
 * and routes the wallpaper's actions back to the engine. Track, cover, lyrics and queue follow the
 * bus notifications, while volume, mute, mode, favourite and radio flags are picked up by the
 * timer. The static JSON builders work from their arguments alone; the rebuild methods read the
 * engine and pass the results on. Player state and lyrics are sent only when their text differs
 * from the last one sent.
 */
#include "UI/WallpaperBridgeManager.h"

#include "Compat/WebBrowserComponent.h"
#include "Library/CoverManager.h"
#include "Library/CoverProvider.h"
#include "Library/MusicLibrary.h"
#include "UI/DesktopWallpaperManager.h"
#include "UI/PlaybackBus.h"
#include "Online/LrcGet.h"
#include "Web/WallpaperProtocol.h"

namespace
{
namespace wp = WallpaperProtocol;

// Escapes the text and adds the quotes, so the result goes into the JSON as a complete string
// value.
juce::String quoted (const juce::String& text)
{
    return "\"" + wp::jsStringEscape (text) + "\"";
}

// Streams are told by their format text. Such items get no cover file and no track metadata, and
// an empty artist is replaced by a translated label.
bool isStreamItem (const MusicFile& f)
{
    return f.format == "Radio" || f.format == "AppleMusic";
}

// Lyrics files are read whole; a stray huge file must not be.
constexpr juce::int64 maxLyricsFileBytes = 4 * 1024 * 1024;
} // namespace

WallpaperBridgeManager::WallpaperBridgeManager (PlaybackEngine& e, DesktopWallpaperManager& m, PlaybackBus& b)
    : engine (e), manager (m), bus (b)
{
    manager.onPlayPause = [this] { engine.playPauseToggle(); };
    manager.onNextTrack = [this] { engine.playNextFile(); };
    manager.onPrevTrack = [this] { engine.playPreviousFile(); };
    manager.onPlayQueueIndex = [this] (int index)
    {
        // The index comes from a page whose copy of the queue may be older than the engine's, so
        // it is checked before the entry is read.
        if (juce::isPositiveAndBelow (index, engine.playbackFiles.size()) && engine.playRequestCallback)
            engine.playRequestCallback (engine.playbackFiles.getReference (index), index);
    };
    // The first snapshots are sent before joining the bus, so the manager has its texts without
    // waiting for a notification.
    rebuildQueueSnapshot();
    rebuildTrackMetaSnapshot (nullptr);
    rebuildPlayerStateSnapshot();
    bus.add (this);
    startTimer (500);
}

WallpaperBridgeManager::~WallpaperBridgeManager()
{
    // The timer and the bus stop first so that no callback reaches a half-destroyed object. The
    // manager outlives this one, so the handlers that capture `this` must then be cleared.
    stopTimer();
    bus.remove (this);
    manager.onPlayPause = nullptr;
    manager.onNextTrack = nullptr;
    manager.onPrevTrack = nullptr;
    manager.onPlayQueueIndex = nullptr;
}

juce::File WallpaperBridgeManager::coverFolder() const
{
    return CoverProvider::getCacheDirectory();
}

juce::String WallpaperBridgeManager::queueJson (const juce::Array<MusicFile>& queue, int current, const juce::File& covers,
                                                juce::File (&slots)[8])
{
    // Cleared before the early return, so that an empty result does not leave covers of an earlier
    // queue in the caller's array.
    for (auto& s : slots)
        s = juce::File();
    const int count = queue.size();
    // Also catches an empty queue and a current index of -1.
    if (! juce::isPositiveAndBelow (current, count))
        return {};
    // Starts four entries before the current one, but moves back near the end to keep nine. With
    // 20 entries and current 18 this is min(14, 11) = 11, so the window is 11..19 and "i" is 7.
    // With five entries the start is 0 and the window is the whole queue.
    const int start = juce::jmin (juce::jmax (current - 4, 0), juce::jmax (count - 9, 0));
    const int end = juce::jmin (start + 9, count);
    int used = 0;
    juce::String json;
    json << "{\"i\":" << (current - start) << ",\"q\":[";
    for (int k = start; k < end; ++k)
    {
        const auto& f = queue.getReference (k);
        juce::String cover;
        // The current entry takes no slot, as its cover goes through setCoverFile(). The other
        // entries of the window number at most eight, which fits the array.
        if (k != current && used < 8 && f.coverArtCacheKey.isNotEmpty())
        {
            const auto file = covers.getChildFile (f.coverArtCacheKey + ".jpg");
            if (file.existsAsFile())
            {
                // The increment comes before the URL is built, so slots[0] is named
                // wallpaper_cover1. Entries without a cached picture use up no number.
                slots[used++] = file;
                cover = wp::versionedUrl (korvo::WebBrowserComponent::getResourceProviderRoot(), "wallpaper_cover" + juce::String (used),
                                          file, false);
            }
        }
        const auto title = f.title.isNotEmpty() ? f.title : (f.fileName.isNotEmpty() ? f.fileName : juce::File (f.filePath).getFileName());
        if (k > start)
            json << ",";
        // "n" is the 1-based place in the whole queue, whereas "i" above is the 0-based place
        // within the window.
        json << "{\"n\":" << (k + 1) << ",\"t\":" << quoted (title) << ",\"ar\":" << quoted (f.artist) << ",\"al\":" << quoted (f.album)
             << ",\"yr\":" << quoted (f.year) << ",\"cv\":" << quoted (cover) << "}";
    }
    return json + "]}";
}

juce::String WallpaperBridgeManager::trackMetaJson (const MusicFile* f)
{
    // Only radio is refused here; onCurrentFileChanged() passes null for "AppleMusic" items as
    // well.
    if (f == nullptr || f->format == "Radio")
        return {};
    juce::String j;
    // There are no outer braces: the text is a list of members to be placed inside another object.
    j << "\"album\":" << quoted (f->album) << ",\"meta\":{\"genre\":" << quoted (f->genre) << ",\"year\":" << quoted (f->year)
      << ",\"trackNumber\":" << quoted (f->trackNumber) << ",\"discNumber\":" << quoted (f->discNumber)
      << ",\"composer\":" << quoted (f->composer) << ",\"bpm\":" << quoted (f->bpm) << ",\"musicalKey\":" << quoted (f->musicalKey)
      << ",\"format\":" << quoted (f->format) << ",\"bitrate\":" << quoted (f->bitrate) << ",\"sampleRate\":" << f->sampleRate
      << ",\"numChannels\":" << f->numChannels << ",\"quality\":" << quoted (f->getQuality()) << ",\"fileSize\":" << f->fileSize
      << ",\"lufs\":" << juce::String (f->integratedLufs, 1) << ",\"truePeak\":" << juce::String (f->truePeak, 1) << "}";
    return j;
}

juce::String WallpaperBridgeManager::playerStateJson (float volume, bool muted, int mode, bool favorite, bool loudness, bool exclusive)
{
    const auto b = [] (bool v) { return juce::String (v ? "true" : "false"); };
    juce::String j;
    // The volume is clamped and written with three decimals, so 1.2 becomes 1.000, and a change
    // too small to alter the third decimal yields the same text and is not sent again. A mode
    // other than 1 or 2 reads as sequential.
    j << "{\"volume\":" << juce::String (juce::jlimit (0.0f, 1.0f, volume), 3) << ",\"muted\":" << b (muted) << ",\"mode\":\""
      << (mode == 1 ? "random" : mode == 2 ? "repeatOne" : "sequential") << "\",\"favorite\":" << b (favorite)
      << ",\"loudness\":" << b (loudness) << ",\"exclusive\":" << b (exclusive) << "}";
    return j;
}

std::pair<juce::Colour, juce::Colour> WallpaperBridgeManager::accentColours (const juce::Image& cover)
{
    const auto small = cover.isValid() ? cover.rescaled (64, 64, juce::Graphics::mediumResamplingQuality) : juce::Image();
    if (! small.isValid() || small.getWidth() == 0)
        return { juce::Colour (188, 204, 122), juce::Colour (120, 89, 128) };
    // Alpha is forced to full, so a cover with transparent parts still gives opaque accents.
    return { small.getPixelAt (small.getWidth() / 4, small.getHeight() / 4).withAlpha (1.0f),
             small.getPixelAt (small.getWidth() / 2, small.getHeight() / 2).withAlpha (1.0f) };
}

void WallpaperBridgeManager::rebuildQueueSnapshot()
{
    juce::File slots[8];
    // The JSON names covers by slot number, so text and slots must come from the same call and be
    // handed over together.
    const auto json = queueJson (engine.playbackFiles, engine.currentIndex.load(), coverFolder(), slots);
    manager.setQueueSnapshot (json, slots);
}

void WallpaperBridgeManager::rebuildTrackMetaSnapshot (const MusicFile* file)
{
    manager.setTrackMeta (trackMetaJson (file));
}

// Sends the player state on change and the radio state on each call. A failed stream gives 3 even
// while the radio flag is set; otherwise radio gives 2 when connected and 1 before that, the page
// fallback gives 2, and anything else 0.
void WallpaperBridgeManager::rebuildPlayerStateSnapshot()
{
    const auto& f = engine.currentFile;
    const bool favourite = engine.musicLibrary != nullptr && f.filePath.isNotEmpty() && engine.musicLibrary->isFavorite (f.filePath);
    const bool exclusive = engine.dspSource != nullptr && engine.dspSource->passthrough.load();
    const auto json = playerStateJson (engine.volumeLinear, engine.isMuted.load(), engine.playbackMode, favourite,
                                       engine.loudnessNormalizationEnabled.load(), exclusive);
    if (json != lastPlayerStateJson)
    {
        lastPlayerStateJson = json;
        manager.setPlayerState (json);
    }
    // The radio state follows the stream's flags.
    manager.setRadioState (engine.streamFailed.load() ? 3
                           : engine.radioActive.load() ? (engine.streamConnected.load() ? 2 : 1)
                           : engine.pageFallbackActive.load() ? 2 : 0);
}

void WallpaperBridgeManager::pushLyricsForCurrentFile()
{
    juce::String text;
    // For a stream, an empty path, or a lyrics file that is missing or too large, the text stays
    // empty, which replaces the previous track's lyrics below.
    if (! engine.radioActive.load() && ! engine.pageFallbackActive.load() && engine.currentFile.filePath.isNotEmpty())
    {
        const auto lrc = LrcGet::getLrcFileForAudio (juce::File (engine.currentFile.filePath));
        if (lrc.existsAsFile() && lrc.getSize() <= maxLyricsFileBytes)
            text = lrc.loadFileAsString();
    }
    // A track change and a lyrics notification can both lead here for the same file; the second
    // finds equal text and sends nothing.
    if (text != lastLyrics)
    {
        lastLyrics = text;
        manager.setLyricsText (text);
    }
}

void WallpaperBridgeManager::sendTrackInfo (const MusicFile& f)
{
    const auto title = f.title.isNotEmpty() ? f.title : (f.fileName.isNotEmpty() ? f.fileName : juce::File (f.filePath).getFileName());
    const auto artist = isStreamItem (f) && f.artist.isEmpty() ? TRANS ("InternetRadio") : f.artist;
    manager.setTrackInfo (title, artist, f.album);
}

void WallpaperBridgeManager::onPlaybackStarted (const MusicFile& f)
{
    manager.setPlaying (true);
    sendTrackInfo (f);
}

void WallpaperBridgeManager::onPlaybackPaused() { manager.setPlaying (false); }
void WallpaperBridgeManager::onPlaybackResumed() { manager.setPlaying (true); }

void WallpaperBridgeManager::onPlaybackStopped()
{
    manager.setPlaying (false);
    rebuildQueueSnapshot();
}

// The arguments are not used: the lyrics are looked up again from the engine's current file.
void WallpaperBridgeManager::onLyricsLoaded (const juce::File&, bool) { pushLyricsForCurrentFile(); }
void WallpaperBridgeManager::onLyricsCleared() { pushLyricsForCurrentFile(); }

void WallpaperBridgeManager::onCurrentFileChanged (const MusicFile& f, int)
{
    sendTrackInfo (f);
    rebuildTrackMetaSnapshot (isStreamItem (f) ? nullptr : &f);
    // An empty key gives an empty file, so a stream does not keep the previous track's cover.
    const auto key = isStreamItem (f) ? juce::String() : CoverManager::getPreferredCoverKey (f);
    manager.setCoverFile (key.isNotEmpty() ? coverFolder().getChildFile (key + ".jpg") : juce::File());
    lyricsSourceKey = f.filePath;
    pushLyricsForCurrentFile();
    rebuildQueueSnapshot();
}

void WallpaperBridgeManager::onQueueChanged() { rebuildQueueSnapshot(); }

void WallpaperBridgeManager::onAlbumArtLoaded (const juce::Image& image)
{
    // The scaling is skipped while the wallpaper is off; the cover and the queue are still
    // updated.
    if (manager.isEnabled() && image.isValid())
    {
        const auto [c1, c2] = accentColours (image);
        manager.setAccentColours (c1, c2);
    }
    // The cover may have been cached just now, for the current entry and the queue's.
    const auto key = CoverManager::getPreferredCoverKey (engine.currentFile);
    if (key.isNotEmpty() && ! isStreamItem (engine.currentFile))
        manager.setCoverFile (coverFolder().getChildFile (key + ".jpg"));
    rebuildQueueSnapshot();
}

void WallpaperBridgeManager::timerCallback()
{
    rebuildPlayerStateSnapshot();
}
