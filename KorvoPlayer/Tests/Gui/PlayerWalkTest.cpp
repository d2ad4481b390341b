// The built player on a desktop of the test's own (Xvfb, openbox, private home and D-Bus, the
// dummy JACK server), used from outside as a person uses it: clicks at the places the window
// shows its controls, the X window tree for what is on screen, the run log for the page the
// switcher says it shows, the web helper's stderr for its X errors.
#include <gtest/gtest.h>
#include "PlayerProcess.h"
#include "Support/DesktopUnderWindowManager.h"
#include "Support/PrivateBus.h"
#include "Library/LibraryDatabase.h"
#include "UI/MainWindowLayout.h"
#include <algorithm>
#include "FakeInput.h" // last: Xlib's macros
#include "XWindowTree.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <map>
#include <set>

namespace playerwalktest
{
using namespace korvotest::xtree;
using korvotest::PlayerProcess;

// Every ordered pair of n places exactly once, as one walk from place 0 back to it (an Euler
// circuit of the complete directed graph): n (n - 1) steps, none repeated.
std::vector<int> everyOrderedPairOnce (int n)
{
    std::vector<std::vector<int>> next ((size_t) n);
    for (int a = 0; a < n; ++a)
        for (int b = n - 1; b >= 0; --b)
            if (a != b)
                next[(size_t) a].push_back (b);
    std::vector<int> stack { 0 }, walk;
    while (! stack.empty())
    {
        auto& out = next[(size_t) stack.back()];
        if (out.empty())
        {
            walk.push_back (stack.back());
            stack.pop_back();
        }
        else
        {
            stack.push_back (out.back());
            out.pop_back();
        }
    }
    std::reverse (walk.begin(), walk.end());
    return walk;
}

TEST (PlayerWalkOrder, EveryOrderedPairOnce)
{
    for (const int n : { 2, 3, 10 })
    {
        const auto walk = everyOrderedPairOnce (n);
        ASSERT_EQ ((int) walk.size(), n * (n - 1) + 1) << n;
        std::set<std::pair<int, int>> pairs;
        for (size_t i = 1; i < walk.size(); ++i)
        {
            EXPECT_NE (walk[i - 1], walk[i]) << n;
            pairs.insert ({ walk[i - 1], walk[i] });
        }
        EXPECT_EQ ((int) pairs.size(), n * (n - 1)) << n;
        EXPECT_EQ (walk.front(), 0);
        EXPECT_EQ (walk.back(), 0);
    }
}

// Asks the window manager to close a window, as its title bar's close button does.
void closeThroughWindowManager (::Display* d, ::Window w)
{
    XEvent e {};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom (d, "_NET_CLOSE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = CurrentTime;
    e.xclient.data.l[1] = 2; // from a pager or a user's tool
    XSendEvent (d, DefaultRootWindow (d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync (d, False);
}

// Column runs of bright ink in a strip: where the icons and pills of a row are. A pixel is ink
// when it is bright in every one of the looks, so that the backdrop's twinkling stars, which pass
// through the bar, drop out.
std::vector<juce::Range<int>> inkRuns (const std::vector<Capture>& looks, int minGap)
{
    std::vector<juce::Range<int>> runs;
    if (looks.empty())
        return runs;
    const auto& area = looks.front().area;
    const auto bright = [] (juce::uint32 p) { return juce::jmin ((int) (p >> 16) & 0xff, (int) (p >> 8) & 0xff, (int) p & 0xff) >= 150; };
    int start = -1, lastInk = -1000;
    for (int x = 0; x < area.getWidth(); ++x)
    {
        bool ink = false;
        for (int y = 0; y < area.getHeight() && ! ink; ++y)
        {
            ink = true;
            for (const auto& look : looks)
                ink = ink && ! look.pixels.empty() && bright (look.at (x, y));
        }
        if (! ink)
            continue;
        if (start < 0 || x - lastInk > minGap)
        {
            if (start >= 0)
                runs.push_back ({ start, lastInk + 1 });
            start = x;
        }
        lastInk = x;
    }
    if (start >= 0)
        runs.push_back ({ start, lastInk + 1 });
    for (auto& r : runs)
        r += area.getX();
    return runs;
}

juce::String describeRuns (const std::vector<juce::Range<int>>& runs)
{
    juce::StringArray parts;
    for (const auto& r : runs)
        parts.add (juce::String (r.getStart()) + "-" + juce::String (r.getEnd()));
    return parts.joinIntoString (" ");
}
} // namespace playerwalktest

namespace pw = playerwalktest;
using korvotest::PlayerProcess;

// Every sidebar page after every other one, twice; every window and popup the title bar and the
// transport bar open, opened and closed; the transport buttons' places on an Ogg and a FLAC
// track; and the web helper never hits an X error or ends on the way.
TEST (PlayerWalk, PagesWindowsAndTransportAsAUserMeetsThem)
{
    using namespace korvotest::xtree;
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";
    if (! korvotest::hasXvfbAndOpenbox())
        GTEST_SKIP() << "needs Xvfb and openbox";
    for (auto* tool : { "ffmpeg", "dbus-daemon" })
        ASSERT_EQ (korvotest::runCommand (juce::String ("command -v ") + tool + " > /dev/null"), 0) << tool << " missing (scripts/setup.sh)";
    korvotest::OwnXServer x;
    if (! x.start ("1728x972x24"))
        GTEST_SKIP() << "Xvfb cannot be started here";
    korvotest::ChildProgram wm ({ "openbox", "--sm-disable" }, { { "DISPLAY", x.display.toStdString() } });
    korvotest::FakeInput input (x.display);
    if (! input.ok())
        GTEST_SKIP() << "needs the XTEST extension";
    korvotest::DummyJack jack;
    if (! jack.ready)
        GTEST_SKIP() << "needs jackd and jack_lsp (package jackd2)";
    korvotest::PrivateBus bus;
    ASSERT_TRUE (bus.isRunning());
    auto* d = input.display;
    const auto xembedInfo = XInternAtom (d, "_XEMBED_INFO", False);
    ASSERT_TRUE (korvotest::waitForWindowManager (x.display, 20000)) << "openbox did not start";

    // A library of an Ogg and a FLAC track (long enough for the whole walk) and a video clip.
    korvotest::TempDir tmp;
    PlayerProcess player (tmp.get());
    const auto music = tmp.file ("Music");
    ASSERT_TRUE (music.createDirectory());
    const auto ogg = music.getChildFile ("First.ogg"), flac = music.getChildFile ("Second.flac"), clip = music.getChildFile ("Clip.mp4");
    ASSERT_EQ (korvotest::runCommand ("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=duration=600 -c:a libvorbis -metadata title='Ogg song' '"
                                      + ogg.getFullPathName() + "'"), 0);
    ASSERT_EQ (korvotest::runCommand ("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=660:duration=600 -ar 44100 -metadata title='Flac song' '"
                                      + flac.getFullPathName() + "'"), 0);
    ASSERT_EQ (korvotest::runCommand ("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=duration=2:size=160x120:rate=10 -pix_fmt yuv420p '"
                                      + clip.getFullPathName() + "'"), 0);
    player.settingsFile().getParentDirectory().createDirectory();
    ASSERT_TRUE (player.settingsFile().replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                                        "  <VALUE name=\"askedSetDefaultPlayer\" val=\"1\"/>\n"
                                                        "  <VALUE name=\"minimizeToTray\" val=\"0\"/>\n"
                                                        "</PROPERTIES>\n"));
    {
        LibraryDatabase db;
        ASSERT_TRUE (db.open (player.dataFolder().getChildFile ("library.db")));
        db.saveFolders ({ music });
    }
    player.errorOutput = tmp.file ("stderr.txt");
    juce::StringPairArray env;
    env.set ("DISPLAY", x.display);
    env.set ("JACK_DEFAULT_SERVER", jack.name);
    env.set ("JACK_NO_START_SERVER", "1");
    env.set ("KORVO_ONLINE_SERVICES", "off");
    // The store's sign-in page on a loopback port nobody listens on.
    env.set ("KORVO_STORE_BASE_URL", "http://127.0.0.1:9");
    const pid_t pid = player.start ({ ogg.getFullPathName(), flac.getFullPathName() }, env);
    ASSERT_GT (pid, 0);
    std::vector<pid_t> helpers;
    korvotest::PlayerEnder ender { pid, helpers };
    const auto started = juce::Time::getMillisecondCounter();

    ASSERT_TRUE (player.waitForLog ("[Startup] onLibraryLoaded callback entered", 60000)) << player.runLog();
    ASSERT_TRUE (player.waitForLog ("[Playback] playing " + ogg.getFullPathName(), 60000)) << player.runLog();
    const auto shownWindows = [&]
    {
        std::vector<WindowInfo> shown;
        XSync (d, False);
        for (const auto& w : windowsOfProcess (d, pid))
            if (w.viewable)
                shown.push_back (w);
        return shown;
    };
    const auto mainWindow = [&]() -> std::optional<WindowInfo>
    {
        for (const auto& w : shownWindows())
            if (w.bounds.getWidth() >= 1000)
                return w;
        return {};
    };
    std::optional<WindowInfo> main;
    ASSERT_TRUE (pollUntil ([&] { return (main = mainWindow()).has_value(); }, 20000)) << "no main window";
    const auto window = main->bounds;
    const auto shot = [&] (const juce::String& name) { Capture::of (d, { 0, 0, 1728, 972 }).keep (name); };
    shot ("start");
    std::cout << "[walk] main window " << window.toString() << "\n";

    const auto embedded = [&]
    {
        std::vector<WindowInfo> all;
        XSync (d, False);
        findEmbedded (d, DefaultRootWindow (d), xembedInfo, all);
        return all;
    };
    const auto embeddedOnScreen = [&]
    {
        std::vector<WindowInfo> shown;
        for (const auto& w : embedded())
            if (w.viewable)
                shown.push_back (w);
        return shown;
    };
    const auto noteHelpers = [&]
    {
        for (auto h : PlayerProcess::webHelpersOf (pid))
            if (std::find (helpers.begin(), helpers.end(), h) == helpers.end())
                helpers.push_back (h);
    };

    //==============================================================================================
    // Pages: the sidebar's rows and the library folder's row in the folder tree.
    const int sidebarWidth = MainWindowLayout::defaultExpandedSidebarWidth;
    MainWindowLayout::Input layoutIn;
    layoutIn.width = window.getWidth();
    layoutIn.height = window.getHeight();
    layoutIn.sidebarWidth = sidebarWidth;
    // A web page's window covers its view's page area.
    const auto pageAreaOf = [&] (MainView view)
    {
        layoutIn.view = view;
        layoutIn.bottomBarVisibility = 0.0f;
        return MainWindowLayout::compute (layoutIn).page + window.getPosition();
    };
    // A row's middle; a row below the highlighted (taller) one sits 6 px lower, and this point is
    // inside the row either way.
    const auto rowPoint = [&] (int row)
    {
        return window.getPosition() + juce::Point<int> (sidebarWidth / 3, MainWindowLayout::titleBarHeight + MainWindowLayout::navListTop + 30 * row + 18);
    };
    struct Page
    {
        const char* name;
        juce::Point<int> where;
        const char* logName;
        bool hasWebView;
        MainView view;
    };
    const Page pages[] = {
        { "Home", rowPoint (0), "Home", true, MainView::Home },
        { "Now Playing", rowPoint (1), "Now Playing", true, MainView::NowPlaying },
        { "Radio", rowPoint (2), "Radio", true, MainView::Radio },
        { "All Music", rowPoint (3), "All Music", false, MainView::AllMusic },
        { "All Videos", rowPoint (4), "track list", false, MainView::PlaylistPanel },
        { "Favorites", rowPoint (5), "Favorites", false, MainView::Favorites },
        { "Playlists", rowPoint (6), "Playlists", false, MainView::Playlists },
        { "History", rowPoint (7), "History", false, MainView::History },
        { "DSP Playground", rowPoint (8), "DSP Playground", true, MainView::Dsp },
        // The folder tree's first row, under its header below the last entry.
        { "the Music folder", rowPoint (8) + juce::Point<int> (0, 68), "track list", false, MainView::PlaylistPanel },
    };
    const int n = (int) std::size (pages);

    int pagesSeen = player.pageLines().size();
    const auto show = [&] (const Page& page)
    {
        const auto pageShown = [&]
        {
            const auto lines = player.pageLines();
            return lines.size() > pagesSeen && lines[lines.size() - 1] == page.logName;
        };
        // A second click if the first showed nothing in 5 s (a click can land while the last
        // page's web view is still being mapped); the row of the page shown does nothing.
        input.click (page.where);
        bool shown = pollUntil (pageShown, 5000);
        if (! shown)
        {
            std::cout << "[walk] " << page.name << ": clicked again\n";
            input.click (page.where);
            shown = pollUntil (pageShown, 15000);
        }
        pagesSeen = player.pageLines().size();
        return shown;
    };
    // Only the current page's embedded window, over its page, and no window but the main one.
    const auto onlyThisPageShown = [&] (const Page& page)
    {
        const auto shown = embeddedOnScreen();
        const bool embeddedRight = page.hasWebView ? shown.size() == 1 && shown[0].bounds == pageAreaOf (page.view) : shown.empty();
        const auto windows = shownWindows();
        return embeddedRight && windows.size() == 1 && windows[0].id == main->id;
    };

    // A page drawn by the window itself looks the same however it was reached: a page left
    // painted under it (a second title, another page's cards) changes its pixels. Read once the
    // page has come to rest (it fades in); the backdrop's stars twinkle through every page. Each
    // look is held against the page's last showing: what a page counts (History's totals) moves on
    // slowly over the walk, a page left painted under it changes it at once.
    std::map<int, Capture> lastLook;
    const auto nativePageArea = [&]
    {
        layoutIn.view = MainView::AllMusic;
        layoutIn.bottomBarVisibility = 1.0f;
        return MainWindowLayout::compute (layoutIn).page + window.getPosition();
    }();
    ASSERT_FALSE (nativePageArea.isEmpty());
    const auto restingLook = [&]
    {
        auto look = Capture::of (d, nativePageArea);
        pollUntil ([&]
        {
            juce::Thread::sleep (120);
            const auto next = Capture::of (d, look.area);
            const bool resting = next.sameAs (look) > 0.995;
            look = next;
            return resting;
        }, 5000);
        return look;
    };
    double worstLook = 1.0;
    juce::String worstStep;

    std::vector<int> walk;
    for (int round = 0; round < 2; ++round)
    {
        const auto once = pw::everyOrderedPairOnce (n);
        walk.insert (walk.end(), once.begin() + (walk.empty() ? 0 : 1), once.end());
    }
    int transitions = 0;
    const auto walkStarted = juce::Time::getMillisecondCounter();
    for (size_t step = 0; step < walk.size(); ++step)
    {
        const auto& page = pages[walk[step]];
        const auto what = "step " + juce::String ((int) step) + (step > 0 ? juce::String (", ") + pages[walk[step - 1]].name + " to " : ", ") + page.name;
        ASSERT_TRUE (show (page)) << what << ": the page did not show\n" << player.runLog();
        const bool right = pollUntil ([&] { return onlyThisPageShown (page); }, page.hasWebView ? 30000 : 10000);
        EXPECT_TRUE (right) << what << ": embedded windows " << describeAll (embedded()) << "; windows " << describeAll (shownWindows())
                            << "; expected " << (page.hasWebView ? "only " + pageAreaOf (page.view).toString() : juce::String ("no embedded window"))
                            << " and the main window alone";
        if (page.hasWebView)
            noteHelpers();
        else if (right)
        {
            const auto look = restingLook();
            if (lastLook.count (walk[step]) == 0)
                lastLook[walk[step]] = look;
            else
            {
                const auto same = look.sameAs (lastLook[walk[step]]);
                if (same < worstLook)
                {
                    worstLook = same;
                    worstStep = what;
                }
                EXPECT_GE (same, 0.98) << what << ": the page looks different from its last showing (" << juce::String (same * 100.0, 1)
                                       << " % of its pixels alike)";
                if (same < 0.98)
                {
                    look.keep ("page-now");
                    lastLook[walk[step]].keep ("page-last");
                }
                lastLook[walk[step]] = look;
            }
        }
        if (step > 0)
            ++transitions;
        if (step < (size_t) n)
            shot ("page-" + juce::String ((int) step) + "-" + juce::String (page.name).replaceCharacter (' ', '-'));
        if (HasFailure())
        {
            shot ("fault");
            return;
        }
    }
    std::cout << "[walk] " << n << " pages, " << transitions << " transitions (" << walk.size() << " page shows), "
              << (juce::Time::getMillisecondCounter() - walkStarted) / 1000 << " s; the least alike a page looked to its last showing: "
              << juce::String (worstLook * 100.0, 1) << " % (" << worstStep << ")\n";

    //==============================================================================================
    // Windows and popups: every title-bar and transport-bar control that opens one, on a page
    // that shows the transport bar. Each is a window of the player's own while open (the lyrics
    // panel, which lives inside the main window, changes the page's pixels instead), and after
    // closing only the main window is left.
    ASSERT_TRUE (show (pages[3])) << player.runLog();
    ASSERT_TRUE (pollUntil ([&] { return onlyThisPageShown (pages[3]); }, 10000));
    const auto bar = juce::Rectangle<int> (window.getX(), window.getBottom() - MainWindowLayout::bottomBarHeight, window.getWidth(),
                                           MainWindowLayout::bottomBarHeight);
    // The transport row as its ink shows it: the eight buttons (rewind, previous, play, next,
    // forward, mode, heart, queue) are the right-most eight runs of an icon's width spaced as
    // buttons are, whatever else shows beside them (the volume knob, any other ink); the loudness
    // pill's text ends just left of them. Counting runs from the right end instead once clicked
    // "forward 10 s" for Next.
    struct Row
    {
        std::vector<juce::Range<int>> runs;
        int firstButton() const
        {
            const auto centre = [this] (int i) { return runs[(size_t) i].getStart() + runs[(size_t) i].getLength() / 2; };
            for (int k = (int) runs.size() - 8; k >= 1; --k)
            {
                bool buttons = true;
                for (int i = k; i < k + 8 && buttons; ++i)
                    buttons = runs[(size_t) i].getLength() <= 24 && (i == k || juce::isPositiveAndNotGreaterThan (centre (i) - centre (i - 1) - 28, 24));
                if (buttons)
                    return k;
            }
            return -1;
        }
        bool complete() const { return firstButton() >= 1; }
        juce::Range<int> button (int i) const { return runs[(size_t) (firstButton() + i)]; }
        juce::Range<int> loudnessText() const { return runs[(size_t) firstButton() - 1]; }
        std::vector<juce::Range<int>> badges() const { return { runs.begin(), runs.begin() + firstButton() }; }
        juce::String buttonPlaces() const
        {
            juce::StringArray places;
            for (int i = 0; i < 8 && complete(); ++i)
                places.add (juce::String (button (i).getStart()) + "-" + juce::String (button (i).getEnd()));
            return places.joinIntoString (" ");
        }
    };
    const auto iconBand = juce::Rectangle<int> (bar.getX() + 360, bar.getY() + 21, bar.getWidth() - 580, 24);
    const auto transportRow = [&]
    {
        Row row;
        std::vector<Capture> looks;
        for (int i = 0; i < 5; ++i)
        {
            if (i > 0)
                juce::Thread::sleep (150);
            looks.push_back (Capture::of (d, iconBand));
        }
        row.runs = pw::inkRuns (looks, 6);
        // A star of the backdrop that stays lit through every look leaves a speck of a few
        // columns; the narrowest icon is 12 wide.
        row.runs.erase (std::remove_if (row.runs.begin(), row.runs.end(), [] (juce::Range<int> r) { return r.getLength() < 6; }),
                        row.runs.end());
        return row;
    };
    const auto barPoint = [&] (juce::Range<int> run) { return juce::Point<int> (run.getStart() + run.getLength() / 2, bar.getY() + 33); };

    // The buttons' places on the Ogg track, then on the FLAC track that its Next button starts.
    // The bar slides in with the page: its row is read once three looks 200 ms apart agree (on a
    // loaded machine two quick looks can fall between two frames of the slide). The backdrop's
    // stars move only while the window animates: one that stopped in a gap of the row stays lit
    // there. After a few readings that find no row, another page and back sets them moving.
    int incomplete = 0;
    const auto moveTheStars = [&]
    {
        const auto pointer = input.pointer();
        show (pages[4]);
        show (pages[3]);
        pollUntil ([&] { return onlyThisPageShown (pages[3]); }, 10000);
        input.moveTo (pointer);
    };
    const auto letTheStarsMove = [&] (const Row& row)
    {
        if (row.complete() || ++incomplete % 4 != 0)
            return;
        std::cout << "[walk] no transport row in " << pw::describeRuns (row.runs) << ": to " << pages[4].name << " and back\n";
        moveTheStars();
    };
    // A star that stopped within a gap's width beside a button widens that button's run. Read
    // again with the stars moved, each button keeps only the columns both readings ink.
    const auto withoutStars = [&] (const Row& first, const std::function<Row()>& readAgain)
    {
        moveTheStars();
        const auto second = readAgain();
        if (! first.complete() || ! second.complete())
            return first;
        auto both = first;
        for (int i = 0; i < 8; ++i)
            both.runs[(size_t) (both.firstButton() + i)] = first.button (i).getIntersectionWith (second.button (i));
        return both;
    };
    const auto readOggRow = [&]
    {
        Row row;
        int sameLooks = 0;
        pollUntil ([&]
        {
            const auto previous = row.runs;
            row = transportRow();
            sameLooks = row.complete() && row.runs == previous ? sameLooks + 1 : 0;
            letTheStarsMove (row);
            juce::Thread::sleep (200);
            return sameLooks >= 2;
        }, 60000);
        return row;
    };
    Row oggRow = readOggRow();
    ASSERT_TRUE (oggRow.complete()) << pw::describeRuns (oggRow.runs);
    oggRow = withoutStars (oggRow, readOggRow);
    const auto restingPointer = input.pointer();
    const auto oggCluster = Capture::of (d, { oggRow.button (0).getStart() - 8, bar.getY() + 9, oggRow.button (7).getEnd() - oggRow.button (0).getStart() + 16, 48 });
    oggCluster.keep ("transport-ogg");
    Capture::of (d, bar).keep ("bar-ogg");
    input.click (barPoint (oggRow.button (3)));
    ASSERT_TRUE (player.waitForLog ("[Playback] playing " + flac.getFullPathName(), 20000)) << "Next at " << barPoint (oggRow.button (3)).toString()
                                                                                               << " did not start the FLAC track; the row: " << pw::describeRuns (oggRow.runs)
                                                                                               << "\n" << player.runLog();
    // The badges follow the new track: wait until the row's ink has changed left of the buttons.
    // The pointer goes back where it was for the Ogg row, so that Next's hover look is gone, and
    // the row is read once two looks agree.
    input.moveTo (restingPointer);
    const auto readFlacRow = [&]
    {
        Row row;
        pollUntil ([&]
        {
            const auto previous = row.runs;
            row = transportRow();
            letTheStarsMove (row);
            return row.complete() && row.loudnessText() != oggRow.loudnessText() && row.runs == previous;
        }, 60000); // as long as the Ogg row's: a star may stop in a gap here too
        return row;
    };
    Row flacRow = readFlacRow();
    ASSERT_TRUE (flacRow.complete()) << pw::describeRuns (flacRow.runs);
    flacRow = withoutStars (flacRow, readFlacRow);
    ASSERT_NE (flacRow.badges(), oggRow.badges()) << "the badges did not change with the track: " << pw::describeRuns (flacRow.runs);
    Capture::of (d, bar).keep ("bar-flac");
    const auto flacCluster = Capture::of (d, oggCluster.area);
    flacCluster.keep ("transport-flac");
    int bestShift = 0;
    double best = 0.0;
    for (int dx = -60; dx <= 60; ++dx)
        if (const auto same = flacCluster.sameAs (oggCluster, dx); same > best)
        {
            best = same;
            bestShift = dx;
        }
    std::cout << "[walk] transport buttons on the Ogg track:  " << oggRow.buttonPlaces() << "\n"
              << "[walk] transport buttons on the FLAC track: " << flacRow.buttonPlaces() << "\n"
              << "[walk] the FLAC row matches the Ogg row best " << bestShift << " px over (" << juce::String (best * 100.0, 1) << " % of its pixels)\n";
    EXPECT_EQ (flacRow.buttonPlaces(), oggRow.buttonPlaces()) << "the transport buttons moved with the track's badges";
    EXPECT_EQ (bestShift, 0) << "the transport buttons moved with the track's badges";
    EXPECT_GE (best, 0.9) << "the transport buttons look different on the FLAC track";
    // A second click at Next's place is Next again (it used to land on "forward 10 s").
    input.click (barPoint (oggRow.button (3)));
    ASSERT_TRUE (player.waitForLog ("[Playback] playing " + ogg.getFullPathName(), 20000)) << "a second click on Next did not go on\n" << player.runLog();

    struct Opener
    {
        const char* name;
        juce::Point<int> where;
        enum class Close { sameButton, escape, windowManager, ownCloseButton } close;
        bool inWindow = false;
        juce::Point<int> closeButton {}; // from the opened window's top-right corner
    };
    using C = Opener::Close;
    const auto titleButton = [&] (int fromRight) { return juce::Point<int> (window.getRight() - 20 - 40 * fromRight, window.getY() + 24); };
    const auto row = transportRow();
    ASSERT_TRUE (row.complete()) << pw::describeRuns (row.runs);
    const Opener openers[] = {
        // The title bar, left to right.
        { "daily pick (the title icon)", window.getPosition() + juce::Point<int> (32, 24), C::sameButton },
        { "search results (the search field)", window.getPosition() + juce::Point<int> (420, 24), C::escape },
        { "store sign-in (account)", titleButton (10), C::windowManager },
        { "settings", titleButton (9), C::windowManager },
        { "tools", titleButton (8), C::sameButton },
        { "notifications", titleButton (7), C::sameButton },
        { "downloads", titleButton (6), C::windowManager },
        { "remote control", titleButton (5), C::sameButton },
        { "wallpaper", titleButton (4), C::windowManager },
        { "mini player", titleButton (3), C::ownCloseButton, false, { -24, 20 } },
        // The transport bar.
        { "loudness (its badge)", barPoint (row.loudnessText()), C::sameButton },
        { "queue", barPoint (row.button (7)), C::ownCloseButton, false, { -41, 35 } },
        { "DSP", juce::Point<int> (bar.getRight() - 180, bar.getY() + 37), C::windowManager },
        { "lyrics", juce::Point<int> (bar.getRight() - 124, bar.getY() + 37), C::sameButton, true },
    };
    const auto pageArea = pageAreaOf (MainView::AllMusic);
    int opened = 0;
    for (const auto& o : openers)
    {
        const auto what = juce::String (o.name);
        ASSERT_TRUE (pollUntil ([&] { return onlyThisPageShown (pages[3]); }, 10000)) << what << ": before opening, windows " << describeAll (shownWindows());
        // The page as it rests before the click (a slow build may still be drawing covers in).
        auto before = Capture::of (d, pageArea);
        pollUntil ([&] { juce::Thread::sleep (150); const auto next = Capture::of (d, pageArea); const bool same = next.sameAs (before) > 0.99; before = next; return same; }, 10000);
        input.click (o.where);
        std::vector<WindowInfo> opening;
        const bool open = pollUntil ([&]
        {
            if (o.inWindow)
                return Capture::of (d, pageArea).sameAs (before) < 0.8;
            opening.clear();
            for (const auto& w : shownWindows())
                if (w.id != main->id)
                    opening.push_back (w);
            return ! opening.empty();
        }, 15000);
        EXPECT_TRUE (open) << what << ": a click at " << o.where.toString() << " opened nothing; windows " << describeAll (shownWindows());
        if (! open)
        {
            shot ("not-opened-" + what.upToFirstOccurrenceOf (" ", false, false));
            continue;
        }
        ++opened;
        // Where it comes to rest (some slide in from the screen's edge) is on the screen.
        const bool onScreen = pollUntil ([&]
        {
            for (auto& w : opening)
                if (! juce::Rectangle<int> (0, 0, 1728, 972).contains ((w = describe (d, w.id)).bounds))
                    return false;
            return true;
        }, 5000);
        EXPECT_TRUE (onScreen) << what << ": " << describeAll (opening) << " reaches off the screen";
        {
            // A user closes what has painted and come to rest: a slow build may still be fading in.
            const auto area = o.inWindow ? pageArea : opening.front().bounds;
            auto look = Capture::of (d, area);
            pollUntil ([&] { juce::Thread::sleep (150); const auto next = Capture::of (d, area); const bool same = next.sameAs (look) > 0.99; look = next; return same; }, 10000);
            if (juce::SystemStats::getEnvironmentVariable ("KORVO_SHOT_DIR", {}).isNotEmpty())
                shot ("open-" + juce::String ((int) (&o - openers)) + "-" + what.upToFirstOccurrenceOf (" ", false, false));
        }
        std::cout << "[walk] " << what << ": open as " << (o.inWindow ? juce::String ("a panel in the window") : describeAll (opening)) << "\n";

        switch (o.close)
        {
            case C::sameButton: input.click (o.where); break;
            case C::escape: input.chord ({ XK_Escape }); break;
            case C::windowManager: pw::closeThroughWindowManager (d, opening.front().id); break;
            case C::ownCloseButton: input.click (opening.front().bounds.getTopRight() + o.closeButton); break;
        }
        const bool closed = pollUntil ([&]
        {
            if (o.inWindow && Capture::of (d, pageArea).sameAs (before) < 0.97)
                return false;
            return onlyThisPageShown (pages[3]);
        }, 15000);
        EXPECT_TRUE (closed) << what << ": still shown after closing: windows " << describeAll (shownWindows()) << "; embedded " << describeAll (embedded());
        if (! closed)
            shot ("left-" + what.upToFirstOccurrenceOf (" ", false, false));
        noteHelpers();
    }
    std::cout << "[walk] " << opened << " of " << std::size (openers) << " windows and popups opened and closed\n";

    // The web helper: never an X error on its stderr, never an end the player saw.
    juce::StringArray xErrors;
    for (const auto& line : juce::StringArray::fromLines (player.errorOutput.loadFileAsString()))
        if (line.containsIgnoreCase ("X error") || line.contains ("BadWindow") || line.contains ("BadDrawable") || line.contains ("Gdk-ERROR")
            || line.contains ("Gdk-CRITICAL"))
            xErrors.add (line);
    EXPECT_TRUE (xErrors.isEmpty()) << xErrors.joinIntoString ("\n");
    EXPECT_FALSE (player.runLog().contains ("[WebHost] page process ended")) << player.runLog();
    for (auto h : helpers)
        EXPECT_TRUE (PlayerProcess::isRunning (h)) << "the web helper " << h << " ended during the run";
    std::cout << "[walk] " << helpers.size() << " web helper(s), " << xErrors.size() << " X error line(s); the run took "
              << (juce::Time::getMillisecondCounter() - started) / 1000 << " s\n";
    EXPECT_FALSE (helpers.empty()) << "no page started a web helper";
}
