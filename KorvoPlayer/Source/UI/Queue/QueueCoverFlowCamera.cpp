// The queue wall's camera (drag, inertia, snapping, wheel and keys), its display-refresh tick,
// and the queries built on it: nearest card, the playing card on screen, the card under a point.

#include "UI/Queue/QueueCoverFlowComponent.h"

namespace queuecamera_detail
{
// The duration of a whole snap, whatever its distance.
constexpr float snapSeconds = 0.42f;
// While coasting, the speed falls to about 37 percent of its value in this time.
constexpr float coastTimeConstantMs = 260.0f;
// In pixels per second. It decides both whether a released drag coasts and when coasting ends in a
// snap. A release at 1000 coasts for about 0.63 s and some 237 pixels.
constexpr float minCoastSpeed = 90.0f;
// How long the wheel must be silent before a smooth scroll settles on a card.
constexpr juce::uint32 wheelSettleMs = 160;
constexpr float clickSlop = 8.0f;

juce::Point<float> centreOf (juce::Rectangle<float> r)
{
    return { r.getX() + r.getWidth() / 2, r.getY() + r.getHeight() / 2 };
}

float lengthOf (juce::Point<float> p)
{
    return std::sqrt (p.x * p.x + p.y * p.y);
}
} // namespace queuecamera_detail

using namespace queuecamera_detail;

// Returns an item index, or -1 when there are no items or no visible card. It measures the
// laid-out places and ignores displayRects, so a running card animation does not change the
// answer.
int QueueCoverFlowComponent::nearestCardToCamera() const
{
    const int count = items.size();
    if (count == 0)
        return -1;
    const auto instances = queuelattice::visibleInstances (geometry(), count, camera, (float) getWidth(),
                                                           (float) getHeight(), playingIndex);
    double best = 1e18;
    int result = -1;
    for (const auto& instance : instances)
    {
        const auto c = centreOf (instance.rect);
        const double dx = c.x - camera.x, dy = c.y - camera.y;
        const double d = dx * dx + dy * dy;
        if (d < best)
        {
            best = d;
            result = instance.itemIndex;
        }
    }
    return result;
}

// Gives the centre a card has once the playing card's enlargement is taken into account, which is
// where a snap has to end.
juce::Point<float> QueueCoverFlowComponent::laidOutCentre (const LatticeInstance& located) const
{
    const auto g = geometry();
    const int count = items.size();
    // With no valid playing card nothing is enlarged, so the located place is already the right
    // one.
    if (count == 0 || ! juce::isPositiveAndBelow (playingIndex, count))
        return centreOf (located.rect);
    // The enlarged playing card moves the cards of its tile: a camera on the template place would
    // show another card there (and the playing card's caption and bar off the screen).
    const auto playing = queuelattice::locatePlayingInstance (g, count, playingIndex, centreOf (located.rect));
    if (playing.tileX != located.tileX || playing.tileY != located.tileY)
        return centreOf (located.rect);
    return centreOf (queuelattice::cardRect (g, located.tileX, located.tileY, located.slot, playing.slot));
}

// Starts from wherever the camera is now, so a new snap can replace a running one without a jump.
// It only sets the state: unless the tick is already running, the caller must follow with
// startCameraTick.
void QueueCoverFlowComponent::snapToItem (int item)
{
    // The function is handed the snap's item here, not the playing one; the playing card's
    // influence comes in through laidOutCentre.
    const auto located = queuelattice::locatePlayingInstance (geometry(), items.size(), item, camera);
    snapFrom = camera;
    snapTo = laidOutCentre (located);
    snapProgress = 0.0f;
    snapTargetItem = item;
    cameraMode = CameraMode::Snapping;
    cameraVelocity = {};
}

void QueueCoverFlowComponent::cameraSnapTo (int itemIndex)
{
    if (items.isEmpty())
        return;
    // Clamping lets callers pass nearest plus or minus one unchecked: a step beyond the last or
    // first card stays on that card.
    snapToItem (juce::jlimit (0, items.size() - 1, itemIndex));
    startCameraTick();
}

