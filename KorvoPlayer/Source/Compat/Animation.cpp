/*
 * Animates values over time: an Animator turns elapsed time into progress from 0 to 1, bends it
 * with an easing and hands it to a callback. An AnimatorUpdater holds plain pointers to animators
 * it does not own and advances them together on each tick; the VBlank variant takes its ticks from
 * a component's display refresh. An animator has to be started as well as added, since one not
 * started by the next tick is dropped. Both sides clear their link on destruction, and nothing
 * here locks, so calls belong on one thread.
 */
#include "Compat/Animation.h"

namespace korvo::anim
{
namespace
{
std::function<double()>& clockSource()
{
    static std::function<double()> source;
    return source;
}

std::vector<AnimatorUpdater*>& allUpdaters()
{
    static std::vector<AnimatorUpdater*> list;
    return list;
}

// Solves the x(t) = x of a unit cubic Bézier by Newton steps with a bisection fallback.
float bezierAt (float x1, float y1, float x2, float y2, float x)
{
    const auto coord = [] (double a, double b, double t)
    {
        const auto u = 1.0 - t;
        return 3.0 * u * u * t * a + 3.0 * u * t * t * b + t * t * t;
    };
    const auto slope = [] (double a, double b, double t)
    {
        const auto u = 1.0 - t;
        return 3.0 * u * u * a + 6.0 * u * t * (b - a) + 3.0 * t * t * (1.0 - b);
    };

    // Input outside 0 to 1 is held at the ends. In between, ease-in (0.42, 0, 1, 1) at x = 0.6575
    // solves to t = 0.5 and returns about 0.5.
    if (x <= 0.0f)
        return 0.0f;
    if (x >= 1.0f)
        return 1.0f;

    double t = x;
    for (int i = 0; i < 8; ++i)
    {
        const auto err = coord (x1, x2, t) - x;
        const auto d = slope (x1, x2, t);
        if (std::abs (err) < 1e-7)
            return (float) coord (y1, y2, t);
        // Dividing by a nearly flat slope would throw t far away, so bisection takes over.
        if (std::abs (d) < 1e-6)
            break;
        t = juce::jlimit (0.0, 1.0, t - err / d);
    }

    // Halving relies on x rising with t, which holds while x1 and x2 lie within 0 to 1.
    double lo = 0.0, hi = 1.0;
    t = x;
    for (int i = 0; i < 60; ++i)
    {
        const auto v = coord (x1, x2, t);
        if (std::abs (v - x) < 1e-7)
            break;
        (v < x ? lo : hi) = t;
        t = 0.5 * (lo + hi);
    }
    return (float) coord (y1, y2, t);
}
} // namespace

namespace Easings
{
Easing createLinear() { return [] (float t) { return t; }; }
Easing createEaseIn() { return createCubicBezier (0.42f, 0.0f, 1.0f, 1.0f); }
Easing createEaseOut() { return createCubicBezier (0.0f, 0.0f, 0.58f, 1.0f); }

// The 1.56 lifts the curve above 1 before it settles: input near 0.49 gives about 1.085, so value
// callbacks must accept results beyond 1.
Easing createEaseOutBack() { return createCubicBezier (0.34f, 1.56f, 0.64f, 1.0f); }

Easing createCubicBezier (float x1, float y1, float x2, float y2)
{
    return [=] (float t) { return bezierAt (x1, y1, x2, y2, t); };
}
} // namespace Easings

double Clock::nowMs()
{
    if (auto& source = clockSource())
        return source();
    return juce::Time::getMillisecondCounterHiRes();
}

void Clock::setSourceForTesting (std::function<double()> source)
{
    clockSource() = std::move (source);
}

//==============================================================================
Animator::Animator (double d, Easing e, std::function<void (float)> v, std::function<void()> c)
    : durationMs (d), easing (std::move (e)), onValue (std::move (v)), onComplete (std::move (c))
{
    // Calling an empty std::function throws, so a missing easing becomes the linear one.
    if (! easing)
        easing = Easings::createLinear();
}

Animator::~Animator()
{
    *alive = false;
    if (updater != nullptr)
        updater->removeAnimator (*this);
}

// Also restarts a finished animator from zero, but does not add it to an updater.
void Animator::start()
{
    startMs = Clock::nowMs();
    started = true;
    completed = false;
}

// Ends the animation where it stands; neither callback is called.
void Animator::complete()
{
    completed = true;
    if (updater != nullptr)
        updater->removeAnimator (*this);
}

bool Animator::update (double nowMs)
{
    if (! started || completed)
        return false;

    // A zero or negative duration finishes on the first update and avoids the division. With 200
    // ms started at 1000, a time of 1050 gives 0.25.
    const auto progress = durationMs <= 0.0 ? 1.0 : juce::jlimit (0.0, 1.0, (nowMs - startMs) / durationMs);
    const bool finished = progress >= 1.0;
    if (finished)
        completed = true;

    // A callback may destroy this animator (a new animation replacing it): check before going on.
    const auto stillAlive = alive;
    if (onValue)
        onValue (finished ? easing (1.0f) : easing ((float) progress));
    if (! *stillAlive)
        return false;

    if (finished && onComplete)
        onComplete();
    // Reads a local and no member, because onComplete may have destroyed this animator.
    return ! finished;
}

std::unique_ptr<Animator> ValueAnimatorBuilder::build() const
{
    return std::make_unique<Animator> (durationMs, easing, onValue, onComplete);
}

//==============================================================================
AnimatorUpdater::AnimatorUpdater() { allUpdaters().push_back (this); }

AnimatorUpdater::~AnimatorUpdater()
{
    // Without this, an animator outliving its updater would call into a destroyed object.
    for (auto* a : animators)
        a->updater = nullptr;
    auto& all = allUpdaters();
    all.erase (std::remove (all.begin(), all.end(), this), all.end());
}

void AnimatorUpdater::addAnimator (Animator& a)
{
    if (a.updater == this)
        return;
    // An animator belongs to at most one updater, so adding it here moves it.
    if (a.updater != nullptr)
        a.updater->removeAnimator (a);
    a.updater = this;
    animators.push_back (&a);
    animatorsChanged();
}

void AnimatorUpdater::removeAnimator (Animator& a)
{
    animators.erase (std::remove (animators.begin(), animators.end(), &a), animators.end());
    if (a.updater == this)
        a.updater = nullptr;
    animatorsChanged();
}

void AnimatorUpdater::update()
{
    if (animators.empty())
        return;
    // One time for the whole tick keeps animators started together in step.
    const auto now = Clock::nowMs();
    // Callbacks may add, remove or destroy animators: walk a snapshot and re-check membership.
    const auto snapshot = animators;
    for (auto* a : snapshot)
    {
        // Compares the pointer without following it, as the animator may already be gone.
        if (std::find (animators.begin(), animators.end(), a) == animators.end())
            continue;
        auto stillAlive = a->alive;
        const bool running = a->update (now);
        if (*stillAlive && ! running && a->updater == this)
            removeAnimator (*a);
    }
}

void AnimatorUpdater::updateAllForTesting()
{
    // An update may create or destroy updaters, so this walks a copy too.
    const auto snapshot = allUpdaters();
    for (auto* u : snapshot)
        if (std::find (allUpdaters().begin(), allUpdaters().end(), u) != allUpdaters().end())
            u->update();
}

VBlankAnimatorUpdater::VBlankAnimatorUpdater (juce::Component* c) : owner (c) {}

void VBlankAnimatorUpdater::animatorsChanged()
{
    if (getNumAnimators() > 0 && ! attachment.has_value())
        attachment.emplace (owner, [this] { update(); });
    else if (getNumAnimators() == 0 && attachment.has_value())
        triggerAsyncUpdate(); // the last one may leave inside the refresh callback itself
}

void VBlankAnimatorUpdater::handleAsyncUpdate()
{
    // An animator may have been added since the request, and it still needs the attachment.
    if (getNumAnimators() == 0)
        attachment.reset();
}
} // namespace korvo::anim
