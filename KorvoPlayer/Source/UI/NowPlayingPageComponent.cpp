// The now-playing page's cached state, its pushes into the skin, the playback callbacks and the
// skin's life (readiness, visibility, size, reload, settings, backdrop).
#include "UI/NowPlayingPageComponent.h"
#include "Online/OnlineService.h"
#include "UI/AllMusic/AllMusicSnapshot.h"
#include "Utils/Engine/NowPlayingStateFields.h"
#include "UI/PlaybackBus.h"
#include "UI/Theme/Theme.h"
#include "Web/WebViewNativeHelpers.h"
#include "Library/CoverManager.h"
#include "Library/CoverProvider.h"
#include "Library/MusicLibrary.h"
#include "Utils/Engine/PlaybackEngine.h"
#include "Utils/SafeFileIO.h"
#include "Utils/SharedSettings.h"
#include "Utils/StringUtil.h"
#include "Web/WebViewPageSetup.h"

namespace
{
// Takes ownership of the raw object: the temporary var holds its only counted reference, so the
// object is deleted when this returns and a caller must not touch the pointer afterwards. The
// multi-line layout matters as well, because pushQueue searches the text for a key followed by a
// colon and one space.
juce::String toJson (juce::DynamicObject* object)
{
    return juce::JSON::toString (juce::var (object), false);
}
} // namespace

// No web view is made here. That waits until the page is visible and has a size, which
// visibilityChanged and resized both check. The fallback child is added hidden.
NowPlayingPageComponent::NowPlayingPageComponent()
    : unavailable (Theme::Colours::backgroundMain.withAlpha ((juce::uint8) 255), Theme::Colours::textPrimary)
{
    setOpaque (false);
    addChildComponent (unavailable);
}

// Whatever could still call in is silenced first: the pending async update, the timers, the
// playback bus and then the snapshot workers. The web view goes only after that, so none of those
// callbacks can run against a page that is half taken down.
NowPlayingPageComponent::~NowPlayingPageComponent()
{
    WebViewPageSetup::clearNowPlayingHostBackground();
    cancelPendingUpdate();
    juce::Timer::stopTimer();
    juce::MultiTimer::stopTimer (radioTimerId);
    juce::MultiTimer::stopTimer (skinCheckTimerId);
    if (playbackBus != nullptr)
        playbackBus->remove (this);
    // A snapshot still being built reads the library: it is dropped and waited for.
    if (snapshotWorkers != nullptr)
        snapshotWorkers->shutDown();
    webView.reset();
    masterReference.clear();
}

//==============================================================================
void NowPlayingPageComponent::updateTrackFromEngine()
{
    // Refreshes the cached fields only; callers push afterwards. The source is chosen in a fixed
    // order: the Apple Music mirror, then a stream, then the current file. Each branch writes the
    // same set of fields, so nothing of the previous source stays behind when playback moves from
    // one kind to another.
    if (engine == nullptr)
        return;
    auto& e = *engine;

    // Blanks what only a file can have. lufsNotMeasured is the value pushState tests for when it
    // decides whether to send a loudness text at all.
    auto clearTechnical = [this]
    {
        isVideo = false;
        isFavorite = false;
        format = bitrate = quality = sampleRate = {};
        integratedLufs = MusicFile::lufsNotMeasured;
    };

    if (e.appleMusicMirrorActive.load())
    {
        const auto& m = e.appleMusicMirror;
        isRadio = false;
        radioState = 0;
        isAppleMusic = true;
        hasTrack = true;
        title = m.title;
        artist = m.artist;
        album = m.album;
        artworkUrl = m.artworkUrl;
        coverKey = "applemusic_art";
        queueSize = m.queue.size();
        clearTechnical();
        return;
    }

    isAppleMusic = false;
    artworkUrl = {};
    // 0 means no stream, 1 a radio still connecting, 2 playing (connected, or through the fallback
    // page) and 3 failed. Failure is tested first: a radio that is both active and failed must
    // give 3, since 1 would keep the connecting timer in pushState running.
    int stream = 0;
    if (e.streamFailed.load())
        stream = 3;
    else if (e.radioActive.load())
        stream = e.streamConnected.load() ? 2 : 1;
    else if (e.pageFallbackActive.load())
        stream = 2;

    if (stream != 0)
    {
        isRadio = true;
        radioState = stream;
        hasTrack = true;
        // The name is looked for in steps: the engine's name for the active radio or fallback,
        // then the last one onCurrentFileChanged remembered, then the translated general word. A
        // failed stream with neither flag set therefore still shows the station it was trying to
        // play.
        auto station = e.radioActive.load() ? e.radioName : (e.pageFallbackActive.load() ? e.fallbackName : juce::String());
        if (station.isEmpty())
            station = radioStationName;
        if (station.isEmpty())
            station = juce::translate ("InternetRadio");
        // The station stays the page's title while its songs change: they are shown by the
        // transport bar, the API and MPRIS, and the page has no other line for the station.
        title = station;
        artist = juce::translate ("InternetRadio");
        album = coverKey = {};
        queueSize = e.playbackFiles.size();
        clearTechnical();
        return;
    }

    const auto& track = e.currentFile;
    isRadio = false;
    radioState = 0;
    // A track counts as present by its path alone. With nothing loaded the title ends up empty,
    // but the artist still reads as the translated unknown artist, so hasTrack is the field to
    // test.
    hasTrack = track.filePath.isNotEmpty();
    title = track.title.isNotEmpty() ? track.title : track.fileName;
    artist = track.artist.isNotEmpty() ? track.artist : juce::translate ("Unknown Artist");
    album = track.album;
    coverKey = CoverManager::getPreferredCoverKey (track);
    queueSize = e.playbackFiles.size();
    isVideo = track.isVideo;
    isFavorite = e.musicLibrary != nullptr && e.musicLibrary->isFavorite (track.filePath);
    format = track.format.isNotEmpty() ? track.format.toUpperCase() : juce::String ("Unknown");
    bitrate = track.bitrate;
    quality = track.getQuality();
    sampleRate = StringUtil::formatFrequency ((double) track.sampleRate);
    // A video is reported as not measured even when its record holds a loudness value.
    integratedLufs = track.isVideo ? MusicFile::lufsNotMeasured : track.integratedLufs;
}

void NowPlayingPageComponent::durationAndPosition (double& duration, double& position) const
{
    // Both results are set before any return, so callers may pass uninitialised variables. When
    // the length is unknown the position stays 0 too, and a caller can test the duration alone.
    duration = position = 0.0;
    if (engine == nullptr)
        return;
    if (engine->appleMusicMirrorActive.load())
        duration = engine->appleMusicMirror.durationSec;
    else if (engine->sourceSampleRate > 0.0 && engine->isSourceLoaded())
        duration = engine->getTransportLengthSeconds(); // output-rate samples over the output rate
    if (duration > 0.0)
        position = engine->getAccuratePlaybackPosition();
}

