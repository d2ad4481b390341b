#include <gtest/gtest.h>

#include "Compat/Animation.h"
#include "UI/Controls/SeekBars.h"
#include "Utils/DelayedCall.h"
#include "Support/TestUtil.h"
#include "TimerThreadProbe.h"
#include "WindowTestKit.h"

namespace refreshtimer_detail
{
using korvotest::runMessageLoopUntil;

// True once no timer runs faster than about 20 Hz: a display refresh timer wakes the timer
// thread every 10-17 ms.
bool timerThreadFallsQuiet (int timeoutMs)
{
    return korvotest::timerThreadQuietOver (500, 9, false, timeoutMs); // under 10 sleeps in half a second
}

struct PaintCounter : juce::Component
{
    void paint (juce::Graphics& g) override
    {
        ++paints;
        g.fillAll (juce::Colours::darkgrey);
    }
    int paints = 0;
};
} // namespace refreshtimer_detail

using namespace refreshtimer_detail;
using korvotest::hasDisplay;

// A shown window with nothing to paint and nobody listening to the display refresh wakes nothing;
// a repaint and a new refresh listener still get through afterwards.
TEST (RefreshTimer, StopsWhenIdleAndWakesForRepaintsAndListeners)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    PaintCounter window;
    window.setBounds (40, 40, 200, 120);
    window.addToDesktop (0);
    window.setVisible (true);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return window.paints > 0; }, 10000));
    EXPECT_TRUE (timerThreadFallsQuiet (20000));

    const auto painted = window.paints;
    window.repaint();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return window.paints > painted; }, 10000));
    EXPECT_TRUE (timerThreadFallsQuiet (20000));

    int refreshes = 0;
    {
        juce::VBlankAttachment listener (&window, [&] { ++refreshes; });
        EXPECT_TRUE (runMessageLoopUntil ([&] { return refreshes >= 3; }, 10000));
    }
    EXPECT_TRUE (timerThreadFallsQuiet (20000));
}

// The refresh-driven animation updater listens only while an animation runs.
TEST (RefreshTimer, AnimationUpdaterListensOnlyWhileAnimating)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    PaintCounter window;
    window.setBounds (40, 40, 200, 120);
    window.addToDesktop (0);
    window.setVisible (true);
    korvo::anim::VBlankAnimatorUpdater updater (&window);
    EXPECT_FALSE (updater.isListeningToRefresh());

    float last = 0.0f;
    bool done = false;
    auto fade = korvo::anim::ValueAnimatorBuilder()
                    .withDurationMs (60)
                    .withValueChangedCallback ([&] (float v) { last = v; })
                    .withOnCompleteCallback ([&] { done = true; })
                    .build();
    updater.addAnimator (*fade);
    fade->start();
    EXPECT_TRUE (updater.isListeningToRefresh());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return done; }, 10000));
    EXPECT_FLOAT_EQ (last, 1.0f);

    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! updater.isListeningToRefresh(); }, 10000));
    EXPECT_TRUE (timerThreadFallsQuiet (20000));
}

// A seek bar creeping forward a few times a second (a long track playing) paints only the end of
// its fill, and between two steps the refresh timer rests although the window keeps its back
// buffer: before, every paint kept the timer ticking at the display rate for three seconds. A
// step of less than half a pixel is not painted at all.
TEST (RefreshTimer, ASlowlyMovingSeekBarPaintsItsFillsEndAndLetsTheTimerRest)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    struct Window : PaintCounter
    {
        void paint (juce::Graphics& g) override
        {
            PaintCounter::paint (g);
            painted = painted.getUnion (g.getClipBounds());
        }
        juce::Rectangle<int> painted;
    } window;
    window.setBounds (40, 40, 700, 60);
    double progress = 0.3;
    ProgressBar bar;
    bar.setBounds (20, 14, 660, 32);
    bar.setProgress (progress);
    window.addAndMakeVisible (bar);
    window.addToDesktop (0);
    window.setVisible (true);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return window.paints > 0; }, 10000));
    EXPECT_TRUE (timerThreadFallsQuiet (20000));

    // Steps 250 ms apart for two and a half seconds: each one is painted, and the timer thread
    // sleeps a few times per step, more on a loaded machine (at the display rate it sleeps 250
    // times or more).
    int steps = 0, wideSteps = 0;
    bool awaitingPaint = false;
    const auto sleepsBefore = korvotest::timerThreadSleeps();
    auto nextStep = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        if (awaitingPaint)
        {
            if (window.paints == 0)
                return false;
            awaitingPaint = false;
            if (window.painted.getWidth() > 16)
                ++wideSteps;
        }
        if (steps == 10)
            return true;
        if (juce::Time::getMillisecondCounter() < nextStep)
            return false;
        window.paints = 0;
        window.painted = {};
        bar.setProgress (progress += 0.001);
        ++steps;
        awaitingPaint = true;
        nextStep = juce::Time::getMillisecondCounter() + 250;
        return false;
    }, 60000));
    // The first paint after the window gave its back buffer back places the window again, and
    // the answer to that paints it whole (one step, or the next); every other step is a strip.
    EXPECT_LE (wideSteps, 2);
    EXPECT_LE (korvotest::timerThreadSleeps() - sleepsBefore, 150);

    // A step of a fraction of a pixel is not drawn: only the other repaint asked meanwhile is.
    window.paints = 0;
    window.painted = {};
    bar.setProgress (progress += 0.0002);
    window.repaint (0, 0, 5, 5);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return window.paints > 0; }, 10000));
    EXPECT_EQ (window.painted, juce::Rectangle<int> (0, 0, 5, 5));
}

// A held delayed call runs once; one replaced, cancelled or gone with its owner never runs.
TEST (DelayedCall, RunsOnceUnlessReplacedCancelledOrGone)
{
    using refreshtimer_detail::runMessageLoopUntil;
    int ran = 0, replaced = 0, cancelled = 0, gone = 0, chained = 0;
    DelayedCall once, twice, stopped, chain;
    auto owned = std::make_unique<DelayedCall>();
    once.callAfter (10, [&] { ++ran; });
    twice.callAfter (10, [&] { ++replaced; });
    twice.callAfter (20, [&] { ++ran; });
    stopped.callAfter (10, [&] { ++cancelled; });
    stopped.cancel();
    owned->callAfter (10, [&] { ++gone; });
    owned.reset();
    // A call may schedule the next one on its own timer.
    chain.callAfter (10, [&] { if (++chained == 1) chain.callAfter (10, [&] { ++chained; }); });
    EXPECT_TRUE (once.isWaiting());
    EXPECT_FALSE (stopped.isWaiting());

    // Timers fire in the order they fall due: by this later one every call above is past.
    bool past = false;
    DelayedCall marker;
    marker.callAfter (300, [&past] { past = true; });
    ASSERT_TRUE (runMessageLoopUntil ([&] { return past; }, 20000));
    EXPECT_EQ (ran, 2);
    EXPECT_EQ (replaced, 0);
    EXPECT_EQ (cancelled, 0);
    EXPECT_EQ (gone, 0);
    EXPECT_EQ (chained, 2);
    EXPECT_FALSE (once.isWaiting());
    EXPECT_FALSE (chain.isWaiting());
}
