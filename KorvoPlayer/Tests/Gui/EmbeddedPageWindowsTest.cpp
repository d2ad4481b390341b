// The real player on an X server of the test's own, driven by clicks on the sidebar: a page's
// embedded native window (the now-playing page's web view) is on screen only while its page is
// current, the transport bar is seen wherever its page shows it, and the web pages share one
// web helper.
#include <gtest/gtest.h>
#include "PlayerProcess.h"
#include "Support/KeptFiles.h"
#include "Library/LibraryDatabase.h"
#include "UI/MainWindowLayout.h"
#include "FakeInput.h" // last: Xlib's macros
#include "XWindowTree.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

using korvotest::DummyJack;
using korvotest::FakeInput;
using korvotest::OwnXServer;
using korvotest::PlayerProcess;
using korvotest::TempDir;

namespace
{
using namespace korvotest::xtree;

// The player's main window: a shown top-level window of its process, wider than its small players.
std::optional<juce::Rectangle<int>> findMainWindow (::Display* d, pid_t pid)
{
    const auto pidAtom = XInternAtom (d, "_NET_WM_PID", False);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    std::optional<juce::Rectangle<int>> found;
    if (XQueryTree (d, DefaultRootWindow (d), &root, &parent, &children, &count) == 0)
        return found;
    for (unsigned i = 0; i < count && ! found; ++i)
        if (cardinalProperty (d, children[i], pidAtom) == pid)
        {
            const auto info = describe (d, children[i]);
            if (info.viewable && info.bounds.getWidth() >= 1000)
                found = info.bounds;
        }
    if (children != nullptr)
        XFree (children);
    return found;
}

} // namespace