void NowPlayingPageComponent::evaluate (const juce::String& script)
{
    // A sink, when set, receives the script in place of the web view. The push methods still
    // require a web view and a ready page before they come here, so a sink alone does not let them
    // through.
    if (scriptSink)
        scriptSink (script);
    else if (webView != nullptr)
        webView->evaluateJavascript (script);
}

void NowPlayingPageComponent::pushState()
{
    // Until the page is ready its update functions cannot be relied on, so the push is dropped.
    // Nothing is lost by that: the cached fields stay, and readiness sends the whole state.
    if (! pageReady || webView == nullptr)
        return;

    // While a stream connects, a 250 ms timer reads the engine again and comes back here. The
    // first push that sees another state stops it. The running check is needed because starting a
    // timer again restarts its countdown, and pushes arriving faster than every 250 ms would keep
    // putting the tick off.
    if (isRadio && radioState == 1)
    {
        if (! juce::MultiTimer::isTimerRunning (radioTimerId))
            juce::MultiTimer::startTimer (radioTimerId, 250);
    }
    else
    {
        juce::MultiTimer::stopTimer (radioTimerId);
    }

    double duration, position;
    durationAndPosition (duration, position);

    // These values are read from the engine at each push. That is why the volume, mute, mode and
    // favourite callbacks can ignore their arguments and simply push the state.
    if (engine != nullptr)
    {
        volume = engine->volumeLinear;
        muted = engine->isMuted.load();
        playbackMode = engine->playbackMode;
        isFavorite = engine->musicLibrary != nullptr && engine->musicLibrary->isFavorite (engine->currentFile.filePath);
    }

    NowPlayingStateFields::Input in;
    in.hasTrack = hasTrack;
    in.title = title;
    in.artist = artist;
    in.album = album;
    in.coverKey = coverKey;
    in.coverVer = coverVer;
    in.isPlaying = isPlaying;
    in.progress = progress;
    in.positionSec = position;
    in.durationSec = duration;
    in.isRadio = isRadio;
    in.radioState = radioState;
    in.isAppleMusic = isAppleMusic;
    in.artworkUrl = artworkUrl;
    in.queueSize = queueSize;
    in.activeLyric = activeLyric;
    in.hasLyrics = engine != nullptr && ! engine->currentLyrics.entries.isEmpty();
    in.placement = placement;
    in.volume = (double) volume;
    in.muted = muted;
    in.playbackMode = playbackMode;
    in.isFavorite = isFavorite;
    in.isVideo = isVideo;
    in.format = format;
    in.bitrate = bitrate;
    in.quality = quality;
    in.sampleRate = sampleRate;
    // Without a measurement the field is left unset instead of showing a number. A measured value
    // gets one decimal, so -14.23 goes out as -14.2 followed by the translated unit.
    if (integratedLufs > MusicFile::lufsNotMeasured)
        in.lufs = juce::String (integratedLufs, 1) + " " + juce::translate ("LUFS");

    // The object is filled before it is handed to toJson, which deletes it; nothing may be set on
    // it after that call.
    auto* state = new juce::DynamicObject();
    NowPlayingStateFields::fill (*state, in);
    evaluate ("updateNowPlaying(" + toJson (state) + ")");
}

void NowPlayingPageComponent::pushStateProgress()
{
    if (! pageReady || webView == nullptr)
        return;
    double duration, position;
    durationAndPosition (duration, position);
    // A short form of pushState for the frequent ticks: the same page function gets only the
    // fields that move with playback, which spares building the full state each time.
    auto* o = new juce::DynamicObject();
    // A negative progress is sent as 0, so the page never gets a bar position below its start from
    // here.
    o->setProperty ("progress", progress >= 0.0 ? progress : 0.0);
    o->setProperty ("isPlaying", isPlaying);
    o->setProperty ("activeLyric", activeLyric);
    o->setProperty ("positionSec", position);
    o->setProperty ("durationSec", duration);
    evaluate ("updateNowPlaying(" + toJson (o) + ")");
}

void NowPlayingPageComponent::pushQueue()
{
    if (! pageReady || webView == nullptr || engine == nullptr)
        return;
    // The mirror has its own queue and its payload is built afresh each time. The described text
    // below belongs to the engine's file queue and is left untouched, so it can serve again once
    // the mirror ends.
    if (engine->appleMusicMirrorActive.load())
    {
        queueSize = engine->appleMusicMirror.queue.size();
        evaluate ("updateNowPlayingQueue(" + toJson (NowPlayingStateFields::buildAppleMusicQueuePayload (engine->appleMusicMirror)) + ")");
        return;
    }

    const auto& queue = engine->playbackFiles;
    queueSize = queue.size();
    const int current = engine->currentIndex.load();
    // When only the playing index has moved, the stored text is sent again with the new number
    // between its two halves. A step from track 4 to 5 in a large queue then costs a comparison
    // and a join instead of describing every track.
    if (queueTextFor (queue))
    {
        juce::String script;
        // The 16 spare bytes hold the index, which takes at most 11 characters as an int, so the
        // text is put together in one allocation.
        script.preallocateBytes (describedQueueBytes + 16);
        script << describedQueueText << current << describedQueueTail;
        evaluate (script);
        return;
    }
    const auto text = toJson (NowPlayingStateFields::buildQueuePayload (queue, current, -1));
    // "currentIndex" is the payload's last key: the text around its value serves every index.
    const juce::String indexKey ("\"currentIndex\": ");
    // If the key is not found the stored description is left as it was, and the payload just built
    // is still sent whole below.
    if (const auto cut = text.lastIndexOf (indexKey); cut > 0)
    {
        // The key text is 16 characters long. If it starts at 100 and the index is 12, the value
        // starts at 116, the first half ends there, and the tail begins at 118 with whatever
        // closes the payload.
        const int value = cut + indexKey.length();
        describedQueue.clear();
        describedQueue.reserve ((size_t) queue.size());
        // Keeps the fields queueTextFor compares. The two lists must agree, and a field the
        // payload begins to use has to be added to both, or a change in it would go on sending the
        // old text.
        for (const auto& f : queue)
            describedQueue.push_back ({ f.filePath, f.title, f.fileName, f.artist, f.album, f.coverArtCacheKey, f.duration });
        describedQueueProvider = CoverManager::getItunesProvider();
        describedQueueUnknownArtist = juce::translate ("Unknown Artist");
        describedQueueText = "updateNowPlayingQueue(" + text.substring (0, value);
        describedQueueTail = text.substring (value + juce::String (current).length()) + ")";
        // Counted in UTF-8 bytes, not characters, because preallocateBytes takes bytes; titles
        // outside ASCII need more bytes than they have characters.
        describedQueueBytes = describedQueueText.getNumBytesAsUTF8() + describedQueueTail.getNumBytesAsUTF8();
    }
    evaluate ("updateNowPlayingQueue(" + text + ")");
}

