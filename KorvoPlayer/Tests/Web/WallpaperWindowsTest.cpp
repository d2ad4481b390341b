#include "Platform/DesktopLevelWindow.h"
#include "Platform/X11ClientWindows.h"
#include "Support/DesktopUnderWindowManager.h"
#include "Support/TestUtil.h"
#include "UI/DesktopWallpaperManager.h"
#include "UI/WebWallpaperComponent.h"
#include "WallpaperEval.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

namespace
{
juce::Displays::Display display (juce::Rectangle<int> total, juce::Rectangle<int> user, bool main)
{
    juce::Displays::Display d;
    d.totalArea = total;
    d.userArea = user;
    d.isMain = main;
    d.scale = 1.0;
    return d;
}
} // namespace

TEST (WallpaperWindows, DisplayListSpanAndSafeAreas)
{
    DesktopWallpaperManager manager;
    juce::Array<juce::Displays::Display> displays {
        display ({ 0, 0, 1440, 900 }, { 0, 28, 1440, 872 }, true),       // a panel along the top
        display ({ 1440, -180, 1920, 1080 }, { 1440, -180, 1920, 1040 }, false) // one along the bottom
    };
    manager.displaySource = [&] { return displays; };
    manager.refreshMonitorList();
    const auto& m = manager.getMonitors();
    ASSERT_EQ (m.size(), 2u);
    EXPECT_EQ (m[0].id, "macos_display_0");
    EXPECT_EQ (m[1].name, "Display 1");
    EXPECT_EQ (m[1].bounds, juce::Rectangle<int> (1440, -180, 1920, 1080));
    EXPECT_TRUE (m[0].isMain);
    EXPECT_EQ (manager.getSpanArea(), juce::Rectangle<int> (0, -180, 3360, 1080));
    const auto scripts = manager.getSafeAreaScripts();
    EXPECT_EQ (scripts.at (0), "window.__jucePushSafeArea&&__jucePushSafeArea({top:28.0,bottom:0.0,left:0.0,right:0.0})");
    EXPECT_EQ (scripts.at (1), "window.__jucePushSafeArea&&__jucePushSafeArea({top:0.0,bottom:0.0,left:0.0,right:0.0})");

    // No display found: the span stays, the lists empty.
    displays.clear();
    manager.refreshMonitorList();
    EXPECT_TRUE (manager.getMonitors().empty());
    EXPECT_TRUE (manager.getSafeAreaScripts().empty());
    EXPECT_EQ (manager.getSpanArea(), juce::Rectangle<int> (0, -180, 3360, 1080));

    // Switching on without a display builds nothing but is on; twice changes nothing.
    manager.setEnabled (true);
    manager.setEnabled (true);
    EXPECT_TRUE (manager.isEnabled());
    EXPECT_EQ (manager.getEntries().size(), 0);
    manager.setEnabled (false);
    EXPECT_FALSE (manager.isEnabled());
}

TEST (WallpaperWindows, ABurstOfDisplayChangesReadsTheDisplaysOnceAQuarterSecondLater)
{
    DesktopWallpaperManager manager;
    juce::Array<juce::Displays::Display> displays;
    int reads = 0;
    manager.displaySource = [&] { ++reads; return displays; };
    manager.setEnabled (true);
    ASSERT_EQ (reads, 1);
    displays.add (display ({ 0, 0, 800, 600 }, { 0, 0, 800, 600 }, true));
    const auto start = juce::Time::getMillisecondCounterHiRes();
    for (int i = 0; i < 5; ++i)
        manager.displaysChanged();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return manager.getMonitors().size() == 1; }, 10000));
    const auto rebuiltAfter = juce::Time::getMillisecondCounterHiRes() - start;
    EXPECT_GE (rebuiltAfter, 245.0);
    korvotest::runMessageLoopUntil ([] { return false; }, 400); // nothing else is on its way
    EXPECT_EQ (reads, 2) << "only the last of the burst rebuilds";
    std::cout << "[WallpaperWindows] 5 changes: " << (reads - 1) << " rebuild, " << juce::roundToInt (rebuiltAfter) << " ms after the first\n";

    // Off: a change that arrives later reads nothing.
    manager.setEnabled (false);
    manager.displaysChanged();
    korvotest::runMessageLoopUntil ([] { return false; }, 400);
    EXPECT_EQ (reads, 2);
}

