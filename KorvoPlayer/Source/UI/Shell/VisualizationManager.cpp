#include "UI/Shell/VisualizationManager.h"
#include "Library/CoverManager.h"
#include "UI/Controls/NotificationManager.h"
#include "Remote/HttpServer.h"
#include "Remote/OscManager.h"
#include "Utils/Engine/PlaybackEngine.h"
#include "UI/Queue/QueueCoverFlowComponent.h"
#include "UI/PageManager.h"
#include "UI/NowPlayingPageComponent.h"
#include "UI/WindowGeometry.h"
#include "Utils/SharedSettings.h"

struct VisualizationManager::FrameArrivals : public juce::AsyncUpdater
{
    explicit FrameArrivals (VisualizationManager& m) : manager (m) {}
    ~FrameArrivals() override { cancelPendingUpdate(); }

    void handleAsyncUpdate() override
    {
        if (manager.active && manager.videoMode && manager.renderer != nullptr)
            manager.feedVideoFrame();
    }

    VisualizationManager& manager;
};

struct VisualizationManager::QueueFollower : public PlaybackStateListener
{
    explicit QueueFollower (VisualizationManager& m) : manager (m) { manager.host.engine.addPlaybackListener (this); }
    ~QueueFollower() override { manager.host.engine.removePlaybackListener (this); }

    void onQueueChanged() override { manager.followQueue(); }
    // A new list comes with the play of its first entry, without a queue notice.
    void onCurrentFileChanged (const MusicFile&, int) override { manager.followQueue(); }

    VisualizationManager& manager;
};

VisualizationManager::VisualizationManager (Host h)
    : host (std::move (h)), frameArrivals (std::make_unique<FrameArrivals> (*this))
{
    if (auto* settings = SharedSettings::getAppProperties().getUserSettings())
    {
        const int audio = settings->getIntValue ("visualizationEffectAudio", -1);
        if ((audio >= 0 && audio <= 5) || audio == 14)
            currentEffect = audioEffect = audio;
        const int video = settings->getIntValue ("visualizationEffectVideo", -1);
        if (video >= 6 && video <= 13)
            videoEffect = video;
        const int style = settings->getIntValue ("visualizationStaticStyle", 0);
        if (style >= 0 && style <= 30)
            staticStyle = style;
        blurRadius = juce::jlimit (1, 200, settings->getIntValue ("backgroundBlurRadius", 24));
        blurIterations = juce::jlimit (1, 10, settings->getIntValue ("backgroundBlurIterations", 2));
    }
}

void VisualizationManager::generateBlurredBackground()
{
    if (videoMode)
        return;
    const int w = host.window.getWidth(), h = host.window.getHeight();
    if (w <= 0 || h <= 0)
        return;
    blurredWidth = w;
    blurredHeight = h;
    auto& engine = host.engine;
    BlurredBackground::Request r;
    r.imageKey = engine.currentFile.coverArtCacheKey.isNotEmpty() ? engine.currentFile.coverArtCacheKey : engine.currentFile.filePath;
    r.cover = engine.getCurrentAlbumArt();
    r.width = w;
    r.height = h;
    r.radius = blurRadius;
    r.iterations = blurIterations;
    juce::Component::SafePointer<juce::Component> window (&host.window);
    blurred.request (std::move (r), [this, window] (const juce::Image& image)
    {
        if (window == nullptr)
            return;
        blurredBackground = image;
        // The now-playing page's skin shows its part of it; the radio page paints over it.
        if (auto* pages = host.pages ? host.pages() : nullptr)
        {
            if (auto* nowPlaying = dynamic_cast<NowPlayingPageComponent*> (pages->getPage (PageManager::Slot::NowPlaying)))
                nowPlaying->pushNativeBackdrop (image);
            if (auto* radio = pages->getPage (PageManager::Slot::Radio))
                radio->repaint();
        }
        if (onBlurredBackgroundChanged)
            onBlurredBackgroundChanged (image);
        updateBackgroundImage();
        host.window.repaint();
    });
}

