// The main window's timers (playback clock, animations, watchers) and its playback callbacks.
#include "UI/Shell/MainComponent.h"
#include "UI/Shell/MainComponentInternal.h"
#include "UI/DesktopWallpaperManager.h"
#include "UI/WallpaperBridgeManager.h"
#include "Web/WallpaperProtocol.h"
#include "UI/Shell/SystemShellManager.h"
#include "UI/Shell/ToolsManager.h"
#include "AI/AIChatWindow.h"
#include "UI/Shell/VisualizationManager.h"
#include "Platform/PlatformUtils.h"
#include "Online/LrcGet.h"
#include "UI/Theme/Theme.h"
#include "UI/Torrent/TorrentUiHooks.h"
#include "Utils/Downloads/TorrentDownloadManager.h"

using mainwindow::logLine;

void MainComponent::timerCallback (int timerID)
{
    switch (timerID)
    {
        case levelTimerId:          onPlaybackTick(); break;
        case visualizationTimerId:
            if (! isVisualizationActive() || ! visualizationManager->visualizationTick())
                stopTimer (visualizationTimerId);
            else if (const int period = visualizationManager->isVideoBackgroundOpen() ? 16 : 33;
                     getTimerInterval (visualizationTimerId) != period)
                startTimer (visualizationTimerId, period);
            break;
        case uiAnimationTimerId:    onUIAnimationTimer(); break;
        case displayCheckTimerId:   onDisplayCheck(); break;
        case idlePopupTimerId:      onIdleCheck(); break;
        case downloadBadgeTimerId:  onDownloadBadgeTimer(); break;
        default:                    break;
    }
}

void MainComponent::startTimerIfStopped (int id, int ms)
{
    if (! isTimerRunning (id))
        startTimer (id, ms);
}

void MainComponent::ensureUIAnimationTimerRunning()
{
    if (! isTimerRunning (uiAnimationTimerId) || getTimerInterval (uiAnimationTimerId) != 33)
        startTimer (uiAnimationTimerId, 33);
}

//==================================================================================================
// Timer 0: the program's playback clock. The engine has no clock of its own: progress and the
// end of a track are found here.
void MainComponent::onPlaybackTick()
{
    auto& e = playbackEngine;
    ++progressTickCount;
    const bool evenTick = (progressTickCount % 2) == 0;
    // A next track that has begun to sound becomes the current one before anything below reads
    // the position, the lyrics or the current file.
    e.followGaplessNext();

    const bool nativeStream = e.radioActive.load();
    const bool stream = nativeStream || e.pageFallbackActive.load();
    const bool playing = e.isPlaying.load() || nativeStream;
    const bool mirror = e.appleMusicMirrorActive.load();
    const bool playingOrMirror = playing || (mirror && e.appleMusicIsPlaying.load());
    const int index = e.currentIndex.load();
    const bool hasSource = index >= 0 ? (e.isSourceLoaded() || nativeStream || stream) : stream;

    // The analyser costs the audio thread an FFT every 1024 samples: it runs only while shown.
    e.fftAnalyzer.enabled.store (playing && isSpectrumWanted(), std::memory_order_relaxed);

    // The lyrics follow their source: a stream has none, a file its own.
    if (wallpaperBridge != nullptr)
    {
        const auto key = stream ? juce::String ("<stream>") : e.currentFile.filePath;
        if (key != wallpaperBridge->lyricsSourceKey)
        {
            wallpaperBridge->lyricsSourceKey = key;
            wallpaperBridge->pushLyricsForCurrentFile();
        }
    }

    if (! hasSource && ! mirror)
    {
        stopTimer (levelTimerId);
        return;
    }

    double position = 0.0, duration = 0.0;
    if (! stream)
    {
        position = e.getAccuratePlaybackPosition();
        duration = e.getTransportLengthSeconds();
    }

    if (duration > 0.0)
    {
        // ---- Hook: while the seek bar is dragged the tick skips to the end-of-track check; the
        //      spectrum frames and the now-playing progress go to the pages here.
        if (stream)
            return;
        if (playingOrMirror)
            e.advanceLyricsClock (position);
        if (wallpaperManager != nullptr && wallpaperManager->isEnabled() && playingOrMirror)
        {
            float levels[128];
            for (int i = 0; i < 128; ++i)
                levels[i] = e.fftAnalyzer.getDisplay (i);
            wallpaperManager->setPlaybackFeed (position, duration, WallpaperProtocol::audioScript (levels, 128));
        }
        if (evenTick)
        {
            if (playingOrMirror || std::abs (position - lastProgressPosition) > 0.01)
                e.notifyPlaybackProgress (position, duration);
            lastProgressPosition = position;
        }
    }

    if (! stream && ! mirror)
        e.checkTrackEnd();
}