// Every sidebar page in order, twice, with a track playing. At each step the only embedded
// window on screen is the current page's own (the now-playing web view, filling its page), and
// on every page that shows the transport bar its strip holds the bar as it looked on the track
// list before the now-playing page was ever shown.
TEST (EmbeddedPageWindows, OnlyTheCurrentPagesWindowIsOnScreenAndTheTransportBarIsSeen)
{
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";
    OwnXServer x;
    if (! x.start ("1920x1080x24"))
        GTEST_SKIP() << "Xvfb cannot be started here";
    FakeInput input (x.display);
    if (! input.ok())
        GTEST_SKIP() << "needs the XTEST extension";
    DummyJack jack;
    if (! jack.ready)
        GTEST_SKIP() << "needs jackd and jack_lsp (package jackd2)";
    auto* d = input.display;
    const auto xembedInfo = XInternAtom (d, "_XEMBED_INFO", False);

    // A library of twelve tracks; the one played lasts longer than the walk.
    TempDir tmp;
    const auto data = PlayerProcess::configFolderOf (tmp.get());
    ASSERT_TRUE (data.createDirectory() && PlayerProcess::dataFolderOf (tmp.get()).createDirectory());
    ASSERT_TRUE (data.getChildFile ("KorvoPlayer.settings")
                     .replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                       "  <VALUE name=\"askedSetDefaultPlayer\" val=\"1\"/>\n"
                                       "</PROPERTIES>\n"));
    const auto music = tmp.file ("Music");
    ASSERT_TRUE (music.createDirectory());
    for (int i = 1; i <= 12; ++i)
        korvotest::writeSilentWav (music.getChildFile ("Track " + juce::String (i).paddedLeft ('0', 2) + ".wav"), i == 1 ? 600.0 : 3.0,
                                   8000.0, 1);
    const auto track = music.getChildFile ("Track 01.wav");
    {
        LibraryDatabase db;
        ASSERT_TRUE (db.open (PlayerProcess::dataFolderOf (tmp.get()).getChildFile ("library.db")));
        db.saveFolders ({ music });
    }

    PlayerProcess player (tmp.get());
    juce::StringPairArray env;
    env.set ("DISPLAY", x.display);
    env.set ("JACK_DEFAULT_SERVER", jack.name);
    env.set ("JACK_NO_START_SERVER", "1");
    const pid_t pid = player.start ({ track.getFullPathName() }, env);
    ASSERT_GT (pid, 0);
    std::vector<pid_t> helpers;
    korvotest::PlayerEnder ender { pid, helpers };

    ASSERT_TRUE (player.waitForLog ("[Startup] onLibraryLoaded callback entered", 60000)) << player.runLog();
    ASSERT_TRUE (player.waitForLog ("[Playback] playing " + track.getFullPathName(), 60000)) << player.runLog();
    std::optional<juce::Rectangle<int>> window;
    ASSERT_TRUE (pollUntil ([&] { return (window = findMainWindow (d, pid)).has_value(); }, 20000)) << "no main window";

    const int sidebarWidth = MainWindowLayout::defaultExpandedSidebarWidth;
    const auto bar = window->withTrimmedTop (window->getHeight() - MainWindowLayout::bottomBarHeight);
    MainWindowLayout::Input layoutIn;
    layoutIn.width = window->getWidth();
    layoutIn.height = window->getHeight();
    layoutIn.bottomBarVisibility = 0.0f;
    layoutIn.view = MainView::NowPlaying;
    layoutIn.sidebarWidth = sidebarWidth;
    // A web page's window covers its view's page area (the radio's ends above the bar's place).
    const auto pageAreaOf = [&] (MainView view)
    {
        layoutIn.view = view;
        return MainWindowLayout::compute (layoutIn).page + window->getPosition();
    };

    // A sidebar row's middle; a row below the highlighted (taller) one sits 6 px lower, and this
    // point is inside the row either way.
    const auto rowPoint = [&] (int row)
    {
        return window->getPosition()
               + juce::Point<int> (sidebarWidth / 3, MainWindowLayout::titleBarHeight + MainWindowLayout::navListTop + 30 * row + 18);
    };
    int pagesSeen = player.pageLines().size();
    const auto show = [&] (int row, const juce::String& page)
    {
        const auto pageShown = [&]
        {
            const auto lines = player.pageLines();
            return lines.size() > pagesSeen && lines[lines.size() - 1] == page;
        };
        // A second click if the first showed nothing in 5 s (on a loaded machine a click can land
        // while the last page's web view is still being mapped); a row of the page already shown
        // does nothing, so the second click never shows another page.
        input.click (rowPoint (row));
        bool shown = pollUntil (pageShown, 5000);
        if (! shown)
        {
            std::cout << "[pages] " << page << ": clicked row " << row << " again\n";
            input.click (rowPoint (row));
            shown = pollUntil (pageShown, 15000);
        }
        pagesSeen = player.pageLines().size();
        return shown;
    };
    const auto embedded = [&]
    {
        std::vector<WindowInfo> all;
        XSync (d, False);
        findEmbedded (d, DefaultRootWindow (d), xembedInfo, all);
        return all;
    };
    const auto onScreen = [&]
    {
        std::vector<WindowInfo> shown;
        for (const auto& w : embedded())
            if (w.viewable)
                shown.push_back (w);
        return shown;
    };

    // The bar as the track list shows it, once it has stopped fading in: the reference.
    ASSERT_TRUE (show (4, "track list")) << player.runLog();
    Capture reference, previous = Capture::of (d, bar);
    ASSERT_TRUE (pollUntil ([&]
                            {
                                juce::Thread::sleep (200);
                                reference = Capture::of (d, bar);
                                const bool steady = reference.sameAs (previous) > 0.99; // the backdrop's stars twinkle through it
                                previous = reference;
                                return steady;
                            },
                            10000))
        << "the transport bar did not settle";
    reference.keep ("bar-reference");

    struct Page
    {
        int row;
        const char* logName;
        bool showsBar, hasWebView;
        MainView view;
    };
    const Page pages[] = {
        { 0, "Home", false, true, MainView::Home },
        { 1, "Now Playing", false, true, MainView::NowPlaying },
        { 2, "Radio", false, true, MainView::Radio },
        { 3, "All Music", true, false, MainView::AllMusic },
        { 4, "track list", true, false, MainView::PlaylistPanel },
        { 5, "Favorites", true, false, MainView::Favorites },
        { 6, "Playlists", true, false, MainView::Playlists },
        { 7, "History", true, false, MainView::History },
        { 8, "DSP Playground", true, true, MainView::Dsp },
    };

    for (int round = 1; round <= 2; ++round)
        for (const auto& page : pages)
        {
            const auto step = "round " + juce::String (round) + ", " + page.logName + " (row " + juce::String (page.row) + ")";
            ASSERT_TRUE (show (page.row, page.logName)) << step << ": the page did not show\n" << player.runLog();

            // The web view's window comes up with its page (the first time with the page process)
            // and goes with it.
            const bool windowsRight = pollUntil ([&]
                                                 {
                                                     const auto shown = onScreen();
                                                     if (! page.hasWebView)
                                                         return shown.empty();
                                                     return shown.size() == 1 && shown[0].bounds == pageAreaOf (page.view);
                                                 },
                                                 page.hasWebView ? 30000 : 10000);
            EXPECT_TRUE (windowsRight) << step << ": embedded windows " << describeAll (embedded())
                                       << "; expected " << (page.hasWebView ? "only " + pageAreaOf (page.view).toString() : juce::String ("none"))
                                       << " on screen\n" << player.runLog();
            if (page.hasWebView)
                for (auto h : PlayerProcess::webHelpersOf (pid))
                    if (std::find (helpers.begin(), helpers.end(), h) == helpers.end())
                        helpers.push_back (h);

            double best = 0.0;
            if (page.showsBar)
            {
                const bool barSeen = pollUntil ([&]
                                                {
                                                    best = Capture::of (d, bar).sameAs (reference);
                                                    return best >= 0.95; // covered, it was 87 %; stars and the moving progress cost a few
                                                },
                                                10000);
                EXPECT_TRUE (barSeen) << step << ": the transport bar's strip matches the bar in only " << juce::String (best * 100.0, 1)
                                      << " % of its pixels";
                if (! barSeen)
                    Capture::of (d, bar).keep ("bar-" + juce::String (round) + "-" + juce::String (page.row));
            }
            std::cout << "[pages] " << step << ": " << onScreen().size() << " embedded window(s) on screen"
                      << (page.showsBar ? ", bar strip " + juce::String (best * 100.0, 1) + " % the bar's pixels" : juce::String())
                      << "\n";
            if (HasFailure())
                return; // what follows only repeats this step's fault
        }
    EXPECT_FALSE (helpers.empty()) << "the now-playing page never started its web helper";

    // Home, Now Playing, Radio and the DSP page are the player's own: one helper hosts them all,
    // and WebKit runs them in one web process with one network process.
    EXPECT_EQ (helpers.size(), 1u) << "the player's own pages started " << helpers.size() << " web helpers";
    if (helpers.size() == 1)
    {
        EXPECT_EQ (PlayerProcess::childrenNamed (helpers[0], "WebKitWebProces").size(), 1u);
        EXPECT_EQ (PlayerProcess::childrenNamed (helpers[0], "WebKitNetworkPr").size(), 1u);
    }
}
