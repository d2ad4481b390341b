// A window manager that answers a window's requests late, one by one, as a loaded desktop does:
// the window must end where the program asked for it last, not where an earlier request's late
// answer showed it meanwhile.
#include <gtest/gtest.h>
#include "Platform/WorkArea.h"
#include "Platform/X11EventQueue.h"
#include "Support/DesktopUnderWindowManager.h"
#include "Support/XWindowPlace.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <deque>

namespace
{
constexpr const char* childFlag = "KORVO_LATE_WM_CHILD";

// The test's own window manager on a connection of its own, driven step by step: it maps a
// window at once and tells it its place (as window managers do after a map), but holds every
// configure request until the test lets it go.
struct HoldingWindowManager
{
    Display* d = XOpenDisplay (nullptr);
    std::deque<XConfigureRequestEvent> held;
    // The frame it says it draws around each window it maps (none: it says nothing).
    juce::BorderSize<int> frame;

    HoldingWindowManager()
    {
        if (d == nullptr)
            return;
        XSelectInput (d, DefaultRootWindow (d), SubstructureRedirectMask | SubstructureNotifyMask);
        XSync (d, False);
    }
    ~HoldingWindowManager()
    {
        if (d != nullptr)
            XCloseDisplay (d);
    }

    juce::Rectangle<int> geometry (::Window w) const { return korvotest::placeOnScreen (d, w); }

    // What the server has for it by now: maps go through, configure requests wait.
    void takeIn()
    {
        XSync (d, False);
        while (XPending (d) > 0)
        {
            XEvent e {};
            XNextEvent (d, &e);
            if (e.type == MapRequest)
            {
                if (frame.getTopAndBottom() > 0)
                {
                    const long extents[4] = { frame.getLeft(), frame.getRight(), frame.getTop(), frame.getBottom() };
                    XChangeProperty (d, e.xmaprequest.window, XInternAtom (d, "_NET_FRAME_EXTENTS", False), XA_CARDINAL, 32, PropModeReplace,
                                     reinterpret_cast<const unsigned char*> (extents), 4);
                }
                XMapWindow (d, e.xmaprequest.window);
                tellPlace (e.xmaprequest.window);
            }
            else if (e.type == ConfigureRequest)
            {
                held.push_back (e.xconfigurerequest);
            }
        }
        XSync (d, False);
    }

    void tellPlace (::Window w) { korvotest::sendSyntheticConfigure (d, w, geometry (w)); }

    // The framework and this window manager take in what the other sent, until neither sends more.
    void exchange()
    {
        for (int i = 0; i < 4; ++i)
        {
            PlatformUtils::dispatchPendingXEvents();
            takeIn();
        }
    }

    // The oldest held request: carried out, or refused (the window left as it is) when `refuse`
    // says so. False when none is held.
    bool answerOne (const std::function<bool (const XConfigureRequestEvent&)>& refuse = {})
    {
        if (held.empty())
            return false;
        const auto r = held.front();
        held.pop_front();
        if (refuse && refuse (r))
        {
            tellPlace (r.window);
            return true;
        }
        // A framing window manager puts the frame where the window asked to be.
        XWindowChanges c {};
        c.x = r.x + frame.getLeft();
        c.y = r.y + frame.getTop();
        c.width = r.width;
        c.height = r.height;
        c.border_width = r.border_width;
        c.sibling = r.above;
        c.stack_mode = r.detail;
        XConfigureWindow (d, r.window, (unsigned) (r.value_mask & ~(CWSibling | CWStackMode)), &c);
        XSync (d, False);
        return true;
    }
};

// A top-level window without the window manager's frame, made larger than the 1024 x 640 screen
// (the work-area keeper shrinks it when it shows), then asked for a place of its own. The
// window manager maps it and tells it its place before it answers any of its requests.
struct LateRig
{
    HoldingWindowManager wm;
    juce::Component window;
    const juce::Rectangle<int> asked { 212, 120, 600, 400 };

    ::Window handle() { return (::Window) (juce::pointer_sized_uint) window.getPeer()->getNativeHandle(); }

    void open()
    {
        window.setBounds (0, 0, 1400, 900);
        window.addToDesktop (0);
        WorkArea::keepInWorkArea (window);
        window.setVisible (true);
        window.setBounds (asked);
        wm.exchange();
    }
};

// Runs `test` again in a child on an X server of its own with no window manager but the test's.
int runOnOwnScreen (const std::string& test)
{
    korvotest::OwnXServer xvfb;
    return xvfb.start ("1024x640x24") ? korvotest::runTestInChild (xvfb, test, childFlag) : -1;
}

// Outside the child: runs the current test in one on its own screen and answers false.
bool inChildOnOwnScreen()
{
    if (juce::SystemStats::getEnvironmentVariable (childFlag, {}).isNotEmpty())
        return true;
    const auto name = std::string ("LateWindowManager.") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    EXPECT_EQ (runOnOwnScreen (name), 0) << "the run on the private display failed (run it with " << childFlag << "=1 to see why)";
    return false;
}
} // namespace