namespace
{
// The colour the X server shows at a root-window point: what a user sees there.
juce::Colour screenPixel (int x, int y)
{
    auto* d = XOpenDisplay (nullptr);
    if (d == nullptr)
        return {};
    juce::Colour c;
    if (auto* image = XGetImage (d, DefaultRootWindow (d), x, y, 1, 1, AllPlanes, ZPixmap))
    {
        const auto p = XGetPixel (image, 0, 0);
        c = juce::Colour ((juce::uint8) ((p >> 16) & 0xff), (juce::uint8) ((p >> 8) & 0xff), (juce::uint8) (p & 0xff));
        XDestroyImage (image);
    }
    XCloseDisplay (d);
    return c;
}

bool near (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) < 8 && std::abs (a.getGreen() - b.getGreen()) < 8 && std::abs (a.getBlue() - b.getBlue()) < 8;
}

// The page keeps what the player pushed in its title, and when each pass's track call came.
juce::String page (const char* colour)
{
    return juce::String ("<!doctype html><html><body style=\"margin:0;background:") + colour + "\"><script>"
           "window.__passes=[];"
           "window.__jucePushTrack=function(t){document.title=(t.title||'')+'|'+t.isPlaying+'|'+t.position;"
           "__passes.push(performance.now());if(__passes.length>400)__passes.splice(0,200);};"
           "</script></body></html>";
}

// Track calls a second over the page's last two seconds, by its own clock.
double passesPerSecond (WebWallpaperComponent& c)
{
    return wallpapertest::evaluate (c, "__passes.filter(function(t){return t>performance.now()-2000;}).length/2")
        .value_or ("0").getDoubleValue();
}

using wallpapertest::evaluate;

constexpr const char* childFlag = "KORVO_WALLPAPER_WINDOWS_CHILD";
} // namespace

