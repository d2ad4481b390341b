#include "Platform/WallpaperSystemObservers.h"
#include "Support/FakeSystemServices.h"
#include "Support/TestUtil.h"
#include "UI/DesktopWallpaperManager.h"
#include "UI/WallpaperPauseState.h"
#include "UI/WebWallpaperComponent.h"
#include "Web/WallpaperProtocol.h"

#include <gtest/gtest.h>

using Status = WallpaperPauseState::Status;
using Duck = WallpaperPauseState::Duck;

namespace
{
// Runs passes every 33 ms of a made-up clock from `from` to `to` with a fixed status; returns
// when the pause began and ended (-1: not) and the duck steps seen.
struct Run
{
    double entered = -1, left = -1;
    std::vector<Duck> ducks;
    juce::String reason;
};

Run run (WallpaperPauseState& p, double from, double to, Status status, const WallpaperPauseState::Rules& rules)
{
    Run r;
    for (double t = from; t < to; t += 0.033)
    {
        const auto pass = p.step (t, [&] { return status; }, rules);
        if (pass.enteredPause)
            r.entered = t, r.reason = pass.reason;
        if (pass.leftPause)
            r.left = t;
        if (pass.duck != Duck::none)
            r.ducks.push_back (pass.duck);
    }
    return r;
}
} // namespace

TEST (WallpaperPause, DecisionsDebounceAndDucking)
{
    WallpaperPauseState::Rules rules; // lock pauses; battery and power-saving duck

    {
        SCOPED_TRACE ("a lock pauses after about a second, an unlock resumes about a second later");
        WallpaperPauseState p;
        run (p, 1.0, 2.0, {}, rules);
        const auto locked = run (p, 2.0, 5.0, { true, false, false }, rules);
        EXPECT_GE (locked.entered, 3.0);
        EXPECT_LT (locked.entered, 3.4);
        EXPECT_EQ (locked.reason, TRANS ("ScreenLocked"));
        const auto unlocked = run (p, 5.0, 8.0, {}, rules);
        EXPECT_GE (unlocked.left, 6.0);
        EXPECT_LT (unlocked.left, 6.4);
    }
    {
        SCOPED_TRACE ("a half-second lock changes nothing");
        WallpaperPauseState p;
        run (p, 1.0, 2.0, {}, rules);
        EXPECT_LT (run (p, 2.0, 2.5, { true, false, false }, rules).entered, 0);
        const auto after = run (p, 2.5, 6.0, {}, rules);
        EXPECT_LT (after.entered, 0);
        EXPECT_LT (after.left, 0);
    }
    {
        SCOPED_TRACE ("battery with pause and duck set: no pause, one duck, one restore on mains");
        auto r = rules;
        r.pauseOnBattery = true;
        WallpaperPauseState p;
        const auto battery = run (p, 1.0, 4.0, { false, true, false }, r);
        EXPECT_LT (battery.entered, 0);
        EXPECT_EQ (battery.ducks, std::vector<Duck> { Duck::duck });
        EXPECT_EQ (run (p, 4.0, 6.0, {}, r).ducks, std::vector<Duck> { Duck::restore });
    }
    struct Case
    {
        const char* what;
        WallpaperPauseState::Rules rules;
        Status status;
        juce::String reason; // empty: no pause
    };
    const Case cases[] = {
        { "battery without duck pauses", { true, true, false, false, true }, { false, true, false }, TRANS ("OnBatteryPower") },
        { "locked on battery: the lock is the reason", { true, true, false, false, true }, { true, true, false }, TRANS ("ScreenLocked") },
        { "power saving without duck pauses", { true, false, true, true, false }, { false, false, true }, TRANS ("PowerSaveMode") },
        { "power saving with duck does not", { true, false, true, true, true }, { false, false, true }, {} },
        { "lock ignored when not asked", { false, false, false, true, true }, { true, false, false }, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        WallpaperPauseState p;
        const auto r = run (p, 1.0, 4.0, c.status, c.rules);
        EXPECT_EQ (r.entered >= 0, c.reason.isNotEmpty());
        EXPECT_EQ (r.reason, c.reason);
    }
}

TEST (WallpaperRenderLoop, LockMessagesOnceAndTheLoopEndsWithTheWallpaper)
{
    DesktopWallpaperManager manager;
    manager.displaySource = [] { return juce::Array<juce::Displays::Display>(); };
    std::atomic<bool> locked { false };
    manager.statusQuery = [&] { return Status { locked.load(), false, false }; };
    juce::StringArray messages;
    manager.onStatusMessage = [&] (const juce::String& m) { messages.add (m); };
    manager.setEnabled (true);
    ASSERT_TRUE (manager.isRenderLoopRunning());

    const auto start = juce::Time::getMillisecondCounterHiRes();
    locked = true;
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return messages.size() == 1; }, 10000));
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - start, 950.0);
    EXPECT_EQ (messages[0], TRANS ("WallpaperPaused") + TRANS ("ScreenLocked"));
    locked = false;
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return messages.size() == 2; }, 10000));
    EXPECT_EQ (messages[1], TRANS ("WallpaperResumed"));

    // Off joins the loop at once, even from a paused wait.
    locked = true;
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return messages.size() == 3; }, 10000));
    const auto before = juce::Time::getMillisecondCounterHiRes();
    manager.setEnabled (false);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - before, 500.0);
    EXPECT_FALSE (manager.isRenderLoopRunning());
}

