/*
 * Checks easing curves, the animator and the animated controls against exact times, with a
 * FakeClock in place of real waiting. Tests either add to clock.now and then call update or
 * timerCallback themselves, or call advanceTo and read the control straight afterwards. Most cases
 * look just before the end, at the end and after a change of target halfway. Each test makes its
 * clock before the controls it drives, and the times given to advanceTo count on from one step to
 * the next within a test.
 */
#include "Theme/ThemeTestUtil.h"
#include "UI/Controls/Buttons.h"
#include "UI/Controls/Labels.h"
#include "UI/Controls/RoundedImageComponent.h"
#include "UI/Controls/SeekBars.h"
#include "UI/Controls/ToggleSwitch.h"
#include <gtest/gtest.h>

using themetest::FakeClock;
namespace anim = korvo::anim;

namespace
{
// A point of a unit cubic Bézier at parameter s.
std::pair<float, float> bezierPoint (float x1, float y1, float x2, float y2, float s)
{
    // The curve runs from (0, 0) to (1, 1), so the first Bernstein term drops out and the last is
    // s cubed. For ease-out at s = 0.5, x is 0.375 * 0.58 + 0.125 = 0.3425 and y is 0.375 + 0.125
    // = 0.5.
    const auto u = 1.0f - s;
    const auto b = [&] (float p1, float p2) { return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s; };
    return { b (x1, x2), b (y1, y2) };
}
} // namespace

TEST (Easing, EachCurveFollowsItsControlPoints)
{
    struct Case
    {
        const char* name;
        anim::Easing curve;
        float x1, y1, x2, y2;
    };
    const Case cases[] = {
        { "ease-out", anim::Easings::createEaseOut(), 0.0f, 0.0f, 0.58f, 1.0f },
        { "ease-in", anim::Easings::createEaseIn(), 0.42f, 0.0f, 1.0f, 1.0f },
        { "ease-out-back", anim::Easings::createEaseOutBack(), 0.34f, 1.56f, 0.64f, 1.0f },
        { "depth rest", anim::Easings::createCubicBezier (0.3f, 0.7f, 0.4f, 1.0f), 0.3f, 0.7f, 0.4f, 1.0f },
        { "depth overshoot", anim::Easings::createCubicBezier (0.3f, 0.7f, 0.4f, 1.5f), 0.3f, 0.7f, 0.4f, 1.5f },
    };
    for (const auto& c : cases)
    {
        EXPECT_FLOAT_EQ (c.curve (0.0f), 0.0f) << c.name;
        EXPECT_FLOAT_EQ (c.curve (1.0f), 1.0f) << c.name;
        // Points are picked by the parameter s, not by x. That gives exact pairs without solving
        // the cubic for s, which is the work the curve under test has to do when it is handed x.
        for (float s : { 0.05f, 0.2f, 0.35f, 0.5f, 0.65f, 0.8f, 0.95f })
        {
            const auto [x, y] = bezierPoint (c.x1, c.y1, c.x2, c.y2, s);
            EXPECT_NEAR (c.curve (x), y, 1e-4f) << c.name << " at s=" << s;
        }
    }
    // The back curve has to pass its end before settling. At s = 0.6 its y is about 1.097, so a
    // limit of 1.05 holds with room for the coarse sampling, while a curve clamped to 1 fails.
    float peak = 0.0f;
    for (int i = 0; i <= 100; ++i)
        peak = juce::jmax (peak, anim::Easings::createEaseOutBack() ((float) i / 100.0f));
    EXPECT_GT (peak, 1.05f);
}

