// The web view's native window under a display, with the real web helper: it is on screen only
// while the view shows and nothing registered covers it, and it never reaches past its parents.
#include "Support/TestUtil.h"
#include "Support/DesktopUnderWindowManager.h"
#include "Compat/WebBrowserComponent.h"
#include "Platform/X11EventQueue.h"
#include "Audio/StreamServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

using korvo::WebBrowserComponent;

namespace
{
struct EmbeddedWindow
{
    juce::Rectangle<int> bounds; // root coordinates
    bool viewable = false;
    ::Window id = 0;
};

// The embedded ends of XEmbed pairs below a window: windows carrying _XEMBED_INFO below a
// parent other than the root (the framework marks its own top-level windows too).
void findEmbedded (::Display* d, ::Window w, Atom info, std::vector<EmbeddedWindow>& out)
{
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree (d, w, &root, &parent, &children, &n) == 0)
        return;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (parent != 0 && parent != root
        && XGetWindowProperty (d, w, info, 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data) == Success && type != 0)
    {
        XWindowAttributes a {};
        int x = 0, y = 0;
        ::Window child = 0;
        if (XGetWindowAttributes (d, w, &a) != 0 && XTranslateCoordinates (d, w, DefaultRootWindow (d), 0, 0, &x, &y, &child))
            out.push_back ({ { x, y, a.width, a.height }, a.map_state == IsViewable, w });
    }
    if (data != nullptr)
        XFree (data);

    for (unsigned i = 0; i < n; ++i)
        findEmbedded (d, children[i], info, out);
    if (children != nullptr)
        XFree (children);
}

struct ViewRig
{
    ::Display* display = XOpenDisplay (nullptr);
    std::unique_ptr<juce::DocumentWindow> window;
    juce::Component host; // the view's parent, inside the window's content
    WebBrowserComponent* browser = nullptr;
    juce::Component cover;
    // Covers inside windows: one in the rig's own window, one in a window of its own.
    juce::Component ownCover, otherCover;
    std::unique_ptr<juce::DocumentWindow> otherWindow;

    static constexpr juce::uint32 background = 0xff204020;

    explicit ViewRig (bool drawAheadWhileHidden = false,
                      juce::String page = "<html><body style='background:#3060c0'>page</body></html>")
    {
        auto options = WebBrowserComponent::Options().withBackgroundColour (juce::Colour (background))
                                                     .withResourceProvider ([page] (const juce::String&)
        {
            WebBrowserComponent::Resource r;
            r.mimeType = "text/html";
            for (auto c : page)
                r.data.push_back ((std::byte) c);
            return std::optional<WebBrowserComponent::Resource> (std::move (r));
        });
        if (drawAheadWhileHidden)
            options = options.withDrawnAheadWhileHidden();
        window = std::make_unique<juce::DocumentWindow> ("Page view", juce::Colours::black, 0, true);
        window->setUsingNativeTitleBar (true);
        auto content = std::make_unique<juce::Component>();
        content->setSize (800, 600);
        content->addAndMakeVisible (host);
        host.setBounds (50, 50, 700, 500);
        host.setVisible (! drawAheadWhileHidden);
        auto view = std::make_unique<WebBrowserComponent> (options);
        browser = view.get();
        host.addAndMakeVisible (view.release());
        browser->setBounds (50, 20, 600, 450);
        window->setContentOwned (content.release(), true);
        window->setTopLeftPosition (40, 40);
        window->setVisible (true);
        browser->goToURL (WebBrowserComponent::getResourceProviderRoot());
    }

    ~ViewRig()
    {
        WebBrowserComponent::removeCover (cover);
        WebBrowserComponent::removeCover (ownCover);
        WebBrowserComponent::removeCover (otherCover);
        otherWindow.reset();
        const auto helper = browser != nullptr ? browser->getHelperProcessId() : -1;
        delete browser;
        host.getParentComponent()->removeChildComponent (&host);
        window.reset();
        if (helper > 0)
            EXPECT_TRUE (korvotest::runMessageLoopUntil ([helper] { return ::kill (helper, 0) != 0; }, 20000));
        if (display != nullptr)
            XCloseDisplay (display);
    }