bool NowPlayingPageComponent::queueTextFor (const juce::Array<MusicFile>& queue)
{
    // Empty text means no queue has been described yet. The size test also guards the loop below,
    // which reads both lists with the same index.
    if (describedQueueText.isEmpty() || (size_t) queue.size() != describedQueue.size())
        return false;
    const auto provider = CoverManager::getItunesProvider();
    // Neither side ordering before the other means both share one owner. This compares the
    // ownership, not the address, so replacing the cover provider makes the text be built again.
    if (provider.owner_before (describedQueueProvider) || describedQueueProvider.owner_before (provider))
        return false;
    // This text depends on the interface language, so a change of language also makes the stored
    // description out of date.
    if (juce::translate ("Unknown Artist") != describedQueueUnknownArtist)
        return false;
    // Copies share their text, so an unchanged queue is mostly pointer compares.
    auto same = [] (const juce::String& a, const juce::String& b) { return a.getCharPointer() == b.getCharPointer() || a == b; };
    for (int i = 0; i < queue.size(); ++i)
    {
        const auto& a = queue.getReference (i);
        const auto& b = describedQueue[(size_t) i];
        if (! same (a.filePath, b.filePath) || ! same (a.title, b.title) || ! same (a.fileName, b.fileName)
            || ! same (a.artist, b.artist) || ! same (a.album, b.album) || ! same (a.coverArtCacheKey, b.coverArtCacheKey)
            || a.duration != b.duration)
            return false;
    }
    return true;
}

void NowPlayingPageComponent::pushLyrics()
{
    if (! pageReady || webView == nullptr || engine == nullptr)
        return;
    // Loading and clearing lyrics both end here: the payload is built from whatever the engine
    // holds at this moment, not from the callback's arguments.
    evaluate ("updateNowPlayingLyrics(" + toJson (NowPlayingStateFields::buildLyricsPayload (engine->currentLyrics)) + ")");
}

void NowPlayingPageComponent::pushTrackEvent (const char* type, const MusicFile& track)
{
    // An event that comes before the page is ready is dropped for good. Unlike the state, the
    // queue and the lyrics, it is not sent again on readiness.
    if (webView == nullptr || ! pageReady)
        return;
    auto* o = new juce::DynamicObject();
    o->setProperty ("type", juce::String (type));
    o->setProperty ("title", track.title.isNotEmpty() ? track.title : track.fileName);
    o->setProperty ("artist", track.artist);
    o->setProperty ("album", track.album);
    o->setProperty ("filePath", track.filePath);
    o->setProperty ("coverKey", CoverManager::getPreferredCoverKey (track));
    // The hook is optional for a skin. The test for it in the script makes the call do nothing
    // where the skin does not define it.
    evaluate ("window.__skinOnTrackEvent && __skinOnTrackEvent(" + toJson (o) + ")");
}

//==============================================================================
std::optional<NowPlayingPageComponent::ProgressStep> NowPlayingPageComponent::progressStepDue (double position, double duration,
                                                                                              bool seeked) const
{
    // The page runs its own clock between pushes and shows whole seconds, so while playing one
    // push in each second it shows keeps it in step; every push is a script run in the page
    // process. A seek goes at once.
    const ProgressStep step { juce::jlimit (0.0, 1.0, position / duration), (int) std::floor (juce::jlimit (0.0, duration, position)) };
    // Callers must have checked that the duration is above 0. With 200 s, a push at 50.4 s stores
    // 0.252 and second 50; a tick at 50.9 s is held back as the same second, and 51.0 s goes out.
    // On long tracks the ratio decides: at 4000 s one second moves it by 0.00025, so pushes come
    // about every two seconds. A seek skips only the test on seconds.
    if (std::abs (step.ratio - progress) < 0.0005 || (! seeked && step.second == progressSecond))
        return std::nullopt;
    return step;
}

void NowPlayingPageComponent::pushProgressStep (const ProgressStep& step)
{
    // Stored before the push, since pushStateProgress sends the member and progressStepDue
    // compares the next tick with both values. They are kept even when the push is dropped, and
    // the next full state carries the progress.
    progress = step.ratio;
    progressSecond = step.second;
    pushStateProgress();
}

void NowPlayingPageComponent::onPlaybackProgress (double position, double duration)
{
    // A page that does not show gets no progress (each push is a script run in the page
    // process); showing it pushes the whole state, and the next progress follows. The rule is
    // asked first: whether the window shows is a round trip to the X server, and the ticks come
    // many times a second.
    if (duration <= 0.0)
        return;
    const auto step = progressStepDue (position, duration, false);
    if (! step.has_value())
        return;
    const bool mirror = engine != nullptr && engine->appleMusicMirrorActive.load();
    // A step that is held back is not stored, so the first tick after the page shows again is
    // compared with the last one really passed on. The Apple Music mirror is served even while the
    // page is hidden.
    if (isShowing() || mirror)
        pushProgressStep (*step);
}

void NowPlayingPageComponent::onSeeked (double seconds)
{
    if (engine == nullptr)
        return;
    // The lyrics follow the seek before the length is looked at, so they move even where the
    // duration is unknown and no progress is pushed.
    engine->currentLyrics.setCurrentTime (seconds, (double) engine->lyricsTimeOffset);
    double duration, position;
    durationAndPosition (duration, position);
    // The target of the seek is used, not the position just read from the engine. Only the
    // duration is taken from that call.
    if (duration > 0.0)
        if (const auto step = progressStepDue (seconds, duration, true))
            pushProgressStep (*step);
}

void NowPlayingPageComponent::reloadTrackFromEngine()
{
    if (engine == nullptr)
        return;
    const auto& e = *engine;
    // Catches the page up with playback that was already going on, without a callback. The mirror
    // has its own playing flag, which counts only while the mirror is active.
    const bool playing = e.isPlaying.load() || (e.appleMusicMirrorActive.load() && e.appleMusicIsPlaying.load());
    // With nothing playing and no file loaded there is nothing to catch up with, and the cached
    // state is left alone.
    if (! playing && e.currentFile.filePath.isEmpty())
        return;
    updateTrackFromEngine();
    isPlaying = playing;
    pushState();
    pushQueue();
    kickOffAboutFetch();
}

void NowPlayingPageComponent::onPlaybackStarted (const MusicFile&)
{
    updateTrackFromEngine();
    isPlaying = true;
    // Starting the same track again sends the same title and cover key; this number is what
    // differs between the two starts.
    ++placement;
    pushState();
    pushQueue();
    pushRecentPlayed();
    if (engine != nullptr)
        pushTrackEvent ("trackStarted", engine->currentFile);
}

void NowPlayingPageComponent::onTrackFinished (const MusicFile& track) { pushTrackEvent ("trackFinished", track); }

