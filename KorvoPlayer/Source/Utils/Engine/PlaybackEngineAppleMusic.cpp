/*
 * Shows what Apple Music plays as if it were the engine's own current track. A one-second timer
 * asks the bridge, the JSON reply is passed on to the message thread, and handleAppleMusicJson
 * compares it with the stored mirror to decide which notifications to send. Local playback, radio
 * and the page fallback take precedence: while one of them is busy, a reply takes the mirror down.
 * Polling has to be started first, since a poll without its timer returns at once.
 */
#include "Utils/Engine/PlaybackEngine.h"
#include "Platform/AppleMusicBridge.h"

namespace
{
// Polls the bridge once a second; a poll still unanswered after 3 s is given up on.
class AppleMusicPollTimer final : public juce::Timer
{
public:
    explicit AppleMusicPollTimer (PlaybackEngine& e) : engine (e) {}

    void timerCallback() override
    {
        // With a poll sent at 10000 ms and no reply, the ticks at 11000 and 12000 are skipped; at
        // 13000 the difference is 3000, no longer below the limit, and a new poll goes out.
        if (engine.appleMusicPollInFlight && juce::Time::getMillisecondCounter() - engine.appleMusicLastPollMs < 3000)
            return;
        engine.pollAppleMusicNowPlaying();
    }

private:
    PlaybackEngine& engine;
};

juce::String mirrorText (const juce::var& o, const char* key) { return o.getProperty (key, {}).toString(); }
juce::String mirrorArtwork (const juce::String& url) { return url.startsWith ("http") ? url : juce::String(); }
} // namespace

void PlaybackEngine::startAppleMusicPolling()
{
    if (appleMusicPollTimer != nullptr)
        return;
    appleMusicPollTimer = std::make_unique<AppleMusicPollTimer> (*this);
    appleMusicPollTimer->startTimer (1000);
}

void PlaybackEngine::pollAppleMusicNowPlaying()
{
    if (! alive->load() || appleMusicPollTimer == nullptr)
        return;
    const auto now = juce::Time::getMillisecondCounter();
    // Repeats the timer's test, so that a call from elsewhere cannot overlap a pending poll
    // either.
    if (appleMusicPollInFlight && now - appleMusicLastPollMs < 3000)
        return;
    appleMusicPollInFlight = true;
    appleMusicLastPollMs = now;

    // The callbacks carry their own copy of this handle, so a late reply can test it without
    // reading a member of the engine.
    auto flag = alive;
    TBMusicKitNowPlaying (&AppleMusicBridge::dispatchJson, AppleMusicBridge::makeReplyContext ([this, flag] (const juce::String& json)
    {
        juce::MessageManager::callAsync ([this, flag, json]
        {
            // After shutdown the engine may be on its way out: nothing of it is touched.
            if (flag->load())
                handleAppleMusicJson (json);
        });
    }));
}

// Wraps the mirror as a track for listeners that expect a MusicFile. The path is left unset, as no
// local file stands behind it.
MusicFile PlaybackEngine::makeAppleMusicMirrorFile() const
{
    MusicFile f;
    f.title = appleMusicMirror.title;
    f.artist = appleMusicMirror.artist;
    f.album = appleMusicMirror.album;
    f.format = "AppleMusic";
    f.duration = appleMusicMirror.durationSec;
    return f;
}

// Estimates the position between polls: 42.0 s reported while playing and stamped 600 ms ago gives
// 42.6, capped at the duration. Paused, or with no known duration, the reported time is returned
// without the elapsed part.
double PlaybackEngine::appleMusicMirrorPosition() const
{
    const auto& m = appleMusicMirror;
    double position = m.playbackTime;
    const auto now = juce::Time::getMillisecondCounter();
    if (m.playing && m.durationSec > 0.0 && m.positionStampMs < now)
        position += (double) (now - m.positionStampMs) / 1000.0;
    return m.durationSec > 0.0 ? juce::jmin (position, m.durationSec) : position;
}

void PlaybackEngine::stopAppleMusicMirror()
{
    // Rejected replies call this each time, so the exchange lets just the first one through;
    // otherwise every poll would wipe the lyrics of a local track and announce a stop.
    if (! appleMusicMirrorActive.exchange (false))
        return;
    appleMusicIsPlaying.store (false);
    appleMusicMirror = AppleMusicMirror();
    appleMusicQueueSignature.clear();
    currentLyrics.clear();
    notifyLyricsCleared();
    notifyPlaybackStopped();
}

