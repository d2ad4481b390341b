#pragma once

#include "KorvoPch.h"
#include "Library/MusicFile.h"
#include "Platform/VideoFrameExtractor.h"
#include "UI/Controls/Labels.h"
#include "UI/TrackList/SearchTextEditor.h"

class MusicLibrary;
class CoverManager;
class VideoPreviewRenderer;

// One square card of the video page: thumbnail, duration, HDR badge and title; resting the
// pointer on it for 0.8 s plays a silent preview that jumps to a random place every 3 s.
//
// Threads: message thread, except the start worker (opens the file) and the closers (stop and
// delete decoders). Each start gets a cancel flag of its own, so a stale worker can never install
// its decoder after a later start; decoders are never closed on the message thread.
class VideoCardComponent : public juce::Component,
                           private juce::Timer
{
public:
    VideoCardComponent();
    ~VideoCardComponent() override;

    void setFile (const MusicFile& f);
    const MusicFile& getFile() const noexcept { return file; }

    std::function<void (const MusicFile&)> onClick, onRightClick;
    std::function<void (VideoCardComponent*)> onHoverChanged;
    // Asked at the first paint that found no cached thumbnail: the owner may make one off the
    // message thread and hand it back with setThumbnail.
    std::function<void (VideoCardComponent&)> onThumbnailMissing;
    void setThumbnail (const juce::Image& image);
    bool hasThumbnail() const noexcept { return thumbnail.isValid(); }
    void* gpuDevice = nullptr; // handed to the decoder: frames as upload-ready rows

    void paint (juce::Graphics& g) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent&) override {}

    void startPreview();
    void stopPreview();
    void handlePreviewTick();
    void tick() { timerCallback(); }

    int getPreviewState() const noexcept { return previewState; }
    bool isPreviewShown() const noexcept { return previewShown; }
    bool hasExtractor() const;
    int getTimerPeriod() const noexcept { return isTimerRunning() ? getTimerInterval() : 0; }
    int getPreviewRenders() const noexcept { return previewRenders; }
    // Test seams: a hover that the pointer state does not report, and the counters of the
    // start workers' continuations and of decoders closed.
    bool forceHover = false;
    int getContinuations() const noexcept { return continuations; }
    int getInstalls() const noexcept { return installs; }
    static int getClosedOnMessageThread() noexcept { return closedOnMessageThread.load(); }
    static int getClosersFinished() noexcept { return closersFinished.load(); }
    static int getClosersLaunched() noexcept { return closersLaunched.load(); }
    // Preview workers that have come to their end (a decoder handed over or given up).
    static int getPreviewWorkersDone() noexcept { return previewWorkersDone.load(); }

    static juce::Image frameToImage (const VideoFrame& frame);
    // r: the counter-clockwise turn the picture needs.
    static juce::Image rotateImage (const juce::Image& image, int r);
    static juce::String resolutionText (const MusicFile& f);
    static juce::String durationText (const MusicFile& f, bool hovered);

private:
    void timerCallback() override;
    bool hovered() const { return forceHover || isMouseOver (false); }
    // Stops, closes and deletes a decoder on a thread of its own.
    static void closeOffMessageThread (std::shared_ptr<VideoFrameExtractor> extractor);

    MusicFile file;
    bool thumbnailPending = false;
    juce::Image thumbnail, previewFrame;
    bool previewShown = false;
    int previewState = 0;
    std::shared_ptr<std::atomic<bool>> cancel;
    double lastFrameTime = -1.0;
    juce::uint32 lastJump = 0;
    std::shared_ptr<VideoFrameExtractor> extractor; // shared only while it is handed over
    std::unique_ptr<VideoPreviewRenderer> renderer;
    mutable std::recursive_mutex lock;
    int continuations = 0, installs = 0, previewRenders = 0;
    static std::atomic<int> closedOnMessageThread, closersFinished, closersLaunched, previewWorkersDone;

    JUCE_DECLARE_WEAK_REFERENCEABLE (VideoCardComponent)
    JUCE_DECLARE_NON_COPYABLE (VideoCardComponent)
};

// The library page of the user's videos: a grid of cards over the view playlist (at most 500),
// with a search filter and a sort box. Message thread.
class VideoPageComponent : public juce::Component,
                           private juce::Timer
{
public:
    VideoPageComponent (MusicLibrary& library, CoverManager& covers);
    ~VideoPageComponent() override;

    void rebuildCards();
    void layoutCards();
    void resized() override;
    // What the owner does each time the page is opened: title, cards, entrance animation.
    void showPage (const juce::String& title);
    void setGpuDevice (void* device);

    std::function<void (int row)> onPlayRequested;
    std::function<void (int row, juce::Point<int> screenPosition)> onContextMenuRequested;
    std::function<void()> onSortChanged;

    // Frame thumbnails for videos without a cached cover: made one at a time on the page's
    // worker (at most one attempt per file while the page lives), stored in the cover disk cache
    // under the file's cover key and handed to the card that asked.
    void requestThumbnail (VideoCardComponent& card);
    int getPendingThumbnails() const { return thumbnailPool.getNumJobs(); }
    int getThumbnailsMade() const noexcept { return thumbnailsMade; }
    // The frame extraction (the cover service's by default); tests count or gate it here.
    std::function<juce::Image (const juce::String& path, const juce::String& coverKey)> makeThumbnail;

    static int sortModeForId (int id) noexcept;
    struct Grid { int usableWidth, columns, cardSize, pitch; };
    static Grid gridFor (int usableWidth) noexcept;

    AllMusicSectionHeader header;
    SearchTextEditor searchField;
    juce::Label sortLabel;
    juce::ComboBox sortBox;
    juce::Viewport viewport;
    juce::Component cardContainer;
    EmptyStateComponent emptyState;
    juce::OwnedArray<VideoCardComponent> cards;
    juce::Array<MusicFile> files;
    juce::Array<int> visibleRows;
    int totalCount = 0;
    VideoCardComponent* hoveredCard = nullptr;
    bool animating = false;

private:
    void timerCallback() override;

    MusicLibrary& library;
    CoverManager& coverManager;
    void* gpuDevice = nullptr;
    juce::uint32 animationStart = 0;
    juce::ThreadPool thumbnailPool { 1 };
    std::set<juce::String> thumbnailsAsked; // paths; message thread
    int thumbnailsMade = 0;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

    JUCE_DECLARE_WEAK_REFERENCEABLE (VideoPageComponent)
    JUCE_DECLARE_NON_COPYABLE (VideoPageComponent)
};
