#include <gtest/gtest.h>
#include "Support/TestUtil.h"
#include "Support/DesktopUnderWindowManager.h"
#include "PlayerProcess.h"

#include <csignal>

using korvotest::PlayerProcess;
using korvotest::TempDir;

namespace
{
struct Screen
{
    const char* name;
    int width, height;
    const char* gdkScale; // empty: not set
    const char* xftDpi;   // empty: no resource
    int minWidth, minHeight; // the window's smallest size in pixels at the scale the player takes
    int settingsWidth, settingsHeight; // the settings window's size in pixels where it fits (0: not checked)
};

void PrintTo (const Screen& s, std::ostream* out)
{
    *out << s.name;
}

struct Geometry
{
    int x = 0, y = 0, width = 0, height = 0;
};

using korvotest::mainWindowOf;
using korvotest::onDisplay;

Geometry geometryOf (const juce::String& display, const juce::String& window)
{
    juce::StringPairArray values;
    for (const auto& line : juce::StringArray::fromLines (onDisplay (display, "xdotool getwindowgeometry --shell " + window)))
        values.set (line.upToFirstOccurrenceOf ("=", false, false), line.fromFirstOccurrenceOf ("=", false, false));
    return { values["X"].getIntValue(), values["Y"].getIntValue(), values["WIDTH"].getIntValue(), values["HEIGHT"].getIntValue() };
}

juce::String describe (const Geometry& g)
{
    return juce::String (g.width) + "x" + juce::String (g.height) + " at " + juce::String (g.x) + "," + juce::String (g.y);
}

// On a loaded machine the window manager's first placement can be read before the window
// has taken its own place: the place is read once it has held for half a second.
Geometry settledGeometry (const juce::String& display, const juce::String& window)
{
    auto start = geometryOf (display, window);
    for (auto settled = juce::Time::getMillisecondCounter(), end = settled + 10000; juce::Time::getMillisecondCounter() < end;)
    {
        korvotest::runMessageLoopUntil ([] { return false; }, 100);
        const auto now = geometryOf (display, window);
        if (now.x != start.x || now.y != start.y || now.width != start.width || now.height != start.height)
            settled = juce::Time::getMillisecondCounter(), start = now;
        else if (juce::Time::getMillisecondCounter() - settled >= 500)
            break;
    }
    return start;
}

class MainWindowOnScreen : public ::testing::TestWithParam<Screen>
{
};

// The player in a home of its own on a display, its sound on a null output, started with these
// settings values besides those every start here needs; ended with the test.
struct PlayerOnDisplay
{
    // Starts it and waits until its main window shows.
    void start (const juce::String& display, const juce::String& settingsValues, const juce::StringPairArray& variables)
    {
        player.settingsFile().getParentDirectory().createDirectory();
        ASSERT_TRUE (player.settingsFile().replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                                            "  <VALUE name=\"askedSetDefaultPlayer\" val=\"1\"/>\n" + settingsValues
                                                            + "  <VALUE name=\"httpPort\" val=\"0\"/>\n</PROPERTIES>\n"));
        ASSERT_TRUE (tmp.file (".asoundrc").replaceWithText ("pcm.!default { type null hint { show on description \"Null output\" } }\n"));
        auto env = variables;
        env.set ("DISPLAY", display);
        pid = player.start ({}, env);
        ASSERT_GT (pid, 0);
        ender.reset (new korvotest::PlayerEnder { pid, helpers });

        ASSERT_TRUE (player.waitForLog ("[Startup] main window visible, peer=OK", 60000)) << player.runLog();
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return (window = mainWindowOf (display, pid)).isNotEmpty(); }, 30000))
            << "no window shown";
        helpers = PlayerProcess::webHelpersOf (pid);
    }

    TempDir tmp;
    PlayerProcess player { tmp.get() };
    pid_t pid = -1;
    std::vector<pid_t> helpers;
    std::unique_ptr<korvotest::PlayerEnder> ender;
    juce::String window;
};
} // namespace