// Each case runs in a child on its own screen; there the rig and its window manager are made.
class LateWindowManager : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (::access ("/usr/bin/Xvfb", X_OK) != 0)
            GTEST_SKIP() << "needs Xvfb (scripts/setup.sh installs it)";
        here = inChildOnOwnScreen();
        if (here)
        {
            rig = std::make_unique<LateRig>();
            ASSERT_NE (rig->wm.d, nullptr);
        }
    }

    bool here = false;
    std::unique_ptr<LateRig> rig;
};

TEST_F (LateWindowManager, TheWindowEndsWhereTheProgramAskedLast)
{
    if (! here)
        return;
    auto& rig = *this->rig;
    rig.open();
    ASSERT_GE (rig.wm.held.size(), 2u);
    // The answer to the first request comes; then the program moves the window, which keeps the
    // size it has.
    rig.wm.answerOne();
    rig.wm.exchange();
    rig.window.setTopLeftPosition (100, 50);
    const auto moved = rig.asked.withPosition (100, 50);
    EXPECT_EQ (rig.window.getBounds().toString(), moved.toString());
    rig.wm.exchange();
    // Each answer reaches the framework before the next is given, the latest the answers can come.
    while (rig.wm.answerOne())
        rig.wm.exchange();
    EXPECT_EQ (rig.wm.geometry (rig.handle()).toString(), moved.toString());
    EXPECT_EQ (rig.window.getBounds().toString(), moved.toString());
    rig.window.removeFromDesktop();
}

// A window manager may keep a size of its own: the window comes to know it, though that size is
// one the program asked for before.
TEST_F (LateWindowManager, ARefusedRequestLeavesTheWindowAtTheSizeItKept)
{
    if (! here)
        return;
    auto& rig = *this->rig;
    rig.open();
    const auto refuseAsked = [&] (const XConfigureRequestEvent& r) { return r.width == rig.asked.getWidth(); };
    while (rig.wm.answerOne (refuseAsked))
        rig.wm.exchange();
    const auto kept = rig.wm.geometry (rig.handle());
    ASSERT_NE (kept.getWidth(), rig.asked.getWidth());
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] {
        rig.wm.exchange();
        while (rig.wm.answerOne (refuseAsked))
            rig.wm.exchange();
        return rig.window.getBounds().getWidth() == rig.wm.geometry (rig.handle()).getWidth();
    }, 30000)) << "the window believes " << rig.window.getBounds().toString() << ", the server has " << rig.wm.geometry (rig.handle()).toString();
    rig.window.removeFromDesktop();
}

// A window with a title bar that the window manager frames when it maps it: once the frame is
// known, the window with its frame is fitted inside the screen, though the answers came late.
TEST_F (LateWindowManager, AFramedWindowFitsWithTheFrameItWasGivenLate)
{
    if (! here)
        return;
    auto& wm = rig->wm;
    wm.frame = { 24, 4, 4, 4 };
    juce::DocumentWindow window ("Framed", juce::Colours::black, juce::DocumentWindow::allButtons);
    window.setUsingNativeTitleBar (true);
    window.setResizable (true, false);
    window.setBounds (10, 10, 1000, 900);
    WorkArea::keepInWorkArea (window);
    window.setVisible (true);
    const auto handle = (::Window) (juce::pointer_sized_uint) window.getPeer()->getNativeHandle();
    const juce::Rectangle<int> screen (0, 0, 1024, 640);
    int answers = 0;
    const auto inside = [&]
    {
        wm.exchange();
        // Bounded: a window that keeps asking again never settles.
        while (answers < 200 && wm.answerOne())
        {
            ++answers;
            wm.exchange();
        }
        return wm.held.empty() && screen.contains (wm.frame.addedTo (wm.geometry (handle)))
               && window.getBounds() == wm.geometry (handle);
    };
    EXPECT_TRUE (korvotest::runMessageLoopUntil (inside, 30000))
        << "with its frame at " << wm.frame.addedTo (wm.geometry (handle)).toString() << " after " << answers << " answers; it believes "
        << window.getBounds().toString();
    EXPECT_LT (answers, 200);
}
