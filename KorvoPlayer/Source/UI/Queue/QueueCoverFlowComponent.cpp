/*
 * Builds, shows and hides a queue popup and keeps it in step with the player. setQueueItems
 * replaces the entries, drops state that refers to the old ones and centres the camera on the
 * playing card. showPopup lays a desktop window over the host, starts cover loading, a 100 ms poll
 * and a fade. Each poll first follows the host's activity, then reads index, duration and position
 * through the owner's callbacks, passing a new index to applyPlayingIndex. hidePopup stops this
 * work and fades out, and finishHide then takes the window down unless it was shown again.
 * popupAlpha links these steps: it tells them whether the popup is shown, fading or gone.
 */
#include "UI/Queue/QueueCoverFlowComponent.h"

#include "Platform/X11ClientWindows.h"
#include "Utils/ImageUtil.h"

QueueCoverFlowComponent::QueueCoverFlowComponent()
{
    // A starting value: showPopup decides opacity again whenever it puts the window on the
    // desktop.
    setOpaque (false);
    setInterceptsMouseClicks (true, true);
    setWantsKeyboardFocus (true);
    lookupCover = &QueueCoverFlowComponent::defaultCoverLookup;
    lookupLargeCover = &QueueCoverFlowComponent::defaultLargeCoverLookup;
}

QueueCoverFlowComponent::~QueueCoverFlowComponent()
{
    // Animators are detached from the updater before their owners are destroyed, and the stop
    // calls come before the joins so that a worker has been told to end by the time it is waited
    // for. A std::thread destroyed while still joinable would terminate the program.
    if (cameraTickRunning)
    {
        cameraTickRunning = false;
        if (cameraAnimator != nullptr)
            animatorUpdater.removeAnimator (*cameraAnimator);
    }
    stopTimer();
    stopLargeCovers();
    stopCoverLoading();
    if (loaderThread != nullptr && loaderThread->joinable())
        loaderThread->join();
    loaderThread.reset();
    loaderFinished.reset();
    // Only here is a worker waited for: it reads nothing of the component but its own flags.
    for (auto& retired : retiredThreads)
        if (retired.thread != nullptr && retired.thread->joinable())
            retired.thread->join();
    retiredThreads.clear();
    if (popupAnimator != nullptr)
        animatorUpdater.removeAnimator (*popupAnimator);
    if (isOnDesktop())
        removeFromDesktop();
}

juce::uint32 QueueCoverFlowComponent::nowMs()
{
    // Going through a 64-bit integer reduces the clock modulo 2^32, so 4294967301 becomes 5. The
    // value wraps after about 49.7 days, so compare two readings by their unsigned difference, not
    // by which is larger.
    return (juce::uint32) (juce::int64) korvo::anim::Clock::nowMs();
}

// URLs are matched to files by index. The list may be shorter than the queue; entries past its end
// keep an empty URL.
void QueueCoverFlowComponent::setQueueItems (const juce::Array<MusicFile>& files, int currentIndex,
                                             const juce::StringArray& remoteCoverUrls)
{
    // Large-cover bookkeeping refers to entries by index, so it is stopped and emptied before the
    // entries go.
    stopLargeCovers();
    largeHolders.clear();
    largeWants.clear();
    items.clearQuick();
    items.minimiseStorageOverheads();
    coverRetryCount = 0;
    playingCover = {};
    playingCoverItem = -1;
    previousBackdrop = {};
    currentBackdrop = {};
    backdropFade = 1.0f;
    ++queueGeneration;
    // Indices waiting for an online search name entries of the old queue.
    onlineFetchQueue.clearQuick();

    items.ensureStorageAllocated (files.size());
    for (int i = 0; i < files.size(); ++i)
    {
        QueueItem item;
        item.file = files.getReference (i);
        if (i < remoteCoverUrls.size())
            item.remoteCoverUrl = remoteCoverUrls[i];
        items.add (std::move (item));
    }

    const int count = items.size();
    // Clamped into the queue: with 3 entries, 7 becomes 2 and -1 becomes 0. An empty queue also
    // yields 0, which names no entry, so check the size before using playingIndex on items.
    playingIndex = currentIndex < 0 ? 0 : juce::jmin (currentIndex, juce::jmax (count, 1) - 1);

    displayRects.clear();
    rectsAnimating = false;
    // Cards are keyed by item index and size, and the new queue reuses those indices for other
    // tracks.
    cardCache.clear();

    // The camera is placed directly, with no velocity or snap, so a new queue appears already
    // centred on its playing card.
    const auto located = queuelattice::locatePlayingInstance (geometry(), count, playingIndex, {});
    camera = laidOutCentre (located);
    cameraVelocity = {};
    cameraMode = CameraMode::Idle;

    // While hidden, loading waits for showPopup, which starts it itself.
    if (isVisible() && coverManager != nullptr)
        startCoverLoading();
    repaint();
}