void NowPlayingPageComponent::onPlaybackPaused()
{
    isPlaying = false;
    pushState();
}

void NowPlayingPageComponent::onPlaybackResumed()
{
    isPlaying = true;
    pushState();
}

void NowPlayingPageComponent::onPlaybackStopped()
{
    // Read again here, unlike on pause and resume, because stopping can change which source the
    // engine reports.
    updateTrackFromEngine();
    isPlaying = false;
    pushState();
}

void NowPlayingPageComponent::onNetworkStreamFailed (const juce::String&, const juce::String&)
{
    // Reading the engine again turns its failure flag into state 3. The push after it then also
    // stops the connecting timer.
    updateTrackFromEngine();
    pushState();
}

void NowPlayingPageComponent::onLyricsLoaded (const juce::File&, bool) { pushLyrics(); }
void NowPlayingPageComponent::onLyricsCleared() { pushLyrics(); }

void NowPlayingPageComponent::onLyricsActiveEntryChanged (int index)
{
    activeLyric = index;
    pushState();
}

void NowPlayingPageComponent::onPlaybackModeChanged (int) { pushState(); }
void NowPlayingPageComponent::onMuteStateChanged (bool) { pushState(); }
void NowPlayingPageComponent::onVolumeChanged (float) { pushState(); }

void NowPlayingPageComponent::onCurrentFileChanged (const MusicFile& track, int)
{
    // Must come before updateTrackFromEngine, which falls back on this name. In the other order a
    // stream without an engine name would show the station played before it.
    if (track.format == "Radio" && track.title.isNotEmpty())
        radioStationName = track.title;
    updateTrackFromEngine();
    ++coverVer;
    // No line is active for the new file until onLyricsActiveEntryChanged reports one; keeping the
    // old index would mark a line in the wrong lyrics.
    activeLyric = -1;
    pushState();
    pushQueue();
    pushLyrics();
    kickOffAboutFetch();
}

void NowPlayingPageComponent::onQueueChanged()
{
    if (engine != nullptr)
        queueSize = engine->playbackFiles.size();
    // Tracks added one by one (a selection sent to the queue) each tell of a change: describing
    // the whole queue at each one made adding the library take minutes and gigabytes.
    triggerAsyncUpdate();
}

void NowPlayingPageComponent::handleAsyncUpdate()
{
    // Requests made before the message loop gets here are merged, so 500 tracks added in one go
    // lead to one state and one queue push, not 500.
    pushState();
    pushQueue();
}

void NowPlayingPageComponent::onAlbumArtLoaded (const juce::Image&)
{
    // The image itself is not used: the page is sent a cover key and a version. The version is
    // raised because the key can stay the same while the picture behind it is new.
    updateTrackFromEngine();
    ++coverVer;
    pushState();
}

void NowPlayingPageComponent::onHighResCoverLoaded (const juce::Image& image) { onAlbumArtLoaded (image); }

void NowPlayingPageComponent::onFavoriteStateChanged (const juce::String& path, bool)
{
    // A change to another track's favourite mark does not alter what this page shows. The new
    // value is read from the library in pushState, not taken from the argument.
    if (engine != nullptr && path == engine->currentFile.filePath)
        pushState();
}

//==============================================================================
void NowPlayingPageComponent::timerCallback()
{
    // A one-shot fallback for a page that has not reported itself: when it fires first, the page
    // is treated as ready and gets everything. If handlePageReady came first, the flag is already
    // set and nothing is sent twice.
    juce::Timer::stopTimer();
    if (pageReady)
        return;
    pageReady = true;
    pushEverything();
}

void NowPlayingPageComponent::timerCallback (int id)
{
    if (id == radioTimerId)
    {
        // The connecting poll. The engine has to be read before the push, since only a changed
        // radioState makes pushState stop this timer.
        updateTrackFromEngine();
        isPlaying = engine != nullptr && engine->isPlaying.load();
        pushState();
    }
    else if (id == skinCheckTimerId)
    {
        reloadIfSkinChanged();
    }
}

// What readiness and the fallback send. The About tab and the recent and most-played lists are
// pushed by their own parts once they exist.
void NowPlayingPageComponent::pushEverything()
{
    pushState();
    pushQueue();
    pushLyrics();
    nudgeWebViewBounds();
    if (getBackdropImage)
        pushNativeBackdrop (getBackdropImage());
    kickOffAboutFetch();
    pushRecentPlayed();
    pushMostPlayed();
}

void NowPlayingPageComponent::handlePageReady()
{
    // Stops the fallback timer first, so it cannot send the same content again. A report that
    // comes after the fallback has fired still sends everything, which also serves a page that has
    // loaded anew.
    juce::Timer::stopTimer();
    pageReady = true;
    pushState();
    pushQueue();
    pushLyrics();
    nudgeWebViewBounds();
    if (webView != nullptr)
        npSetWebViewOpaque (*webView, Theme::Colours::backgroundMain.withAlpha ((juce::uint8) 255));
    // Forgets the picture sent last. This page may never have received it, and an unchanged image
    // must not be taken as already delivered.
    lastBackdropHash = 0;
    if (getBackdropImage)
        pushNativeBackdrop (getBackdropImage());
    kickOffAboutFetch();
    pushRecentPlayed();
    pushMostPlayed();
}

void NowPlayingPageComponent::visibilityChanged()
{
    if (! isVisible())
        return;
    juce::Logger::writeToLog ("[NowPlaying] visibilityChanged: became visible");
    // Size and visibility can come in either order; resized makes the same check, so whichever
    // arrives second creates the web view. Hiding the page does not remove it again.
    if (webView == nullptr && ! getLocalBounds().isEmpty())
        setupWebView();
    // Progress is held back while the page is hidden, so showing it sends the full content again.
    // If the web view was only just created and is not ready, these calls return at once and
    // readiness does the sending.
    pushState();
    pushQueue();
    pushLyrics();
    lastBackdropHash = 0;
    if (getBackdropImage)
        pushNativeBackdrop (getBackdropImage());
    kickOffAboutFetch();
    pushRecentPlayed();
    pushMostPlayed();
    // Shown without a snapshot: one is built.
    if (! sharedDataReady && (snapshotWorkers == nullptr || snapshotWorkers->getNumRunning() == 0))
        refreshContentAsync();
}

void NowPlayingPageComponent::resized()
{
    if (webView == nullptr && isVisible() && ! getLocalBounds().isEmpty())
        setupWebView();
    if (webView != nullptr)
        webView->setBounds (getLocalBounds());
    unavailable.setBounds (getLocalBounds());

    if (! getLocalBounds().isEmpty())
    {
        auto* top = getTopLevelComponent();
        const auto area = top != nullptr ? top->getLocalArea (this, getLocalBounds()) : getBounds();
        // The area is measured in the top-level window, so a move inside the window counts as much
        // as a change of size. It is recorded only by a backdrop push that gets through, so a
        // resize before the page is ready is tried again later.
        if (area != lastBackdropBounds)
        {
            lastBackdropHash = 0;
            if (getBackdropImage)
                pushNativeBackdrop (getBackdropImage());
        }
    }
}