TEST (Animator, RunsOnTheInjectedClockEndsOnTimeAndAReplacedOneChangesNothing)
{
    FakeClock clock;
    anim::AnimatorUpdater updater;
    // Starts outside the range 0 to 1, so a callback that never ran cannot look like a valid
    // value.
    float a = -1.0f, b = -1.0f;
    int aDone = 0;
    auto first = anim::ValueAnimatorBuilder().withDurationMs (100).withValueChangedCallback ([&] (float v) { a = v; })
                     .withOnCompleteCallback ([&] { ++aDone; }).build();
    updater.addAnimator (*first);
    first->start();

    // With no easing set the value is linear: 50 of 100 ms gives 0.5.
    clock.now += 50;
    updater.update();
    EXPECT_FLOAT_EQ (a, 0.5f);

    // Stopped where it stands: no further value, no completion, and the updater lets go of it.
    first->complete();
    clock.now += 100;
    updater.update();
    EXPECT_FLOAT_EQ (a, 0.5f);
    EXPECT_EQ (aDone, 0);
    EXPECT_EQ (updater.getNumAnimators(), 0);

    auto second = anim::ValueAnimatorBuilder().withDurationMs (200).withValueChangedCallback ([&] (float v) { b = v; }).build();
    updater.addAnimator (*second);
    second->start();
    // One millisecond short of 200 the value must still be below 1. The next one has to deliver
    // exactly 1 and take the animator off the updater.
    clock.now += 199;
    updater.update();
    EXPECT_LT (b, 1.0f);
    clock.now += 1;
    updater.update();
    EXPECT_FLOAT_EQ (b, 1.0f);
    EXPECT_EQ (updater.getNumAnimators(), 0);

    // A callback that replaces its own animator does not crash the update.
    std::unique_ptr<anim::Animator> self;
    // The callback destroys the animator while the updater is still inside its call. The second
    // update shows that the dead animator is not called again, so the count stays at 1.
    int calls = 0;
    self = anim::ValueAnimatorBuilder().withDurationMs (10).withValueChangedCallback ([&] (float) { ++calls; self.reset(); }).build();
    updater.addAnimator (*self);
    self->start();
    clock.now += 5;
    updater.update();
    updater.update();
    EXPECT_EQ (calls, 1);
}

TEST (ControlTiming, ToggleSwitchOvershootsAndRestsAtItsEndOnTime)
{
    FakeClock clock;
    ToggleSwitch sw;
    int callbacks = 0;
    sw.onToggle = [&] (bool) { ++callbacks; };
    // A change made in code animates like a click but does not call onToggle, which is why the
    // count is still 0 after the run.
    sw.setOn (true);
    float peak = 0.0f;
    // Samples every 10 ms up to 190, since the overshoot shows only between the two ends. At 200
    // the position must be exactly 1.
    for (int t = 10; t < 200; t += 10)
    {
        clock.advanceTo (t);
        peak = juce::jmax (peak, sw.getPosition());
    }
    EXPECT_GT (peak, 1.0f);
    clock.advanceTo (200);
    EXPECT_FLOAT_EQ (sw.getPosition(), 1.0f);
    EXPECT_EQ (callbacks, 0);

    // Two clicks 50 ms apart: the second starts from where the first had got to and ends off.
    sw.setOn (false);
    clock.advanceTo (400);
    ASSERT_FLOAT_EQ (sw.getPosition(), 0.0f);
    juce::MouseEvent dummy (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &sw, &sw,
                            juce::Time(), {}, juce::Time(), 1, false);
    // mouseDown is the user's path and does report, once for each click, even when a click
    // interrupts a running slide.
    sw.mouseDown (dummy);
    clock.advanceTo (450);
    const auto midway = sw.getPosition();
    EXPECT_GT (midway, 0.0f);
    sw.mouseDown (dummy);
    // Ten milliseconds after the second click the knob may still be near where it was, but must
    // not have jumped to the far end. The new run lasts its full 200 ms from 450, so it rests at
    // 650.
    clock.advanceTo (460);
    EXPECT_LT (sw.getPosition(), midway + 0.2f);
    clock.advanceTo (650);
    EXPECT_FLOAT_EQ (sw.getPosition(), 0.0f);
    EXPECT_FALSE (sw.isOn());
    EXPECT_EQ (callbacks, 2);
}

