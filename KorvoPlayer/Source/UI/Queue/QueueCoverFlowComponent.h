#pragma once

#include "KorvoPch.h"
#include "Compat/Animation.h"
#include "UI/Controls/AwayFromPlayer.h"
#include "UI/Controls/DisplaySnapshot.h"
#include "Library/MusicFile.h"
#include "UI/PopupPresentation.h"
#include "UI/Queue/QueueLattice.h"
#include "Utils/DelayedCall.h"
#include "Utils/LyricsData.h"

#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <vector>

class CoverManager;

// The play-queue popup: a borderless window laid over a host component that shows every queue
// entry as a cover card on an endless wall the user pans, the playing entry enlarged with its
// title, artist, current lyric line and a seek bar. Message thread only, except the cover
// workers, which reach the component through posted messages guarded by a weak reference and a
// generation number.
class QueueCoverFlowComponent : public juce::Component,
                                private juce::Timer
{
public:
    QueueCoverFlowComponent();
    ~QueueCoverFlowComponent() override;

    // Owner callbacks; an empty one disables what depends on it.
    std::function<void (int)> onPlayItem;
    std::function<void()> onCloseRequested;
    std::function<double()> getPosition;
    std::function<double()> getDuration;
    std::function<void (double)> onSeek;
    std::function<bool()> isPlaying;
    std::function<int()> getCurrentIndex;

    // Services, not owned; set before items are shown.
    CoverManager* coverManager = nullptr;
    juce::AudioFormatManager* formatManager = nullptr;

    void setQueueItems (const juce::Array<MusicFile>& files, int currentIndex, const juce::StringArray& remoteCoverUrls);
    void showPopup (juce::Component& host);
    void hidePopup();
    void updateNowPlayingState();
    void applyPlayingIndex (int index);

    void startCoverLoading();
    void stopCoverLoading();
    void pumpOnlineFetch();

    // Camera
    enum class CameraMode { Idle = 0, Dragging = 1, Coasting = 2, Snapping = 3 };
    int nearestCardToCamera() const;
    void cameraSnapTo (int itemIndex);
    void snapToNearest();
    void startCameraTick();
    juce::Rectangle<float> playingRectOnScreen() const;
    int cardAt (juce::Point<float> position) const;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    static juce::String formatTime (double seconds);
    static juce::StringArray wrapTitleTwoLines (const juce::Font& font, const juce::String& text, float maxWidth);
    static juce::String curtailToWidth (const juce::Font& font, const juce::String& text, float maxWidth);

    // The cover of one entry, looked up on a worker thread: the artwork URL when there is one,
    // else the cover service's thumbnail, the file's embedded cover and the files beside it.
    // Replaceable so that tests can watch or slow the lookups; must be safe on any thread.
    using CoverLookup = std::function<juce::Image (const MusicFile& track, const juce::String& remoteUrl,
                                                   CoverManager* covers, juce::AudioFormatManager* formats)>;
    CoverLookup lookupCover;
    static juce::Image defaultCoverLookup (const MusicFile& track, const juce::String& remoteUrl, CoverManager* covers,
                                           juce::AudioFormatManager* formats);
    // The whole cover of a local entry, for cards larger than the thumbnail: the cover service's
    // high-resolution or full cover, else the file's embedded cover and the files beside it.
    // Replaceable as lookupCover is; must be safe on any thread.
    CoverLookup lookupLargeCover;
    static juce::Image defaultLargeCoverLookup (const MusicFile& track, const juce::String& remoteUrl, CoverManager* covers,
                                                juce::AudioFormatManager* formats);
    // Items that may hold a large cover at once: as many as the cover service keeps whole covers.
    static constexpr int largeCoverCapacity = 20;

    // Cover workers that have started and not yet ended, across every popup.
    static int getNumRunningLoaderThreads() noexcept;

    //==============================================================================================
    struct QueueItem
    {
        MusicFile file;
        juce::Image thumbnail;
        bool coverResolved = false;
        bool onlineQueued = false;
        juce::String remoteCoverUrl;
        float wrapWidth = -1.0f;
        int wrapFontSize = -1;
        juce::StringArray titleLines;
        // The cover at the pixels of the item's largest card in view, where the thumbnail would
        // be enlarged; invalid when none is held.
        juce::Image largeCover;
        juce::Point<int> largeAsked;  // pixel size last asked for (on its way or answered)
        bool largeIsWhole = false;    // the cover has no more pixels than largeCover (or none)
        juce::uint64 largeUsed = 0;   // paint that last drew it
        juce::int64 largeArea = 0;    // its cards' area on screen in that paint
    };

    using Overlay = popup::Overlay;

    struct RetiredLoadThread
    {
        std::unique_ptr<std::thread> thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    // Queue model
    juce::Array<QueueItem> items;
    int playingIndex = 0;

    // Popup
    std::unique_ptr<Overlay> overlay;
    korvo::anim::VBlankAnimatorUpdater animatorUpdater { this };
    std::unique_ptr<korvo::anim::Animator> popupAnimator;
    float popupAlpha = 0.0f;

    // Now playing
    int lastPolledIndex = -1;
    double positionSeconds = 0.0;
    double durationSeconds = 0.0;
    bool scrubbing = false;
    double scrubSeconds = 0.0;
    LyricsData lyrics;

    // Covers of the playing entry
    juce::Image playingCover;
    int playingCoverItem = -1;
    juce::Image previousBackdrop, currentBackdrop;
    float backdropFade = 1.0f;

    // Loading
    std::unique_ptr<std::thread> loaderThread;
    std::vector<RetiredLoadThread> retiredThreads;
    std::shared_ptr<std::atomic<bool>> loaderFinished;
    // The running worker's own stop flag: a later start never clears a retired worker's flag.
    std::shared_ptr<std::atomic<bool>> loaderStop;
    std::atomic<int> loadGeneration { 0 };
    // Bumped by every setQueueItems: a result for an earlier queue is never applied.
    int queueGeneration = 0;
    int coverRetryCount = 0;
    DelayedCall coverRetryCall;
    juce::Array<int> onlineFetchQueue;
    bool onlineFetchInFlight = false;
    juce::uint32 onlineFetchStartMs = 0;
    int onlineFetchBudget = 0;

    // Large covers: asked for by a paint for the cards it drew enlarged from their thumbnail,
    // loaded by one worker at a time, held by at most largeCoverCapacity items.
    struct LargeWant
    {
        int item = -1;
        int width = 0, height = 0; // pixels of its largest card
        juce::int64 area = 0;      // pixels of its cards on screen
    };
    std::vector<LargeWant> largeWants;
    std::vector<int> largeHolders;
    std::unique_ptr<std::thread> largeThread;
    std::shared_ptr<std::atomic<bool>> largeFinished, largeStop;
    bool largeRequestPosted = false;
    void requestLargeCovers();
    void stopLargeCovers();
    void reapRetiredThreads();

    // Camera
    juce::Point<float> camera, cameraVelocity;
    CameraMode cameraMode = CameraMode::Idle;
    juce::Point<float> snapFrom, snapTo;
    float snapProgress = 1.0f;
    int snapTargetItem = -1;
    bool cameraTickRunning = false;
    juce::uint32 lastTickMs = 0;
    std::unique_ptr<korvo::anim::Animator> cameraAnimator;

    // Input
    enum class PressKind { None = 0, Background = 1, Card = 2, CloseButton = 3, ProgressBar = 4 };
    PressKind pressKind = PressKind::None;
    int pressedItem = -1;
    juce::Point<float> pressStartPos, lastDragPos;
    juce::uint32 lastDragMs = 0;
    bool wheelGestureActive = false;
    juce::uint32 lastWheelMs = 0;

    // Display cache
    std::map<juce::String, juce::Rectangle<float>> displayRects;
    bool rectsAnimating = false;
    juce::uint32 lastPaintMs = 0;

    // "Now" for the camera, polling and painting; follows the animation clock that tests replace.
    static juce::uint32 nowMs();

    // What shows between the cards as last painted, and whether that holds the host's picture
    // (no compositor to show what lies under the window).
    const juce::Image& getBackdropPicture() const noexcept { return backgroundCache; }
    bool paintsHostPicture() const noexcept { return ! translucentWindow; }

private:
    void timerCallback() override;
    void tickStep();
    void snapToItem (int item);
    // The centre of a card where it is laid out: in the tile of the playing card, its place in
    // that tile's reflow.
    juce::Point<float> laidOutCentre (const LatticeInstance& located) const;
    float scrubPositionFor (float x) const;
    void drawInstance (juce::Graphics&, const LatticeInstance&, juce::Rectangle<float> screenRect, bool isPlaying);
    void drawBottomBar (juce::Graphics&);
    void drawTopChrome (juce::Graphics&);
    void drawCaption (juce::Graphics&);
    void paintBackground (juce::Graphics&);
    void finishHide();
    void followHostActivity();
    LatticeGeometry geometry() const { return queuelattice::geometryForItemCount (items.size()); }

    // A card's finished picture (cover, shade, title) of its drawn size in units, kept at the
    // pixels it lands on (pixelsPerUnit of them a unit).
    juce::Image cardPicture (int itemIndex, int width, int height, bool isPlaying, float pixelsPerUnit);
    void noteLargeWant (int itemIndex, juce::Rectangle<float> target, juce::Rectangle<float> onScreen, bool isPlaying,
                        float pixelsPerUnit);
    void receiveLargeCover (int itemIndex, const juce::Image& cover, bool whole);
    void trimCardCache();
    struct CardKey
    {
        int item, width, height, style, pixelWidth, pixelHeight;
        bool operator< (const CardKey& o) const
        {
            return std::tie (item, width, height, style, pixelWidth, pixelHeight)
                   < std::tie (o.item, o.width, o.height, o.style, o.pixelWidth, o.pixelHeight);
        }
    };
    struct CardPicture
    {
        juce::Image picture;
        juce::Image source; // held, so a new cover never takes a freed one's address
        juce::uint64 lastUsed = 0;
    };
    std::map<CardKey, CardPicture> cardCache;
    juce::uint64 paintCounter = 0;

    // Painted backdrop of the current state (dim, blurred covers, gradient), reused between
    // frames while nothing of it changes.
    juce::Image backgroundCache;
    struct BackgroundKey
    {
        int width = 0, height = 0;
        float alpha = -1.0f, fade = -1.0f, pixelsPerUnit = 0.0f;
        // The backdrops held, so a new backdrop never takes a freed one's address.
        juce::Image previous, current;
        bool operator== (const BackgroundKey& o) const
        {
            return width == o.width && height == o.height && alpha == o.alpha && fade == o.fade
                   && pixelsPerUnit == o.pixelsPerUnit && previous == o.previous && current == o.current;
        }
    } backgroundKey;
    // Opaque window without a compositor: the host's picture stands in for what shows through.
    // Taken at the screen's pixels per unit, so that at a desktop scale it is not upscaled.
    DisplaySnapshot hostSnapshot;
    // The same picture blurred once when the popup opens, for the frosted glass over the host:
    // dimmed alone, the host's title would show through beside the popup's own.
    DisplaySnapshot hostBlurred;
    static DisplaySnapshot blurredForBackdrop (const DisplaySnapshot& picture);
    bool translucentWindow = false;
    juce::Component::SafePointer<juce::Component> hostComponent;
    // The window is one the window manager does not stack: left on the screen it would lie over
    // every other program's windows. It is taken off while another program is active (or the
    // player is minimised) and comes back with the player.
    AwayFromPlayer awayWatch;
    bool hiddenWhileInactive = false;
    int refocusPolls = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (QueueCoverFlowComponent)
    JUCE_DECLARE_NON_COPYABLE (QueueCoverFlowComponent)
};