void VisualizationManager::refreshOutputLatency()
{
    double seconds = 0.0;
    if (auto* device = host.engine.getOpenDevice())
        if (const double rate = device->getCurrentSampleRate(); rate > 0.0)
            seconds = (device->getOutputLatencyInSamples() + device->getCurrentBufferSizeSamples()) / rate;
    if (outputLatency->exchange (seconds) != seconds)
        juce::Logger::writeToLog ("[Video] output latency " + juce::String (seconds * 1000.0, 1) + " ms");
}

double VisualizationManager::getAudioOutputPosition() const
{
    return std::max (0.0, host.engine.transportSource.getCurrentPosition() - outputLatency->load());
}

void VisualizationManager::ensureDefaultVisualizationBackground()
{
    const int w = host.window.getWidth(), h = host.window.getHeight();
    if (w <= 0 || h <= 0)
        return;
    if (! defaultBackground.isValid() || defaultBackground.getWidth() != w || defaultBackground.getHeight() != h)
        defaultBackground = BlurredBackground::makeDefault (w, h);
}

void VisualizationManager::setVisualizationEffect (int effect)
{
    if (! juce::isPositiveAndBelow (effect, 15) || effect == currentEffect)
        return;
    applyVisualizationEffect (effect);
    // Remote listeners hear the effect that was asked for, also when the remembered one stays.
    auto& engine = host.engine;
    const auto name = ShaderVisualizationCommon::getEffectName ((ShaderVisualizationCommon::EffectType) effect);
    if (engine.oscManager != nullptr)
        engine.oscManager->send ("/player/visualization/effect", name);
    if (engine.httpServer != nullptr)
        engine.httpServer->pushRemoteEvent ("visualizationEffect", name);
    if (host.menuStateChanged)
        host.menuStateChanged();
}

void VisualizationManager::applyVisualizationEffect (int effect)
{
    currentEffect = effect;
    if (effect != ShaderVisualizationCommon::StaticBackground && renderer != nullptr)
        renderer->setCurrentEffect ((ShaderVisualizationCommon::EffectType) effect);
    // Remembered per source kind: a video effect only while a video plays.
    if (auto* settings = SharedSettings::getAppProperties().getUserSettings())
    {
        if (ShaderVisualizationCommon::isVideoFamily (effect))
        {
            if (videoMode)
            {
                videoEffect = effect;
                settings->setValue ("visualizationEffectVideo", effect);
            }
        }
        else
        {
            audioEffect = effect;
            settings->setValue ("visualizationEffectAudio", effect);
        }
    }
    syncVisualizationState();
    applyPauseRule();
    if (overlay != nullptr)
        overlay->setEffect ((ShaderVisualizationCommon::EffectType) currentEffect);
}

void VisualizationManager::applyPauseRule()
{
    if (renderer == nullptr)
        return;
    const bool staticBackground = currentEffect == ShaderVisualizationCommon::StaticBackground;
    if (staticBackground || ! active)
        renderer->pauseRendering();
    renderer->setVisible (active && ! staticBackground);
}

void VisualizationManager::syncVisualizationState()
{
    if (! active)
        return;
    const int wanted = videoMode ? videoEffect : audioEffect;
    if (wanted != currentEffect)
    {
        currentEffect = wanted;
        if (wanted != ShaderVisualizationCommon::StaticBackground && renderer != nullptr)
            renderer->setCurrentEffect ((ShaderVisualizationCommon::EffectType) wanted);
    }
    applyPauseRule();
    updateBackgroundImage();
    if (overlay != nullptr)
    {
        overlay->setVideoMode (videoMode);
        overlay->setEffect ((ShaderVisualizationCommon::EffectType) currentEffect);
    }
}