void QueueCoverFlowComponent::showPopup (juce::Component& host)
{
    awayWatch.reset();
    // Must come before the early return below: a window taken off the screen by followHostActivity
    // still counts as visible with full alpha, and would otherwise stay unmapped.
    if (std::exchange (hiddenWhileInactive, false))
        if (auto* peer = getPeer())
            peer->setVisible (true);

    // Fully shown, it is merely raised. During a fade in or out the alpha is below 1, so the whole
    // setup runs again and replaces that fade.
    if (isVisible() && popupAlpha >= 1.0f)
    {
        toFront (true);
        grabKeyboardFocus();
        return;
    }

    if (overlay == nullptr)
    {
        overlay = std::make_unique<Overlay>();
        juce::WeakReference<QueueCoverFlowComponent> weak (this);
        overlay->onClick = [weak]
        {
            if (auto* self = weak.get())
                self->hidePopup();
        };
    }
    // The overlay is created once and kept between shows, so it moves here if a different host is
    // passed.
    if (overlay->getParentComponent() != &host)
        host.addChildComponent (*overlay);
    overlay->toFront (false);
    overlay->setBounds (0, 0, host.getWidth(), host.getHeight());
    overlay->setVisible (true);
    hostComponent = &host;

    // The popup is a desktop window and needs screen coordinates, while the overlay above is a
    // child of the host and uses the host's own.
    const auto screen = host.localAreaToGlobal (host.getLocalBounds());
    setSize (screen.getWidth(), screen.getHeight());
    setTopLeftPosition (screen.getPosition());

    if (! isOnDesktop())
    {
        // The blurred native backdrop of other systems is a translucent window here. Without a
        // compositor its clear pixels would come out black, so the window is opaque and paints
        // the host's picture under its dim instead.
        translucentWindow = PlatformUtils::isCompositorRunning();
        // Set before addToDesktop, which takes the native window's transparency from the
        // component's opacity.
        setOpaque (! translucentWindow);
        addToDesktop (juce::ComponentPeer::windowIsTemporary);
    }
    if (! translucentWindow)
    {
        hostSnapshot = DisplaySnapshot::of (host, true);
        hostBlurred = blurredForBackdrop (hostSnapshot);
    }
    // The default key has zero size and alpha -1, so a background cached at an earlier show does
    // not match the next paint's state.
    backgroundKey = {};
    setVisible (true);
    toFront (true);
    if (isShowing())
        grabKeyboardFocus();

    coverRetryCount = 0;
    if (coverManager != nullptr)
        startCoverLoading();

    // Resetting the polled index makes the call below treat the current track as new and load its
    // lyrics. Calling it directly fills in the position without waiting 100 ms for the first timer
    // tick.
    lastPolledIndex = -1;
    updateNowPlayingState();
    startTimer (100);

    onlineFetchQueue.clearQuick();
    onlineFetchQueue.minimiseStorageOverheads();
    onlineFetchInFlight = false;
    // Granted anew at each show; setQueueItems empties the waiting list but leaves this budget as
    // it is.
    onlineFetchBudget = 60;

    startCameraTick();

    // A fade still running would go on writing popupAlpha against the new one, and it must leave
    // the updater before it is destroyed.
    if (popupAnimator != nullptr)
    {
        animatorUpdater.removeAnimator (*popupAnimator);
        popupAnimator.reset();
    }
    juce::WeakReference<QueueCoverFlowComponent> weak (this);
    popupAnimator = korvo::anim::ValueAnimatorBuilder()
                        .withDurationMs (350)
                        .withEasing (korvo::anim::Easings::createEaseOut())
                        .withValueChangedCallback ([weak] (float v)
                                                   {
                                                       if (auto* self = weak.get())
                                                       {
                                                           self->popupAlpha = v;
                                                           self->repaint();
                                                       }
                                                   })
                        .withOnCompleteCallback ([weak]
                                                 {
                                                     if (auto* self = weak.get())
                                                     {
                                                         // Set exactly, because the early return of showPopup
                                                         // tests for an alpha of at least 1.
                                                         self->popupAlpha = 1.0f;
                                                         // Released after the updater let go of it.
                                                         juce::MessageManager::callAsync ([weak]
                                                         {
                                                             // By the time this runs, hidePopup may have
                                                             // installed its own animator. That one is not
                                                             // complete, so the check leaves it alone.
                                                             if (auto* s = weak.get())
                                                                 if (s->popupAnimator != nullptr && s->popupAnimator->isComplete())
                                                                     s->popupAnimator.reset();
                                                         });
                                                     }
                                                 })
                        .build();
    animatorUpdater.addAnimator (*popupAnimator);
    popupAnimator->start();
}

