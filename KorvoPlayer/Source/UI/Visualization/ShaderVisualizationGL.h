#pragma once

#include "KorvoPch.h"
#include "Utils/Engine/PlaybackStateListener.h"
#include "UI/Visualization/ShaderVisualizationCommon.h"
#include "Platform/VideoFrameExtractor.h"

class VideoPreviewRenderer;
namespace korvogl { class Texture; }

// The full-window visualisation renderer. It draws the current effect with OpenGL 3.3 core on an
// EGL context owned by its own render thread "KorvoShaderRenderLoop", which a monotonic timer
// ticks at 30 Hz (audio scenes, static background) or 60 Hz (video effects). Frames are read
// back one frame behind and painted in paint(): a GL child window would cover the overlay.
//
// Threads: the message thread owns the component, the listener callbacks and every setter; GPU
// work happens only on the render thread, reached through a job queue. renderLock serialises
// state changes with the render thread's frame. Nothing may wait for the render thread while
// holding renderLock (the render thread needs it for its frame): such calls are queued instead.
// Rate changes and effect builds are always queued, as a software-rendered frame can take long.
class ShaderVisualizationGL : public juce::Component,
                              public PlaybackStateListener
{
public:
    using EffectType = ShaderVisualizationCommon::EffectType;

    explicit ShaderVisualizationGL (EffectType initialEffect);
    ~ShaderVisualizationGL() override;

    // Makes the GL objects once (on the render thread); then starts the loop when visible.
    void initialiseRenderer();
    // Releases every GL object; the component paints black until initialised again.
    void cleanupRenderer();
    bool isInitialised() const noexcept { return initialised.load(); }

    void setCurrentEffect (EffectType effect);
    EffectType getCurrentEffect() const noexcept { return (EffectType) currentEffect.load(); }
    // Builds the effect's passes if missing (any thread); a shader that fails to compile is
    // replaced by the UniverseWithin one under the same number.
    void ensureEffectInitialised (EffectType effect, bool wait = true);
    bool hasPipeline (int effect) const;

    void setEffectParams (const VideoEffectParams& params);
    VideoEffectParams getEffectParams() const;

    // Starts or retargets the render loop at hz frames per second.
    void startRenderLoop (int hz);
    int getDisplayLinkHz() const noexcept { return displayLinkHz.load(); }
    static int rateForEffect (int effect) noexcept { return ShaderVisualizationCommon::isVideoEffect (effect) ? 60 : 30; }

    // The image audio scenes draw over (ARGB); uploaded on the next frame.
    void setBackgroundImage (const juce::Image& image);

    // Video frames from the main window's timer (message thread). There are no presentation
    // layers on this platform, so every frame takes the image path: the preview renderer makes
    // an upright, tone-mapped image of it at the size it will be shown; Video paints that image,
    // the video effects get it letterboxed into their input on the next frame. Frames without a
    // usable size are ignored and the previous image stays.
    void setVideoFrame (const VideoFrame& frame);
    // Forgets the current frame; nothing happens (not even a repaint) when none is shown.
    void clearVideoFrame();
    bool isVideoFrameReady() const noexcept { return videoFrameReady.load(); }
    juce::Point<int> getVideoDisplaySize() const noexcept { return { videoDisplayWidth.load(), videoDisplayHeight.load() }; }
    juce::Image getVideoImage() const;
    // No extended-dynamic-range output on X11: headroom 1, false.
    bool displaySupportsEDR (float& headroom) const;
    // The size a picture of display size (vw, vh) is handed over at: its letterbox in the
    // component for plain Video, that at the render scale for the effects, which never read
    // more. The decoder is asked for frames of this size. Message thread.
    juce::Point<int> handOverSize (int vw, int vh) const;
    // The display size of a frame: width and height swapped for quarter turns.
    static juce::Point<int> displaySizeOf (const VideoFrame& frame) noexcept;
    // The letterbox rectangle of a picture of display size (vw, vh) in a w x h component.
    static juce::Rectangle<int> letterboxRect (int vw, int vh, int w, int h) noexcept;

    // Shapes the player's spectrum (magnitudes and per-bin weights, n bins) into the levels the
    // shaders read: peak-normalised, square-rooted, and bass/mid/high means. Message thread.
    void writeAudioFeed (const float* magnitudes, const float* weights, int numBins);
    void clearAudioFeed();
    float getLevel (int band) const noexcept { return band == 0 ? bassLevel.load() : band == 1 ? midLevel.load() : highLevel.load(); }
    float getSpectrumLevel (int bin) const noexcept { return spectrumLevels[(size_t) juce::jlimit (0, 511, bin)].load(); }
    float getWeightedLevel (int bin) const noexcept { return weightedLevels[(size_t) juce::jlimit (0, 511, bin)].load(); }

    // Holds the shaders' time at this many seconds when not negative, so that frames drawn at
    // different moments can be compared pixel for pixel (tests and benchmarks).
    std::atomic<double> fixedShaderTime { -1.0 };

    std::atomic<float> renderScale { 0.5f };
    // Software GL (llvmpipe, softpipe) renders at no more than this scale: a full-size frame there
    // costs far more than a display period. Enlarged bilinearly like any reduced frame.
    std::atomic<float> softwareRenderScale { 0.25f };
    bool isSoftwareRenderer() const noexcept { return softwareRenderer.load(); }
    static bool isSoftwareRendererName (const juce::String& glRendererName);
    static float effectiveRenderScale (float requested, bool softwareGL, float softwareCap) noexcept;
    // Bilinear enlargement of an ARGB image into another of any size (sample centres aligned).
    static void upscaleBilinear (const juce::Image& source, juce::Image& target);

    // A copy of the last frame read back (null before the first one).
    juce::Image getReadbackImage() const;
    // The presentation time of the video picture the last paint showed (plain or through an
    // effect); negative before any. Message thread.
    double getShownVideoTimestamp() const noexcept { return shownVideoTimestamp; }
    // How long a video frame takes from the decoder's hand-out (or, for a frame without one, from
    // its hand-over) to its paint, in seconds: a running mean, one for plain Video and one for the
    // effects, whose frames go through the render thread first; that of the current effect. The
    // decoder hands frames out that much earlier. Message thread.
    double getPresentationDelay() const noexcept;
    // A video picture's way to the screen (millisecond counter; 0: not taken), for the trace.
    struct PictureTiming
    {
        VideoFrame::Timing decoder;
        double takenMs = 0.0, handedOverMs = 0.0; // setVideoFrame's start and end
        double drawnMs = 0.0, readBackMs = 0.0;   // the effect path's draw and read-back
        bool oneOff = false; // drawn in a frame that also built the effect or made its targets
    };

    // The time of the sound leaving the output now, in seconds; the presentation trace pairs it
    // with each picture shown. Set by the owner; message thread.
    std::function<double()> audioOutputClock;
    int getCompletedFrames() const noexcept { return completedFrames.load(); }
    // Waits until at least `count` frames have completed; false on time-out. Tests and benchmarks.
    bool waitForCompletedFrames (int count, int timeoutMs);
    // Renders and reads back one frame on the render thread and waits for it; the painted image
    // is then that frame. For benchmarks and snapshots; false when nothing could be drawn.
    // asTick: as the display link's tick would, which may draw nothing new (see renderFrame).
    bool renderFrameNow (bool asTick = false);
    // Frames drawn (not only read back) since the start.
    int getFramesDrawn() const noexcept { return framesDrawn.load(); }
    juce::String getRendererName() const;

    // Serialises GPU-state changes with the render thread's frame. Recursive; knows its owner so
    // that calls that would wait for the render thread can refuse to while it is held.
    class RenderLock
    {
    public:
        void enter();
        void exit();
        bool isHeldByCurrentThread() const noexcept { return owner.load() == std::this_thread::get_id(); }
        // Threads blocked in enter(); lets a test see the render thread queue behind a holder.
        int getWaitingThreads() const noexcept { return waiting.load(); }

    private:
        std::recursive_mutex mutex;
        std::atomic<int> waiting { 0 };
        std::atomic<std::thread::id> owner {};
        int depth = 0;
    };

    struct ScopedRenderLock
    {
        explicit ScopedRenderLock (RenderLock& l) : lock (l) { lock.enter(); }
        ~ScopedRenderLock() { lock.exit(); }
        RenderLock& lock;
        JUCE_DECLARE_NON_COPYABLE (ScopedRenderLock)
    };

    RenderLock renderLock;

    // The pointer over the window (the overlay above gets the mouse events); (-1, -1) outside.
    void setPointerPosition (juce::Point<float> p) noexcept { storeMouse (p); }

    // Component
    void paint (juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    bool keyPressed (const juce::KeyPress&) override { return false; }

    // PlaybackStateListener
    void onPlaybackStarted (const MusicFile&) override;
    void onPlaybackPaused() override;
    void onPlaybackResumed() override;
    void onPlaybackStopped() override;
    // Pictures the decoder handed out before this are of the old position: not shown any more.
    void onSeeked (double seconds) override;

    bool isPaused() const noexcept { return paused.load(); }
    // Repaints asked for by the video path; lets tests see that a no-op stayed one.
    int getVideoRepaintCount() const noexcept { return repaintsRequested; }
    // The stop rule: no frames until the next start (a visibility change, playback, an effect).
    void pauseRendering() { applyStopRule(); }
    bool isPlaying() const noexcept { return playing.load(); }

private:
    struct Impl;
    class RenderThread;

    // Runs the job on the render thread; waits for it only when asked and not holding renderLock.
    bool callOnRenderThread (std::function<void()> job, bool wait = true);
    void applyStartRule();
    void applyStopRule();
    void logRenderDiag (const char* reason);
    void storeMouse (juce::Point<float> p) noexcept { mouseX.store (p.x); mouseY.store (p.y); }

    // Render thread
    void tick();
    bool completeFrameIfDone();
    // mayReuse: a tick, which on software GL may only read back the frame drawn last.
    void renderFrame (bool mayReuse = false);
    // The video picture itself, fitted on black (plain Video's paint).
    void paintVideoPicture (juce::Graphics& g);
    void ensureEffectInitialisedOnRenderThread (int effect);
    void prebuildVideoEffects();
    bool initialiseOnRenderThread();
    void cleanupOnRenderThread();
    void uploadBackgroundTexture();
    // Fits the picture into the effect's input; returns the texture the effect reads.
    const korvogl::Texture* letterboxVideo (int rw, int rh, int width, int height, float scale);
    void postRepaint();
    void paintPendingNow();
    // Draws the frame once more, as size, effect and parameters now are, while the loop is
    // stopped (queued).
    void redrawStoppedFrame();

    std::unique_ptr<Impl> impl;
    std::unique_ptr<RenderThread> renderThread;

    std::atomic<int> currentEffect;
    std::atomic<bool> initialised { false }, paused { false }, playing { false };
    std::atomic<bool> frameInFlight { false }, renderIndex { true }, readbackResized { true };
    std::atomic<bool> textureDirty { false }, repaintPending { false }, visibleFlag { false }, softwareRenderer { false };
    std::atomic<bool> stoppedRedrawQueued { false };
    std::atomic<int> displayLinkHz { 0 }, componentWidth { 0 }, componentHeight { 0 };
    std::atomic<int> completedFrames { 0 };
    std::atomic<int> framesDrawn { 0 };
    juce::WaitableEvent frameCompleted;
    std::atomic<float> mouseX { -1.0f }, mouseY { -1.0f };

    std::array<std::atomic<float>, 512> spectrumLevels {};
    std::array<std::atomic<float>, 512> weightedLevels {};
    std::atomic<int> numLevels { 512 };
    std::atomic<float> bassLevel { 0.0f }, midLevel { 0.0f }, highLevel { 0.0f };

    mutable juce::CriticalSection paramsLock;
    VideoEffectParams effectParams;

    juce::Image backgroundImage; // exchanged under renderLock
    juce::Image videoImage;      // written under renderLock and imageLock; paint reads it under imageLock
    double videoTimestamp = -1.0;    // videoImage's presentation time, kept with it
    double readbackTimestamp = -1.0; // the video picture inside readbackImage, kept with it
    PictureTiming videoTiming, readbackTiming; // kept with the two above
    std::atomic<int> readbackEffect { -1 }; // the effect readbackImage was drawn with
    double shownVideoTimestamp = -1.0;
    // The last seek (millisecond counter), and the plain picture painted last, which stays on
    // screen in place of one handed out before that seek (message thread).
    std::atomic<double> lastSeekMs { 0.0 };
    juce::Image shownPlainImage;
    double shownPlainTimestamp = -1.0;
    bool fromBeforeSeek (const PictureTiming& timing) const noexcept;
    // A jump of the sound's clock between paints is a seek too: its notice can come after the
    // paint of a picture of the old position. Message thread.
    void noteClockJump();
    double lastPaintClock = -1.0, lastPaintClockMs = 0.0;
    // Plain Video's and the effects' (see getPresentationDelay), and the samples in each so far.
    double presentationDelayMs[2] = { 0.0, 0.0 };
    int presentationDelaySamples[2] = { 0, 0 };
    void notePicturePainted (double timestamp, const PictureTiming& timing, bool throughEffect);
    std::atomic<bool> videoFrameReady { false };
    std::atomic<bool> videoEffectsQueued { false }; // this context's video effects built (or queued)
    std::atomic<int> videoDisplayWidth { 0 }, videoDisplayHeight { 0 };
    std::unique_ptr<VideoPreviewRenderer> previewRenderer; // message thread
    int repaintsRequested = 0;

    mutable juce::CriticalSection imageLock;
    juce::Image readbackImage;
    // The frame enlarged to the component, remade per completed frame. Message thread.
    juce::Image paintImage;
    int paintedFrame = -1;
    double paintImageTimestamp = -1.0; // the video picture paintImage was enlarged from

    std::mutex diagLock;
    juce::String lastDiagState;

    const double startMs;
    // Made on the message thread; the render thread only copies it to post repaints.
    juce::Component::SafePointer<ShaderVisualizationGL> safeSelf;

    JUCE_DECLARE_NON_COPYABLE (ShaderVisualizationGL)
};