void QueueCoverFlowComponent::snapToNearest()
{
    const int i = nearestCardToCamera();
    if (i < 0)
    {
        cameraMode = CameraMode::Idle;
        return;
    }
    snapToItem (i);
}

// Attaches an animator that serves only as a frame clock: its value is ignored and each frame
// posts one tickStep. Calling it while the tick runs does nothing.
void QueueCoverFlowComponent::startCameraTick()
{
    if (cameraTickRunning)
        return;
    cameraTickRunning = true;
    // Restarted here so that the first step does not count the time the camera stood still.
    lastTickMs = nowMs();
    if (cameraAnimator != nullptr)
        animatorUpdater.removeAnimator (*cameraAnimator);

    // The posted messages can arrive after the component is gone, so they hold a weak reference
    // instead of this.
    juce::WeakReference<QueueCoverFlowComponent> weak (this);
    auto* built = new korvo::anim::Animator (60000.0, {},
        [weak] (float)
        {
            // The step is posted because it may remove or replace the animator, which must not
            // happen inside the animator's own callback. One posted step can therefore still
            // arrive after the tick was stopped.
            juce::MessageManager::callAsync ([weak]
            {
                if (auto* self = weak.get())
                    self->tickStep();
            });
        },
        [weak]
        {
            // The animator has run its course while something may still move: let go of it, so
            // that the next request (or this one, when still needed) attaches a fresh one.
            juce::MessageManager::callAsync ([weak]
            {
                // By the time this runs, a fresh animator may have taken over; one that is not
                // complete is left alone.
                auto* self = weak.get();
                if (self == nullptr || self->cameraAnimator == nullptr || ! self->cameraAnimator->isComplete())
                    return;
                // Cleared first, because startCameraTick returns at once while the flag is set.
                self->cameraTickRunning = false;
                if (self->cameraMode != CameraMode::Idle || self->backdropFade < 1.0f || self->rectsAnimating)
                    self->startCameraTick();
            });
        });
    // The previous animator may be running its own callback right now: it is released later.
    if (cameraAnimator != nullptr)
    {
        // The message holds the last reference, so the animator is deleted once the message has
        // been handled. It is a shared_ptr because callAsync takes a std::function, which must be
        // copyable.
        std::shared_ptr<korvo::anim::Animator> old (cameraAnimator.release());
        juce::MessageManager::callAsync ([old] {});
    }
    cameraAnimator.reset (built);
    animatorUpdater.addAnimator (*cameraAnimator);
    cameraAnimator->start();
}

