#pragma once

#include "KorvoPch.h"
#include "UI/VideoBackgroundComponent.h"
#include "UI/MainWindowLayout.h"
#include "UI/Visualization/ShaderVisualizationGL.h"
#include "UI/Visualization/VisualizationOverlay.h"
#include "UI/Visualization/BlurredBackground.h"

class CoverManager;
class LyricsSettingsPanel;
class PageManager;
class PlaybackEngine;
class QueueCoverFlowComponent;

// The main window's visualisation: the full-window mode with its shader renderer, and the video
// background, the decoder that follows the music while a local video file plays. The overlay
// above the renderer carries the track text, cover, transport, the effect menus and the tuning
// panel; the mode is left from its back button, Escape or the toggle command. In video mode the
// timer's tick hands each new decoded frame to the renderer.
class VisualizationManager
{
public:
    // What the visualisation reaches of the main window.
    struct Host
    {
        // The renderer and the overlay cover it; its other children are hidden meanwhile, and
        // keys the overlay does not use go to it.
        juce::Component& window;
        PlaybackEngine& engine;
        CoverManager& covers;
        // The window the content fills (null until the application sets it).
        std::function<juce::ResizableWindow*()> mainWindow;
        // The page switcher (null before it is made, or once gone).
        std::function<PageManager*()> pages;
        // The lyrics look sheet the overlay follows (null before it is made).
        std::function<LyricsSettingsPanel*()> lyricsSettings;
        // The visualisation tick of the window's timer.
        std::function<void()> startVisualizationTimer, stopVisualizationTimer;
        // The menus show the current effect: they are refreshed after a change.
        std::function<void()> menuStateChanged;
        std::function<void()> toggleMiniPlayer;
        // The vocal separation tool for a track.
        std::function<void (const juce::String& trackPath)> openVocalSeparation;
        std::function<void()> showLyricsSettings;
        std::function<void (const MusicFile& track)> showProperties;
    };

    explicit VisualizationManager (Host host);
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
    // Shows, remembers and synchronises an effect (the overlay's choices; no announcement).
    void applyVisualizationEffect (int effect);

    // Shows the renderer over the whole window (the page, sidebar and bars hidden); does nothing
    // when already active. The timer's visualisation tick then feeds it the spectrum.
    void enterVisualizationMode (bool restoreLyricsSplit);
    // Restores the window as it was; does nothing when not active.
    void exitVisualizationMode();
    // The effect the source kind wants, and the renderer paused for the static background.
    void syncVisualizationState();
    // Timer 1: shapes the engine's spectrum into the renderer's levels; false when the tick
    // should stop (nothing plays).
    bool visualizationTick();
    ShaderVisualizationGL* getRenderer() const noexcept { return renderer.get(); }

    // The blurred cover at the window's size, built off the message thread; returns at once.
    // Nothing in video mode or for an empty window.
    void generateBlurredBackground();
    // The gradient shown without a blurred cover, redrawn only when the window's size changed.
    void ensureDefaultVisualizationBackground();
    juce::Image blurredBackground, defaultBackground;
    int blurredWidth = 0, blurredHeight = 0;
    int blurRadius = 24, blurIterations = 2; // "backgroundBlurRadius", "backgroundBlurIterations"
    // Told when a new blurred background arrived (null when the blur gave none).
    std::function<void (const juce::Image&)> onBlurredBackgroundChanged;
    VisualizationOverlay* getOverlay() const noexcept { return overlay.get(); }

    int currentEffect = 2;
    int audioEffect = 2;          // 0..5 or 14, remembered for audio mode
    int videoEffect = 6;          // 6..13, remembered for video mode
    int staticStyle = 0;          // 0..29, 30 automatic; kept for the next view
    bool highDefinition = false;  // offers the video effects 6 and 9..13
    bool active = false;    // the full-window mode is showing
    bool videoMode = false; // a local video file is the current source
    std::unique_ptr<VideoBackgroundComponent> videoBackground;

    // The output device's latency in seconds (its own plus one buffer); refreshed on the
    // message thread, read by the decoder's clock on its thread.
    double getOutputLatencySeconds() const noexcept { return outputLatency->load(); }
    void refreshOutputLatency();
    // Where the sound leaving the output is in the current source, in seconds.
    double getAudioOutputPosition() const;

private:
    Host host;
    std::shared_ptr<std::atomic<double>> outputLatency = std::make_shared<std::atomic<double>> (0.0);
    void releaseExtractor();
    void feedVideoFrame();
    // Takes each picture when the decoder hands it out, not only at the timer's next tick.
    struct FrameArrivals;
    std::unique_ptr<FrameArrivals> frameArrivals;
    const void* lastFrameBytes = nullptr; // identity of the last frame handed over
    double lastFrameTime = -1.0;
    void applyPauseRule();
    void updateBackgroundImage();
    void createOverlay();
    std::unique_ptr<ShaderVisualizationGL> renderer;
    std::unique_ptr<VisualizationOverlay> overlay;
    juce::Array<juce::Component::SafePointer<juce::Component>> hiddenChildren;
    MainView viewToRestore = MainView::Home;
    juce::Image backgroundSource, rendererBackground;
    BlurredBackground blurred;
    std::unique_ptr<QueueCoverFlowComponent> queueCoverFlow;
    // Refills the shown queue wall when the engine's list changes under it (a remote edit or a
    // new list), so that its playing card names the entry that plays.
    struct QueueFollower;
    std::unique_ptr<QueueFollower> queueFollower;
    void followQueue();
    juce::File videoFile;

    JUCE_DECLARE_NON_COPYABLE (VisualizationManager)
};
