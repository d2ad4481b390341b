// Every window the player opens as its own, with the window manager's frame, lies inside the
// work area of its display: on a large screen and on the smallest one the main window is made
// for. Each case opens its window the way the main window's controls do.
#include <gtest/gtest.h>
#include "Gui/WindowTestKit.h"
#include "UI/Controls/NotificationManager.h"
#include "Platform/X11ClientWindows.h"
#include "Support/DesktopUnderWindowManager.h"
#include "UI/CustomTitleBar.h"
#include "UI/DialogManager.h"
#include "UI/NotificationPanel.h"
#include "UI/Shell/ToolsManager.h"
#include "UI/ToolsPopup.h"
#include "UI/WindowGeometry.h"
#include "Utils/AppPaths.h"
#include "Utils/SharedSettings.h"
#include "Web/StoreAuthManager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

using korvotest::runMessageLoopUntil;

namespace
{
// A panel along the top of the screen, as a desktop's top bar or a taskbar is: a dock window that
// keeps its height to itself, on a connection of its own.
struct TopPanel
{
    explicit TopPanel (int height)
    {
        x = XOpenDisplay (nullptr);
        if (x == nullptr)
            return;
        const auto width = DisplayWidth (x, DefaultScreen (x));
        window = XCreateSimpleWindow (x, DefaultRootWindow (x), 0, 0, (unsigned) width, (unsigned) height, 0, 0, 0x202020);
        Atom dock = XInternAtom (x, "_NET_WM_WINDOW_TYPE_DOCK", False);
        XChangeProperty (x, window, XInternAtom (x, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace, (unsigned char*) &dock, 1);
        long strut[12] = { 0, 0, height, 0, 0, 0, 0, 0, 0, width - 1, 0, 0 };
        XChangeProperty (x, window, XInternAtom (x, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32, PropModeReplace, (unsigned char*) strut, 12);
        XChangeProperty (x, window, XInternAtom (x, "_NET_WM_STRUT", False), XA_CARDINAL, 32, PropModeReplace, (unsigned char*) strut, 4);
        XMapWindow (x, window);
        XFlush (x);
    }
    // Mapped again, for a window manager that took it without its strut.
    void remap()
    {
        XUnmapWindow (x, window);
        XSync (x, False);
        XMapWindow (x, window);
        XFlush (x);
    }
    ~TopPanel()
    {
        if (x == nullptr)
            return;
        XDestroyWindow (x, window);
        XCloseDisplay (x);
    }
    Display* x = nullptr;
    Window window = 0;
};

constexpr const char* workAreaChildFlag = "KORVO_WORK_AREA_CHILD";

// The window with the frame the window manager drew, in screen coordinates; none before the
// window manager has framed a window with a title bar.
std::optional<juce::Rectangle<int>> framedBounds (juce::Component& window)
{
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return std::nullopt;
    if ((peer->getStyleFlags() & juce::ComponentPeer::windowHasTitleBar) == 0)
        return window.getScreenBounds();
    const auto frame = PlatformUtils::frameExtents ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle());
    if (! frame)
        return std::nullopt;
    return frame->addedTo (window.getScreenBounds());
}
} // namespace

TEST (WindowWorkArea, EveryOwnWindowWithItsFrameFitsTheWorkArea)
{
    if (juce::SystemStats::getEnvironmentVariable (workAreaChildFlag, {}).isEmpty())
    {
        if (! korvotest::hasXvfbAndOpenbox())
            GTEST_SKIP() << "needs Xvfb and openbox (scripts/setup.sh installs them)";
        // A laptop screen, and the smallest screen the main window's limits are made for.
        for (const char* screen : { "1728x972x24", "1024x640x24" })
            EXPECT_EQ (korvotest::runOnOwnDesktop ("WindowWorkArea.EveryOwnWindowWithItsFrameFitsTheWorkArea", workAreaChildFlag, screen), 0)
                << screen << ": the run on the private display failed (run it with " << workAreaChildFlag << "=1 to see why)";
        return;
    }

    korvotest::TempDir tmp;
    const auto size = WindowGeometry::mainWindowSize (WindowGeometry::primaryDisplayUserArea());
    korvotest::PlainMainWindow shown (tmp.file ("data"), { size.x, size.y });
    ASSERT_TRUE (shown.ready());
    auto& mc = shown.mc;
    auto& main = shown.window;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return main.isShowing(); }, 10000));

    const auto work = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    auto* tools = mc->getToolsManager();
    auto* dialogs = mc->getDialogManager();
    auto* bar = mc->getTitleBar();
    MusicFile track;
    track.filePath = tmp.file ("a.wav").getFullPathName();
    track.title = "A";
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (tmp.file ("a.wav")), 44100.0, 1, 16, {}, 0));
        juce::AudioBuffer<float> silence (1, 44100);
        silence.clear();
        writer->writeFromAudioSampleBuffer (silence, 0, silence.getNumSamples());
    }
    struct Case
    {
        const char* name;
        std::function<void()> open;
    };
    const Case cases[] = {
        { "settings", [&] { bar->onSettingsClicked(); } },
        { "store sign-in", [&] { bar->onAccountClicked(); } },
        { "downloads", [&] { bar->onDownloadsClicked(); } },
        { "DSP", [&] { mc->showDspPanel(); } },
        { "help", [&] { tools->handleToolsClicked(); tools->getToolsPopup()->helpButton->triggerClick(); } },
        { "assistant", [&] { tools->showAIChatWindow(); } },
        { "store", [&] { dialogs->showStore ({}); } },
        { "library sync", [&] { tools->showLibrarySyncWindow(); } },
        { "plugin marketplace", [&] { tools->showMarketplaceWindow(); } },
        { "batch convert", [&] { tools->showBatchConvertWindow ({}); } },
        { "stem separation", [&] { tools->openDemucsWindow ({}); } },
        { "audiogram", [&] { tools->openAudiogramWindow ({}); } },
        { "wallpaper", [&] { bar->onWallpaperClicked(); } },
        { "track properties", [&] { dialogs->showMusicFileProperties (track); } },
        { "folder properties", [&] { dialogs->showFolderProperties (tmp.get()); } },
    };
    for (const auto& c : cases)
    {
        c.open();
        juce::TopLevelWindow* window = nullptr;
        ASSERT_TRUE (runMessageLoopUntil ([&]
        {
            for (auto* w : korvotest::otherShowingWindows (main))
                if (dynamic_cast<juce::DocumentWindow*> (w) != nullptr)
                    window = w;
            return window != nullptr;
        }, 20000)) << c.name << " opened no window";
        // Placed once framed; until then the frame is not known.
        const bool inside = runMessageLoopUntil ([&]
        {
            const auto b = framedBounds (*window);
            return b && work.contains (*b);
        }, 10000);
        const auto b = framedBounds (*window);
        EXPECT_TRUE (inside) << c.name << ": " << window->getName() << " at " << (b ? b->toString() : window->getScreenBounds().toString())
                             << " (with its frame) outside the work area " << work.toString();
        // Not squeezed to nothing either.
        const auto shown = [&] { return juce::String (c.name) + ": " + window->getName() + " at " + window->getScreenBounds().toString(); };
        EXPECT_GE (window->getWidth(), juce::jmin (400, work.getWidth() / 2)) << shown();
        EXPECT_GE (window->getHeight(), juce::jmin (300, work.getHeight() / 2)) << shown();

        // Closed as its close button does, so the next case finds only its own window.
        for (auto* w : korvotest::otherShowingWindows (main))
            if (auto* doc = dynamic_cast<juce::DocumentWindow*> (w))
                doc->closeButtonPressed();
        runMessageLoopUntil ([&] { return korvotest::otherShowingWindows (main).isEmpty(); }, 5000);
        for (auto* w : korvotest::otherShowingWindows (main))
            w->setVisible (false);
    }

}

