// The now-playing page's cached state, its pushes into the skin, the playback callbacks and the
// skin's life (readiness, visibility, size, reload, settings, backdrop).
#include "UI/NowPlayingPageComponent.h"
#include "UI/NowPlayingStateFields.h"
#include "UI/PlaybackBus.h"
#include "UI/Theme.h"
#include "Platform/WebViewNativeHelpers.h"
#include "Library/CoverManager.h"
#include "Library/MusicLibrary.h"
#include "Utils/PlaybackEngine.h"
#include "Utils/SafeFileIO.h"
#include "Utils/SharedSettings.h"
#include "Utils/StringUtil.h"
#include "Web/WebViewPageSetup.h"

namespace
{
juce::String toJson (juce::DynamicObject* object)
{
    return juce::JSON::toString (juce::var (object), false);
}
} // namespace

NowPlayingPageComponent::NowPlayingPageComponent()
{
    setOpaque (false);
}

NowPlayingPageComponent::~NowPlayingPageComponent()
{
    WebViewPageSetup::clearNowPlayingHostBackground();
    juce::Timer::stopTimer();
    juce::MultiTimer::stopTimer (radioTimerId);
    juce::MultiTimer::stopTimer (skinCheckTimerId);
    if (playbackBus != nullptr)
        playbackBus->remove (this);
    webView.reset();
    masterReference.clear();
}

//==============================================================================
void NowPlayingPageComponent::updateTrackFromEngine()
{
    if (engine == nullptr)
        return;
    auto& e = *engine;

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
        auto station = e.radioActive.load() ? e.radioName : (e.pageFallbackActive.load() ? e.fallbackName : juce::String());
        if (station.isEmpty())
            station = radioStationName;
        if (station.isEmpty())
            station = juce::translate ("InternetRadio");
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
    integratedLufs = track.isVideo ? MusicFile::lufsNotMeasured : track.integratedLufs;
}

void NowPlayingPageComponent::durationAndPosition (double& duration, double& position) const
{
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
    if (webView != nullptr)
        webView->evaluateJavascript (script);
}

void NowPlayingPageComponent::pushState()
{
    if (! pageReady || webView == nullptr)
        return;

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
    if (integratedLufs > MusicFile::lufsNotMeasured)
        in.lufs = juce::String (integratedLufs, 1) + " " + juce::translate ("LUFS");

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
    auto* o = new juce::DynamicObject();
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
    juce::DynamicObject* payload;
    if (engine->appleMusicMirrorActive.load())
    {
        payload = NowPlayingStateFields::buildAppleMusicQueuePayload (engine->appleMusicMirror);
        queueSize = engine->appleMusicMirror.queue.size();
    }
    else
    {
        payload = NowPlayingStateFields::buildQueuePayload (engine->playbackFiles, engine->currentIndex.load(), -1);
        queueSize = engine->playbackFiles.size();
    }
    evaluate ("updateNowPlayingQueue(" + toJson (payload) + ")");
}

void NowPlayingPageComponent::pushLyrics()
{
    if (! pageReady || webView == nullptr || engine == nullptr)
        return;
    evaluate ("updateNowPlayingLyrics(" + toJson (NowPlayingStateFields::buildLyricsPayload (engine->currentLyrics)) + ")");
}

void NowPlayingPageComponent::pushTrackEvent (const char* type, const MusicFile& track)
{
    if (webView == nullptr || ! pageReady)
        return;
    auto* o = new juce::DynamicObject();
    o->setProperty ("type", juce::String (type));
    o->setProperty ("title", track.title.isNotEmpty() ? track.title : track.fileName);
    o->setProperty ("artist", track.artist);
    o->setProperty ("album", track.album);
    o->setProperty ("filePath", track.filePath);
    o->setProperty ("coverKey", CoverManager::getPreferredCoverKey (track));
    evaluate ("window.__skinOnTrackEvent && __skinOnTrackEvent(" + toJson (o) + ")");
}

//==============================================================================
void NowPlayingPageComponent::applyProgressRule (double ratio)
{
    ratio = juce::jlimit (0.0, 1.0, ratio);
    if (std::abs (ratio - progress) >= 0.0005)
    {
        progress = ratio;
        pushStateProgress();
    }
}

void NowPlayingPageComponent::onPlaybackProgress (double position, double duration)
{
    if (duration <= 0.0)
        return;
    applyProgressRule (position / duration);
}

void NowPlayingPageComponent::onSeeked (double seconds)
{
    if (engine == nullptr)
        return;
    engine->currentLyrics.setCurrentTime (seconds, (double) engine->lyricsTimeOffset);
    double duration, position;
    durationAndPosition (duration, position);
    if (duration > 0.0)
        applyProgressRule (seconds / duration);
}

void NowPlayingPageComponent::onPlaybackStarted (const MusicFile&)
{
    updateTrackFromEngine();
    isPlaying = true;
    ++placement;
    pushState();
    pushQueue();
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
    updateTrackFromEngine();
    isPlaying = false;
    pushState();
}