void NowPlayingPageComponent::nudgeWebViewBounds()
{
    if (webView == nullptr)
        return;
    WebViewPageSetup::nudgeWebViewRealResize (juce::Component::SafePointer<juce::Component> (this),
                                              juce::Component::SafePointer<juce::Component> (webView.get()));
}

void NowPlayingPageComponent::reloadIfSkinChanged()
{
    if (webView == nullptr)
        return;
    // The skin counts as unchanged only if both the entry file and the counter match. The counter
    // allows a reload of the same skin, where the path alone would show no difference.
    const auto skin = WebViewPageSetup::resolveNowPlayingSkin();
    const int nonce = WebViewPageSetup::getNowPlayingSkinReloadNonce();
    if (skin.entryFile.getFullPathName() == loadedSkinEntry && nonce == skinReloadNonce)
        return;

    // Cleared before the old view goes, so pushes are dropped until the new page is ready instead
    // of being run in a page that is still loading.
    pageReady = false;
    webView.reset();
    setupWebView();
    // Stores the value read at the top, not a fresh one: if the counter was raised during the
    // setup, the next check still sees a difference and reloads.
    skinReloadNonce = nonce;
    // The page's own size has not changed, so no call to resized is due and the new view must be
    // given its bounds here.
    if (webView != nullptr && ! getLocalBounds().isEmpty())
    {
        webView->setBounds (getLocalBounds());
        nudgeWebViewBounds();
    }
}

//==============================================================================
juce::String NowPlayingPageComponent::skinSettingsKey() const
{
    const auto skin = WebViewPageSetup::resolveNowPlayingSkin();
    const auto folder = skin.rootDir;
    const auto root = WebViewPageSetup::nowPlayingSkinsRoot();

    const auto folderPath = folder.getFullPathName();
    const auto rootPath = root.getFullPathName();
    // Skins under the skins folder are keyed by folder name alone, so their settings survive a
    // move of the whole folder. The slash added to the root stops false matches: with /a/skins as
    // root, /a/skins/Dark gives skinSettings_Dark, while /a/skinsOld/Dark is not inside and falls
    // through. Case is ignored.
    if (folderPath.isNotEmpty() && rootPath.isNotEmpty()
        && (folderPath.equalsIgnoreCase (rootPath)
            || folderPath.toLowerCase().startsWith (rootPath.toLowerCase().trimCharactersAtEnd ("/") + "/")))
        return "skinSettings_" + folder.getFileName();

    if (folderPath.isEmpty() || ! folder.exists())
        return "skinSettings_default";
    // A skin outside the root is keyed by its full path, so two folders with the same name keep
    // separate settings. Moving such a folder gives it a new key and an empty set of settings.
    return "skinSettings_external_" + juce::String (folderPath.hashCode64());
}

juce::String NowPlayingPageComponent::sanitisedSkinSettings (const juce::String& stored)
{
    juce::var parsed;
    juce::String error;
    // The length is tested first, so text over 1,048,576 characters is never parsed. Valid JSON
    // that is not an object, such as a list or a number, also becomes an empty object.
    if (stored.length() > 1024 * 1024 || ! korvo::safeio::parseJson (stored, parsed, error) || parsed.getDynamicObject() == nullptr)
        return "{}";
    // Written out again from the parsed value, so the script receives the JSON writer's output and
    // never the stored text itself.
    return juce::JSON::toString (parsed, true);
}

void NowPlayingPageComponent::pushSkinSettings()
{
    // Does not ask for readiness: the script tests for the hook itself, and does nothing in a page
    // that has not defined it yet.
    if (webView == nullptr)
        return;
    juce::String stored ("{}");
    if (auto* settings = SharedSettings::getAppProperties().getUserSettings())
        stored = settings->getValue (skinSettingsKey(), "{}");
    evaluate ("window.__skinOnSettings && __skinOnSettings(" + sanitisedSkinSettings (stored) + ")");
}

void NowPlayingPageComponent::pushNativeBackdrop (const juce::Image& image)
{
    if (webView == nullptr || ! pageReady || ! image.isValid())
        return;

    // The image pictures the whole top-level window, and the page needs only the part behind
    // itself. If the window has no size to scale by, the full image is sent.
    auto clip = image.getBounds();
    auto* root = getTopLevelComponent();
    if (root != nullptr && root->getWidth() > 0 && root->getHeight() > 0)
    {
        const auto r = root->getLocalArea (this, getLocalBounds());
        if (r.isEmpty())
            return;
        // The image may be smaller than the window. For a 1000 × 600 window with a 500 × 300 image
        // both factors are 0.5, and a page at 200, 100 of 800 × 500 takes the part at 100, 50 of
        // 400 × 250.
        const double sx = (double) image.getWidth() / root->getWidth();
        const double sy = (double) image.getHeight() / root->getHeight();
        const juce::Rectangle<int> scaled (juce::roundToInt (r.getX() * sx), juce::roundToInt (r.getY() * sy),
                                           juce::roundToInt (r.getWidth() * sx), juce::roundToInt (r.getHeight() * sy));
        // Rounding each edge on its own can reach a pixel past the image, and a page can lie
        // partly outside the window, so the part is cut to what the image really has.
        clip = scaled.getIntersection (image.getBounds());
        if (clip.isEmpty())
            return;
        lastBackdropBounds = r;
    }
    WebViewPageSetup::pushBackdropToWebView (juce::Component::SafePointer<korvo::WebBrowserComponent> (webView.get()),
                                             image.getClippedImage (clip), lastBackdropHash);
}

//==============================================================================
// The About tab.

namespace nowplaying_about
{
// Tag names sorted by count, highest first.
juce::StringArray tagNamesByCount (std::vector<AggTag> tags)
{
    // Sorts its own copy, so the caller's tags keep their order. Tags with equal counts come out
    // in no particular order.
    std::sort (tags.begin(), tags.end(), [] (const AggTag& a, const AggTag& b) { return a.count > b.count; });
    juce::StringArray out;
    for (const auto& t : tags)
        out.add (t.name);
    return out;
}

void addUnique (juce::StringArray& list, const juce::String& candidate)
{
    // Trimmed before the comparison, which ignores case: "Rock" followed by " rock " stays one
    // entry in its first spelling.
    const auto text = candidate.trim();
    if (text.isNotEmpty() && ! list.contains (text, true))
        list.add (text);
}

juce::String firstNonEmpty (std::initializer_list<juce::String> texts)
{
    for (const auto& t : texts)
        if (t.isNotEmpty())
            return t;
    return {};
}

juce::var toVar (const juce::StringArray& list)
{
    juce::Array<juce::var> out;
    for (const auto& s : list)
        out.add (s);
    return out;
}
} // namespace nowplaying_about

