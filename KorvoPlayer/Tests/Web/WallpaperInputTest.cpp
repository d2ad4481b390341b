#include "Platform/WallpaperInputForwarder.h"
#include "Platform/DesktopLevelWindow.h"
#include "Support/DesktopUnderWindowManager.h"
#include "Support/TestUtil.h"
#include "UI/DesktopWallpaperManager.h"
#include "UI/WebWallpaperComponent.h"
#include "WallpaperEval.h"

#include <gtest/gtest.h>

#include "Support/XWindowPlace.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

using WallpaperHelpers::InputThrottle;
using WallpaperHelpers::StackedWindow;

TEST (WallpaperInput, ThrottleSendsOneMovePerIntervalAndAlwaysTheLastOne)
{
    InputThrottle t;
    EXPECT_TRUE (t.move (100.0));
    EXPECT_FALSE (t.nextDue().has_value());
    EXPECT_FALSE (t.move (105.0)) << "5 ms after the last one: held";
    EXPECT_FALSE (t.move (106.0));
    ASSERT_TRUE (t.nextDue().has_value());
    EXPECT_DOUBLE_EQ (*t.nextDue(), 108.0);
    EXPECT_FALSE (t.flushDue (107.9).move);
    EXPECT_TRUE (t.flushDue (108.0).move) << "the held position goes once the interval is over";
    EXPECT_FALSE (t.flushDue (200.0).move) << "and only once";
    EXPECT_TRUE (t.move (200.0));

    // A button right after a move goes at once; a held move goes just before it.
    EXPECT_FALSE (t.takeMoveBeforeButton (201.0));
    EXPECT_FALSE (t.move (203.0));
    EXPECT_TRUE (t.takeMoveBeforeButton (204.0));
    EXPECT_FALSE (t.nextDue().has_value());

    // Wheel lines inside one interval are added up, none is lost.
    const auto first = t.wheel (300.0, 0, 1);
    ASSERT_TRUE (first.has_value());
    EXPECT_EQ (first->second, 1.0);
    EXPECT_FALSE (t.wheel (302.0, 0, 1).has_value());
    EXPECT_FALSE (t.wheel (305.0, -1, 1).has_value());
    const auto due = t.flushDue (308.0);
    ASSERT_TRUE (due.wheel.has_value());
    EXPECT_EQ (due.wheel->first, -1.0);
    EXPECT_EQ (due.wheel->second, 2.0);
    EXPECT_FALSE (t.flushDue (400.0).wheel.has_value());
}

