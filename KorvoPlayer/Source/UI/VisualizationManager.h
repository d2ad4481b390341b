#pragma once

#include "KorvoPch.h"
#include "UI/VideoBackgroundComponent.h"

class QueueCoverFlowComponent;

class MainComponent;

// The main window's visualisation: for now its video background, the decoder that follows the
// music while a local video file plays. The full-window mode with its renderer and overlay is not
// built yet, so `active` stays false and decoded frames are not drawn.
class VisualizationManager
{
public:
    explicit VisualizationManager (MainComponent& owner);
    ~VisualizationManager();

    // Opens the file as the video background (replacing any other); sets `videoMode` on success.
    bool tryOpenVideoBackground (const juce::File& file);
    // Stops and releases the decoder and clears `videoMode`; the background object stays.
    void closeVideoBackground();

    bool isVideoBackgroundOpen() const noexcept { return videoMode; }
    // The file open as the video background; none when closed.
    juce::File getVideoFile() const { return videoMode ? videoFile : juce::File(); }

    // Shows the play-queue wall over the main window with a copy of the queue, or hides it when
    // it is showing. The popup is made on first use.
    void toggleQueueCoverFlow();
    QueueCoverFlowComponent* getQueueCoverFlow() const noexcept { return queueCoverFlow.get(); }

    // Makes effect 0..14 the current one; other numbers are ignored.
    void setVisualizationEffect (int effect);

    MainComponent& mainComponent;
    int currentEffect = 2;
    int staticStyle = 0;          // 0..29, 30 automatic; kept for the next view
    bool highDefinition = false;  // offers the video effects 6 and 9..13
    bool active = false;    // the full-window mode is showing
    bool videoMode = false; // a local video file is the current source
    std::unique_ptr<VideoBackgroundComponent> videoBackground;

private:
    void releaseExtractor();
    std::unique_ptr<QueueCoverFlowComponent> queueCoverFlow;
    juce::File videoFile;

    JUCE_DECLARE_NON_COPYABLE (VisualizationManager)
};