// On each screen and desktop scale the whole main window starts on the screen, the window
// manager is told its smallest size in pixels, and a request to make it smaller than that
// (a tiling key, a script) leaves it at that size; the settings window takes its size at the
// desktop's scale, where the window manager held it at its largest size at scale 1. On a 1920x1080 screen at scale 2 the smallest
// window (1000x620 at scale 2) was larger than the screen: its title and transport bars lay off
// it; the window manager was told no limits at all.
TEST_P (MainWindowOnScreen, StartsOnTheScreenAndKeepsItsSmallestSize)
{
    const auto& c = GetParam();
    if (! korvotest::hasXvfbAndOpenbox() || korvotest::runCommand ("command -v xdotool xprop xrdb > /dev/null") != 0)
        GTEST_SKIP() << "needs Xvfb, openbox, xdotool, xprop and xrdb";
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";

    korvotest::OwnXServer x;
    ASSERT_TRUE (x.start (juce::String (c.width) + "x" + juce::String (c.height) + "x24"));
    korvotest::ChildProgram wm ({ "openbox", "--sm-disable" }, { { "DISPLAY", x.display.toStdString() } });
    ASSERT_TRUE (korvotest::waitForWindowManager (x.display));
    if (*c.xftDpi != 0)
        ASSERT_EQ (korvotest::runCommand ("echo 'Xft.dpi: " + juce::String (c.xftDpi) + "' | DISPLAY=" + x.display + " xrdb -merge"), 0);

    PlayerOnDisplay shown;
    juce::StringPairArray env;
    env.set ("GDK_SCALE", c.gdkScale);
    ASSERT_NO_FATAL_FAILURE (shown.start (x.display, {}, env));
    const auto pid = shown.pid;
    const auto& window = shown.window;

    const auto start = settledGeometry (x.display, window);
    EXPECT_GE (start.x, 0) << describe (start);
    EXPECT_GE (start.y, 0) << describe (start);
    EXPECT_LE (start.x + start.width, c.width) << describe (start);
    EXPECT_LE (start.y + start.height, c.height) << describe (start);

    const auto hints = onDisplay (x.display, "xprop -id " + window + " WM_NORMAL_HINTS");
    EXPECT_TRUE (hints.contains ("program specified minimum size: " + juce::String (c.minWidth) + " by " + juce::String (c.minHeight)))
        << hints;

    if (c.settingsWidth > 0)
    {
        onDisplay (x.display, "xdotool windowactivate --sync " + window + " key --clearmodifiers ctrl+comma");
        juce::String settings;
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&]
        {
            // A window that goes while it is looked at makes xdotool say so instead.
            settings = onDisplay (x.display, "xdotool search --all --onlyvisible --pid " + juce::String (pid)
                                                 + " --name '^Settings$' 2>/dev/null | head -n 1");
            return settings.isNotEmpty() && settings.containsOnly ("0123456789");
        }, 20000)) << "Ctrl+, showed no settings window";
        // The window manager holds the window within the largest size it is told (set again at
        // each move or resize): in pixels, that is the limit times the desktop's scale.
        juce::String settingsHints;
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&]
        {
            settingsHints = onDisplay (x.display, "xprop -id " + settings + " WM_NORMAL_HINTS");
            return settingsHints.contains ("program specified maximum size: ");
        }, 10000)) << settingsHints;
        const auto largest = settingsHints.fromFirstOccurrenceOf ("program specified maximum size: ", false, false);
        EXPECT_GE (largest.getIntValue(), c.settingsWidth) << settingsHints;
        EXPECT_GE (largest.fromFirstOccurrenceOf (" by ", false, false).getIntValue(), c.settingsHeight) << settingsHints;
        // Its size once the window manager has answered the request that showed it.
        Geometry shown;
        korvotest::runMessageLoopUntil ([&]
        {
            shown = geometryOf (x.display, settings);
            return shown.width == c.settingsWidth && shown.height == c.settingsHeight;
        }, 10000);
        EXPECT_EQ (shown.width, c.settingsWidth) << describe (shown);
        EXPECT_EQ (shown.height, c.settingsHeight) << describe (shown);
    }

    // Asked for far less than the smallest size: the window manager gives the smallest size. A
    // request that came while the player was still placing its window is lost to the player's
    // own placing, so it is asked again until the window changes.
    Geometry now;
    const auto end = juce::Time::getMillisecondCounter() + 20000;
    bool changed = false;
    int asked = 0;
    while (! changed && juce::Time::getMillisecondCounter() < end)
    {
        ++asked;
        onDisplay (x.display, "xdotool windowsize " + window + " 200 100");
        changed = korvotest::runMessageLoopUntil ([&]
        {
            now = geometryOf (x.display, window);
            return now.width != start.width || now.height != start.height;
        }, 2000);
    }
    EXPECT_EQ (now.width, c.minWidth) << describe (now) << ", asked " << asked << " times";
    EXPECT_EQ (now.height, c.minHeight) << describe (now) << ", asked " << asked << " times";
}