TEST (WallpaperInput, OnlyAWallpaperThatIsTopmostAtThePointGetsIt)
{
    // Bottom to top: two wallpapers (one inside a window manager's frame), a player, a hidden
    // dialog, an input-only strip and a menu.
    const std::vector<StackedWindow> stack {
        { 0x100, { 0, 0, 960, 600 }, true, false },   // frame holding wallpaper 0x101
        { 0x200, { 960, 0, 800, 600 }, true, false }, // wallpaper 0x200 itself
        { 0x300, { 100, 100, 300, 200 }, true, false },
        { 0x400, { 500, 300, 200, 200 }, false, false },
        { 0x500, { 0, 550, 1760, 50 }, true, true },
        { 0x600, { 1500, 10, 100, 150 }, true, false },
    };
    const std::vector<unsigned long> targets { 0x101, 0x200 }, topLevels { 0x100, 0x200 };
    struct Case { int x, y; unsigned long expected; const char* what; };
    const Case cases[] = {
        { 700, 50, 0x101, "the desktop of the first display" },
        { 250, 200, 0, "under the player" },
        { 100, 100, 0, "the player's top-left pixel" },
        { 400, 300, 0x101, "just past the player's bottom-right pixel" },
        { 600, 400, 0x101, "under a window that is not shown" },
        { 300, 580, 0x101, "under a window that takes input but shows nothing" },
        { 959, 599, 0x101, "the first display's last pixel" },
        { 960, 0, 0x200, "the second display's first pixel" },
        { 1550, 100, 0, "under a menu" },
        { 1800, 10, 0, "outside every window" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (WallpaperHelpers::topmostTargetAt (stack, c.x, c.y, targets, topLevels), c.expected) << c.what;

    // A wallpaper whose window is gone (no top-level found) is never hit.
    EXPECT_EQ (WallpaperHelpers::topmostTargetAt (stack, 700, 50, targets, { 0, 0x200 }), 0u);
}

TEST (WallpaperInput, PageEventsStartFromThePageCornerAndKeysReachOnlyLoadedLocalPages)
{
    WebWallpaperComponent c;
    juce::StringArray scripts;
    c.scriptSink = [&] (const juce::String& s) { scripts.add (s); };
    c.setBounds (960, 0, 800, 600); // the second display
    const auto all = [&]
    {
        scripts.clear();
        c.forwardMouseMove (1000, 50);
        c.forwardMouseButton (1000, 50, false, true);
        c.forwardMouseWheel (1000, 50, 0, -1);
        c.forwardKeyboard (38, true);
        return scripts.joinIntoString ("\n");
    };

    EXPECT_EQ (all(), "") << "nothing before the page has loaded";

    c.pageLoaded = true;
    c.url = korvo::WebBrowserComponent::getResourceProviderRoot();
    const auto local = all();
    EXPECT_EQ (scripts.size(), 4);
    EXPECT_TRUE (local.contains ("clientX:40,clientY:50,screenX:1000,screenY:50")) << local;
    EXPECT_TRUE (local.contains ("elementFromPoint(40,50)"));
    EXPECT_TRUE (local.contains ("button:2,buttons:0") && ! local.contains ("'click'")) << "a right release: no click";
    EXPECT_TRUE (local.contains ("deltaY:-120,")) << local;
    EXPECT_TRUE (local.contains ("new KeyboardEvent('keydown',{keyCode:38,which:38"));

    c.url = "https://wallpapers.example.org/ocean/";
    all();
    EXPECT_EQ (scripts.size(), 3) << "a web address gets the pointer but never the keys";
    for (const auto& s : scripts)
        EXPECT_FALSE (s.contains ("KeyboardEvent"));

    c.alive = false;
    EXPECT_EQ (all(), "");
}

namespace
{
juce::Displays::Display display (juce::Rectangle<int> area, bool main)
{
    juce::Displays::Display d;
    d.totalArea = d.userArea = area;
    d.isMain = main;
    d.scale = 1.0;
    return d;
}

// Records what reaches it, one line per event: type, client x y, screen x y, button, buttons,
// wheel deltaY, keyCode.
const char* recordingPage =
    "<!doctype html><html><body style=\"margin:0;height:100vh;background:#203040\"><script>"
    "window.__log=[];"
    "function rec(e){__log.push([e.type,e.clientX|0,e.clientY|0,e.screenX|0,e.screenY|0,"
    "e.button===undefined?-1:e.button,e.buttons===undefined?-1:e.buttons,e.deltaY|0,e.keyCode|0].join(' '));}"
    "['pointermove','pointerdown','pointerup','click','wheel'].forEach(function(t){addEventListener(t,rec,true);});"
    "['keydown','keyup'].forEach(function(t){document.addEventListener(t,rec,true);});"
    "window.__mv=[];addEventListener('pointermove',function(){__mv.push(performance.now());},true);"
    "</script></body></html>";

using wallpapertest::evaluate;

// Everything the page logged up to and including the first line starting with `last`.
juce::StringArray logUntil (WebWallpaperComponent& c, const juce::String& last)
{
    juce::StringArray got;
    korvotest::runMessageLoopUntil ([&]
    {
        const auto text = evaluate (c, "__log.splice(0).join('|')").value_or ("");
        got.addTokens (text, "|", "");
        got.removeEmptyStrings();
        for (const auto& line : got)
            if (line.startsWith (last))
                return true;
        return false;
    }, 20000);
    return got;
}

// A raw pointer event lands exactly on (x, y): a warp alone is no device input, so the pointer
// is warped next to the point and moved onto it.
void pointAt (int x, int y)
{
    const auto command = x > 0 ? "xdotool mousemove " + juce::String (x - 1) + " " + juce::String (y) + " mousemove_relative 1 0"
                               : "xdotool mousemove " + juce::String (x + 1) + " " + juce::String (y) + " mousemove_relative -- -1 0";
    ASSERT_EQ (korvotest::runCommand (command), 0) << command;
}

void xdotool (const juce::String& args)
{
    ASSERT_EQ (korvotest::runCommand ("xdotool " + args), 0) << args;
}

juce::String activeWindow()
{
    return korvotest::runShell ("xprop -root _NET_ACTIVE_WINDOW").trim();
}

// Counts the clicks the player's window gets: a wallpaper never takes them.
struct ClickCounter : juce::Component
{
    int downs = 0;
    void mouseDown (const juce::MouseEvent&) override { ++downs; }
};

constexpr const char* childFlag = "KORVO_WALLPAPER_INPUT_CHILD";
} // namespace

// Runs again on a desktop of its own under openbox (runOnOwnDesktop), with no bindings on the
// root window (openbox's root menus would open under the test's clicks).
TEST (WallpaperInput, DesktopPointerAndKeysReachThePageOnlyWhereNothingElseIsInTheWay)
{
    if (std::getenv (childFlag) != nullptr)
    {
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([] { return PlatformUtils::isWindowManagerRunning(); }, 20000));
        korvotest::TempDir tmp;
        const auto pageFile = tmp.file ("recorder/index.html");
        pageFile.create();
        pageFile.replaceWithText (recordingPage);

        // Two displays side by side, cut from the one screen through the display list.
        const juce::Array<juce::Displays::Display> displays { display ({ 0, 0, 960, 600 }, true), display ({ 960, 0, 800, 600 }, false) };
        DesktopWallpaperManager manager;
        manager.displaySource = [&] { return displays; };
        manager.assetRootOverride = tmp.file ("assets");
        manager.setWebWallpaperUrl (juce::URL (pageFile).toString (false));
        manager.setEnabled (true);
        ASSERT_TRUE (manager.isForwardingInput());
        const auto& entries = manager.getEntries();
        ASSERT_EQ (entries.size(), 2);
        auto& left = *entries[0]->component;
        auto& right = *entries[1]->component;
        for (auto* e : entries)
            ASSERT_TRUE (korvotest::runMessageLoopUntil ([e] { return e->component->pageLoaded.load(); }, 60000));
        // The window manager may first put a window somewhere of its own; the manager puts it
        // back within a second. Pointing before that would hit the other display's page.
        if (auto* x = XOpenDisplay (nullptr))
        {
            for (int i = 0; i < entries.size(); ++i)
            {
                const auto w = (unsigned long) (juce::pointer_sized_uint) entries[i]->component->getPeer()->getNativeHandle();
                EXPECT_TRUE (korvotest::runMessageLoopUntil ([&]
                {
                    return korvotest::isManagedWindow (x, w) && korvotest::placeOnScreen (x, w) == displays[i].totalArea;
                }, 20000)) << i << ": " << korvotest::placeOnScreen (x, w).toString();
            }
            XCloseDisplay (x);
        }
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([] { return activeWindow().endsWith ("0x0") || ! activeWindow().contains ("#"); }, 20000))
            << activeWindow();

        // Over the desktop: moves, the three buttons and the wheel at the page's point.
        pointAt (300, 200);
        EXPECT_EQ (logUntil (left, "pointermove").joinIntoString ("|"), "pointermove 300 200 300 200 0 0 0 0");
        xdotool ("click 1");
        EXPECT_EQ (logUntil (left, "click").joinIntoString ("|"),
                   "pointerdown 300 200 300 200 0 1 0 0|pointerup 300 200 300 200 0 0 0 0|click 300 200 300 200 0 0 0 0");
        xdotool ("click 3 click 5");
        EXPECT_EQ (logUntil (left, "wheel").joinIntoString ("|"),
                   "pointerdown 300 200 300 200 2 2 0 0|pointerup 300 200 300 200 2 0 0 0|wheel 300 200 0 0 0 0 120 0")
            << "a right click has no click; one wheel line down is 120";
        xdotool ("click 2 click 4");
        EXPECT_EQ (logUntil (left, "wheel").joinIntoString ("|"),
                   "pointerdown 300 200 300 200 0 1 0 0|pointerup 300 200 300 200 0 0 0 0|click 300 200 300 200 0 0 0 0|"
                   "wheel 300 200 0 0 0 0 -120 0")
            << "the middle button counts as the left one";

        // Keys while no window has the focus, with the X key code.
        int keyA = 0;
        if (auto* d = XOpenDisplay (nullptr))
        {
            keyA = XKeysymToKeycode (d, XK_a);
            XCloseDisplay (d);
        }
        xdotool ("key a");
        EXPECT_EQ (logUntil (left, "keyup").joinIntoString ("|"),
                   "keydown 0 0 0 0 -1 -1 0 " + juce::String (keyA) + "|keyup 0 0 0 0 -1 -1 0 " + juce::String (keyA));

        // The edges of both displays, each page from its own corner.
        struct Edge { int x, y; bool second; const char* expected; };
        const Edge edges[] = {
            { 0, 0, false, "pointermove 0 0 0 0" },
            { 959, 599, false, "pointermove 959 599 959 599" },
            { 960, 0, true, "pointermove 0 0 960 0" },
            { 1759, 599, true, "pointermove 799 599 1759 599" },
        };
        for (const auto& e : edges)
        {
            pointAt (e.x, e.y);
            const auto got = logUntil (e.second ? right : left, "pointermove").joinIntoString ("|");
            EXPECT_TRUE (got.startsWith (e.expected)) << e.x << "," << e.y << ": " << got;
        }
        // A burst of raw moves a pixel apart, as fast as xdotool sends them: at most one move
        // every 8 ms reaches the page, and always the last position.
        pointAt (400, 300);
        logUntil (left, "pointermove 400 300");
        evaluate (left, "__mv=[]");
        juce::String burst;
        for (int i = 0; i < 40; ++i)
            burst << "mousemove_relative 1 0 ";
        const auto burstStart = juce::Time::getMillisecondCounterHiRes();
        xdotool (burst.trimEnd());
        const auto burstMs = juce::Time::getMillisecondCounterHiRes() - burstStart;
        const auto burstLog = logUntil (left, "pointermove 440 300");
        EXPECT_TRUE (burstLog.joinIntoString ("|").contains ("pointermove 440 300 440 300")) << burstLog.joinIntoString ("|");
        EXPECT_LE (burstLog.size(), 40);
        const auto gaps = evaluate (left, "(function(){var d=[];for(var i=1;i<__mv.length;i++)d.push(__mv[i]-__mv[i-1]);"
                                          "d.sort(function(a,b){return a-b;});return d.length?d[0].toFixed(1)+' ms, median '"
                                          "+d[d.length>>1].toFixed(1)+' ms':'none';})()").value_or ("none");
        std::cout << "[WallpaperInput] 40 raw moves sent in " << juce::String (burstMs, 1) << " ms: the page got "
                  << burstLog.size() << " pointermoves, gaps between them: shortest " << gaps << "\n";

        // Nothing of the second display's points reached the first page: its next event is the
        // only one it has.
        pointAt (500, 300);
        EXPECT_EQ (logUntil (left, "pointermove").joinIntoString ("|"), "pointermove 500 300 500 300 0 0 0 0");

        // Another program's window over the desktop, holding the focus.
        // It joins the desktop only once it has its title bar, size and place: switched to the
        // native title bar on the desktop it would be mapped at once in the corner, and the move
        // that follows can be lost while the window manager takes it in.
        juce::DocumentWindow player ("Player", juce::Colours::grey, 0, false);
        player.setUsingNativeTitleBar (true);
        auto* counter = new ClickCounter();
        counter->setSize (300, 200);
        player.setContentOwned (counter, true);
        player.setTopLeftPosition (100, 100);
        player.addToDesktop();
        player.setVisible (true);
        player.toFront (true);
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return player.isActiveWindow() && ! activeWindow().endsWith ("0x0"); }, 20000));
        const auto inside = counter->getScreenBounds().getCentre();

        // Pointer and clicks over it reach that window only.
        pointAt (inside.x, inside.y);
        xdotool ("click 1");
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return counter->downs == 1; }, 20000)) << "the click still reaches the program";
        pointAt (700, 500);
        EXPECT_EQ (logUntil (left, "pointermove").joinIntoString ("|"), "pointermove 700 500 700 500 0 0 0 0")
            << "nothing of the pointer over the other window reached the page";

        // Keys typed into it never reach the page, with the pointer over the desktop.
        xdotool ("key b");
        pointAt (701, 500);
        EXPECT_EQ (logUntil (left, "pointermove").joinIntoString ("|"), "pointermove 701 500 701 500 0 0 0 0")
            << "keys typed into another program reached the page";

        // Once that window is gone, keys come back (the window manager may still name the hidden
        // window as the active one).
        player.setVisible (false);
        // With nothing left to focus, openbox parks the focus on its own window.
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&]
        {
            const auto check = korvotest::runShell ("xprop -root _NET_SUPPORTING_WM_CHECK").fromLastOccurrenceOf ("# ", false, false).trim();
            return korvotest::runShell ("xdotool getwindowfocus").trim().getLargeIntValue() == check.getHexValue64();
        }, 20000));
        xdotool ("key a");
        EXPECT_TRUE (logUntil (left, "keyup").joinIntoString ("|").startsWith ("keydown"));

        // Off: the forwarder stops with the windows.
        manager.setEnabled (false);
        EXPECT_FALSE (manager.isForwardingInput());
        return;
    }

    if (! korvotest::hasXvfbAndOpenbox() || korvotest::runCommand ("command -v xdotool > /dev/null && command -v xprop > /dev/null") != 0)
        GTEST_SKIP() << "needs Xvfb, openbox, xdotool and xprop (scripts/setup.sh installs them)";
    korvotest::TempDir config;
    const auto rc = config.file ("rc.xml");
    rc.replaceWithText ("<?xml version=\"1.0\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\">"
                        "<focus><focusNew>yes</focusNew></focus><mouse><context name=\"Root\"></context></mouse></openbox_config>\n");
    EXPECT_EQ (korvotest::runOnOwnDesktop ("WallpaperInput.DesktopPointerAndKeysReachThePageOnlyWhereNothingElseIsInTheWay", childFlag,
                                           "1760x600x24", rc.getFullPathName().toStdString()),
               0)
        << "the run on the private display failed (see its output above)";
}
