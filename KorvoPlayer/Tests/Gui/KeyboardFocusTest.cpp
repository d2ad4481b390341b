// The real player's shortcuts without a click into its window first: right after the start,
// after the window came back from being minimised and after a popup of the window has closed.
// A user expects space to play as soon as the window shows; the keys arrive where the window
// manager put the focus, and the window must hand them to the component that knows them.
#include <gtest/gtest.h>
#include "PlayerProcess.h"
#include "Library/LibraryDatabase.h"
#include "UI/MainWindowLayout.h"
#include "Support/DesktopUnderWindowManager.h"
#include "Support/PrivateBus.h"

using korvotest::PlayerProcess;
using korvotest::TempDir;

namespace keyboardfocustest
{
struct Player
{
    PlayerProcess& process;
    juce::String onDisplay;
    pid_t pid = -1;
    int httpPort = 0;
    juce::String window;

    juce::String shell (const juce::String& command) const { return korvotest::runShell (onDisplay + command); }

    juce::var nowPlaying() const
    {
        return juce::JSON::parse (korvotest::runShell ("curl -s -m 5 http://127.0.0.1:" + juce::String (httpPort) + "/api/v1/player/nowplaying"))["data"];
    }
    bool isPlaying() const { return (bool) nowPlaying()["isPlaying"]; }

    // The window that holds the X keyboard focus, as xdotool names it.
    juce::String focusedWindow() const { return shell ("xdotool getwindowfocus 2>/dev/null").trim(); }
    // The X window that holds the input focus itself (the page's own window when the page has it).
    juce::String focusHolder() const { return shell ("xdotool getwindowfocus -f 2>/dev/null").trim(); }

    // Screen position of a point given in the main window's own coordinates.
    juce::Point<int> inWindow (int x, int y) const
    {
        const auto g = shell ("xdotool getwindowgeometry --shell " + window);
        const auto value = [&g] (const char* key) { return g.fromFirstOccurrenceOf (juce::String (key) + "=", false, false).getIntValue(); };
        return { value ("X") + x, value ("Y") + y };
    }
    void clickAt (juce::Point<int> p) const
    {
        shell ("xdotool mousemove " + juce::String (p.x) + " " + juce::String (p.y) + " click 1");
    }
    // The player's visible windows other than the main one.
    juce::StringArray otherWindows() const
    {
        auto ids = juce::StringArray::fromLines (shell ("xdotool search --onlyvisible --pid " + juce::String (pid) + " 2>/dev/null"));
        ids.removeEmptyStrings();
        ids.removeString (window);
        return ids;
    }
};

// A display under openbox, a dummy JACK server, a private bus and the player started on them with
// a library of silent songs; the last run's first song waits, paused.
struct Desk
{
    korvotest::DummyJack jack;
    korvotest::OwnXServer x;
    std::unique_ptr<korvotest::ChildProgram> wm;
    korvotest::PrivateBus bus;
    TempDir tmp;
    PlayerProcess process { tmp.get() };
    Player p { process, {} };
    juce::StringPairArray env;

