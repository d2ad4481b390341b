/*
 * Runs the wallpaper's system observers against a fake set of desktop services on a private bus
 * and checks what they report. Signals sent through the fake reach the observers, whose callbacks
 * write words into one event list that the first test compares in full. Lock, battery and
 * power-saver state is read through the functions of WallpaperHelpers instead. In each test the
 * bus comes first, then the fake services, then the observers, and the checks run the message loop
 * because everything arrives asynchronously.
 */
#include "Platform/WallpaperSystemObservers.h"
#include "Support/FakeSystemServices.h"
#include "Support/TestUtil.h"

#include <gtest/gtest.h>

using korvo::dbus::Message;
using korvo::dbus::Value;

namespace
{
constexpr const char* ourSession = korvotest::FakeSystemServices::ourSession;
constexpr const char* otherSession = korvotest::FakeSystemServices::otherSession;
using FakeSystem = korvotest::FakeSystemServices;

struct Seen
{
    // Declared before the observers, so it is destroyed after them and their callbacks always have
    // a list to write to.
    std::vector<juce::String> events;
    std::unique_ptr<WallpaperHelpers::SystemObservers> observers;

    // The callbacks hold this object's address, so it must stay where it is once started.
    void start()
    {
        observers = std::make_unique<WallpaperHelpers::SystemObservers> (
            [this] (bool locked) { events.push_back (locked ? "lock" : "unlock"); },
            [this] { events.push_back ("resumed"); });
    }
    bool waitFor (size_t count) { return korvotest::runMessageLoopUntil ([&] { return events.size() >= count; }, 20000); }
    // Lets anything in flight arrive: a round trip to the bus after it.
    void settle (FakeSystem& fake)
    {
        // Properties.Get takes the interface first and the property second. The answer is not
        // looked at; only the wait for it matters.
        auto probe = Message::methodCall ("org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.DBus.Properties", "Get");
        probe.add (Value::ofString ("org.freedesktop.UPower")).add (Value::ofString ("OnBattery"));
        auto client = korvotest::PrivateBus::connect();
        korvotest::PrivateBus::callAndWait (*client, probe);
        korvotest::PrivateBus::callAndWait (*client, probe);
    }
};
} // namespace

TEST (WallpaperObservers, LockUnlockAndWakeReachTheManagerOnce)
{
    korvotest::PrivateBus privateBus;
    ASSERT_TRUE (privateBus.isRunning());
    FakeSystem fake;
    ASSERT_TRUE (fake.ok);
    Seen seen;
    seen.start();
    // Lock signals are told apart by session path, so none is sent until the observers know their
    // own.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return seen.observers->getSessionPath() == ourSession; }, 20000));
    EXPECT_FALSE (WallpaperHelpers::isScreenLocked());

    // Another user's session locking is not ours. (Signals of one sender arrive in order; the
    // screen saver's come over the session connection, so each step waits for its own.)
    fake.signal (otherSession, "org.freedesktop.login1.Session", "Lock");
    fake.signal (ourSession, "org.freedesktop.login1.Session", "Lock");
    ASSERT_TRUE (seen.waitFor (1));
    EXPECT_TRUE (WallpaperHelpers::isScreenLocked());
    // LockedHint saying the same again adds nothing.
    fake.propertyChanged (ourSession, "org.freedesktop.login1.Session", "LockedHint", Value::ofBool (true));
    fake.signal (ourSession, "org.freedesktop.login1.Session", "Unlock");
    // One unlock makes two events, "unlock" and "resumed", so the count goes from 1 to 3. Had
    // LockedHint been reported as a second lock, it would show up in the comparison below.
    ASSERT_TRUE (seen.waitFor (3));
    EXPECT_EQ (seen.events, (std::vector<juce::String> { "lock", "unlock", "resumed" }));
    EXPECT_FALSE (WallpaperHelpers::isScreenLocked());

    // The screen saver alone.
    fake.signal ("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", Value::ofBool (true));
    ASSERT_TRUE (seen.waitFor (4));
    EXPECT_TRUE (WallpaperHelpers::isScreenLocked());
    fake.signal ("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", Value::ofBool (false));
    ASSERT_TRUE (seen.waitFor (6));

    // Waking from sleep counts, going to sleep does not.
    fake.signal ("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", Value::ofBool (true));
    fake.signal ("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", Value::ofBool (false));
    ASSERT_TRUE (seen.waitFor (7));
    EXPECT_EQ (seen.events, (std::vector<juce::String> { "lock", "unlock", "resumed", "lock", "unlock", "resumed", "resumed" }));

    // Gone observers hear nothing.
    seen.observers.reset();
    // An event that must not come cannot be waited for, so settle gives it time to arrive before
    // the count is checked against the 7 already seen.
    fake.signal (ourSession, "org.freedesktop.login1.Session", "Lock");
    seen.settle (fake);
    EXPECT_EQ (seen.events.size(), 7u);
}

TEST (WallpaperObservers, BatteryAndPowerSaverFollowTheServices)
{
    korvotest::PrivateBus privateBus;
    ASSERT_TRUE (privateBus.isRunning());
    FakeSystem fake;
    ASSERT_TRUE (fake.ok);
    // Both values are set before the observers exist and no change is signalled before the first
    // wait, so they have to be picked up from the services' current state.
    fake.onBattery = true;
    fake.profile = "power-saver";
    Seen seen;
    seen.start();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([] { return WallpaperHelpers::isOnBatteryPower() && WallpaperHelpers::isPowerSaving(); }, 20000));

    fake.propertyChanged ("/org/freedesktop/UPower", "org.freedesktop.UPower", "OnBattery", Value::ofBool (false));
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([] { return ! WallpaperHelpers::isOnBatteryPower(); }, 20000));
    fake.propertyChanged ("/net/hadess/PowerProfiles", "net.hadess.PowerProfiles", "ActiveProfile", Value::ofString ("performance"));
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([] { return ! WallpaperHelpers::isPowerSaving(); }, 20000));
    // A property of another interface on the same path changes nothing.
    fake.propertyChanged ("/org/freedesktop/UPower", "org.freedesktop.Other", "OnBattery", Value::ofBool (true));
    seen.settle (fake);
    EXPECT_FALSE (WallpaperHelpers::isOnBatteryPower());
    // Power changes reach neither the lock nor the resume callback.
    EXPECT_TRUE (seen.events.empty());
}