    // What a window manager does on minimising (IconicState) and restoring (NormalState) the window.
    void setWindowState (long state)
    {
        const auto top = (::Window) (juce::pointer_sized_uint) window->getPeer()->getNativeHandle();
        const auto atom = XInternAtom (display, "WM_STATE", False);
        long data[2] = { state, 0 };
        XChangeProperty (display, top, atom, atom, 32, PropModeReplace, reinterpret_cast<unsigned char*> (data), 2);
        if (state == IconicState)
            XUnmapWindow (display, top);
        else
            XMapWindow (display, top);
        XSync (display, False);
    }

    std::vector<EmbeddedWindow> embedded()
    {
        std::vector<EmbeddedWindow> all;
        XSync (display, False);
        // Only below this rig's own window: tests running beside it share the display.
        if (auto* peer = window->getPeer())
            findEmbedded (display, (::Window) (juce::pointer_sized_uint) peer->getNativeHandle(),
                          XInternAtom (display, "_XEMBED_INFO", False), all);
        return all;
    }

    // Waits (running the message loop) until the view's window is on screen with these screen
    // bounds, or until it is off screen when `expected` is empty.
    bool waitFor (std::optional<juce::Rectangle<int>> expected)
    {
        return korvotest::runMessageLoopUntil ([&]
                                               {
                                                   std::vector<EmbeddedWindow> shown;
                                                   for (const auto& w : embedded())
                                                       if (w.viewable)
                                                           shown.push_back (w);
                                                   if (! expected.has_value())
                                                       return shown.empty() && ! browser->isPageViewOnScreen();
                                                   return shown.size() == 1 && shown[0].bounds == *expected && browser->isPageViewOnScreen();
                                               },
                                               30000);
    }

    juce::String describe()
    {
        juce::StringArray parts;
        for (const auto& w : embedded())
            parts.add (w.bounds.toString() + (w.viewable ? " viewable" : " not viewable"));
        return parts.joinIntoString ("; ");
    }
};

// Runs every message queued so far (a call queued now runs after them); false when the queue did
// not get there in time.
bool runQueuedMessages (int timeoutMs)
{
    bool drained = false;
    juce::MessageManager::callAsync ([&drained] { drained = true; });
    return korvotest::runMessageLoopUntil ([&] { return drained; }, timeoutMs);
}

// A plain 120 x 80 window on a connection of its own, for the framework to embed; both go with it.
struct PlainClientWindow
{
    ::Display* display = XOpenDisplay (nullptr);
    ::Window window = display != nullptr ? XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 120, 80, 0, 0, 0) : 0;

    PlainClientWindow()
    {
        if (display != nullptr)
            XSync (display, False);
    }
    ~PlainClientWindow()
    {
        if (display == nullptr)
            return;
        XDestroyWindow (display, window);
        XCloseDisplay (display);
    }
};
} // namespace