// Advances the camera and the backdrop by one frame, then stops the tick when nothing needs it any
// more.
void QueueCoverFlowComponent::tickStep()
{
    const auto now = nowMs();
    // A stalled frame counts as 50 ms at most, so after a 400 ms hang the camera moves on smoothly
    // instead of leaping.
    const float dt = juce::jlimit (0.001f, 0.05f, (float) (juce::uint32) (now - lastTickMs) / 1000.0f);
    lastTickMs = now;

    bool moving = false;
    switch (cameraMode)
    {
        case CameraMode::Snapping:
        {
            snapProgress += dt / snapSeconds;
            const float p = juce::jlimit (0.0f, 1.0f, snapProgress);
            // Cubic ease-out: fast at first, slow at the end. Half the time (p = 0.5) already
            // covers 1 - 0.125 = 87.5 percent of the way.
            const float e = 1.0f - std::pow (1.0f - p, 3.0f);
            camera = snapFrom + (snapTo - snapFrom) * e;
            if (snapProgress >= 1.0f)
            {
                // Lands exactly on the target, free of rounding. Cover loading is started on
                // arrival rather than on every frame of the flight.
                camera = snapTo;
                cameraMode = CameraMode::Idle;
                startCoverLoading();
            }
            else
                moving = true;
            break;
        }
        case CameraMode::Coasting:
            // This mode has two uses. During a wheel gesture the events move the camera and the
            // tick only waits for silence; otherwise the camera glides on its own velocity.
            if (wheelGestureActive)
            {
                if ((juce::uint32) (now - lastWheelMs) >= wheelSettleMs)
                {
                    wheelGestureActive = false;
                    snapToNearest();
                }
                moving = true;
            }
            else
            {
                camera += cameraVelocity * dt;
                // Decay by elapsed time makes the glide independent of the frame rate; a 16 ms
                // frame keeps about 94 percent of the speed.
                cameraVelocity *= std::exp (-dt * 1000.0f / coastTimeConstantMs);
                // moving stays false when the snap begins here, but the mode is then Snapping,
                // which keeps the tick alive in the check below.
                if (lengthOf (cameraVelocity) < minCoastSpeed)
                    snapToNearest();
                else
                    moving = true;
            }
            break;
        case CameraMode::Idle:
        case CameraMode::Dragging:
            break;
    }

    // While the backdrop fades (0.3 s in full), the stop check is not reached, so the tick ends on
    // a later frame at the earliest.
    if (backdropFade < 1.0f)
        backdropFade = juce::jmin (backdropFade + dt / 0.3f, 1.0f);
    else if (! moving && cameraMode == CameraMode::Idle && ! rectsAnimating && cameraTickRunning)
    {
        cameraTickRunning = false;
        if (cameraAnimator != nullptr)
            animatorUpdater.removeAnimator (*cameraAnimator);
    }
    repaint();
}

// The playing card's rectangle in component coordinates, empty when no valid item is playing. The
// progress bar's hit test and the scrubbing both build on it.
juce::Rectangle<float> QueueCoverFlowComponent::playingRectOnScreen() const
{
    const int count = items.size();
    if (count == 0 || ! juce::isPositiveAndBelow (playingIndex, count))
        return {};
    const auto g = geometry();
    const auto located = queuelattice::locatePlayingInstance (g, count, playingIndex, camera);
    auto rect = queuelattice::cardRect (g, located.tileX, located.tileY, located.slot, located.slot);
    // A card with an entry in displayRects is taken at that place instead of its laid-out one.
    if (const auto it = displayRects.find (queuelattice::instanceKey (located)); it != displayRects.end())
        rect = it->second;
    // The camera is the wall point shown at the component's centre. With the camera at (500, 300)
    // in an 800 x 600 view, everything shifts by (-100, 0).
    return rect.translated (getWidth() / 2.0f - camera.x, getHeight() / 2.0f - camera.y);
}

int QueueCoverFlowComponent::cardAt (juce::Point<float> position) const
{
    const auto instances = queuelattice::visibleInstances (geometry(), items.size(), camera, (float) getWidth(),
                                                           (float) getHeight(), playingIndex);
    struct Hit
    {
        juce::Rectangle<float> rect;
        float distanceSq;
        int item;
    };
    std::vector<Hit> hits;
    hits.reserve ((size_t) instances.size());
    for (const auto& instance : instances)
    {
        auto rect = instance.rect;
        if (const auto it = displayRects.find (queuelattice::instanceKey (instance)); it != displayRects.end())
            rect = it->second;
        const auto c = centreOf (rect) - camera;
        hits.push_back ({ rect, c.x * c.x + c.y * c.y, instance.itemIndex });
    }
    // Where cards overlap, the one whose centre is closest to the camera takes the hit; the stable
    // sort keeps the lattice order on ties.
    std::stable_sort (hits.begin(), hits.end(), [] (const Hit& a, const Hit& b) { return a.distanceSq < b.distanceSq; });
    const juce::Point<float> offset (getWidth() / 2.0f - camera.x, getHeight() / 2.0f - camera.y);
    for (const auto& hit : hits)
    {
        const auto r = hit.rect + offset;
        if (position.x >= r.getX() && position.y >= r.getY() && position.x < r.getRight() && position.y < r.getBottom())
            return hit.item;
    }
    return -1;
}