// Runs again on a desktop of its own under openbox (runOnOwnDesktop).
TEST (WallpaperWindows, OnePerDisplayBelowEverythingShowingThePageAndOffClosesAll)
{
    if (std::getenv (childFlag) != nullptr)
    {
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([] { return PlatformUtils::isWindowManagerRunning(); }, 20000));
        korvotest::TempDir tmp;
        const auto blue = tmp.file ("blue/index.html"), orange = tmp.file ("orange wall/dist/index.html");
        blue.create();
        blue.replaceWithText (page ("#204080"));
        orange.create();
        orange.replaceWithText (page ("#e08020"));

        // Xvfb's Xinerama puts every head at (0, 0) here and the framework lists one display (its
        // RandR output): the screen is cut into two displays side by side through the list.
        const auto& real = juce::Desktop::getInstance().getDisplays().displays;
        ASSERT_EQ (real.size(), 1);
        ASSERT_EQ (real[0].totalArea, juce::Rectangle<int> (0, 0, 1760, 600));
        const juce::Array<juce::Displays::Display> displays { display ({ 0, 0, 960, 600 }, { 0, 0, 960, 600 }, true),
                                                              display ({ 960, 0, 800, 600 }, { 960, 0, 800, 600 }, false) };

        DesktopWallpaperManager manager;
        manager.displaySource = [&] { return displays; };
        manager.assetRootOverride = tmp.file ("assets");
        manager.setWebWallpaperUrl (juce::URL (blue).toString (false));
        manager.setEnabled (true);
        manager.setEnabled (true); // once only
        ASSERT_TRUE (manager.isEnabled());
        const auto& entries = manager.getEntries();
        ASSERT_EQ (entries.size(), 2);

        // A player window over part of the first display. It joins the desktop only once it has
        // its title bar and place: switching a window on the desktop to the native title bar maps
        // it at once at its first size (128 x 128 in the corner), and the move that follows can
        // then be lost while the window manager takes the window in.
        juce::DocumentWindow player ("Player", juce::Colours::grey, 0, false);
        player.setUsingNativeTitleBar (true);
        player.setBounds (100, 100, 300, 200);
        player.addToDesktop();
        player.setVisible (true);
        player.toFront (true);

        for (int i = 0; i < 2; ++i)
        {
            auto* e = entries[i];
            SCOPED_TRACE (i);
            EXPECT_EQ (e->displayIndex, i);
            EXPECT_EQ (e->bounds, displays[i].totalArea);
            ASSERT_NE (e->component, nullptr);
            const auto s = PlatformUtils::readDesktopLevelState (e->window);
            EXPECT_TRUE (s.types.contains ("_NET_WM_WINDOW_TYPE_DESKTOP"));
            EXPECT_TRUE (s.states.contains ("_NET_WM_STATE_BELOW"));
            EXPECT_FALSE (s.acceptsFocus);
            EXPECT_EQ (s.inputRectangles, 0);
            ASSERT_TRUE (korvotest::runMessageLoopUntil ([e] { return e->component->pageLoaded.load(); }, 60000));
            // The page fills its display.
            EXPECT_EQ (evaluate (*e->component, "innerWidth+'x'+innerHeight").value_or ("none"),
                       juce::String (displays[i].totalArea.getWidth()) + "x" + juce::String (displays[i].totalArea.getHeight()));
        }

        // The render loop feeds both pages what the player gives it.
        manager.setTrackInfo ("Aurora \"live\"", "Demo Band", "Album");
        manager.setPlaying (true);
        manager.setPlaybackFeed (12.5, 200, {});
        for (auto* e : entries)
            EXPECT_TRUE (korvotest::runMessageLoopUntil ([e]
            {
                return evaluate (*e->component, "document.title").value_or ("") == "Aurora \"live\"|true|12.5";
            }, 20000)) << evaluate (*e->component, "document.title").value_or ("none");
        EXPECT_GT (manager.pushCounter.load(), 2);

        // A pass every 33 ms while something plays, every 150 ms while nothing does: counted by
        // the page over two seconds once each rate has run that long (wide bounds: a loaded
        // machine delays passes and may hand a few over at once).
        const auto waitSeconds = [] (double s)
        {
            const auto until = juce::Time::getMillisecondCounterHiRes() + s * 1000.0;
            korvotest::runMessageLoopUntil ([until] { return juce::Time::getMillisecondCounterHiRes() >= until; }, (int) (s * 1000.0) + 1000);
        };
        waitSeconds (2.5);
        const double playing = passesPerSecond (*entries[0]->component);
        manager.setPlaying (false);
        waitSeconds (2.5);
        const double stopped = passesPerSecond (*entries[0]->component);
        std::cout << "[WallpaperWindows] track calls a second: " << playing << " playing, " << stopped << " with nothing playing\n";
        EXPECT_GE (playing, 15.0);
        EXPECT_LE (playing, 40.0);
        EXPECT_GE (stopped, 3.0);
        EXPECT_LE (stopped, 10.0);
        manager.setPlaying (true);

        // Lowest in the window manager's stacking, the player above them.
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([] { return PlatformUtils::clientWindowsInStackingOrder().size() >= 3; }, 20000));
        const auto stack = PlatformUtils::clientWindowsInStackingOrder();
        EXPECT_EQ (juce::Rectangle<int> (stack[0].bounds).getWidth() + stack[1].bounds.getWidth(),
                   displays[0].totalArea.getWidth() + displays[1].totalArea.getWidth());
        EXPECT_LT (stack.back().bounds.getWidth(), displays[0].totalArea.getWidth()) << "the player is on top";

        // What a user sees: the page on both displays, the player where it is.
        const auto second = displays[1].totalArea.getCentre();
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return near (screenPixel (700, 500), juce::Colour (0xff204080))
                                                                   && near (screenPixel (second.x, second.y), juce::Colour (0xff204080)); }, 30000))
            << screenPixel (700, 500).toDisplayString (false) << " " << screenPixel (second.x, second.y).toDisplayString (false);
        // The player's window paints when its expose arrives: until then X shows what lies below it.
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([] { return near (screenPixel (250, 250), juce::Colours::grey); }, 20000))
            << "the player stays above the wallpaper: " << screenPixel (250, 250).toDisplayString (false);

        // Another page (an escaped file address) replaces it in every window.
        manager.setWebWallpaperUrl (juce::URL (orange).toString (false));
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return near (screenPixel (700, 500), juce::Colour (0xffe08020))
                                                                  && near (screenPixel (second.x, second.y), juce::Colour (0xffe08020)); }, 60000))
            << screenPixel (700, 500).toDisplayString (false);
        for (auto* e : entries)
            EXPECT_EQ (e->component->localPageFolder, orange.getParentDirectory().getFullPathName());

        // Off: every window goes, the player stays.
        std::vector<int> helpers;
        for (auto* e : entries)
            helpers.push_back (e->component->webView->getHelperProcessId());
        manager.setEnabled (false);
        EXPECT_EQ (manager.getEntries().size(), 0);
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([] { return PlatformUtils::clientWindowsInStackingOrder().size() == 1; }, 20000));
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&]
        {
            for (int pid : helpers)
                if (pid > 0 && ::kill (pid, 0) == 0)
                    return false;
            return true;
        }, 20000)) << "the page processes end with their windows";
        return;
    }

    if (! korvotest::hasXvfbAndOpenbox())
        GTEST_SKIP() << "needs Xvfb and openbox (scripts/setup.sh installs them)";
    EXPECT_EQ (korvotest::runOnOwnDesktop ("WallpaperWindows.OnePerDisplayBelowEverythingShowingThePageAndOffClosesAll", childFlag,
                                           "1760x600x24"),
               0)
        << "the run on the private display failed (see its output above)";
}

