#include <gtest/gtest.h>
#include "Support/PrivateBus.h"
#include "Support/TestUtil.h"
#include "Platform/DesktopSession.h"

namespace keepawakeretry
{
using korvo::dbus::Message;
using korvo::dbus::Value;

// A screen saver that starts after the player asked once and got no answer (the desktop's own
// saver still starting at login, or restarted): the next play takes the inhibition.
TEST (KeepAwake, AScreenSaverThatAppearsLaterIsAskedAtTheNextPlay)
{
    korvotest::PrivateBus bus;
    ASSERT_TRUE (bus.isRunning());

    PlatformUtils::ScreenSaverInhibitor inhibitor;
    inhibitor.setInhibited (true);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! inhibitor.isAsking(); }, 10000));
    EXPECT_FALSE (inhibitor.holdsInhibition());

    int inhibits = 0;
    korvotest::FakeService saver { "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                   [&] (const Message& m, korvo::dbus::Connection& conn)
                                   {
                                       inhibits += m.getMember() == "Inhibit" ? 1 : 0;
                                       conn.send (m.getMember() == "Inhibit" ? m.methodReturn().add (Value::ofUInt32 (7)) : m.methodReturn());
                                   } };
    ASSERT_TRUE (saver.ok);

    // Paused, then played again.
    inhibitor.setInhibited (false);
    inhibitor.setInhibited (true);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return inhibitor.holdsInhibition(); }, 10000));
    EXPECT_EQ (inhibits, 1);
}
} // namespace keepawakeretry