// Turns an x position into seconds on the playing card's bar, which is inset by 24 pixels on both
// sides. A card at x = 100 and 248 wide has its bar from 124 to 324, so x = 174 in a 200 s track
// gives 50 s. Positions beyond the ends are clamped.
float QueueCoverFlowComponent::scrubPositionFor (float x) const
{
    const auto r = playingRectOnScreen();
    float barX = 0.0f, barWidth = 0.0f;
    if (r.getWidth() > 0 && r.getHeight() > 0 && r.getWidth() - 48.0f >= 40.0f)
    {
        barX = r.getX() + 24.0f;
        barWidth = r.getWidth() - 48.0f;
    }
    // A card too narrow for the bar has no bar to scrub: the position stays at the start.
    if (barWidth <= 0.0f)
        return 0.0f;
    return (float) juce::jlimit (0.0, durationSeconds, durationSeconds * (double) (x - barX) / (double) barWidth);
}

void QueueCoverFlowComponent::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
        return;

    const auto pos = e.position;
    pressedItem = -1;
    auto kind = PressKind::Background;
    const float w = (float) getWidth();
    const auto r = playingRectOnScreen();
    // The same condition as in scrubPositionFor: a card needs at least 88 pixels for a bar of 40.
    // Change both together.
    const bool barFits = r.getWidth() > 0 && r.getHeight() > 0 && r.getWidth() - 48.0f >= 40.0f;
    // The order of the tests is the priority: close button, then progress bar, then cards, and
    // background for the rest.
    if (pos.x >= w - 58.0f && pos.x < w - 24.0f && pos.y >= 18.0f && pos.y < 52.0f)
        kind = PressKind::CloseButton;
    else if (getDuration && barFits
             && juce::Rectangle<float> (r.getX() + 24.0f, r.getBottom() - 50.0f, r.getWidth() - 48.0f, 22.0f).contains (pos))
        kind = PressKind::ProgressBar;
    else if (! items.isEmpty())
    {
        const int i = cardAt (pos);
        if (i >= 0)
        {
            kind = PressKind::Card;
            pressedItem = i;
        }
    }

    pressKind = kind;
    pressStartPos = lastDragPos = pos;
    lastDragMs = nowMs();

    if (kind == PressKind::CloseButton)
        return;
    // A press on the bar never moves the wall, even when the track is too short to scrub; the
    // camera then keeps its mode and mouseUp has nothing to do.
    if (kind == PressKind::ProgressBar)
    {
        if (getDuration && durationSeconds > 0.5)
        {
            scrubbing = true;
            scrubSeconds = scrubPositionFor (pos.x);
            repaint();
        }
        return;
    }

    // Grabbing the wall halts a snap or glide where it is. From here the drag events move the
    // camera themselves, without the tick.
    if (cameraTickRunning)
    {
        cameraTickRunning = false;
        if (cameraAnimator != nullptr)
            animatorUpdater.removeAnimator (*cameraAnimator);
    }
    cameraMode = CameraMode::Dragging;
    cameraVelocity = {};
    wheelGestureActive = false;
}

void QueueCoverFlowComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (scrubbing)
    {
        if (durationSeconds > 0.5)
        {
            scrubSeconds = scrubPositionFor (e.position.x);
            repaint();
        }
        return;
    }
    if (cameraMode != CameraMode::Dragging)
        return;

    const auto now = nowMs();
    const auto delta = e.position - lastDragPos;
    // The camera moves against the pointer, so the cards follow the hand.
    camera -= delta;
    // Two events in the same millisecond give no usable time span; the camera still moves, but the
    // velocity is left as it was.
    if (now > lastDragMs)
    {
        const float dt = juce::jlimit (0.001f, 0.1f, (float) (now - lastDragMs) / 1000.0f);
        // Each event moves the velocity 30 percent towards the latest speed, which evens out
        // jitter. From rest, a steady 1000 px/s reads 300, 510, then 657.
        cameraVelocity += (-delta / dt - cameraVelocity) * 0.3f;
    }
    lastDragPos = e.position;
    lastDragMs = now;
    repaint();
}