namespace
{
constexpr const char* coveredFlag = "KORVO_WALLPAPER_COVERED_CHILD";
} // namespace

// A wallpaper that a window covers whole (the player maximised over it) is fed nothing, and
// is fed again once it shows. Runs again on a desktop of its own under openbox, which does not
// composite: there the X server tells a window that it is covered.
TEST (WallpaperWindows, AFullyCoveredWallpaperIsFedNothingUntilItShowsAgain)
{
    if (std::getenv (coveredFlag) != nullptr)
    {
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([] { return PlatformUtils::isWindowManagerRunning(); }, 20000));
        ASSERT_FALSE (PlatformUtils::isCompositorRunning());
        korvotest::TempDir tmp;
        const auto wall = tmp.file ("wall/index.html");
        wall.create();
        wall.replaceWithText (page ("#204080"));
        const juce::Array<juce::Displays::Display> displays { display ({ 0, 0, 800, 600 }, { 0, 0, 800, 600 }, true) };

        DesktopWallpaperManager manager;
        manager.displaySource = [&] { return displays; };
        manager.assetRootOverride = tmp.file ("assets");
        manager.setWebWallpaperUrl (juce::URL (wall).toString (false));
        manager.setEnabled (true);
        ASSERT_EQ (manager.getEntries().size(), 1);
        auto* e = manager.getEntries()[0];
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([e] { return e->component->pageLoaded.load(); }, 60000));
        manager.setTrackInfo ("Aurora", "Demo Band", "Album");
        manager.setPlaying (true);
        manager.setPlaybackFeed (12.5, 200, {});
        const auto waitSeconds = [] (double seconds)
        {
            const auto until = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
            korvotest::runMessageLoopUntil ([until] { return juce::Time::getMillisecondCounterHiRes() >= until; }, (int) (seconds * 1000.0) + 1000);
        };
        const auto passesWithin = [e] (int ms)
        {
            return wallpapertest::evaluate (*e->component, "String(__passes.filter(function(t){return t>performance.now()-" + juce::String (ms) + ";}).length)")
                .value_or ("-1").getIntValue();
        };
        waitSeconds (2.5);
        EXPECT_GE (passesWithin (2000), 20) << "fed while it shows";
        EXPECT_FALSE (e->covered.load());

        // A window over the whole display.
        juce::Component cover;
        cover.setOpaque (true);
        cover.setBounds (0, 0, 800, 600);
        cover.addToDesktop (0);
        cover.setVisible (true);
        cover.toFront (false);
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([e] { return e->covered.load(); }, 20000)) << "the server reports it covered";
        const auto pushes = manager.pushCounter.load();
        waitSeconds (2.0); // what was posted before has arrived
        EXPECT_EQ (passesWithin (1000), 0) << "no frame while covered";
        EXPECT_EQ (manager.pushCounter.load(), pushes);

        // Uncovered: fed again, with what changed meanwhile.
        manager.setTrackInfo ("Borealis", "Demo Band", "Album");
        cover.setVisible (false);
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([e]
        {
            return wallpapertest::evaluate (*e->component, "document.title").value_or ("").startsWith ("Borealis|true|");
        }, 20000)) << wallpapertest::evaluate (*e->component, "document.title").value_or ("none");
        EXPECT_FALSE (e->covered.load());
        waitSeconds (2.5);
        EXPECT_GE (passesWithin (2000), 20) << "fed at the playing rate again";
        cover.removeFromDesktop();
        manager.setEnabled (false);
        return;
    }

    if (! korvotest::hasXvfbAndOpenbox())
        GTEST_SKIP() << "needs Xvfb and openbox (scripts/setup.sh installs them)";
    EXPECT_EQ (korvotest::runOnOwnDesktop ("WallpaperWindows.AFullyCoveredWallpaperIsFedNothingUntilItShowsAgain", coveredFlag, "800x600x24"), 0)
        << "the run on the private display failed (see its output above)";
}

