/*
 * Opens and closes the decoder that shows a local video behind the music, and builds the
 * play-queue popup. Both objects are made on first need and kept for reuse: closing a video leaves
 * its component and engine registration in place, and hiding the popup does not destroy it. Both
 * read the engine through captured pointers, so they are torn down while the engine can still be
 * reached.
 */
#include "UI/VisualizationManager.h"
#include "UI/MainComponent.h"
#include "UI/Queue/QueueCoverFlowComponent.h"

VisualizationManager::VisualizationManager (MainComponent& owner) : mainComponent (owner) {}

void VisualizationManager::setVisualizationEffect (int effect)
{
    if (juce::isPositiveAndBelow (effect, 15))
        currentEffect = effect;
}

VisualizationManager::~VisualizationManager()
{
    // The popup's callbacks hold raw pointers to the engine, so the popup goes first.
    queueCoverFlow.reset();
    if (videoBackground != nullptr)
    {
        // No notification may reach the background once it is gone.
        mainComponent.getPlaybackEngine().removePlaybackListener (videoBackground.get());
        videoBackground.reset();
    }
}

void VisualizationManager::releaseExtractor()
{
    if (videoBackground == nullptr)
        return;
    videoBackground->closeVideo();
    // No playback position is negative, so -1 keeps the old file's last position from being
    // carried over to the next one.
    videoBackground->lastSyncPosition = -1.0;
}

void VisualizationManager::closeVideoBackground()
{
    releaseExtractor();
    videoMode = false;
    videoFile = juce::File();
}

bool VisualizationManager::tryOpenVideoBackground (const juce::File& file)
{
    // Closing first means that a failed open ends with no video at all, not with the previous one
    // still marked as open.
    closeVideoBackground();

    if (videoBackground == nullptr)
    {
        videoBackground = std::make_unique<VideoBackgroundComponent>();
        auto& engine = mainComponent.getPlaybackEngine();
        engine.addPlaybackListener (videoBackground.get());

        // Read on the decoder's thread; the transport guards its source with its own lock.
        juce::WeakReference<MainComponent> window (&mainComponent);
        // Captured by value, as the lambda does not hold this manager. The window and the flag are
        // tested before the transport pointer is used; if either is gone the position reads 0.0.
        auto alive = engine.alive;
        auto* transport = &engine.transportSource;
        videoBackground->positionProvider = [window, alive, transport]
        {
            if (window.get() == nullptr || ! alive->load())
                return 0.0;
            return transport->getCurrentPosition();
        };
    }

    // Comes after the position provider is set, because the decoder's thread may ask for the
    // position once a file is open.
    const bool opened = videoBackground->openVideo (file);
    videoBackground->lastSyncPosition = -1.0;
    videoMode = opened;
    videoFile = opened ? file : juce::File();
    return opened;
}

void VisualizationManager::toggleQueueCoverFlow()
{
    auto& engine = mainComponent.getPlaybackEngine();
    if (queueCoverFlow == nullptr)
    {
        queueCoverFlow = std::make_unique<QueueCoverFlowComponent>();
        auto& flow = *queueCoverFlow;
        flow.setVisible (false);
        flow.coverManager = &mainComponent.getCoverManager();
        flow.formatManager = &engine.formatManager;

        // The manager lives as long as the main window that owns it and the engine.
        auto* e = &engine;
        auto* popup = &flow;
        flow.onPlayItem = [e] (int index)
        {
            // The popup shows a copy of the queue, so its index is checked against the live one:
            // with five files left, index 5 is ignored.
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
    }

    // A popup made just above is still hidden, so the first call goes on to show it.
    if (queueCoverFlow->isVisible())
    {
        queueCoverFlow->hidePopup();
        return;
    }
    const auto queue = engine.playbackFiles;
    queueCoverFlow->setQueueItems (queue, engine.currentIndex.load(), {});
    queueCoverFlow->showPopup (mainComponent);
}