AudioDbClient& NowPlayingPageComponent::audioDb()
{
    if (audioDbClient == nullptr)
        audioDbClient = AudioDbClient::getShared();
    return *audioDbClient;
}

MetadataAggregateManager& NowPlayingPageComponent::aggregate()
{
    // The manager is shared, and is reached only at the first lookup, not when the page is built.
    // Holding the shared pointer in a unique_ptr allows that delay and is the reason for the
    // double dereference below.
    if (aggregateManager == nullptr)
        aggregateManager = std::make_unique<juce::SharedResourcePointer<MetadataAggregateManager>>();
    return **aggregateManager;
}

juce::StringArray NowPlayingPageComponent::aboutChips()
{
    juce::StringArray chips;
    // Streams and the Apple Music mirror have these four texts cleared, so their only possible
    // chip is the duration added below. A live stream without a length has none.
    for (const auto& text : { format, sampleRate, bitrate, quality })
        if (text.isNotEmpty())
            chips.add (text);
    double duration = 0.0, position = 0.0;
    durationAndPosition (duration, position);
    if (duration > 0.0)
        chips.add (StringUtil::formatDuration (duration));
    return chips;
}

void NowPlayingPageComponent::kickOffAboutFetch()
{
    if (! pageReady || webView == nullptr || engine == nullptr)
        return;

    juce::String key, trackTitle, trackArtist, trackAlbum;
    if (engine->appleMusicMirrorActive.load())
    {
        const auto& m = engine->appleMusicMirror;
        trackTitle = m.title;
        trackArtist = m.artist;
        trackAlbum = m.album;
        key = "am:" + trackTitle + "|" + trackArtist;
    }
    else
    {
        const auto& f = engine->currentFile;
        key = f.filePath;
        trackTitle = f.title.isNotEmpty() ? f.title : f.fileName;
        trackArtist = f.artist;
        trackAlbum = f.album;
    }

    // Several events of one track come through here, and asking again for each would repeat every
    // lookup. A known key only sends what has been gathered so far. An empty key never counts as
    // known.
    if (key.isNotEmpty() && key == aboutTrackKey)
    {
        pushTrackAbout();
        return;
    }
    // Every answer carries the generation it was asked under. Raising it here makes late answers
    // for the previous track fall through their first check instead of filling in the new track's
    // tab.
    ++aboutGeneration;
    about = {};
    aboutTrackKey = key;
    // Sent before any lookup, so the previous track's texts leave the page at once and do not stay
    // until the first answer.
    pushTrackAbout();
    // Relies on the cached fields, so updateTrackFromEngine must have run for this track before
    // the call.
    if (! hasTrack || isRadio)
        return;

    const int generation = aboutGeneration;
    const int imageGeneration = ++audioDb().downloadGeneration;
    // A lookup that will not be made counts as finished, or remoteDone could never become true. A
    // track with title and artist but no album starts with two of the six flags set and waits for
    // four answers. The flags are set before the requests, as the iTunes step can finish within
    // its own call.
    if (trackArtist.isEmpty())
        about.artistDone = about.mergedArtistDone = true;
    if (trackAlbum.isEmpty())
        about.albumDone = about.mergedReleaseDone = true;
    if (trackTitle.isEmpty() || trackArtist.isEmpty())
        about.trackDone = true;
    if (trackTitle.isEmpty())
        about.itunesDone = true;

    // Answers can arrive after the page is deleted. The safe pointer turns null then, so each
    // callback tests it before touching the page.
    juce::Component::SafePointer<NowPlayingPageComponent> safe (this);
    if (trackArtist.isNotEmpty())
        audioDb().searchArtistAsync (trackArtist, [safe, generation, imageGeneration] (const juce::Array<AudioDbClient::ArtistInfo>& list)
        {
            if (safe != nullptr)
                safe->takeAudioDbArtists (list, generation, imageGeneration);
        });
    if (trackAlbum.isNotEmpty())
        audioDb().searchAlbumAsync (trackArtist, trackAlbum, [safe, generation, imageGeneration] (const juce::Array<AudioDbClient::AlbumInfo>& list)
        {
            if (safe != nullptr)
                safe->takeAudioDbAlbums (list, generation, imageGeneration);
        });
    if (trackArtist.isNotEmpty() && trackTitle.isNotEmpty())
        audioDb().searchTrackAsync (trackArtist, trackTitle, [safe, generation] (const juce::Array<AudioDbClient::TrackInfo>& list)
        {
            if (safe != nullptr)
                safe->takeAudioDbTracks (list, generation);
        });
    if (trackArtist.isNotEmpty())
        aggregate().findBestArtist (trackArtist, [safe, generation, imageGeneration] (const UnifiedArtistInfo& info)
        {
            if (safe != nullptr)
                safe->takeMergedArtist (info, generation, imageGeneration);
        });
    if (trackAlbum.isNotEmpty())
        aggregate().findBestRelease (trackArtist, trackAlbum, [safe, generation, imageGeneration] (const UnifiedReleaseInfo& info)
        {
            if (safe != nullptr)
                safe->takeMergedRelease (info, generation, imageGeneration);
        });
    if (trackTitle.isNotEmpty())
        fetchItunesAbout (trackTitle, trackArtist, generation, imageGeneration);
}

void NowPlayingPageComponent::takeAudioDbArtists (const juce::Array<AudioDbClient::ArtistInfo>& list, int forGeneration, int imageGeneration)
{
    if (forGeneration != aboutGeneration)
        return;
    // Set before the empty check, because finding nothing is also a finished lookup. Only the
    // first match is used.
    about.artistDone = true;
    if (list.isEmpty())
    {
        pushTrackAbout();
        return;
    }
    const auto& a = list.getReference (0);
    about.artistBio = a.strBiography;
    about.artistFacts.clear();
    // Up to three facts in a fixed order: country, year, style. The formed year goes before the
    // birth year, so an artist with no formed year and a birth year of 1947 shows 1947; likewise
    // the genre stands in for a missing style. The text is then pushed before the picture is asked
    // for, so it does not wait for the download.
    for (const auto& fact : { a.strCountry, a.intFormedYear.isNotEmpty() ? a.intFormedYear : a.intBornYear,
                              a.strStyle.isNotEmpty() ? a.strStyle : a.strGenre })
        if (fact.isNotEmpty())
            about.artistFacts.add (fact);
    pushTrackAbout();
    downloadAboutImage (a.strArtistThumb.isNotEmpty() ? a.strArtistThumb : a.strArtistLogo, &AboutSnapshot::artistImage, forGeneration, imageGeneration);
}