TEST (WebPageView, NativeWindowFollowsVisibilityCoversAndParentBounds)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    ViewRig rig;
    ASSERT_NE (rig.display, nullptr);
    const auto hostOnScreen = [&] { return rig.host.getScreenBounds(); };
    const auto viewOnScreen = [&] { return rig.browser->getScreenBounds(); };
    ASSERT_TRUE (rig.waitFor (viewOnScreen())) << rig.describe();

    struct Step
    {
        const char* what;
        std::function<void()> act;
        std::function<std::optional<juce::Rectangle<int>>()> expected;
    };
    const auto off = [] { return std::optional<juce::Rectangle<int>>(); };
    const std::vector<Step> steps {
        { "parent hidden", [&] { rig.host.setVisible (false); }, off },
        { "parent shown", [&] { rig.host.setVisible (true); }, viewOnScreen },
        { "view hidden", [&] { rig.browser->setVisible (false); }, off },
        { "view shown", [&] { rig.browser->setVisible (true); }, viewOnScreen },
        { "cover shown over the view", [&]
          {
              rig.cover.setBounds (hostOnScreen().getCentreX() - 50, hostOnScreen().getCentreY() - 50, 100, 100);
              WebBrowserComponent::addCover (rig.cover);
              rig.cover.addToDesktop (juce::ComponentPeer::windowIsTemporary);
              rig.cover.setVisible (true);
          }, off },
        { "cover moved beside the view", [&] { rig.cover.setTopLeftPosition (viewOnScreen().getRight() + 300, 5); }, viewOnScreen },
        { "cover moved back over it", [&] { rig.cover.setTopLeftPosition (viewOnScreen().getTopLeft()); }, off },
        { "cover hidden", [&] { rig.cover.setVisible (false); }, viewOnScreen },
        { "cover shown again", [&] { rig.cover.setVisible (true); }, off },
        { "cover no longer registered", [&] { WebBrowserComponent::removeCover (rig.cover); }, viewOnScreen },
        { "cover inside another window standing over the view", [&]
          {
              rig.otherWindow = std::make_unique<juce::DocumentWindow> ("Other", juce::Colours::grey, 0, true);
              rig.otherWindow->setUsingNativeTitleBar (true);
              auto content = std::make_unique<juce::Component>();
              content->setSize (800, 600);
              content->addAndMakeVisible (rig.otherCover);
              rig.otherCover.setBounds (content->getLocalBounds());
              rig.otherWindow->setContentOwned (content.release(), true);
              rig.otherWindow->setTopLeftPosition (viewOnScreen().getPosition());
              WebBrowserComponent::addCover (rig.otherCover);
              rig.otherWindow->setVisible (true);
          }, viewOnScreen },
        { "cover inside the view's own window over it", [&]
          {
              rig.host.getParentComponent()->addAndMakeVisible (rig.ownCover);
              rig.ownCover.setBounds (rig.host.getBounds().withSize (120, 120));
              WebBrowserComponent::addCover (rig.ownCover);
          }, off },
        { "that cover hidden", [&] { rig.ownCover.setVisible (false); }, viewOnScreen },
        { "view reaching past its parent's bottom right", [&] { rig.browser->setBounds (300, 200, 900, 900); },
          [&] { return std::optional<juce::Rectangle<int>> (viewOnScreen().getIntersection (hostOnScreen())); } },
        { "view inside again", [&] { rig.browser->setBounds (10, 10, 200, 150); }, viewOnScreen },
        { "parent moved, the view keeping its place in it", [&] { rig.host.setTopLeftPosition (120, 90); }, viewOnScreen },
        { "view entirely outside its parent", [&] { rig.browser->setTopLeftPosition (900, 10); }, off },
        { "view back inside", [&] { rig.browser->setTopLeftPosition (20, 20); }, viewOnScreen },
        { "window minimised", [&] { rig.setWindowState (IconicState); }, off },
        { "window restored", [&] { rig.setWindowState (NormalState); }, viewOnScreen },
    };

    for (const auto& step : steps)
    {
        step.act();
        const auto expected = step.expected();
        EXPECT_TRUE (rig.waitFor (expected)) << step.what << ": expected " << (expected ? expected->toString() : juce::String ("off screen"))
                                             << ", have " << rig.describe();
    }
    rig.cover.removeFromDesktop();
}