    // A check that stopped the test half-way leaves no player behind.
    ~Desk()
    {
        if (p.pid > 0 && PlayerProcess::isRunning (p.pid))
        {
            ::kill (p.pid, SIGTERM);
            if (PlayerProcess::waitForExit (p.pid, 20000) < 0)
                ::kill (p.pid, SIGKILL);
        }
    }
};

void start (Desk& d, const juce::StringArray& songs)
{
    if (! korvotest::hasXvfbAndOpenbox())
        GTEST_FAIL() << "needs Xvfb and openbox (scripts/setup.sh)";
    for (auto* tool : { "xdotool", "curl" })
        ASSERT_EQ (korvotest::runCommand (juce::String ("command -v ") + tool + " > /dev/null"), 0) << tool << " missing (scripts/setup.sh)";
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";
    if (! d.jack.ready)
        GTEST_SKIP() << "needs jackd and jack_lsp (package jackd2)";
    ASSERT_TRUE (d.x.start ("1728x972x24"));
    d.wm = std::make_unique<korvotest::ChildProgram> (std::vector<std::string> { "openbox", "--sm-disable" },
                                                      std::vector<std::pair<std::string, std::string>> { { "DISPLAY", d.x.display.toStdString() } });
    ASSERT_TRUE (korvotest::waitForWindowManager (d.x.display));
    ASSERT_TRUE (d.bus.isRunning());

    auto& process = d.process;
    const auto music = d.tmp.file ("Music");
    ASSERT_TRUE (music.createDirectory());
    for (const auto& name : songs)
        korvotest::writeSilentWav (music.getChildFile (name), 120.0);
    const auto song = music.getChildFile (songs[0]);
    // A library folder keeps the welcome panel away.
    process.writeQueue ({ song.getFullPathName(), song.getFullPathName() });
    process.settingsFile().getParentDirectory().createDirectory();
    ASSERT_TRUE (process.settingsFile().replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                                         "  <VALUE name=\"askedSetDefaultPlayer\" val=\"1\"/>\n"
                                                         "  <VALUE name=\"minimizeToTray\" val=\"0\"/>\n"
                                                         "  <VALUE name=\"httpPort\" val=\"0\"/>\n"
                                                         "  <VALUE name=\"mainWindowState\" val=\"100 60 1400 820\"/>\n"
                                                         "  <VALUE name=\"lastPlayedFilePath\" val=\"" + song.getFullPathName() + "\"/>\n"
                                                         "</PROPERTIES>\n"));
    {
        LibraryDatabase db;
        ASSERT_TRUE (db.open (process.dataFolder().getChildFile ("library.db")));
        db.saveFolders ({ music });
    }

    d.env.set ("DISPLAY", d.x.display);
    d.env.set ("JACK_DEFAULT_SERVER", d.jack.name);
    d.env.set ("JACK_NO_START_SERVER", "1");
    d.env.set ("KORVO_ONLINE_SERVICES", "off");
    auto& p = d.p;
    p.onDisplay = "export DISPLAY=" + d.x.display + "; ";
    p.pid = process.start ({}, d.env);
    ASSERT_GT (p.pid, 0);
    const bool up = process.waitForLog ("[Startup] main window visible, peer=OK", 60000) && korvotest::runMessageLoopUntil ([&]
    {
        const auto log = process.runLog();
        p.httpPort = korvotest::remotePortIn (log);
        // The main window is the player's largest.
        p.window = p.shell ("for w in $(xdotool search --onlyvisible --pid " + juce::String (p.pid) + " 2>/dev/null); do "
                            "eval $(xdotool getwindowgeometry --shell $w); echo \"$((WIDTH*HEIGHT)) $w\"; done | sort -n -r | head -1 | cut -d' ' -f2").trim();
        return p.httpPort > 0 && p.window.isNotEmpty() && p.nowPlaying()["track"].isObject();
    }, 30000);
    if (! up)
        ::kill (p.pid, SIGKILL);
    ASSERT_TRUE (up) << process.runLog();
}

// One press of space, sent to whatever holds the X focus (the window manager gives it to the
// window it maps or raises), must flip the state.
void spaceToggles (const Player& p, const char* when)
{
    SCOPED_TRACE (when);
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return p.focusedWindow() == p.window; }, 10000))
        << "the window manager did not give the window the focus: " << p.focusedWindow() << " instead of " << p.window;
    const bool before = p.isPlaying();
    p.shell ("xdotool key space");
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return p.isPlaying() != before; }, 5000))
        << "space did not " << (before ? "pause" : "play");
}

// A page of the sidebar and where it lies in the main window.
struct Page { int row; const char* logName; MainView view; };

// Shows the page by a click on its sidebar entry; sets its area, in the window's own coordinates.
void showPage (Desk& d, const Page& page, juce::Rectangle<int>& area)
{
    auto& p = d.p;
    const auto size = p.shell ("xdotool getwindowgeometry --shell " + p.window);
    MainWindowLayout::Input layoutIn;
    layoutIn.width = size.fromFirstOccurrenceOf ("WIDTH=", false, false).getIntValue();
    layoutIn.height = size.fromFirstOccurrenceOf ("HEIGHT=", false, false).getIntValue();
    layoutIn.bottomBarVisibility = 0.0f;
    layoutIn.sidebarWidth = MainWindowLayout::defaultExpandedSidebarWidth;
    layoutIn.view = page.view;

    const int shownBefore = d.process.pageLines().size();
    p.clickAt (p.inWindow (layoutIn.sidebarWidth / 3, MainWindowLayout::titleBarHeight + MainWindowLayout::navListTop + 30 * page.row + 18));
    area = MainWindowLayout::compute (layoutIn).page;
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&]
    {
        const auto lines = d.process.pageLines();
        return lines.size() > shownBefore && lines[lines.size() - 1] == page.logName;
    }, 15000)) << "the page did not show";
}
} // namespace keyboardfocustest