namespace
{
constexpr const char* headsFlag = "KORVO_WALLPAPER_HEADS_CHILD";

// The managed windows' rectangles as the X server has them, sorted.
juce::String placedWindows()
{
    juce::StringArray rects;
    for (const auto& w : PlatformUtils::clientWindowsInStackingOrder())
        rects.add (w.bounds.toString());
    rects.sort (false);
    return rects.joinIntoString (" | ");
}
} // namespace

// The displays as the X server's RandR heads give them (two heads of the dummy driver side by
// side), a head changed and then switched off with xrandr. Runs again on a server of its own.
TEST (WallpaperWindows, TheServersHeadsAndTheirChangesPlaceTheWindows)
{
    if (korvotest::runsItselfOnOwnHeads (headsFlag, "1280x720",
                                         "xrandr --addmode DUMMY1 1024x768 && xrandr --output DUMMY1 --mode 1024x768 --right-of DUMMY0"))
        return;

    ASSERT_TRUE (korvotest::runMessageLoopUntil ([] { return PlatformUtils::isWindowManagerRunning(); }, 20000));
    // The framework read the displays before the window manager published its work area.
    auto& list = const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays());
    list.refresh();
    ASSERT_EQ (list.displays.size(), 2);
    EXPECT_EQ (list.displays[0].totalArea, juce::Rectangle<int> (0, 0, 1280, 720));
    EXPECT_TRUE (list.displays[0].isMain);
    EXPECT_EQ (list.displays[1].totalArea, juce::Rectangle<int> (1280, 0, 1024, 768));

    korvotest::TempDir tmp;
    DesktopWallpaperManager manager;
    manager.assetRootOverride = tmp.file ("assets");
    manager.viewSetUp = [] (WebWallpaperComponent& c) { c.scriptSink = [] (const juce::String&) {}; };
    manager.setEnabled (true);
    const auto& entries = manager.getEntries();
    ASSERT_EQ (entries.size(), 2);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([] { return placedWindows() == "0 0 1280 720 | 1280 0 1024 768"; }, 20000))
        << placedWindows();

    // The second head smaller and lower: both windows where the heads now are, a quarter
    // second after the change. The mode is added first: the dummy driver's probe does not
    // always list its own modes for a second head.
    ASSERT_EQ (korvotest::runCommand ("xrandr --addmode DUMMY1 800x600"), 0);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    ASSERT_EQ (korvotest::runCommand ("xrandr --output DUMMY1 --mode 800x600 --pos 1280x120"), 0);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([] { return placedWindows() == "0 0 1280 720 | 1280 120 800 600"; }, 20000))
        << placedWindows();
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - start, 245.0);
    EXPECT_EQ (entries[1]->bounds, juce::Rectangle<int> (1280, 120, 800, 600));
    EXPECT_EQ (juce::Desktop::getInstance().getDisplays().displays[1].totalArea, juce::Rectangle<int> (1280, 120, 800, 600));

    // The head switched off: the list has one display left, that head's window stays.
    ASSERT_EQ (korvotest::runCommand ("xrandr --output DUMMY1 --off"), 0);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return manager.getMonitors().size() == 1; }, 20000));
    EXPECT_EQ (manager.getEntries().size(), 2);
    EXPECT_EQ (placedWindows(), "0 0 1280 720 | 1280 120 800 600");

    manager.setEnabled (false);
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([] { return placedWindows().isEmpty(); }, 20000)) << placedWindows();
}