TEST (ControlTiming, DepthButtonTweensReachTheirTargetsOnTime)
{
    FakeClock clock;
    DepthButton button ("Play", nullptr, 16.0f, juce::Colours::orange);
    button.setSize (120, 40);

    struct Case
    {
        float depth, shadow;
        double ms;
        bool overshoot;
    };
    // The cases run one after another on the same button, each starting from the depth the last
    // one reached, with ends at 34, 284 and 884 ms. Only the second may pass its target, hence the
    // fixed 6 in the peak check.
    const Case cases[] = { { 2.0f, 1.0f, 34.0, false }, { 6.0f, 4.0f, 250.0, true }, { 4.0f, 2.0f, 600.0, false } };
    double t = 0.0;
    for (const auto& c : cases)
    {
        button.startTween (c.depth, c.shadow, c.ms, c.overshoot);
        const auto start = t;
        float peak = 0.0f;
        // Steps of 1 ms, so that a short peak between start and end is not missed.
        for (double step = 1.0; step < c.ms; step += 1.0)
        {
            clock.advanceTo (start + step);
            peak = juce::jmax (peak, button.getDepth());
        }
        t = start + c.ms;
        clock.advanceTo (t);
        EXPECT_FLOAT_EQ (button.getDepth(), c.depth) << c.ms;
        EXPECT_FLOAT_EQ (button.getShadowOffset(), c.shadow) << c.ms;
        if (c.overshoot)
            EXPECT_GT (peak, 6.0f);
    }

    // A retarget halfway: the old tween's late frames change nothing; the new one ends at its target.
    const auto generation = button.getTweenGeneration();
    button.startTween (6.0f, 4.0f, 250.0, true);
    clock.advanceTo (t + 100.0);
    const auto reached = button.getDepth();
    button.startTween (2.0f, 1.0f, 34.0, false);
    // Each tween that really starts raises the generation by one: two starts, plus 2. The depth
    // read right after the retarget equals the one before it, so the button does not jump.
    EXPECT_EQ (button.getTweenGeneration(), generation + 2);
    EXPECT_FLOAT_EQ (button.getDepth(), reached);
    // The new tween ends at 100 + 34 = 134 ms. The look at 400 lies past 250, where the replaced
    // tween would have ended, and would show it if it still wrote its own target.
    clock.advanceTo (t + 134.0);
    EXPECT_FLOAT_EQ (button.getDepth(), 2.0f);
    clock.advanceTo (t + 400.0);
    EXPECT_FLOAT_EQ (button.getDepth(), 2.0f);

    // Already there: nothing starts.
    button.startTween (2.0f, 1.0f, 34.0, false);
    EXPECT_EQ (button.getTweenGeneration(), generation + 2);
}

TEST (ControlTiming, DotDividerPressAndBounceEndAtTheirTargets)
{
    FakeClock clock;
    ProgressBar bar;
    ResizableDivider divider;
    IconButton icon ("Add", nullptr, 16.0f);
    HeartButton heart (20.0f);
    heart.setSize (30, 30);

    bar.startDotAnimation (1.0f);
    divider.startHoverAnimation (1.0f);
    icon.startPressAnimation (0.95f);
    // Runs the heart's click handler directly, without a mouse event.
    heart.getButton().onClick();

    // At 50 ms all four are still under way. Divider and icon must have arrived by 100, the dot by
    // 150, and the heart's bounce must be back at no transform by 300.
    clock.advanceTo (50);
    EXPECT_GT (bar.getDotScale(), 0.0f);
    EXPECT_LT (bar.getDotScale(), 1.0f);
    EXPECT_GT (divider.getHoverAmount(), 0.0f);
    EXPECT_LT (icon.getPressScale(), 1.0f);
    EXPECT_FALSE (heart.getButton().getTransform().isIdentity());

    clock.advanceTo (100);
    EXPECT_FLOAT_EQ (divider.getHoverAmount(), 1.0f);
    EXPECT_FLOAT_EQ (icon.getPressScale(), 0.95f);
    clock.advanceTo (150);
    EXPECT_FLOAT_EQ (bar.getDotScale(), 1.0f);
    clock.advanceTo (300);
    EXPECT_TRUE (heart.getButton().getTransform().isIdentity());

    // Released faster than the press: the release starts from the shrink reached so far.
    icon.startPressAnimation (1.0f);
    // The release gets 10 ms and the next press 20 ms, so the icon stands between its two scales
    // at 330. Starting the release there must not change the scale at once, and it ends 100 ms
    // later, at 430.
    clock.advanceTo (310);
    icon.startPressAnimation (0.95f);
    clock.advanceTo (330);
    const auto partway = icon.getPressScale();
    icon.startPressAnimation (1.0f);
    EXPECT_FLOAT_EQ (icon.getPressScale(), partway);
    clock.advanceTo (430);
    EXPECT_FLOAT_EQ (icon.getPressScale(), 1.0f);

    // The dot fades out, replacing the running fade-in where it stood.
    bar.startDotAnimation (0.0f);
    clock.advanceTo (600);
    EXPECT_FLOAT_EQ (bar.getDotScale(), 0.0f);
}