INSTANTIATE_TEST_SUITE_P (Screens, MainWindowOnScreen,
                          ::testing::Values (
                              // Scale 2 leaves the smallest window larger than the screen: 1.5 fits it.
                              Screen { "FullHdAtGdkScale2", 1920, 1080, "2", "", 1500, 930, 0, 0 },
                              Screen { "FullHdAtXftDpi192", 1920, 1080, "", "192", 1500, 930, 0, 0 },
                              // Where the window fits at the desktop's scale that scale stays.
                              Screen { "UhdAtGdkScale2", 3840, 2160, "2", "", 2000, 1240, 2000, 1500 },
                              Screen { "LaptopAtScale1", 1366, 768, "", "", 1000, 620, 0, 0 },
                              Screen { "UhdAtScale1", 3840, 2160, "", "", 1000, 620, 1000, 750 }),
                          [] (const ::testing::TestParamInfo<Screen>& info) { return std::string (info.param.name); });

// The last run left the window on a monitor that is gone now (unplugged, or a laptop taken off
// its dock): the player starts with the whole window on the one screen left, at the size the
// user gave it, maximised there when it was maximised. Before, it came back at the default size
// whenever the place it was saved at lay on no screen.
TEST (MainWindowOnScreen, APlaceOnAMonitorThatIsGoneComesBackWholeAtItsSize)
{
    if (! korvotest::hasXvfbAndOpenbox() || korvotest::runCommand ("command -v xdotool > /dev/null") != 0)
        GTEST_SKIP() << "needs Xvfb, openbox and xdotool";
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";

    korvotest::OwnXServer x;
    ASSERT_TRUE (x.start ("1920x1080x24"));
    korvotest::ChildProgram wm ({ "openbox", "--sm-disable" }, { { "DISPLAY", x.display.toStdString() } });
    ASSERT_TRUE (korvotest::waitForWindowManager (x.display));

    struct Case { const char* saved; Geometry expected; };
    for (const auto& c : { Case { "2000 100 1200 800 frame 0 0 0 0", { 720, 100, 1200, 800 } },   // the monitor right of this one
                           Case { "-1500 -900 1100 700 frame 0 0 0 0", { 0, 0, 1100, 700 } },     // one left of and above it
                           Case { "fs 2100 50 1200 800 frame 0 0 0 0", { 0, 0, 1920, 1080 } } }) // maximised on the right one
    {
        SCOPED_TRACE (c.saved);
        PlayerOnDisplay shown;
        ASSERT_NO_FATAL_FAILURE (shown.start (x.display, "  <VALUE name=\"mainWindowState\" val=\"" + juce::String (c.saved) + "\"/>\n", {}));

        const auto placed = settledGeometry (x.display, shown.window);
        EXPECT_EQ (describe (placed), describe (c.expected));
    }
}
