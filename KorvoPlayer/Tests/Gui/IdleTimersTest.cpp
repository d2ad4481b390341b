#include <gtest/gtest.h>

#include "Support/PrivateBus.h"
#include "TimerThreadProbe.h"
#include "UI/Controls/Buttons.h"
#include "UI/Controls/HoverTooltips.h"
#include "WindowTestKit.h"

// Xlib's macros come last (and keep this file out of the unity batches).
#include "FakeInput.h"
#include <X11/Xlib.h>

using namespace korvotest;

namespace
{
struct CountingTimer : juce::Timer
{
    void timerCallback() override
    {
        lastCallAt = juce::Time::getMillisecondCounterHiRes();
        if (calls++ == 0)
            firstAfterMs = lastCallAt - startedAt;
        sleepsAtLastCall = timerThreadSleeps();
    }
    void begin (int periodMs)
    {
        startedAt = juce::Time::getMillisecondCounterHiRes();
        startTimer (periodMs);
    }
    int calls = 0;
    double startedAt = 0.0, firstAfterMs = -1.0, lastCallAt = 0.0;
    long sleepsAtLastCall = -1;
};

struct Shown : juce::Component
{
    Shown()
    {
        setBounds (60, 60, 400, 300);
        addToDesktop (0);
        setVisible (true);
    }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkgrey); }
};
} // namespace

// With no timer the timer thread sleeps until one is started; one started after a long sleep
// still waits its whole period, and between two calls of a slow timer the thread sleeps through.
TEST (IdleTimers, TimerThreadSleepsUntilTheFirstTimerIsDue)
{
    {
        CountingTimer warmUp; // makes the timer thread
        warmUp.begin (1);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return warmUp.calls > 0; }, 10000));
    }
    ASSERT_TRUE (timerThreadRests (1));

    for (int periodMs : { 1300, 2000 })
    {
        SCOPED_TRACE (periodMs);
        CountingTimer timer;
        timer.begin (periodMs);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return timer.calls >= 1; }, 30000));
        // Never early: waiting on a loaded machine only makes it later.
        EXPECT_GE (timer.firstAfterMs, periodMs * 0.9);
        // From a call to three quarters of the way to the next the thread has nothing to do: it
        // takes the lock the call was made under and sleeps until the next is due. A thread that
        // also woke every 100 ms would sleep at least 9 times there. What a call itself costs
        // (the wait for its delivery, posted again after 300 ms on a loaded machine) is left out:
        // it grows with the load. A look that comes too late (the next call fell due) is taken
        // again after the next call.
        long between = -1;
        for (int look = 0; look < 5 && between < 0; ++look)
        {
            const auto call = timer.calls;
            const auto from = timer.lastCallAt;
            const auto sleepsFrom = timer.sleepsAtLastCall;
            const auto elapsed = [from] { return juce::Time::getMillisecondCounterHiRes() - from; };
            runMessageLoopUntil ([&] { return elapsed() >= periodMs * 0.75; }, 30000);
            const auto sleepsTo = timerThreadSleeps();
            if (timer.calls == call && elapsed() < periodMs * 0.9)
                between = sleepsTo - sleepsFrom;
            else
                ASSERT_TRUE (runMessageLoopUntil ([&] { return timer.calls > call; }, 30000));
        }
        ASSERT_GE (between, 0) << "the message loop never looked in time";
        EXPECT_LE (between, 3);
        timer.stopTimer();
        EXPECT_TRUE (timerThreadRests (1));
    }
}

// An unfocused text editor's caret does not blink, so it times nothing; the focused one blinks,
// and stops once the focus moves on.
TEST (IdleTimers, OnlyTheFocusedEditorsCaretBlinks)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    Shown window;
    juce::OwnedArray<juce::TextEditor> editors;
    for (int i = 0; i < 20; ++i)
    {
        auto* e = editors.add (new juce::TextEditor());
        e->setBounds (10, 10 + 13 * i, 200, 12);
        e->setText ("text " + juce::String (i));
        window.addAndMakeVisible (e);
    }
    if (auto* f = juce::Component::getCurrentlyFocusedComponent())
        f->giveAwayKeyboardFocus();
    EXPECT_TRUE (timerThreadRests (1));

    auto& focused = *editors[3];
    ASSERT_TRUE (runMessageLoopUntil ([&] { focused.grabKeyboardFocus(); return focused.hasKeyboardFocus (false); }, 10000));
    juce::CaretComponent* caret = nullptr;
    std::function<void (juce::Component&)> find = [&] (juce::Component& c)
    {
        for (auto* child : c.getChildren())
        {
            if (auto* found = dynamic_cast<juce::CaretComponent*> (child))
                caret = found;
            find (*child);
        }
    };
    find (focused);
    ASSERT_NE (caret, nullptr);
    int flips = 0;
    bool wasVisible = caret->isVisible();
    EXPECT_TRUE (runMessageLoopUntil ([&]
    {
        if (caret->isVisible() != wasVisible)
        {
            wasVisible = ! wasVisible;
            ++flips;
        }
        return flips >= 3;
    }, 10000)) << "the focused caret does not blink";

    focused.giveAwayKeyboardFocus();
    ASSERT_FALSE (focused.hasKeyboardFocus (false));
    EXPECT_TRUE (timerThreadRests (1));
    EXPECT_FALSE (caret->isVisible());
}