namespace kf = keyboardfocustest;

// Space toggles play and pause with no click into the window before it: after the start, after
// a minimise and restore, and after each way a popup of the window closes.
TEST (KeyboardShortcuts, SpaceTogglesPlayWithoutAClickIntoTheWindow)
{
    kf::Desk desk;
    kf::start (desk, { "song.wav" });
    if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped())
        return;
    auto& p = desk.p;
    auto& process = desk.process;
    const auto& env = desk.env;

    const auto spaceToggles = [&p] (const char* when) { kf::spaceToggles (p, when); };
    const auto popupOpen = [&] { return ! p.otherWindows().isEmpty(); };

    spaceToggles ("right after the start");

    p.shell ("xdotool windowminimize --sync " + p.window);
    p.shell ("xdotool windowactivate --sync " + p.window);
    spaceToggles ("after a minimise and a restore");

    // The title bar's remote-control button (the sixth from the right, 40 px apart); the popup
    // closes on a click on the page around it.
    p.clickAt (p.inWindow (1400 - 20 - 5 * 40, 24));
    ASSERT_TRUE (korvotest::runMessageLoopUntil (popupOpen, 10000)) << "the remote-control popup did not open";
    p.clickAt (p.inWindow (900, 500));
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! popupOpen(); }, 10000));
    spaceToggles ("after a popup closed on a click beside it");

    // A window of ours opened from outside (a desktop action) and closed by the window manager.
    const pid_t second = process.start ({ "--command=dsp" }, env);
    ASSERT_GT (second, 0);
    EXPECT_EQ (PlayerProcess::waitForExit (second, 20000), 0);
    // The key goes to the focused window: the DSP window itself must hold the focus, not merely
    // the main window have lost it (between the two nothing has it).
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return p.otherWindows().contains (p.focusedWindow()); }, 10000))
        << "the DSP window did not open with the focus";
    p.shell ("xdotool key alt+F4");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! popupOpen(); }, 10000)) << "the DSP window did not close";
    spaceToggles ("after a window of ours closed");

    // The keypad's 0, 1 and 2 set the random, sequential and repeat-one orders (NumLock on: the
    // keys give their digits).
    p.shell ("xdotool key Num_Lock");
    const struct { const char* key; int mode; } orders[] = { { "KP_0", 1 }, { "KP_2", 2 }, { "KP_1", 0 } };
    for (const auto& o : orders)
    {
        p.shell (juce::String ("xdotool key ") + o.key);
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return (int) p.nowPlaying()["repeatMode"] == o.mode; }, 5000))
            << o.key << " left the order at " << (int) p.nowPlaying()["repeatMode"];
    }
    p.shell ("xdotool key Num_Lock");

    ::kill (p.pid, SIGTERM);
    EXPECT_EQ (PlayerProcess::waitForExit (p.pid, 20000), 0);
}