void VisualizationManager::createOverlay()
{
    auto& window = host.window;
    auto& engine = host.engine;
    overlay = std::make_unique<VisualizationOverlay>();
    auto& o = *overlay;
    o.engine = &engine;
    window.addChildComponent (o);
    engine.addPlaybackListener (&o);

    // The manager outlives its overlay: plain captures of `this` are safe.
    o.onExitRequested = [this] { exitVisualizationMode(); };
    o.onEffectSelected = [this] (ShaderVisualizationCommon::EffectType e)
    {
        if ((int) e != currentEffect)
            applyVisualizationEffect ((int) e);
        // A choice the source kind does not allow falls back: show what is in force.
        syncVisualizationState();
    };
    o.onStaticStyleSelected = [this] (int style)
    {
        staticStyle = style;
        if (auto* settings = SharedSettings::getAppProperties().getUserSettings())
            settings->setValue ("visualizationStaticStyle", style);
    };
    o.getSettingsFile = [] { return SharedSettings::getAppProperties().getUserSettings(); };
    o.onVideoEffectParamsChanged = [this] (const VideoEffectParams& params)
    {
        if (renderer != nullptr)
            renderer->setEffectParams (params);
    };
    o.onPointerMoved = [this] (juce::Point<float> p)
    {
        if (renderer != nullptr)
            renderer->setPointerPosition (p);
    };
    o.onKeyPressed = [this] (const juce::KeyPress& key) { return host.window.keyPressed (key); };
    o.onToggleQueue = [this] { toggleQueueCoverFlow(); };
    o.onToggleMiniPlayer = [this]
    {
        if (host.toggleMiniPlayer)
            host.toggleMiniPlayer();
    };
    // Full screen and maximise both go through the window (on X11 the framework's maximise is full screen).
    auto toggleWindow = [this]
    {
        if (auto* window = host.mainWindow ? host.mainWindow() : nullptr)
            WindowGeometry::toggleMaximised (*window);
    };
    o.onToggleFullscreen = toggleWindow;
    o.onToggleMaximise = toggleWindow;
    o.isFullscreen = [this]
    {
        auto* window = host.mainWindow ? host.mainWindow() : nullptr;
        return window != nullptr && window->isFullScreen();
    };
    o.karaoke.connectTo (engine);
    // No stem beside the track: the vocal separation tool makes one (the folder watcher then
    // finds it).
    o.karaoke.onRequestSeparation = [this] (const juce::String& path)
    {
        if (host.openVocalSeparation)
            host.openVocalSeparation (path);
    };
    o.isSoftwareRenderer = [this] { return renderer != nullptr && renderer->isSoftwareRenderer(); };
    // The video's own size (frames reach the renderer shrunk to the window).
    o.getVideoFrameSize = [this]
    {
        if (videoBackground == nullptr || videoBackground->extractor == nullptr)
            return juce::Point<int>();
        return juce::Point<int> (videoBackground->extractor->width.load(), videoBackground->extractor->height.load());
    };

    if (auto* settings = SharedSettings::getAppProperties().getUserSettings())
    {
        o.setCoverOpacity ((float) settings->getDoubleValue ("visCoverOpacity", 0.75));
        o.setCoverShape (settings->getIntValue ("visCoverShape", 0));
        o.setCoverZoom ((float) settings->getDoubleValue ("visCoverZoom", 1.0));
    }
    o.onShowLyricsSettings = [this]
    {
        if (host.showLyricsSettings)
            host.showLyricsSettings();
    };
    o.onShowProperties = [this]
    {
        const auto track = host.engine.currentFile;
        if (host.showProperties && track.filePath.isNotEmpty())
            host.showProperties (track);
    };
    o.onSearchLyrics = [this] (const MusicFile& track)
    {
        host.engine.searchAndDownloadLyrics (track, [] (bool ok, const juce::String& message)
        {
            NotificationManager::getInstance().showSystemNotification (TRANS ("Lyrics"), message,
                                                                       ok ? NotificationToast::Style::Success : NotificationToast::Style::Warning,
                                                                       nullptr, {}, {}, {});
        });
    };
    o.setStaticStyle (staticStyle);
    o.onCurrentFileChanged (engine.currentFile, engine.currentIndex.load());
    o.onAlbumArtLoaded (engine.getCurrentAlbumArt());
    o.onPlaybackModeChanged (engine.playbackMode);
    o.onVolumeChanged (engine.getVolumeTarget());
    o.onMuteStateChanged (engine.isMuted.load());
    o.attachLyrics (&engine.currentLyrics, [&engine] { return engine.getAccuratePlaybackPosition(); });
    if (auto* sheet = host.lyricsSettings ? host.lyricsSettings() : nullptr)
        o.attachLyricsSettings (*sheet);
    if (engine.isPlaying.load())
        o.onPlaybackStarted (engine.currentFile);
    // Lyrics that loaded before the overlay was made.
    if (! engine.currentLyrics.entries.isEmpty())
        o.onLyricsLoaded ({}, true);
}