// Off screen the page is hidden to the web engine too, so it stops drawing its animations (an
// unmapped window alone left it drawing them at the display rate in the page process); on screen
// again it is shown.
// Covered while its load still runs, the page's window may have drawn nothing of it yet (a white
// field): the view shows its own background in its place. Covered once loaded, what it showed.
TEST (WebPageView, APageCoveredBeforeItsLoadEndedShowsTheBackgroundInItsPlace)
{
    // On a desktop of its own: it reads the screen, where other tests' windows could stand.
    if (korvotest::runsItselfOnOwnDesktop ("KORVO_COVERED_BEFORE_LOAD_CHILD", "1280x800x24"))
        return;
    // The picture's request waits in the listener's backlog, unanswered: the load does not end.
    auto held = std::make_unique<juce::StreamingSocket>();
    ASSERT_TRUE (held->createListener (0, "127.0.0.1"));
    ViewRig rig (false, "<html><body style='background:#3060c0'>page<img src='http://127.0.0.1:"
                            + juce::String (held->getBoundPort()) + "/held.png'></body></html>");
    ASSERT_NE (rig.display, nullptr);
    const auto viewOnScreen = [&] { return rig.browser->getScreenBounds(); };
    // The window manager's frames count as embedded windows too: the view's own word is taken.
    const auto pageViewOnScreen = [&] (bool on)
    {
        return korvotest::runMessageLoopUntil ([&] { return rig.browser->isPageViewOnScreen() == on; }, 30000);
    };
    ASSERT_TRUE (pageViewOnScreen (true));
    const auto script = [&] (const juce::String& expression)
    {
        std::optional<juce::String> answer;
        rig.browser->awaitJavascript (expression, [&] (WebBrowserComponent::EvaluationResult r)
                                      { answer = r.getResult() != nullptr ? r.getResult()->toString() : "failed: " + (r.getError() != nullptr ? r.getError()->message : juce::String()); });
        korvotest::runMessageLoopUntil ([&] { return answer.has_value(); }, 30000);
        return answer.value_or ("no answer");
    };
    // Parsed and drawn, the picture still on its way.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return script ("document.body ? document.readyState : 'none'") == "interactive"; },
                                                 30000));
    ASSERT_EQ (script ("new Promise (r => requestAnimationFrame (() => requestAnimationFrame (() => r (document.readyState))))"),
               "interactive");

    const auto centreUnderCover = [&]
    {
        const auto at = viewOnScreen();
        rig.cover.setBounds (at.getX(), at.getY(), 80, 80);
        WebBrowserComponent::addCover (rig.cover);
        rig.cover.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        rig.cover.setVisible (true);
        EXPECT_TRUE (pageViewOnScreen (false));
        const auto shot = rig.browser->createComponentSnapshot (rig.browser->getLocalBounds(), true, 1.0f);
        const auto centre = shot.getPixelAt (shot.getWidth() / 2, shot.getHeight() / 2).getARGB();
        WebBrowserComponent::removeCover (rig.cover);
        rig.cover.setVisible (false);
        EXPECT_TRUE (pageViewOnScreen (true));
        return centre;
    };
    EXPECT_EQ (centreUnderCover(), ViewRig::background);

    held.reset(); // the picture fails and the load ends
    ASSERT_EQ (script ("new Promise (r => { const done = () => r (document.readyState);"
                       " if (document.readyState === 'complete') done (); else addEventListener ('load', done); })"),
               "complete");
    ASSERT_TRUE (runQueuedMessages (30000));
    // Back on the screen, the window has drawn the page again (until then the screen holds no
    // picture of it).
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&]
    {
        const auto c = viewOnScreen().getCentre();
        auto* image = XGetImage (rig.display, DefaultRootWindow (rig.display), c.x, c.y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr)
            return false;
        const auto pixel = XGetPixel (image, 0, 0);
        XDestroyImage (image);
        return (pixel & 0xffffff) == 0x3060c0;
    }, 30000));
    EXPECT_EQ (juce::Colour (centreUnderCover()).getBlue(), 0xc0);
}

TEST (WebPageView, APageOffScreenIsHiddenToItsScripts)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    ViewRig rig;
    ASSERT_NE (rig.display, nullptr);
    ASSERT_TRUE (rig.waitFor (rig.browser->getScreenBounds())) << rig.describe();

    // Asks the page again and again until it answers `expected`.
    const auto pageSays = [&] (const juce::String& expected)
    {
        juce::String last;
        bool waiting = false;
        const bool said = korvotest::runMessageLoopUntil ([&]
        {
            if (! waiting)
            {
                waiting = true;
                rig.browser->evaluateJavascript ("document.visibilityState", [&] (WebBrowserComponent::EvaluationResult r)
                {
                    last = r.getResult() != nullptr ? r.getResult()->toString() : "error: " + r.getError()->message;
                    waiting = false;
                });
            }
            return last == expected;
        }, 30000);
        EXPECT_TRUE (said) << "expected " << expected << ", the page says " << last;
        korvotest::runMessageLoopUntil ([&] { return ! waiting; }, 30000);
    };

    pageSays ("visible");
    rig.host.setVisible (false);
    pageSays ("hidden");
    rig.host.setVisible (true);
    pageSays ("visible");
    rig.setWindowState (IconicState);
    pageSays ("hidden");
    rig.setWindowState (NormalState);
    pageSays ("visible");
}

