// The real player on an X server of the test's own, driven by clicks on the sidebar: a page's
// embedded native window (the now-playing page's web view) is on screen only while its page is
// current, and the transport bar is seen wherever its page shows it.
#include <gtest/gtest.h>
#include "PlayerProcess.h"
#include "Support/KeptFiles.h"
#include "Library/LibraryDatabase.h"
#include "UI/MainWindowLayout.h"
#include "FakeInput.h" // last: Xlib's macros

#include <X11/Xatom.h>
#include <X11/Xutil.h>

using korvotest::DummyJack;
using korvotest::FakeInput;
using korvotest::OwnXServer;
using korvotest::PlayerProcess;
using korvotest::TempDir;

namespace
{
struct XWindowInfo
{
    ::Window id = 0;
    juce::Rectangle<int> bounds; // root coordinates
    bool viewable = false;
    bool mapped = false; // mapped itself (not viewable while a parent is unmapped)
};

bool hasProperty (::Display* d, ::Window w, Atom property)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty (d, w, property, 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data) == Success
                       && type != 0;
    if (data != nullptr)
        XFree (data);
    return found;
}

long cardinalProperty (::Display* d, ::Window w, Atom property)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long value = -1;
    if (XGetWindowProperty (d, w, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success
        && data != nullptr && format == 32 && count == 1)
        value = *reinterpret_cast<long*> (data);
    if (data != nullptr)
        XFree (data);
    return value;
}

XWindowInfo describe (::Display* d, ::Window w)
{
    XWindowInfo info;
    info.id = w;
    XWindowAttributes a {};
    if (XGetWindowAttributes (d, w, &a) == 0)
        return info;
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates (d, w, DefaultRootWindow (d), 0, 0, &x, &y, &child);
    info.bounds = { x, y, a.width, a.height };
    info.viewable = a.map_state == IsViewable;
    info.mapped = a.map_state != IsUnmapped;
    return info;
}

// Every window on the display that is the embedded end of an XEmbed pair, wherever it sits in
// the tree: it carries _XEMBED_INFO and has a parent other than the root (the framework puts
// that property on its own top-level windows too).
void findEmbedded (::Display* d, ::Window w, Atom xembedInfo, std::vector<XWindowInfo>& out)
{
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree (d, w, &root, &parent, &children, &count) == 0)
        return;
    if (parent != 0 && parent != root && hasProperty (d, w, xembedInfo))
        out.push_back (describe (d, w));
    for (unsigned i = 0; i < count; ++i)
        findEmbedded (d, children[i], xembedInfo, out);
    if (children != nullptr)
        XFree (children);
}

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

// The screen's pixels in an area, as 0xRRGGBB.
struct Capture
{
    juce::Rectangle<int> area;
    std::vector<juce::uint32> pixels;

    static Capture of (::Display* d, juce::Rectangle<int> area)
    {
        Capture c;
        c.area = area;
        XSync (d, False);
        auto* image = XGetImage (d, DefaultRootWindow (d), area.getX(), area.getY(), (unsigned) area.getWidth(),
                                 (unsigned) area.getHeight(), AllPlanes, ZPixmap);
        if (image == nullptr)
            return c;
        c.pixels.reserve ((size_t) area.getWidth() * (size_t) area.getHeight());
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
                c.pixels.push_back ((juce::uint32) XGetPixel (image, x, y) & 0xffffffu);
        XDestroyImage (image);
        return c;
    }

    // The share of pixels that match the other capture's (within a small step per channel).
    double sameAs (const Capture& other) const
    {
        if (pixels.empty() || pixels.size() != other.pixels.size())
            return 0.0;
        size_t same = 0;
        for (size_t i = 0; i < pixels.size(); ++i)
        {
            const auto a = pixels[i], b = other.pixels[i];
            int worst = 0;
            for (int shift = 0; shift <= 16; shift += 8)
                worst = juce::jmax (worst, std::abs ((int) ((a >> shift) & 0xff) - (int) ((b >> shift) & 0xff)));
            same += worst <= 24 ? 1 : 0;
        }
        return (double) same / (double) pixels.size();
    }

    // With KORVO_SHOT_DIR set, kept as a picture for looking at.
    void keep (const juce::String& name) const
    {
        const auto dir = juce::SystemStats::getEnvironmentVariable ("KORVO_SHOT_DIR", {});
        if (dir.isEmpty() || pixels.empty())
            return;
        juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
                image.setPixelAt (x, y, juce::Colour (0xff000000u | pixels[(size_t) (y * area.getWidth() + x)]));
        juce::File (dir).createDirectory();
        juce::FileOutputStream out (juce::File (dir).getChildFile (name + ".png"));
        if (out.openedOk())
        {
            out.setPosition (0);
            out.truncate();
            juce::PNGImageFormat().writeImageToStream (image, out);
        }
    }
};

template <typename Condition>
bool pollUntil (Condition condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (40);
    }
    return true;
}

// The page lines of the run log ("[Pages] showing <page>"), oldest first.
juce::StringArray pageLines (const PlayerProcess& player)
{
    juce::StringArray lines;
    for (const auto& line : juce::StringArray::fromLines (player.runLog()))
        if (line.contains ("[Pages] showing "))
            lines.add (line.fromFirstOccurrenceOf ("[Pages] showing ", false, false).trim());
    return lines;
}

juce::String describeAll (const std::vector<XWindowInfo>& windows)
{
    juce::StringArray parts;
    for (const auto& w : windows)
        parts.add ("0x" + juce::String::toHexString ((juce::int64) w.id) + " " + w.bounds.toString() + (w.viewable ? " viewable" : w.mapped ? " mapped in an unmapped parent" : " unmapped"));
    return parts.joinIntoString ("; ");
}

std::vector<pid_t> helpersOf (pid_t parent)
{
    std::vector<pid_t> found;
    for (const auto& e : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto pid = e.getFile().getFileName().getIntValue();
        const auto stat = e.getFile().getChildFile ("stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", {});
        if (pid > 0 && stat.contains ("(korvo_web_helpe") && fields.size() > 2 && fields[1].getIntValue() == parent)
            found.push_back (pid);
    }
    return found;
}

bool isRunning (pid_t pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    return stat.isNotEmpty() && ! stat.fromLastOccurrenceOf (")", false, false).trim().startsWith ("Z");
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
    struct Ender
    {
        pid_t pid;
        std::vector<pid_t>& helpers;
        ~Ender()
        {
            ::kill (pid, SIGTERM);
            if (PlayerProcess::waitForExit (pid, 30000) < 0)
                std::cerr << "the player did not end on SIGTERM and was killed\n";
            for (auto h : helpers)
                if (! pollUntil ([h] { return ! isRunning (h); }, 10000))
                {
                    std::cerr << "the web helper outlived the player and was killed\n";
                    ::kill (h, SIGKILL);
                }
        }
    } ender { pid, helpers };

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
    int pagesSeen = pageLines (player).size();
    const auto show = [&] (int row, const juce::String& page)
    {
        const auto pageShown = [&]
        {
            const auto lines = pageLines (player);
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
        pagesSeen = pageLines (player).size();
        return shown;
    };
    const auto embedded = [&]
    {
        std::vector<XWindowInfo> all;
        XSync (d, False);
        findEmbedded (d, DefaultRootWindow (d), xembedInfo, all);
        return all;
    };
    const auto onScreen = [&]
    {
        std::vector<XWindowInfo> shown;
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
                for (auto h : helpersOf (pid))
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
}