// The search in the title bar ends with a track chosen by Return or with Escape twice (the first
// closes the results, the second the field). Either way the next space is the player's again:
// the field, now closed, kept the keyboard and took the space as text, opening a new search.
TEST (KeyboardShortcuts, SpaceIsThePlayersAgainOnceTheSearchEnds)
{
    kf::Desk desk;
    kf::start (desk, { "amber.wav", "birch.wav" });
    if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped())
        return;
    auto& p = desk.p;
    const auto tracks = [&p]
    {
        const auto stats = korvotest::runShell ("curl -s -m 5 http://127.0.0.1:" + juce::String (p.httpPort) + "/api/v1/library/stats");
        return (int) juce::JSON::parse (stats)["data"]["tracks"];
    };
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return tracks() == 2; }, 60000)) << "the library holds " << tracks() << " tracks";
    const auto title = [&p] { return p.nowPlaying()["track"]["title"].toString(); };
    const auto popupOpen = [&p] { return ! p.otherWindows().isEmpty(); };

    struct Ending { const char* name; const char* query; bool choose; };
    const Ending endings[] = { { "Return on a found track", "birch", true }, { "Escape twice", "amber", false } };
    for (const auto& e : endings)
    {
        SCOPED_TRACE (e.name);
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return p.focusedWindow() == p.window; }, 10000));
        p.shell ("xdotool key ctrl+k");
        p.shell (juce::String ("xdotool type --delay 40 ") + e.query);
        ASSERT_TRUE (korvotest::runMessageLoopUntil (popupOpen, 10000)) << "no results popup";
        if (e.choose)
        {
            // The popup may still wait for its results: until they are in, Down and Return do nothing.
            const bool played = korvotest::runMessageLoopUntil ([&]
            {
                p.shell ("xdotool key Down Return");
                return korvotest::runMessageLoopUntil ([&] { return title() == e.query && p.isPlaying(); }, 1000);
            }, 20000);
            ASSERT_TRUE (played) << "Return did not play " << e.query << " (" << title() << " instead)";
        }
        else
        {
            p.shell ("xdotool key Escape");
            ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! popupOpen(); }, 10000)) << "Escape left the results open";
            p.shell ("xdotool key Escape");
        }
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! popupOpen(); }, 10000)) << "the results stayed open";
        kf::spaceToggles (p, "after the search");
        // A second space toggling back shows the player has done all the first one led to: a
        // field that took the first as text would have opened its popup by then.
        kf::spaceToggles (p, "after the first space");
        EXPECT_FALSE (popupOpen()) << "the space opened a search";
    }
}

// A web page with the keyboard (clicked into, or under the resting pointer) declines keys it has
// no use for, and the window's shortcuts hear them as over any other view: space plays and
// pauses over the now-playing page, control+K opens the search from every page, and closing the
// search gives the keyboard back to the page. Over a page no shortcut worked at all.
TEST (KeyboardShortcuts, TheWindowsShortcutsWorkOverItsWebPages)
{
    kf::Desk desk;
    kf::start (desk, { "song.wav" });
    if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped())
        return;
    auto& p = desk.p;
    const auto focusHolder = [&p] { return p.focusHolder(); };
    const auto popupOpen = [&p] { return ! p.otherWindows().isEmpty(); };

    struct Case { kf::Page page; bool spaceIsFree; };
    // Space is the page's own where it scrolls; the now-playing page fits its window.
    const Case pages[] = { { { 1, "Now Playing", MainView::NowPlaying }, true }, { { 2, "Radio", MainView::Radio }, false },
                           { { 0, "Home", MainView::Home }, false } };
    for (const auto& [page, spaceIsFree] : pages)
    {
        SCOPED_TRACE (page.logName);
        juce::Rectangle<int> area;
        ASSERT_NO_FATAL_FAILURE (kf::showPage (desk, page, area));

        // A click on the page's margin, once its window is there, gives the page the keyboard.
        const auto windowFocus = focusHolder();
        juce::String pageFocus;
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&]
        {
            p.clickAt (p.inWindow (area.getX() + 6, area.getBottom() - 6));
            return korvotest::runMessageLoopUntil ([&] { return (pageFocus = focusHolder()) != windowFocus; }, 1000);
        }, 30000)) << "the page never took the keyboard";

        if (spaceIsFree)
            kf::spaceToggles (p, "over the page");

        // Control+K puts the keyboard in the search field: what is typed next searches, also what
        // was typed before the page had handed control+K on (here all of it; a quick typist's
        // letters on a loaded machine). Those letters took the keyboard back to the page.
        p.shell ("xdotool key --delay 0 ctrl+k s o n g");
        ASSERT_TRUE (korvotest::runMessageLoopUntil (popupOpen, 10000)) << "control+K over the page opened no search";
        p.shell ("xdotool key Escape");
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! popupOpen(); }, 10000)) << "Escape left the search open";
        p.shell ("xdotool key Escape");
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return focusHolder() == pageFocus; }, 10000))
            << "the closed search left the keyboard with " << focusHolder() << ", not the page's " << pageFocus;
    }
}

