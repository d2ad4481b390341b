#include <gtest/gtest.h>

#include "Compat/Animation.h"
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
