/*
 * Checks a small player strip at the top edge of the main display, the badge that sits below it,
 * and the test for a full-screen window that hides both. The placement rules are plain functions,
 * so tables of screens and windows cover them without a desktop. The strip's behaviour over time
 * runs through NotchRig, which joins a real engine to a made-up mouse, clock, screen list and
 * full-screen answer; a change to one of these shows in the strip after a tick. The badge is
 * driven by refresh() in the same way, with its two conditions given as callbacks. The last test
 * publishes window manager properties on a real X display and reads them back through the platform
 * code.
 */
#include <gtest/gtest.h>

#include "Audio/EngineRig.h"
#include "Platform/X11ClientWindows.h"
#include "UI/NotchMiniPlayerWindow.h"
#include "Utils/Engine/PlaybackEngine.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace korvotest;
using NScreen = NotchMiniPlayerHelpers::Screen;
using PlatformUtils::ClientWindow;

namespace
{
// Builds one display. The panel is cut only from the visible area, so frame and visible differ by
// the panel's height, and the physical corner is the logical one times the scale: (1280, 100) at
// scale 2 would be (2560, 200).
NScreen screen (juce::Rectangle<int> frame, int topPanel, bool isMain, double scale = 1.0)
{
    NScreen s;
    s.frame = frame;
    s.visible = frame.withTrimmedTop (topPanel);
    s.isMain = isMain;
    s.scale = scale;
    s.topLeftPhysical = (frame.getPosition().toDouble() * scale).roundToInt();
    return s;
}
} // namespace