// The whole path from the system's services (fakes on a bus of the test's own) through the
// manager's observers and loop to its windows: the messages the user sees and the volume each
// window is given.
TEST (WallpaperRenderLoop, LockBatteryAndPowerSaverFromTheSystemServices)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    korvotest::PrivateBus privateBus;
    ASSERT_TRUE (privateBus.isRunning());
    korvotest::FakeSystemServices fake;
    fake.onBattery = false;
    ASSERT_TRUE (fake.ok);

    korvotest::TempDir tmp;
    DesktopWallpaperManager manager;
    const auto displays = korvotest::displaysSideBySide (2, 320, 200);
    manager.displaySource = [&] { return displays; };
    manager.assetRootOverride = tmp.file ("assets");
    manager.viewSetUp = [] (WebWallpaperComponent& c) { c.scriptSink = [] (const juce::String&) {}; };
    juce::StringArray messages;
    manager.onStatusMessage = [&] (const juce::String& m) { messages.add (m); };
    manager.setEnabled (true);
    const auto& entries = manager.getEntries();
    ASSERT_EQ (entries.size(), 2);
    const auto volumes = [&]
    {
        juce::StringArray v;
        for (auto* e : entries)
            v.add (juce::String (e->volume, 1));
        return v.joinIntoString (" ");
    };
    EXPECT_EQ (volumes(), "100.0 100.0");

    // How long each step took from the service's signal to what the user gets, printed with the result.
    const auto ms = [] { return juce::Time::getMillisecondCounterHiRes(); };
    juce::StringArray timings;
    const auto took = [&] (const char* what, double since) { timings.add (juce::String (what) + " " + juce::String (juce::roundToInt (ms() - since)) + " ms"); };

    // The observers subscribe while the manager switches on: the lock is sent until they have it.
    double lockedAt = 0;
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&]
    {
        if (WallpaperHelpers::isScreenLocked())
            return true;
        const auto now = ms();
        if (now - lockedAt >= 50.0)
            fake.lock (true), lockedAt = now;
        return false;
    }, 20000));
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! messages.isEmpty(); }, 20000));
    // Counted from the last lock sent, which may be up to 50 ms after the one the observers took.
    EXPECT_GE (ms() - lockedAt, 800.0) << "the pause waits about a second";
    took ("lock->paused", lockedAt);
    EXPECT_EQ (messages[0], TRANS ("WallpaperPaused") + TRANS ("ScreenLocked"));
    auto sent = ms();
    fake.lock (false);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return messages.size() >= 2; }, 20000));
    took ("unlock->resumed", sent);
    EXPECT_EQ (messages.joinIntoString ("|"), TRANS ("WallpaperPaused") + TRANS ("ScreenLocked") + "|" + TRANS ("WallpaperResumed"))
        << "one message each way";

    // A lock of half a second pauses nothing. The lock flips on this thread (the bus is pumped
    // here), so its length is known to a few ms; a machine that stretched it past the second's
    // margin is not judged. The loop has read the unlock once it made ten more passes (each
    // waits at least 33 ms and nothing wakes it here).
    {
        fake.lock (true);
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([] { return WallpaperHelpers::isScreenLocked(); }, 20000));
        const auto on = ms();
        korvotest::runMessageLoopUntil ([&] { return ms() - on >= 500.0; }, 5000);
        fake.lock (false);
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([] { return ! WallpaperHelpers::isScreenLocked(); }, 20000));
        const auto held = ms() - on;
        const auto pushes = manager.pushCounter.load();
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return manager.pushCounter.load() >= pushes + 2 * 10; }, 20000));
        timings.add ("short lock held " + juce::String (juce::roundToInt (held)) + " ms, messages " + juce::String (messages.size() - 2));
        if (held < 800.0)
            EXPECT_EQ (messages.size(), 2) << "a lock of " << held << " ms paused";
        else
            std::cout << "[WallpaperRenderLoop] the short lock lasted " << held << " ms: not judged\n";
    }

    // On battery, ducking set (the default): no pause, every window at the ducked level; back on
    // mains at the manager's level.
    sent = ms();
    fake.setOnBattery (true);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return volumes() == "20.0 20.0"; }, 20000)) << volumes();
    took ("battery->20", sent);
    sent = ms();
    fake.setOnBattery (false);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return volumes() == "100.0 100.0"; }, 20000)) << volumes();
    took ("mains->100", sent);

    // Power saver: ducked too; with ducking off and its pause set it pauses instead.
    manager.duckedVolume = 0.35;
    sent = ms();
    fake.setProfile ("power-saver");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return volumes() == "35.0 35.0"; }, 20000)) << volumes();
    took ("power-saver->35", sent);
    fake.setProfile ("balanced");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return volumes() == "100.0 100.0"; }, 20000)) << volumes();
    EXPECT_EQ (messages.size(), 2) << "ducking pauses nothing";
    manager.duckOnPowerSaving = false;
    manager.pauseOnPowerSaving = true;
    sent = ms();
    fake.setProfile ("power-saver");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return messages.size() >= 3; }, 20000));
    took ("power-saver->paused", sent);
    EXPECT_EQ (messages[2], TRANS ("WallpaperPaused") + TRANS ("PowerSaveMode"));
    EXPECT_EQ (volumes(), "100.0 100.0");
    sent = ms();
    fake.setProfile ("performance");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return messages.size() >= 4; }, 20000));
    took ("performance->resumed", sent);
    EXPECT_EQ (messages[3], TRANS ("WallpaperResumed"));
    EXPECT_EQ (messages.size(), 4);
    std::cout << "[WallpaperRenderLoop] " << timings.joinIntoString (", ") << "\n";
    manager.setEnabled (false);
}

