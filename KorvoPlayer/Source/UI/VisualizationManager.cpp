#include "UI/VisualizationManager.h"
#include "UI/MainComponent.h"

VisualizationManager::VisualizationManager (MainComponent& owner) : mainComponent (owner) {}

void VisualizationManager::setVisualizationEffect (int effect)
{
    if (juce::isPositiveAndBelow (effect, 15))
        currentEffect = effect;
}

VisualizationManager::~VisualizationManager()
{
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
    closeVideoBackground();

    if (videoBackground == nullptr)
    {
        videoBackground = std::make_unique<VideoBackgroundComponent>();
        auto& engine = mainComponent.getPlaybackEngine();
        engine.addPlaybackListener (videoBackground.get());

        // Read on the decoder's thread; the transport guards its source with its own lock.
        juce::WeakReference<MainComponent> window (&mainComponent);
        auto alive = engine.alive;
        auto* transport = &engine.transportSource;
        videoBackground->positionProvider = [window, alive, transport]
        {
            if (window.get() == nullptr || ! alive->load())
                return 0.0;
            return transport->getCurrentPosition();
        };
    }

    const bool opened = videoBackground->openVideo (file);
    videoBackground->lastSyncPosition = -1.0;
    videoMode = opened;
    videoFile = opened ? file : juce::File();
    return opened;
}