// The window's shortcuts work while one of its popups shows, from the first key on: the popup
// took the keyboard and, having no keys of its own, dropped every one. Escape does nothing there:
// it neither closes the popup nor stops the music.
TEST (KeyboardShortcuts, TheWindowsShortcutsWorkWhileAPopupShows)
{
    kf::Desk desk;
    kf::start (desk, { "song.wav", "other.wav" });
    if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped())
        return;
    auto& p = desk.p;
    const auto popups = [&p] { return p.otherWindows().size(); };
    kf::spaceToggles (p, "before any popup");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return p.isPlaying(); }, 5000));

    // Where the 1400 x 820 window shows each popup's button. Back from another program, the
    // window gives the keyboard to what held it when it lost the focus: after the first key the
    // popup hands on, the keys after it went there, past the popup, and Escape stopped the music.
    const struct { const char* popup; juce::Point<int> button; bool backFromAnotherProgram; } cases[] = {
        { "audio effects (sidebar)", { 103, 680 }, false },
        { "remote control (title bar)", { 1400 - 20 - 5 * 40, 24 }, false },
        { "audio effects, the window back from another program", { 103, 680 }, true },
    };
    std::unique_ptr<korvotest::ChildProgram> other;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.popup);
        if (c.backFromAnotherProgram)
        {
            other = std::make_unique<korvotest::ChildProgram> (std::vector<std::string> { "xmessage", "-geometry", "+1400+900", "another program" },
                                                              std::vector<std::pair<std::string, std::string>> { { "DISPLAY", desk.x.display.toStdString() } });
            juce::String otherWindow;
            ASSERT_TRUE (korvotest::runMessageLoopUntil ([&]
            {
                otherWindow = p.shell ("xdotool search --onlyvisible --class Xmessage 2>/dev/null").trim();
                return otherWindow.isNotEmpty();
            }, 15000)) << "xmessage showed no window";
            p.shell ("xdotool windowactivate --sync " + otherWindow + " windowactivate --sync " + p.window);
            ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return p.focusedWindow() == p.window; }, 10000));
        }
        p.clickAt (p.inWindow (c.button.x, c.button.y));
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return popups() == 1; }, 10000)) << "the popup did not open";

        // Had Escape stopped the track, the space after it would play it again, not pause it.
        p.shell ("xdotool key Escape space");
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return (bool) p.nowPlaying()["isPaused"]; }, 5000))
            << "Escape and space left the track " << (p.isPlaying() ? "playing" : "stopped");
        p.shell ("xdotool key space");
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return p.isPlaying(); }, 5000)) << "the second space did not play";

        const bool muted = (bool) p.nowPlaying()["isMuted"];
        p.shell ("xdotool key Escape m");
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return (bool) p.nowPlaying()["isMuted"] != muted; }, 5000)) << "m did not mute";
        EXPECT_TRUE (p.isPlaying()) << "Escape stopped the track";
        p.shell ("xdotool key m");
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return (bool) p.nowPlaying()["isMuted"] == muted; }, 5000));
        EXPECT_EQ (popups(), 1) << "a key closed the popup";

        // Control+K takes the keyboard to the search field: the typed letters open its results.
        p.shell ("xdotool key --delay 0 ctrl+k s o n g");
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return popups() == 2; }, 10000)) << "control+K opened no search";
        p.shell ("xdotool key Escape");
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return popups() == 1; }, 10000)) << "Escape left the search open";
        p.shell ("xdotool key Escape");

        p.clickAt (p.inWindow (500, 500));
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return popups() == 0; }, 10000)) << "a click beside the popup left it open";
        EXPECT_TRUE (p.isPlaying());
    }
}

// A click into the page's place that the window has instead of the page's own window (one made
// before that window was there, as right after the page was chosen) gives the page the keyboard
// as well, and the page hands on the keys it declines: its window held the X focus with no part
// of it taking the keys, and every key went nowhere until a second click into the page.
TEST (KeyboardShortcuts, APageGivenTheKeyboardByItsWindowHandsOnItsKeys)
{
    kf::Desk desk;
    kf::start (desk, { "song.wav" });
    if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped())
        return;
    auto& p = desk.p;
    juce::Rectangle<int> area;
    ASSERT_NO_FATAL_FAILURE (kf::showPage (desk, { 1, "Now Playing", MainView::NowPlaying }, area));

    // Once the page's window is in the window's layout, a click sent to the main window itself
    // reaches the window as one that came before the page's window got there; the window,
    // holding the focus, gives the page the keyboard.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&]
    {
        return desk.process.runLog().fromLastOccurrenceOf ("[Pages] showing Now Playing", false, false).contains ("[WebHost] page view on screen");
    }, 30000)) << "the page's window did not come on screen";
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return p.focusedWindow() == p.window; }, 30000))
        << "the window manager did not give the window the focus: " << p.focusedWindow() << " instead of " << p.window;
    const auto windowFocus = p.focusHolder();
    const auto at = p.inWindow (area.getX() + 6, area.getBottom() - 6);
    p.shell ("xdotool mousemove " + juce::String (at.x) + " " + juce::String (at.y) + " click --window " + p.window + " 1");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return p.focusHolder() != windowFocus; }, 30000))
        << "the window's click gave the page no keyboard";

    kf::spaceToggles (p, "over the page");
    p.shell ("xdotool key --delay 0 ctrl+k s o n g");
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&p] { return ! p.otherWindows().isEmpty(); }, 10000))
        << "control+K over the page opened no search";
}