bool MainComponent::isSpectrumWanted() const
{
    const auto view = getCurrentView();
    if (isVisualizationActive() || view == MainView::NowPlaying || isDesktopWallpaperEnabled()
        || (view == MainView::Radio && playbackEngine.radioActive.load()))
        return true;
    if (toolsManager != nullptr)
        if (auto* chat = toolsManager->getAIChatWindow(); chat != nullptr && chat->isVisible())
            return true;
    // The DSP page draws the spectrum too, and remote clients read it.
    return view == MainView::Dsp || playbackEngine.fftAnalyzer.readRemotelyWithin (2000);
}

//==================================================================================================
// Timer 2: window animations and the layout deferred while the window edge is dragged.
void MainComponent::onUIAnimationTimer()
{
    bool updated = false;
    if (layoutAnimationPending)
    {
        if (isLeftButtonHeld())
            return;
        layoutAnimationPending = false;
        resized();
        if (layoutAnimationPending)
        {
            uiAnimatorUpdater.update();
            updated = true;
        }
    }

    // The bottom bar and the page entrance run on this updater.
    const bool animating = uiAnimatorUpdater.getNumAnimators() > 0;
    if (animating && ! updated)
        uiAnimatorUpdater.update();
    const bool stillAnimating = uiAnimatorUpdater.getNumAnimators() > 0;

    const auto now = (juce::int64) juce::Time::getMillisecondCounter();
    if (! layoutAnimationPending && ! stillAnimating && now - lastAnimationTickMs > 500)
    {
        stopTimer (uiAnimationTimerId);
        return;
    }
    ensureUIAnimationTimerRunning();
    // The sparkles advance once per paint: they move while this timer runs. Only their own small
    // areas are redrawn, not the window.
    if (! reduceMotion)
        repaintSparkles();
}

bool MainComponent::isLeftButtonHeld() const
{
    if (leftButtonProbe)
        return leftButtonProbe();
    return juce::ModifierKeys::getCurrentModifiersRealtime().isLeftButtonDown();
}

void MainComponent::mouseMove (const juce::MouseEvent&)
{
    lastAnimationTickMs = (juce::int64) juce::Time::getMillisecondCounter();
}

// Timer 3: a changed display layout re-fits the window.
void MainComponent::onDisplayCheck()
{
    const auto signature = PlatformUtils::getDisplaySignature();
    if (signature == systemShellManager->lastDisplaySignature)
        return;
    systemShellManager->lastDisplaySignature = signature;
    logLine ("[MainComponent] Display configuration changed: " + signature);
    applyMainWindowSize();
    systemShellManager->keepMiniPlayerOnScreen();
}

// Timer 6: the title bar's downloads button is lit while a download is unfinished.
void MainComponent::onDownloadBadgeTimer()
{
    const auto* downloads = torrentui::managerIfCreated();
    const int count = downloads != nullptr ? downloads->getActiveTaskCount() : 0;
    if (count == activeDownloadCount)
        return;
    activeDownloadCount = count;
    if (titleBar != nullptr)
        titleBar->downloadsButton.setToggleState (count > 0, juce::dontSendNotification);
}