// The framework answers a ConfigureNotify of the embedded window with a queued call into the
// embedding component. A view deleted while such a call waits in the queue must leave nothing
// behind that the call could reach. A second window of ours moved in the same batch of X events
// tells when that batch was read; a single pass of the loop reads it without running the queue.
TEST (WebPageView, DeletedWhileTheFrameworkHasCallsQueuedForItsWindow)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    ViewRig rig;
    ASSERT_NE (rig.display, nullptr);
    ASSERT_TRUE (rig.waitFor (rig.browser->getScreenBounds())) << rig.describe();
    // Other tests' views may share the display: ours is the one on screen where the view is.
    std::vector<EmbeddedWindow> shown;
    for (const auto& w : rig.embedded())
        if (w.viewable && w.bounds == rig.browser->getScreenBounds())
            shown.push_back (w);
    ASSERT_EQ (shown.size(), 1u) << rig.describe();

    juce::Component marker;
    marker.setBounds (900, 700, 40, 40);
    marker.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    marker.setVisible (true);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return marker.isShowing(); }, 30000));
    const auto markerWindow = (::Window) (juce::pointer_sized_uint) marker.getPeer()->getNativeHandle();

    const auto start = marker.getScreenPosition();
    XResizeWindow (rig.display, shown[0].id, (unsigned) shown[0].bounds.getWidth() - 1, (unsigned) shown[0].bounds.getHeight() - 1);
    XMoveWindow (rig.display, markerWindow, start.x + 37, start.y);
    XSync (rig.display, False);
    // Events the framework's connection took in during a round trip of its own wait for the
    // next readable moment of its socket: each further move of the marker makes one.
    const auto end = juce::Time::getMillisecondCounter() + 30000;
    for (int pass = 1; marker.getScreenPosition() == start && juce::Time::getMillisecondCounter() < end; ++pass)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (0);
        if (pass % 100 == 0)
        {
            XMoveWindow (rig.display, markerWindow, start.x + 37 + pass / 100, start.y);
            XSync (rig.display, False);
        }
    }
    ASSERT_NE (marker.getScreenPosition(), start) << "the marker window never moved";

    const auto helper = rig.browser->getHelperProcessId();
    delete rig.browser;
    rig.browser = nullptr;
    // Queued after the framework's calls, so it runs after them.
    EXPECT_TRUE (runQueuedMessages (30000));
    marker.removeFromDesktop();
    if (helper > 0)
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([helper] { return ::kill (helper, 0) != 0; }, 20000));
}

// An embedded window whose "mapped" flag reaches the framework while it waits on a reply of its
// own: the change sits in Xlib's queue, and the idle framework would leave the window unmapped.
TEST (WebPageView, AMappedFlagTakenInDuringARoundTripStillMapsTheWindow)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    PlainClientWindow plain;
    ASSERT_NE (plain.display, nullptr);
    auto* d = plain.display;
    const auto client = plain.window;
    const auto info = XInternAtom (d, "_XEMBED_INFO", False);
    const auto setFlags = [&] (long flags)
    {
        long data[2] = { 0, flags };
        XChangeProperty (d, client, info, info, 32, PropModeReplace, reinterpret_cast<unsigned char*> (data), 2);
        XSync (d, False);
    };
    const auto mapState = [&]
    {
        XWindowAttributes a {};
        XGetWindowAttributes (d, client, &a);
        return a.map_state;
    };
    setFlags (0);

    // Takes the window in and watches its properties (the framework syncs before it returns).
    auto embed = std::make_unique<juce::XEmbedComponent> ((unsigned long) client, false, false);
    ASSERT_EQ (mapState(), IsUnmapped);
    setFlags (1); // what the page's process does once it is shown
    // A round trip of the framework's connection: the property's event comes in before its reply.
    juce::ignoreUnused (juce::Desktop::getMousePosition());

    PlatformUtils::dispatchPendingXEvents();
    // Only the X server is watched here, not the message loop: nothing else reads the queue.
    const auto end = juce::Time::getMillisecondCounter() + 10000;
    while (mapState() == IsUnmapped && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (5);
    EXPECT_NE (mapState(), IsUnmapped) << "the flag's change was left in the queue";

    embed->removeClient();
    embed.reset();
    PlatformUtils::dispatchPendingXEvents();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (0);
}