// Alt+F4 closes a window of ours through the window manager, which takes the F4 and so the
// release of the Alt: the player never hears it. With the pointer resting off its windows no
// mouse event put that right, Alt stayed held for every key, and control+K opened no search
// (the letters typed after it went nowhere) and Alt alone showed no menu bar.
TEST (KeyboardShortcuts, ShortcutsWorkAfterAWindowClosedWithAltF4WhileThePointerRests)
{
    kf::Desk desk;
    kf::start (desk, { "song.wav" });
    if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped())
        return;
    auto& p = desk.p;
    const auto popupOpen = [&p] { return ! p.otherWindows().isEmpty(); };
    const auto windowHasFocus = [&p] { return p.focusedWindow() == p.window; };
    // A corner of the screen no window of the player covers.
    const auto parkPointer = [&p] { p.shell ("xdotool mousemove 1720 965"); };

    const auto openSettings = [&p] { p.shell ("xdotool key ctrl+comma"); };
    const auto openDsp = [&desk]
    {
        const pid_t second = desk.process.start ({ "--command=dsp" }, desk.env);
        ASSERT_GT (second, 0);
        EXPECT_EQ (PlayerProcess::waitForExit (second, 20000), 0);
    };
    // The library folder's menu in the sidebar (its only row, under the folders' header).
    const auto openFolderProperties = [&p]
    {
        const auto row = p.inWindow (120, 388);
        p.shell ("xdotool mousemove " + juce::String (row.x) + " " + juce::String (row.y) + " click 3");
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&p] { return ! p.otherWindows().isEmpty(); }, 10000)) << "the folder's menu did not open";
        p.shell ("xdotool key Down Down Return");
    };

    // Closes the window the opener shows (its title holds `title`) with Alt+F4, the pointer away
    // from every window. The pointer passes over the main window first, which leaves no modifier
    // of a case before held.
    const auto closeWithAltF4 = [&] (const std::function<void()>& open, const juce::String& title)
    {
        ASSERT_TRUE (korvotest::runMessageLoopUntil (windowHasFocus, 10000)) << "the main window lacks the focus";
        const auto middle = p.inWindow (700, 500);
        p.shell ("xdotool mousemove " + juce::String (middle.x) + " " + juce::String (middle.y));
        open();
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&p] { return p.otherWindows().contains (p.focusedWindow()); }, 15000))
            << "the window did not open with the focus";
        const auto opened = p.shell ("xdotool getwindowfocus getwindowname 2>/dev/null").trim();
        ASSERT_TRUE (opened.contains (title)) << "the window with the focus is \"" << opened << "\"";
        parkPointer();
        p.shell ("xdotool key alt+F4");
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! popupOpen(); }, 10000)) << "Alt+F4 did not close the window";
        ASSERT_TRUE (korvotest::runMessageLoopUntil (windowHasFocus, 10000)) << "the main window did not get the focus back";
    };

    struct Closed { const char* title; std::function<void()> open; };
    const Closed windows[] = { { "Settings", openSettings }, { "DSP", openDsp }, { "Properties", openFolderProperties } };
    for (const auto& w : windows)
    {
        SCOPED_TRACE (w.title);
        ASSERT_NO_FATAL_FAILURE (closeWithAltF4 (w.open, w.title));
        p.shell ("xdotool key ctrl+k");
        p.shell ("xdotool type --delay 40 song");
        EXPECT_TRUE (korvotest::runMessageLoopUntil (popupOpen, 10000)) << "control+K and the letters after it opened no search";
        p.shell ("xdotool key Escape");
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! popupOpen(); }, 10000)) << "Escape left the results open";
        p.shell ("xdotool key Escape");
    }

    // Alt alone shows the menu bar under the title bar: a click on its first menu opens it. Where
    // the bar did not show, the click lands beside the sidebar's first row and opens nothing.
    ASSERT_NO_FATAL_FAILURE (closeWithAltF4 (openSettings, "Settings"));
    p.shell ("xdotool key alt");
    p.clickAt (p.inWindow (30, MainWindowLayout::titleBarHeight + 13));
    EXPECT_TRUE (korvotest::runMessageLoopUntil (popupOpen, 10000)) << "Alt alone showed no menu bar";
    p.shell ("xdotool key Escape");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! popupOpen(); }, 10000)) << "Escape left the menu open";

    // Alt pressed in the window and let go in another program's, back by the keyboard alone: the
    // first key there is no Alt tap, and no menu bar shows.
    korvotest::ChildProgram other ({ "xmessage", "-geometry", "+1400+900", "another program" }, { { "DISPLAY", desk.x.display.toStdString() } });
    juce::String otherWindow;
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&]
    {
        // xmessage names no pid on its window; the display is the test's own.
        otherWindow = p.shell ("xdotool search --onlyvisible --class Xmessage 2>/dev/null").trim();
        return otherWindow.isNotEmpty();
    }, 15000)) << "xmessage showed no window";
    p.shell ("xdotool windowactivate --sync " + p.window);
    ASSERT_TRUE (korvotest::runMessageLoopUntil (windowHasFocus, 10000));
    parkPointer();
    p.shell ("xdotool keydown alt windowactivate --sync " + otherWindow + " keyup alt windowactivate --sync " + p.window);
    ASSERT_TRUE (korvotest::runMessageLoopUntil (windowHasFocus, 10000)) << "the main window did not get the focus back";
    // An m after the key and the click: once it has muted, the player has handled both before it
    // (a menu the click had opened would have taken the m instead).
    const bool muted = (bool) p.nowPlaying()["isMuted"];
    p.shell ("xdotool key x");
    p.clickAt (p.inWindow (30, MainWindowLayout::titleBarHeight + 13));
    p.shell ("xdotool key m");
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return (bool) p.nowPlaying()["isMuted"] != muted; }, 10000))
        << "the m after the click did not mute: a menu took it, or the keys went nowhere";
    EXPECT_FALSE (popupOpen()) << "the first key after the Alt showed the menu bar";

    ::kill (p.pid, SIGTERM);
    EXPECT_EQ (PlayerProcess::waitForExit (p.pid, 20000), 0);
}