//==================================================================================================
// Playback callbacks (message thread).
void MainComponent::onPlaybackStarted (const MusicFile&)
{
    lastPlaybackActivityMs = juce::Time::currentTimeMillis();
    setHomePlaybackActive (true);
    hideIdlePopupOnPlayback();
    startTimerIfStopped (idlePopupTimerId, 10000);
    startTimerIfStopped (levelTimerId, 33);
    if (isVisualizationActive())
        startTimer (visualizationTimerId, 16);
    if (playbackEngine.radioActive.load() || playbackEngine.pageFallbackActive.load())
        visualizationManager->closeVideoBackground();
    updateBottomBarDisplay();
    if (onPlaybackStateChanged)
        onPlaybackStateChanged();
}

void MainComponent::onPlaybackResumed()
{
    setHomePlaybackActive (true);
    lastPlaybackActivityMs = juce::Time::currentTimeMillis();
    hideIdlePopupOnPlayback();
    startTimerIfStopped (idlePopupTimerId, 10000);
    startTimer (levelTimerId, 33);
    if (isVisualizationActive())
        startTimer (visualizationTimerId, 16);
}

void MainComponent::onPlaybackPaused()
{
    setHomePlaybackActive (false);
    stopTimer (levelTimerId);
    if (isVisualizationActive())
        stopTimer (visualizationTimerId);
    if (onPlaybackStateChanged)
        onPlaybackStateChanged();
}

void MainComponent::onSeeked (double)
{
    // Paused, the playback clock rests: a seek's new place reaches the bottom bar and the pages
    // at once, as the clock would post it.
    auto& e = playbackEngine;
    if (isTimerRunning (levelTimerId) || e.radioActive.load() || e.pageFallbackActive.load())
        return;
    const auto duration = e.getTransportLengthSeconds();
    if (duration <= 0.0)
        return;
    const auto position = e.getAccuratePlaybackPosition();
    e.notifyPlaybackProgress (position, duration);
    lastProgressPosition = position;
}

void MainComponent::onPlaybackStopped()
{
    setHomePlaybackActive (false);
    stopTimer (levelTimerId);
    stopTimer (visualizationTimerId);
    if (onPlaybackStateChanged)
        onPlaybackStateChanged();
    lastPlaybackActivityMs = juce::Time::currentTimeMillis();
    hideIdlePopupOnPlayback();
    startTimerIfStopped (idlePopupTimerId, 10000);
    updateBottomBarDisplay();
}

void MainComponent::onCurrentFileChanged (const MusicFile&, int)
{
    if (onPlaybackStateChanged)
        onPlaybackStateChanged();
    // The transport strip is not a listener of its own yet: it follows the file here.
    updateBottomBarDisplay();
    systemShellManager->updateMiniPlayerCover();
}

void MainComponent::onAlbumArtLoaded (const juce::Image&)
{
    if (visualizationManager != nullptr)
        visualizationManager->generateBlurredBackground();
    updateBottomBarDisplay();
    systemShellManager->updateMiniPlayerDisplay();
    repaint();
}

void MainComponent::onHighResCoverLoaded (const juce::Image&)
{
    systemShellManager->updateMiniPlayerDisplay();
}

// The bar's lyric badge: matched when the track has lyrics (a local track: its ".lrc" beside it).
void MainComponent::onLyricsLoaded (const juce::File&, bool loaded)
{
    const auto& file = playbackEngine.currentFile;
    if (file.isVideo)
        return;
    auto found = loaded;
    if (juce::File::isAbsolutePath (file.filePath))
        found = found || LrcGet::getLrcFileForAudio (juce::File (file.filePath)).existsAsFile();
    if (found)
        bottomBar.setLyricStatus (TRANS ("LyricMatched"), Theme::Colours::limeGreen);
    else
        bottomBar.setLyricStatus (TRANS ("NoLyric"), Theme::Colours::textSecondary);
}

void MainComponent::onLyricsCleared()
{
    onLyricsLoaded ({}, false);
}

void MainComponent::onVolumeChanged (float)
{
    // The transport bar's slider follows the level as a listener of its own.
}