void VisualizationManager::updateBackgroundImage()
{
    if (renderer == nullptr || videoMode)
        return;
    // A new cover (or a new window size) asks for a new blur; meanwhile the last one, or the
    // gradient, stays the scenes' background.
    const auto& cover = host.engine.getCurrentAlbumArt();
    if (cover != backgroundSource || blurredWidth != host.window.getWidth() || blurredHeight != host.window.getHeight())
    {
        backgroundSource = cover;
        generateBlurredBackground();
    }
    if (! blurredBackground.isValid())
        ensureDefaultVisualizationBackground();
    const auto& image = blurredBackground.isValid() ? blurredBackground : defaultBackground;
    if (image.isValid() && image != rendererBackground)
    {
        rendererBackground = image;
        renderer->setBackgroundImage (image);
    }
}

void VisualizationManager::enterVisualizationMode (bool)
{
    if (active)
        return;
    active = true;

    auto& window = host.window;
    if (auto* pages = host.pages ? host.pages() : nullptr)
        viewToRestore = pages->holdPages();
    hiddenChildren.clear();
    for (auto* child : window.getChildren())
        if (child->isVisible() && child != renderer.get() && child != overlay.get())
        {
            hiddenChildren.add (child);
            child->setVisible (false);
        }

    bool hd = false;
    if (auto* settings = SharedSettings::getAppProperties().getUserSettings())
        hd = settings->getBoolValue ("hdVisualizationEnabled", false);

    auto& engine = host.engine;
    if (renderer == nullptr)
    {
        renderer = std::make_unique<ShaderVisualizationGL> ((ShaderVisualizationCommon::EffectType) currentEffect);
        renderer->audioOutputClock = [this] { return getAudioOutputPosition(); };
        window.addChildComponent (*renderer);
        engine.addPlaybackListener (renderer.get());
        if (engine.isPlaying.load())
            renderer->onPlaybackStarted ({});
    }
    renderer->renderScale = hd ? 1.0f : 0.5f;
    renderer->setBounds (window.getLocalBounds());
    renderer->toFront (false);
    syncVisualizationState();
    if (currentEffect != ShaderVisualizationCommon::StaticBackground)
        renderer->setCurrentEffect ((ShaderVisualizationCommon::EffectType) currentEffect);
    updateBackgroundImage();
    applyPauseRule();

    if (overlay == nullptr)
        createOverlay();
    overlay->setBounds (window.getLocalBounds());
    overlay->setVideoMode (videoMode);
    overlay->setEffect ((ShaderVisualizationCommon::EffectType) currentEffect);
    overlay->lastActivityMs = juce::Time::currentTimeMillis();
    overlay->setVisible (true);
    overlay->toFront (false);

    window.resized();
    window.repaint();
    window.grabKeyboardFocus();
    if (overlay->isShowing())
        overlay->grabKeyboardFocus();
    if (host.startVisualizationTimer)
        host.startVisualizationTimer();
}

void VisualizationManager::exitVisualizationMode()
{
    if (! active)
        return;
    active = false;
    // Full screen belongs to the mode: the window goes back to its normal size and place.
    if (auto* window = host.mainWindow ? host.mainWindow() : nullptr; window != nullptr && window->isFullScreen())
        WindowGeometry::toggleMaximised (*window);
    if (host.stopVisualizationTimer)
        host.stopVisualizationTimer();
    if (renderer != nullptr)
    {
        renderer->clearAudioFeed();
        renderer->setVisible (false);
    }
    if (overlay != nullptr)
        overlay->setVisible (false);
    for (auto& child : hiddenChildren)
        if (child != nullptr)
            child->setVisible (true);
    hiddenChildren.clear();
    host.window.grabKeyboardFocus();
    if (auto* pages = host.pages ? host.pages() : nullptr)
        pages->restoreView (viewToRestore);
    host.window.resized();
    host.window.repaint();
}