// Control+Q quits as the system's quit does: the state is saved and the player ends. Without a
// tray the close button only minimises, so this is the keyboard's way out.
TEST (KeyboardShortcuts, ControlQSavesAndEndsThePlayer)
{
    kf::Desk desk;
    kf::start (desk, { "song.wav" });
    if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped())
        return;
    auto& p = desk.p;
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return p.focusedWindow() == p.window; }, 10000))
        << "the window manager did not give the window the focus: " << p.focusedWindow() << " instead of " << p.window;
    p.shell ("xdotool key --clearmodifiers ctrl+q");
    EXPECT_EQ (PlayerProcess::waitForExit (p.pid, 20000), 0) << "control+Q did not end the player\n" << desk.process.runLog();
    EXPECT_TRUE (desk.process.runLog().contains ("[Shutdown] state saved")) << desk.process.runLog();
}

// A korvoplayer://play link is the play/pause toggle, as the space key is: the desktop's PlayPause
// call sends it, and a link that could only play would never pause.
TEST (KeyboardShortcuts, APlayLinkPausesAPlayingTrackAsSpaceDoes)
{
    kf::Desk desk;
    kf::start (desk, { "song.wav" });
    if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped())
        return;
    auto& p = desk.p;
    ASSERT_FALSE (p.isPlaying());
    for (const bool playing : { true, false, true })
    {
        const pid_t second = desk.process.start ({ "korvoplayer://play" }, desk.env);
        ASSERT_GT (second, 0);
        EXPECT_EQ (PlayerProcess::waitForExit (second, 20000), 0);
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return p.isPlaying() == playing; }, 5000))
            << "the link left the track " << (playing ? "paused" : "playing");
    }
    ::kill (p.pid, SIGTERM);
    EXPECT_EQ (PlayerProcess::waitForExit (p.pid, 20000), 0);
}