void NowPlayingPageComponent::takeAudioDbAlbums (const juce::Array<AudioDbClient::AlbumInfo>& list, int forGeneration, int imageGeneration)
{
    if (forGeneration != aboutGeneration)
        return;
    about.albumDone = true;
    if (list.isEmpty())
    {
        pushTrackAbout();
        return;
    }
    const auto& a = list.getReference (0);
    about.albumName = a.strAlbum;
    about.albumYear = a.intYearReleased;
    // The review stands in only when there is no description. The same rule picks the picture
    // below, with the larger thumbnail as the second choice.
    about.albumDesc = a.strDescription.isNotEmpty() ? a.strDescription : a.strReview;
    pushTrackAbout();
    downloadAboutImage (a.strAlbumThumb.isNotEmpty() ? a.strAlbumThumb : a.strAlbumThumbHQ, &AboutSnapshot::albumImage, forGeneration, imageGeneration);
}

void NowPlayingPageComponent::takeAudioDbTracks (const juce::Array<AudioDbClient::TrackInfo>& list, int forGeneration)
{
    if (forGeneration != aboutGeneration)
        return;
    about.trackDone = true;
    if (! list.isEmpty())
        about.trackDesc = list.getReference (0).strDescription;
    pushTrackAbout();
}

void NowPlayingPageComponent::takeMergedArtist (const UnifiedArtistInfo& info, int forGeneration, int imageGeneration)
{
    if (forGeneration != aboutGeneration)
        return;
    about.mergedArtistDone = true;
    // With neither source matched there is nothing to copy; the finished flag still has to reach
    // the page.
    if (! info.hasMusicBrainz && ! info.hasDiscogs)
    {
        pushTrackAbout();
        return;
    }
    if (info.profile.isNotEmpty())
        about.mergedArtistBio = info.profile;
    // A rating without votes says nothing, so it is not taken over. buildAboutPayload later tests
    // the votes, not the rating, to see whether there is one.
    if (info.ratingVotes > 0)
    {
        about.artistRating = info.rating;
        about.artistRatingVotes = info.ratingVotes;
    }
    about.mergedArtistTags.clear();
    // The six names with the highest counts are kept, blank ones not counted. Doubles of the
    // artist's facts are taken out later, when the payload is built.
    for (const auto& name : nowplaying_about::tagNamesByCount (info.tags))
        if (name.trim().isNotEmpty() && about.mergedArtistTags.size() < 6)
            about.mergedArtistTags.add (name.trim());
    pushTrackAbout();
    downloadAboutImage (info.imageUrl.isNotEmpty() ? info.imageUrl : info.thumbnailUrl, &AboutSnapshot::mergedArtistImage, forGeneration, imageGeneration);
}

void NowPlayingPageComponent::takeMergedRelease (const UnifiedReleaseInfo& info, int forGeneration, int imageGeneration)
{
    if (forGeneration != aboutGeneration)
        return;
    about.mergedReleaseDone = true;
    if (! info.hasMusicBrainz && ! info.hasDiscogs)
    {
        pushTrackAbout();
        return;
    }
    about.mergedAlbumName = info.title;
    if (info.year > 0)
        about.mergedAlbumYear = juce::String (info.year);
    if (info.notes.isNotEmpty())
        about.mergedAlbumNotes = info.notes;
    if (info.ratingVotes > 0)
    {
        about.albumRating = info.rating;
        about.albumRatingVotes = info.ratingVotes;
    }
    // The limits are on the list as a whole, not on each source. Four genres, three styles, a
    // label and five tags, all different, give 3 + 2 + 1 + 1 = 7 entries; with a single genre
    // there is room for four styles. The label has no limit of its own, so styles cannot push it
    // out.
    juce::StringArray tags;
    for (const auto& g : info.genres)
        if (tags.size() < 3)
            nowplaying_about::addUnique (tags, g);
    for (const auto& s : info.styles)
        if (tags.size() < 5)
            nowplaying_about::addUnique (tags, s);
    nowplaying_about::addUnique (tags, info.label);
    for (const auto& t : nowplaying_about::tagNamesByCount (info.tags))
        if (tags.size() < 7)
            nowplaying_about::addUnique (tags, t);
    about.albumTags = tags;
    pushTrackAbout();
    downloadAboutImage (info.coverArt.thumbnail.isNotEmpty() ? info.coverArt.thumbnail : info.coverArt.front,
                        &AboutSnapshot::mergedAlbumImage, forGeneration, imageGeneration);
}

void NowPlayingPageComponent::fetchItunesAbout (const juce::String& trackTitle, const juce::String& trackArtist, int forGeneration, int imageGeneration)
{
    int language = 0;
    if (auto* settings = SharedSettings::getAppProperties().getUserSettings())
        language = settings->getIntValue ("language", 0);
    const auto base = OnlineService::serviceAddress (SettingsKeys::itunesSearchBaseUrl, SettingsDefaults::itunesSearchBaseUrl, "KORVO_ITUNES_BASE_URL");
    // With no address the lookup is finished with an empty record. That sets its flag and pushes,
    // so the page does not wait for an answer that will not come.
    if (base.isEmpty())
    {
        takeItunesRecord ({}, forGeneration, imageGeneration);
        return;
    }
    if (itunesLookup == nullptr)
        itunesLookup = std::make_unique<ItunesTrackLookup> (base);
    juce::Component::SafePointer<NowPlayingPageComponent> safe (this);
    itunesLookup->lookup (trackTitle, trackArtist, ItunesTrackLookup::countryForLanguage (language),
                          [safe, forGeneration, imageGeneration] (const juce::var& record)
                          {
                              if (safe != nullptr)
                                  safe->takeItunesRecord (record, forGeneration, imageGeneration);
                          });
}

void NowPlayingPageComponent::takeItunesRecord (const juce::var& record, int forGeneration, int imageGeneration)
{
    if (forGeneration != aboutGeneration)
        return;
    about.itunesDone = true;
    // Anything but an object means no match: the flag is set and pushed, and the fields stay as
    // they are.
    if (record.getDynamicObject() != nullptr)
    {
        ItunesTrackLookup::Facts previous;
        previous.durationInfo = about.durationInfo;
        previous.trackNumberInfo = about.trackNumberInfo;
        const auto facts = ItunesTrackLookup::readFacts (record, previous);
        about.itunesAlbumName = facts.albumName;
        about.itunesGenre = facts.genre;
        about.itunesAlbumDesc = facts.albumDesc;
        about.releaseInfo = facts.releaseInfo;
        about.itunesAlbumYear = facts.albumYear;
        about.durationInfo = facts.durationInfo;
        about.trackNumberInfo = facts.trackNumberInfo;
        about.copyrightInfo = facts.copyrightInfo;
        const auto artwork = ITunesCoverProvider::getArtworkUrlResized (facts.artworkUrl, 300);
        if (artwork.isNotEmpty())
            downloadAboutImage (artwork, &AboutSnapshot::itunesAlbumImage, forGeneration, imageGeneration);
    }
    pushTrackAbout();
}