void QueueCoverFlowComponent::mouseUp (const juce::MouseEvent& e)
{
    // The press is copied and cleared before any callback or early return, so no way out of this
    // method leaves it pending.
    const auto kind = pressKind;
    const int item = pressedItem;
    pressKind = PressKind::None;
    pressedItem = -1;

    // The player is asked to seek once, on release; dragging along the bar only changed
    // scrubSeconds.
    if (scrubbing)
    {
        scrubbing = false;
        if (onSeek)
            onSeek (scrubSeconds);
        repaint();
        return;
    }
    if (kind == PressKind::CloseButton)
    {
        if (onCloseRequested)
            onCloseRequested();
        return;
    }
    if (cameraMode != CameraMode::Dragging)
        return;
    cameraMode = CameraMode::Idle;

    // Only the start and end points count, not the path between them: 5 pixels across and 6 down
    // is 7.8 and still a click.
    if (e.position.getDistanceFrom (pressStartPos) < clickSlop)
    {
        cameraVelocity = {};
        if (kind == PressKind::Card && item >= 0)
        {
            if (onPlayItem)
                onPlayItem (item);
            applyPlayingIndex (item);
        }
        else if (kind == PressKind::Background)
        {
            if (onCloseRequested)
                onCloseRequested();
        }
        return;
    }

    if (lengthOf (cameraVelocity) >= minCoastSpeed)
        cameraMode = CameraMode::Coasting;
    else
        snapToNearest();
    // mouseDown stopped the tick, so it has to be started again for either the glide or the snap.
    startCameraTick();
}

void QueueCoverFlowComponent::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    if (items.isEmpty())
        return;

    if (wheel.isSmooth)
    {
        // A drag in progress has priority over the wheel.
        if (cameraMode == CameraMode::Dragging)
            return;
        cameraMode = CameraMode::Coasting;
        cameraVelocity = {};
        wheelGestureActive = true;
        // Smooth wheels move the camera directly: a delta of 0.1 shifts it by 42 pixels the
        // opposite way. Each event renews lastWheelMs, which puts off the snap in tickStep.
        camera += juce::Point<float> (wheel.deltaX, wheel.deltaY) * -420.0f;
        lastWheelMs = nowMs();
        startCameraTick();
        repaint();
        return;
    }

    // A notched wheel goes one card per event, however large the delta; movements below 0.25 are
    // dropped.
    const float m = juce::jmax (std::abs (wheel.deltaX), std::abs (wheel.deltaY));
    if (m < 0.25f)
        return;
    const float delta = std::abs (wheel.deltaY) >= std::abs (wheel.deltaX) ? wheel.deltaY : wheel.deltaX;
    // A negative delta leads to the next item, a positive one to the previous. The step counts
    // from the card nearest to the camera now, not from the target of a running snap.
    const int step = delta < 0.0f ? 1 : -1;
    cameraSnapTo (nearestCardToCamera() + step);
}

bool QueueCoverFlowComponent::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Returning false hands the key on, so shortcuts with modifiers can still be handled
    // elsewhere.
    if (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown())
        return false;
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::escapeKey)
    {
        if (onCloseRequested)
            onCloseRequested();
        return true;
    }
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::leftKey)
    {
        cameraSnapTo (nearestCardToCamera() - 1);
        return true;
    }
    if (code == juce::KeyPress::downKey || code == juce::KeyPress::rightKey)
    {
        cameraSnapTo (nearestCardToCamera() + 1);
        return true;
    }
    return false;
}

void QueueCoverFlowComponent::resized()
{
    // The camera's position, mode and snap target are left alone, so a snap or glide continues
    // through a resize.
    backgroundKey = {};
    repaint();
}