bool VisualizationManager::visualizationTick()
{
    if (! active || renderer == nullptr)
        return false;
    if (overlay != nullptr)
        overlay->hostTick (juce::Time::currentTimeMillis(), juce::Desktop::getMousePosition());
    refreshOutputLatency();
    auto& engine = host.engine;
    // Frames flow while paused too: a seek shows its picture.
    if (videoMode)
        feedVideoFrame();
    else if (renderer->isVideoFrameReady())
        renderer->clearVideoFrame();
    // While paused the tick goes on for the overlay's idle hiding; the scenes get no feed.
    if (! engine.isPlaying.load() && ! engine.radioActive.load())
        return true;
    std::array<float, FFTAnalyzer::numBins> magnitudes {}, weights {};
    for (int j = 0; j < FFTAnalyzer::numBins; ++j)
    {
        magnitudes[(size_t) j] = engine.fftAnalyzer.getMagnitude (j);
        weights[(size_t) j] = engine.fftAnalyzer.getWeight (j);
    }
    renderer->writeAudioFeed (magnitudes.data(), weights.data(), FFTAnalyzer::numBins);
    if (! videoMode)
        updateBackgroundImage();
    return true;
}

void VisualizationManager::feedVideoFrame()
{
    auto* background = videoBackground.get();
    if (background == nullptr || background->extractor == nullptr)
        return;
    auto& extractor = *background->extractor;

    // A jump of the audio position (a seek the decoder was not told about) moves the video.
    if (background->positionProvider)
    {
        const double position = background->positionProvider();
        if (background->lastSyncPosition >= 0.0 && std::abs (position - background->lastSyncPosition) > 0.5)
        {
            extractor.requestSeek (position);
        }
        background->lastSyncPosition = position;
    }

    const auto frame = extractor.getLatestFrame();
    if (frame.width <= 0 || frame.height <= 0)
        return;
    // Later frames come at the size they are handed over at, shrunk while they are decoded.
    const bool sideways = frame.rotation % 180 != 0;
    const int w = extractor.width.load(), h = extractor.height.load();
    const auto limit = renderer->handOverSize (sideways ? h : w, sideways ? w : h);
    extractor.maxOutputWidth.store (limit.x);
    extractor.maxOutputHeight.store (limit.y);
    // Frames need the renderer's time to show (from the decoder's hand-out, so the wait until
    // they are taken counts): they are handed out that much before their time.
    extractor.handOutLead.store (renderer->getPresentationDelay());
    // Each decoded picture once: the timer runs faster than most videos.
    const void* bytes = frame.pixelBuffer != nullptr ? (const void*) frame.pixelBuffer.get() : (const void*) frame.pixels.get();
    if (bytes == lastFrameBytes && frame.timestamp == lastFrameTime)
        return;
    lastFrameBytes = bytes;
    lastFrameTime = frame.timestamp;
    renderer->setVideoFrame (frame);
}

VisualizationManager::~VisualizationManager()
{
    queueFollower.reset();
    queueCoverFlow.reset();
    if (overlay != nullptr)
    {
        host.engine.removePlaybackListener (overlay.get());
        overlay.reset();
    }
    if (renderer != nullptr)
    {
        host.engine.removePlaybackListener (renderer.get());
        renderer.reset();
    }
    if (videoBackground != nullptr)
    {
        // No notification may reach the background once it is gone.
        host.engine.removePlaybackListener (videoBackground.get());
        videoBackground.reset();
    }
}

void VisualizationManager::releaseExtractor()
{
    if (videoBackground == nullptr)
        return;
    videoBackground->closeVideo();
    videoBackground->lastSyncPosition = -1.0;
}