void QueueCoverFlowComponent::hidePopup()
{
    if (! isVisible() || popupAlpha <= 0.0f)
        return;

    // Camera, polling and cover loading stop when the fade begins, not when it ends; showPopup
    // starts all three again.
    if (cameraTickRunning)
    {
        cameraTickRunning = false;
        if (cameraAnimator != nullptr)
            animatorUpdater.removeAnimator (*cameraAnimator);
    }
    stopTimer();
    cameraMode = CameraMode::Idle;
    cameraVelocity = {};
    wheelGestureActive = false;
    scrubbing = false;
    stopCoverLoading();
    stopLargeCovers();

    if (popupAnimator != nullptr)
    {
        animatorUpdater.removeAnimator (*popupAnimator);
        popupAnimator.reset();
    }
    juce::WeakReference<QueueCoverFlowComponent> weak (this);
    popupAnimator = korvo::anim::ValueAnimatorBuilder()
                        .withDurationMs (250)
                        .withEasing (korvo::anim::Easings::createEaseIn())
                        .withValueChangedCallback ([weak] (float v)
                                                   {
                                                       if (auto* self = weak.get())
                                                       {
                                                           // The animator counts upwards, so the alpha is its
                                                           // complement: at v = 0.25 the popup is still at
                                                           // 0.75.
                                                           self->popupAlpha = 1.0f - v;
                                                           self->repaint();
                                                       }
                                                   })
                        .withOnCompleteCallback ([weak]
                                                 {
                                                     if (auto* self = weak.get())
                                                     {
                                                         self->popupAlpha = 0.0f;
                                                         // Posted rather than called here, since finishHide
                                                         // destroys the animator whose callback is still
                                                         // running.
                                                         juce::MessageManager::callAsync ([weak]
                                                         {
                                                             if (auto* s = weak.get())
                                                                 s->finishHide();
                                                         });
                                                     }
                                                 })
                        .build();
    animatorUpdater.addAnimator (*popupAnimator);
    popupAnimator->start();
}

void QueueCoverFlowComponent::finishHide()
{
    // Shown again meanwhile: the show animation owns the window now.
    if (popupAlpha > 0.0f)
        return;
    if (popupAnimator != nullptr && popupAnimator->isComplete())
        popupAnimator.reset();
    // Leaving the desktop makes the next showPopup create a new window and check for a compositor
    // again. The overlay is just detached and stays available for reuse.
    setVisible (false);
    if (isOnDesktop())
        removeFromDesktop();
    if (overlay != nullptr && overlay->getParentComponent() != nullptr)
        overlay->getParentComponent()->removeChildComponent (overlay.get());
    hostSnapshot = {};
    hostBlurred = {};
    backgroundCache = {};
    hiddenWhileInactive = false;
}

// Repaints are requested when a value has moved past its threshold, so a paused track does not
// cause a repaint ten times a second.
void QueueCoverFlowComponent::updateNowPlayingState()
{
    pumpOnlineFetch();

    bool changed = false;
    if (getCurrentIndex)
    {
        const int index = getCurrentIndex();
        // Kept apart from the playingIndex test below: after a show the index is new to the poll,
        // so lyrics load, although the playing card is already right. The gate also keeps the file
        // checks on the message thread to once per index change.
        if (index != lastPolledIndex)
        {
            changed = true;
            lastPolledIndex = index;
            lyrics.clear();
            if (juce::isPositiveAndBelow (index, items.size()))
            {
                const auto& path = items.getReference (index).file.filePath;
                // juce::File expects an absolute path; entries with any other path get no lyrics
                // from beside the track.
                if (path.isNotEmpty() && juce::File::isAbsolutePath (path))
                {
                    const juce::File track (path);
                    if (track.existsAsFile())
                    {
                        const auto folder = track.getParentDirectory();
                        const auto base = track.getFileNameWithoutExtension();
                        const auto lrc = folder.getChildFile (base + ".lrc");
                        const auto ttml = folder.getChildFile (base + ".ttml");
                        // For song.flac this tries song.lrc, then song.ttml in the same folder;
                        // with both present the .lrc file is used.
                        if (lrc.existsAsFile())
                            lyrics.loadLrcFile (lrc);
                        else if (ttml.existsAsFile())
                            lyrics.loadTtmlFile (ttml);
                    }
                }
            }
        }
        if (index != playingIndex)
        {
            applyPlayingIndex (index);
            changed = true;
        }
    }

    if (getDuration)
    {
        const double d = getDuration();
        if (std::abs (d - durationSeconds) > 0.5)
        {
            durationSeconds = d;
            changed = true;
        }
    }

    if (getPosition)
    {
        // During a scrub the dragged position replaces the player's, so a poll does not pull the
        // seek bar back.
        const double p = scrubbing ? scrubSeconds : getPosition();
        if (std::abs (p - positionSeconds) > 0.05)
        {
            positionSeconds = p;
            changed = true;
        }
        // The lyrics receive the time at each poll, even when the position moved too little to
        // count as changed, so a line change is not missed. The return avoids a second repaint
        // request.
        if (! lyrics.entries.isEmpty())
        {
            const int before = lyrics.activeIndex;
            lyrics.setCurrentTime (p, 0.5);
            if (lyrics.activeIndex != before || changed)
                repaint();
            return;
        }
    }

    if (changed)
        repaint();
}