// The framework answers a configure of an embedded window with a queued call on the embedding
// component: one deleted before that call runs must not be touched by it (a window closed while
// its page's window was still being placed). The sanitizer build sees the touch.
TEST (WebPageView, AConfigureQueuedForAnEmbedThatIsGoneTouchesNothing)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    PlainClientWindow plain;
    ASSERT_NE (plain.display, nullptr);

    for (const bool releasedFirst : { false, true })
    {
        SCOPED_TRACE (releasedFirst ? "its window let go first" : "deleted as it is");
        auto embed = std::make_unique<juce::XEmbedComponent> ((unsigned long) plain.window, false, false);
        PlatformUtils::dispatchPendingXEvents();
        ASSERT_TRUE (runQueuedMessages (10000));

        XResizeWindow (plain.display, plain.window, releasedFirst ? 140 : 130, 90);
        XSync (plain.display, False);
        PlatformUtils::dispatchPendingXEvents(); // the configure: its call is queued now
        if (releasedFirst)
            embed->removeClient();
        embed.reset();
        EXPECT_TRUE (runQueuedMessages (10000));
    }
}

// A view made hidden that draws ahead: its window is mapped only outside the top window until a
// moment after the page loaded, then unmapped; shown, it is where the view is, as any view.
TEST (WebPageView, HiddenViewDrawsAheadOutsideTheWindowOnlyUntilItsFirstShowing)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    ViewRig rig (true);
    ASSERT_NE (rig.display, nullptr);
    const auto top = rig.window->getScreenBounds();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&]
    {
        for (const auto& w : rig.embedded())
            if (w.viewable)
                return w.bounds.getRight() <= top.getX() && w.bounds.getWidth() == 600 && ! rig.browser->isPageViewOnScreen();
        return false;
    }, 30000)) << rig.describe();
    // Loaded, it stops drawing: nothing of it is mapped.
    ASSERT_TRUE (rig.waitFor (std::nullopt)) << rig.describe();
    const auto viewOnScreen = [&] { return rig.browser->getScreenBounds(); };
    rig.host.setVisible (true);
    ASSERT_TRUE (rig.waitFor (viewOnScreen())) << rig.describe();
    rig.host.setVisible (false);
    ASSERT_TRUE (rig.waitFor (std::nullopt)) << rig.describe();
    rig.host.setVisible (true);
    EXPECT_TRUE (rig.waitFor (viewOnScreen())) << rig.describe();
}

// A load asked for right after a new view's first one, before that has started (a sign-in
// window closed and opened again at once): the later page shows and answers scripts. WebKit can
// otherwise leave such a view with no page process, every load and script refused for good; it
// happens only now and then, so several new views try it at once.
TEST (WebPageView, ALoadAskedForWhileTheFirstIsStartingShowsItsPage)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    korvotest::StreamServer server;
    ASSERT_TRUE (server.start());
    for (const juce::String name : { "first", "last" })
        server.setRoute ("/" + name, korvotest::answerRoute ("<html><body>" + name + "</body></html>", "text/html", "HTTP/1.1 200 OK"));
    const auto options = WebBrowserComponent::Options().withAllowedRemoteOrigin (WebBrowserComponent::originOf (server.url ("/")));
    juce::DocumentWindow window ("Loads", juce::Colours::black, 0, true);
    juce::Component content;
    content.setSize (800, 200);
    window.setContentNonOwned (&content, true);
    window.setVisible (true);

    for (int round = 0; round < 3; ++round)
    {
        std::vector<std::unique_ptr<WebBrowserComponent>> views;
        std::vector<juce::String> loaded (8);
        for (size_t i = 0; i < loaded.size(); ++i)
        {
            views.push_back (std::make_unique<WebBrowserComponent> (options));
            views.back()->onPageLoaded = [&loaded, i] (const juce::String& url) { loaded[i] = url; };
            content.addAndMakeVisible (*views.back());
            views.back()->setBounds ((int) i * 100, 0, 100, 200);
        }
        for (auto& view : views)
        {
            view->goToURL (server.url ("/first"));
            view->goToURL (server.url ("/last"));
        }

        const auto allLast = [&] { return std::all_of (loaded.begin(), loaded.end(), [] (const juce::String& u) { return u.endsWith ("/last"); }); };
        EXPECT_TRUE (korvotest::runMessageLoopUntil (allLast, 60000)) << juce::StringArray (loaded.data(), (int) loaded.size()).joinIntoString (", ");
        for (size_t i = 0; i < views.size(); ++i)
        {
            std::optional<juce::String> text;
            views[i]->evaluateJavascript ("document.body.textContent", [&] (WebBrowserComponent::EvaluationResult r)
            {
                text = r.getResult() != nullptr ? r.getResult()->toString() : "failed: " + r.getError()->message;
            });
            korvotest::runMessageLoopUntil ([&] { return text.has_value(); }, 30000);
            EXPECT_EQ (text.value_or ("no answer"), "last") << "round " << round << ", view " << i;
        }

        juce::Array<pid_t> helpers;
        for (auto& view : views)
            helpers.add (view->getHelperProcessId());
        views.clear();
        for (auto helper : helpers)
            if (helper > 0)
                EXPECT_TRUE (korvotest::runMessageLoopUntil ([helper] { return ::kill (helper, 0) != 0; }, 20000));
        if (HasFailure())
            break;
    }

    // A move within the page starts no load: the load asked for after it is not held up.
    auto view = std::make_unique<WebBrowserComponent> (options);
    juce::String loaded;
    view->onPageLoaded = [&] (const juce::String& url) { loaded = url; };
    content.addAndMakeVisible (*view);
    view->setBounds (0, 0, 100, 200);
    view->goToURL (server.url ("/first"));
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return loaded.endsWith ("/first"); }, 60000));
    const auto start = juce::Time::getMillisecondCounterHiRes();
    view->goToURL (server.url ("/first#part"));
    view->goToURL (server.url ("/last"));
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return loaded.endsWith ("/last"); }, 60000)) << loaded;
    std::printf ("[loads] after a move within the page, the next load came in %.0f ms\n", juce::Time::getMillisecondCounterHiRes() - start);
    // Nor does a load of another origin, which the view refuses.
    const auto refusedAt = juce::Time::getMillisecondCounterHiRes();
    view->goToURL ("http://127.0.0.2:9/elsewhere");
    view->goToURL (server.url ("/first"));
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return loaded.endsWith ("/first"); }, 60000)) << loaded;
    std::printf ("[loads] after a refused load, the next load came in %.0f ms\n", juce::Time::getMillisecondCounterHiRes() - refusedAt);
    const auto helper = view->getHelperProcessId();
    view.reset();
    window.clearContentComponent();
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([helper] { return ::kill (helper, 0) != 0; }, 20000));
}