void NowPlayingPageComponent::onNetworkStreamFailed (const juce::String&, const juce::String&)
{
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
    if (track.format == "Radio" && track.title.isNotEmpty())
        radioStationName = track.title;
    updateTrackFromEngine();
    ++coverVer;
    activeLyric = -1;
    pushState();
    pushQueue();
    pushLyrics();
}

void NowPlayingPageComponent::onQueueChanged()
{
    if (engine != nullptr)
        queueSize = engine->playbackFiles.size();
    pushState();
    pushQueue();
}

void NowPlayingPageComponent::onAlbumArtLoaded (const juce::Image&)
{
    updateTrackFromEngine();
    ++coverVer;
    pushState();
}

void NowPlayingPageComponent::onHighResCoverLoaded (const juce::Image& image) { onAlbumArtLoaded (image); }

void NowPlayingPageComponent::onFavoriteStateChanged (const juce::String& path, bool)
{
    if (engine != nullptr && path == engine->currentFile.filePath)
        pushState();
}

//==============================================================================
void NowPlayingPageComponent::timerCallback()
{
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
        updateTrackFromEngine();
        isPlaying = engine != nullptr && (engine->isPlaying.load() || engine->radioActive.load());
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
}

void NowPlayingPageComponent::handlePageReady()
{
    juce::Timer::stopTimer();
    pageReady = true;
    pushState();
    pushQueue();
    pushLyrics();
    nudgeWebViewBounds();
    if (webView != nullptr)
        npSetWebViewOpaque (*webView, Theme::Colours::backgroundMain.withAlpha ((juce::uint8) 255));
    lastBackdropHash = 0;
    if (getBackdropImage)
        pushNativeBackdrop (getBackdropImage());
}

void NowPlayingPageComponent::visibilityChanged()
{
    if (! isVisible())
        return;
    juce::Logger::writeToLog ("[NowPlaying] visibilityChanged: became visible");
    if (webView == nullptr && ! getLocalBounds().isEmpty())
        setupWebView();
    pushState();
    pushQueue();
    pushLyrics();
    lastBackdropHash = 0;
    if (getBackdropImage)
        pushNativeBackdrop (getBackdropImage());
}

void NowPlayingPageComponent::resized()
{
    if (webView == nullptr && isVisible() && ! getLocalBounds().isEmpty())
        setupWebView();
    if (webView != nullptr)
        webView->setBounds (getLocalBounds());

    if (! getLocalBounds().isEmpty())
    {
        auto* top = getTopLevelComponent();
        const auto area = top != nullptr ? top->getLocalArea (this, getLocalBounds()) : getBounds();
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
    const auto skin = WebViewPageSetup::resolveNowPlayingSkin();
    const int nonce = WebViewPageSetup::getNowPlayingSkinReloadNonce();
    if (skin.entryFile.getFullPathName() == loadedSkinEntry && nonce == skinReloadNonce)
        return;

    pageReady = false;
    webView.reset();
    setupWebView();
    skinReloadNonce = nonce;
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
    if (folderPath.isNotEmpty() && rootPath.isNotEmpty()
        && (folderPath.equalsIgnoreCase (rootPath)
            || folderPath.toLowerCase().startsWith (rootPath.toLowerCase().trimCharactersAtEnd ("/") + "/")))
        return "skinSettings_" + folder.getFileName();

    if (folderPath.isEmpty() || ! folder.exists())
        return "skinSettings_default";
    return "skinSettings_external_" + juce::String (folderPath.hashCode64());
}

juce::String NowPlayingPageComponent::sanitisedSkinSettings (const juce::String& stored)
{
    juce::var parsed;
    juce::String error;
    if (stored.length() > 1024 * 1024 || ! korvo::safeio::parseJson (stored, parsed, error) || parsed.getDynamicObject() == nullptr)
        return "{}";
    return juce::JSON::toString (parsed, true);
}

void NowPlayingPageComponent::pushSkinSettings()
{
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

    auto clip = image.getBounds();
    auto* root = getTopLevelComponent();
    if (root != nullptr && root->getWidth() > 0 && root->getHeight() > 0)
    {
        const auto r = root->getLocalArea (this, getLocalBounds());
        if (r.isEmpty())
            return;
        const double sx = (double) image.getWidth() / root->getWidth();
        const double sy = (double) image.getHeight() / root->getHeight();
        const juce::Rectangle<int> scaled (juce::roundToInt (r.getX() * sx), juce::roundToInt (r.getY() * sy),
                                           juce::roundToInt (r.getWidth() * sx), juce::roundToInt (r.getHeight() * sy));
        clip = scaled.getIntersection (image.getBounds());
        if (clip.isEmpty())
            return;
        lastBackdropBounds = r;
    }
    WebViewPageSetup::pushBackdropToWebView (juce::Component::SafePointer<korvo::WebBrowserComponent> (webView.get()),
                                             image.getClippedImage (clip), lastBackdropHash);
}