// With a panel along the top of the screen (one that appears while the player runs) the display's
// usable area leaves it out, the main window opens below it and so does the bell's list. The
// usable area was the whole screen, so windows and popups opened under the panel.
TEST (WindowWorkArea, APanelAtTheTopKeepsTheMainWindowAndTheBellsListBelowIt)
{
    constexpr const char* childFlag = "KORVO_TOP_PANEL_CHILD";
    if (korvotest::runsItselfOnOwnDesktop (childFlag, "1280x800x24", { "xdotool" }))
        return;

    constexpr int panelHeight = 48;
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    ASSERT_NE (displays.getPrimaryDisplay(), nullptr);
    ASSERT_EQ (displays.getPrimaryDisplay()->totalArea, juce::Rectangle<int> (0, 0, 1280, 800));
    TopPanel panel (panelHeight);
    ASSERT_NE (panel.x, nullptr);
    const juce::Rectangle<int> below (0, panelHeight, 1280, 800 - panelHeight);
    // On a loaded machine the window manager, still starting, can take the dock without its strut:
    // the desktop's own work area must leave the panel out before the player's is asked.
    const auto desktopLeavesItOut = [] { return korvotest::runShell ("xprop -root _NET_WORKAREA").contains ("= 0, 48, 1280, 752"); };
    for (int i = 0; i < 60 && ! desktopLeavesItOut(); ++i)
    {
        runMessageLoopUntil ([] { return false; }, 500);
        if (i % 4 == 3 && ! desktopLeavesItOut())
            panel.remap();
    }
    ASSERT_TRUE (desktopLeavesItOut()) << korvotest::runShell ("xprop -root _NET_WORKAREA");
    EXPECT_TRUE (runMessageLoopUntil ([&] { return displays.getPrimaryDisplay()->userArea == below; }, 20000))
        << "usable area " << displays.getPrimaryDisplay()->userArea.toString() << ", expected " << below.toString()
        << "; the desktop says " << korvotest::runShell ("xprop -root _NET_WORKAREA _NET_CURRENT_DESKTOP _NET_SUPPORTING_WM_CHECK");

    korvotest::TempDir tmp;
    const auto size = WindowGeometry::mainWindowSize (WindowGeometry::primaryDisplayUserArea());
    korvotest::PlainMainWindow shown (tmp.file ("data"), { size.x, size.y });
    ASSERT_TRUE (shown.ready());
    auto& mc = *shown.mc;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return shown.window.isShowing(); }, 10000));
    korvotest::closeOfferedWelcomePanel (mc);
    const bool placed = runMessageLoopUntil ([&]
    {
        const auto b = framedBounds (shown.window);
        return b && below.contains (*b);
    }, 10000);
    const auto framed = framedBounds (shown.window);
    EXPECT_TRUE (placed) << "the main window with its frame at " << (framed ? framed->toString() : shown.window.getScreenBounds().toString());

    auto* bar = mc.getTitleBar();
    ASSERT_NE (bar, nullptr);
    auto* bell = bar->findButton ("Notifications");
    ASSERT_NE (bell, nullptr);
    const auto at = bell->getScreenBounds().getCentre();
    ASSERT_EQ (korvotest::runCommand ("DISPLAY=" + juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}) + " xdotool mousemove "
                                      + juce::String (at.x) + " " + juce::String (at.y) + " click 1"), 0);
    const auto list = [&] { return bar->getNotificationPanel(); };
    ASSERT_TRUE (runMessageLoopUntil ([&] { return list() != nullptr && list()->isShowing() && list()->getFade() >= 1.0f; }, 10000));
    EXPECT_TRUE (below.contains (list()->getScreenBounds())) << "the bell's list at " << list()->getScreenBounds().toString();
}