TEST (WallpaperRenderLoop, SystemStatisticsWhileOnInTheProtocolsForm)
{
    WallpaperProtocol::SystemStats s;
    s.cpu = 12.34, s.cpuTemp = 55, s.gpu = -1, s.mem = 40.06, s.memTotal = 16000, s.memUsed = 6410, s.app = 3.25;
    s.uptime = 3600, s.procs = 212, s.onBattery = true, s.battery = 80, s.batteryW = 7.5;
    EXPECT_EQ (WallpaperProtocol::sysStatsScript (s),
               "window.__jucePushSysStats&&__jucePushSysStats({cpu:12.3,cpuTemp:55,gpu:-1.0,gpuTemp:0,mem:40.1,memTotal:16000,"
               "memUsed:6410,app:3.2,uptime:3600,procs:212,onBattery:true,battery:80,batteryW:7.5,vram:0,vramTotal:0,fan:0,"
               "gpuPower:0.0,gpuPowerLimit:0.0})");

    // Switching on takes a first sample at once; off stops the samples.
    DesktopWallpaperManager manager;
    manager.displaySource = [] { return juce::Array<juce::Displays::Display>(); };
    manager.setEnabled (true);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return manager.getSysStatsScript().isNotEmpty(); }, 5000));
    EXPECT_TRUE (manager.getSysStatsScript().contains ("memTotal:")) << manager.getSysStatsScript();
    EXPECT_FALSE (manager.getSysStatsScript().contains ("memTotal:0,")) << "the machine's memory is read";
    manager.setEnabled (false);
    manager.setSysStatsScript ({});
    korvotest::runMessageLoopUntil ([] { return false; }, 1500);
    EXPECT_TRUE (manager.getSysStatsScript().isEmpty()) << "no samples once off";
}