// The tooltip window exists while the pointer moves over its window, shows a tip where the pointer
// rests, and goes once the pointer rested for the set time; then nothing polls the pointer.
TEST (HoverTooltips, MadeWhileThePointerMovesAndDroppedAtRest)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";
    FakeInput input;
    if (! input.ok())
        GTEST_SKIP() << "no XTEST";

    input.moveTo ({ 900, 900 });
    Shown window;
    juce::TextButton button ("button");
    button.setTooltip ("A tip");
    button.setBounds (50, 50, 200, 100);
    window.addAndMakeVisible (button);
    // Tips show only while the program has the focus.
    window.setWantsKeyboardFocus (true);
    ASSERT_TRUE (runMessageLoopUntil ([&] { window.toFront (true); return juce::Process::isForegroundProcess(); }, 10000));
    HoverTooltips tooltips (window, 200, 1500);
    EXPECT_EQ (tooltips.getWindow(), nullptr);
    EXPECT_TRUE (timerThreadRests (1));

    const auto centre = button.getScreenBounds().getCentre();
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        input.moveTo (centre + juce::Point<int> (juce::Random::getSystemRandom().nextInt (3), 0));
        return tooltips.getWindow() != nullptr;
    }, 10000));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return tooltips.getWindow() != nullptr && tooltips.getWindow()->isVisible(); }, 10000))
        << "no tip appeared where the pointer rests";

    EXPECT_TRUE (runMessageLoopUntil ([&] { return tooltips.getWindow() == nullptr; }, 10000));
    EXPECT_TRUE (timerThreadRests (1));

    input.moveTo (centre + juce::Point<int> (10, 10));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return tooltips.getWindow() != nullptr; }, 10000));
}

// A bus connection with no call waiting times nothing: the socket brings what arrives. A call
// runs the timer for its time-out only until its reply is in.
TEST (IdleTimers, AnIdleBusConnectionTimesNothing)
{
    PrivateBus bus;
    if (! bus.isRunning())
        GTEST_SKIP() << "no dbus-daemon";
    auto client = PrivateBus::connect();
    ASSERT_NE (client, nullptr);
    EXPECT_TRUE (timerThreadRests (1));

    auto [reply, error] = PrivateBus::callAndWait (
        *client, korvo::dbus::Message::methodCall ("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId"));
    EXPECT_FALSE (error.isSet()) << error.message;
    ASSERT_FALSE (reply.arguments().empty());
    EXPECT_EQ (32, reply.arguments().front().text.length());
    EXPECT_TRUE (timerThreadRests (1));
}

// A window the window manager unmapped (minimised) paints nothing however often it is asked to,
// and is painted whole once it is mapped again.
TEST (IdleTimers, AnUnmappedWindowPaintsNothingUntilMappedAgain)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";
    struct Counting : Shown
    {
        void paint (juce::Graphics& g) override
        {
            ++paints;
            painted = painted.getUnion (g.getClipBounds());
            g.fillAll (juce::Colours::darkgrey);
        }
        int paints = 0;
        juce::Rectangle<int> painted;
    } window;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return window.paints > 0; }, 10000));

    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    const auto handle = (::Window) (juce::pointer_sized_uint) window.getPeer()->getNativeHandle();
    XUnmapWindow (display, handle);
    XSync (display, False);
    // Once the unmap has reached the window, asking for a repaint paints nothing (with every
    // repaint painting, this never ends).
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        const auto paints = window.paints;
        window.repaint (10, 10, 20, 20);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        return window.paints == paints;
    }, 10000));
    const auto before = window.paints;
    for (int i = 0; i < 20; ++i)
    {
        window.repaint (10, 10, 20, 20);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
    EXPECT_EQ (window.paints, before);
    EXPECT_TRUE (timerThreadRests (1));

    window.painted = {};
    XMapWindow (display, handle);
    XSync (display, False);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return window.painted.contains (window.getLocalBounds()); }, 10000));
    XCloseDisplay (display);
}

// A round trip on the window's connection (a timer asking where the pointer is) reads the events
// the server sent before its answer into Xlib's queue, and the socket then has nothing to read.
// A click that came that way must still reach the button while the window rests: before, it
// waited in the queue for the next event, the pointer leaving the button.
TEST (IdleTimers, AClickQueuedByARoundTripStillReachesTheButton)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";
    FakeInput input;
    if (! input.ok())
        GTEST_SKIP() << "needs the XTEST extension";

    struct Counting : Shown
    {
        void paint (juce::Graphics& g) override
        {
            ++paints;
            Shown::paint (g);
        }
        int paints = 0;
    } window;
    GradientPlayButton button;
    int clicks = 0;
    button.onClick = [&] { ++clicks; };
    button.setBounds (176, 126, 48, 48);
    window.addAndMakeVisible (button);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return window.paints > 0; }, 10000));

    input.moveTo (button.getScreenBounds().getCentre());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return button.isOver(); }, 10000));

    for (int n = 1; n <= 2; ++n)
    {
        // At rest: the hover or the last click painted, nothing more comes from the server.
        EXPECT_TRUE (timerThreadRests (1));
        input.button (input.display, 1, True, 0);
        input.button (input.display, 1, False, 0);
        XSync (input.display, False); // both events are on their way to this process
        juce::Desktop::getMousePosition();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return clicks == n; }, 10000)) << "click " << n;
    }
}