// An answer the view cannot show (WebKit would take it as a download) is a failed load, not a
// blank page reported as loaded: in a new view and in one that shows a page already.
TEST (WebPageView, AnAnswerThePageCannotShowIsAFailedLoad)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    korvotest::StreamServer server;
    ASSERT_TRUE (server.start());
    for (const auto& [path, type] : { std::pair<const char*, const char*> { "/page", "text/html" }, { "/file", "application/octet-stream" } })
        server.setRoute (path, korvotest::answerRoute ("<html><body>page</body></html>", type, "HTTP/1.1 200 OK"));
    juce::DocumentWindow window ("Answers", juce::Colours::black, 0, true);
    juce::Component content;
    content.setSize (400, 300);
    window.setContentNonOwned (&content, true);
    window.setVisible (true);

    for (const bool showsAPage : { false, true })
    {
        WebBrowserComponent view (WebBrowserComponent::Options().withAllowedRemoteOrigin (WebBrowserComponent::originOf (server.url ("/"))));
        juce::StringArray heard;
        view.onPageLoaded = [&] (const juce::String& url) { heard.add ("loaded " + url.fromLastOccurrenceOf ("/", true, false)); };
        view.onPageLoadFailed = [&] (const juce::String&) { heard.add ("failed"); };
        content.addAndMakeVisible (view);
        view.setBounds (content.getLocalBounds());
        if (showsAPage)
        {
            view.goToURL (server.url ("/page"));
            ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! heard.isEmpty(); }, 60000));
        }
        view.goToURL (server.url ("/file"));
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return heard.size() == (showsAPage ? 2 : 1); }, 60000));
        // Anything reported late would come with the next round of the helper's events.
        std::optional<juce::String> answer;
        view.evaluateJavascript ("1", [&] (WebBrowserComponent::EvaluationResult) { answer = ""; });
        korvotest::runMessageLoopUntil ([&] { return answer.has_value(); }, 30000);
        EXPECT_EQ (heard.joinIntoString (", "), juce::String (showsAPage ? "loaded /page, failed" : "failed"));
        content.removeChildComponent (&view);
    }
    window.clearContentComponent();
}