void PlaybackEngine::handleAppleMusicJson (const juce::String& json)
{
    // Cleared before any return, so that an unreadable reply does not hold up the next poll.
    appleMusicPollInFlight = false;
    if (! alive->load())
        return;
    const auto answer = juce::JSON::parse (json);
    // A reply that is no JSON object leaves the mirror as it is instead of ending it.
    if (answer.getDynamicObject() == nullptr)
        return;

    const auto state = mirrorText (answer, "state");
    const auto title = mirrorText (answer, "title");
    const auto trackId = mirrorText (answer, "trackId");
    const auto durationSec = (double) answer.getProperty ("durationSec", 0.0);
    const auto playbackTime = (double) answer.getProperty ("playbackTime", 0.0);
    int index = (int) answer.getProperty ("queueIndex", -1);

    juce::Array<AppleMusicQueueItem> items;
    juce::String signature;
    if (const auto* list = answer["queue"].getArray())
        for (const auto& v : *list)
        {
            AppleMusicQueueItem item { mirrorText (v, "id"), mirrorText (v, "title"), mirrorText (v, "artist"),
                                       mirrorArtwork (mirrorText (v, "artworkUrl")), (double) v.getProperty ("durationSec", 0.0) };
            // An entry "a1", "Song", 201.7 s adds "a1:Song:201;". Dropping the fraction keeps tiny
            // differences in duration from counting as a new queue.
            signature << item.id << ":" << item.title << ":" << juce::String ((juce::int64) item.durationSec) << ";";
            items.add (std::move (item));
        }

    // A missing or out-of-range index falls back to the first entry with the current title, else
    // to 0: with titles A, B, C and B current, -1 becomes 1. For an empty queue the reported index
    // stays.
    if (! juce::isPositiveAndBelow (index, items.size()) && ! items.isEmpty())
    {
        index = 0;
        for (int i = 0; i < items.size(); ++i)
            if (items.getReference (i).title == title) { index = i; break; }
    }

    const bool localBusy = isPlaying.load() || radioActive.load() || pageFallbackActive.load();
    // Idle means nothing is loaded at all. A paused local track is therefore neither busy nor
    // idle.
    const bool localIdle = currentIndex.load() < 0 && fileSource == nullptr && silentSource == nullptr
                        && ! radioActive.load() && ! streamFailed.load() && ! pageFallbackActive.load();
    const bool playingNow = state == "playing" || state == "seeking";
    // A playing or seeking reply with a title may replace a paused local track. One in another
    // accepted state needs an idle engine or a mirror already shown, so a paused Apple Music item
    // does not push out a loaded local track.
    const bool accepted = ! localBusy && state != "stopped" && state != "unknown" && state != "unavailable" && title.isNotEmpty()
                       && (playingNow || localIdle || appleMusicMirrorActive.load());

    if (! accepted)
    {
        // Read before the stop, which resets it. The stop also clears the lyrics, so a local track
        // that took over gets its own loaded again.
        const bool wasActive = appleMusicMirrorActive.load();
        stopAppleMusicMirror();
        if (wasActive && localBusy && ! radioActive.load() && ! pageFallbackActive.load() && isSourceLoaded())
            loadLyricsForCurrentTrack();
        return;
    }

    auto artwork = mirrorArtwork (mirrorText (answer, "artworkUrl"));
    // Has to come before the items are moved into the mirror further down.
    if (artwork.isEmpty() && juce::isPositiveAndBelow (index, items.size()))
        artwork = items.getReference (index).artworkUrl;
    const bool wasActive = appleMusicMirrorActive.exchange (true);
    // Compared while the mirror still holds the previous reply. The title counts too, so a change
    // shows even when the track id is empty or unchanged.
    const bool itemChanged = ! wasActive || trackId != appleMusicMirror.trackId || title != appleMusicMirror.title;
    const bool queueChanged = signature != appleMusicQueueSignature;
    appleMusicIsPlaying.store (playingNow);

    auto& m = appleMusicMirror;
    if (itemChanged)
    {
        // Starting from a fresh mirror keeps leftovers of the previous item out; it must be filled
        // before the notifications, as the pseudo track is built from it.
        m = AppleMusicMirror();
        m.playing = playingNow;
        m.station = (bool) answer.getProperty ("station", false);
        m.trackId = trackId;
        m.title = title;
        m.artist = mirrorText (answer, "artist");
        m.album = mirrorText (answer, "album");
        m.artworkUrl = artwork;
        m.durationSec = durationSec;
        m.playbackTime = playbackTime;
        m.positionStampMs = juce::Time::getMillisecondCounter();
        m.queueIndex = index;
        m.queue = std::move (items);
        appleMusicQueueSignature = signature;

        // The lyrics shown were the previous track's; the mirror looks none up.
        currentLyrics.clear();
        notifyLyricsCleared();
        const auto pseudo = makeAppleMusicMirrorFile();
        notifyPlaybackStarted (pseudo);
        notifyCurrentFileChanged (pseudo, index);
        if (queueChanged || ! wasActive)
            notifyQueueChanged();
        if (artwork.isEmpty())
            notifyAlbumArtLoaded (juce::Image());
        return;
    }

    const bool wasPlaying = m.playing;
    const int oldIndex = m.queueIndex;
    m.playing = playingNow;
    m.playbackTime = playbackTime;
    m.positionStampMs = juce::Time::getMillisecondCounter();
    m.queueIndex = index;
    // A later reply without a duration does not erase the one already known; the artwork below is
    // treated the same way.
    if (durationSec > 0.0)
        m.durationSec = durationSec;
    if (artwork.isNotEmpty() && artwork != m.artworkUrl)
        m.artworkUrl = artwork;
    if (queueChanged)
    {
        appleMusicQueueSignature = signature;
        m.queue = std::move (items);
        notifyQueueChanged();
    }
    else if (index != oldIndex)
        notifyQueueChanged();

    if (playingNow != wasPlaying)
    {
        if (playingNow)
            notifyPlaybackResumed();
        else
            notifyPlaybackPaused();
    }
}

// Asks for the entry and leaves the mirror alone; the change shows with a later poll. An entry
// without an id cannot be requested and is ignored.
void PlaybackEngine::playAppleMusicQueueIndex (int index)
{
    if (! appleMusicMirrorActive.load() || ! juce::isPositiveAndBelow (index, appleMusicMirror.queue.size()))
        return;
    const auto id = appleMusicMirror.queue.getReference (index).id;
    if (id.isNotEmpty())
        TBMusicKitPlayQueueEntry (id.toRawUTF8(), &AppleMusicBridge::dispatchJson,
                                  AppleMusicBridge::makeReplyContext ([] (const juce::String&) {}));
}
