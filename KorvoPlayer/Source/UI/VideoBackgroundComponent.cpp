#include "UI/VideoBackgroundComponent.h"

VideoBackgroundComponent::VideoBackgroundComponent()
{
    setInterceptsMouseClicks (false, false);
}

VideoBackgroundComponent::~VideoBackgroundComponent()
{
    closeVideo();
}

void VideoBackgroundComponent::requestSeek (VideoFrameExtractor& x, double seconds)
{
    x.requestSeek (seconds);
}

void VideoBackgroundComponent::closeVideo()
{
    if (extractor != nullptr)
    {
        extractor->stopExtraction(); // waits for the decoding thread
        extractor->clock = nullptr;
        extractor->onFrameHandedOut = nullptr;
        extractor->close();
        extractor.reset();
    }
    videoOpen = false;
}

bool VideoBackgroundComponent::openVideo (const juce::File& file)
{
    closeVideo();

    extractor = std::make_unique<VideoFrameExtractor>();
    if (metalContext != nullptr)
        extractor->gpuContext = metalContext;

    if (! extractor->open (file))
    {
        extractor.reset();
        videoOpen = false;
        return false;
    }

    videoOpen = true;
    extractor->extracting.store (playing.load());

    if (positionProvider)
        if (const double position = positionProvider(); position > 0.0)
            requestSeek (*extractor, position);

    // Called on the decoding thread; closeVideo stops that thread before this component goes.
    juce::Component::SafePointer<VideoBackgroundComponent> safeThis (this);
    extractor->clock = [safeThis]
    {
        if (auto* self = safeThis.getComponent(); self != nullptr && self->positionProvider)
            return self->positionProvider();
        return -1.0;
    };

    extractor->onFrameHandedOut = onFrameHandedOut;

    if (! extractor->isThreadRunning() && extractor->isOpen.load())
        extractor->startThread (juce::Thread::Priority::normal);
    return true;
}

void VideoBackgroundComponent::setPlaying (bool shouldPlay)
{
    playing = shouldPlay;
    if (extractor != nullptr)
        extractor->extracting.store (shouldPlay);
}

void VideoBackgroundComponent::onPlaybackStarted (const MusicFile&) { setPlaying (true); }
void VideoBackgroundComponent::onPlaybackResumed() { setPlaying (true); }
void VideoBackgroundComponent::onPlaybackPaused() { setPlaying (false); }
void VideoBackgroundComponent::onPlaybackStopped() { setPlaying (false); }

void VideoBackgroundComponent::onSeeked (double seconds)
{
    if (extractor != nullptr)
        requestSeek (*extractor, seconds);
}