TEST (ControlTiming, FadeAnimatorEndsAndStopsItsTimer)
{
    FakeClock clock;
    VolumeSliderPopup popup;
    popup.showWithAnimation();
    EXPECT_TRUE (popup.isVisible());
    EXPECT_TRUE (popup.fader.isTimerRunning());

    // The fader's timer callback is called by hand, so the alpha depends on the fake clock alone
    // and not on when a real timer fires.
    clock.now += 100;
    popup.fader.timerCallback();
    EXPECT_GT (popup.getAlpha(), 0.5f);
    EXPECT_LT (popup.getAlpha(), 1.0f);
    clock.now += 100;
    popup.fader.timerCallback();
    EXPECT_FLOAT_EQ (popup.getAlpha(), 1.0f);
    EXPECT_FALSE (popup.fader.isTimerRunning());
    // A finished fade gives up both its timer and its target. Showing a popup that is fully shown,
    // or hiding one that is hidden, must not start the timer again.
    EXPECT_EQ (popup.fader.target, nullptr);

    popup.showWithAnimation();
    EXPECT_FALSE (popup.fader.isTimerRunning());

    popup.hideWithAnimation();
    clock.now += 200;
    popup.fader.timerCallback();
    EXPECT_FALSE (popup.isVisible());
    EXPECT_FALSE (popup.fader.isTimerRunning());
    EXPECT_EQ (popup.fader.target, nullptr);
    popup.hideWithAnimation();
    EXPECT_FALSE (popup.fader.isTimerRunning());
}

TEST (ControlTiming, MosaicRevealLastsSevenHundredFiftyMillisecondsThenStops)
{
    FakeClock clock;
    RoundedImageComponent view;
    view.setSize (60, 80);
    juce::Image cover (juce::Image::ARGB, 30, 30, true);
    cover.clear (cover.getBounds(), juce::Colours::red);

    // A fixed seed gives the same tile delays on every run.
    juce::Random seeded (42);
    view.setImage (cover, seeded);
    ASSERT_EQ (view.getTiles().size(), 12);
    for (const auto& t : view.getTiles())
    {
        EXPECT_GT (t.delayMs, 0.0);
        EXPECT_LT (t.delayMs, 300.0);
    }
    EXPECT_TRUE (view.isTimerRunning());
    // Every delay is above 0, so nothing may be painted at the moment the reveal starts.
    EXPECT_TRUE (themetest::inkBounds (themetest::paintInto (view)).isEmpty());

    clock.now += 749;
    view.timerCallback();
    EXPECT_TRUE (view.isTimerRunning());
    clock.now += 1;
    view.timerCallback();
    EXPECT_FALSE (view.isTimerRunning());
    // The middle of the 60 by 80 view: after the reveal the cover is drawn there in full colour.
    EXPECT_EQ (themetest::paintInto (view).getPixelAt (30, 40), juce::Colours::red);

    // Grid counts out of range are brought back into it: 0 rows by 40 columns gives 16 tiles, not
    // 0 or 40.
    view.tileRows = 0;
    view.tileColumns = 40;
    view.setImage (cover, seeded);
    EXPECT_EQ (view.getTiles().size(), 16);
    // An empty image leaves no timer running, even though a reveal was set up just before.
    view.setImage ({});
    EXPECT_FALSE (view.isTimerRunning());
}
