#pragma once

#include "KorvoPch.h"

// A small stand-in for the newer framework's animation module: eased value animators, updaters
// that advance them (one on the display's refresh, one that its owner ticks), and a clock that
// tests replace. Message thread only.
namespace korvo::anim
{
// An animated alpha as a colour's alpha byte: clamped to 0..1, times 255, rounded.
inline juce::uint8 alphaByte (float a)
{
    return (juce::uint8) juce::roundToInt (juce::jlimit (0.0f, 1.0f, a) * 255.0f);
}

using Easing = std::function<float (float)>;

namespace Easings
{
Easing createLinear();
Easing createEaseIn();                   // cubic-bezier(0.42, 0, 1, 1)
Easing createEaseOut();                  // cubic-bezier(0, 0, 0.58, 1)
Easing createEaseOutBack();              // cubic-bezier(0.34, 1.56, 0.64, 1): overshoots, then settles
Easing createCubicBezier (float x1, float y1, float x2, float y2);
} // namespace Easings

// Milliseconds on a monotonic clock; tests install their own source.
struct Clock
{
    static double nowMs();
    static void setSourceForTesting (std::function<double()> source);
};

class AnimatorUpdater;

// One running animation: after start() each update maps elapsed time through the easing and hands
// the value to the value callback; at the end it calls the completion callback once. complete()
// stops it where it stands: no further value callback and no completion callback.
class Animator
{
public:
    Animator (double durationMs, Easing easing, std::function<void (float)> onValue, std::function<void()> onComplete);
    ~Animator();

    void start();
    void complete();
    bool isComplete() const noexcept { return completed; }
    bool isRunning() const noexcept { return started && ! completed; }

    // Advances to `nowMs`; false once the animator is complete.
    bool update (double nowMs);

private:
    friend class AnimatorUpdater;
    double durationMs;
    Easing easing;
    std::function<void (float)> onValue;
    std::function<void()> onComplete;
    double startMs = 0.0;
    bool started = false, completed = false;
    AnimatorUpdater* updater = nullptr;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
};

class ValueAnimatorBuilder
{
public:
    ValueAnimatorBuilder withDurationMs (double ms) const { auto b = *this; b.durationMs = ms; return b; }
    ValueAnimatorBuilder withEasing (Easing e) const { auto b = *this; b.easing = std::move (e); return b; }
    ValueAnimatorBuilder withValueChangedCallback (std::function<void (float)> f) const { auto b = *this; b.onValue = std::move (f); return b; }
    ValueAnimatorBuilder withOnCompleteCallback (std::function<void()> f) const { auto b = *this; b.onComplete = std::move (f); return b; }
    std::unique_ptr<Animator> build() const;

private:
    double durationMs = 300.0;
    Easing easing;
    std::function<void (float)> onValue;
    std::function<void()> onComplete;
};

// Holds the animators added to it (not owned) and advances them on update(); an animator that is
// destroyed or completed leaves by itself.
class AnimatorUpdater
{
public:
    AnimatorUpdater();
    virtual ~AnimatorUpdater();

    void addAnimator (Animator& a);
    void removeAnimator (Animator& a);
    void update();
    int getNumAnimators() const noexcept { return (int) animators.size(); }

    // Advances every updater of the process (tests drive animations with this and a fake clock).
    static void updateAllForTesting();

protected:
    // After an animator joined or left.
    virtual void animatorsChanged() {}

private:
    std::vector<Animator*> animators;
};

// An updater advanced on every display refresh of the component's window. It listens to the
// refresh only while it has animators: a listener keeps the window's refresh timer running.
class VBlankAnimatorUpdater : public AnimatorUpdater, private juce::AsyncUpdater
{
public:
    explicit VBlankAnimatorUpdater (juce::Component* owner);
    bool isListeningToRefresh() const noexcept { return attachment.has_value(); }

private:
    void animatorsChanged() override;
    void handleAsyncUpdate() override;

    juce::Component* owner;
    std::optional<juce::VBlankAttachment> attachment;
};
} // namespace korvo::anim