juce::String NowPlayingPageComponent::aboutImageDataUrl (const juce::Image& image)
{
    if (! image.isValid())
        return {};
    auto img = image;
    // Only the longer side is limited, which keeps the proportions: 600 × 400 becomes 160 × 107.
    // Smaller pictures keep their size and are not enlarged. The limit also bounds the text, as
    // the picture travels inside every About push after it.
    const int larger = std::max (img.getWidth(), img.getHeight());
    if (larger > 160)
        img = img.rescaled (juce::roundToInt (img.getWidth() * 160.0 / larger), juce::roundToInt (img.getHeight() * 160.0 / larger),
                            juce::Graphics::highResamplingQuality);
    juce::MemoryOutputStream png;
    if (! juce::PNGImageFormat().writeImageToStream (img, png))
        return {};
    return "data:image/png;base64," + juce::Base64::toBase64 (png.getData(), png.getDataSize());
}

// The target is a pointer to one of the snapshot's text members, so one method serves all the
// pictures. It is applied only on arrival, to the snapshot of that moment, which the generation
// check has shown to be the same track's.
void NowPlayingPageComponent::downloadAboutImage (const juce::String& url, juce::String AboutSnapshot::* target, int forGeneration,
                                                  int imageGeneration)
{
    if (url.isEmpty())
        return;
    juce::Component::SafePointer<NowPlayingPageComponent> safe (this);
    audioDb().downloadImageAsync (url, [safe, target, forGeneration] (const juce::Image& image)
    {
        // The null test must stay first, since the next one reads through the pointer. A failed
        // picture is ignored without a push, as its text has already been sent.
        if (safe == nullptr || forGeneration != safe->aboutGeneration || ! image.isValid())
            return;
        const auto dataUrl = aboutImageDataUrl (image);
        if (dataUrl.isEmpty())
            return;
        safe->about.*target = dataUrl;
        safe->pushTrackAbout();
    }, imageGeneration);
}

juce::var NowPlayingPageComponent::buildAboutPayload (const AboutSnapshot& s, bool available, const juce::StringArray& chips)
{
    using namespace nowplaying_about;
    auto* root = new juce::DynamicObject();
    // The var owns the object from here on, so the early return below neither leaks nor needs a
    // cleanup.
    juce::var payload (root);
    root->setProperty ("available", available);
    if (! available)
        return payload;
    root->setProperty ("chips", toVar (chips));

    // The facts come first and keep their spelling; a tag that differs from one only in case is
    // left out.
    juce::StringArray artistTags = s.artistFacts;
    for (const auto& t : s.mergedArtistTags)
        if (! artistTags.contains (t, true))
            artistTags.add (t);
    const auto bio = firstNonEmpty ({ s.artistBio, s.mergedArtistBio });
    const auto artistImage = firstNonEmpty ({ s.artistImage, s.mergedArtistImage });
    // The whole section is left out when it would be empty, so its presence tells the page there
    // is something to show. The album, info and track parts follow the same rule.
    if (bio.isNotEmpty() || artistImage.isNotEmpty() || ! artistTags.isEmpty() || s.artistRatingVotes > 0)
    {
        auto* a = new juce::DynamicObject();
        a->setProperty ("bio", bio);
        a->setProperty ("image", artistImage);
        a->setProperty ("rating", s.artistRating);
        a->setProperty ("ratingVotes", s.artistRatingVotes);
        a->setProperty ("tags", toVar (artistTags));
        root->setProperty ("artist", juce::var (a));
    }

    juce::StringArray albumTags = s.albumTags;
    if (s.itunesGenre.isNotEmpty() && ! albumTags.contains (s.itunesGenre, true))
        albumTags.add (s.itunesGenre);
    // Each field is chosen on its own, in the order AudioDB, merged sources, iTunes. An album can
    // therefore take its name from the first and its year from the third, whatever order the
    // answers came in.
    const auto name = firstNonEmpty ({ s.albumName, s.mergedAlbumName, s.itunesAlbumName });
    const auto year = firstNonEmpty ({ s.albumYear, s.mergedAlbumYear, s.itunesAlbumYear });
    const auto desc = firstNonEmpty ({ s.albumDesc, s.mergedAlbumNotes, s.itunesAlbumDesc });
    const auto albumImage = firstNonEmpty ({ s.albumImage, s.mergedAlbumImage, s.itunesAlbumImage });
    if (name.isNotEmpty() || year.isNotEmpty() || desc.isNotEmpty() || albumImage.isNotEmpty() || ! albumTags.isEmpty()
        || s.albumRatingVotes > 0)
    {
        auto* a = new juce::DynamicObject();
        a->setProperty ("name", name);
        a->setProperty ("year", year);
        a->setProperty ("desc", desc);
        a->setProperty ("image", albumImage);
        a->setProperty ("rating", s.albumRating);
        a->setProperty ("ratingVotes", s.albumRatingVotes);
        a->setProperty ("tags", toVar (albumTags));
        root->setProperty ("album", juce::var (a));
    }

    juce::Array<juce::var> info;
    const std::pair<const char*, juce::String> rows[] = { { "Release", s.releaseInfo }, { "Duration", s.durationInfo },
                                                          { "Track", s.trackNumberInfo }, { "Copyright", s.copyrightInfo } };
    // Rows without a value are skipped and the others keep their order. The labels are translation
    // keys and are translated at each build, so they follow the current language.
    for (const auto& [label, value] : rows)
        if (value.isNotEmpty())
        {
            auto* row = new juce::DynamicObject();
            row->setProperty ("k", juce::translate (label));
            row->setProperty ("v", value);
            info.add (juce::var (row));
        }
    if (! info.isEmpty())
        root->setProperty ("info", info);
    if (s.trackDone && s.trackDesc.isNotEmpty())
    {
        auto* t = new juce::DynamicObject();
        t->setProperty ("desc", s.trackDesc);
        root->setProperty ("track", juce::var (t));
    }
    // True once all six lookups have answered or were never needed. Pictures are not counted: one
    // may still arrive afterwards and cause another push.
    root->setProperty ("remoteDone", s.artistDone && s.albumDone && s.trackDone && s.mergedArtistDone && s.mergedReleaseDone && s.itunesDone);
    root->setProperty ("artistTitle", juce::translate ("ArtistBiography"));
    root->setProperty ("albumTitle", juce::translate ("AlbumIntro"));
    root->setProperty ("trackTitle", juce::translate ("TrackIntro"));
    return payload;
}

void NowPlayingPageComponent::pushTrackAbout()
{
    if (! pageReady || webView == nullptr)
        return;
    // Built anew from the snapshot on every call, so each answer sends all that is known so far
    // and the page never has to merge pieces. Radio and an empty player are sent as not available.
    lastAboutJson = juce::JSON::toString (buildAboutPayload (about, hasTrack && ! isRadio, aboutChips()));
    evaluate ("updateNowPlayingAbout(" + lastAboutJson + ")");
}