void VisualizationManager::closeVideoBackground()
{
    releaseExtractor();
    lastFrameBytes = nullptr;
    if (renderer != nullptr)
        renderer->clearVideoFrame();
    videoMode = false;
    videoFile = juce::File();
    // Still in the full-window mode the audio effect and the cover take over; left in video
    // mode with no frames the window would stay black.
    syncVisualizationState();
}

bool VisualizationManager::tryOpenVideoBackground (const juce::File& file)
{
    closeVideoBackground();
    refreshOutputLatency();

    if (videoBackground == nullptr)
    {
        videoBackground = std::make_unique<VideoBackgroundComponent>();
        auto& engine = host.engine;
        engine.addPlaybackListener (videoBackground.get());

        // Read on the decoder's thread; the transport guards its source with its own lock. No
        // weak reference to the window here: reading one on this thread raced with the window's
        // destructor clearing it, and the decoder is stopped before the engine goes anyway.
        auto alive = engine.alive;
        auto* transport = &engine.transportSource;
        auto latency = outputLatency;
        // The sound leaving the output, not the read position ahead of it: the picture follows
        // what is heard.
        // The decoder's thread only posts: the picture is taken on the message thread. The
        // decoder is stopped before this manager (and its arrivals) go.
        videoBackground->onFrameHandedOut = [arrivals = frameArrivals.get()] { arrivals->triggerAsyncUpdate(); };
        videoBackground->positionProvider = [alive, transport, latency]
        {
            if (! alive->load())
                return 0.0;
            return std::max (0.0, transport->getCurrentPosition() - latency->load());
        };
    }

    // The renderer takes the decoder's upload-ready rows, HDR kept as half floats, and
    // tone-maps them itself.
    videoBackground->metalContext = this;
    lastFrameBytes = nullptr;
    const bool opened = videoBackground->openVideo (file);
    videoBackground->lastSyncPosition = -1.0;
    videoMode = opened;
    videoFile = opened ? file : juce::File();
    syncVisualizationState();
    return opened;
}

void VisualizationManager::toggleQueueCoverFlow()
{
    auto& engine = host.engine;
    if (queueCoverFlow == nullptr)
    {
        queueCoverFlow = std::make_unique<QueueCoverFlowComponent>();
        auto& flow = *queueCoverFlow;
        flow.setVisible (false);
        flow.coverManager = &host.covers;
        flow.formatManager = &engine.formatManager;

        // The manager lives as long as the main window that owns it and the engine.
        auto* e = &engine;
        auto* popup = &flow;
        flow.onPlayItem = [e] (int index)
        {
            if (juce::isPositiveAndBelow (index, e->playbackFiles.size()) && e->playRequestCallback)
                e->playRequestCallback (e->playbackFiles[index], index);
        };
        flow.onCloseRequested = [popup] { popup->hidePopup(); };
        flow.getPosition = [e] { return e->getAccuratePlaybackPosition(); };
        flow.getDuration = [e]
        {
            return e->appleMusicMirrorActive.load() ? e->appleMusicMirror.durationSec : e->getTransportLengthSeconds();
        };
        flow.onSeek = [e] (double seconds) { e->seekToPosition (seconds); };
        flow.isPlaying = [e] { return e->isPlaying.load(); };
        flow.getCurrentIndex = [e] { return e->currentIndex.load(); };
        queueFollower = std::make_unique<QueueFollower> (*this);
    }

    if (queueCoverFlow->isVisible())
    {
        queueCoverFlow->hidePopup();
        return;
    }
    const auto queue = engine.playbackFiles;
    queueCoverFlow->setQueueItems (queue, engine.currentIndex.load(), {});
    queueCoverFlow->showPopup (host.window);
}

void VisualizationManager::followQueue()
{
    if (queueCoverFlow == nullptr || ! queueCoverFlow->isVisible())
        return;
    const auto& queue = host.engine.playbackFiles;
    const auto& shown = queueCoverFlow->items;
    bool same = queue.size() == shown.size();
    for (int i = 0; same && i < queue.size(); ++i)
        same = queue.getReference (i).filePath == shown.getReference (i).file.filePath;
    if (! same)
        queueCoverFlow->setQueueItems (queue, host.engine.currentIndex.load(), {});
}
