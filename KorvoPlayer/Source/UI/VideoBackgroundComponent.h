#pragma once

#include "KorvoPch.h"
#include "Platform/VideoFrameExtractor.h"
#include "Utils/Engine/PlaybackStateListener.h"

// Keeps a video file running in step with the music: owns the decoder of the open video, passes
// the engine's play, pause, stop and seek notifications on to it and gives it a clock that reads
// the audio position. Paints nothing and takes no clicks; the owner fetches frames from the
// extractor, registers the component with the engine and sets the position provider.
class VideoBackgroundComponent : public juce::Component,
                                 public PlaybackStateListener
{
public:
    VideoBackgroundComponent();
    ~VideoBackgroundComponent() override;

    // True when the file was opened; the decoder then runs (and plays when the music plays).
    bool openVideo (const juce::File& file);
    void closeVideo();

    void onPlaybackStarted (const MusicFile& file) override;
    void onPlaybackPaused() override;
    void onPlaybackResumed() override;
    void onPlaybackStopped() override;
    void onSeeked (double seconds) override;

    // The audio position in seconds; set by the owner.
    std::function<double()> positionProvider;
    // Handed to the decoder (VideoFrameExtractor::onFrameHandedOut); set by the owner before opening.
    std::function<void()> onFrameHandedOut;
    // The GPU renderer's context (not owned), handed to the decoder; set before opening.
    void* metalContext = nullptr;
    std::unique_ptr<VideoFrameExtractor> extractor;
    std::atomic<bool> videoOpen { false };
    std::atomic<bool> playing { false };
    // Audio position at the owner's last drift check; -1 before the first.
    double lastSyncPosition = -1.0;

private:
    void setPlaying (bool shouldPlay);
    static void requestSeek (VideoFrameExtractor& x, double seconds);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VideoBackgroundComponent)
};