void QueueCoverFlowComponent::applyPlayingIndex (int index)
{
    // An index outside the queue is ignored and the playing entry stays as it was.
    if (index < 0 || index >= items.size() || index == playingIndex)
        return;
    playingIndex = index;
    // The old backdrop becomes the fade's base only if its own fade had finished. If C starts
    // while A is still fading to B, A remains the base.
    if (backdropFade >= 1.0f)
        previousBackdrop = currentBackdrop;
    currentBackdrop = {};
    backdropFade = 0.0f;
    startCoverLoading();
    // A camera that is being dragged, coasting or snapping is left to finish, and a scrub is not
    // disturbed either.
    if (cameraMode == CameraMode::Idle && ! scrubbing)
        cameraSnapTo (index);
}

void QueueCoverFlowComponent::timerCallback()
{
    // Going away hides the native peer, not the component, so isVisible() stays true and polling
    // continues; that polling is what brings the window back.
    if (isVisible())
    {
        followHostActivity();
        updateNowPlayingState();
    }
    else
        stopTimer();
}

void QueueCoverFlowComponent::followHostActivity()
{
    auto* peer = getPeer();
    if (peer == nullptr)
        return;
    // Polled before the host is examined, so the watch receives a reading at each tick that has a
    // peer, whether or not the host is minimised.
    const bool otherProgram = awayWatch.poll (juce::Process::isForegroundProcess());
    bool hostMinimised = false;
    if (auto* hostPeer = hostComponent != nullptr ? hostComponent->getPeer() : nullptr)
        hostMinimised = hostPeer->isMinimised()
                        || PlatformUtils::isWindowMinimised ((unsigned long) (juce::pointer_sized_uint) hostPeer->getNativeHandle());
    const bool away = hostMinimised || otherProgram;
    // Acts on transitions alone; otherwise each tick would map and raise the window again.
    if (away != hiddenWhileInactive)
    {
        hiddenWhileInactive = away;
        peer->setVisible (! away);
        if (! away)
        {
            toFront (true);
            // Five polls of 100 ms give the window about half a second to accept the keyboard. The
            // count runs down even if focus arrives at once.
            refocusPolls = 5;
        }
    }
    // A window just mapped again cannot take the keyboard yet: asked again at the next polls.
    if (! away && refocusPolls > 0)
    {
        --refocusPolls;
        if (! hasKeyboardFocus (true))
            grabKeyboardFocus();
    }
}

DisplaySnapshot QueueCoverFlowComponent::blurredForBackdrop (const DisplaySnapshot& picture)
{
    if (! picture.isValid())
        return {};
    // Made at a quarter of a unit a pixel, halving the picture on the way (one large step skips
    // pixels): the blur then costs the same at any desktop scale and is upscaled smooth.
    const float unitsWide = (float) picture.image.getWidth() / picture.pixelsPerUnit;
    // For 1920 x 1080 pixels at 1.5 pixels a unit the width is 1280 units and the target 320. The
    // loop gives 960 x 540, 480 x 270, then 320 x 180, because halving 480 would fall below the
    // target. A picture already that narrow skips the loop.
    const int targetWidth = juce::jmax (1, juce::roundToInt (unitsWide / 4.0f));
    auto image = picture.image.convertedToFormat (juce::Image::ARGB);
    while (image.getWidth() > targetWidth)
    {
        const bool last = image.getWidth() / 2 < targetWidth;
        const int w = last ? targetWidth : image.getWidth() / 2;
        // Height follows the current image's proportions and is kept at 1 or more, so a very flat
        // picture still makes a valid image.
        const int h = juce::jmax (1, juce::roundToInt ((float) image.getHeight() * (float) w / (float) image.getWidth()));
        juce::Image smaller (juce::Image::ARGB, w, h, true);
        juce::Graphics g (smaller);
        g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
        g.drawImageTransformed (image, juce::AffineTransform::scale ((float) w / (float) image.getWidth(),
                                                                     (float) h / (float) image.getHeight()));
        image = smaller;
    }
    // Three box passes of radius 6 at a quarter unit: a blur of about 26 units, as frosted glass.
    auto blurred = ImageUtil::blurImage (image, 6, 3);
    // The scale comes from the real width, not a fixed 0.25, because the target was rounded: 1281
    // units give 320 pixels, slightly under a quarter.
    return { blurred, (float) blurred.getWidth() / unitsWide };
}