TEST (NotchPlayer, HoverZoneAndAnchorFollowTheMainDisplay)
{
    struct Case
    {
        const char* what;
        std::vector<NScreen> screens;
        juce::Rectangle<int> zone;
        int centreX, top;
    };
    // The zone is 220 px wide around the main display's centre and reaches 8 px below the panel,
    // which counts as at least 24 px: 27 gives 35, while 10 and 0 both give 32. The anchor's top
    // is the frame's top and not the panel's lower edge. An odd width rounds down, 1367 / 2 = 683.
    // Without a main display the zone is empty, but the anchor still falls back to the first
    // display, and to 240, 0 with no display.
    const Case cases[] = {
        { "one display, 27 px panel", { screen ({ 0, 0, 1920, 1080 }, 27, true) }, { 850, 0, 220, 35 }, 960, 0 },
        { "no top panel", { screen ({ 0, 0, 1920, 1080 }, 0, true) }, { 850, 0, 220, 32 }, 960, 0 },
        { "thin panel counts as 24", { screen ({ 0, 0, 1920, 1080 }, 10, true) }, { 850, 0, 220, 32 }, 960, 0 },
        { "main display second", { screen ({ 0, 0, 1280, 1024 }, 0, false), screen ({ 1280, 100, 2560, 1440 }, 30, true) },
          { 1280 + 1280 - 110, 100, 220, 38 }, 2560, 100 },
        { "odd width", { screen ({ 0, 0, 1367, 768 }, 0, true) }, { 683 - 110, 0, 220, 32 }, 683, 0 },
        { "no main display: no zone, first display anchors", { screen ({ -800, 0, 800, 600 }, 0, false) }, {}, -400, 0 },
        { "no display", {}, {}, 240, 0 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (NotchMiniPlayerHelpers::hoverZone (c.screens), c.zone) << c.what;
        EXPECT_EQ (NotchMiniPlayerHelpers::anchorCentreX (c.screens), c.centreX) << c.what;
        EXPECT_EQ (NotchMiniPlayerHelpers::anchorTop (c.screens), c.top) << c.what;
    }
}

TEST (NotchPlayer, FullScreenWindowCoveringTheMainDisplay)
{
    const std::vector<NScreen> single { screen ({ 0, 0, 1920, 1080 }, 0, true) };
    const std::vector<NScreen> dual { screen ({ 0, 0, 1920, 1080 }, 0, false), screen ({ 1920, 0, 2560, 1440 }, 0, true) };
    const std::vector<NScreen> hiDpi { screen ({ 0, 0, 1280, 720 }, 0, true, 2.0) }; // 2560 x 1440 physical

    struct Case { const char* what; std::vector<NScreen> screens; std::vector<ClientWindow> windows; bool covered; };
    // Each window is its bounds, its full-screen flag and its hidden flag. To count, it must have
    // the first flag, lack the second and contain the whole main display. Bounds are compared in
    // physical pixels: the 1280 x 720 display at scale 2 needs 2560 x 1440, so a window of 1280 x
    // 720 covers a quarter of it.
    const Case cases[] = {
        { "no windows", single, {}, false },
        { "full screen on it", single, { { { 0, 0, 1920, 1080 }, true, false } }, true },
        { "covers it but not in full-screen state", single, { { { 0, 0, 1920, 1080 }, false, false } }, false },
        { "full screen but minimised", single, { { { 0, 0, 1920, 1080 }, true, true } }, false },
        { "full screen, one pixel short", single, { { { 0, 1, 1920, 1079 }, true, false } }, false },
        { "larger than the display", single, { { { -10, -10, 1940, 1100 }, true, false } }, true },
        { "found among others", single, { { { 10, 10, 300, 200 }, false, false }, { { 0, 0, 1920, 1080 }, true, false } }, true },
        { "full screen on the other display", dual, { { { 0, 0, 1920, 1080 }, true, false } }, false },
        { "full screen on the main display of two", dual, { { { 1920, 0, 2560, 1440 }, true, false } }, true },
        { "scaled display, physical bounds", hiDpi, { { { 0, 0, 2560, 1440 }, true, false } }, true },
        { "scaled display, logical-sized window", hiDpi, { { { 0, 0, 1280, 720 }, true, false } }, false },
        { "no display", {}, { { { 0, 0, 1920, 1080 }, true, false } }, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (NotchMiniPlayerHelpers::screenHasFullscreenWindow (c.screens, c.windows), c.covered) << c.what;
}

namespace
{
// A notch player on an engine, ticked by hand with a made-up desktop.
struct NotchRig
{
    NotchRig()
    {
        notch.engine = &rig.engine;
        notch.lyricsData = &rig.engine.currentLyrics;
        // The four answers in order: pointer position, time in milliseconds, displays, and whether
        // a full-screen window covers the main one. They read the rig's fields at each call, so a
        // test changes the desktop by assigning a field. The last one also counts how often it is
        // asked.
        notch.environment = { [this] { return mouse; }, [this] { return now; }, [this] { return screens; },
                              [this] { ++fullscreenQueries; return covered; } };
        rig.engine.addPlaybackListener (&notch);
        notch.enabled = true; // ticked by hand, kept off the desktop
    }
    // The engine holds a pointer to the strip as its listener, and the strip is destroyed before
    // the engine, so it has to be taken off the list here.
    ~NotchRig()
    {
        notch.enabled = false;
        rig.engine.removePlaybackListener (&notch);
    }

    // The clock moves after the callback: the first tick sees the present time, and the n-th tick
    // of a call runs 33 x (n - 1) ms after that.
    void tick (int n = 1)
    {
        for (int i = 0; i < n; ++i)
        {
            notch.timerCallback();
            now += 33.0;
        }
    }

    // Loads a 30 s song and leaves it paused near its start, so the lyric position does not run on
    // during a test. The lyrics go into song.lrc beside song.wav, before playback starts, to be
    // there when the engine opens the track. The function has to return void because ASSERT_TRUE
    // returns from it on failure.
    void load (const juce::String& lrc = {})
    {
        const auto f = dir.file ("song.wav");
        writePositionWav (f, 48000 * 30, 48000.0);
        if (lrc.isNotEmpty())
            f.withFileExtension ("lrc").replaceWithText (lrc);
        ASSERT_TRUE (rig.engine.playMusicFile (trackFor (f), 0, nullptr));
        rig.engine.pause();
        EngineRig::pump (50);
    }

    TempDir dir;
    // Must stay declared before the strip: members are destroyed in reverse order, and the strip
    // keeps pointers to this engine and its lyrics.
    EngineRig rig;
    NotchMiniPlayerWindow notch;
    // Outside the hover zone, which for the display below is x 850 to 1069 and y 0 to 34, so a new
    // rig starts without hover.
    juce::Point<int> mouse { 500, 500 };
    double now = 1000000.0;
    std::vector<NScreen> screens { screen ({ 0, 0, 1920, 1080 }, 27, true) };
    bool covered = false;
    int fullscreenQueries = 0;
};
} // namespace

TEST (NotchPlayer, ShowsWithATrackElseOnHover)
{
    NotchRig r;
    r.tick();
    EXPECT_EQ (r.notch.shown, 0) << "no track and no hover";
    EXPECT_EQ (r.notch.getBounds(), juce::Rectangle<int> (960 - 160, 0, 320, 44));

    // Hover over the band shows it; it leaves 1.5 s after the pointer does.
    r.mouse = { 960, 10 };
    r.tick();
    EXPECT_EQ (r.notch.shown, 1);
    r.tick (10);
    EXPECT_FLOAT_EQ (r.notch.fadeProgress, 1.0f);
    r.mouse = { 960, 200 };
    r.tick (44); // 1452 ms after the last hover
    EXPECT_EQ (r.notch.shown, 1);
    // These ticks fall 1485, 1518 and 1551 ms after the last hover, so the 1500 ms limit passes at
    // the second.
    r.tick (3);
    EXPECT_EQ (r.notch.shown, 0);
    r.tick (20);
    EXPECT_FLOAT_EQ (r.notch.fadeProgress, 0.0f);

    // The zone's edges: 110 px either side of the centre, panel height + 8 down.
    struct Edge { juce::Point<int> p; bool inside; };
    for (auto e : { Edge { { 850, 0 }, true }, Edge { { 849, 0 }, false }, Edge { { 1069, 34 }, true }, Edge { { 1070, 5 }, false },
                    Edge { { 960, 35 }, false } })
    {
        // A new rig for each point: in a shared one the strip would stay out for 1.5 s after an
        // inside point and make the next outside point look like a hit. The right and bottom edges
        // are exclusive, 850 + 220 = 1070 and 27 + 8 = 35.
        NotchRig fresh;
        fresh.mouse = e.p;
        fresh.tick();
        EXPECT_EQ (fresh.notch.shown, e.inside ? 1 : 0) << e.p.toString();
    }

    // A loaded track keeps it out without hover; pausing changes nothing.
    r.load();
    r.tick();
    EXPECT_EQ (r.notch.shown, 1);
    r.rig.engine.pause();
    // 100 ticks are 3.3 s, well past the 1.5 s hover time, so only the loaded track can be keeping
    // the strip out.
    r.tick (100);
    EXPECT_EQ (r.notch.shown, 1);
}

TEST (NotchPlayer, FullScreenWindowHidesItAfterTheGrace)
{
    NotchRig r;
    r.load ("[00:00.00]first\n[00:05.00]second\n");
    // Lyrics are present and switched on, so their absence further down can only come from the
    // full-screen window.
    r.notch.setShowLyrics (true);
    r.covered = true;
    r.tick();
    EXPECT_EQ (r.fullscreenQueries, 1) << "the first tick asks at once";
    EXPECT_EQ (r.notch.shown, 0);
    // With the first tick these make 15, all served by one query; the 16th tick asks again.
    r.tick (14);
    EXPECT_EQ (r.fullscreenQueries, 1);
    r.tick();
    EXPECT_EQ (r.fullscreenQueries, 2) << "then every 15th tick";

    // Shown by hover, without lyric lines, and gone 1.5 s after the hover.
    r.mouse = { 960, 5 };
    r.tick();
    EXPECT_EQ (r.notch.shown, 1);
    r.tick (5);
    EXPECT_FALSE (r.notch.lyricsVisible);
    EXPECT_EQ (r.notch.getHeight(), 44);
    r.mouse = { 10, 900 };
    // 50 ticks reach 1650 ms after the last hover, past the 1.5 s limit. The loaded track does not
    // hold the strip while the display is covered.
    r.tick (50);
    EXPECT_EQ (r.notch.shown, 0);

    // The window goes away: back on the next check.
    r.covered = false;
    // Checks are 15 ticks apart, so 16 ticks contain at least one wherever the count stands.
    r.tick (16);
    EXPECT_EQ (r.notch.shown, 1);
}

TEST (NotchPlayer, LyricLinesGrowTheStripAndTheSwitchCollapsesIt)
{
    NotchRig r;
    r.load ("[00:00.00]first\n[00:05.00]second\n[00:09.00]third\n");
    r.notch.setShowLyrics (true);
    // 660 ms, enough for the growth from 44 to 112 px to finish, so the exact comparisons below
    // see its end value.
    r.tick (20);
    ASSERT_TRUE (r.notch.lyricsVisible);
    EXPECT_EQ (r.notch.expandProgress, 1.0f);
    EXPECT_EQ (r.notch.getBounds(), juce::Rectangle<int> (800, 0, 320, 112));
    EXPECT_EQ (r.notch.currentLine, "first");
    EXPECT_EQ (r.notch.nextLine, "second");

    // It reads the engine's entry; the engine's clock moves it.
    r.rig.engine.lyricsTimeOffset = 0.0f;
    // 9.5 s lies past the third line's 9 s, so index 2 is active and no next line is left. The
    // offset is zeroed first so that the time is compared with the line times unshifted.
    r.rig.engine.advanceLyricsClock (9.5);
    r.tick();
    EXPECT_EQ (r.notch.currentLine, "third");
    EXPECT_EQ (r.notch.nextLine, "");
    EXPECT_EQ (r.rig.engine.currentLyrics.activeIndex, 2);

    r.notch.setShowLyrics (false);
    r.tick (20);
    EXPECT_FALSE (r.notch.lyricsVisible);
    EXPECT_EQ (r.notch.expandProgress, 0.0f);
    EXPECT_EQ (r.notch.getHeight(), 44);
}

TEST (NotchPlayer, PlayButtonReachesTheEngine)
{
    NotchRig r;
    r.load();
    r.rig.engine.play();
    r.tick();
    ASSERT_TRUE (r.notch.isPlaying);
    r.notch.playButton.triggerClick();
    // triggerClick() only posts the click, so the message loop has to run before the engine hears
    // of it. The test makes no tick while waiting: the engine's flag and the button's own state
    // must both change without one.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! r.rig.engine.isPlaying.load() && ! r.notch.playButton.isPlaying(); }, 5000));
}

TEST (NotchPlayer, BadgeWidthFollowsTheText)
{
    struct Case { float text; int centre, top, offset; juce::Rectangle<int> bounds; };
    // The width is the text's plus 54, rounded: 100.4 gives 154 and 200.6 gives 255. Half of it,
    // rounded down, goes left of the centre, 255 / 2 = 127. The badge sits 6 px below the strip,
    // so y is top + offset + 6: 100 + 44 + 6 = 150.
    const Case cases[] = {
        { 100.0f, 960, 0, 44, { 960 - 77, 50, 154, 24 } },
        { 100.4f, 960, 0, 112, { 960 - 77, 118, 154, 24 } },
        { 0.0f, 240, 0, 44, { 240 - 27, 50, 54, 24 } },
        { 200.6f, 2560, 100, 44, { 2560 - 127, 150, 255, 24 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (NotchExclusiveBadge::boundsFor (c.text, c.centre, c.top, c.offset), c.bounds) << c.text;

    NotchExclusiveBadge badge;
    badge.enabled = true; // refreshed by hand, off the desktop
    bool exclusive = false, covered = false;
    badge.shouldShow = [&] { return exclusive; };
    badge.fullscreenCovered = [&] { return covered; };
    badge.refresh();
    EXPECT_FALSE (badge.isVisible());
    exclusive = true;
    badge.refresh();
    EXPECT_TRUE (badge.isVisible());
    EXPECT_EQ (badge.getY(), NotchMiniPlayerHelpers::anchorTop (NotchMiniPlayerHelpers::currentScreens()) + 50);
    covered = true;
    badge.refresh();
    EXPECT_FALSE (badge.isVisible());
    // A missing callback counts as not exclusive. The covered flag is cleared as well, so that it
    // cannot be what hides the badge.
    badge.shouldShow = nullptr;
    covered = false;
    badge.refresh();
    EXPECT_FALSE (badge.isVisible());
    badge.enabled = false;
}

// A window, even a hidden one, wakes the program at every frame of the display: the badge has
// none, and polls nothing, while exclusive output is off.
TEST (NotchPlayer, BadgeHasNoWindowAndNoTimerWhileExclusiveOutputIsOff)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no X display";
    NotchExclusiveBadge badge;
    bool exclusive = false, covered = false;
    badge.shouldShow = [&] { return exclusive; };
    badge.fullscreenCovered = [&] { return covered; };

    badge.enable();
    EXPECT_FALSE (badge.isVisible());
    EXPECT_FALSE (badge.isOnDesktop());
    EXPECT_FALSE (badge.isTimerRunning());

    exclusive = true;
    // With exclusive output off no timer polls the callback, so whoever switches it on has to call
    // refresh() for the badge to appear.
    badge.refresh();
    EXPECT_TRUE (badge.isVisible());
    EXPECT_TRUE (badge.isOnDesktop());
    EXPECT_TRUE (badge.isTimerRunning());

    // Covered by a full-screen window: hidden, and still watching for that window to go.
    covered = true;
    badge.refresh();
    EXPECT_FALSE (badge.isOnDesktop());
    EXPECT_TRUE (badge.isTimerRunning());
    covered = false;
    badge.refresh();
    EXPECT_TRUE (badge.isOnDesktop());

    exclusive = false;
    badge.refresh();
    EXPECT_FALSE (badge.isVisible());
    EXPECT_FALSE (badge.isOnDesktop());
    EXPECT_FALSE (badge.isTimerRunning());
    badge.disable();
}

// The window manager's list as X clients publish it: the test plays window manager on its own
// display, publishing one ordinary and one full-screen window.
TEST (NotchPlayer, ClientListFromTheWindowManagerProperties)
{
    ::Display* d = XOpenDisplay (nullptr);
    if (d == nullptr)
        GTEST_SKIP() << "no X display";
    const auto root = DefaultRootWindow (d);
    const int width = DisplayWidth (d, DefaultScreen (d)), height = DisplayHeight (d, DefaultScreen (d));
    const auto stacking = XInternAtom (d, "_NET_CLIENT_LIST_STACKING", False);
    const auto state = XInternAtom (d, "_NET_WM_STATE", False);
    const auto fullscreen = XInternAtom (d, "_NET_WM_STATE_FULLSCREEN", False);

    // A real window manager may already publish a list: keep its value aside.
    const bool hadList = ! PlatformUtils::clientWindowsInStackingOrder().empty();
    // A list with windows in it belongs to a running window manager. The test then skips before
    // writing anything, since publishing its own list would replace that one on the root window.
    if (hadList)
    {
        XCloseDisplay (d);
        GTEST_SKIP() << "a window manager runs on this display";
    }

    const auto plain = XCreateSimpleWindow (d, root, 30, 40, 200, 100, 0, 0, 0);
    const auto big = XCreateSimpleWindow (d, root, 0, 0, (unsigned) width, (unsigned) height, 0, 0, 0);
    const auto gone = (::Window) 0x7fffff0; // an id no client owns
    // Xlib takes format 32 property data as an array of longs, even where a long has 64 bits, so
    // these arrays must not become 32-bit integers.
    unsigned long bigState[] = { fullscreen };
    XChangeProperty (d, big, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*> (bigState), 1);
    unsigned long list[] = { plain, gone, big };
    XChangeProperty (d, root, stacking, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*> (list), 3);
    // The reader is not handed this connection, so the requests buffered here must have reached
    // the server before it looks.
    XSync (d, False);

    const auto windows = PlatformUtils::clientWindowsInStackingOrder();
    // Cleaned up before the checks, because a failing ASSERT_EQ leaves the test at once and the
    // property would stay on the root window, naming windows that are gone.
    XDeleteProperty (d, root, stacking);
    XDestroyWindow (d, plain);
    XDestroyWindow (d, big);
    XSync (d, False);
    XCloseDisplay (d);

    ASSERT_EQ (windows.size(), 2u) << "the vanished window is left out";
    EXPECT_EQ (windows[0].bounds, juce::Rectangle<int> (30, 40, 200, 100));
    EXPECT_FALSE (windows[0].fullscreen);
    EXPECT_EQ (windows[1].bounds, juce::Rectangle<int> (0, 0, width, height));
    EXPECT_TRUE (windows[1].fullscreen);
    EXPECT_FALSE (windows[1].hidden);

    // The player's own test on this desktop sees the full-screen window over the main display.
    const auto screens = NotchMiniPlayerHelpers::currentScreens();
    // The big window spans the whole X screen in physical pixels, so it contains the main display
    // wherever that lies.
    EXPECT_TRUE (NotchMiniPlayerHelpers::screenHasFullscreenWindow (screens, windows));
}
